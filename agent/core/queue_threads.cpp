// Request-queue threads, the worker-pool feeder, keep-alive handlers and the thread starts.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "config/oru_conf_var.h"
#include "core/agent_dispatch.h"
#include "core/agent_intake.h"
#include "core/agent_listen.h"
#include "core/agent_threads.h"
#include "monitor/agent_watchdog.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_thread_pool.h"
#include "utility/oru_timer.h"
#include "utility/oru_util.h"

std::atomic<int> g_norvane_agent_init_success{0};
std::atomic<int> g_norvane_agent_loop_flag{1};

namespace {

enum class Work { kSync, kAsync, kSdi, kCompitable };

struct QueueThread {
  pending_msg_que_t *que;
  uint8_t slot;
  uint32_t time_out;
  agent_thread_hb_func hb;
  bool waits_for_start;
  Work work;
  const char *module;
  const char *name;
};

constexpr unsigned kStartWaitPeriodMs = 1000;
std::mutex g_start_mu;
// Never destroyed: a queue thread may still wait on it while the process exits.
std::condition_variable &g_start_cv = *new std::condition_variable;
std::atomic<unsigned> g_start_wait_period_ms{kStartWaitPeriodMs};
std::atomic<bool> g_restarting{false};
std::atomic<bool> g_restart_said{false};

void answer_and_release(pending_msg_t *entry, int status) {
  auto *ud = static_cast<ev_user_data_t *>(entry->p_user_data);
  async_ev_error_snd_2_uvi(entry, status);
  norvane_agent_req_free(entry->msg);
  free_ssl_data(ud, entry->fd);
}

void do_async_work(pending_msg_t *entry) {
  norvane_agent_req_hdr *req = entry->msg;
  auto *ud = static_cast<ev_user_data_t *>(entry->p_user_data);
  uint32_t word = static_cast<uint32_t>(req->type);
  int ret = g_agent_core_hooks.checkUpgradeMode(word);
  if (ret == 0) {
    if (g_agent_core_hooks.norvane_agent_common_cmd_is_have_code(word) == 3) {
      ret = async_ev_bussiness_handle(req, entry->fd, ud);
    } else {
      ret = g_agent_core_hooks.norvane_agent_common_cmd_handle(req, entry->fd, ud);
    }
  }
  if (ret == 0) return;  // the asynchronous channel owns request and connection now
  ORU_LOG(ORU_LOG_ERROR, "handle async service failed, send error response to UVI, type(0x%x), ret(%d).", word, ret);
  answer_and_release(entry, ret);
}

void do_sdi_work(pending_msg_t *entry) {
  int released = 0;
  int ret = g_agent_core_hooks.sdi_msg_handle(entry, &released);
  if (ret != 0 && released == 0) {
    async_ev_error_snd_2_uvi(entry, ret);
    norvane_agent_req_free(entry->msg);
  }
  free_ssl_data(static_cast<ev_user_data_t *>(entry->p_user_data), entry->fd);
}

void *queue_thread(void *arg) {
  const QueueThread *qt = static_cast<const QueueThread *>(arg);
  pthread_setname_np(pthread_self(), qt->name);
  agent_regsiter_inner_thread(qt->slot, qt->time_out, qt->hb);
  // The watchdog's line of registrations names the thread; this one is for a debug run.
  ORU_LOG(ORU_LOG_DEBUG, "%s start", qt->name);
  if (qt->waits_for_start) agent_wait_for_start(qt->slot);
  while (g_norvane_agent_loop_flag != 0) {
    pending_msg_t entry;
    memset(&entry, 0, sizeof(entry));
    if (get_request_msg_from_que(&entry, qt->que, qt->module) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "error for get_request_msg_from_que");
      continue;
    }
    if (entry.msg == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "error for get null pointer!!!");
      continue;
    }
    if (entry.msg->type == AGENT_KEEP_ALIVE_TYPE) {
      agent_thread_set_hb(qt->slot);
      norvane_agent_req_free(entry.msg);
      continue;
    }
    switch (qt->work) {
      case Work::kSync:
        if (qt->que == &g_pending_daz_msg_que || qt->que == &g_pending_pool_msg_que) {
          ORU_LOG(ORU_LOG_INFO, "SERVICE_T=%d, handle type=[0x%x]", qt->slot, static_cast<uint32_t>(entry.msg->type));
        }
        if (request_bussiness_handle(entry.msg, entry.fd, static_cast<ev_user_data_t *>(entry.p_user_data)) != 0) {
          ORU_LOG(ORU_LOG_ERROR, "error request_bussiness_handle handle fail!!");
        }
        free_ssl_data(static_cast<ev_user_data_t *>(entry.p_user_data), entry.fd);
        break;
      case Work::kAsync:
        do_async_work(&entry);
        break;
      case Work::kSdi:
        do_sdi_work(&entry);
        break;
      case Work::kCompitable:
        // Nothing routes a request here; release it rather than keep a connection open for ever.
        answer_and_release(&entry, DA_ERR_NOT_SUPPORT_FUNCTION);
        break;
    }
    agent_thread_set_hb(qt->slot);
  }
  agent_unregsiter_inner_thread(qt->slot);
  return nullptr;
}

