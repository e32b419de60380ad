/*
 * Builds the lists of network interfaces and PCIe devices to be watched by the device monitor and
 * queues them as tagged messages. A full round first checks the node's storage addresses, then
 * queues the interfaces and then the PCIe devices, stopping at the first step that returns an
 * error. Interface names come from a script and from the bonds in g_sys_network, and are parsed
 * into a table of fixed size whose num field is the capacity before parsing and the used count
 * after it. When the object-service address changes, the ports of the old one are withdrawn and
 * reg_flag is raised.
 */
#include "network_subhealth/subhealth_subscribe.h"

#include <string.h>
#include <strings.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "config/net_subhealth_switch.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon.h"
#include "disk/node_ip.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_subhealth_devmon.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/pcie_subscribe.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr const char *kSubscribeHandler = "net_sub_health/sub_health_handler.sh";
constexpr int kSubscribeTag = 40;
constexpr int kMonitorPortTimeout = 60;
constexpr int kPortByIpTimeout = 30;
// Together with kHeadLen this must match the layout of devmon_subcribe_reg, because the queued
// length is computed from these constants and not from sizeof.
constexpr uint32_t kSubscribeEntryLen = 133;
constexpr uint32_t kHeadLen = 8;
constexpr uint32_t kNicType = 0x1000000u;
constexpr uint32_t kPcieType = 0x10000u;
constexpr size_t kNicNameKept = 15;

// Set to 1 once the storage addresses pass their check; a later failed check leaves it as it was.
std::atomic<int> g_storagePoolReadyFlag{0};
std::atomic<void (*)(uint32_t, const void *, uint32_t)> g_subscribe_handler{nullptr};
std::mutex g_trelm_lock;  // the stored object-service address

void (*Handler())(uint32_t, const void *, uint32_t) {
  // Loaded once into a local, so the pointer tested is the one returned even if another thread
  // changes the handler in between.
  auto h = g_subscribe_handler.load();
  return h != nullptr ? h : HandleAgentSubcribeMsg;
}

int Queue(const devmon_subcribe_reg *reg) {
  // Only the used entries are sent, not the whole table: num = 3 gives 3 * 133 + 8 = 407 bytes,
  // and num = 0 gives the 8-byte head alone.
  size_t len = static_cast<size_t>(reg->num) * kSubscribeEntryLen + kHeadLen;
  return handle_save_tagged_msg(kSubscribeTag, reg, len, Handler());
}

std::unique_ptr<devmon_subcribe_reg> NewBody(const char *prefix) {
  std::unique_ptr<devmon_subcribe_reg> reg(new (std::nothrow) devmon_subcribe_reg);
  if (reg == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%smalloc len(%d) fail", prefix, static_cast<int>(sizeof(devmon_subcribe_reg)));
    return reg;
  }
  memset(reg.get(), 0, sizeof(*reg));
  // Preset to the full table size because parse_need_monitor_nic_info reads num as its capacity;
  // left at zero, no name would be accepted.
  reg->num = DEVMON_SUBSCRIBE_MAX;
  return reg;
}

}  // namespace

// Passing null brings back HandleAgentSubcribeMsg, see Handler().
void net_sub_health_set_subscribe_handler(void (*handler)(uint32_t, const void *, uint32_t)) {
  g_subscribe_handler = handler;
}

int GetStoragePoolReadyFlag() { return g_storagePoolReadyFlag.load(); }

// Checks that the node has one to four cluster addresses; the addresses themselves are not kept,
// only the ready flag is set.
int NetSubHealthRegLocalStorageIp() {
  query_node_ip_rsp ips = {};
  if (get_multi_cluster_ip(&ips) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "get fe storage ip fail");
    return 1;
  }
  if (ips.ip_num < 1 || ips.ip_num > 4) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "storage num(%u) wrong", static_cast<unsigned>(ips.ip_num));
    return 1;
  }
  g_storagePoolReadyFlag = 1;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "reg local storage ip ok, s_ip_num=%d", static_cast<int>(ips.ip_num));
  return 0;
}

