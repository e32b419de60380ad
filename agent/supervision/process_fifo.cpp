// Heartbeat FIFOs of supervised processes: made, opened, registered in the monitor thread's epoll set,
// reopened after a break and dropped.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <set>
#include <thread>

#include "heartbeat_fifo.h"
#include "monitor_thread.h"
#include "nrv_root.h"
#include "process_monitor.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

// Gives each heartbeat-writing process a FIFO whose read end sits in the monitor's epoll set, so
// g_monitor_epoll_fd has to be open before anything is registered. Creating runs in a fixed order:
// old file removed, new one made, owner and mode set, opened, registered. All OSDs share one FIFO:
// the first instance makes it, later ones get its descriptor, and the last to leave removes it.
// g_open_fds remembers what was opened here, and close_monitor_fifo_fd alone takes numbers out
// again.
int g_monitor_epoll_fd = -1;
int g_fifo_fd = -1;
char g_agent_fifo_dir[256] = "/opt/kelvane/agent";

namespace {

constexpr size_t kFifoPathMax = 254;
constexpr int kPermissionTries = 3;
std::atomic<int> g_joined_osd_pause_ms{1000};

// Descriptors opened here and not yet closed: a number is closed once, even when a record still holds
// it after a broken-FIFO recovery closed it (the number may since belong to something else).
std::mutex g_open_fds_lock;
std::set<int> g_open_fds;

// Four characters take in the end of a three-letter word, so this is an exact match: OSD matches,
// OSD2 does not.
bool word_is(const char *name, const char *word) { return strncmp(name, word, 4) == 0; }

bool record_has_fifo(const char *name) {
  for (const char *w : {"MDC", "OSD", "VFS", "KVS"}) {
    if (word_is(name, w)) return true;
  }
  return false;
}

// A read end registered in the epoll set, or -1 (logged with what failed).
int open_and_register(const std::string &path, const char *open_fail, const char *add_fail) {
  // O_NONBLOCK lets the open return at once when no writer has the FIFO open; without it the call
  // would wait for one. O_CLOEXEC keeps the descriptor out of programs the agent runs.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, %s <%s>", strerror(errno), open_fail, path.c_str());
    return -1;
  }
  {
    // Recorded before the epoll step because close_monitor_fifo_fd closes only numbers in the set;
    // otherwise the failure path below would leave the descriptor open.
    std::lock_guard<std::mutex> g(g_open_fds_lock);
    g_open_fds.insert(fd);
  }
  struct epoll_event ev {};
  // Edge-triggered: epoll reports new input once, so the reader has to read until nothing is left,
  // or the rest waits for the next write.
  ev.events = EPOLLIN | EPOLLET;
  ev.data.fd = fd;
  if (epoll_ctl(g_monitor_epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, %s", strerror(errno), add_fail);
    (void)close_monitor_fifo_fd(fd);
    return -1;
  }
  return fd;
}

// Epoll removal, close and file removal; 0, or 501013 when the epoll removal failed.
int drop_fifo(int fd, const std::string &path) {
  int ret = 0;
  // Removal from epoll comes before the close, while the number still means this FIFO. If it
  // fails, the close and the file removal go on and only the return value tells.
  if (del_fd_from_hb_epoll(fd) != 0) ret = DA_ERR_PROCESS_MONITOR;
  (void)close_monitor_fifo_fd(fd);
  (void)norvane_del_fifo(path.c_str());
  return ret;
}

bool is_shared_osd_fd_in_use(int fd) {
  return fd == get_joined_osd_fifo_fd() && joined_osd_instance_count() > 0;
}

}  // namespace

bool creates_fifo(const char *name) {
  for (const char *w : {"MDC", "OSD", "VBS", "VFS", "KVS"}) {
    if (word_is(name, w)) return true;
  }
  return false;
}

