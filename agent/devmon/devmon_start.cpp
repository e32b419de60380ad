/*
 * Brings the device monitor up in two phases and runs the queues and worker threads behind it.
 * InitDevMonPre loads the configuration, starts the IO and timer threads and builds the device
 * table; the late phase, nrv_subhealth_init_devmon, fills g_sub_health_ctrl, binds the loop-back
 * server and only then starts the threads that wait on that block. Echo servers, the loop-back
 * port and thread starts are retried through one replaceable pause, g_retry_sleep, so the late
 * phase can block for long. IO events and InfiniBand groups travel through locked queues whose
 * consumer thread frees each item. A shortened schedule second can replace the monitor's clocks
 * and that pause together.
 */
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <string>

#include "bindrule/bind_rule.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_drop.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_ib.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_nic.h"
#include "devmon/devmon_roce.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_rt_thread.h"
#include "devmon/devmon_timer.h"
#include "monitor/agent_watchdog.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_subhealth_devmon.h"
#include "net_module/storage_net_info.h"
#include "net_module/net_type.h"
#include "utility/agent_thread_slots.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"
#include "utility/nrv_schedule_clock.h"

namespace {
constexpr int kRetrySec = 10;
// Tries of a sandbox's loop-back port while another socket holds it (devmon_start_loop_server).
constexpr int kLoopPortTries = 6;
// Bounds each wait of the dispatch and ping loops, so that an idle thread still comes round to
// beat its watchdog slot.
constexpr int kDispatchWaitMs = 50;
constexpr nrv_u32 kWatchdogTimeout = 30;

// The attempt number is ignored: the pause does not grow with the number of failures.
void RealRetrySleep(int) { sleep(kRetrySec); }
void (*g_retry_sleep)(int) = RealRetrySleep;

pthread_t g_dev_mon_thread, g_dev_mon_ping_thread, g_devmon_ha_poll_active_port_thread, g_devmon_io_thread;

// ---- IO queue: entries run on the IO thread, newest first ----
struct devmon_io_event_entry_t {
  nrv_client_node *cn;
  nrv_message_block_t *event;
  void (*entry_handle)(nrv_client_node *cn, nrv_message_block_t *msg);
};
struct devmon_io_event_list {
  std::mutex lock;
  sem_t sem;
  std::deque<devmon_io_event_entry_t> list;
};
// Queues of threads that never end live for the process: not destroyed at exit under a waiter.
devmon_io_event_list &g_devmon_io_q = *new devmon_io_event_list;

// A failure is only logged, so the IO thread is started either way.
void devmon_io_init_queue() {
  if (sem_init(&g_devmon_io_q.sem, 0, 0) != 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "init sem fail");
}

void *devmon_io_thread_handler(void *) {
  pthread_setname_np(pthread_self(), "devmon_io");
  for (;;) {
    // sem_wait can return early when a signal interrupts it; the wait is simply taken up again.
    while (sem_wait(&g_devmon_io_q.sem) != 0) {
    }
    std::unique_lock<std::mutex> lk(g_devmon_io_q.lock);
    // One wake-up drains the whole list, so the count may stay above the entries left. A later
    // wake-up that finds the list empty falls through and waits again.
    while (!g_devmon_io_q.list.empty()) {
      devmon_io_event_entry_t e = g_devmon_io_q.list.front();
      g_devmon_io_q.list.pop_front();
      // The lock is dropped while the handler runs, so that other threads, or the handler itself,
      // can take it to queue more entries meanwhile. It is taken again before the list is looked
      // at.
      lk.unlock();
      if (e.entry_handle != nullptr) e.entry_handle(e.cn, e.event);
      // The thread owns the event once it is popped and frees it even when the entry has no
      // handler. A handler must therefore neither free the message nor keep a pointer to it.
      nrv_message_free(e.event);
      lk.lock();
    }
  }
  return nullptr;
}

// Uses the GNU form of strerror_r, which may return a static string and leave buf untouched: print
// the returned pointer, not buf. The pthread calls return their error code instead of setting
// errno, hence the err parameter.
const char *StartErrText(int err, char *buf, size_t len) { return strerror_r(err, buf, len); }

int start_devmon_io_thread_service() {
  // The semaphore has to exist before the thread that waits on it.
  devmon_io_init_queue();
  int ret = pthread_create(&g_devmon_io_thread, nullptr, devmon_io_thread_handler, nullptr);
  if (ret != 0) {
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "create io thread failed, errno=%d, %s", ret, StartErrText(ret, eb, sizeof(eb)));
    return -1;
  }
  pthread_detach(g_devmon_io_thread);
  return 0;
}