void send_keep_alive(pending_msg_que_t *que, const char *next, const char *words) {
  int ret = oru_send_type_msg_to_queue(AGENT_KEEP_ALIVE_TYPE, que, "heartbeat", next);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "send keep-alive msg[%#x] to %s queue failed %d", AGENT_KEEP_ALIVE_TYPE, words, ret);
}

const QueueThread kSyncThread = {&g_pending_msg_que, 10, 180, agent_req_que_service_hb_handle, true, Work::kSync, "pending", "agent_req_que"};
const QueueThread kSdiThread = {&g_sdi_req_que, 11, 60, agent_sdi_msg_hb_handle, false, Work::kSdi, "sdi", "agent_sdi_que"};
const QueueThread kCompitableThread = {&g_compitable_msg_que, 30, 60, agent_compitable_service_hb_handle, false, Work::kCompitable, "compitable", "agent_compat_que"};
const QueueThread kAsyncThread = {&g_async_msg_que, 12, 60, agent_async_service_hb_handle, false, Work::kAsync, "async", "agent_async_que"};
const QueueThread kQueryThread = {&g_async_query_msg_que, 15, 60, agent_async_query_msg_hb_handle, true, Work::kSync, "async", "agent_query_que"};
const QueueThread kDazThread = {&g_pending_daz_msg_que, 31, 600, agent_daz_service_hb_handle, true, Work::kSync, "daz", "agent_daz_que"};
const QueueThread kPoolThread = {&g_pending_pool_msg_que, 42, 600, agent_pool_service_hb_handle, true, Work::kSync, "pool", "agent_pool_que"};
const QueueThread kUviThread = {&g_uvi_pending_msg_que, 13, 60, agent_uvi_req_que_service_hb_handle, false, Work::kSync, "uvi pending", "agent_uvi_que"};

int start_thread(void *(*fn)(void *), void *arg) {
  pthread_t tid;
  int ret = pthread_create(&tid, nullptr, fn, arg);
  if (ret == 0) pthread_detach(tid);
  return ret;
}

}  // namespace

void agent_set_init_success() {
  {
    std::lock_guard<std::mutex> lk(g_start_mu);
    g_norvane_agent_init_success = 1;
  }
  g_start_cv.notify_all();
}

void agent_set_restarting(bool restarting) {
  g_restart_said = false;
  g_restarting = restarting;
}

void agent_wait_for_start(uint8_t slot) {
  std::unique_lock<std::mutex> lk(g_start_mu);
  while (g_norvane_agent_init_success == 0 && g_norvane_agent_loop_flag != 0) {
    lk.unlock();
    // Every waiting thread looks once a second: the line is said once per start, and only when the
    // agent takes over processes of an earlier run.
    if (g_restarting.load() && !g_restart_said.exchange(true)) {
      ORU_LOG(ORU_LOG_INFO, "agent is restarting, waiting agent add process monitor success");
    }
    agent_thread_set_hb(slot);
    lk.lock();
    g_start_cv.wait_for(lk, std::chrono::milliseconds(g_start_wait_period_ms.load()),
                        [] { return g_norvane_agent_init_success != 0; });
  }
}

void agent_TEST_set_start_wait_period_ms(unsigned ms) {
  g_start_wait_period_ms = ms == 0 ? kStartWaitPeriodMs : ms;
}

