// The CM state-machine engine: machine types as tables of states, instances, events with per-event flow
// control, one scheduler thread "cm_fsm", break points and instance timers, and debug listings.
//
// A user registers a table per machine type (its rows indexed by state), allocates instances and posts
// events to them. Every event passes the flow-control policy of its id, waits in its instance's queue
// and runs on "cm_fsm" under the big lock: one event per instance per sweep, in slot order, each
// instance's events in the order queued. Entry points with a trailing (funcName, line) expect the big
// lock and log when the caller does not hold it (they never refuse for that). Work that ends later (a
// timer, an answer) refers to an instance through a break-point key; freeing or switching the instance
// drops its keys, so a late expiry or answer finds nothing and does nothing.
//
// Locks, in order: the big lock, an instance's queue spin lock, a flow-statistics spin lock.
#pragma once

#include <stddef.h>

#include "cm_big_lock.h"
#include "cm_hash.h"
#include "cm_queue.h"
#include "cm_timer.h"
#include "cm_types.h"
#include "tvax.h"

typedef struct tagFSM_INSTANCE_S FSM_INSTANCE_S;

typedef void (*FSM_STATE_ACTION)(FSM_INSTANCE_S *instance, void *arg);
typedef void (*FSM_STATE_ENTRY)(FSM_INSTANCE_S *instance);

typedef struct tagFSM_STATE_TRANSFORM_RULE_S {
  u32 eventId;
  FSM_STATE_ACTION action;  // null: the event is consumed without effect
} FSM_STATE_TRANSFORM_RULE_S;

// One row of a machine type's table; row s describes state s.
typedef struct tagFSM_STATE_S {
  u32 state;
  FSM_STATE_ENTRY entry;  // run on every switch into the state; may be null
  u32 ruleNum;
  const FSM_STATE_TRANSFORM_RULE_S *rules;  // searched in order
} FSM_STATE_S;

typedef enum tagFSM_TYPE_E {
  FSM_TYPE_NODE_ROLE = 0,
  FSM_TYPE_NODE_NS_CREATE = 1,
  FSM_TYPE_NODE_NS_SET = 2,
  FSM_TYPE_NODE_NS_DELETE = 3,
  FSM_TYPE_DS = 4,
  FSM_TYPE_WATCH_DOG = 5,
  FSM_TYPE_SERVER = 6,
  FSM_TYPE_NET_SUBHEALTH = 7,
  FSM_TYPE_NET_SWITCH = 8,
  FSM_TYPE_CM_CLIENT = 9,
  FSM_TYPE_HB = 10,
  FSM_TYPE_CLIENT_HB = 11,
  FSM_TYPE_CLIENT_ROLE = 12,
  FSM_TYPE_LS_ROLE = 13,
  FSM_TYPE_UPGRADE_MODE = 14,
  FSM_TYPE_CM_LOCK_CLUSTER = 15,
  FSM_TYPE_UPGRADE_ACTIVE = 16,
  FSM_TYPE_SERVER_ROLE = 17,
  FSM_TYPE_CLIENT_CONNECT = 18,
  FSM_TYPE_AGENT_HB = 19,
  FSM_TYPE_NS_OMCMC = 20,
  FSM_TYPE_CMS_WORKER_ROLE = 21,
  FSM_TYPE_MDMASTER_ROLE = 22,
  FSM_TYPE_CMSROOT_MDMGR = 23,
  FSM_TYPE_CMSROOT_BALANCE = 24,
  FSM_TYPE_BUTT = 25,
} FSM_TYPE_E;

