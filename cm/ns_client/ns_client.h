// The name-service client: handles bound to up to nine CM servers, each request sent to every server of
// its handle with the first master answer deciding, and the node requests. Results are the codes 0 to 5
// of tagNS_ERROR_CODE_E. Lock order: g_cmc_ns_client_lock, the big lock, the instance lock, the lock of
// the callbacks under way (ns_client.cpp); user callbacks run with none of them held.
#pragma once

#include "client/cm_client_ns_relay.h"  // ns_event_e, event_fn and the event relay
#include "client/cm_client_types.h"
#include "common/cm_hash.h"
#include "common/cm_timer.h"
#include "common/fsm/cm_fsm.h"
#include "msg/cm_msg_adapter.h"
#include "msg/cm_om_ds.h"
#include "msg/ns_client_types.h"
#include "tvax_atomic.h"
#include "tvax_sync.h"

#define NS_CLIENT_MID 392u
#define NS_MAX_CM_SERVER 9u
#define NS_MAX_INSTANCE_NUM 128
#define NS_WATCHER_NUM 1740
#define NS_INSTANCE_KEY2 4096ull
#define NS_HOST_BUF_LEN 1024
#define NS_ENTRY_MAX_LEN 127
#define NS_LOCAL_IP_MAX_LEN 128u
#define NS_MAX_VALUE_SIZE 524288
#define NS_SEND_TIMEOUT_US 6000000u
#define NS_CB_TIMER_US 2000000u

// Message codes of the name-service requests.
#define MA_CMD_NS_CREATE 202u
#define MA_CMD_NS_SET 203u
#define MA_CMD_NS_GET 204u
#define MA_CMD_NS_DELETE 205u
#define MA_CMD_NS_SYNC 217u
#define MA_CMD_NS_NAMESPACE 261u
#define MA_CMD_NS_GET_CHILD 280u

// Server answer codes the client reads.
#define NS_RSP_SLAVE_ROLE (-109)
#define NS_RSP_UNSTABLE_ROLE (-118)
#define NS_RSP_LOAD_ROLE (-117)
#define NS_RSP_MALLOC_FAIL (-101)

typedef enum tagNS_ERROR_CODE_E {
  NS_ERROR_CODE_OK = 0,
  NS_ERROR_CODE_FAIL = 1,
  NS_ERROR_CODE_EXIST = 2,
  NS_ERROR_CODE_NOT_EXIST = 3,
  NS_ERROR_CODE_TIMEOUT = 4,
  NS_ERROR_CODE_NOMASTER = 5,
} tagNS_ERROR_CODE_E;

typedef enum {
  NS_CREATE_NAME = 0,
  NS_DELETE_NAME = 1,
  NS_MODIFY_VAL = 2,
  NS_MODIFY_FLAG = 3,
  NS_WATCH_FAIL = 4,
  NS_UNAVAILABLE = 5,
  NS_GET_VALUE = 6,
  NS_ACTION_NONE = 7,
} ns_action_e;

extern "C" {
typedef void (*watcher_fn)(ns_hdl_t ns_hdl, ns_action_e action, ns_name_info_t *info, void *context);
typedef void (*result_fn)(s32 result, void *context);
typedef void (*ctx_finalize_fun)(void *ctx);
}

typedef struct ns_watcher_info {
  bool valid;
  bool is_publishing;
  char path[NS_PATH_LEN];
  watcher_fn watcher;
  void *context;
  u32 hdl_watch_num;
} ns_watcher_info_s;

typedef struct cm_watcher_ip_info {
  char ip[NS_PATH_LEN];
  u32 ls_id;
  u32 pad;
} cm_watcher_ip_info_s;

typedef struct cm_ns_finalize_ctx {
  void *ctx;
  ctx_finalize_fun finalizer;
  list_head list;
} cm_ns_finalize_ctx_s;

typedef struct cm_ns_instance_ht_data {
  tvax_hash_data_s hash;  // key1 the handle, key2 NS_INSTANCE_KEY2
  ns_hdl_t cur_ns_hdl;
  char ns_namespace[NS_PATH_LEN];
  u32 ls_id;
  event_fn evt_handle;
  u32 last_event;
  u32 callbacks_under_way;  // user callbacks of the handle running now (ns_callback_begin)
  void *context;
  ns_watcher_info_s watcher_info[NS_WATCHER_NUM];
  cm_watcher_ip_info_s watcher_ip[NS_MAX_CM_SERVER];
  u32 watcher_ip_num;
  list_head ctx_list;
} cm_ns_instance_ht_data_s;
// Records come from pool CM_MPOOL_cm_ns_instance_ht_data_s, whose blocks are 279840 bytes.
static_assert(sizeof(cm_ns_instance_ht_data_s) <= 279840, "a handle's record fits its pool's block");