// ---- InfiniBand ping worker: a queue of request groups served by one thread ----
struct ib_sub_health_send_q_t {
  // Guards the deque below; the worker, the producers, the clear and the empty check all take it.
  std::mutex ib_send_q_lock;
  std::condition_variable cond;
  std::deque<void *> ib_sub_health_send_q;
};
ib_sub_health_send_q_t &g_ib_send_vector_q = *new ib_sub_health_send_q_t;
pthread_t g_ib_check_thread;
// Set only once the worker exists, so a failed start can be tried again while a second successful
// call creates no second worker.
bool g_ib_started = false;

void *ib_ping_check_service(void *) {
  pthread_setname_np(pthread_self(), "devmon_ib_ping");
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_HEALTH] ib sub health service thread start");
  for (;;) {
    void *group;
    {
      std::unique_lock<std::mutex> lk(g_ib_send_vector_q.ib_send_q_lock);
      // The predicate is checked under the lock before sleeping, so a group queued before the
      // worker gets here is not missed and a spurious wake-up does no harm.
      g_ib_send_vector_q.cond.wait(lk, [] { return !g_ib_send_vector_q.ib_sub_health_send_q.empty(); });
      group = g_ib_send_vector_q.ib_sub_health_send_q.front();
      g_ib_send_vector_q.ib_sub_health_send_q.pop_front();
    }
    // Sent outside the lock, so that a slow send does not hold up threads that queue groups. A
    // failed send is logged and the group is dropped, not queued again.
    if (send_ib_ping_group(group) != 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] send failed.\n");
    free(group);
  }
  return nullptr;
}

}  // namespace

int ib_sub_health_init() {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_HEALTH_INIT] ib sub health init start");
  if (g_ib_started) return 0;
  int ret = pthread_create(&g_ib_check_thread, nullptr, ib_ping_check_service, nullptr);
  if (ret != 0) {
    char eb[128];
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", ret, StartErrText(ret, eb, sizeof(eb)));
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] failed to create a start_ib_ping_check_service");
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_HEALTH_INIT] ib sub health service thread init failed");
    return -1;
  }
  pthread_detach(g_ib_check_thread);
  g_ib_started = true;
  return 0;
}

// Hands the group over to the worker, which releases it with free(): it must come from malloc or
// its kin, and the caller must not touch it after this call. A null group is ignored.
void ib_ping_queue_send_group(ib_ping_send_q_group_t *group) {
  if (group == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(g_ib_send_vector_q.ib_send_q_lock);
    g_ib_send_vector_q.ib_sub_health_send_q.push_back(group);
  }
  // Notified after the lock is released, so the woken worker does not run straight into it.
  g_ib_send_vector_q.cond.notify_one();
}

// Drops only the groups still waiting. One the worker has already popped is out of the deque, so
// it is still sent and is freed there.
void ib_ping_send_q_clear() {
  std::lock_guard<std::mutex> lk(g_ib_send_vector_q.ib_send_q_lock);
  for (void *group : g_ib_send_vector_q.ib_sub_health_send_q) free(group);
  g_ib_send_vector_q.ib_sub_health_send_q.clear();
}

// True means that nothing waits, not that the worker is idle: the group being sent has already
// left the deque.
bool ib_ping_send_q_is_empty() {
  std::lock_guard<std::mutex> lk(g_ib_send_vector_q.ib_send_q_lock);
  return g_ib_send_vector_q.ib_sub_health_send_q.empty();
}

