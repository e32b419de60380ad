// The small entry points other subsystems call, and the two queue handlers of this manager.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "config/net_subhealth_switch.h"
#include "config/oru_op_log.h"
#include "core/agent_manage_link.h"
#include "devmon/devmon_dev.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_subhealth.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/network_subhealth.h"
#include "network_subhealth/mgmt_cycle.h"
#include "utility/oru_sub_health_log.h"

namespace {
constexpr const char *kOpsHandler = "net_sub_health/sub_health_handler.sh";
}  // namespace

// Gives 0 only when the script ran and returned 0, and 1 both for a command that could not be
// built and for a failed run. The start-up thread ignores the result and may call this again on a
// later pass.
int check_and_del_ha_bond_primary_net() {
  NetScriptCmd cmd(kOpsHandler);
  cmd.Word("del_ha_bond_default_primary");
  if (!cmd.ok()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "snprintf_s to write command error");
    return 1;
  }
  shell_rsp rsp{};
  if (cmd.Run(&rsp, 600) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "check_and_del_ha_bond_primary_net success.");
    return 0;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "check_and_del_ha_bond_primary_net failed.");
  return 1;
}

void net_sub_health_up_nic() {
  char list[512] = {0};
  // Only a return of exactly 1 means the list was filled; any other value ends here before a
  // command is built.
  if (GetNetSubHealthUpNicName(list, sizeof(list)) != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "fail, did not update nic stat \n");
    return;
  }
  // Forces an end to the text whatever the call wrote, so at most 511 characters are logged and
  // passed on.
  list[sizeof(list) - 1] = '\0';
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "nicNameResumedList:(%s)", list);
  NetScriptCmd cmd(kOpsHandler);
  cmd.Word("net_operation_up_nic").Arg(list);
  if (cmd.refused()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nic list refused: %s", list);
    return;
  }
  shell_rsp rsp{};
  (void)cmd.Run(&rsp, 5);
}

int net_sub_health_query_sys_resource_stat() {
  // Any value other than 1 counts as disabled and gives 0 without running the inner query.
  if (g_subscribe_info.enable_sub_health.load() == 1) return net_sub_health_query_sys_resource_stat_inner();
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "disable sub health");
  return 0;
}

int resetSubhealthByModifyNetwork() {
  if (g_node_role_is_dpc_compute_only) return 0;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "reset subhealth when modify network");
  // A failed bond reload is only remembered for the return value; the remaining steps still run,
  // so the cached device data is dropped and reg_flag raised either way.
  int rc = net_sub_health_set_reload_bond_inner() == 0 ? 0 : 1;
  destroy_eth_dev_info();
  {
    std::lock_guard<std::mutex> lk(g_subscribe_info.lock);
    g_subscribe_info.reg_flag.store(1);
  }
  clear_g_sys_dev_map_info();
  return rc;
}

// The type argument appears only in the error line; the request itself carries type 6 whatever the
// caller passes.
void passThrough_arp_to_uvi(uint32_t type, const void *body, uint32_t len) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "call send_req_to_manage");
  norvane_agent_req_hdr req{};
  req.type = 6;
  req.length = len;
  // The body is passed by pointer, not copied here, so it must stay valid until send_req_to_manage
  // returns.
  req.value = const_cast<uint8_t *>(static_cast<const uint8_t *>(body));
  norvane_agent_rsp_hdr rsp{};
  int rc = send_req_to_manage(&req, &rsp);
  // Runs before rc is looked at, so a reply is released on failure too; the zeroed rsp makes this
  // a no-op when no value was set.
  free(rsp.value);
  if (rc != 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "send msg(type=0x%x) to uvi fail(%d)", type, rc);
}

void bond_down_up_handle(void *body, size_t len) {
  if (body == nullptr || len < 16) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "bond down/up event of %zu bytes dropped", len);
    return;
  }
  // One byte more than the 16 copied, so a name that fills all 16 without a terminator still ends
  // in NUL.
  char name[17] = {0};
  memcpy(name, body, 16);
  NetScriptCmd cmd(kOpsHandler);
  cmd.Word("bond_down_up_trigger_vlan_action").Arg(name);
  if (!cmd.ok() || cmd.refused()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "snprintf_s to write command error");
    return;
  }
  shell_rsp rsp{};
  if (cmd.Run(&rsp, 60) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_down]%s bond down->up, action vlan on vlan success", name);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_down]%s bond down->up, action bond-vlan failed.", name);
  }
}