// The OM cluster-manager client resource: a CM client of the LS in "ns_global" whose connection
// events reach the handles opened with an event callback, and an OM client that puts the LS there.
typedef struct ns_omcmc_res {
  s32 is_inited;
  u32 cm_client_id;
  u32 om_client_id;
  CM_LS_DEPLOY_INFO_S deploy_info;
  FSM_INSTANCE_S *instance;
  s32 recv_connect_flag;
} ns_omcmc_res_s;

typedef struct ns_client_global {
  u32 mid;
  u32 ls_id;
  bool common_start_flag;
  void *pMsgObj;
  cm_hash_s ns_instance_ht;
  tvax_spinlock_t ns_ht_lock;
  tvax_atomic_t ns_instance_num;
  tvax_atomic_t ns_instance_hdl;
  tvax_atomic_t ns_global_instance_num;
  ns_omcmc_res_s omcmc_res;
  ns_watcher_info_s watcher_info[NS_WATCHER_NUM];
} ns_client_global_s;

ns_client_global_s *get_ns_client_global(void);

// Entry points, C linkage: 0 success, 1 failure.
extern "C" {
int ns_openByTVUC(ns_hdl_t *ns_hdl, u32 lsId, const char *host);
int ns_openByTVUCWithoutWatch(ns_hdl_t *ns_hdl, u32 lsId, const char *host, const char *local_ip);
int ns_openByTVUCForNorvane(ns_hdl_t *ns_hdl, u32 lsId, const char *host, const char *local_ip);
int ns_open(ns_hdl_t *ns_hdl, const char *host);
// Once it has returned no callback of the handle runs or starts (of its requests, watches and unwatches,
// its watchers, its connection events): it waits for those under way on other threads (not for one that
// it is called within, so a close from within any of them returns), and one not yet begun never does.
// Two closes that wait for each other's callbacks (of A within a callback of B while a callback of A
// closes B) never end.
int ns_close(ns_hdl_t ns_hdl);
}

int ns_openByTVUC_without_lock(ns_hdl_t *ns_hdl, u32 lsId, const char *host, s32 isNeedWatch, const char *local_ip);
// ns_close for a caller that holds g_cmc_ns_client_lock: it waits for the handle's callbacks under way
// with that lock held, which a callback that takes it would wait for in turn (ns_close waits with no lock
// held).
int ns_close_without_lock(ns_hdl_t ns_hdl);

// Opens a handle with watches whose callback hears NS_EVENT_CONNECT and NS_EVENT_DISCONNECT, each only
// when it differs from the last one the handle heard. 0, or non-zero with no handle left open.
extern "C" int ns_openEx(ns_hdl_t *ns_hdl, const char *host, u32 ls_id, const char *local_ip, event_fn event,
                         void *context);
s32 ns_openEx_without_lock(ns_hdl_t *ns_hdl, const char *host, u32 ls_id, const char *local_ip, event_fn event,
                           void *context);
// The OM cluster-manager client resource (started by the first handle with an event callback, finished
// with the last), its CM client's callbacks and the relay of message 71 to the handles.
s32 ns_L_omcmc_res_init(const char *host, u32 ls_id, const char *local_ip);
s32 ns_omcmc_res_finit(void);
void ns_L_ns_global_handle_event(CM_EVENT_S *event);
int32_t ns_L_ns_global_handle_command(CM_LS_COMMAND_S *command);
void ns_L_ns_global_handle_status(void);
u32 cm_ns_get_wait_notify_connect_num(void);
// The hook slot of cm/client for a departed "ns_global" local service.
void ns_omcmc_recv_depart(void);
// Fills the up-call slots that this client serves for the client core (the md-group view helper, the
// asynchronous get, the md-ns share and the "ns_global" depart); the caller installs the table with
// cmc_set_upcalls.
struct tagCMC_UPCALLS_S;
void cm_ns_client_fill_upcalls(struct tagCMC_UPCALLS_S *up);
// Adds this client's slots to the installed up-call table and its name-service handlers to the
// subscribers' table (md-ns watch events and read-backs). Runs once: during static initialisation when
// this library is linked whole, else at the first call (every open of either kind calls it); later
// calls write nothing.
void cm_ns_client_install_hooks(void);

// The "ns" debug command: registered once per process by the first open, removed by the tear-down.
s32 initNsDiagnose(void);
void finitNsDiagnose(void);
void doNsDbgCmd(s32 argc, char **argv);
// The local open of the "ns" command, also reached from the "cmc" command with its whole line.
void ns_client_dbg_open(s32 argc, char **argv);
// Where "ns open" looks for "../config/<type>.cfg" (null: the program's own directory).
void ns_client_dbg_set_config_dir(const char *dir);

