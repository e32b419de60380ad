/*
 * Runs one pass of the sub-health cycle and answers state queries from other code. A pass
 * refreshes its inputs first (bond list, subscriptions, alarm levels, plane states) and then acts
 * on them through the notice, the alarms and the bond operations. The bond list, its reload flag
 * and the plane states sit in g_sys_network behind its lock, which the queries take themselves. A
 * rebuild request only sets the reload flag, and a later pass picks it up.
 */
#include "network_subhealth/mgmt_cycle.h"

#include <string.h>

#include <string>

#include "devmon/devmon_dev.h"
#include "dfx_stat/sys_resource.h"
#include "net_module/net_script_cmd.h"
#include "net_module/storage_net_info.h"
#include "network_subhealth/bond_operation.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/network_alarm.h"
#include "network_subhealth/plane_state.h"
#include "network_subhealth/network_notice.h"
#include "network_subhealth/subhealth_subscribe.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

// Advanced by 2 each cycle; the step runs when the value before is a multiple of 5 (every 10 s).
int g_reload_bond_time = 0;
int g_resubscribe_time = 0;

// The counter before the call runs 0, 2, 4, 6, 8, 10, so calls 1, 6 and 11 are due. It advances on
// calls that are not due as well.
bool Step(int *counter) {
  bool due = *counter % 5 == 0;
  *counter += 2;
  return due;
}

}  // namespace

void net_sub_health_reset_cycle_counters() {
  g_reload_bond_time = 0;
  g_resubscribe_time = 0;
}

void reload_bonding_info() {
  // Step comes before the flag test so that the counter moves on every cycle. A request made
  // between due cycles therefore waits for the next due one.
  if (!Step(&g_reload_bond_time)) return;
  if (g_sys_network.reload != need_reload) return;
  // The flag is cleared only on success, so a failed rebuild is tried again at the next due step.
  if (net_sub_health_reload_bond(&g_sys_network) == 0) {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    g_sys_network.reload = no_need_reload;
  }
}

void resubscribe_for_dev_mon(subscribe_info *subscribe) {
  if (!Step(&g_resubscribe_time)) return;
  if (subscribe->reg_flag.load() != 1) return;
  {
    std::lock_guard<std::mutex> lk(subscribe->lock);
    // A failed resubscription leaves reg_flag at 1, and the storage addresses are still reloaded
    // below.
    if (net_sub_health_resubscribe_by_storage_ip() == 0) subscribe->reg_flag = 0;
  }
  if (reload_storage_net_info() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "reload_storage_net_info fail");
    std::lock_guard<std::mutex> lk(subscribe->lock);
    // Setting the flag again makes the next due step repeat both halves, even if the subscription
    // itself went through.
    subscribe->reg_flag = 1;
  }
}

void net_sub_health_dev_mgnt(subscribe_info *subscribe) {
  reload_bonding_info();
  resubscribe_for_dev_mon(subscribe);
  // Levels are worked out only for records with need_alarm set, and operation_alarm clears that
  // flag after sending, so this call has to come first.
  update_alarm_level();
  refresh_network_stat();
  operation_notify();
  operation_alarm();
  operation_bond_action(subscribe);
}

uint32_t check_sys_resource_stat(sys_network *network) {
  uint32_t stat = 0;
  if (agent_sys_resource_cpu_is_exceed() == 1) stat |= NODE_STAT_CPU_EXCEED;
  for (const bond_info &b : network->sys_bond) {
    for (const bond_nic &m : b.nic) {
      // One member over its flow settles the bit, so the walk stops there. The CPU bit found
      // earlier is kept: 0x01 | 0x02 gives 0x03.
      if (agent_sys_resource_device_flow_exceed(m.nic_name) == 1) return stat | NODE_STAT_FLOW_EXCEED;
    }
  }
  return stat;
}

int net_sub_health_query_sys_resource_stat_inner() {
  std::lock_guard<std::mutex> lk(g_sys_network.lock);
  return check_sys_resource_stat(&g_sys_network) != 0 ? 1 : 0;
}

uint32_t net_sub_health_query_node_stat() {
  std::lock_guard<std::mutex> lk(g_sys_network.lock);
  uint32_t stat = check_sys_resource_stat(&g_sys_network);
  // Plane states are compared by order: a state of NET_PART_SUBHEALTH or lower does not set the
  // bit.
  if (g_sys_network.be_stat.stat > NET_PART_SUBHEALTH || g_sys_network.fe_stat.stat > NET_PART_SUBHEALTH) {
    stat |= NODE_STAT_PLANE_FAULT;
  }
  return stat;
}

int net_sub_health_set_reload_bond_inner() {
  std::lock_guard<std::mutex> lk(g_sys_network.lock);
  g_sys_network.reload = need_reload;
  return 0;
}

bool NicHasStormFromName(const char *nic_name) {
  sub_health_device_stat copy;
  // A NIC without a record counts as having no storm, so GetNetSubHealthUpNicName keeps it in its
  // list.
  if (dev_stat_map_get_inner(nic_name, &copy, 1) != 0) return false;
  return is_pfc_strom(&copy) == 1;
}

int GetNetSubHealthUpNicName(char *list, size_t len) {
  // The shortest result is a lone comma with its NUL, hence the minimum of 2. When 0 is returned,
  // list has not been written.
  if (list == nullptr || len < 2) return 0;
  NetScriptCmd cmd("net_sub_health/sub_health_handler.sh");
  cmd.Word("get_nic_down_name");
  shell_rsp rsp{};
  if (cmd.Run(&rsp, 5) != 0) return 0;
  std::string out = ",";
  const std::string value(rsp.value, strnlen(rsp.value, sizeof(rsp.value)));
  size_t pos = 0;
  while (pos < value.size()) {
    size_t start = value.find_first_not_of(" ,\t\n", pos);
    if (start == std::string::npos) break;
    size_t end = value.find_first_of(" ,\t\n", start);
    if (end == std::string::npos) end = value.size();
    std::string name = value.substr(start, end - start);
    pos = end;
    if (NicHasStormFromName(name.c_str())) continue;
    if (out.size() + name.size() + 1 > len - 1) {  // name and comma must fit in len - 1 with the NUL
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcat_s fail. %s\n", out.c_str());
      // With len 12 and ",eth1," built, eth22 needs 6 + 5 + 1 = 12 bytes against a limit of 11.
      // The list ends there, and a shorter name after it is not tried.
      break;
    }
    out += name + ",";
  }
  memcpy(list, out.c_str(), out.size() + 1);
  return 1;
}

bond_info *ib_get_bond_info_by_lid(const char *lid, uint8_t storage_net_type) {
  nrv_net_device_t *dev = nullptr;
  // The null test comes first so that the lookup never sees a null lid. A lookup that reports
  // success but leaves dev null is also treated as a failure.
  if (lid == nullptr || nrv_get_ib_net_dev_by_lid(lid, storage_net_type, &dev) != 0 || dev == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[IB_CHECK_LIST] get link, Get ib net dev failed, lid = %s.\n", lid ? lid : "");
    return nullptr;
  }
  std::lock_guard<std::mutex> lk(g_sys_network.lock);
  for (bond_info &b : g_sys_network.sys_bond) {
    for (const bond_nic &m : b.nic) {
      if (strncmp(m.nic_name, dev->eth_net_device.name, 16) == 0) return &b;
    }
  }
  return nullptr;
}