// ---- Late start ----
int query_local_storage_ip_by_type(int net_type) {
  NetScriptCmd cmd("net_sub_health/sub_health_handler.sh");
  cmd.Word("query_local_storage_ip_by_type").Num(net_type);
  shell_rsp rsp{};
  int status = cmd.Run(&rsp, 600);
  if (status == 0) {
    // The zeroed buffer supplies the terminator, as the copy below never reaches the last byte.
    char ip[64] = "";
    memcpy(ip, rsp.value, strnlen(rsp.value, sizeof(ip) - 1));  // up to 63 characters
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "local storage ip of net_type %d: %s", net_type, ip);
    if (devmon_create_ping_link(ip, 10901, net_type) == nullptr) {
      if (g_devmon_echo_port == 0) return 2;  // a sandbox without its echo port, said there
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "init udp_ping_link_t failed.");
      return -1;
    }
    return 0;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "query_local_storage_ip_by_type fail, net_type=%d ret=%d", net_type, status);
  return status == 1 ? 1 : 0;
}

// Net type 1 is the front end, 0 the back end. The back end is asked only after the front end gave
// 0, so the first other result is what the caller sees. If the front end gives 0 and the back end
// 1, the retry asks both again.
int start_udp_server() {
  int ret = 0;
  if (fe_is_tcp_net()) ret = query_local_storage_ip_by_type(1);
  if (ret == 0 && be_is_tcp_net()) ret = query_local_storage_ip_by_type(0);
  if (ret == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "start udpserver for ping successful");
  return ret;
}

namespace {
void AutoQosHeuristicInit() {
  if (!is_roce_net() || g_agent_sys_val.is_storage_ostrin == 0) return;
  char buf[512] = "";
  int ret = get_phy_port_list_by_type(0, buf, sizeof(buf));
  if (ret != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[auto_qos]get roce physical port failed ret=%d", ret);
    return;
  }
  // Port names before each '=', entries joined by '@', at most 12.
  autoqos_usr_param para{};  // every mode BW_QOS_MODE
  // Traced on "eth2=a@eth3=b": the scan takes "eth2", strchr moves p to "eth3=b", the scan takes
  // "eth3", and with no further '@' the loop ends with two names. After a trailing '@' the scan
  // finds nothing, which is logged, and the names gathered so far are still used.
  const char *p = buf;
  while (para.auto_qos_num < AUTOQOS_PORT_MAX) {
    char name[32] = "";
    if (sscanf(p, "%31[^=]=", name) != 1) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[auto_qos] parer port info fail, buff=%s", buf);
      break;
    }
    memcpy(para.total_dev_name[para.auto_qos_num++], name, strnlen(name, 15));  // at most 15 characters
    p = strchr(p, '@');
    if (p == nullptr) break;
    ++p;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[auto_qos] auto_qos_num=%d", para.auto_qos_num);
  if (para.auto_qos_num == 0) return;
  if ((ret = autoqos_heuristic_main(&para)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[auto_qos]autoqos_heuristic_main failed ret=%d", ret);
  }
}

// The walk comes last so that it reaches the plugins set up by the two calls before it.
int nrv_init_and_add_inner_plugin() {
  devmon_plugin_sys_init();
  devmon_inner_nic_plugin_init();
  devmon_tesk_inner_plugin_init();
  devmon_for_each_plugin_do(devmon_plugin_do_monitor_start);
  return 0;
}

// Clears the pointers after the release, so that the control block, which outlives a failed init,
// keeps none to freed maps.
void FreeMaps(sub_health_ctrl_t *shc) {
  delete shc->map_cn;
  nrv_free_ipv4_link_map(shc->map_iv4l);
  nrv_free_conn_detect_link_map(shc->map_conn_detect);
  shc->map_cn = nullptr;
  shc->map_iv4l = nullptr;
  shc->map_conn_detect = nullptr;
}

void *nrv_dev_mon_thread_service(void *) {
  pthread_setname_np(pthread_self(), "devmon_dispatch");
  // The slot is registered before the first heartbeat in the loop.
  agent_regsiter_inner_thread(AGENT_DEV_MON_THREAD_T, kWatchdogTimeout, nullptr);
  for (;;) {
    agent_thread_set_hb(AGENT_DEV_MON_THREAD_T);
    nrv_dev_mon_dispatch(kDispatchWaitMs);
  }
  return nullptr;
}

void *nrv_dev_mon_ping_service(void *) {
  pthread_setname_np(pthread_self(), "devmon_ping");
  agent_regsiter_inner_thread(AGENT_DEV_MON_PING_T, kWatchdogTimeout, nullptr);
  for (;;) {
    agent_thread_set_hb(AGENT_DEV_MON_PING_T);
    (void)nrv_poller_wait_uvo(&g_sub_health_ctrl.ping_poller, kDispatchWaitMs);
    // Runs on the ping thread itself, between two waits on ping_poller, so nothing is reaped while
    // this thread is inside a wait.
    devmon_ping_reap_retired();
  }
  return nullptr;
}

// Real-time round-robin at (max + min) / 2 - 1, detached; the default policy where that is refused.
// 0 or -1.
int CreateRtThread(pthread_t *t, void *(*fn)(void *), const char *what) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: set task priority error.\n", what);
    return -1;
  }
  if (nrv_task_set_priority_uvo(&attr) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: set task priority error.\n", what);
    pthread_attr_destroy(&attr);
    return -1;
  }
  int ret = devmon_create_rt_thread(t, &attr, fn, nullptr);
  // The attributes matter only during creation, so they are released whether or not the thread was
  // made.
  pthread_attr_destroy(&attr);
  if (ret != 0) {
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed to create a dev mon thread, %s ", StartErrText(ret, eb, sizeof(eb)));
    return -1;
  }
  return 0;
}

