// Maintenance services the heartbeat calls whose own implementation comes with the maintenance work.
// Until then each answers its failure, never a success.
#include "handlers/agent_cluster_check.h"
#include "utility/oru_log.h"

int set_alarm_fetch_manager_ip(const char *ip, size_t size) {
  (void)ip;
  (void)size;
  ORU_LOG(ORU_LOG_ERROR, "set alarm manager ip failed");
  return 1;
}
