// The library's one-time bring-up: the process's resource object and the start-up steps in their order,
// each failure undone as far as its step says.
#include "cm_client_resource.h"

#include <unistd.h>

#include <atomic>
#include <new>

#include "cm_client_fsm.h"
#include "cm_client_forward.h"
#include "cm_client_handle_msg.h"
#include "cm_client_hooks.h"
#include "cm_client_inner_msg.h"
#include "cm_client_instance.h"
#include "cm_client_mem.h"
#include "cm_client_layer_calls.h"
#include "cm_client_schedule.h"
#include "cm_client_timer_out.h"
#include "cm_local_service_group.h"
#include "cm_server_info.h"
#include "cm_norvane_client.h"
#include "cm_seq.h"
#include "common/cm_big_lock.h"
#include "common/cm_thread.h"
#include "common/cm_log.h"
#include "common/cm_setup.h"
#include "common/cm_timer.h"
#include "common/cm_tracepoint.h"
#include "common/cpp/cm_mem_checker.h"
#include "common/fsm/cm_fsm.h"
#include "dbg.h"
#include "msg/cm_communicate.h"
#include "olm.h"
#include "tvax_sys.h"
#include "tvlog.h"
#include "tvmm.h"

namespace {

// Guards s_cmc_resource; held through a whole bring-up, so a second opener waits for the first's end.
std::atomic_flag s_resource_lock = ATOMIC_FLAG_INIT;
cm_client_resource *s_cmc_resource = nullptr;

class ResourceGuard {
 public:
  ResourceGuard() {
    while (s_resource_lock.test_and_set(std::memory_order_acquire)) s_resource_lock.wait(true, std::memory_order_relaxed);
  }
  ~ResourceGuard() {
    s_resource_lock.clear(std::memory_order_release);
    s_resource_lock.notify_one();
  }
  ResourceGuard(const ResourceGuard &) = delete;
  ResourceGuard &operator=(const ResourceGuard &) = delete;
};

// The basic components stay up after a failed bring-up; a retry does not start one twice (the
// diagnosis agent, for one, refuses a second agent of the same name).
enum BasicStep : unsigned { kLogUp = 1, kDiagAgentUp = 2, kOsUp = 4, kTracePointsUp = 8, kDiagnoseUp = 16, kPoolsUp = 32 };
unsigned g_basic_up = 0;
u32 g_diag_agent_id = 0;

// Common resources left up by a bring-up that failed under its caller's big lock. (The message layer
// left up needs nothing: its start counts each user once.)
bool g_left_up = false;
// The schedule threads this bring-up started, which the test reset joins before anything else.
bool g_schedule_up = false;

bool caller_holds_big_lock() {
  return __atomic_load_n(&g_big_lock_dbg.cur_tid, __ATOMIC_RELAXED) == tvax_thrd_gettid();
}

// Takes every local service out of its group (a closed client's service stays there), while the engine
// and the layer their records point into are still up.
void drop_local_services() {
  torvo::vector<std::shared_ptr<torvo::cm::client::cm_server_info>> servers;
  CM_BIG_LOCK();
  try {
    torvo::cm::client::cm_server_info_manager::get_instance()->get_all_cm_server_info(&servers);
    for (const auto &cms : servers) {
      torvo::vector<std::shared_ptr<torvo::cm::client::local_service_group>> groups;
      cms->get_all_local_service_group(&groups);
      for (const auto &group : groups) {
        torvo::vector<std::shared_ptr<torvo::cm::client::local_service>> services;
        group->get_all_local_service(&services);
        for (const auto &ls : services) group->remove_local_service(ls->get_lsid());
      }
    }
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: the local services cannot be listed for the reset.");
  }
  CM_BIG_UNLOCK();
}

// The event library's receiver takes its context as void *, the message layer's handlers take the
// layer's context: a call through the other function type is undefined, so the layer calls this
// receiver of its own type, which calls the library's.
std::atomic<void (*)(char *, uint32_t, void *)> g_pruv_receiver{nullptr};

void pruv_receive(char *buf, u32 len, CM_MSG_HANDLE_CTX_S *ctx) {
  auto *receiver = g_pruv_receiver.load();
  if (receiver != nullptr) receiver(buf, len, ctx);
}

int32_t reg_pruv_handle(void (*handle)(char *buf, uint32_t len, void *ctx)) {
  g_pruv_receiver.store(handle);
  return cm_msg_mgr_reg_pruv(handle != nullptr ? pruv_receive : nullptr);
}

}  // namespace

