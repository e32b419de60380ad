#include "vbs_net_state.h"

#include <string.h>

#include "client_pool/agent_vbs_notice.h"
#include "config/oru_sys_val.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_log.h"
#include "vbs_start.h"

int check_vbs_start(const char *manager_ip, int n) {
  int rc = 1;
  for (int i = 0; i < n; ++i) {
    rc = check_vbs_all_start(manager_ip);
    if (rc == 0) return 0;
    nrv_schedule_sleep_ms(1000);
  }
  return rc;
}

int start_vbs_proc(const char *manager_ip, uint32_t net_stat) {
  int running = 0, total = 0;
  if (get_vbs_proc_count(manager_ip, &running, &total) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_vbs_proc_count by manager_ip[%s] fail.", manager_ip);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "[vbs_start] current vbs process num: %d, total vbs num: %d", running, total);
  if (running >= total) return 1;
  if (running > 0) ORU_LOG(ORU_LOG_WARN, "[ntf_vbs] start all vbs without check return vlaue!");
  int ret = start_vbs_by_manager_ip(manager_ip, 0);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] start_vbs_by_manager_ip failed, net_stat = %u,(1:up 2:sub_heal 3:down), ret = %d",
            net_stat, ret);
    return 1;
  }
  ret = check_vbs_start(manager_ip, 3);
  if (running > 0) return 1;
  ORU_LOG(ORU_LOG_INFO, "[ntf_vbs] net_stat = %u,(1:up 2:sub_heal 3:down), ret = %d", net_stat, ret);
  return ret;
}

int notify_vbs_net_stat_change(uint32_t net_stat) {
  char manager_ip[SYS_VAL_IP_LEN] = {};
  memcpy(manager_ip, g_agent_sys_val.manager_ip, sizeof(manager_ip) - 1);
  ORU_LOG(ORU_LOG_INFO, "[ntf_vbs] manager_ip = %s", manager_ip);
  if (net_stat == 1) return start_vbs_proc(manager_ip, 1);
  if (net_stat == 3) {
    int ret = notify_vbs_net_stat_down(3, manager_ip);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR,
              "[ntf_vbs] notify_vbs_net_stat_down failed, net_stat = %u,(1:up 2:sub_heal 3:down), ret = %d", net_stat,
              ret);
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "[ntf_vbs] net_stat = %u,(1:up 2:sub_heal 3:down), ret = %d", net_stat, ret);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] input para error, net_stat = %u,(1:up 2:sub_heal 3:down)", net_stat);
  return 1;
}