std::string monitor_fifo_path(const char *name, const char *para) {
  // The file name is para, underscore, name: VFS with para 2 gives fifo/2_VFS, and the shared OSD
  // FIFO, with an empty para, is fifo/_OSD. A path over 254 characters, not counting the root
  // prefix, comes back empty, which creating and opening take as a failure.
  std::string p = nrv_rooted(std::string(g_agent_fifo_dir) + "/fifo/" + para + "_" + name);
  return p.size() > kFifoPathMax + strlen(nrv_root()) ? std::string() : p;
}

int norvane_create_fifo(const char *path) {
  if (shell_operate_for_operate_file("create_fifo", path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to create file :%s ", path);
    return 1;
  }
  return 0;
}

int norvane_del_fifo(const char *path) {
  if (shell_operate_for_operate_file("rm_file", path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to del file :%s ", path);
    return 1;
  }
  return 0;
}

int change_proccess_fifo_permission(const char *path) {
  bool done = false;
  for (int i = 0; i < kPermissionTries && !done; ++i) {
    done = shell_operate_for_operate_file("chown_file", path) == 0;
    if (done) {
      ORU_LOG(ORU_LOG_INFO, "Success to chown file :%s", path);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "Failed to chown file :%s ", path);
    }
  }
  if (!done) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to chown file :%s ", path);
    return 1;
  }
  for (int i = 0; i < kPermissionTries; ++i) {
    if (shell_operate_for_operate_file("chmod_file", path) == 0) {
      ORU_LOG(ORU_LOG_INFO, "Success to chmod file :%s", path);
      return 0;
    }
    ORU_LOG(ORU_LOG_ERROR, "Failed to chmod file :%s ", path);
  }
  ORU_LOG(ORU_LOG_ERROR, "Failed to chmod file :%s ", path);
  return 1;
}

int create_fifo_for_process(const char *name, const char *para) {
  if (name == nullptr || para == nullptr) return -4;
  if (!creates_fifo(name)) {
    ORU_LOG(ORU_LOG_INFO, "ok, process(%s) and para(%s) no need create fifo", name, para);
    return -1;
  }
  const bool osd = word_is(name, "OSD");
  // The instance is counted before any work, so of several OSDs only the first goes on to make the
  // file. Each failure further down takes it out again; otherwise the next OSD would count as
  // second and wait for a FIFO that was not made.
  if (osd && add_joined_osd_instance(para) > 1) {
    // The first OSD may still be making the shared FIFO.
    std::this_thread::sleep_for(std::chrono::milliseconds(g_joined_osd_pause_ms.load()));
    return get_joined_osd_fifo_fd();
  }
  std::string path = monitor_fifo_path(name, osd ? "" : para);
  ORU_LOG(ORU_LOG_INFO, "create_fifo_for_process...file name is:%s,osd is:%s", path.c_str(), para);
  if (path.empty()) {
    if (osd) (void)remove_joined_osd_instance(para);
    return -4;
  }
  if (norvane_del_fifo(path.c_str()) != 0 || norvane_create_fifo(path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear fifo for [%s] error", path.c_str());
    if (osd) (void)remove_joined_osd_instance(para);
    return -4;
  }
  if (change_proccess_fifo_permission(path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "change permission and owner for [%s] error\n", path.c_str());
    if (osd) (void)remove_joined_osd_instance(para);
    return -4;
  }
  int fd = open_and_register(path, "Open fifo error", "Add fifo to epoll error");
  if (fd < 0) {
    if (osd) (void)remove_joined_osd_instance(para);
    return -4;
  }
  if (osd) set_joined_osd_fifo_fd(fd);
  return fd;
}

// Opens a FIFO that already exists: unlike create_fifo_for_process it makes no file and doesn't
// count an OSD instance.
int open_fifo(const char *name, const char *para) {
  if (name == nullptr || para == nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "input parameter process is null");
    return -1;
  }
  if (strncmp(name, "ZK", 2) == 0) return -1;
  const bool osd = word_is(name, "OSD");
  std::string path = monitor_fifo_path(name, osd ? "" : para);
  ORU_LOG(ORU_LOG_DEBUG, "open_fifo_for_process...%s", path.c_str());
  if (path.empty()) return -1;
  int fd = open_and_register(path, "Open fifo error", "Add fifo to epoll error\n");
  if (fd >= 0 && osd) set_joined_osd_fifo_fd(fd);
  return fd;
}