// The event ids that have a flow-control row; the others up to FSM_EVENT_BUTT are unnamed.
typedef enum tagFSM_EVENT_E {
  FSM_EVENT_START_WORK = 1,
  FSM_EVENT_STOP_WORK = 2,
  FSM_EVENT_ACTION_SUCCEED = 3,
  FSM_EVENT_ACTION_FAILED = 4,
  FSM_EVENT_SWITCH_STATE = 5,
  FSM_EVENT_TIMEOUT = 6,  // its argument is the instance's 8-byte switch count when the timer expired
  FSM_EVENT_WATCH_DOG = 7,
  FSM_EVENT_LOCK_CLUSTER = 8,
  FSM_EVENT_UNLOCK_CLUSTER = 9,
  FSM_EVENT_PERSIST_LOCK_OK = 10,
  FSM_EVENT_PERSIST_LOCK_NOK = 11,
  FSM_EVENT_PERSIST_DS_NOK = 12,
  FSM_EVENT_CHECK_DS_TIMEOUT = 13,
  FSM_EVENT_CHANGE_MASTER = 14,
  FSM_EVENT_CHANGE_SLAVE = 15,
  FSM_EVENT_ARB_OK = 16,
  FSM_EVENT_ARB_NOK = 17,
  FSM_EVENT_DIRECT_ARB = 18,
  FSM_EVENT_SWITCH_MASTER = 70,
  FSM_EVENT_DROP_SLAVE = 71,
  FSM_EVENT_ROLE_RESET = 75,
  FSM_EVENT_CREATE_DS = 85,
  FSM_EVENT_DELETE_DS = 86,
  FSM_EVENT_MODIFY_DS = 87,
  FSM_EVENT_EXPAND_DS = 88,
  FSM_EVENT_SHRINK_DS = 89,
  FSM_EVENT_VOTE = 91,
  FSM_EVENT_REGISTER = 92,
  FSM_EVENT_SYN = 93,
  FSM_EVENT_SYN_ACK = 94,
  FSM_EVENT_LOSE_SLAVE = 99,
  FSM_EVENT_DISCONNECT_MASTER = 100,
  FSM_EVENT_OK_NET = 101,
  FSM_EVENT_NOK_NET = 102,
  FSM_EVENT_SWITCH_MBSG = 103,
  FSM_EVENT_SWITCH_SC = 104,
  FSM_EVENT_SWITCH_SUC = 105,
  FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK = 106,
  FSM_EVENT_CM_CLIENT_RISE = 108,
  FSM_EVENT_CM_CLIENT_RISE_SUCCESS = 109,
  FSM_EVENT_CM_CLIENT_RISE_FAIL = 110,
  FSM_EVENT_CM_CLIENT_DROP = 111,
  FSM_EVENT_CM_CLIENT_DROP_SUCCESS = 112,
  FSM_EVENT_CM_CLIENT_DROP_FAIL = 113,
  FSM_EVENT_CM_CLIENT_HB_TIMEOUT = 116,
  FSM_EVENT_WATCH_DOG_DGB_HANG = 117,
  FSM_EVENT_WATCH_DOG_DGB_HANG_BIG_LOCK = 118,
  FSM_EVENT_CLIENT_HB_TIMEOUT = 120,
  FSM_EVENT_CLIENT_HB_REQ = 121,
  FSM_EVENT_PREPARE_NORMAL_OK = 122,
  FSM_EVENT_PREPARE_NORMAL_NOK = 123,
  FSM_EVENT_PREPARE_ABNORMAL_NOK = 124,
  FSM_EVENT_CREATE_SESSION_OK = 125,
  FSM_EVENT_RECOVER_SESSION = 126,
  FSM_EVENT_CREATE_SESSION = 127,
  FSM_EVENT_CLIENT_CONNECT_DONE = 128,
  FSM_EVENT_CLIENT_DISCONNECT_DONE = 129,
  FSM_EVENT_CLIENT_DEPART_DONE = 130,
  FSM_EVENT_CLIENT_CREATE_VIR_LS = 131,
  FSM_EVENT_CLIENT_DEPART = 132,
  FSM_EVENT_LOAD_OK = 133,
  FSM_EVENT_LOAD_NOK = 134,
  FSM_EVENT_UNLOAD_OK = 135,
  FSM_EVENT_PRE_RISE_OK = 136,
  FSM_EVENT_PRE_RISE_NOK = 137,
  FSM_EVENT_PUBLISH_RISE_OK = 138,
  FSM_EVENT_PUBLISH_RISE_NOK = 139,
  FSM_EVENT_PUBLISH_DROP_OK = 140,
  FSM_EVENT_PUBLISH_DROP_NOK = 141,
  FSM_EVENT_CM_IN_UPGRADE_MODE = 142,
  FSM_EVENT_CM_OUT_UPGRADE_MODE = 143,
  FSM_EVENT_CM_UPGRADE_ACTIVE = 144,
  FSM_EVENT_CM_UPGRADE_DEACTIVE = 145,
  FSM_EVENT_NS_CREATE_TOPIC = 146,
  FSM_EVENT_NS_CREATE_ZK_INO = 147,
  FSM_EVENT_NS_CREATE_PUBLISH = 148,
  FSM_EVENT_NS_CREATE_FINISH = 149,
  FSM_EVENT_NS_DELETE_ZK_INFO = 150,
  FSM_EVENT_NS_DELETE_TOPIC = 151,
  FSM_EVENT_NS_DELETE_FINISH = 152,
  FSM_EVENT_NS_SET_ZK_INFO = 153,
  FSM_EVENT_NS_SET_PUBLISH = 154,
  FSM_EVENT_NS_SET_FINISH = 155,
  FSM_EVENT_QUERY_SESSION = 156,
  FSM_EVENT_OPEN_CLIENT = 157,
  FSM_EVENT_CMA_GET_SESSION = 158,
  FSM_EVENT_CMA_GET_SESSION_OK = 159,
  FSM_EVENT_CMA_CMC_FAULT = 160,
  FSM_EVENT_CMA_CMC_FAULT_OK = 161,
  FSM_EVENT_CMA_DEL_INSTANCE = 162,
  FSM_EVENT_NS_OM_CMC_OPEN = 163,
  FSM_EVENT_NS_OM_CMC_EXPAND_SUCC = 164,
  FSM_EVENT_NS_OM_CMC_EXPAND_FAIL = 165,
  FSM_EVENT_NS_OM_CMC_CREATE_SUCC = 166,
  FSM_EVENT_NS_OM_CMC_CREATE_FAIL = 167,
  FSM_EVENT_NS_OM_CMC_RECV_CONNECT = 168,
  FSM_EVENT_NS_OM_CMC_NOTIFY_CONNECT_DONE = 169,
  FSM_EVENT_NS_OM_CMC_RECV_DISCONNECT = 170,
  FSM_EVENT_NS_OM_CMC_RECV_DEPART = 171,
  FSM_EVENT_NS_OM_CMC_NOTIFY_DISCONNECT_DONE = 172,
  FSM_EVENT_NS_OM_CMC_CLOSE = 173,
  FSM_EVENT_CMS_AGENT_CONNECT = 194,
  FSM_EVENT_CMS_AGENT_DISCONNECT = 195,
  FSM_EVENT_CMS_AGENT_MD_RISE = 196,
  FSM_EVENT_CMS_AGENT_MD_DROP = 197,
  FSM_EVENT_CMS_AGENT_MD_DROP_BY_INTERNAL = 198,
  FSM_EVENT_CMS_AGENT_MD_RISE_SUCCESS = 199,
  FSM_EVENT_CMS_AGENT_MD_RISE_FAILED = 200,
  FSM_EVENT_CMS_AGENT_MD_DROP_SUCCESS = 201,
  FSM_EVENT_CMS_AGENT_MD_DROP_FAILED = 202,
  FSM_EVENT_CMS_AGENT_CLEAN_SUCCESS = 203,
  FSM_EVENT_CMS_AGENT_CLEAN_FAILED = 204,
  FSM_EVENT_CMS_AGENT_MD_WORK_FAILED = 205,
  FSM_EVENT_CMS_MDMASTER_RISE = 208,
  FSM_EVENT_CMS_MDMASTER_DROP = 209,
  FSM_EVENT_CMS_MDMASTER_DROP_INTERNAL = 210,
  FSM_EVENT_CMS_MDMASTER_RISE_READANDCHECK_OK = 211,
  FSM_EVENT_CMS_MDMASTER_RISE_READ_FAILED = 212,
  FSM_EVENT_CMS_MDMASTER_RISE_FAILED = 213,
  FSM_EVENT_CMS_MDMASTER_RISE_WRITEBACK_OK = 214,
  FSM_EVENT_CMS_MDMASTER_RISE_WRITEBACK_OK_SRVVALID = 215,
  FSM_EVENT_CMS_MDMASTER_RISE_WRITEBACK_FAILED = 216,
  FSM_EVENT_CMS_MDMASTER_RISE_WRITEBACK_BADVERSION = 217,
  FSM_EVENT_CMS_MDMASTER_DROP_SUCCESS = 218,
  FSM_EVENT_CMS_ROOT_MD_RAISE = 220,
  FSM_EVENT_CMS_ROOT_MD_DOWN = 221,
  FSM_EVENT_CMS_ROOT_MD_CREATE = 222,
  FSM_EVENT_CMS_ROOT_MD_EXPAND = 223,
  FSM_EVENT_CMS_ROOT_MD_SHRINK = 224,
  FSM_EVENT_CMS_ROOT_MD_DELETE = 225,
  FSM_EVENT_CMS_ROOT_MD_DELETE_DROP = 226,
  FSM_EVENT_CMS_ROOT_MD_DROP = 227,
  FSM_EVENT_CMS_ROOT_MD_ACK = 228,
  FSM_EVENT_CMS_ROOT_REPLY_UVO = 229,
  FSM_EVENT_CMS_ROOT_RAISE_SUCCESS = 230,
  FSM_EVENT_CMS_ROOT_DELETE_SUCCESS = 231,
  FSM_EVENT_CMS_ROOT_DROP_SUCCESS = 232,
  FSM_EVENT_CMS_ROOT_DELETE_FAIL = 233,
  FSM_EVENT_CMS_ROOT_DROP_FAIL = 234,
  FSM_EVENT_CMS_ROOT_DROP_SUCC_FINISH = 235,
  FSM_EVENT_BUTT = 236,
} FSM_EVENT_E;