int StartDispatchThread() { return CreateRtThread(&g_dev_mon_thread, nrv_dev_mon_thread_service, "dispatch"); }
int StartPingThread() { return CreateRtThread(&g_dev_mon_ping_thread, nrv_dev_mon_ping_service, "ping"); }

int devmon_start_ha_poll_active_port_service() {
  int ret = pthread_create(&g_devmon_ha_poll_active_port_thread, nullptr, devmon_ha_poll_active_port_thread_service,
                           nullptr);
  if (ret != 0) {
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed to create a g_devmon_ha_poll_active_port_thread, %s ",
                       StartErrText(ret, eb, sizeof(eb)));
    return -1;
  }
  pthread_detach(g_devmon_ha_poll_active_port_thread);
  return 0;
}

// A thread start is tried again every 10 s until it succeeds, whatever its failure: the monitor has no
// other way to get its thread, and a refused real-time policy no longer fails it (devmon_rt_thread.h).
void StartRetried(int (*start)()) {
  for (int attempt = 1; start() != 0; ++attempt) g_retry_sleep(attempt);
}
}  // namespace

// Replaces the pause for every retry here: echo servers, loop-back port and thread starts. Null
// brings back the real sleep, also after devmon_follow_schedule_clock has installed its own.
void devmon_set_retry_sleep(void (*sleep_fn)(int attempt)) {
  g_retry_sleep = sleep_fn != nullptr ? sleep_fn : RealRetrySleep;
}

namespace {
// The schedule clock's time: wall-clock time at the switch, then monotonic time run `g_sched_speed`
// times faster, so that ages and cycles measured by the monitor pass at the pace of its sleeps.
std::atomic<nrv_u64> g_sched_speed{1};
// The pair of readings taken at the switch; ScheduleNowUs measures from them.
nrv_u64 g_sched_wall0_us = 0, g_sched_mono0_us = 0;

nrv_u64 MonoUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<nrv_u64>(ts.tv_sec) * 1000000ull + static_cast<nrv_u64>(ts.tv_nsec) / 1000ull;
}
// With a speed of 100, 0.2 s of monotonic time after the switch reads as the wall time of the
// switch plus 20 s. Later changes of the wall clock have no effect.
nrv_u64 ScheduleNowUs() { return g_sched_wall0_us + (MonoUs() - g_sched_mono0_us) * g_sched_speed.load(); }
void ScheduleSleepMs(nrv_u32 ms) { nrv_schedule_sleep_ms(ms); }
time_t ScheduleNowS() { return static_cast<time_t>(ScheduleNowUs() / 1000000ull); }
void ScheduleSleepS(nrv_u32 s) { nrv_schedule_sleep_ms(static_cast<unsigned long>(s) * 1000ul); }
void ScheduleRetrySleep(int) { nrv_schedule_sleep_ms(kRetrySec * 1000ul); }
}  // namespace

