// The module step and the thread of the process monitor.
#include "monitor_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "core/agent_threads.h"
#include "heartbeat_fifo.h"
#include "monitor/agent_exit_hook.h"
#include "monitor/agent_watchdog.h"
#include "monitor_load.h"
#include "monitor_refresh.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

int g_refresh_time = 0;
long g_check_add_osd_from_mdc_time_pre = 0;
monitor_cycle_hooks_t g_monitor_cycle_hooks{};

namespace {

constexpr nrv_u32 kMonitorSlotTimeout = 60;
constexpr long kSlowStep = 180;
constexpr int kAlarmRefreshSpan = 600;
constexpr int kEpollSizeHint = 128;
constexpr int kThreadMaxEvents = 128;
constexpr int kRefreshCycles = 100;

std::atomic<int> g_start_pause_ms{10000};

// Test only: whole-program tests start the monitor at once instead of after 10 s. Never set on a node.
void read_start_pause_knob() {
  const char *v = getenv("NORVANE_TEST_MONITOR_START_PAUSE_MS");
  if (v == nullptr || *v == '\0') return;
  char *end = nullptr;
  long ms = strtol(v, &end, 10);
  if (*end == '\0' && ms >= 0 && ms <= 10000) g_start_pause_ms = static_cast<int>(ms);
}
std::atomic<long> g_cycles{0};

long thread_now_s() { return static_cast<long>(time(nullptr)); }

// Sleeps whole seconds of the schedule clock, ending early once the agent's loop flag is cleared.
void sleep_seconds(int s) {
  nrv_schedule_sleep_while_ms(static_cast<unsigned long>(s) * 1000ul, &g_norvane_agent_loop_flag);
}


void do_clean_fifo_heartbeat() {
  PthreadLock hold(&g_monitor_epoll_fd_mutex);
  struct epoll_event events[kThreadMaxEvents];
  int n = epoll_wait(g_monitor_epoll_fd, events, kThreadMaxEvents, 1);
  ORU_LOG(ORU_LOG_INFO, "read old heartbeat num:%d", n);
}

void preatreat_for_monitor() {
  start_process_status_tbl_init();
  if (monitor_process_refresh(0, "no_action") != 0) ORU_LOG(ORU_LOG_ERROR, "monitor_process_refresh failed");
  agent_set_init_success();
  ORU_LOG(ORU_LOG_INFO, "norvane_agent add process monitor success, start to handle request from uvi.");
  do_clean_fifo_heartbeat();
  sleep_seconds(g_agent_sys_val.progress_monitor_time);
  g_check_add_osd_from_mdc_time_pre = nrv_gate_time_s();
}

}  // namespace

int get_refresh_timer() { return g_refresh_time; }

int init_monitor_process() {
  ORU_LOG(ORU_LOG_INFO, "init_monitor_process start.");
  process_monitor_lists_reset();
  if (process_monitor_lists_is_empty() != 1) {
    ORU_LOG(ORU_LOG_ERROR, "Init g_process_monitor_lists error.");
    return DA_ERR_PROCESS_MONITOR;
  }
  std::string path = std::string(g_uvi_agent_dir) + "/conf/agentMonitor";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // A file that lists processes was written by an earlier run: this start takes them over.
    struct stat st {};
    agent_set_restarting(fstat(fd, &st) == 0 && st.st_size > 0);
    close(fd);
    return 0;
  }
  if (errno == ENOENT) {
    ORU_LOG(ORU_LOG_ERROR, "Monitor file(%s) file is not exist, failed.", path.c_str());
    return DA_ERR_PROCESS_MONITOR;
  }
  return 0;
}

int InitUvoProcessMonitor() {
  init_refresh_osd_process(NO_POOL_ID);
  if (init_monitor_process() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "monitor process init failed");
    return 1;
  }
  return 0;
}

int da_monitor_epoll_init() {
  g_monitor_epoll_fd = epoll_create(kEpollSizeHint);
  if (g_monitor_epoll_fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, create epoll error", strerror(errno));
    return 1;
  }
  std::string path = nrv_rooted(std::string(g_agent_fifo_dir) + "/fifo/nrv_agent_listen_fifo");
  if (norvane_create_fifo(path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create fifo for [%s] error", path.c_str());
    fprintf(stderr, "Create fifo error: %s\n", strerror(errno));
    return 1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, Open fifo error", strerror(errno));
    return 1;
  }
  struct epoll_event ev {};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.fd = fd;
  if (epoll_ctl(g_monitor_epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, Add fifo to epoll error", strerror(errno));
    close(fd);
    return 1;
  }
  g_fifo_fd = fd;
  return 0;
}

void *monitor_service(void *) {
  pthread_setname_np(pthread_self(), "process_monitor");
  read_start_pause_knob();
  std::this_thread::sleep_for(std::chrono::milliseconds(g_start_pause_ms.load()));
  if (da_monitor_epoll_init() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "monitor service start fifo failed, exit norvane_agent");
    agent_exit(1, false);
  }
  preatreat_for_monitor();
  if (g_node_role_is_dpc_compute_only) {
    ORU_LOG(ORU_LOG_INFO, "DPC only");
    return nullptr;
  }
  agent_regsiter_inner_thread(AGENT_MONITOR_T, kMonitorSlotTimeout, nullptr);
  int c = 0;
  while (g_norvane_agent_loop_flag != 0) {
    long t0 = thread_now_s();
    agent_thread_set_hb(AGENT_MONITOR_T);
    (void)monitor_wait_and_drain();
    if (g_monitor_cycle_hooks.process_operation != nullptr) g_monitor_cycle_hooks.process_operation();
    long t1 = thread_now_s();
    if (t1 - t0 > kSlowStep) agent_thread_set_hb(AGENT_MONITOR_T);
    (void)da_prepare_for_sleep();
    if (g_refresh_time < kRefreshCycles) {
      do_refresh_osd_process_to_mem();
      ++g_refresh_time;
    }
    long t2 = thread_now_s();
    if (t2 - t1 > kSlowStep) agent_thread_set_hb(AGENT_MONITOR_T);
    ++c;
    // A period over 600 s leaves no whole number of cycles per 600 s: the refresh then runs every cycle.
    int k = kAlarmRefreshSpan / g_agent_sys_val.progress_monitor_time;
    if (k <= 0 || c % k == 0) {
      if (g_monitor_cycle_hooks.refresh_alarm_status_to_oma != nullptr) g_monitor_cycle_hooks.refresh_alarm_status_to_oma(c);
      if (g_monitor_cycle_hooks.check_and_release_ssd_no != nullptr) g_monitor_cycle_hooks.check_and_release_ssd_no();
    }
    if (k <= 0 || c == k) c = 0;
    ++g_cycles;
    sleep_seconds(g_agent_sys_val.progress_monitor_time);
  }
  agent_unregsiter_inner_thread(AGENT_MONITOR_T);
  return nullptr;
}

int start_monitor_thread_service() {
  pthread_t tid;
  int ret = pthread_create(&tid, nullptr, monitor_service, nullptr);
  if (ret == 0) pthread_detach(tid);
  if (ret != 0) {
    start_thread_print_err(ret, "failed to create a monitor thread");
    return 1;
  }
  return 0;
}

void TEST_set_monitor_start_pause_ms(int ms) { g_start_pause_ms = ms; }
long TEST_monitor_cycles() { return g_cycles.load(); }
