// Network services the reports call whose own implementation comes with the network sub-health work.
// Until then each answers its failure, never a success.
#include "net_module/net_subhealth.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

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
