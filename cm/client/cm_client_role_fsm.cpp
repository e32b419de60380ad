// The role machine of a client (type 12): slave or master for its DS. Rise and drop orders post the change
// for the command runner (inner messages 65 and 66); the command's result moves the role and answers the
// master. A change whose session was lost meanwhile ends in IDLE without an answer. Actions and entries run
// on "cm_fsm" under the big lock; the instance's object is its cm_client.
#include <cstdio>
#include <iterator>
#include <memory>

#include "cm_client.h"
#include "cm_client_fsm.h"
#include "cm_client_hooks.h"
#include "cm_client_inner_msg.h"
#include "cm_local_service.h"
#include "cm_role_report.h"
#include "common/cm_log.h"
#include "common/cm_tracepoint.h"
#include "msg/cm_msg_head.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::local_service;

namespace {

// Drives each client's role through seven states by pairing a per-state rule list with an optional
// entry function. An event's action either switches state, answers the master, or does both; the
// RISE and DROP entries then post the actual work, so the role only moves on once a result event
// comes back. WAIT holds a client whose session ended while such work was outstanding. State,
// client and answer are all reached through the one FSM instance, and the rule table must be
// registered through cm_initClientRoleFsm.
cm_client *role_client(FSM_INSTANCE_S *instance) { return static_cast<cm_client *>(fsmGetObjHandle(instance)); }

// The switch result is dropped, so callers go on to their answer whatever the engine returned.
void switch_to(FSM_INSTANCE_S *instance, u32 state) { (void)fsmSwitchState(instance, state); }

// Builds a self-contained message that names the client by group path, ls id and DS name instead
// of by pointer. The struct lives on this stack, so the hook must not keep its address after
// returning.
void post_role_change(FSM_INSTANCE_S *instance, u32 cmd_type) {
  cm_client *client = role_client(instance);
  std::shared_ptr<local_service> ls = client->get_local_service();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: get_local_service failed clientId=%u", client->get_client_id());
    return;
  }
  // The whole struct goes out as raw bytes and snprintf writes no further than its terminator, so
  // this zeroing defines the tails of both character arrays.
  CM_CLIENT_ROLE_CHANGE_S change{};
  (void)snprintf(change.cm_path, sizeof change.cm_path, "%s", ls->get_local_service_group_path().c_str());
  change.ls_id = ls->get_lsid();
  // Read at the moment RISE or DROP is entered, so the message carries the version cached then.
  change.version = client->get_cache_master_version();
  (void)snprintf(change.ds_name, sizeof change.ds_name, "%s", client->get_ds_name().c_str());
  const CMC_MSG_CALLS_S *calls = cmc_get_msg_calls();
  // A hook that is not installed counts as a failed post, with -1 in the log line below.
  const s32 ret = calls->send_to_thread != nullptr ? calls->send_to_thread(cmd_type, &change, sizeof change) : -1;
  if (ret != 0) CM_LOG(CM_LOG_ERR, "CMC: post role change %u of ls=%u failed, ret=%d", cmd_type, change.ls_id, ret);
}

}  // namespace

// Belongs to the IDLE row, so it serves a return from SLAVE, MASTER or WAIT as well as the first
// START_WORK. Other client types stay in IDLE until FSM_EVENT_CLIENT_CONNECT_DONE.
void cm_clientRoleIdleEntry(FSM_INSTANCE_S *instance) {
  cm_client *client = role_client(instance);
  if (client->get_client_type() != CM_CLIENT_TYPE_SIMPLE) return;
  std::shared_ptr<local_service> ls = client->get_local_service();
  // A simple client joining a connected LS hears no connect-done: it starts as slave.
  if (ls != nullptr && ls->get_hb_inst() != nullptr && fsmGetState(ls->get_hb_inst()) == CM_CLIENT_HB_STATE_WORK) {
    // Switches again from inside an entry function: one START_WORK can therefore take a simple
    // client from INIT through IDLE to SLAVE.
    switch_to(instance, CM_CLIENT_ROLE_STATE_SLAVE);
  }
}

// When the tracepoint fires, the client is in RISE with no message posted; the other tracepoints
// here likewise suppress only the message, never the state change.
void cm_clientRoleRiseEntry(FSM_INSTANCE_S *instance) {
  if (CM_TRACEPOINT("CM_CLIENT_ROLE_SEND_MSG_392_0_1", CM_TP_QUIET)) return;
  post_role_change(instance, CM_MSG_TYPE_SET_LS_TO_RISE);
}