int delete_fifo_for_only(const char *name, const char *para, int fd) {
  if (name == nullptr || para == nullptr) return 1;
  if (!creates_fifo(name)) {
    ORU_LOG(ORU_LOG_INFO, "ok, process(%s) and para(%s) no need delete fifo", name, para);
    return 1;
  }
  const bool osd = word_is(name, "OSD");
  // The instance has to leave before drop_fifo runs, because close_monitor_fifo_fd refuses the
  // shared descriptor while instances remain. While others are left, file and descriptor stay.
  if (osd && remove_joined_osd_instance(para) > 0) {
    ORU_LOG(ORU_LOG_INFO, "nodeed delete_fifo_for_process(%s) para(%s)", name, para);
    return 0;
  }
  std::string path = monitor_fifo_path(name, osd ? "" : para);
  ORU_LOG(ORU_LOG_INFO, "delete_fifo_for_process...%s", path.c_str());
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "Del fifo %s error[%d]", path.c_str(), fd);
    return 1;
  }
  // Held until return, so the epoll removal, the close and the reset of the shared descriptor
  // happen under one lock.
  PthreadLock hold(&g_monitor_epoll_fd_mutex);
  int ret = drop_fifo(fd, path);
  if (osd) set_joined_osd_fifo_fd(-1);
  return ret;
}

// Takes neither the list lock nor the epoll lock itself; unlike delete_fifo_for_only, it gets the
// descriptor from the record and clears it there.
int delete_fifo_for_process_no_safe(const char *name, const char *para) {
  if (name == nullptr || para == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "delete_fifo_for_process_no_safe input para is NULL");
    return 1;
  }
  if (!record_has_fifo(name)) {
    ORU_LOG(ORU_LOG_INFO, "ok, process(%s) and para(%s) no need delete fifo", name, para);
    return 0;
  }
  process_node_s *node = find_process_by_name_and_para_no_safe(name, para);
  if (node == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Del fifo,Not found[%s,%s]!", name, para);
    return DA_ERR_PROCESS_MONITOR;
  }
  const bool osd = word_is(name, "OSD");
  if (osd && remove_joined_osd_instance(para) > 0) {
    ORU_LOG(ORU_LOG_INFO, "nodeed delete_fifo_for_process(%s) para(%s)", name, para);
    node->process.fifo_fd = -1;
    return 0;
  }
  std::string path = monitor_fifo_path(name, osd ? "" : para);
  ORU_LOG(ORU_LOG_INFO, "delete_fifo_for_process...%s", path.c_str());
  int fd = node->process.fifo_fd;
  if (fd <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "Del fifo %s error[%d]\n", path.c_str(), fd);
    return DA_ERR_PROCESS_MONITOR;
  }
  node->process.fifo_fd = -1;
  int ret = drop_fifo(fd, path);
  if (osd) set_joined_osd_fifo_fd(-1);
  return ret;
}

int close_monitor_fifo_fd(int fd) {
  if (fd < 0) return 0;
  if (is_shared_osd_fd_in_use(fd)) return 0;
  std::lock_guard<std::mutex> g(g_open_fds_lock);
  // Taking the number out and closing it happen under the same lock, so of two callers with the
  // same number only one closes it; the other gets 0.
  if (g_open_fds.erase(fd) == 0) return 0;
  close(fd);
  return 1;
}

int del_fd_from_hb_epoll(int fd) {
  if (epoll_ctl(g_monitor_epoll_fd, EPOLL_CTL_DEL, fd, nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, Del fifo from epoll error[%d]", strerror(errno), fd);
    return 1;
  }
  return 0;
}

void TEST_set_joined_osd_pause_ms(int ms) { g_joined_osd_pause_ms = ms; }
