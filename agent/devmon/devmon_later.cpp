#include "devmon/devmon_later.h"

#include <map>
#include <mutex>
#include <string>

#include "config/agent_ip.h"
#include "devmon/devmon_ping_event.h"
#include "net_module/net_subhealth_devmon.h"
#include "utility/oru_sub_health_log.h"

namespace {
std::mutex g_later_lock;
std::map<std::string, int> g_later_calls;

int NotBuilt(const char *name) {
  {
    std::lock_guard<std::mutex> lk(g_later_lock);
    ++g_later_calls[name];
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s is not in this build", name);
  return -1;
}
}  // namespace

int devmon_later_calls(const char *name) {
  std::lock_guard<std::mutex> lk(g_later_lock);
  auto it = g_later_calls.find(name);
  return it == g_later_calls.end() ? 0 : it->second;
}

int nrv_init_nic_down_ctrl(nic_down_ctrl_t *, nrv_poller_t *) { return NotBuilt(__func__); }
int nrv_init_nic_error_ctrl(nic_error_ctrl_t *) { return NotBuilt(__func__); }
int nrv_init_drop_jitter_ctrl(nrv_poller_t *) { return NotBuilt(__func__); }
int nrv_init_ib_drop_jitter_ctrl(nrv_poller_t *) { return NotBuilt(__func__); }
int nrv_init_roce_drop_jitter_ctrl(nrv_poller_t *) { return NotBuilt(__func__); }
void start_storm_timer_thread_service() { NotBuilt(__func__); }
int recover_pfc_storm_detect(int) { return NotBuilt(__func__); }
void *devmon_ha_poll_active_port_thread_service(void *) {
  NotBuilt(__func__);
  return nullptr;
}
void loop_query_link_stat() { NotBuilt(__func__); }
void devmon_link_state_handle(const char *, int, int) { NotBuilt(__func__); }
int add_local_ib_port_info(const char *, nrv_u8) { return NotBuilt(__func__); }
int devmon_add_bond_monitor(const char *) { return NotBuilt(__func__); }
int nrv_get_bond_mode_and_port_num_by_type(nrv_u8, const char *, int *, int *) { return NotBuilt(__func__); }

int UpdatePingListOnce(const ip_check_req_v51 *) { return NotBuilt(__func__); }
// The sub-health manager's sender sits above this layer: reached through the sender it registers.
void passThrough_ping_to_uvi(void *body, size_t len) { net_subhealth_ping_forward(body, len); }

int nrv_get_bond_mode_by_storage_type(nrv_u8 plane) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls] nrv_get_bond_by_storagetype failed");
  return is_multi_ip_by_storage_type(plane) ? 8 : 7;  // several addresses without a bond, or no bond
}
