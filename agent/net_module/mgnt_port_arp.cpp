/*
 * Finds out whether the node's management port sits on a bond with ARP broadcast on and, if so,
 * registers it for gratuitous ARP. A script answers with '@'-separated interface names; each is
 * tested with nic_is_bond and then GetBondStackFlag until one passes both. The match only decides
 * whether to register: the name handed to AddOneFreeArpInfo is the first of the answer.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "config/oru_sys_val.h"
#include "net_module/agent_bond.h"
#include "net_module/free_arp.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_subhealth_devmon.h"
#include "utility/oru_sub_health_log.h"

namespace {
constexpr int kMgntPortTimeout = 600;
constexpr size_t kIfNameMax = 31;
constexpr int kLineLen = 256;
}  // namespace

bool GetBondStackFlag(const char *bond, size_t len) {
  // strnlen stops at len, so bond may come without a terminator.
  size_t n = bond == nullptr ? 0 : strnlen(bond, len);
  std::string_view name(bond == nullptr ? "" : bond, n);
  // A slash would let the name leave the ifcfg- prefix and its directory.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sprintf_s fail, bondName=%.*s, ret=%d", static_cast<int>(n),
                       bond == nullptr ? "" : bond, -1);
    return false;
  }
  std::string path = agent_sys_path("/etc/sysconfig/network-scripts/ifcfg-" + std::string(name));
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    int e = errno;
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "fopen bond file(%s) failed,errno=%d,errstring=%s", path.c_str(), e,
                       strerror(e));
    return false;
  }
  char line[kLineLen];
  bool on = false;
  while (!on && fgets(line, sizeof(line), f) != nullptr) on = strstr(line, "arp_broadcast=1") != nullptr;
  fclose(f);
  return on;
}

void GetMgntPortStackInfo() {
  NetScriptCmd cmd("net_sub_health/sub_health_handler.sh");
  cmd.Word("query_mgnt_bond_port");
  shell_rsp rsp = {};
  if (cmd.Run(&rsp, kMgntPortTimeout) != 0) return;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[subcribe_nic] value=%s", rsp.value);
  std::string_view rest(rsp.value);
  std::string first;
  bool found = false;
  // With "eth0@bond1", eth0 becomes first and fails the bond test, then bond1 is tried; if it
  // passes, eth0 is registered.
  while (!found && !rest.empty()) {
    size_t at = rest.find('@');
    std::string_view name = rest.substr(0, std::min(at, rest.size()));
    // "a@@b" stops here at its second name, while a trailing '@' just empties rest and ends the
    // loop.
    if (name.empty()) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[subcribe_nic] can't find net interface,value(%s)", rsp.value);
      return;
    }
    std::string one(name.substr(0, kIfNameMax));
    if (first.empty()) first = one;
    found = nic_is_bond(one.c_str()) != 0 && GetBondStackFlag(one.c_str(), one.size());
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  }
  if (!found) return;
  int family = g_agent_sys_val.manager_ip_family != 0 ? 10 : 2;
  (void)AddOneFreeArpInfo(family, g_agent_sys_val.node_manager_ip, first.c_str(), FREE_ARP_MGNT_PLANE);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[subcribe_nic] manager_ip=%s, dev_name=%s", g_agent_sys_val.node_manager_ip,
                     first.c_str());
}
