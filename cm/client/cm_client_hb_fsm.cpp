// The heartbeat state machine of a local service (type 11): bootstrap every second while idle, the CONNECT, DISCONNECT
// and DEPART notices to the users, and the role machines of the main-virtual and simple clients told when the session
// comes and goes. Actions and entries run on "cm_fsm" under the big lock; the instance's object is its local_service.
#include <iterator>
#include <memory>

#include "cm_client.h"
#include "cm_client_bootstrap.h"
#include "cm_client_fsm.h"
#include "cm_client_ls_event.h"
#include "cm_local_service.h"
#include "common/cm_log.h"
#include "common/cm_ls_view.h"
#include "common/cm_tracepoint.h"
#include "common/cm_util.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::local_service;

namespace {

constexpr u32 kHbStateTimerUs = 1000000;

local_service *hb_ls(FSM_INSTANCE_S *instance) { return static_cast<local_service *>(fsmGetObjHandle(instance)); }

// The role machines that follow the session: those of the main virtual DS and of simple clients.
void tell_role_machines(local_service *ls, u32 event) {
  for (const std::shared_ptr<cm_client> &client : ls->get_all_client()) {
    if (client == nullptr) continue;
    if (cm_isMainVirtualDsName(client->get_ds_name().c_str()) == 1 ||
        client->get_client_type() == CM_CLIENT_TYPE_SIMPLE) {
      client->send_fsm_event(static_cast<int32>(event));
    }
  }
}

// The machine waits in CONNECT, WAIT, DISCONNECT or DEPART for the done-event the delivery answers with, so a post the
// queue refused (it holds ten) is made again on a one-second state timer until it is queued.
void post_ls_event(FSM_INSTANCE_S *instance, u32 eventType) {
  local_service *ls = hb_ls(instance);
  const int32 ret = cm_sendLsEvent(ls, eventType);
  if (ret == 0) {
    ls->set_unposted_ls_event(CM_EVENT_TYPE_BUTT);
    return;
  }
  ls->set_unposted_ls_event(eventType);
  CM_LOG(CM_LOG_ERR, "CMC: post LS event=%u of Ls=%u failed, ret=%d, post again in 1 s.", eventType, ls->get_lsid(),
         ret);
  (void)fsmStartTimer(instance, kHbStateTimerUs);
}

// true when an unposted LS event was there to post again.
bool repost_ls_event(FSM_INSTANCE_S *instance) {
  const u32 eventType = hb_ls(instance)->get_unposted_ls_event();
  if (eventType == CM_EVENT_TYPE_BUTT) return false;
  post_ls_event(instance, eventType);
  return true;
}

void switch_to(FSM_INSTANCE_S *instance, u32 state) { (void)fsmSwitchState(instance, state); }

}  // namespace

void cm_clientHbIdleEntry(FSM_INSTANCE_S *instance) {
  local_service *ls = hb_ls(instance);
  (void)fsmStartTimer(instance, kHbStateTimerUs);
  cm_client_send_bootstrap_fn(ls);
  tell_role_machines(ls, FSM_EVENT_CLIENT_DISCONNECT_DONE);
}

void cm_clientHbConnectEntry(FSM_INSTANCE_S *instance) {
  hb_ls(instance)->send_hb_request(cm_get_cur_time(), true);
  post_ls_event(instance, CM_EVENT_TYPE_CONNECT);
}

void cm_clientHbWorkEntry(FSM_INSTANCE_S *instance) {
  if (cm_isNewVirLs(instance) == 1) {
    switch_to(instance, CM_CLIENT_HB_STATE_CONNECT);
    return;
  }
  tell_role_machines(hb_ls(instance), FSM_EVENT_CLIENT_CONNECT_DONE);
}

void cm_clientHbDisconnectEntry(FSM_INSTANCE_S *instance) { post_ls_event(instance, CM_EVENT_TYPE_DISCONNECT); }

void cm_clientHbDepartEntry(FSM_INSTANCE_S *instance) { post_ls_event(instance, CM_EVENT_TYPE_DEPART); }

void cm_procStartWorkInClientHbInit(FSM_INSTANCE_S *instance, void *) { switch_to(instance, CM_CLIENT_HB_STATE_IDLE); }

void cm_procBootstrapAckInClientHbIdle(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_HB_STATE_CONNECT);
}

void cm_procDepartInClientHbIdle(FSM_INSTANCE_S *instance, void *) { switch_to(instance, CM_CLIENT_HB_STATE_DEPART); }

void cm_procTimeoutInClientHbIdle(FSM_INSTANCE_S *instance, void *) { cm_clientHbIdleEntry(instance); }