s32 cm_clientResourceInit(u32 ls_id) {
  ResourceGuard guard;
  // The flag is set only with the resource up; test fixtures that stand the library up by hand set it
  // alone.
  if (s_cmc_resource != nullptr || is_client_common_init() != 0) return 0;
  s_cmc_resource = new (std::nothrow) cm_client_resource(ls_id);
  if (s_cmc_resource == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: new CMCResoruce failed");
    return 1;
  }
  cm_client_set_common_init(0);
  if (s_cmc_resource->init() == 0) {
    cm_client_set_common_init(1);
    return 0;
  }
  CM_LOG(CM_LOG_ERR, "CMC: CMCResource init failed");
  delete s_cmc_resource;
  s_cmc_resource = nullptr;
  return 1;
}

s32 cm_client_resource::init() {
  olm_init();
  if (_is_init == 1) return 0;
  s32 ret = basic_component_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: basic_component_init failed");
    return ret;
  }
  ret = common_resource_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: common_resource_init failed");
    return ret;
  }
  if (!CM_TRACEPOINT("CM_CLIENT_RESOURCE_INIT_FAIL_392_1", CM_TP_QUIET, &ret)) ret = communicate_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: communicate_init failed");
    common_resource_finit();
    return ret;
  }
  ret = inner_module_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: inner_module_init failed");
    common_resource_finit();
    communicate_finit();
    return ret;
  }
  (void)cm_mem_checker_init();
  g_left_up = false;
  _is_init = 1;
  CM_LOG_NOLIMIT(CM_LOG_INFO, "cm_client_resource=%p init success", static_cast<void *>(this));
  return 0;
}

void cm_client_resource::olm_init() {
  if (_isOlmInit == 1) return;
  olm_agent_set_ls_id(_ls_id);  // the LS the process speaks for on the node channel
  const int ret = olm_agent_register_message_handler(static_cast<u32>(_mid), cma_olm_agent_message_handler);
  if (ret == 0) {
    _isOlmInit = 1;
    CM_LOG(CM_LOG_INFO, "CMA: olm server register ok, ret(%d) lsid=%u mypid (%d).", ret, _ls_id, _mid);
  } else {
    _isOlmInit = 0;
    CM_LOG(CM_LOG_ERR, "CMA: olm server register fail, ret(%d) lsid=%u mypid (%d).", ret, _ls_id, _mid);
  }
}

s32 cm_client_resource::basic_component_init() { return cm_client_basic_component_init(_ls_id); }
s32 cm_client_resource::common_resource_init() { return g_left_up ? 0 : cm_client_common_source_init(); }
// Undoing common resources and messaging joins threads (the engine's, the timer's, the layer's) that may
// be waiting for the big lock: a bring-up run under its caller's big lock (open-and-register) leaves
// them up instead, and the next bring-up takes them as they are.
void cm_client_resource::common_resource_finit() {
  if (caller_holds_big_lock()) {
    g_left_up = true;
    CM_LOG(CM_LOG_WARN, "CMC: the common resources stay up: the caller holds the big lock.");
    return;
  }
  cm_client_common_source_finit();
}
s32 cm_client_resource::communicate_init() {
  return cm_client_communicate_init(_ls_id, static_cast<u32>(_mid));
}
void cm_client_resource::communicate_finit() {
  if (!caller_holds_big_lock()) cm_client_communicate_finit();
}

s32 cm_client_resource::inner_module_init() {
  if (cm_client_pruv_init(_ls_id) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_client_pruv_init failed.");
    return 1;
  }
  if (cm_client_schedule_init() != 0) {
    CM_LOG(CM_LOG_ERR, "cm_client_schedule_init failed.");
    cm_client_schedule_finit();  // a thread started before the failing one must not outlive the undo
    return 1;
  }
  if (cm_seq_module_init() != 0) {
    CM_LOG(CM_LOG_ERR, "cm_seq_module_init failed.");
    cm_client_schedule_finit();
    return 1;
  }
  g_schedule_up = true;
  (void)cm_initClientRoleFsm();
  (void)cm_initClientHbFsm();
  return 0;
}

s32 cm_client_basic_component_init(u32 ls_id) {
  if (!(g_basic_up & kLogUp)) {
    const int ret = tvax_log_init();
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "init tvax log failed, ret(%d).", ret);
      return 1;
    }
    g_basic_up |= kLogUp;
  }
  if (!(g_basic_up & kDiagAgentUp)) {
    if (DBG_DiagnoseAgentInit(ls_id, "cmclient") != 0) {
      CM_LOG(CM_LOG_ERR, "DBG_DiagnoseAgentInit failed, cm_id=%u", ls_id);
      return 1;
    }
    g_basic_up |= kDiagAgentUp;
    g_diag_agent_id = ls_id;
  }
  if (!(g_basic_up & kOsUp)) {
    const int32_t ret = osax_init();
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "osax_init failed, ret=%d", ret);
      return 1;
    }
    g_basic_up |= kOsUp;
  }
  const CMC_UPCALLS_S *up = cmc_get_upcalls();
  if (!(g_basic_up & kTracePointsUp)) {
    if (up->reg_trace_points != nullptr) up->reg_trace_points();
    g_basic_up |= kTracePointsUp;
  }
  if (!(g_basic_up & kDiagnoseUp)) {
    const s32 ret = up->init_diagnose != nullptr ? up->init_diagnose() : 0;
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "cm init diagnose failed, ret(%d).", ret);
      return 1;
    }
    g_basic_up |= kDiagnoseUp;
  }
  if (!(g_basic_up & kPoolsUp)) {
    const int32_t ret = tvmm_init(20971520);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "tvmm_init failed, ret(%d).", ret);
      return 1;
    }
    g_basic_up |= kPoolsUp;
  }
  CM_LOG(CM_LOG_INFO, "basic component_init ok.");
  return 0;
}

