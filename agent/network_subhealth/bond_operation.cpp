#include "network_subhealth/bond_operation.h"

#include <limits.h>
#include <string.h>

#include "config/agent_ip.h"
#include "config/net_services.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_type.h"
#include "net_module/storage_net_info.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr const char *kOperationHandler = "net_sub_health/sub_health_handler.sh";
constexpr int kOperationTimeout = 5;
constexpr int kSwitchTimeout = 15;
// Status of "remove_slave_for_down" when the port is up and was left in the bond.
constexpr int kNicStillUp = 2;

bool IsIb(const bond_info *bond) { return is_ib_net_by_type(bond->storage_net_type) != 0; }

// Records a step that is dropped or done: its time and operation, the action ended when it was this one.
void RecordStep(bond_nic *nic, int operation, int curr_time) {
  nic->operation.operation_time = curr_time;
  nic->operation.curr_operation = operation;
  if (nic->operation.cache_need_operation == operation) {
    nic->operation.cache_need_operation = 0;
    nic->operation.curr_operation = 0;
  }
}

// Runs the handler's net_operation-like command: true when the script answered status 0; *status its status.
bool RunOperation(const NetScriptCmd &cmd, int timeout, int *status) {
  shell_rsp rsp = {};
  if (cmd.refused()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_switch]command refused: (%s)", cmd.line().c_str());
    *status = -1;
    return false;
  }
  cmd.Run(&rsp, timeout);
  *status = rsp.status;
  return rsp.status == 0;
}

void LogStep(const NetScriptCmd &cmd, const bond_nic *nic) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]nic need operation action.command:(%s)", cmd.line().c_str());
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]nic(%s) cache_need_operation=%d curr_operation=%d", nic->nic_name,
                     nic->operation.cache_need_operation, nic->operation.curr_operation);
}

bool NeedsStep(const bond_info *bond, const bond_nic &nic) {
  return bond->action_switch != 0 || nic.operation.cache_need_operation != nic.operation.curr_operation;
}

}  // namespace

void decision_how_to_action(bond_nic *nic) {
  operation_t &op = nic->operation;
  if (op.need_operation == 0) return;
  if (op.need_operation == op.cache_need_operation) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]operation equal previous.nic_name=%s operation=%d", nic->nic_name,
                       op.need_operation);
    op.need_operation = 0;
    return;
  }
  if (op.cache_need_operation != 0 || op.curr_operation != 0) return;  // kept until the one under way ends
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]need_operation=%d", op.need_operation);
  op.cache_need_operation = op.need_operation;
  op.need_operation = 0;
}

int get_latest_slave(bond_info *bond, char *nic_name, int len) {
  if (nic_name == nullptr || len <= 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "paramer is null ");
    return 1;
  }
  const bond_nic *best = nullptr;
  int oldest = INT_MAX;
  for (const bond_nic &m : bond->nic) {
    if (m.role == NIC_ROLE_ACTIVE) continue;
    if (best == nullptr || m.slave_time < oldest) {
      best = &m;
      oldest = m.slave_time;
    }
  }
  if (best == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "not exist slaves");
    return 1;
  }
  size_t n = strnlen(best->nic_name, static_cast<size_t>(len) - 1);
  memcpy(nic_name, best->nic_name, n);
  nic_name[n] = '\0';
  return 0;
}

int operation_ib_bond_act(bond_info *bond, bond_nic *nic, int operation, time_t curr_time) {
  if (!IsIb(bond) || (operation != DEV_REMOVE_SLAVE && operation != DEV_REMOVE_SLAVE_FOR_DOWN)) return 0;
  for (const bond_nic &m : bond->nic) {
    if (strncmp(m.nic_name, nic->nic_name, sizeof(m.nic_name)) != 0 && !m.is_out) return 0;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_switch]no more nic.");
  RecordStep(nic, operation, static_cast<int>(curr_time));
  return -1;
}

