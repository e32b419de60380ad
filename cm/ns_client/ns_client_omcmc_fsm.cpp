// Connection events of the name-service client: ns_openEx, the OM cluster-manager client resource with
// its state machine (the LS put into "ns_global" by expansion, or creation and expansion, retried until
// it succeeds), the CM client's events that drive it, and the relay that tells each event-carrying
// handle connect or disconnect once per change.
#include <string.h>

#include "client/cm_client_instance.h"
#include "client/cm_client_open.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_util.h"
#include "msg/cm_communicate.h"
#include "msg/cm_msg_head.h"
#include "ns_client_distribute.h"
#include "om/cm_client_for_om.h"

namespace {

// The DS name shared by the CM registration, the expansion and the creation; they must agree, or
// the client would listen to another DS than the one its LS joins.
constexpr const char *kNsGlobal = "ns_global";
// Marks an id as "not open"; ns_omcmc_res_finit tests for it before closing.
constexpr u32 kNoClient = 0xFFFFFFFFu;
// 5,000,000 microseconds, the 5 s pause before a request or notice that could not be made is tried
// again.
constexpr u32 kOmRetryUs = 5000000u;
constexpr u32 kOmTimeoutMs = 1000u;

// An open leads from INIT to EXPAND and, on success, to WORK; a failed expansion goes through
// CREATE and back to EXPAND. The two WAIT states hold a connection change that came while the
// opposite notice was still being delivered. The values are also the positions in g_ns_om_cmc_fsm,
// so change both together.
enum NsOmCmcState : u32 {
  NS_OM_CMC_STATE_INIT = 0,
  NS_OM_CMC_STATE_EXPAND = 1,
  NS_OM_CMC_STATE_CREATE = 2,
  NS_OM_CMC_STATE_WORK = 3,
  NS_OM_CMC_STATE_NOTIFY_CONNECT = 4,
  NS_OM_CMC_STATE_WAIT_CONNECT_DONE = 5,
  NS_OM_CMC_STATE_NOTIFY_DISCONNECT = 6,
  NS_OM_CMC_STATE_WAIT_DISCONNECT_DONE = 7,
};

ns_omcmc_res_s *ns_res() { return &get_ns_client_global()->omcmc_res; }

// ---- asking the OM client ----

bool ns_holds_big_lock() { return __atomic_load_n(&g_big_lock_dbg.cur_tid, __ATOMIC_RELAXED) == tvax_thrd_gettid(); }

void ns_L_omcmc_action_cb_locked(void *key, s32 result, u32 failEventId, u32 succEventId);

// The OM client delivers results under the big lock, except those its close ends, which come without
// it: take it then, since the engine's keys and events need it.
void ns_L_omcmc_action_cb(void *key, s32 result, u32 failEventId, u32 succEventId) {
  // The owner's thread id can equal this thread's id just when this thread took the lock itself,
  // so a relaxed read is enough.
  if (ns_holds_big_lock()) {
    ns_L_omcmc_action_cb_locked(key, result, failEventId, succEventId);
    return;
  }
  CM_BIG_LOCK();
  ns_L_omcmc_action_cb_locked(key, result, failEventId, succEventId);
  CM_BIG_UNLOCK();
}

// Turns an OM result into an event of the machine that asked. The key, not a pointer, travels with
// the request, so a result whose machine has moved on or been freed finds nothing and is dropped.
void ns_L_omcmc_action_cb_locked(void *key, s32 result, u32 failEventId, u32 succEventId) {
  void *found = nullptr;
  if (fsmResumeAction(reinterpret_cast<uintptr_t>(key), &found) != 0 || found == nullptr) return;
  auto *instance = static_cast<FSM_INSTANCE_S *>(found);
  // ~0ull stands for "no result awaited".
  fsmSetHashkey(instance, ~0ull);
  ns_omcmc_res_s *res = ns_res();
  CM_LOG(CM_LOG_INFO, "ns_L_omcmc_action_cb: lsid=%u, instance:%p, res:%p, ret=%d", res->deploy_info.lsId,
         static_cast<void *>(instance), static_cast<void *>(res), result);
  ns_post_event(instance, result != 0 ? failEventId : succEventId, res, "send event error");
}

void ns_L_omcmc_expand_cb(void *key, int32 result) {
  ns_L_omcmc_action_cb(key, result, FSM_EVENT_NS_OM_CMC_EXPAND_FAIL, FSM_EVENT_NS_OM_CMC_EXPAND_SUCC);
}
void ns_L_omcmc_create_cb(void *key, int32 result) {
  ns_L_omcmc_action_cb(key, result, FSM_EVENT_NS_OM_CMC_CREATE_FAIL, FSM_EVENT_NS_OM_CMC_CREATE_SUCC);
}

// Runs one OM request for the machine; a request that cannot be made now is tried again after 5 s.
template <typename Ask>
void ns_omcmc_ask(FSM_INSTANCE_S *instance, const char *what, Ask ask) {
  // The key ties the request to its later result, so it must exist before the request is made.
  u64 key = 0;
  if (fsmSuspendAction(instance, &key) != 0) {
    // Without a key no result could find the machine: try again later rather than wait for ever.
    CM_LOG(CM_LOG_ERR, "fsmSuspendAction failed");
    (void)fsmStartTimer(instance, kOmRetryUs);
    return;
  }
  // Set before the request goes out, so that a result can be matched from the first moment on.
  fsmSetHashkey(instance, key);
  const s32 ret = ask(reinterpret_cast<void *>(static_cast<uintptr_t>(key)));
  // A refused request brings no result. The timer's event re-enters the same state and so asks
  // again; the key is given back here because the next attempt takes a new one.
  if (ret != 0) {
    (void)fsmStartTimer(instance, kOmRetryUs);
    CM_LOG(CM_LOG_ERR, "%s ns_global failed, ret=%d, retry later.", what, ret);
    (void)fsmResumeAction(key, nullptr);
    fsmSetHashkey(instance, ~0ull);
  }
}

// Asks for this client's LS to be put into the DS. The capture points into the client's global
// data, which outlives the request.
void ns_omcmc_expand_entry(FSM_INSTANCE_S *instance) {
  ns_omcmc_res_s *res = ns_res();
  ns_omcmc_ask(instance, "expand", [&](void *key) {
    return CM_expandDsAsyn(res->om_client_id, kNsGlobal, 1, &res->deploy_info, ns_L_omcmc_expand_cb, key);
  });
}

// Creates the DS with nothing but its name filled in; the LS joins through the expansion that
// follows.
void ns_omcmc_create_entry(FSM_INSTANCE_S *instance) {
  ns_omcmc_res_s *res = ns_res();
  ns_omcmc_ask(instance, "create", [&](void *key) -> s32 {
    const u32 size = cm_omDsSize(0);
    auto *ds = static_cast<CM_DS_S *>(calloc(1, size));
    if (ds == nullptr) {
      CM_LOG(CM_LOG_ERR, "malloc tmp mem failed, size(%u).", size);
      // Goes back to ns_omcmc_ask as a refused request and is thus retried after 5 s.
      return -1;
    }
    (void)snprintf(ds->dsName, sizeof(ds->dsName), "%s", kNsGlobal);
    const s32 ret = CM_createDsAsyn(res->om_client_id, ds, ns_L_omcmc_create_cb, key);
    // The description is released here whether or not the request was accepted.
    free(ds);
    return ret;
  });
}

// ---- working state and notices ----

u32 g_ns_wait_count = 0;  // written only under the instance lock

// The walk passes nothing but the record, so the count goes through a global. Counted are handles
// with an event callback that were not told "connect" last, which includes new ones still at
// CM_EVENT_BUTT.
s32 ns_count_waiting(void *record) {
  auto *r = static_cast<cm_ns_instance_ht_data_s *>(record);
  if (r->evt_handle != nullptr && r->last_event != NS_EVENT_CONNECT) g_ns_wait_count += 1;
  return 0;
}

// EXPAND and CREATE have no rule for a connect event, so a connect that arrives there is known
// just by the flag; this entry catches up on it. It also serves a handle opened while the
// connection is already up.
void ns_omcmc_work_entry(FSM_INSTANCE_S *instance) {
  if (ns_res()->recv_connect_flag == 1 && cm_ns_get_wait_notify_connect_num() != 0) {
    (void)fsmSwitchState(instance, NS_OM_CMC_STATE_NOTIFY_CONNECT);
  }
}

// Tells the handles through message 71; a notice that cannot be queued is tried again after 5 s,
// since the machine would otherwise wait for a done event that never comes.
void ns_omcmc_notify(FSM_INSTANCE_S *instance, u32 event) {
  // Queued for another thread and not called here; the machine stays in its state until the relay
  // posts the matching done event.
  const s32 ret = cm_msg_send_to_thread(CM_MSG_TYPE_SEND_EVENT_TO_NS_CLIENT, reinterpret_cast<char *>(&event),
                                        static_cast<u32>(sizeof(event)));
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "send event %u to ns client failed, ret=%d, retry later.", event, ret);
    (void)fsmStartTimer(instance, kOmRetryUs);
  }
}
void ns_omcmc_notify_connect_entry(FSM_INSTANCE_S *instance) { ns_omcmc_notify(instance, NS_EVENT_CONNECT); }
void ns_omcmc_notify_disconnect_entry(FSM_INSTANCE_S *instance) { ns_omcmc_notify(instance, NS_EVENT_DISCONNECT); }