#define FSM_NAME_LEN 24
#define FSM_INVALID_HASH_KEY (~0ull)
#define FSM_EVENT_DATA_LEN 128u
#define FSM_INSTANCE_NUM_MAX 40960u

struct tagFSM_INSTANCE_S {
  u32 state;  // 0 after allocation; switched under the big lock, read anywhere through fsmGetState
  u32 type;
  char name[FSM_NAME_LEN];  // at most 23 characters
  cm_spinlock_list_t eventQueue;  // oldest first
  u64 hashKey;       // the user's break-point key; all ones = none
  void *obj;         // the user's object
  CM_TIMER_S timer;  // the instance timer's handle
  u64 switchTimes;
  u64 innerHashKey;  // break-point key of the running timer; all ones = none
  tvax_atomic64_t eventReceived;
};

typedef struct tagFSM_EVENT_S {
  list_head item;
  u32 eventId;
  u64 inTimeMs;  // tvax_time_getmillisec when posted
  void *arg;
} FSM_EVENT_S;

// An event block: the record, then its data area.
#define FSM_EVENT_BLOCK_SIZE (sizeof(FSM_EVENT_S) + FSM_EVENT_DATA_LEN)

typedef struct tagFSM_INSTANCE_ARRAY_S {
  tvax_atomic_t count;  // live instances
  FSM_INSTANCE_S *instance[FSM_INSTANCE_NUM_MAX];  // null: free slot
} FSM_INSTANCE_ARRAY_S;