int OperationBondActCheck(bond_info *bond, bond_nic *nic, int operation, time_t curr_time) {
  if (operation_ib_bond_act(bond, nic, operation, curr_time) != 0) return -1;
  if (bond->silence_stat != 0 && operation == DEV_SWITCH_MASTER) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]bond in silence %d,nic %s", bond->silence_time, nic->nic_name);
    return -1;
  }
  return 0;
}

int operation_bond_switch_and_remove(bond_info *bond, bond_nic *nic, int operation, time_t curr_time) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_switch]bond %s switch and remove nic %s.", bond->name, nic->nic_name);
  if (bond->silence_stat != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]bond in silence %d.", bond->silence_time);
    return -1;
  }
  const bond_nic *other = nullptr;
  for (const bond_nic &m : bond->nic) {
    if (strncmp(m.nic_name, nic->nic_name, sizeof(m.nic_name)) != 0 && m.happen_subhealth_time == 0 && !m.is_out) {
      other = &m;
      break;
    }
  }
  if (other == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_switch]no nic to switch.");
    RecordStep(nic, operation, static_cast<int>(curr_time));
    return -1;
  }
  NetScriptCmd cmd(kOperationHandler);
  cmd.Word("net_operation_ext").Arg(nic->nic_name).Arg(bond->name).Arg(other->nic_name);
  LogStep(cmd, nic);
  int status = 0;
  if (!RunOperation(cmd, kOperationTimeout, &status)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_switch]command(%s) exec fail", cmd.line().c_str());
    return -1;
  }
  if (!nic->is_out) {
    nic->is_out = true;
    --bond->nic_num;
  }
  return 0;
}

int operation_bond_other_act(bond_info *bond, bond_nic *nic, const char *action, int operation, time_t curr_time,
                             int *down_out) {
  if (OperationBondActCheck(bond, nic, operation, curr_time) != 0) return -1;
  int status = 0;
  if (!IsIb(bond) && operation == DEV_SWITCH_MASTER) {
    char standby[32] = {};
    if (get_latest_slave(bond, standby, sizeof(standby)) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_switch]get available slave fail, need switch nic %s", nic->nic_name);
      return -1;
    }
    NetScriptCmd cmd(kOperationHandler);
    cmd.Word("net_operation").Arg(standby).Word(action_array[DEV_SWITCH_SLAVE]).Arg(bond->name);
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]nic(%s) switch to nic(%s) cache_need_operation=%d curr_operation=%d",
                       nic->nic_name, standby, nic->operation.cache_need_operation, nic->operation.curr_operation);
    if (!RunOperation(cmd, kSwitchTimeout, &status)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_switch]command(%s) exec fail", cmd.line().c_str());
      return -1;
    }
    nic->slave_time = static_cast<int>(curr_time);
    return 0;
  }
  if (action == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_switch]nic(%s) operation %d has no action", nic->nic_name, operation);
    return -1;
  }
  NetScriptCmd cmd(kOperationHandler);
  cmd.Word("net_operation").Arg(nic->nic_name).Word(action).Arg(bond->name);
  LogStep(cmd, nic);
  if (RunOperation(cmd, kOperationTimeout, &status)) return 0;
  if (operation == DEV_REMOVE_SLAVE_FOR_DOWN && status == kNicStillUp) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]nic(%s) not remove when nic is up", nic->nic_name);
    *down_out = 0;
    return 0;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_switch]command(%s) exec fail", cmd.line().c_str());
  return -1;
}

void update_nic_operation_info(bond_info *bond, bond_nic *nic, subscribe_info *subscribe, int operation,
                               int curr_time, bool down_out) {
  if (operation == DEV_SWITCH_AND_REMOVE || operation == DEV_REMOVE_SLAVE ||
      (operation == DEV_REMOVE_SLAVE_FOR_DOWN && down_out)) {
    if (!nic->is_out) {
      nic->is_out = true;
      --bond->nic_num;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]operation %d,nic_name %s,is_out %d", operation, nic->nic_name,
                       nic->is_out);
  } else if (operation == DEV_ADD_NIC) {
    if (nic->is_out) {
      nic->is_out = false;
      ++bond->nic_num;
    }
    if (subscribe != nullptr) {
      std::lock_guard<std::mutex> lk(subscribe->lock);
      subscribe->reg_flag = 1;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]operation %d,nic_name %s,is_out %d", operation, nic->nic_name,
                       nic->is_out);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch]bond name %s has %d nic,nic_name %s is %d.", bond->name,
                     bond->nic_num, nic->nic_name, operation);
  RecordStep(nic, operation, curr_time);
}