s32 cm_client_common_source_init(void) {
  if (cm_client_init_mem(1) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_init_umm failed.");
    return 1;
  }
  (void)tvax_pid_set_name(392, "CM");
  if (cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_timer_init failed.");
    (void)cm_client_fini_mem();
    return 1;
  }
  if (cm_client_timer_out_ht_init() != 0) {
    CM_LOG(CM_LOG_ERR, "cm_client_timer_out_ht_init failed.");
    (void)cm_timer_exit();
    (void)cm_client_fini_mem();
    return 1;
  }
  if (cm_fsm_init(CM_FSM_MODULE_TYPE_CM_CLIENT) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_fsm_init failed.");
    cm_client_timer_out_ht_finit();
    (void)cm_timer_exit();
    (void)cm_client_fini_mem();
    return 1;
  }
  return 0;
}

void cm_client_common_source_finit(void) {
  cm_fsm_finit(CM_FSM_MODULE_TYPE_CM_CLIENT);
  cm_client_timer_out_ht_finit();
  (void)cm_timer_exit();
  (void)cm_client_fini_mem();
}

void cm_client_get_valid_eid_obj(void **obj) { (void)obj; }

s32 cm_client_communicate_init(u32 ls_id, u32 mid) {
  s32 ret = cm_msg_communicate_init(ls_id, mid, cm_client_fill_msg_head, cm_client_get_valid_eid_obj,
                                    CM_MSG_USER_TYPE_CMC, 0);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_msg_communicate_init failed, ret=%d.", ret);
    return ret;
  }
  ret = cm_client_reg_msg_handle();
  if (ret == 0) ret = cm_regClientInnerMsg();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: the client's message handlers cannot be registered, ret=%d.", ret);
    if (!caller_holds_big_lock()) cm_client_communicate_finit();
    return ret;
  }
  cm_reg_get_route_func(cmc_route_get, cmc_check_can_forward);
  if (cmc_get_msg_calls()->regedit_eid == nullptr) cmc_set_msg_calls(cmc_layer_msg_calls());
  return 0;
}

void cm_client_communicate_finit(void) { (void)cm_msg_communicate_finit(CM_MSG_USER_TYPE_CMC); }

s32 cm_client_pruv_init(u32 ls_id) {
  cm_intf intf{};
  intf.regHandle = reg_pruv_handle;
  intf.sendReq = torvo::cm::client::cm_pruv_client_send_req_withlock;
  intf.sendRsp = torvo::cm::client::cm_pruv_client_send_rsp_withlock;
  intf.getCmsMasterLsId = cm_client_get_cms_master_withlock;
  intf.type = CM_PRUV_MODULE_TYPE_CM_CLIENT;
  intf.ls_id = ls_id;
  s32 ret = pruv_reg_cm_itf(&intf);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "pruv_reg_cm_itf failed, ret=%d.", ret);
    return 1;
  }
  ret = cm_pruv_common_init(CM_PRUV_MODULE_TYPE_CM_CLIENT);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_pruv_common_init failed, ret=%d.", ret);
    return 1;
  }
  return 0;
}

const cm_client_resource *cm_client_resource_get(void) {
  ResourceGuard guard;
  return s_cmc_resource;
}

void cm_client_resource_reset(void) {
  ResourceGuard guard;
  // The threads first: once joined, nothing this bring-up started reads client state any more.
  if (g_schedule_up) cm_client_schedule_finit();
  g_schedule_up = false;
  if (s_cmc_resource != nullptr) {
    cm_client_set_common_init(0);
    // A later bring-up's threads must not meet services whose endpoints this tear-down frees.
    drop_local_services();
    cm_seq_module_exit();
    (void)cm_comm_pruv_finit(CM_PRUV_MODULE_TYPE_CM_CLIENT);
    (void)cm_msg_communicate_finit(CM_MSG_USER_TYPE_CMC);
    cm_client_common_source_finit();
    delete s_cmc_resource;
    s_cmc_resource = nullptr;
  } else if (g_left_up) {
    cm_client_common_source_finit();
  }
  g_left_up = false;
  if (g_basic_up & kDiagAgentUp) (void)DBG_DiagnoseAgentDestroy(g_diag_agent_id);
  g_basic_up = 0;
}