void cm_clientRoleDropEntry(FSM_INSTANCE_S *instance) {
  if (CM_TRACEPOINT("CM_CLIENT_ROLE_SEND_MSG_392_0_4", CM_TP_QUIET)) return;
  post_role_change(instance, CM_MSG_TYPE_SET_LS_TO_DROP);
}

void cm_procStartWorkInClientRoleInit(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_IDLE);
}

void cm_procClientConnectDoneInClientRoleIdle(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_SLAVE);
}

// The client is already slave, so the order is met without a command: no switch, answer 0.
void cm_procClientDropInClientRoleSlave(FSM_INSTANCE_S *instance, void *) { cm_sendDropRsp(role_client(instance), 0); }

void cm_procClientDisconnectDoneInClientRoleSlave(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_IDLE);
}

void cm_procClientRiseInClientRoleSlave(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_RISE);
}

// Falls back to the role held before the order. The switch comes ahead of the tracepoint, so a
// suppressed answer still leaves the client in SLAVE.
void cm_procClientRiseFailInClientRoleRise(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_SLAVE);
  if (CM_TRACEPOINT("CM_CLIENT_ROLE_SEND_MSG_392_0_2", CM_TP_QUIET)) return;
  cm_sendRiseRsp(role_client(instance), -1);
}

// MASTER is reached only here and from a failed drop, so a client does not count as master while
// its rise command is still running.
void cm_procClientRiseSucceessInClientRoleRise(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_MASTER);
  if (CM_TRACEPOINT("CM_CLIENT_ROLE_SEND_MSG_392_0_7", CM_TP_QUIET)) return;
  CM_LOG(CM_LOG_INFO, "proc rise succeed, send success rsp msg.");
  cm_sendRiseRsp(role_client(instance), 0);
}

// The posted command still owes a result. WAIT has rules for that result, whereas IDLE has none
// and would ignore it.
void cm_procClientDisconnectDoneInClientRoleRise(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_WAIT);
}

void cm_procClientDropInClientRoleMaster(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_DROP);
}

// No command is outstanding in MASTER, so the client can go straight to IDLE; no drop message is
// posted on this path.
void cm_procClientDisconnectDoneInClientRoleMaster(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_IDLE);
}

// A repeated rise order is confirmed with 0 at once, without running the command again.
void cm_procClientRiseInClientRoleMaster(FSM_INSTANCE_S *instance, void *) {
  if (CM_TRACEPOINT("CM_CLIENT_ROLE_SEND_MSG_392_0_3", CM_TP_QUIET)) return;
  cm_sendRiseRsp(role_client(instance), 0);
}

// The client stays master. The master always gets -1 for a failure, not the command's own code: a
// handler result of 7 is still reported as -1.
void cm_procClientDropFailInClientRoleDrop(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_MASTER);
  if (CM_TRACEPOINT("CM_CLIENT_ROLE_SEND_MSG_392_0_5", CM_TP_QUIET)) return;
  cm_sendDropRsp(role_client(instance), -1);
}

void cm_procClientDropSuccessInClientRoleDrop(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_SLAVE);
  if (CM_TRACEPOINT("CM_CLIENT_ROLE_SEND_MSG_392_0_6", CM_TP_QUIET)) return;
  cm_sendDropRsp(role_client(instance), 0);
}

void cm_procClientDisconnectDoneInClientRoleDrop(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_WAIT);
}

// The change's result after a lost session: nobody waits for an answer.
void cm_procClientRiseFailInClientRoleWait(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_IDLE);
}
// Even a successful rise does not make the client master here, because the session that ordered it
// is gone; the role starts over from IDLE.
void cm_procClientRiseSucceessInClientRoleWait(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_IDLE);
}
void cm_procClientDropFailInClientRoleWait(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_IDLE);
}
void cm_procClientDropSuccessInClientRoleWait(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_ROLE_STATE_IDLE);
}