void operation_bond_try_to_recover(bond_info *bond, bond_nic *nic, subscribe_info *subscribe) {
  int now = static_cast<int>(nrv_schedule_now_s());
  int down_out = 1;
  operation_t &op = nic->operation;
  if (op.cache_need_operation <= DEV_INIT_ACTION || op.cache_need_operation > DEV_REMOVE_SLAVE_FOR_DOWN) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[bond_switch]nic %s op %d.", nic->nic_name, op.cache_need_operation);
    return;
  }
  int operation = op.cache_need_operation;
  const char *word = action_array[operation];
  if (operation == DEV_DOWN_UP) {
    if (op.curr_operation == DEV_DOWN) {
      if (now - op.operation_time <= BOND_DOWN_UP_WAIT) return;
      word = action_array[DEV_UP];
    } else {
      word = action_array[DEV_DOWN];
      operation = DEV_DOWN;
    }
  }
  int rc = operation == DEV_SWITCH_AND_REMOVE ? operation_bond_switch_and_remove(bond, nic, operation, now)
                                               : operation_bond_other_act(bond, nic, word, operation, now, &down_out);
  if (rc != 0) return;
  update_nic_operation_info(bond, nic, subscribe, operation, now, down_out != 0);
}

void operation_bond_on_nic(bond_info *bond, subscribe_info *subscribe) {
  bool ib = IsIb(bond);
  if (ib) {
    for (bond_nic &m : bond->nic) {
      if (!m.is_out) continue;
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                         "[ib_bond_switch]action_switch %d,cache_need_operation %d,curr_operation %d,need_operation %d",
                         bond->action_switch, m.operation.cache_need_operation, m.operation.curr_operation,
                         m.operation.need_operation);
      if (!NeedsStep(bond, m)) continue;
      decision_how_to_action(&m);
      operation_bond_try_to_recover(bond, &m, subscribe);
    }
  }
  for (bond_nic &m : bond->nic) {
    if (ib && m.is_out) continue;
    if (!NeedsStep(bond, m)) continue;
    decision_how_to_action(&m);
    operation_bond_try_to_recover(bond, &m, subscribe);
  }
}

void operation_bond_action(subscribe_info *subscribe) {
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    for (bond_info &b : g_sys_network.sys_bond) {
      if (b.use_type == INTERFACE_USE_STORAGE) operation_bond_on_nic(&b, subscribe);
    }
  }
  MultiipOperationNicAction();
}

void MultiipOperationNicAction() {
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  for (uint8_t plane = 0; plane < MAX_STORAGE_TYPE_NUM; ++plane) {
    if (!is_multi_ip_by_storage_type(plane)) continue;
    if (plane == BACK_END && g_storage_network_separate != 3) continue;
    storage_net_info &info = g_storage_net_info[plane];
    for (int i = 0; i < info.ip_num && i < STORAGE_NET_IP_MAX; ++i) {
      net_ip_info_t &e = info.ipInfo[i];
      if (!e.needDown) continue;
      NetScriptCmd cmd(kOperationHandler);
      cmd.Word("net_operation").Arg(e.phyName).Word("down").Word("NULL");
      int status = 0;
      if (RunOperation(cmd, kOperationTimeout, &status)) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pfc_storm]nic %s down success.", e.phyName);
      } else {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pfc_storm] nic %s down fail. ret=%d, status=%d", e.phyName,
                           status == 0 ? -1 : 0, status);
      }
      e.needDown = false;  // one attempt: a new mark from the plane refresh asks again
    }
  }
}
