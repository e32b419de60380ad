// The global validation driver: the fourteen families in their fixed order, stopping at the first that
// fails with that family's line.
#include "attrib/nrv_attrib_check.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

nrv_int nrv_global_config_post(void) {
  // Each line is its own call site, so each keeps its own rate limit.
#define NRV_GLOBAL_FAMILY_(fn, what)                                          \
  if (fn() != 0) {                                                            \
    NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_attrib_config error,for " what);     \
    return -1;                                                                \
  }
  NRV_GLOBAL_FAMILY_(nrv_global_hb_config_post, "hb")
  NRV_GLOBAL_FAMILY_(nrv_global_timeout_config_post, "timeout")
  NRV_GLOBAL_FAMILY_(nrv_global_osd_internal_config_post, "osd internal")
  NRV_GLOBAL_FAMILY_(nrv_global_vbs_internal_config_post, "vbs internal")
  NRV_GLOBAL_FAMILY_(nrv_global_mdc_internal_config_post, "mdc internal")
  NRV_GLOBAL_FAMILY_(nrv_global_node_num_config_post, "node num")
  NRV_GLOBAL_FAMILY_(nrv_global_infrastruct_config_post, "infrastructure")
  NRV_GLOBAL_FAMILY_(nrv_global_io_depth_config_post, "io depth")
  NRV_GLOBAL_FAMILY_(nrv_global_volume_config_post, "volume")
  NRV_GLOBAL_FAMILY_(nrv_global_cluster_config_post, "cluster")
  NRV_GLOBAL_FAMILY_(nrv_global_dr_config_post, "dr")
  NRV_GLOBAL_FAMILY_(nrv_global_net_config_post, "net")
  NRV_GLOBAL_FAMILY_(nrv_global_log_config_post, "log config")
  NRV_GLOBAL_FAMILY_(nrv_global_background_task_post, "background task config")
#undef NRV_GLOBAL_FAMILY_
  return 0;
}

}  // namespace nrv_frm