int nic_is_exist(const devmon_subcribe_reg *reg, uint32_t num, const char *name) {
  for (uint32_t i = 0; i < num && i < DEVMON_SUBSCRIBE_MAX; ++i) {
    // The comparison includes the terminator, so "eth1" does not match "eth10".
    if (strncmp(reg->entry[i].nic.nic_name, name, sizeof(reg->entry[i].nic.nic_name)) == 0) return 1;
  }
  return 0;
}

// Splits names at '@' and writes each distinct one to the table: "eth0@bond0@eth0" gives two
// entries and num = 2. An empty piece ends the parsing, with the entries before it kept; null is
// treated as an empty list and gives num = 0.
void parse_need_monitor_nic_info(const char *names, devmon_subcribe_reg *reg, uint32_t del_reg) {
  uint32_t capacity = reg->num < DEVMON_SUBSCRIBE_MAX ? reg->num : DEVMON_SUBSCRIBE_MAX;
  uint32_t num = 0;
  std::string_view rest(names == nullptr ? "" : names);
  while (num < capacity) {
    size_t at = rest.find('@');
    std::string_view name = rest.substr(0, std::min(at, rest.size()));
    if (name.empty()) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "can't find net interface,value(%s)", names == nullptr ? "" : names);
      break;
    }
    char nic[16] = {};
    // Copies at most 15 bytes so the last byte of nic stays NUL. The duplicate check sees the
    // shortened name, so two names that agree in their first 15 characters count as one.
    memcpy(nic, name.data(), std::min(name.size(), kNicNameKept));
    if (nic_is_exist(reg, num, nic) == 0) {
      devmon_reg_class_nic &e = reg->entry[num].nic;
      memset(&reg->entry[num], 0, sizeof(reg->entry[num]));
      memcpy(e.nic_name, nic, sizeof(e.nic_name));
      e.nic_type = nic_is_bond(nic) != 0 ? DEVMON_BOND : DEVMON_NIC;
      e.event_mask = 0xFFFFFFFFu;
      // 0 asks for events from this interface, 1 withdraws an earlier request.
      e.del_reg = del_reg;
      if (++num == capacity) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "interface(%s) too much.", nic);
        break;
      }
    }
    // Needed to end the loop after the last name: npos + 1 wraps to 0, so rest would stay the same
    // and its name, now a duplicate, would be looked at forever.
    if (at == std::string_view::npos) break;
    rest = rest.substr(at + 1);
  }
  reg->num = num;
}

int get_nic_subscribe_msg(devmon_subcribe_reg *reg) {
  NetScriptCmd cmd(kSubscribeHandler);
  cmd.Word("query_need_monitor_port");
  shell_rsp rsp = {};
  if (cmd.Run(&rsp, kMonitorPortTimeout) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "command(%s)Failed to execute shell.", cmd.line().c_str());
    return 1;
  }
  std::string names(rsp.value);
  {
    // Held only while the bond names are copied; the parsing below, which calls nic_is_bond, runs
    // after it is released. A bond that the script also listed is dropped there as a duplicate.
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    for (const bond_info &bond : g_sys_network.sys_bond) {
      names += "@";
      names += bond.name;
    }
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "for monitor interface list:%s", names.c_str());
  parse_need_monitor_nic_info(names.c_str(), reg, 0);
  return 0;
}

int SendNicRegMsgToDevmon(devmon_subcribe_reg *reg) {
  reg->type = kNicType;
  return Queue(reg);
}

int NetSubHealthRegNic() {
  auto reg = NewBody("");
  if (reg == nullptr) return 1;
  if (get_nic_subscribe_msg(reg.get()) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "get nic msg fail");
    return 1;
  }
  if (SendNicRegMsgToDevmon(reg.get()) != 0) return 1;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[handle_save_msg]nic subscribe success");
  return 0;
}

int NetSubHealthRegPCIe() {
  auto reg = NewBody("");
  if (reg == nullptr) return 1;
  reg->type = kPcieType;
  if (get_pcie_subscribe_msg(reg.get()) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "get pcie reg info fail");
    // Failing to collect the PCIe list is logged but reported as success, so it does not make the
    // whole resubscription fail.
    return 0;
  }
  // Queue() derives the message length from num, so a count above the table size would make it
  // reach past the entries.
  if (reg->num > DEVMON_SUBSCRIBE_MAX) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "dev is too much");
    return 1;
  }
  return Queue(reg.get());
}