namespace {

// Pastes the state's name onto a prefix, so CM_CLIENT_ROLE_STATE_SLAVE gives
// m_state_rulesetCM_CLIENT_ROLE_STATE_SLAVE. States must be enumerators: ROLE_ROW would expand a
// macro to its value before the paste, and the name would not match.
#define ROLE_RULESET(state) m_state_ruleset##state
// Takes the rule count from the array itself, 3 for SLAVE, so adding a rule needs no second edit.
// The array must be defined above the table.
#define ROLE_ROW(state, entry) \
  { state, entry, static_cast<u32>(std::size(ROLE_RULESET(state))), ROLE_RULESET(state) }

const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_ROLE_STATE_INIT[] = {
    {FSM_EVENT_START_WORK, cm_procStartWorkInClientRoleInit},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_ROLE_STATE_IDLE[] = {
    {FSM_EVENT_CLIENT_CONNECT_DONE, cm_procClientConnectDoneInClientRoleIdle},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_ROLE_STATE_SLAVE[] = {
    {FSM_EVENT_CM_CLIENT_DROP, cm_procClientDropInClientRoleSlave},
    {FSM_EVENT_CLIENT_DISCONNECT_DONE, cm_procClientDisconnectDoneInClientRoleSlave},
    {FSM_EVENT_CM_CLIENT_RISE, cm_procClientRiseInClientRoleSlave},
};
// There is no rule for FSM_EVENT_CM_CLIENT_DROP: a drop order during a rise changes nothing and
// gets no answer. DROP treats a rise order the same way.
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_ROLE_STATE_RISE[] = {
    {FSM_EVENT_CM_CLIENT_RISE_FAIL, cm_procClientRiseFailInClientRoleRise},
    {FSM_EVENT_CM_CLIENT_RISE_SUCCESS, cm_procClientRiseSucceessInClientRoleRise},
    {FSM_EVENT_CLIENT_DISCONNECT_DONE, cm_procClientDisconnectDoneInClientRoleRise},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_ROLE_STATE_MASTER[] = {
    {FSM_EVENT_CM_CLIENT_DROP, cm_procClientDropInClientRoleMaster},
    {FSM_EVENT_CLIENT_DISCONNECT_DONE, cm_procClientDisconnectDoneInClientRoleMaster},
    {FSM_EVENT_CM_CLIENT_RISE, cm_procClientRiseInClientRoleMaster},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_ROLE_STATE_DROP[] = {
    {FSM_EVENT_CM_CLIENT_DROP_FAIL, cm_procClientDropFailInClientRoleDrop},
    {FSM_EVENT_CM_CLIENT_DROP_SUCCESS, cm_procClientDropSuccessInClientRoleDrop},
    {FSM_EVENT_CLIENT_DISCONNECT_DONE, cm_procClientDisconnectDoneInClientRoleDrop},
};
// Takes both pairs of results because WAIT does not record whether it was entered from RISE or
// DROP.
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_ROLE_STATE_WAIT[] = {
    {FSM_EVENT_CM_CLIENT_RISE_FAIL, cm_procClientRiseFailInClientRoleWait},
    {FSM_EVENT_CM_CLIENT_RISE_SUCCESS, cm_procClientRiseSucceessInClientRoleWait},
    {FSM_EVENT_CM_CLIENT_DROP_FAIL, cm_procClientDropFailInClientRoleWait},
    {FSM_EVENT_CM_CLIENT_DROP_SUCCESS, cm_procClientDropSuccessInClientRoleWait},
};

}  // namespace

// Sized by CM_CLIENT_ROLE_STATE_BUTT: a state added to the enum without a row here would compile
// as a zeroed row with no rules.
const FSM_STATE_S g_cmClientRoleFsm[CM_CLIENT_ROLE_STATE_BUTT] = {
    ROLE_ROW(CM_CLIENT_ROLE_STATE_INIT, nullptr),
    ROLE_ROW(CM_CLIENT_ROLE_STATE_IDLE, cm_clientRoleIdleEntry),
    ROLE_ROW(CM_CLIENT_ROLE_STATE_SLAVE, nullptr),
    ROLE_ROW(CM_CLIENT_ROLE_STATE_RISE, cm_clientRoleRiseEntry),
    ROLE_ROW(CM_CLIENT_ROLE_STATE_MASTER, nullptr),
    ROLE_ROW(CM_CLIENT_ROLE_STATE_DROP, cm_clientRoleDropEntry),
    ROLE_ROW(CM_CLIENT_ROLE_STATE_WAIT, nullptr),
};

// Hands the engine a table with static storage, so the pointer stays valid for the whole process;
// the engine's return code goes to the caller.
s32 cm_initClientRoleFsm(void) { return fsmRegType(FSM_TYPE_CLIENT_ROLE, g_cmClientRoleFsm); }
