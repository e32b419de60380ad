#include "component_monitor/component_service.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "component_monitor/component_alarm.h"
#include "component_monitor/component_hb.h"
#include "component_monitor/component_script.h"
#include "component_monitor/mon_cfg.h"
#include "config/oru_ini.h"
#include "config/oru_op_log.h"
#include "core/agent_epoll.h"
#include "core/agent_node.h"
#include "monitor/agent_exit_hook.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

int g_main_heartbeart_fd = -1;
std::atomic<nrv_u32> g_main_heartbeart_flag{0};
int g_hang_count_flag = 0;
pthread_mutex_t g_avoid_pclint_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> g_ds_ccdb_ok{true};
std::atomic<bool> g_ds_need_resume_rep_ccdb{false};

namespace {

#define LOGO_FMT "(component_type=%s process_type=%s clusterId=%u process=%s)"
#define LOGO_ARGS(l) (l).component_type, (l).process_type, (l).clusterId, (l).para
#define RET_FMT "component_type=%s, process_type=%s, clusterId=%u, process=%s, retcode=%d"

constexpr int kStartWaitLimit = 11;   // starting: timed out above this many silent cycles
constexpr int kLostLimit = -10;       // running: timed out below this allowance
constexpr int kShellWaitStep = 10;    // seconds one not-ready review counts

pthread_t g_component_thread;

void probe_lock() {
  int ret = pthread_mutex_lock(&g_avoid_pclint_lock);
  if (ret != 0 && ret != EDEADLK) abort();
}
void probe_unlock() {
  int ret = pthread_mutex_unlock(&g_avoid_pclint_lock);
  if (ret != 0 && ret != EPERM) abort();
}

void set_heartbeat_flag(ev_io_t *, int fd, int, void *) {
  probe_lock();
  g_main_heartbeart_flag.fetch_or(1);
  uint64_t v = 0;
  if (read(fd, &v, sizeof(v)) < 0 && errno != EAGAIN) {
    ORU_LOG(ORU_LOG_ERROR, "read event fd err: fd[%d], err[%d]", fd, errno);
  }
  probe_unlock();
}

void record_start(component_process *p, int value) {
  set_start_status(&p->monitor_protect_shock, value);
  ORU_LOG(ORU_LOG_DEBUG, "set start status is %d, %s", value, p->logo.process_type);
}

bool fifo_file_exists(const process_logo &logo) {
  std::string path = component_fifo_path(logo);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return true;
  ORU_LOG(ORU_LOG_ERROR, "%s is not exist,need to create again.", path.c_str());
  return false;
}

void query_process_status(component_process *p) {
  p->tmp_status = exec_script_get_process_run_status(&p->logo);
  if (p->tmp_status == PROCESS_NORUNING || p->tmp_status == PROCESS_PREPARE) {
    ORU_LOG(ORU_LOG_ERROR, "process no running" LOGO_FMT, LOGO_ARGS(p->logo));
    return;
  }
  if (p->logo.mon_type == shell_type) {
    if (p->tmp_status == PROCESS_RUNING) {
      p->start_flag = PROCESS_NO_STARTING;
      p->start_wait_times = 0;
      p->lost_times = 1;
    }
    return;
  }
  if (p->logo.mon_type != fifo_type) return;
  probe_lock();
  bool hang = g_hang_count_flag == 1;
  probe_unlock();
  if (hang) {
    ORU_LOG(ORU_LOG_INFO, "uvo main thread dead");
    p->tmp_status = HEARTBEAT_HANG;
    return;
  }
  if (p->start_flag == PROCESS_STARTING) {
    num_add(&p->start_wait_times, COMPONENT_COUNTER_MAX);
  } else {
    num_minus(&p->lost_times, COMPONENT_COUNTER_MIN);
  }
  if (p->tmp_status == PROCESS_RUNING) p->tmp_status = PROCESS_HANG;
}

// 0 keep, 1 or 2 delete after the review.
int component_mon_check_process(component_process *p) {
  if (p->alarm.is_alarm == 1 && p->alarm.send_alarm_status == 2) {
    send_mon_alarm(p, 0);
  } else if (p->alarm.is_alarm == 0 && p->alarm.send_alarm_status == 4) {
    send_mon_alarm(p, 1);
  }
  if (p->is_monitor == 1) {
    ORU_LOG(ORU_LOG_INFO, "process not need monitor " LOGO_FMT, LOGO_ARGS(p->logo));
    if (p->alarm.is_alarm == 1) {
      p->normal_times = 0;
      p->fault_times = 0;
      p->alarm.alarm_flag = ALARM_FLAGE_RESUME_TRUE;
      p->alarm.is_alarm = 0;
      send_mon_alarm_now(p, 1);
    }
    return 1;
  }
  if (p->is_monitor == 2) {
    ORU_LOG(ORU_LOG_INFO, "process not need monitor but alarm " LOGO_FMT, LOGO_ARGS(p->logo));
    p->alarm.alarm_flag = ALARM_FLAGE_ALARM_TRUE;
    p->alarm.is_alarm = 1;
    p->normal_times = 0;
    p->fault_times = 0;
    send_mon_alarm_now(p, 0);
    return 2;
  }
  if (p->tmp_status != PROCESS_RUNING) query_process_status(p);
  return 0;
}

bool check_fifo_is_timeout(const component_process *p) {
  return p->start_flag == PROCESS_STARTING ? p->start_wait_times > kStartWaitLimit : p->lost_times < kLostLimit;
}

void check_fifo_running_timeout(component_process *p) {
  if (p->start_flag == PROCESS_NO_STARTING) {
    num_add(&p->fault_times, COMPONENT_COUNTER_MAX);
    p->normal_times = 0;
  }
  if (!check_fifo_is_timeout(p)) return;
  ORU_LOG(ORU_LOG_ERROR, "process is time out and will be killed" LOGO_FMT, LOGO_ARGS(p->logo));
  if (p->start_flag == PROCESS_STARTING) {
    num_add(&p->fault_times, COMPONENT_COUNTER_MAX);
    p->normal_times = 0;
  }
  if (exec_script_for_action(&p->logo, "stop", g_component_stop_timeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process kill fail" LOGO_FMT, LOGO_ARGS(p->logo));
    return;
  }
  p->status = PROCESS_NORUNING;
  num_add(&p->kill_times, COMPONENT_COUNTER_MAX);
}

void check_process_timeout(component_process *p) {
  switch (p->tmp_status) {
    case PROCESS_PREPARE:
      p->status = PROCESS_PREPARE;
      if (p->wait_shell_time < p->logo.wait_shell_time_threshold) {
        p->wait_shell_time += kShellWaitStep;
        return;
      }
      if (exec_script_for_action(&p->logo, "stop", g_component_stop_timeout) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "process terminate fail" LOGO_FMT, LOGO_ARGS(p->logo));
        return;
      }
      p->status = PROCESS_NORUNING;
      p->wait_shell_time = 0;
      return;
    case PROCESS_NORUNING:
      p->status = PROCESS_NORUNING;
      num_add(&p->fault_times, COMPONENT_COUNTER_MAX);
      p->normal_times = 0;
      p->wait_shell_time = 0;
      break;
    default:
      p->wait_shell_time = 0;
      if (p->tmp_status == PROCESS_RUNING) {
        p->fault_times = 0;
        process_resume_operation(p);
      }
      p->status = p->tmp_status;
      if (p->logo.mon_type == fifo_type && p->status != PROCESS_RUNING) {
        ORU_LOG(ORU_LOG_ERROR, "%s_%s has lost heartbeat, status is %d", p->logo.process_type, p->logo.para,
                p->status);
        check_fifo_running_timeout(p);
      }
      break;
  }
  process_fault_operation(p);
}

void start_monitor_process(component_process *p) {
  if (p->status != PROCESS_NORUNING) {
    record_start(p, 0);
    return;
  }
  int update_result = 0;
  auto pre = component_rep().pretreatment_for_start;
  if (pre == nullptr || pre(p->logo.component_type, p->logo.process_type, p->logo.clusterId, &update_result) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start pretreatment fail");
    record_start(p, 0);
    return;
  }
  if (start_component_process_for_monitor(&p->logo, g_component_start_timeout) == 0) {
    p->start_flag = PROCESS_STARTING;
    p->start_wait_times = 0;
    p->status = PROCESS_UNKNOW;
    record_start(p, update_result == 1 ? 0 : 1);
    g_ds_ccdb_ok = update_result != 1;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "process start fail " LOGO_FMT, LOGO_ARGS(p->logo));
    record_start(p, 0);
    g_ds_ccdb_ok = false;
  }
}

}  // namespace