// Runtime set-up, once per process (the first open's LS id, watch mode and local address hold).
s32 cm_ns_common_init(const char *host, u32 ls_id, s32 is_need_watch, const char *local_ip);
int cm_ns_common_finit(void);

// The steps of common init that reach outside the client, replaceable so that each one's failure and
// rollback can be shown. Null restores the real ones.
typedef struct tagNS_COMMON_INIT_OPS_S {
  s32 (*log_init)(void);
  s32 (*osax_init)(void);
  s32 (*diag_agent_init)(u32 ls_id, const char *name);
  s32 (*init_diagnose)(void);
  s32 (*init_mem)(char is_need_watch);
  s32 (*timer_init)(u32 create_type);
  s32 (*fsm_init)(u32 module_type);
  s32 (*hash_init)(void);
  s32 (*communicate_init)(u32 ls_id, u32 mid, s32 is_need_watch, const char *local_ip);
  s32 (*pruv_init)(void);
  // Rollbacks, in the order they are undone.
  s32 (*communicate_finit)(void);
  void (*hash_finit)(void);
  void (*fsm_finit)(u32 module_type);
  s32 (*fini_mem)(void);
} NS_COMMON_INIT_OPS_S;
void cm_ns_set_common_init_ops(const NS_COMMON_INIT_OPS_S *ops);
const NS_COMMON_INIT_OPS_S *cm_ns_real_common_init_ops(void);

s32 cm_ns_hash_init(void);
void cm_ns_hash_finit(void);
s32 cm_ns_pruv_init(void);
int cm_ns_pruv_finit(void);
s32 cm_ns_communicate_init(u32 ls_id, u32 mid, s32 is_need_watch, const char *local_ip);
s32 cm_ns_communicate_finit(void);
void cm_ns_get_valid_eid_obj(void **obj);

// Records.
s32 cm_ns_open_client_num_check(void);
s32 cm_ns_instance_init(ns_hdl_t *ns_hdl, u32 ls_id, const char *host);
// The close of a record in two steps: cm_ns_instance_detach takes it out of the table (its pending
// requests finalised), so that no request of it starts and no callback of it begins; null when the handle
// is not open. cm_ns_instance_release waits until no callback of it runs (but the calling thread's own,
// whose close runs within them: they end with nothing left to count), then frees it; null is nothing.
// cm_ns_instance_finit is both.
cm_ns_instance_ht_data_s *cm_ns_instance_detach(ns_hdl_t ns_hdl);
void cm_ns_instance_release(cm_ns_instance_ht_data_s *record);
int cm_ns_instance_finit(ns_hdl_t ns_hdl);
void ns_get_ip_info(cm_ns_instance_ht_data_s *record, const char *host);
void ns_parse_ip_info_from_str(const char *entry, cm_watcher_ip_info_s *info);
// The text from start up to token or its end, at most len - 1 characters, into target; where reading
// goes on (after the token), or null at the end of the text.
const char *ns_get_str_by_token(const char *start, char *target, s32 len, char token);

// Table and context operations (see the contracts where they are defined).
void cm_ns_instance_lock_at(const char *func, int line);
void cm_ns_instance_unlock_at(const char *func, int line);
#define cm_ns_instance_lock() cm_ns_instance_lock_at(__func__, __LINE__)
#define cm_ns_instance_unlock() cm_ns_instance_unlock_at(__func__, __LINE__)
cm_ns_instance_ht_data_s *cm_ns_instance_ht_find(ns_hdl_t ns_hdl);
s32 cm_ns_get_valid_instance(ns_hdl_t ns_hdl, cm_ns_instance_ht_data_s **record);
s32 cm_ns_instance_ht_foreach(s32 (*fn)(void *record));
typedef s32 (*ns_proc_fn)(void *ctx, cm_ns_instance_ht_data_s *record);
typedef void (*ns_check_fail_fn)(void *ctx, s32 ret);
void cm_ns_check_and_proc_with_lock(FSM_INSTANCE_S *instance, void *ctx, ns_proc_fn proc, ns_hdl_t ns_hdl,
                                    ns_check_fail_fn check_fail);
// Returns 0 when registered, else non-zero (logged); the caller records that the context is unregistered.
s32 ns_finalize_ctx_prepare(ns_hdl_t ns_hdl, void *ctx, ctx_finalize_fun finalizer);
void ns_free_finalize_ctx_in_finish(ns_hdl_t ns_hdl, const void *ctx, s32 *ctx_validity);
void ns_finalize_ctx_list_destroy(list_head *head);
s32 cm_getServerNum(ns_hdl_t hdl, u32 *serverNum);

