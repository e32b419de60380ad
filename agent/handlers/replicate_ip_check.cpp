// The address check comes with the replication-address command; until then no address counts as
// configured, so nothing that needs one goes ahead on a guess.
#include "handlers/replicate_ip_check.h"

#include "utility/oru_log.h"

int check_replicate_ip(const char *ip) {
  ORU_LOG(ORU_LOG_ERROR, "address check of %s is not in this build", ip == nullptr ? "(null)" : ip);
  return 1;
}
