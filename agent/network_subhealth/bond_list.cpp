#include "network_subhealth/bond_list.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>

#include "devmon/devmon.h"
#include "net_module/agent_bond.h"
#include "net_module/free_arp.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_type.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/network_subhealth.h"
#include "utility/oru_sub_health_log.h"

sys_network g_sys_network;

namespace {

constexpr const char *kHandler = "net_sub_health/sub_health_handler.sh";
constexpr int kQuickTimeout = 5;
constexpr int kRecoverTimeout = 600;
constexpr size_t kOutListMax = 127;
constexpr size_t kOutNameMax = 15;

// Copies text into a fixed field when it fits with its terminator.
template <size_t N>
bool CopyName(char (&field)[N], std::string_view text) {
  if (text.size() >= N) return false;
  memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

std::string_view Trim(std::string_view s) {
  const char *ws = " \n\r\t";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bond_nic NewMember(const bond_info &bond, std::string_view name) {
  bond_nic m;
  (void)CopyName(m.nic_name, name.substr(0, sizeof(m.nic_name) - 1));
  m.role = NIC_ROLE_SLAVE;
  (void)CopyName(m.bond_name, bond.name);
  return m;
}

}  // namespace

int net_sub_health_init_sys_network() {
  std::lock_guard<std::mutex> lk(g_sys_network.lock);
  g_sys_network.sys_bond.clear();
  g_sys_network.reload = need_reload;
  g_sys_network.be_stat = {};
  g_sys_network.be_stat_stop = {};
  g_sys_network.fe_stat = {};
  g_sys_network.fe_stat_stop = {};
  return 0;
}

void net_sub_health_release_bond(sys_network *net) {
  net->sys_bond.clear();
  net->be_stat = {};
  net->fe_stat = {};
  (void)ClearOneFreeArpInfo(FONT_END);
  (void)ClearOneFreeArpInfo(BACK_END);
}

int SetBondInfo(bond_info *bond, const char *name, const char *vlan, uint8_t plane, int use_type) {
  if (!CopyName(bond->name, name)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "copy bond name fail, bondName=%s", name);
    return 1;
  }
  if (strcmp(vlan, " ") != 0 && !CopyName(bond->vlan, vlan)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "copy vlan name fail, vlanName=%s", vlan);
    return 1;
  }
  bond->storage_net_type = plane;
  bond->use_type = use_type;
  bond->notify_time = 0;
  bond->stat = 0;
  bond->fast_stat = 0;
  bond->need_sync_role = 1;
  bond->silence_stat = 1;
  bond->silence_time = g_subhealth_silence_time.load();
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond(%s) on vlan(%s) net_type(%hhu) be added", bond->name, bond->vlan, plane);
  return 0;
}

int parer_bond_info(const char *text, std::list<bond_info> *list, int use_type) {
  if (text == nullptr || text[0] == '\0') {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "parer bond part fail,buff=%s", "");
    return 1;
  }
  std::string_view rest(text);
  while (true) {
    std::string item(rest);
    char name[32] = {};
    char vlan[32] = {};
    unsigned char plane = 0;
    if (sscanf(item.c_str(), "%31[^=]=%hhu=%31[^@]", name, &plane, vlan) != 3) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "parer bond part fail,buff=%s", item.c_str());
      return 1;
    }
    std::string trimmed(Trim(name));
    if (trimmed.empty()) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "parer bond part fail,buff=%s", item.c_str());
      return 1;
    }
    if (plane != BACK_END && plane != FONT_END) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "storage_net_type=%hhu is invalid", plane);
      return 1;
    }
    bond_info bond;
    if (SetBondInfo(&bond, trimmed.c_str(), vlan, plane, use_type) != 0) return 1;
    list->push_back(std::move(bond));
    size_t at = rest.find('@');
    if (at == std::string_view::npos) break;
    rest = rest.substr(at + 1);
    if (rest.empty()) break;  // the script ends its list with '@'
  }
  return 0;
}

int get_bond_list(sys_network *net, const char *sub_command, int use_type) {
  NetScriptCmd cmd(kHandler);
  cmd.Word(sub_command);
  shell_rsp rsp = {};
  if (cmd.Run(&rsp, kQuickTimeout) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to execute shell(%s) status=%d.", cmd.line().c_str(), rsp.status);
    return rsp.status;
  }
  if (parer_bond_info(rsp.value, &net->sys_bond, use_type) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "find bond nic fail.");
    return 1;
  }
  return 0;
}

