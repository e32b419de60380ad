// Network services the reports call whose own implementation comes with the network sub-health work.
// Until then each answers its failure, never a success.
#include "net_module/net_info.h"
#include "net_module/net_subhealth.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

int net_subhealth_ping_check(norvane_agent_req_hdr *req) {
  (void)req;
  ORU_LOG(ORU_LOG_ERROR, "ping check list not available in this build");
  return DA_ERR_INNER_ERROR;
}

int net_get_storage_ip_netmask_v51(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  (void)req;
  (void)rsp;
  ORU_LOG(ORU_LOG_ERROR, "storage netmask query not available in this build");
  return DA_ERR_INNER_ERROR;
}

int net_sub_health_resubscribe_trelm_event(const char *ip) {
  ORU_LOG(ORU_LOG_ERROR, "[trelm_subhealth] resubscribe %s: network sub-health not available in this build",
          ip == nullptr ? "(null)" : ip);
  return 1;
}


int net_sub_health_del_reg_nic(const char *ip, int type) {
  ORU_LOG(ORU_LOG_ERROR, "[subhealth] stop watching %s (type %d): network sub-health not available in this build",
          ip == nullptr ? "(null)" : ip, type);
  return 1;
}