typedef void *(*fsm_mem_alloc)(u32 size);
typedef void (*fsm_mem_free)(void *p);
typedef struct tagFSM_MEM_OP_S {
  fsm_mem_alloc alloc;
  fsm_mem_free free;
} FSM_MEM_OP_S;

typedef int32 (*fsm_timer_create)(u64 timeout, CM_TIMER_HANDLER handler, int32 isLoop, CM_TIMER_S *timer, void *ctx);
typedef int32 (*fsm_timer_delete)(CM_TIMER_S *timer);
typedef struct tagFSM_TIMER_OP_S {
  fsm_timer_create timer_create;
  fsm_timer_delete timer_delete;
} FSM_TIMER_OP_S;

typedef enum tagCM_FSM_MODULE_TYPE_E {
  CM_FSM_MODULE_TYPE_SERVER = 0,
  CM_FSM_MODULE_TYPE_CM_CLIENT = 1,
  CM_FSM_MODULE_TYPE_NS_CLIENT = 2,
  CM_FSM_MODULE_TYPE_CM_AGENT = 3,
  CM_FSM_MODULE_TYPE_WORKER = 4,
  CM_FSM_MODULE_TYPE_BUTT = 5,
} CM_FSM_MODULE_TYPE_E;

// Flow control.
typedef void (*FSM_FLOW_CTRL_FUNC)(FSM_INSTANCE_S *instance, FSM_EVENT_S *event);