int get_bond_property(bond_info *bond) {
  bond->mode = MODE_INVALID;
  bond->bond_up_down_time_xor[0] = 0;
  bond->bond_up_down_time_xor[1] = 0;
  bond->need_up_all_nic = false;
  if (strchr(bond->name, '/') != nullptr) return 1;
  std::string path = agent_sys_path(std::string("/proc/net/bonding/") + bond->name);
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    int e = errno;
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "fopen bond file(%s) failed,errno=%d,errstring=%s", path.c_str(), e,
                       strerror(e));
    return 1;
  }
  char line[128];
  while (fgets(line, sizeof(line), f) != nullptr) {
    if (strcasestr(line, "active-backup") != nullptr) {
      bond->mode = MODE_1;
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond(%s) mode=%d", bond->name, bond->mode);
    } else if (strcasestr(line, "xor") != nullptr) {
      bond->mode = MODE_2;
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond(%s) mode=%d", bond->name, bond->mode);
    } else if (strcasestr(line, "IEEE 802.3ad Dynamic link aggregation") != nullptr) {
      bond->mode = MODE_4;
    }
    const char *slave = strcasestr(line, "Slave Interface:");
    if (slave == nullptr) continue;
    char nic[32] = {};
    if (sscanf(slave + strlen("Slave Interface:"), "%31s", nic) != 1) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "parer nic name fail,buff=%s", line);
      continue;
    }
    bond_nic m = NewMember(*bond, nic);
    m.up_down_stat_xor[0] = m.up_down_stat_xor[1] = m.up_down_stat_xor[2] = 1;
    bond->nic.push_back(m);
    ++bond->nic_num;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond(%s) found nic(%s)", bond->name, nic);
  }
  fclose(f);
  return 0;
}

int get_bond_out_nic(bond_info *bond) {
  NetScriptCmd cmd(kHandler);
  cmd.Word("ib_recover_out_nic").Arg(bond->name);
  shell_rsp rsp = {};
  if (cmd.refused() || cmd.Run(&rsp, kRecoverTimeout) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_SHD]command %s error %d.", cmd.line().c_str(), rsp.status);
    return 1;
  }
  std::string_view rest = std::string_view(rsp.value).substr(0, kOutListMax);
  bool any = false;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view name = Trim(rest.substr(0, std::min(comma, rest.size())).substr(0, kOutNameMax));
    if (name.empty()) break;
    any = true;
    bool in_bond = false;
    for (const bond_nic &m : bond->nic) {
      if (strncmp(m.nic_name, std::string(name).c_str(), name.size()) == 0) in_bond = true;
    }
    if (!in_bond) {
      bond_nic m = NewMember(*bond, name);
      m.is_out = true;
      bond->nic.push_back(m);
      ++bond->nic_num;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[IB_SHD]nic %s need add to bond %s", m.nic_name, bond->name);
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (!any) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[IB_SHD]find no nic,tmp:%s", rsp.value);
  return 0;
}

int net_sub_health_query_bond_relation_ip(bond_info *bond) {
  NetScriptCmd cmd(kHandler);
  cmd.Word("query_bond_relation_ip").Arg(bond->name).Num(bond->use_type);
  shell_rsp rsp = {};
  if (cmd.refused() || cmd.Run(&rsp, kQuickTimeout) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to execute shell(%s) status=%d.", cmd.line().c_str(), rsp.status);
    return 1;
  }
  memset(bond->relation_ip, 0, sizeof(bond->relation_ip));
  (void)CopyName(bond->relation_ip, Trim(rsp.value).substr(0, sizeof(bond->relation_ip) - 1));
  return 0;
}

int net_sub_health_reload_bond(sys_network *net) {
  std::lock_guard<std::mutex> lk(net->lock);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "net_sub_health_reload_bond start");
  net_sub_health_release_bond(net);
  int rc = get_bond_list(net, "query_storage_bond_and_type", INTERFACE_USE_STORAGE);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "query_storage_bond fail,meybe no have bond or no set sys parameters");
    return rc == NOT_BOND ? 0 : rc;
  }
  for (bond_info &bond : net->sys_bond) {
    (void)get_bond_property(&bond);
    if (is_ib_net_by_type(bond.storage_net_type) != 0 && (rc = get_bond_out_nic(&bond)) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_SHD]bond(%s)get out nic fail", bond.name);
      return rc;
    }
    if ((rc = net_sub_health_query_bond_relation_ip(&bond)) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "bond(%s)query relation ip fail", bond.name);
      return rc;
    }
    if (bond.mode != MODE_4) continue;
    bool arp = GetBondStackFlag(bond.name, sizeof(bond.name));
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond%s,type%d,arpBroadcast=%d", bond.name, bond.storage_net_type, arp ? 1 : 0);
    if (arp) {
      (void)AddOneFreeArpInfo(get_ip_family(bond.storage_net_type), bond.relation_ip, bond.name,
                              bond.storage_net_type);
    }
  }
  return 0;
}

int recover_orign_sys_bond_nic() {
  NetScriptCmd cmd(kHandler);
  cmd.Word("recover_all_bond_nic_opr");
  shell_rsp rsp = {};
  if (cmd.Run(&rsp, kRecoverTimeout) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_SUBHEALTH_SWITCH_OFF]command %s. failed", cmd.line().c_str());
    return 1;
  }
  return 0;
}

void ib_reset_subhealth_by_switch_off() {
  if (recover_orign_sys_bond_nic() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_SUBHEALTH_SWITCH_OFF] recover bond nic failed");
  }
  if (net_sub_health_reload_bond(&g_sys_network) != 0) {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    g_sys_network.reload = need_reload;
  }
  clear_g_sys_dev_map_info();
}