// The address check comes first so that nothing is queued without a usable storage address. An
// interface message already queued is not taken back if the PCIe step fails.
int net_sub_health_resubscribe_by_storage_ip() {
  if (NetSubHealthRegLocalStorageIp() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "reg local storage ip fail");
    return 1;
  }
  if (NetSubHealthRegNic() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "reg nic event fail");
    return 1;
  }
  if (NetSubHealthRegPCIe() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "reg PCIe event fail");
    return 1;
  }
  return 0;
}

// Sends nothing itself; it only raises the flag, under the same lock resetSubhealthByModifyNetwork
// takes.
void net_sub_health_resubscribe_event() {
  std::lock_guard<std::mutex> lk(g_subscribe_info.lock);
  g_subscribe_info.reg_flag = 1;
}

int net_sub_health_del_reg_nic(const char *ip, int type) {
  auto reg = NewBody("[del_reg_nic] ");
  if (reg == nullptr) return 1;
  // The address reaches the script as exactly one argument; a text the check refuses runs nothing.
  NetScriptCmd cmd(kSubscribeHandler);
  cmd.Word("query_need_monitor_port_by_ip").Arg(ip).Num(type);
  shell_rsp rsp = {};
  if (cmd.refused()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[del_reg_nic] ip(%s) is not a valid argument", ip == nullptr ? "" : ip);
    return 1;
  }
  int status = cmd.Run(&rsp, kPortByIpTimeout);
  // A port shared with storage or management traffic has to stay watched, so nothing is withdrawn
  // and the call succeeds. This test must stand ahead of the general failure test below.
  if (status == NET_SUBHEALTH_PUBLIC_PORT) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[del_reg_nic] iscsi port is public with storage or manager port");
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[del_reg_nic] port is public with storage or manager port, no need to del register");
    return 0;
  }
  if (status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[del_reg_nic] command(%s)Failed to execute shell.", cmd.line().c_str());
    return 1;
  }
  parse_need_monitor_nic_info(rsp.value, reg.get(), 1);
  if (SendNicRegMsgToDevmon(reg.get()) != 0) return 1;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[del_reg_nic] net_sub_health_del_reg_nic success");
  return 0;
}

int net_sub_health_resubscribe_trelm_event(const char *ip) {
  const char *new_ip = ip == nullptr ? "" : ip;
  // Held through the script run as well, so two address changes cannot mix: the second one waits
  // and then sees the address the first one stored.
  std::lock_guard<std::mutex> lk(g_trelm_lock);
  char old_ip[sizeof(g_agent_sys_val.node_trelm_ip)] = {};
  memcpy(old_ip, g_agent_sys_val.node_trelm_ip, sizeof(old_ip) - 1);
  int rc = 0;
  // Withdraws only when an old address exists and really differs. Case is ignored, so "FE80::1"
  // and "fe80::1" are the same address; a null or empty new address counts as different, which
  // removes the old ports.
  if (old_ip[0] != '\0' && strcasecmp(old_ip, new_ip) != 0 &&
      net_sub_health_del_reg_nic(old_ip, NET_SUBHEALTH_TRELM_BUSINESS_IP) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[trelm_subhealth] delete business port from subhealth monitor fail.");
    rc = 1;
  }
  // Raised even when the address is unchanged or the withdrawal failed; in the latter case the new
  // address is still stored and only rc tells the caller. This takes g_subscribe_info.lock inside
  // g_trelm_lock, an order other code must keep.
  net_sub_health_resubscribe_event();
  memset(g_agent_sys_val.node_trelm_ip, 0, sizeof(g_agent_sys_val.node_trelm_ip));
  strncpy(g_agent_sys_val.node_trelm_ip, new_ip, sizeof(g_agent_sys_val.node_trelm_ip) - 1);
  return rc;
}