// ---- actions: each only switches ----

template <u32 Next>
void ns_omcmc_go(FSM_INSTANCE_S *instance, void *) {
  (void)fsmSwitchState(instance, Next);
}

// Every state but INIT has this rule. The machine itself is kept, so a later open can start it
// again from INIT.
void ns_omcmc_proc_close(FSM_INSTANCE_S *instance, void *) {
  // A result still awaited finds no machine when it comes.
  (void)fsmSwitchState(instance, NS_OM_CMC_STATE_INIT);
}

// A notice retried after its message could not be queued re-enters its own state.
template <u32 Self>
void ns_omcmc_retry_notice(FSM_INSTANCE_S *instance, void *) {
  (void)fsmSwitchState(instance, Self);
}

using Rule = FSM_STATE_TRANSFORM_RULE_S;
const Rule kInitRules[] = {{FSM_EVENT_NS_OM_CMC_OPEN, ns_omcmc_go<NS_OM_CMC_STATE_EXPAND>}};
// A failed expansion may mean that the DS does not exist yet, hence CREATE. The time-out arises
// when the request could not be made at all.
const Rule kExpandRules[] = {
    {FSM_EVENT_TIMEOUT, ns_omcmc_go<NS_OM_CMC_STATE_EXPAND>},
    {FSM_EVENT_NS_OM_CMC_EXPAND_FAIL, ns_omcmc_go<NS_OM_CMC_STATE_CREATE>},
    {FSM_EVENT_NS_OM_CMC_EXPAND_SUCC, ns_omcmc_go<NS_OM_CMC_STATE_WORK>},
    {FSM_EVENT_NS_OM_CMC_CLOSE, ns_omcmc_proc_close},
};
// Both outcomes return to EXPAND, because creating the DS does not put the LS into it; it is the
// expansion that leads on to WORK.
const Rule kCreateRules[] = {
    {FSM_EVENT_TIMEOUT, ns_omcmc_go<NS_OM_CMC_STATE_CREATE>},
    {FSM_EVENT_NS_OM_CMC_CREATE_FAIL, ns_omcmc_go<NS_OM_CMC_STATE_EXPAND>},
    {FSM_EVENT_NS_OM_CMC_CREATE_SUCC, ns_omcmc_go<NS_OM_CMC_STATE_EXPAND>},
    {FSM_EVENT_NS_OM_CMC_CLOSE, ns_omcmc_proc_close},
};
// OPEN re-enters WORK on purpose: its entry function then looks for handles not yet told. After a
// depart the LS has to be put in again, and the handles get no notice from this step.
const Rule kWorkRules[] = {
    {FSM_EVENT_NS_OM_CMC_OPEN, ns_omcmc_go<NS_OM_CMC_STATE_WORK>},
    {FSM_EVENT_NS_OM_CMC_RECV_CONNECT, ns_omcmc_go<NS_OM_CMC_STATE_NOTIFY_CONNECT>},
    {FSM_EVENT_NS_OM_CMC_RECV_DISCONNECT, ns_omcmc_go<NS_OM_CMC_STATE_NOTIFY_DISCONNECT>},
    {FSM_EVENT_NS_OM_CMC_RECV_DEPART, ns_omcmc_go<NS_OM_CMC_STATE_EXPAND>},
    {FSM_EVENT_NS_OM_CMC_CLOSE, ns_omcmc_proc_close},
};
// A disconnect during delivery is not sent at once but remembered by a change of state, so the two
// notices cannot overtake each other.
const Rule kNotifyConnectRules[] = {
    {FSM_EVENT_NS_OM_CMC_RECV_DISCONNECT, ns_omcmc_go<NS_OM_CMC_STATE_WAIT_CONNECT_DONE>},
    {FSM_EVENT_NS_OM_CMC_NOTIFY_CONNECT_DONE, ns_omcmc_go<NS_OM_CMC_STATE_WORK>},
    {FSM_EVENT_TIMEOUT, ns_omcmc_retry_notice<NS_OM_CMC_STATE_NOTIFY_CONNECT>},
    {FSM_EVENT_NS_OM_CMC_CLOSE, ns_omcmc_proc_close},
};
// The connect notice is finished first and then the disconnect notice goes out, so a handle hears
// both in the order in which they happened.
const Rule kWaitConnectRules[] = {
    {FSM_EVENT_NS_OM_CMC_NOTIFY_CONNECT_DONE, ns_omcmc_go<NS_OM_CMC_STATE_NOTIFY_DISCONNECT>},
    {FSM_EVENT_NS_OM_CMC_CLOSE, ns_omcmc_proc_close},
};
// Once the handles are told, the machine goes back to EXPAND and not to WORK, so the LS is put in
// again before connects are announced.
const Rule kNotifyDisconnectRules[] = {
    {FSM_EVENT_NS_OM_CMC_RECV_CONNECT, ns_omcmc_go<NS_OM_CMC_STATE_WAIT_DISCONNECT_DONE>},
    {FSM_EVENT_NS_OM_CMC_NOTIFY_DISCONNECT_DONE, ns_omcmc_go<NS_OM_CMC_STATE_EXPAND>},
    {FSM_EVENT_TIMEOUT, ns_omcmc_retry_notice<NS_OM_CMC_STATE_NOTIFY_DISCONNECT>},
    {FSM_EVENT_NS_OM_CMC_CLOSE, ns_omcmc_proc_close},
};
// The reconnect is not lost: recv_connect_flag is already 1, so the way through EXPAND ends in
// WORK, whose entry goes straight on to NOTIFY_CONNECT.
const Rule kWaitDisconnectRules[] = {
    {FSM_EVENT_NS_OM_CMC_NOTIFY_DISCONNECT_DONE, ns_omcmc_go<NS_OM_CMC_STATE_EXPAND>},
    {FSM_EVENT_NS_OM_CMC_CLOSE, ns_omcmc_proc_close},
};