void cm_procClientHbTimeoutInClientHbConnect(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_HB_STATE_WAIT);
  // The switch dropped the retry timer of a CONNECT notice not yet queued; WAIT needs its delivery.
  if (hb_ls(instance)->get_unposted_ls_event() != CM_EVENT_TYPE_BUTT) (void)fsmStartTimer(instance, kHbStateTimerUs);
}

void cm_procClientConnectDoneInClientHbConnect(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_HB_STATE_WORK);
}

void cm_procClientHbTimeoutInClientHbWork(FSM_INSTANCE_S *instance, void *) {
  (void)CM_TRACEPOINT("CM_CLIENT_HB_DISCONNECT_SLEEP_392_1", CM_TP_QUIET);
  switch_to(instance, CM_CLIENT_HB_STATE_DISCONNECT);
}

void cm_procClientCreateVirLsInClientHbWork(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_HB_STATE_CONNECT);
}

void cm_procClientDisconnectDoneInClientHbDisconnect(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_HB_STATE_IDLE);
}

void cm_procClientConnectDoneInClientHbWait(FSM_INSTANCE_S *instance, void *) {
  switch_to(instance, CM_CLIENT_HB_STATE_DISCONNECT);
}

void cm_procClientDepartDoneInClientHbDepart(FSM_INSTANCE_S *instance, void *) {
  (void)fsmStartTimer(instance, kHbStateTimerUs);
}

void cm_procTimeoutInClientHbDepart(FSM_INSTANCE_S *instance, void *) {
  if (repost_ls_event(instance)) return;
  switch_to(instance, CM_CLIENT_HB_STATE_IDLE);
}

void cm_procTimeoutRepostLsEvent(FSM_INSTANCE_S *instance, void *) { (void)repost_ls_event(instance); }

namespace {

#define HB_RULESET(state) m_state_ruleset##state
#define HB_ROW(state, entry) \
  { state, entry, static_cast<u32>(std::size(HB_RULESET(state))), HB_RULESET(state) }

const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_HB_STATE_INIT[] = {
    {FSM_EVENT_START_WORK, cm_procStartWorkInClientHbInit},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_HB_STATE_IDLE[] = {
    {FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK, cm_procBootstrapAckInClientHbIdle},
    {FSM_EVENT_CLIENT_DEPART, cm_procDepartInClientHbIdle},
    {FSM_EVENT_TIMEOUT, cm_procTimeoutInClientHbIdle},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_HB_STATE_CONNECT[] = {
    {FSM_EVENT_CM_CLIENT_HB_TIMEOUT, cm_procClientHbTimeoutInClientHbConnect},
    {FSM_EVENT_CLIENT_CONNECT_DONE, cm_procClientConnectDoneInClientHbConnect},
    {FSM_EVENT_TIMEOUT, cm_procTimeoutRepostLsEvent},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_HB_STATE_WORK[] = {
    {FSM_EVENT_CM_CLIENT_HB_TIMEOUT, cm_procClientHbTimeoutInClientHbWork},
    {FSM_EVENT_CLIENT_CREATE_VIR_LS, cm_procClientCreateVirLsInClientHbWork},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_HB_STATE_DISCONNECT[] = {
    {FSM_EVENT_CLIENT_DISCONNECT_DONE, cm_procClientDisconnectDoneInClientHbDisconnect},
    {FSM_EVENT_TIMEOUT, cm_procTimeoutRepostLsEvent},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_HB_STATE_WAIT[] = {
    {FSM_EVENT_CLIENT_CONNECT_DONE, cm_procClientConnectDoneInClientHbWait},
    {FSM_EVENT_TIMEOUT, cm_procTimeoutRepostLsEvent},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_CLIENT_HB_STATE_DEPART[] = {
    {FSM_EVENT_CLIENT_DEPART_DONE, cm_procClientDepartDoneInClientHbDepart},
    {FSM_EVENT_TIMEOUT, cm_procTimeoutInClientHbDepart},
};

}  // namespace

const FSM_STATE_S g_cmClientHbFsm[CM_CLIENT_HB_STATE_BUTT] = {
    HB_ROW(CM_CLIENT_HB_STATE_INIT, nullptr),
    HB_ROW(CM_CLIENT_HB_STATE_IDLE, cm_clientHbIdleEntry),
    HB_ROW(CM_CLIENT_HB_STATE_CONNECT, cm_clientHbConnectEntry),
    HB_ROW(CM_CLIENT_HB_STATE_WORK, cm_clientHbWorkEntry),
    HB_ROW(CM_CLIENT_HB_STATE_DISCONNECT, cm_clientHbDisconnectEntry),
    HB_ROW(CM_CLIENT_HB_STATE_WAIT, nullptr),
    HB_ROW(CM_CLIENT_HB_STATE_DEPART, cm_clientHbDepartEntry),
};

s32 cm_initClientHbFsm(void) { return fsmRegType(FSM_TYPE_CLIENT_HB, g_cmClientHbFsm); }