void agent_triger_event_fd() {
  probe_lock();
  uint64_t one = 1;
  if (g_main_heartbeart_fd < 0 || write(g_main_heartbeart_fd, &one, sizeof(one)) != sizeof(one)) {
    ORU_LOG(ORU_LOG_ERROR, "triger event fd err: fd[%d], err[%d]", g_main_heartbeart_fd, errno);
    // A probe that could not be sent says nothing about the loop.
    g_main_heartbeart_flag.fetch_or(1);
  }
  probe_unlock();
}

void check_and_reset_heartbeat_flag() {
  probe_lock();
  nrv_u32 old = g_main_heartbeart_flag.exchange(0);
  g_hang_count_flag = (old & 1) != 0 ? 0 : 1;
  probe_unlock();
}

int monitor_heart_beat_init() {
  probe_lock();
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, create fd fail", strerror(errno));
    probe_unlock();
    return 1;
  }
  if (norvane_agent_add_io_ev(fd, EV_READ, set_heartbeat_flag, nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add io ev fail");
    close(fd);
    g_main_heartbeart_fd = -1;
    probe_unlock();
    return 1;
  }
  g_main_heartbeart_fd = fd;
  ORU_LOG(ORU_LOG_INFO, "init fd finished");
  probe_unlock();
  return 0;
}