// Takes the array by reference, so the counts follow the rule tables and passing a plain pointer
// does not compile.
template <typename T, size_t N>
constexpr u32 count(const T (&)[N]) {
  return static_cast<u32>(N);
}

// Each row gives a state, the function run on entering it, and its rules. INIT and the two WAIT
// states have no entry function, as they do nothing but wait for an event.
const FSM_STATE_S g_ns_om_cmc_fsm[] = {
    {NS_OM_CMC_STATE_INIT, nullptr, count(kInitRules), kInitRules},
    {NS_OM_CMC_STATE_EXPAND, ns_omcmc_expand_entry, count(kExpandRules), kExpandRules},
    {NS_OM_CMC_STATE_CREATE, ns_omcmc_create_entry, count(kCreateRules), kCreateRules},
    {NS_OM_CMC_STATE_WORK, ns_omcmc_work_entry, count(kWorkRules), kWorkRules},
    {NS_OM_CMC_STATE_NOTIFY_CONNECT, ns_omcmc_notify_connect_entry, count(kNotifyConnectRules), kNotifyConnectRules},
    {NS_OM_CMC_STATE_WAIT_CONNECT_DONE, nullptr, count(kWaitConnectRules), kWaitConnectRules},
    {NS_OM_CMC_STATE_NOTIFY_DISCONNECT, ns_omcmc_notify_disconnect_entry, count(kNotifyDisconnectRules),
     kNotifyDisconnectRules},
    {NS_OM_CMC_STATE_WAIT_DISCONNECT_DONE, nullptr, count(kWaitDisconnectRules), kWaitDisconnectRules},
};