void *agent_req_que_service_handle(void *) { return queue_thread(const_cast<QueueThread *>(&kSyncThread)); }
void *agent_sdi_msg_handle(void *) { return queue_thread(const_cast<QueueThread *>(&kSdiThread)); }
void *agent_compitable_service_handle(void *) { return queue_thread(const_cast<QueueThread *>(&kCompitableThread)); }
void *agent_async_service_handle(void *) { return queue_thread(const_cast<QueueThread *>(&kAsyncThread)); }
void *agent_async_query_msg_handle(void *) { return queue_thread(const_cast<QueueThread *>(&kQueryThread)); }
void *agent_uvi_req_que_service_handle(void *) { return queue_thread(const_cast<QueueThread *>(&kUviThread)); }

void *agent_daz_pool_service_handle(void *arg) {
  const QueueThread *qt = arg == &g_pending_pool_msg_que ? &kPoolThread : &kDazThread;
  return queue_thread(const_cast<QueueThread *>(qt));
}

void *agent_component_req_que_service_handle(void *) {
  pthread_setname_np(pthread_self(), "agent_comp_que");
  constexpr uint8_t kSlot = 29;
  agent_regsiter_inner_thread(kSlot, 60, agent_component_req_que_service_hb_handle);
  while (g_norvane_agent_loop_flag != 0) {
    pending_msg_t entry;
    memset(&entry, 0, sizeof(entry));
    if (get_request_msg_from_que(&entry, &g_component_msg_que, "component") != 0 || entry.msg == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "error for get null pointer!!!");
      continue;
    }
    if (entry.msg->type == AGENT_KEEP_ALIVE_TYPE) {
      agent_thread_set_hb(kSlot);
      norvane_agent_req_free(entry.msg);
      continue;
    }
    if (compoent_request_bussiness_handle(entry.msg, entry.fd, entry.p_user_data) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "error component request_bussiness_handle handle fail!!");
    }
    if (g_agent_core_hooks.free_component_request != nullptr) {
      g_agent_core_hooks.free_component_request(&entry);
    } else {
      norvane_agent_req_free(entry.msg);
    }
    agent_thread_set_hb(kSlot);
  }
  agent_unregsiter_inner_thread(kSlot);
  return nullptr;
}

int compoent_request_bussiness_handle(norvane_agent_req_hdr *req, int fd, void *user_data) {
  if (user_data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_user_data is NULL");
    return 1;
  }
  norvane_agent_rsp_hdr *rsp = norvane_agent_handle_component(req);
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "handle component request fail");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "component service response, session_id: ******, opcode: %d, status: %d", req->type, rsp->status);
  int result = 1;
  auto *context = static_cast<int *>(malloc(sizeof(int)));
  if (context == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc fail,seesion_id=******");
  } else if (g_agent_core_hooks.component_response_handle == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "component response handle failed");
    free(context);
  } else {
    *context = fd;
    // The component sender owns the context from here.
    if (g_agent_core_hooks.component_response_handle(rsp, user_data, context) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "component response handle failed");
    } else {
      result = 0;
    }
  }
  norvane_agent_rsp_free(rsp);
  return result;
}

void agent_req_que_service_hb_handle() { send_keep_alive(&g_pending_msg_que, "pending", "pending"); }
void agent_sdi_msg_hb_handle() { send_keep_alive(&g_sdi_req_que, "sdi", "sdi"); }
void agent_compitable_service_hb_handle() { send_keep_alive(&g_compitable_msg_que, "compitable", "compitable"); }
void agent_async_service_hb_handle() { send_keep_alive(&g_async_msg_que, "async", "async"); }
void agent_async_query_msg_hb_handle() { send_keep_alive(&g_async_query_msg_que, "async_query", "async"); }
void agent_send_msg_thread_pool_service_hb_handle() { send_keep_alive(&g_thread_pool_msg_que, "pool", "thread pool"); }
void agent_daz_service_hb_handle() { send_keep_alive(&g_pending_daz_msg_que, "daz", "pending daz"); }
void agent_pool_service_hb_handle() { send_keep_alive(&g_pending_pool_msg_que, "pool", "pending pool"); }
void agent_uvi_req_que_service_hb_handle() { send_keep_alive(&g_uvi_pending_msg_que, "uvi_pending", "uvi pending"); }
void agent_component_req_que_service_hb_handle() { send_keep_alive(&g_component_msg_que, "component", "component"); }