void monitor_heart_beat_exit() {
  probe_lock();
  if (g_main_heartbeart_fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "fd is null");
    probe_unlock();
    return;
  }
  int fd = g_main_heartbeart_fd;
  if (norvane_agent_rmv_io_ev(fd, EV_READ) != 0) ORU_LOG(ORU_LOG_ERROR, "fd=%d no rmv", fd);
  g_main_heartbeart_fd = -1;
  close(fd);
  probe_unlock();
}

void hb_handler(process_logo *logo, core_agent_msg_t *hb) {
  if (logo == nullptr || hb == nullptr) return;
  component_mon_lock();
  component_process *p = nullptr;
  if (hb_get_process(logo, &p) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cant found process" LOGO_FMT, LOGO_ARGS(*logo));
    component_mon_unlock();
    return;
  }
  if (p->is_monitor != 0) {
    ORU_LOG(ORU_LOG_INFO, "no need process" LOGO_FMT, LOGO_ARGS(*logo));
    component_mon_unlock();
    return;
  }
  p->retcode = hb->retcode;
  auto leave_down = [&](int flag, const char *what) {
    ORU_LOG(ORU_LOG_ERROR, "%s message. " RET_FMT, what, LOGO_ARGS(*logo), hb->retcode);
    auto set = component_rep().set_mon_status;
    if (set == nullptr || set(logo, "False") != 0) {
      ORU_LOG(ORU_LOG_ERROR, "set monitor status fail. " RET_FMT, LOGO_ARGS(*logo), hb->retcode);
    }
    p->is_monitor = flag;
  };
  switch (hb->retcode) {
    case INIT_ERR_AGENT_RESPAWN:
      ORU_LOG(ORU_LOG_INFO, "pull again message. " RET_FMT, LOGO_ARGS(*logo), hb->retcode);
      break;
    case INIT_ERR_AGENT_NOT_RESPAWN:
      leave_down(1, "not pull");
      break;
    case INIT_ERR_AGENT_NOT_RESPAWN_SEND_WARN:
      leave_down(2, "not pull and alarm");
      break;
    case INIT_OK_AGENT_RESPAWN:
      if (hb->hb_flag == 0) {
        p->start_flag = PROCESS_NO_STARTING;
        p->start_wait_times = 0;
        p->lost_times = 1;
        p->tmp_status = PROCESS_RUNING;
        p->kill_times = 0;
      } else if (hb->hb_flag == 1) {
        p->start_flag = PROCESS_NO_STARTING;
        p->tmp_status = PROCESS_RUNING;
        p->pid = hb->pid;
        p->kill_times = 0;
        p->lost_times = hb->timeouts;
      } else {
        ORU_LOG(ORU_LOG_ERROR, "heartbeat type error" LOGO_FMT, LOGO_ARGS(*logo));
      }
      break;
    default:
      ORU_LOG(ORU_LOG_ERROR, "retcode error: %d " LOGO_FMT, hb->retcode, LOGO_ARGS(*logo));
      break;
  }
  component_mon_unlock();
}