// Returns false and changes nothing when the schedule second is unset (0) or a full 1000 ms or
// more. The same bounds keep the division below defined and its result at least 1.
bool devmon_follow_schedule_clock() {
  unsigned long second_ms = nrv_schedule_second_ms();
  if (second_ms == 0 || second_ms >= 1000) return false;
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  g_sched_wall0_us = static_cast<nrv_u64>(wall.tv_sec) * 1000000ull + static_cast<nrv_u64>(wall.tv_nsec) / 1000ull;
  g_sched_mono0_us = MonoUs();
  // Whole multiples only, so that the scaled clock never runs backwards between two readings.
  g_sched_speed = 1000ul / second_ms;
  // The callbacks are installed only after the base readings and the speed are set, as their first
  // call already uses them.
  devmon_timer_set_clock({ScheduleNowUs, ScheduleSleepMs});
  devmon_drop_set_clock({ScheduleNowS, ScheduleSleepS});
  g_retry_sleep = ScheduleRetrySleep;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "device monitor clocks follow the schedule clock, a second lasts %lu ms",
                     second_ms);
  return true;
}

// Must run before the loop-back server is bound and before the controls that borrow the pollers
// are set up, because it makes the pollers and resets loop_fd.
int nrv_init_sub_health_ctrl(sub_health_ctrl_t *shc) {
  if (shc == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Param error. NULL pointer.\n");
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_init_sub_health_ctrl init sub health queue failed.\n");
    return -1;
  }
  if (nrv_init_poller_uvo(1024, &shc->poller) != 0 || nrv_init_poller_uvo(1024, &shc->ping_poller) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_init_sub_health_ctrl init poller failed.\n");
    return -1;
  }
  list_init_head(&shc->sub_health_event_q);
  // The block only points at the global locks, so code using either name takes the same mutex.
  shc->link_mgr_lock = &g_link_mgr_lock;
  shc->link_conn_detect_lock = &g_link_conn_detect_lock;
  shc->map_cn = nrv_create_client_node_map(1024);
  shc->map_iv4l = nrv_create_ipv4_link_map(DEVMON_LINK_MAP_CAPACITY);
  shc->map_conn_detect = nrv_create_conn_detect_link_map(DEVMON_LINK_MAP_CAPACITY);
  if (shc->map_cn == nullptr || shc->map_iv4l == nullptr || shc->map_conn_detect == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_init_sub_health_ctrl init map failed.\n");
    FreeMaps(shc);
    return -1;
  }
  list_init_head(&shc->conn_detect_del_link_q);
  list_init_head(&shc->conn_detect_send_link_q);
  list_init_head(&shc->delay_release_list);
  // Means no loop-back socket yet.
  shc->loop_fd = -1;
  return 0;
}

