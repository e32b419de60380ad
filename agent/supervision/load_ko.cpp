// Storage kernel module loads are not part of this build yet.
#include "supervision_seams.h"
#include "utility/oru_log.h"

int norvane_agent_load_ko(const char *operation, nrv_u16 pool_id) {
  ORU_LOG(ORU_LOG_ERROR, "%s for pool(%u) not available in this build", operation == nullptr ? "null" : operation,
          pool_id);
  return 1;
}