// ---- the resource ----

s32 ns_L_fill_expand_deploy_info(u32 ls_id, ns_omcmc_res_s *res) {
  // Also sets kvNum back to 0, so a repeated start does not append its pairs to old ones.
  memset(&res->deploy_info, 0, sizeof(res->deploy_info));
  res->deploy_info.lsId = ls_id;
  const char addr[] = "127.0.0.1:54321";
  const char position[] = "32:43:51";
  // sizeof of the array counts the terminating zero: the position text has 8 characters and is
  // passed with 9 bytes.
  s32 ret = cm_putKv(res->deploy_info.kvArray, 8, &res->deploy_info.kvNum, "lsk_addr", addr, sizeof(addr));
  if (ret == 0) {
    ret = cm_putKv(res->deploy_info.kvArray, 8, &res->deploy_info.kvNum, "lsk_position", position, sizeof(position));
  }
  return ret;
}

// Puts the resource back to "never started". The ids are reset as well, since ns_L_omcmc_res_init
// closes both clients itself from its own copies and a later finit must not close them again.
void ns_L_rollback_omcmc_res(ns_omcmc_res_s *res) {
  if (res->instance != nullptr) (void)fsmFreeInstance(res->instance);
  res->instance = nullptr;
  memset(&res->deploy_info, 0, sizeof(res->deploy_info));
  res->cm_client_id = kNoClient;
  res->om_client_id = kNoClient;
  res->recv_connect_flag = 0;
  res->is_inited = 0;
}