int devmon_start_loop_server() {
  for (int attempt = 1;; ++attempt) {
    // Cleared first so that a failure that sets no errno cannot be mistaken for a taken port
    // because of an older value.
    errno = 0;
    if (InitServerSocket() == 0) return 0;
    // Saved at once, since the calls that follow may change errno.
    const int err = errno;
    // A node's port is its own (5555 by default): one try. A sandbox's lies among the ports other
    // sandboxes and test runs pick and bind on the machine, one of which may hold it for a while.
    if (err != EADDRINUSE || !nrv_bind_confined()) return -1;
    const char *ip = nrv_bind_loopback_text(g_agent_sys_val.cluster_ip_family == 1 ? AF_INET6 : AF_INET);
    char eb[128];
    const char *why = StartErrText(err, eb, sizeof(eb));
    // The sixth failure returns without a pause, so a port that stays taken costs six tries and
    // five pauses, 50 s with the real sleep.
    if (attempt >= kLoopPortTries) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                         "the device monitor's port %s:%u is still taken (%s) after %d tries %d s apart, and "
                         "NORVANE_ROOT is set (a sandbox, whose port lies among other sandboxes' and tests'): the "
                         "device monitor goes on without its loop-back server",
                         ip, g_devmon_loop_port, why, attempt, kRetrySec);
      return -1;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "the device monitor's port %s:%u is taken (%s), and NORVANE_ROOT is set (a sandbox, whose "
                       "port lies among other sandboxes' and tests'): try %d of %d in %d s",
                       ip, g_devmon_loop_port, why, attempt + 1, kLoopPortTries, kRetrySec);
    g_retry_sleep(attempt);
  }
}

int nrv_init_dev_mon() {
  (void)get_net_type();
  // A refused echo port (2) stays refused: the start goes on without echo servers.
  for (int attempt = 1, ret; is_tcp_net() && (ret = start_udp_server()) != 0 && ret != 2; ++attempt) {
    // Reached for results 1 and -1. The rest of the late start waits here until the script and the
    // server settle.
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "start_udp_server fail, retry after %d", kRetrySec);
    g_retry_sleep(attempt);
  }
  if (is_roce_net()) (void)roce_ping_get_src_info();
  // The loop-back server and the controls below all use this block, so nothing after this point
  // may run without it.
  if (nrv_init_sub_health_ctrl(&g_sub_health_ctrl) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_init_sub_health_ctrl fail.\n");
    return -1;
  }
  if (devmon_start_loop_server() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "InitServerSocket fail.");
    return -1;
  }
  if (ib_sub_health_init() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_HEALTH_INIT] ib sub health init failed \n");
    return -1;
  }
  (void)nrv_init_nic_down_ctrl(&g_sub_health_ctrl.down_ctrl, &g_sub_health_ctrl.poller);
  (void)nrv_init_nic_error_ctrl(&g_sub_health_ctrl.error_ctrl);
  (void)nrv_init_drop_jitter_ctrl(&g_sub_health_ctrl.ping_poller);
  (void)nrv_init_ib_drop_jitter_ctrl(&g_sub_health_ctrl.ping_poller);
  (void)nrv_init_roce_drop_jitter_ctrl(&g_sub_health_ctrl.ping_poller);
  nrv_init_and_add_inner_plugin();
  AutoQosHeuristicInit();
  start_storm_timer_thread_service();
  return 0;
}

// Can only return 0, since each start is repeated until it succeeds.
int nrv_start_dev_mon() {
  StartRetried(StartDispatchThread);
  StartRetried(StartPingThread);
  StartRetried(devmon_start_ha_poll_active_port_service);
  return 0;
}

// The threads start only after a complete init, as they use the pollers and maps it makes. On
// failure none of the three is started.
int nrv_subhealth_init_devmon() {
  if (nrv_init_dev_mon() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IPV6]nrv_init_dev_mon failed");
    return -1;
  }
  return nrv_start_dev_mon();
}

// Each step relies on the ones before: the settings are read first, and the timer state exists
// before the timer thread runs. The first failure returns -1 and leaves what earlier steps started
// in place.
int InitDevMonPre() {
  devmon_get_conf();
  devmon_dump_conf();
  devmon_conf_post();
  devmon_switches_reset();
  if (devmon_timer_initialize() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "timer init failed.");
    return -1;
  }
  if (start_devmon_io_thread_service() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "start_devmon_io_thread_service failed.");
    return -1;
  }
  if (start_devmon_timer_thread_service() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "start_devmon_timer_thread_service failed.");
    return -1;
  }
  // Builds the device table; InitDevMonPre fails here, for instance, when the kernel's device list
  // is absent.
  if (nrv_init_net_dev() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_init_net_dev fail.");
    return -1;
  }
  nrv_init_bond_dev();
  storage_ip_ondev_info_init();
  return 0;
}