void component_prepare_for_mon() {
  component_mon_lock();
  for (component &c : g_component_mon.component) {
    for (component_process &p : c.process) p.tmp_status = PROCESS_NORUNING;
  }
  component_mon_unlock();
}

void component_mon_operation() {
  std::vector<process_logo> deletions;
  std::vector<process_logo> lost;
  component_mon_lock();
  for (component &c : g_component_mon.component) {
    for (component_process &p : c.process) {
      if (component_mon_check_process(&p) != 0) {
        if (deletions.size() < COMPONENT_DELETE_MAX) deletions.push_back(p.logo);
        continue;
      }
      if (p.tmp_status == HEARTBEAT_HANG) continue;
      check_process_timeout(&p);
      if (p.tmp_status != PROCESS_RUNING && p.logo.mon_type == fifo_type && !fifo_file_exists(p.logo) &&
          lost.size() < COMPONENT_LOST_FIFO_MAX) {
        lost.push_back(p.logo);
      }
      start_monitor_process(&p);
    }
  }
  component_mon_unlock();
  for (const process_logo &l : lost) component_create_fifo(&l);
  for (const process_logo &l : deletions) {
    if (component_mon_del_process(&l) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "process delete fail " LOGO_FMT, LOGO_ARGS(l));
    }
  }
}

void refresh_component_monitor_process() {
  std::string file = nrv_rooted("/opt/kelvane/agent/conf/componentConfig/component_cluster_info");
  // Written when the first component is added: until then there is nothing to monitor, said once.
  if (access(file.c_str(), F_OK) != 0 && errno == ENOENT) {
    ORU_LOG(oru_peer_failed(file.c_str(), ORU_LOG_INFO), "no %s yet: no component to monitor", file.c_str());
    return;
  }
  (void)oru_peer_reached(file.c_str());
  char list[1024] = {0};
  if (read_profile_string("DEFAULT", "component_list", list, sizeof(list), "", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "not find component list");
    return;
  }
  std::string all = list;
  size_t from = 0;
  while (from <= all.size()) {
    size_t at = all.find('@', from);
    std::string type = all.substr(from, at == std::string::npos ? std::string::npos : at - from);
    from = at == std::string::npos ? all.size() + 1 : at + 1;
    if (type.empty()) continue;
    std::vector<process_logo> logos(COMPONENT_LOAD_MAX);
    int count = 0;
    if (read_process_mon_cfg(type.c_str(), logos.data(), COMPONENT_LOAD_MAX, &count) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read %s process fail", type.c_str());
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if (component_mon_add_process(&logos[i], PROCESS_STARTING) == DA_ERR_CREATE_FIFO_FAIL) {
        ORU_LOG(ORU_LOG_ERROR, "create fifo fail, agent exit");
        agent_exit(0, true);
      }
    }
  }
}

void *component_monitor_service(void *) {
  pthread_setname_np(pthread_self(), "component_mon");
  refresh_component_monitor_process();
  for (;;) {
    for (int i = 0; i < COMPONENT_ALARM_REFRESH_CYCLES; ++i) {
      component_mon_operation();
      component_prepare_for_mon();
      agent_triger_event_fd();
      std::this_thread::sleep_for(std::chrono::milliseconds(g_component_monitor_interval_ms));
      check_and_reset_heartbeat_flag();
    }
    refresh_component_alarm_status_to_oma();
  }
  return nullptr;
}

int InitComponentService() {
  component_get_conf();
  component_mon_init();
  component_hb_init();
  component_hb_set_default_handler(hb_handler);
  if (g_node_role_is_dpc_compute_only) {
    ORU_LOG(ORU_LOG_INFO, "DPC only");
    return 0;
  }
  if (monitor_heart_beat_init() != 0) return 1;
  int ret = pthread_create(&g_component_thread, nullptr, component_monitor_service, nullptr);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, create thread fail", strerror(ret));
    return 1;
  }
  pthread_detach(g_component_thread);
  return 0;
}