// deploy_info is filled before the machine exists because the expansion reads it. The machine does
// nothing until ns_openEx posts OPEN.
s32 ns_L_init_omcmc_res(ns_omcmc_res_s *res, u32 ls_id) {
  s32 ret = ns_L_fill_expand_deploy_info(ls_id, res);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "ns_L_fill_expand_deploy_info failed ret=%d", ret);
    return ret;
  }
  ret = initNsFsm(FSM_TYPE_NS_OMCMC, g_ns_om_cmc_fsm, count(g_ns_om_cmc_fsm), &res->instance, res);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "initNsFsm error, ret=%d", ret);
    return -1;
  }
  return 0;
}

// The calls the CM client's event relay (message 71) makes into this client; the instance walk hands
// it each open handle's record.
s32 (*g_ns_relay_fn)(cmc_ns_instance_ref_s *instance) = nullptr;  // set only under the instance lock
// Hands over the address of last_event, not its value, so the relay can note in the record what a
// handle was told. That pointer holds just while the instance lock does.
s32 ns_relay_visit(void *record) {
  auto *r = static_cast<cm_ns_instance_ht_data_s *>(record);
  cmc_ns_instance_ref_s ref = {r->cur_ns_hdl, r->evt_handle, r->context, &r->last_event};
  return g_ns_relay_fn(&ref);
}
// The caller must hold the instance lock, which ns_relay_lock takes: the function pointer is
// global, and a second walk would replace it.
s32 ns_relay_foreach(s32 (*fn)(cmc_ns_instance_ref_s *instance)) {
  g_ns_relay_fn = fn;
  const s32 ret = cm_ns_instance_ht_foreach(ns_relay_visit);
  g_ns_relay_fn = nullptr;
  return ret;
}
// Takes the relay's done events to the machine; -1 when there is no machine to hear them.
s32 ns_relay_om_send_event(u32 event_id) {
  FSM_INSTANCE_S *instance = ns_res()->instance;
  if (instance == nullptr) return -1;
  ns_post_event(instance, event_id, ns_res(), "send notify done event error");
  return 0;
}
void ns_relay_lock() { cm_ns_instance_lock(); }
void ns_relay_unlock() { cm_ns_instance_unlock(); }
void ns_relay_call_event(ns_hdl_t hdl, event_fn fn, int32_t event, void *context) {
  ns_call_user(hdl, false, __func__, __LINE__, [&] { fn(hdl, event, context); });
}
// Has static storage, so the address given to cmc_set_ns_relay_calls stays valid for the whole
// run.
constexpr CMC_NS_RELAY_CALLS_S kNsRelayCalls = {ns_relay_lock, ns_relay_unlock, ns_relay_foreach,
                                                ns_relay_om_send_event, ns_relay_call_event};

}  // namespace

u32 cm_ns_get_wait_notify_connect_num(void) {
  cm_ns_instance_lock();
  g_ns_wait_count = 0;
  const s32 ret = cm_ns_instance_ht_foreach(ns_count_waiting);
  // Copied while still locked, as the next caller starts by setting the shared counter to 0.
  const u32 n = g_ns_wait_count;
  cm_ns_instance_unlock();
  // A failed walk counts as nobody waiting, so a partial count starts no notice.
  return ret != 0 ? 0 : n;
}