int oru_send_type_msg_to_queue(int type, pending_msg_que_t *queue, const char *cur_module, const char *next_module) {
  auto *req = static_cast<norvane_agent_req_hdr *>(ORU_ZMALLOC(sizeof(norvane_agent_req_hdr)));
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc request failed");
    return DA_ERR_MALLOC_FAIL;
  }
  req->type = type;
  pending_msg_t m = {-1, nullptr, req, {0, 0}};
  int ret = set_mdl_request_msg_to_que(&m, queue, cur_module, next_module);
  if (ret != 0) {
    free(req);
    ORU_LOG(ORU_LOG_ERROR, "send msg[%#x] to queue failed %d, current module : %s, next module : %s", type, ret,
            cur_module, next_module);
  }
  return ret;
}

int get_valid_msg_from_pool_que(pending_msg_t *task, pending_msg_que_t *queue, norvane_agent_req_hdr **req) {
  if (req == nullptr) return -1;
  if (get_request_msg_from_que(task, queue, "pool") != 0 || task->msg == nullptr) {
    free(task);
    return -1;
  }
  *req = task->msg;
  return 0;
}

void agent_thread_pool_thread_handle(void *arg) {
  auto *task = static_cast<pending_msg_t *>(arg);
  if (task == nullptr) return;
  *FlsGetFlowLogInfo() = task->logInfo;
  auto *ud = static_cast<ev_user_data_t *>(task->p_user_data);
  if (task->msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "error for get null pointer!!!");
  } else if (request_bussiness_handle(task->msg, task->fd, ud) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "error request_bussiness_handle handle fail!!");
  }
  free_userdata(ud);
  if (task->fd > 0) close(task->fd);
  free(task);
}

namespace {
void *pool_task_trampoline(void *arg) {
  agent_thread_pool_thread_handle(arg);
  return nullptr;
}
}  // namespace

void *agent_send_msg_to_thread_pool_handle(void *) {
  pthread_setname_np(pthread_self(), "agent_pool_feed");
  constexpr uint8_t kSlot = 17;
  agent_regsiter_inner_thread(kSlot, 360, agent_send_msg_thread_pool_service_hb_handle);
  agent_wait_for_start(kSlot);
  while (g_norvane_agent_loop_flag != 0) {
    auto *task = static_cast<pending_msg_t *>(calloc(1, sizeof(pending_msg_t)));
    if (task == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "malloc pool_task_t   error");
      return nullptr;
    }
    norvane_agent_req_hdr *req = nullptr;
    if (get_valid_msg_from_pool_que(task, &g_thread_pool_msg_que, &req) != 0) continue;
    if (req->type == AGENT_KEEP_ALIVE_TYPE) {
      agent_thread_set_hb(kSlot);
      norvane_agent_req_free(req);
      free(task);
      continue;
    }
    int ret;
    while ((ret = agent_thread_pool_add_task(&g_agent_thread_pool_pool, pool_task_trampoline, task)) == 1) sleep(3);
    if (ret == 2 && agent_thread_pool_write_add_task_fd(&g_agent_thread_pool_pool) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "agent_thread_pool_add_task  write_add_task_fd write rorrr.");
    }
    agent_thread_set_hb(kSlot);
  }
  agent_unregsiter_inner_thread(kSlot);
  return nullptr;
}

int agent_get_thread_pool_num() {
  char file[512];
  snprintf(file, sizeof(file), "%s/conf/norvane_agent_conf", g_uvi_agent_dir);
  char *value = nullptr;
  if (get_conf_var(file, "norvane_agent_thread_pool_num", &value) != 0 || value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Can't agent_get_thread_pool_num file interval from %s file,set default values ", file);
    return AGENT_THREAD_POOL_DEFAULT_NUM;
  }
  // Read by its leading digits, as it always was ("8x" is 8, with a warning); what that gives outside
  // 1..10 (a text without digits is 0) keeps the default.
  int n = 0;
  std::string note;
  if (!OruSettingTakeLeading(file, "norvane_agent_thread_pool_num", value, &n, &note,
                             {AGENT_THREAD_POOL_MIN_NUM, AGENT_THREAD_POOL_MAX_NUM})) {
    ORU_LOG(ORU_LOG_ERROR,
            "agent_get_thread_pool_num is beyound value file interval from %s file,set default values (%s)", file,
            note.c_str());
    n = AGENT_THREAD_POOL_DEFAULT_NUM;
  } else if (!note.empty()) {
    ORU_LOG(ORU_LOG_WARN, "%s", note.c_str());
  }
  free(value);
  return n;
}


