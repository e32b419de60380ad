#include "clear_seams.h"

#include "node_clear.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

void stop_disk_monitor_service() { ORU_LOG(ORU_LOG_ERROR, "disk monitor service not available in this build"); }

int clearDazProcess(const char *type) {
  ORU_LOG(ORU_LOG_ERROR, "clear data-service process %s not available in this build", type == nullptr ? "null" : type);
  return DA_ERR_CLEAR_NODE;
}

int clear_storage_pool_info(nrv_u16 poolId, nrv_u8 own_side) {
  ORU_LOG(ORU_LOG_ERROR, "clear storage pool(%hu) side(%u) info not available in this build", poolId, own_side);
  return 1;
}

int norvane_agent_clear_all_pool_osd(nrv_u8 controller_side) {
  ORU_LOG(ORU_LOG_ERROR, "clear all pool osd side(%u) not available in this build", controller_side);
  return 1;
}