// The one way by which connection changes reach the machine, for the CM client and for
// ns_omcmc_recv_depart alike.
void ns_L_ns_global_handle_event(CM_EVENT_S *event) {
  if (event == nullptr) return;
  CM_LOG(CM_LOG_INFO, "ns_global received event:%d", event->type);
  // Covers the flag and the event together, so the machine sees the two in step.
  CM_BIG_LOCK();
  ns_omcmc_res_s *res = ns_res();
  u32 fsm_event = 0;
  switch (event->type) {
    case CM_EVENT_TYPE_CONNECT:
      // Set before the event is posted, and even when no machine exists yet: the WORK entry reads
      // it later.
      res->recv_connect_flag = 1;
      fsm_event = FSM_EVENT_NS_OM_CMC_RECV_CONNECT;
      break;
    case CM_EVENT_TYPE_DISCONNECT:
      res->recv_connect_flag = 0;
      fsm_event = FSM_EVENT_NS_OM_CMC_RECV_DISCONNECT;
      break;
    case CM_EVENT_TYPE_DEPART:
      res->recv_connect_flag = 0;
      fsm_event = FSM_EVENT_NS_OM_CMC_RECV_DEPART;
      break;
    default:
      break;
  }
  // 0 means an event type that does not concern the machine. The instance is null until the first
  // start has built it.
  if (fsm_event != 0 && res->instance != nullptr) ns_post_event(res->instance, fsm_event, res, "send event error");
  CM_BIG_UNLOCK();
}

// "ns_global" is opened only to hear connection events: it holds no role, so a rise or drop order has nothing
// to change and is taken as done (a refusal would leave its LS in the middle of the order for ever).
int32_t ns_L_ns_global_handle_command(CM_LS_COMMAND_S *) { return 0; }
void ns_L_ns_global_handle_status(void) {}

// Feeds a depart made here through the normal handler, so flag and machine change as they do for a
// real one.
void ns_omcmc_recv_depart(void) {
  CM_EVENT_S depart = {CM_EVENT_TYPE_DEPART, 0, nullptr};
  ns_L_ns_global_handle_event(&depart);
}

// Started by the first handle that has an event callback. Both clients are opened before the big
// lock is taken, and whatever fails undoes the steps before it.
s32 ns_L_omcmc_res_init(const char *host, u32 ls_id, const char *local_ip) {
  ns_omcmc_res_s *res = ns_res();
  // In place before the CM client is opened, since its events may use the relay as soon as it is.
  cmc_set_ns_relay_calls(&kNsRelayCalls);
  CM_REG_LS_EX_S reg = {};
  reg.lsId = ls_id;
  (void)snprintf(reg.dsName, sizeof(reg.dsName), "%s", kNsGlobal);
  reg.handleEvent = ns_L_ns_global_handle_event;
  reg.handleCommand = ns_L_ns_global_handle_command;
  reg.handleStatus = ns_L_ns_global_handle_status;
  // The ids stay local until both clients are open; the shared resource is written just under the
  // big lock.
  u32 cm_client_id = kNoClient;
  s32 ret = CM_openClientForLsExtend_without_lock(host, local_ip, &reg, &cm_client_id);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_openClientForLsExtend failed ret=%d", ret);
    return ret;
  }
  u32 om_client_id = kNoClient;
  ret = CM_openClientForOMByTVUCWithoutLock(ls_id, host, kOmTimeoutMs, &om_client_id, local_ip);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_openClientForOMByTVUC failed ret=%d", ret);
    (void)cm_client_instance_finit(cm_client_id);
    return ret;
  }
  CM_BIG_LOCK();
  res->cm_client_id = cm_client_id;
  res->om_client_id = om_client_id;
  // An earlier start left its machine behind, because finit keeps it; then just the new client ids
  // are taken over.
  if (res->is_inited != 0) {
    CM_LOG(CM_LOG_INFO, "omcmc_res is inited.");
  } else if ((ret = ns_L_init_omcmc_res(res, ls_id)) != 0) {
    CM_LOG(CM_LOG_ERR, "init om_cmc_res failed, ret(%d).", ret);
    ret = -1;
  } else {
    res->is_inited = 1;
  }
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "init omcmc res failed,  ret(%d)", ret);
    ns_L_rollback_omcmc_res(res);
  }
  CM_BIG_UNLOCK();
  // The clients are closed after the big lock is released; the local ids still name them although
  // the rollback has reset the shared ones.
  if (ret != 0) {
    (void)CM_closeClientForOM(om_client_id);
    (void)cm_client_instance_finit(cm_client_id);
    return -1;
  }
  return 0;
}