// A user callback of a handle under way on this thread, on the caller's stack: between ns_callback_begin
// (or ns_callback_begin_locked) and ns_callback_end the handle's close waits for it.
typedef struct ns_callback_frame {
  cm_ns_instance_ht_data_s *record;  // null once this thread closed the handle within the callback
  struct ns_callback_frame *outer;   // the thread's callback this one runs within, or null
} ns_callback_frame_s;
// Without the big lock or the instance lock: true when ns_hdl is open, its callback then counted until
// ns_callback_end; false when it has closed (or is closing), and its callback must not run.
bool ns_callback_begin(ns_hdl_t ns_hdl, ns_callback_frame_s *frame);
// The same with the instance lock held and the handle's record at hand.
void ns_callback_begin_locked(cm_ns_instance_ht_data_s *record, ns_callback_frame_s *frame);
// After a callback that ns_callback_begin counted.
void ns_callback_end(ns_callback_frame_s *frame);

// A test seam, null in production: fn is called at these moments of the handles' callbacks, with none of
// the client's locks held. NS_SEAM_CALLBACK_WINDOW: a callback about to be called through ns_call_user (a
// request's finish, its request no longer one that a close finalises: off its handle's list, or a watch
// claimed by its completion; or a connection event collected for the handle), before it looks whether
// the handle is still open for it; NS_SEAM_CALLBACK_DONE: once that callback returned or was skipped;
// NS_SEAM_CLOSE_WAITS: a close about to wait for callbacks of its handle under way. Null removes it.
typedef enum { NS_SEAM_CALLBACK_WINDOW, NS_SEAM_CALLBACK_DONE, NS_SEAM_CLOSE_WAITS } ns_callback_seam_e;
typedef void (*ns_callback_seam_fn)(ns_hdl_t ns_hdl, ns_callback_seam_e at);
void cm_ns_set_callback_seam(ns_callback_seam_fn fn);
void ns_callback_seam(ns_hdl_t ns_hdl, ns_callback_seam_e at);

// ---- requests: 0 when started (the callback follows exactly once, or never after the handle's close),
// 1 when refused (no callback). Synchronous forms return the callback's result, or 1 when refused. ----

typedef struct ns_string_vector {
  u32 count;  // entries of 128 bytes
  u32 string_len;
  char *strings;
} ns_string_vector_s;

typedef struct ns_children {
  u32 count;
  char **names;
} ns_children_t;

extern "C" {
typedef void (*stat_fn)(s32 result, const ns_stat_t *stat, void *context);
typedef void (*get_fn)(s32 result, ns_name_info_t *info, void *context);
typedef void (*ns_get_children_fn)(s32 result, ns_string_vector_s *children, void *context);
typedef void (*ns_check_multi_ns_fn)(s32 result, ns_multi_info_s *answer, void *context);

int ns_createAsyn(ns_hdl_t ns_hdl, const char *path, int ttl, const void *value, int value_len, result_fn result,
                  void *context);
int ns_create(ns_hdl_t ns_hdl, const char *path, int ttl, const void *value, int value_len);
int ns_setAsyn(ns_hdl_t ns_hdl, const char *path, const void *value, int value_len, long version, stat_fn stat,
               void *context);
int ns_set(ns_hdl_t ns_hdl, const char *path, const void *value, int value_len, long version, ns_stat_t *stat);
int ns_getAsyn(ns_hdl_t ns_hdl, const char *path, get_fn cb, void *context);
int ns_getChildrenAsyn(ns_hdl_t ns_hdl, const char *path, ns_get_children_fn cb, void *context);
int ns_get(ns_hdl_t ns_hdl, const char *path, ns_name_info_t **name_info);
int ns_get_children(ns_hdl_t ns_hdl, const char *path, ns_children_t *children, int *num);
int ns_free_mem(void *pMem);
int ns_checkExistAsyn(ns_hdl_t ns_hdl, ns_multi_info_s *multi_ns_info, ns_check_multi_ns_fn check_cb, void *context);
int ns_deleteAsyn(ns_hdl_t ns_hdl, const char *path, long version, result_fn result, void *context);
int ns_delete(ns_hdl_t ns_hdl, const char *path, long version);
int ns_create_namespace_async(ns_hdl_t hdl, const char *ns_namespace, result_fn cb, void *ctx);
int ns_create_namespace(ns_hdl_t hdl, const char *ns_namespace);
}

// Namespaces and full paths. A namespace is kept as "/ns/" and its name.
s32 ns_check_namespace(const char *ns_namespace);
s32 ns_inst_check_namespace(ns_hdl_t hdl);
s32 ns_inst_set_namespace(ns_hdl_t hdl, const char *ns_namespace);
s32 ns_inst_clean_namespace(ns_hdl_t hdl);
s32 ns_set_full_path(ns_hdl_t hdl, const char *child, char *path);
void ns_get_key_from_full_path(ns_hdl_t hdl, const char *full_path, char *key);
s32 ns_set_sync_data(ns_hdl_t hdl, const ns_multi_info_s *multi_ns_info, ns_multi_info_s *multi_ns_info_res);