typedef struct tagFSM_FLOW_CTRL_REG_S {
  u32 eventId;
  const char *eventName;
  FSM_FLOW_CTRL_FUNC flowCtrlFunc;
} FSM_FLOW_CTRL_REG_S;

typedef struct tagFSM_FLOW_CTRL_STAT_S {
  u64 total;     // admitted (queued or dropped as new)
  u64 drop;
  u64 burst;     // queued now, all instances
  u64 burstMax;
  tvax_spinlock_t lock;
} FSM_FLOW_CTRL_STAT_S;

typedef struct tagFSM_FLOW_CTRL_S {
  u32 eventId;  // FSM_EVENT_BUTT in an entry no row filled
  const char *eventName;
  FSM_FLOW_CTRL_FUNC flowCtrlFunc;
  FSM_FLOW_CTRL_STAT_S flowCtrlStat;
} FSM_FLOW_CTRL_S;

typedef enum tagFSM_FLOW_CTRL_ACTION_E {
  FSM_FLOW_CTRL_ACTION_DISCARD_NEW = 0,
  FSM_FLOW_CTRL_ACTION_DISCARD_OLD = 1,
  FSM_FLOW_CTRL_ACTION_ADD_NEW = 2,
} FSM_FLOW_CTRL_ACTION_E;

typedef enum tagFSM_RECORD_TYPE_E {
  FSM_RECORD_TYPE_EXECUTE = 0,
  FSM_RECORD_TYPE_DISCARD = 1,
  FSM_RECORD_TYPE_ADD = 2,
} FSM_RECORD_TYPE_E;

typedef enum tagCM_FSM_LOG_EVENT_REASON_E {
  CM_FSM_LOG_EVENT_DEQUEUE = 0,
  CM_FSM_LOG_EVENT_STAY_IN_QUEUE = 1,
  CM_FSM_LOG_EVENT_DISCARD = 2,
} CM_FSM_LOG_EVENT_REASON_E;

#define FSM_ELECT_EVENT_MAX 21u  // queued events of one elect id at which a new one is dropped

typedef struct tagFSM_BINARY_SEMA {
  u32 count;  // 1: a wake-up is pending
  tvax_sem_t sema;
} FSM_BINARY_SEMA;

// Break points and the switch history.
typedef struct tagFSM_HT_S {
  tvax_atomic64_t counter;  // the last key handed out
  cm_hash_s ht;
} FSM_HT_S;

typedef struct tagFSM_BREAK_POINT_S {
  tvax_hash_data_s hash;  // uiKey1 0, ullKey2 the key
  void *ctx;
} FSM_BREAK_POINT_S;

#define FSM_SWITCH_HISTORY_MAX 5u

typedef struct tagFSM_SWITCH_STATE_QUEUE_S {
  u32 fsmType;  // always FSM_TYPE_SERVER
  list_head queue;  // oldest first
  u32 size;
} FSM_SWITCH_STATE_QUEUE_S;

typedef struct tagFSM_SWITCH_STATE_QUEUE_ITEM_S {
  list_head item;
  u32 curState;
  u32 nextState;
  FSM_SWITCH_STATE_QUEUE_S *parent;
} FSM_SWITCH_STATE_QUEUE_ITEM_S;

