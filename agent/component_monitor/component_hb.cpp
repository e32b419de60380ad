#include "component_monitor/component_hb.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr size_t kPathMax = 511;
constexpr int kReadRetries = 5;

struct hb_mon_entry {
  hb_callback hb_handler = nullptr;
  process_logo logo{};
  nrv_u32 hb_cache_flag = 0;
  int fd_w = -1;
  core_agent_msg_t hb{};
};

struct beartbeat_map {
  std::mutex lock;
  bool ready = false;  // set by component_hb_init
  std::map<int, std::unique_ptr<hb_mon_entry>> map;
};
beartbeat_map g_beartbeat_map;
hb_callback g_default_handler = nullptr;

std::string fifo_dir(const process_logo &logo) { return nrv_rooted(std::string(logo.install_path) + "/fifo/"); }

void close_fd(int fd) {
  if (fd >= 0) close(fd);
}

int get_proc_key(const process_logo &logo, hb_mon_entry **entry) {
  for (auto &[key, e] : g_beartbeat_map.map) {
    if (process_logo_same(e->logo, logo)) {
      if (entry != nullptr) *entry = e.get();
      return key;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "no found process(component_type=%s process_type=%s clusterId=%u nodeId=%s)",
          logo.component_type, logo.process_type, logo.clusterId, logo.para);
  if (entry != nullptr) *entry = nullptr;
  return -1;
}

void hb_mon_save(int key, std::unique_ptr<hb_mon_entry> entry) {
  auto it = g_beartbeat_map.map.find(key);
  if (it != g_beartbeat_map.map.end()) {
    // A stale entry with the same read descriptor number: its read end is the new key, keep it open.
    ORU_LOG(ORU_LOG_INFO, "del old entry(component_name=%s proc_type=%s)", it->second->logo.component_type,
            it->second->logo.process_type);
    close_fd(it->second->fd_w);
    g_beartbeat_map.map.erase(it);
  }
  g_beartbeat_map.map.emplace(key, std::move(entry));
}

void hb_mon_del(int key) {
  auto it = g_beartbeat_map.map.find(key);
  if (it != g_beartbeat_map.map.end()) {
    close_fd(it->second->fd_w);
    g_beartbeat_map.map.erase(it);
  }
  close_fd(key);
}

void hb_try_create_fifo_path(const process_logo &logo) {
  std::string dir = fifo_dir(logo);
  if (shell_operate_for_operate_file("create_dir", dir.c_str()) != 0) ORU_LOG(ORU_LOG_ERROR, "mk dir fail,%s;", dir.c_str());
  if (shell_operate_for_operate_file("chmod_file", dir.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Chmod dir permission fail(%s)", dir.c_str());
  }
}

int hb_del_fifo(const process_logo &logo) {
  std::string path = component_fifo_path(logo);
  if (path.empty() || shell_operate_for_operate_file("rm_file", path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "rm fifo,%s;%s;%s;%s;", logo.component_type, logo.process_type, logo.para, path.c_str());
    return 1;
  }
  return 0;
}

// Folder, old file removed, new FIFO made. 0 or 1.
int create_new_component_fifo(const process_logo &logo) {
  hb_try_create_fifo_path(logo);
  std::string path = component_fifo_path(logo);
  if (path.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "create fifo path fail");
    return 1;
  }
  (void)shell_operate_for_operate_file("rm_file", path.c_str());
  if (shell_operate_for_operate_file("create_fifo", path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Create fifo for [%s] error", path.c_str());
    return 1;
  }
  return 0;
}

// Both ends on the existing FIFO file. 0 or 1 (nothing left open).
int open_ends(const process_logo &logo, int *read_fd, int *write_fd, const char *read_fail, const char *write_fail) {
  std::string path = component_fifo_path(logo);
  int r = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (r < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, %s", strerror(errno), read_fail);
    return 1;
  }
  int w = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (w < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s, %s", strerror(errno), write_fail);
    close(r);
    return 1;
  }
  *read_fd = r;
  *write_fd = w;
  return 0;
}

int hb_create_fifo(const process_logo &logo, int *read_fd, int *write_fd) {
  if (create_new_component_fifo(logo) != 0) return 1;
  if (open_ends(logo, read_fd, write_fd, "open read fifo fail", "open write fifo fail") != 0) {
    hb_del_fifo(logo);
    return 1;
  }
  return 0;
}

// 0 a whole record, 1 error or short record, 2 nothing (end of file).
int hb_read_data(int fd, char *buf, size_t len) {
  if (fd < 0 || buf == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid parameter, fd[%d], buf[%p], len[%zu]", fd, static_cast<void *>(buf), len);
    return 1;
  }
  size_t got = 0;
  int retries = 0;
  while (got < len) {
    ssize_t n = read(fd, buf + got, len - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      ORU_LOG(ORU_LOG_DEBUG, "end of file");
      break;
    }
    if (errno == EAGAIN || errno == EINTR) {
      if (retries >= kReadRetries) {
        ORU_LOG(ORU_LOG_INFO, "socket ret EAGAIN,egain_times=%d exceeded threshold, errno=%d", retries, errno);
        if (got == 0) return 1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ++retries;
      ORU_LOG(ORU_LOG_INFO, "socket ret EAGAIN,egain_times=%d", retries);
      continue;
    }
    int err = errno;
    ORU_LOG(ORU_LOG_ERROR, "%s, error number = %d, error string = %s", "read msg fail", err, strerror(err));
    return 1;
  }
  if (got == 0) return 2;
  if (got == len) return 0;
  ORU_LOG(ORU_LOG_ERROR, "msg is to short(need len=%zu receive len=%zu)", len, got);
  return 1;
}

// Registers a filled entry with fresh ends under their read descriptor. 0, or 1 with both closed.
int register_entry(const process_logo &logo, hb_callback handler, int r, int w, int *key, const char *add_fail) {
  auto entry = std::make_unique<hb_mon_entry>();
  entry->hb_handler = handler;
  entry->logo = logo;
  entry->fd_w = w;
  hb_mon_save(r, std::move(entry));
  if (norvane_agent_add_io_ev(r, EV_READ, hb_io_handle, nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", add_fail);
    hb_mon_del(r);
    return 1;
  }
  if (key != nullptr) *key = r;
  return 0;
}

}  // namespace

std::string component_fifo_path(const process_logo &logo) {
  std::string p = fifo_dir(logo) + logo.process_type + "_" + logo.para + "_fifo";
  return p.size() > kPathMax ? std::string() : p;
}

void component_hb_set_default_handler(hb_callback handler) {
  std::lock_guard<std::mutex> g(g_beartbeat_map.lock);
  g_default_handler = handler;
}

void component_hb_init() {
  std::lock_guard<std::mutex> g(g_beartbeat_map.lock);
  g_beartbeat_map.ready = true;
}

int component_hb_add_mon(const process_logo *logo, hb_callback handler, int *key) {
  if (logo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input param is null");
    return 1;
  }
  std::lock_guard<std::mutex> g(g_beartbeat_map.lock);
  if (!g_beartbeat_map.ready) {
    ORU_LOG(ORU_LOG_ERROR, "fifo table not ready");
    return 1;
  }
  hb_mon_entry *old = nullptr;
  int k = get_proc_key(*logo, &old);
  if (k >= 0) {
    if (old->hb_handler == nullptr && handler != nullptr) {
      old->hb_handler = handler;
      ORU_LOG(ORU_LOG_INFO, "%s hb_handler has been replace", logo->process_type);
    }
    if (key != nullptr) *key = k;
    return 2;
  }
  int r = -1;
  int w = -1;
  if (hb_create_fifo(*logo, &r, &w) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create fifo fail");
    return DA_ERR_CREATE_FIFO_FAIL;
  }
  ORU_LOG(ORU_LOG_INFO, "%s_%s fifo in %s: %d", logo->process_type, logo->para, logo->component_type, r);
  if (register_entry(*logo, handler, r, w, key, "add io ev fail") != 0) {
    hb_del_fifo(*logo);
    return 1;
  }
  return 0;
}

int component_hb_del_mon(const process_logo *logo) {
  if (logo == nullptr) return 0;
  std::lock_guard<std::mutex> g(g_beartbeat_map.lock);
  if (!g_beartbeat_map.ready) return 0;
  int k = get_proc_key(*logo, nullptr);
  if (k < 0) {
    ORU_LOG(ORU_LOG_INFO, "can't found process(component_type=%s process_type=%s clusterId=%u process=%s)",
            logo->component_type, logo->process_type, logo->clusterId, logo->para);
    return 0;
  }
  if (norvane_agent_rmv_io_ev(k, EV_READ) != 0) ORU_LOG(ORU_LOG_ERROR, "fd=%d no monitor", k);
  hb_mon_del(k);
  hb_del_fifo(*logo);
  return 0;
}

int create_new_component_fd(const process_logo *logo, int *key) {
  if (logo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input param is null");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "new fifo will be build. (component_type=%s, process_type=%s, process_id=%s)",
          logo->component_type, logo->process_type, logo->para);
  int r = -1;
  int w = -1;
  if (open_ends(*logo, &r, &w, "create read fifo fail", "create write fifo fail") != 0) return 1;
  return register_entry(*logo, g_default_handler, r, w, key, "add new io_ev failed");
}

void update_component_fd(int old_fd) {
  auto it = g_beartbeat_map.map.find(old_fd);
  if (it == g_beartbeat_map.map.end()) {
    ORU_LOG(ORU_LOG_ERROR, "can't find fd");
    return;
  }
  process_logo logo = it->second->logo;
  int key = -1;
  if (create_new_component_fd(&logo, &key) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add new mon fail");
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "new fifo build successfully, old fifo will be remove. old fd: %d", old_fd);
  if (norvane_agent_rmv_io_ev(old_fd, EV_READ) != 0) ORU_LOG(ORU_LOG_ERROR, "fd=%d delete ev fail", old_fd);
  hb_mon_del(old_fd);
}

int component_create_fifo(const process_logo *logo) {
  if (logo == nullptr) return 1;
  std::lock_guard<std::mutex> g(g_beartbeat_map.lock);
  if (!g_beartbeat_map.ready) return 1;
  ORU_LOG(ORU_LOG_INFO, "try to create new component process fifo file.");
  if (create_new_component_fifo(*logo) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create fifo fail");
    return 1;
  }
  int k = get_proc_key(*logo, nullptr);
  if (k < 0) {
    ORU_LOG(ORU_LOG_ERROR, "get process:%s_%s failed", logo->component_type, logo->process_type);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "try to update component process fifo fd.");
  update_component_fd(k);
  return 0;
}

int component_hb_get(int key, core_agent_msg_t *hb) {
  if (hb == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return 1;
  }
  std::lock_guard<std::mutex> g(g_beartbeat_map.lock);
  auto it = g_beartbeat_map.map.find(key);
  if (it == g_beartbeat_map.map.end() || it->second->hb_cache_flag == 0) return 1;
  *hb = it->second->hb;
  it->second->hb_cache_flag = 0;
  return 0;
}

int change_component_fifo_permission(const char *path) {
  if (path == nullptr) return 1;
  if (shell_operate_for_operate_file("chown_file", path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to chown file(%s)", path);
    return 1;
  }
  if (shell_operate_for_operate_file("chmod_file", path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to chmod file(%s)", path);
    return 1;
  }
  return 0;
}

void hb_io_handle(ev_io_t *, int fd, int mask, void *) {
  if ((mask & EV_WRITE) != 0 || (mask & 0x20) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fd(%d) occur error event (0x%x)", fd, static_cast<unsigned>(mask));
    return;
  }
  core_agent_msg_t hb{};
  int ret = hb_read_data(fd, reinterpret_cast<char *>(&hb), sizeof(hb));
  std::lock_guard<std::mutex> g(g_beartbeat_map.lock);
  if (ret == 2) {
    ORU_LOG(ORU_LOG_INFO, "fd close, fd(%d)", fd);
    return;
  }
  if (ret == 1) {
    ORU_LOG(ORU_LOG_ERROR, "data error fifo will be rebuild, fd(%d)", fd);
    update_component_fd(fd);
    return;
  }
  hb.name[sizeof(hb.name) - 1] = '\0';
  hb.para[sizeof(hb.para) - 1] = '\0';
  ORU_LOG(ORU_LOG_DEBUG, "heart info,name=%s para=%s hb_flag=%d retcode=%d detail_retcode=%d", hb.name, hb.para,
          hb.hb_flag, hb.retcode, hb.detail_retcode);
  if (hb.hb_flag == 0) {
    ORU_LOG(ORU_LOG_INFO, "start heart name=%s para=%s retcode=%d detail_retcode=%d", hb.name, hb.para, hb.retcode,
            hb.detail_retcode);
  }
  auto it = g_beartbeat_map.map.find(fd);
  if (it == g_beartbeat_map.map.end()) {
    ORU_LOG(ORU_LOG_ERROR, "cant found process,fd(%d)", fd);
    return;
  }
  hb_mon_entry &e = *it->second;
  if (e.hb_handler != nullptr) {
    e.hb_handler(&e.logo, &hb);
  } else if (hb.hb_flag == 0) {
    e.hb = hb;
    e.hb_cache_flag = 1;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "no user subscribe fd(%d)", fd);
    ORU_LOG(ORU_LOG_INFO, "heart info,name=%s para=%s", hb.name, hb.para);
  }
}

void TEST_component_hb_reset() {
  std::lock_guard<std::mutex> g(g_beartbeat_map.lock);
  g_beartbeat_map.ready = false;
}

int TEST_component_hb_size() {
  std::lock_guard<std::mutex> g(g_beartbeat_map.lock);
  return static_cast<int>(g_beartbeat_map.map.size());
}

int TEST_component_hb_key(const process_logo &logo) {
  std::lock_guard<std::mutex> g(g_beartbeat_map.lock);
  for (auto &[key, e] : g_beartbeat_map.map) {
    if (process_logo_same(e->logo, logo)) return key;
  }
  return -1;
}
