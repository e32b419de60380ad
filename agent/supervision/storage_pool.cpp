// The storage-pool list is not part of this build yet: no pool is known.
#include "supervision_seams.h"
#include "utility/oru_log.h"

int norvane_agent_qry_pool_stoarge_info(nrv_u16 pool_id) {
  ORU_LOG(ORU_LOG_ERROR, "storage pool(%u) list not available in this build", pool_id);
  return 1;
}