extern bool g_fsmSchedFlag;
extern FSM_INSTANCE_ARRAY_S g_fsmInstanceArray;
extern FSM_MEM_OP_S g_fsmMemRegFunc;
extern FSM_TIMER_OP_S g_fsmTimerRegFunc;
extern u32 g_fsm_module_flag;
extern bool g_fsm_start_flag;
extern tvax_pthread_t g_cm_fsm_tid;
extern FSM_BINARY_SEMA g_fsmSchedSema;
extern FSM_FLOW_CTRL_S g_fsmFlowCtrlTbl[FSM_EVENT_BUTT];
extern const FSM_FLOW_CTRL_REG_S g_fsmFlowCtrlRegTbl[];
extern const u32 g_fsmFlowCtrlRegNum;
extern FSM_HT_S g_fsmHt;
extern FSM_SWITCH_STATE_QUEUE_S g_fsmSwitchStateQueue;

// Machine types. A table is registered with its number of rows: an instance can only be switched to a
// state that has a row, and an event for an instance whose state has no row is dropped with a line.
// Types of FSM_TYPE_BUTT or more are refused ("FSM: Invalid fsm type=%u.", -1).
s32 fsmRegType(u32 type, const FSM_STATE_S *table, u32 stateNum);
template <size_t N>
inline s32 fsmRegType(u32 type, const FSM_STATE_S (&table)[N]) {
  return fsmRegType(type, table, static_cast<u32>(N));
}
const FSM_STATE_S *fsmGetFsmByType(u32 type);
u32 fsmGetStateNumByType(u32 type);  // rows of the registered table; 0 without one

// Instances and events.
FSM_INSTANCE_S *fsmAllocInstanceIntf(u32 type, const char *name, void *obj, const char *funcName, u32 line);
s32 fsmFreeInstanceIntf(FSM_INSTANCE_S *instance, const char *funcName, u32 line);
void fsmClearAllInstanceIntf(void);
// arg is the caller's and must stay valid until the event ran or was dropped; under a policy that
// compares contents it must point at FSM_EVENT_DATA_LEN readable bytes (or be null).
s32 fsmSendEventIntf(FSM_INSTANCE_S *instance, u32 eventId, void *arg, const char *funcName, u32 line);
// A copy of dataLen (at most FSM_EVENT_DATA_LEN) bytes travels in the event.
s32 fsmSendEventWithDataIntf(FSM_INSTANCE_S *instance, u32 eventId, const void *data, u32 dataLen,
                             const char *funcName, u32 line);
// Any thread, without the big lock: the state as last switched.
u32 fsmGetState(const FSM_INSTANCE_S *instance);
void *fsmGetObjHandle(const FSM_INSTANCE_S *instance);
u64 fsmGetHashKey(const FSM_INSTANCE_S *instance);
void fsmSetHashkey(FSM_INSTANCE_S *instance, u64 key);
FSM_INSTANCE_ARRAY_S *CmGetFsmInstMgr(void);
s32 fsmRegMemFunc(fsm_mem_alloc alloc, fsm_mem_free free);
s32 fsmRegTimerFunc(fsm_timer_create create, fsm_timer_delete del);
void fsmInitInstanceArray(void);

// Engine start and stop by module.
s32 cm_fsm_init(u32 module_type);
void cm_fsm_finit(u32 module_type);
// Tests: the next start of a stopped engine answers ret (non-zero) and starts nothing.
void cm_fsm_test_fail_next_start(s32 ret);
void cm_fsm_set_module_flag(u32 module_type);
void cm_fsm_clear_module_flag(u32 module_type);
void *cm_fsm_mem_alloc(u32 size);
void cm_fsm_mem_free(void *p);
int32 cm_timer_create_for_fsm(u64 timeout, CM_TIMER_HANDLER handler, int32 isLoop, CM_TIMER_S *timer, void *ctx);
int32 cm_timer_delete_for_fsm(CM_TIMER_S *timer);