// Closes the clients first and without the big lock: results that the OM close ends arrive without
// it and take it themselves. The machine is sent to INIT and is_inited stays set, so the next
// start reuses it.
s32 ns_omcmc_res_finit(void) {
  ns_omcmc_res_s *res = ns_res();
  if (res->om_client_id != kNoClient) (void)CM_closeClientForOM(res->om_client_id);
  if (res->cm_client_id != kNoClient) (void)cm_client_instance_finit(res->cm_client_id);
  CM_BIG_LOCK();
  res->om_client_id = kNoClient;
  res->cm_client_id = kNoClient;
  // Its CM client is closed: the next start must not tell handles connect before the new one connects.
  res->recv_connect_flag = 0;
  if (res->instance != nullptr) ns_post_event(res->instance, FSM_EVENT_NS_OM_CMC_CLOSE, res, "send close event error");
  CM_BIG_UNLOCK();
  return 0;
}

// Opens a normal handle and, if event is given, adds it to those told of connection changes.
// Failures after the open close the handle again.
s32 ns_openEx_without_lock(ns_hdl_t *ns_hdl, const char *host, u32 ls_id, const char *local_ip, event_fn event,
                           void *context) {
  CM_LOG(CM_LOG_INFO, "ns openEx begin, host(%s) ls_id(%u) event_fn(%p)", host != nullptr ? host : "", ls_id,
         reinterpret_cast<void *>(event));
  if (cm_checkLocalIp(local_ip, NS_LOCAL_IP_MAX_LEN) != 0) {
    CM_LOG(CM_LOG_ERR, "check local_ip failed, local_ip is %s", local_ip);
    return 1;
  }
  s32 ret = ns_openByTVUC_without_lock(ns_hdl, ls_id, host, 1, local_ip);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "ns_openByTVUCForNorvane failed ret=%d", ret);
    return ret;
  }
  // Without a callback there is nobody to tell: the handle is not counted and the shared resource
  // is not started.
  if (event == nullptr) {
    CM_LOG(CM_LOG_INFO, "event is NULL, return ok directly.");
    return 0;
  }
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = cm_ns_instance_ht_find(*ns_hdl);
  if (record != nullptr) {
    record->evt_handle = event;
    record->context = context;
    // Neither connect nor disconnect, so the first connect is news to this handle and it counts as
    // waiting.
    record->last_event = CM_EVENT_BUTT;
  }
  cm_ns_instance_unlock();
  // The pointer is compared after the unlock but no longer followed.
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "find ns_instance failed, handle(%u)", *ns_hdl);
    (void)ns_close_without_lock(*ns_hdl);
    return 1;
  }
  // The atomic result lets exactly one opener see 1, and that one builds the shared resource; the
  // others find it there.
  const s32 global = tvax_atomic_inc_return(&get_ns_client_global()->ns_global_instance_num);
  if (global == 1 && (ret = ns_L_omcmc_res_init(host, ls_id, local_ip)) != 0) {
    (void)ns_close_without_lock(*ns_hdl);
    CM_LOG(CM_LOG_ERR, "ns_omcmc_res_init failed ret=%d", ret);
    return 1;
  }
  CM_BIG_LOCK();
  // Sent for each such handle, not just the first. In INIT it starts the expansion; in WORK with
  // the connection up it makes the machine find this handle waiting and send the connect notice.
  if (ns_res()->instance != nullptr) ns_post_event(ns_res()->instance, FSM_EVENT_NS_OM_CMC_OPEN, nullptr, "send open");
  CM_BIG_UNLOCK();
  return 0;
}

extern "C" int ns_openEx(ns_hdl_t *ns_hdl, const char *host, u32 ls_id, const char *local_ip, event_fn event,
                         void *context) {
  // Held over the complete open, first start included. That is why the calls below use the
  // variants without lock.
  tvax_spinlock_lock(&g_cmc_ns_client_lock);
  const int ret = ns_openEx_without_lock(ns_hdl, host, ls_id, local_ip, event, context);
  tvax_spinlock_unlock(&g_cmc_ns_client_lock);
  return ret;
}