int InitUvoThreadPoolService() {
  if (norvane_agent_thread_pool_init(&g_agent_thread_pool_pool, agent_get_thread_pool_num()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_thread_pool_init is error.");
    return 1;
  }
  return 0;
}

void start_thread_print_err(int ret, const char *text) {
  ORU_LOG(ORU_LOG_ERROR, "thread_create ret=%d, szErr=%s", ret, text);
}

int start_detached_thread(void *(*fn)(void *), const char *failure) {
  int ret = start_thread(fn, nullptr);
  if (ret != 0) {
    start_thread_print_err(ret, failure);
    return 1;
  }
  return 0;
}

int start_agent_timer_thread_service() {
  int ret = start_thread(agent_nrv_timer_service, nullptr);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "%s, failed to create a agent_timer thread", strerror(ret));
  return ret == 0 ? 0 : 1;
}

int start_req_que_thread_service() {
  struct Start {
    void *(*fn)(void *);
    void *arg;
    const char *err;
  };
  const Start starts[] = {
      {agent_req_que_service_handle, nullptr, "failed to create a req_que thread"},
      {agent_sdi_msg_handle, nullptr, "failed to create sdi_req_que thread"},
      {agent_compitable_service_handle, nullptr, "failed to create a req_que thread"},
      {agent_async_service_handle, nullptr, "failed to create a req_que thread"},
      {agent_async_query_msg_handle, nullptr, "failed to create a req_que thread"},
      {agent_send_msg_to_thread_pool_handle, nullptr, "failed to create a req_que thread"},
      {agent_daz_pool_service_handle, &g_pending_daz_msg_que, "failed to create a req_que thread"},
      {agent_daz_pool_service_handle, &g_pending_pool_msg_que, "failed to create a req_que thread"},
  };
  for (const Start &s : starts) {
    int ret = start_thread(s.fn, s.arg);
    if (ret != 0) {
      start_thread_print_err(ret, s.err);
      return 1;
    }
  }
  return 0;
}

int start_uvi_req_que_thread_service() {
  int ret = start_thread(agent_uvi_req_que_service_handle, nullptr);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, failed to create a req_que thread", strerror(ret));
    return 1;
  }
  return 0;
}

// The process monitor is supervision's, started through the hook the program sets; without it no
// monitor runs, so the start fails rather than pass for started.
static int start_monitor_thread_by_hook() {
  if (g_agent_core_hooks.start_monitor_thread_service == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "UVO_INIT: start_monitor_thread_service is not set, the process monitor cannot start.");
    return 1;
  }
  return g_agent_core_hooks.start_monitor_thread_service();
}

// The process alarm collection is a subsystem's, started through the hook the program sets; without
// it no collection runs, so the start fails rather than pass for started.
static int start_alarm_thread_by_hook() {
  if (g_agent_core_hooks.start_heartbeat_get_alarm_thread_service == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "UVO_INIT: start_heartbeat_get_alarm_thread_service is not set, no alarm collection runs.");
    return 1;
  }
  return g_agent_core_hooks.start_heartbeat_get_alarm_thread_service();
}

// The starts of "AsyncThread" in their order.
const agent_thread_start_t g_uvoAsyncThreadStarts[UVO_ASYNC_THREAD_START_NUM] = {
    {start_agent_timer_thread_service, "start_agent_timer_thread_service"},
    {start_monitor_thread_by_hook, "start_monitor_thread_service"},
    {start_alarm_thread_by_hook, "start_heartbeat_get_alarm_thread_service"},
    {start_transport_thread_service, "start_transport_thread_service"},
    {start_transport_openssl_service, "start_transport_openssl_service"},
    {start_req_que_thread_service, "start_req_que_thread_service"},
    {start_uvi_req_que_thread_service, "start_uvi_req_que_thread_service"},
};

int run_thread_starts(const agent_thread_start_t *starts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (starts[i].start == nullptr) {
      ORU_LOG(ORU_LOG_INFO, "UVO_INIT: %s has nothing to start.", starts[i].name);
      continue;
    }
    if (starts[i].start() != 0) return 1;
  }
  return 0;
}

int StartUvoAsyncThreadService() { return run_thread_starts(g_uvoAsyncThreadStarts, UVO_ASYNC_THREAD_START_NUM); }

int StartComponentReqQueService() {
  int ret = start_thread(agent_component_req_que_service_handle, nullptr);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, failed to create a req_que thread", strerror(ret));
    return 1;
  }
  return 0;
}