// Flow control and the scheduler.
s32 fsmRegEvent(void);
void fsmAddQueueTail(FSM_INSTANCE_S *instance, FSM_EVENT_S *event);
void fsmFlowCtrlNone(FSM_INSTANCE_S *instance, FSM_EVENT_S *event);
void fsmFlowCtrlDiscardNewEvent(FSM_INSTANCE_S *instance, FSM_EVENT_S *event);
void fsmFlowCtrlDiscardOldEvent(FSM_INSTANCE_S *instance, FSM_EVENT_S *event);
void fsmFlowCtrlElectEvent(FSM_INSTANCE_S *instance, FSM_EVENT_S *event);
void fsmFlowCtrlResumeNew(FSM_INSTANCE_S *instance, FSM_EVENT_S *event);
void fsmRecordEvent(u32 eventId, u32 type);
void fsmRecordExecuteEvent(u32 eventId);
void fsmRecordDiscardEvent(u32 eventId);
void fsmRecordAddEvent(u32 eventId);
void fsmFreeEventAfterExecute(FSM_EVENT_S *event);
void fsmFreeEventQueue(FSM_INSTANCE_S *instance);
void fsmLogLongTimeEvent(const FSM_INSTANCE_S *instance, const FSM_EVENT_S *event, u32 reason);
s32 fsmBinarySemaInit(FSM_BINARY_SEMA *sema);
void fsmBinarySemaPost(FSM_BINARY_SEMA *sema);
void fsmBinarySemaWait(FSM_BINARY_SEMA *sema);
s32 fsmSched(void);
bool fsmSchedAllInstance(void);
bool fsmExecuteAction(FSM_INSTANCE_S *instance);
void fsmHandleEvent(FSM_INSTANCE_S *instance, const FSM_STATE_S *row, FSM_EVENT_S *event);
void fsmDbgEventShow(void);

// Break points, timers and switches.
s32 fsmInitHt(void);
void fsmFinitHt(void);
s32 fsmSuspendActionIntf(void *ctx, u64 *key, const char *funcName, u32 line);
s32 fsmResumeActionIntf(u64 key, void **ctx, const char *funcName, u32 line);
// A one-shot timer of timeout us (a multiple of 100000); its expiry posts FSM_EVENT_TIMEOUT. 0 or -1.
s32 fsmStartTimerIntf(FSM_INSTANCE_S *instance, u32 timeout, const char *funcName, u32 line);
void fsmDeleteTimerIntf(FSM_INSTANCE_S *instance);
void fsmSendTimeoutEvent(void *key);
void fsmClearState(FSM_INSTANCE_S *instance);
void fsmDeleteHash(FSM_INSTANCE_S *instance);
// 0; -1 when nextState has no row in the type's registered table (nothing changes then).
s32 fsmSwitchStateIntf(FSM_INSTANCE_S *instance, u32 nextState, bool isWriteRedoLog, const char *funcName, u32 line);
void fsmInitSwitchStateQueue(void);
void fsmStateQueueInsert(u32 type, u32 curState, u32 nextState);
void fsmClearStateQueue(void);
FSM_SWITCH_STATE_QUEUE_S *FsmGetSwitchStateQueue(void);
BIG_LOCK_TIME_DBG *FsmGetBigLockDebugInfo(void);

// Debug commands (output through the diagnosis shell's print).
void fsmDbgInstShow(u32 type);
void fsmDbgPrintEvent(FSM_INSTANCE_S *instance);
void fsmDbgEventSend(u32 eventId, const void *data, u32 dataLen);
void fsmDbgInstForget(void);  // the engine's stop freed the debug instance

// Call forms with the caller's position.
#define fsmAllocInstance(type, name, obj) fsmAllocInstanceIntf((type), (name), (obj), __func__, __LINE__)
#define fsmFreeInstance(instance) fsmFreeInstanceIntf((instance), __func__, __LINE__)
#define fsmSendEvent(instance, eventId, arg) fsmSendEventIntf((instance), (eventId), (arg), __func__, __LINE__)
#define fsmSendEventWithData(instance, eventId, data, len) \
  fsmSendEventWithDataIntf((instance), (eventId), (data), (len), __func__, __LINE__)
#define fsmSwitchState(instance, next) fsmSwitchStateIntf((instance), (next), false, __func__, __LINE__)
#define fsmStartTimer(instance, timeout) fsmStartTimerIntf((instance), (timeout), __func__, __LINE__)
#define fsmSuspendAction(ctx, key) fsmSuspendActionIntf((ctx), (key), __func__, __LINE__)
#define fsmResumeAction(key, ctx) fsmResumeActionIntf((key), (ctx), __func__, __LINE__)
