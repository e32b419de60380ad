#include "service_stop.h"

#include <string.h>

#include <functional>
#include <mutex>
#include <string>

#include "client_pool/agent_cluster_entries.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "heartbeat_fifo.h"
#include "monitor_file.h"
#include "monitor_load.h"
#include "presence.h"
#include "process_monitor.h"
#include "script_line.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kStopTimeout = 600;

struct stop_name {
  char letter;
  const char *name;
  const char *op;
};
constexpr stop_name kNames[] = {
    {'v', "VBS", "stop_vbs"}, {'f', "VFS", "stop_vfs"}, {'k', "KVS", "stop_kvs"}, {'m', "MDC", "stop_mdc"},
    {'z', "ZK", "stop_zk"},   {'o', "OSD", "stop_osd"}, {'e', "WQV", "stop_wqv"},
};

void GetObjNameAndOp(char letter, char *name, char *op) {
  for (const stop_name &n : kNames) {
    if (n.letter != letter) continue;
    snprintf(name, 32, "%s", n.name);
    snprintf(op, 64, "%s", n.op);
    return;
  }
}

void ProcOsd(char letter, char *name, char *op) {
  GetObjNameAndOp(letter, name, op);
  init_refresh_osd_process(NO_POOL_ID);
  g_uvi_stop_osd_service = 1;
}

void flushNvdimm(char, char *, char *) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent stop service:flush nvdimm");
  g_uvi_stop_osd_service = 1;
  PthreadLock lock(&g_monitor_op_osd_mutex);
  (void)stop_monitor_all("OSD");
}

int run_component(const char *op, const char *name) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent stop %s server", name);
  std::string cmd = script_line("norvane_agent_handle.sh", {op});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
    return 1;
  }
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, kStopTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent stop %s server failed", name);
    return 1;
  }
  return 0;
}

int copy_file_to_usb() {
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(file, sizeof(file)) != 0 || refresh_file_to_usb(file) != 0) {
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

// Removes the nodes the test picks, each from the file (with the pool file_pool gives), its FIFO and
// the list. Caller holds g_monitor_epoll_fd_mutex.
void remove_nodes(process_monitor_t &m, const std::function<bool(const process_node_s &)> &pick,
                  const std::function<nrv_u16(const process_node_s &)> &file_pool) {
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  list_head_t *pos = nullptr;
  list_head_t *next = nullptr;
  list_for_each_safe(pos, next, &m.process_monitor_list) {
    process_node_s *n = list_entry(pos, process_node_s, head);
    if (!pick(*n)) continue;
    (void)del_monitor_process_from_file(n->process.name, file_pool(*n), n->process.para, "");
    (void)delete_fifo_for_process_no_safe(n->process.name, n->process.para);
    list_del_node(&n->head);
    delete n;
  }
}

bool name_checked(const char *name) {
  if (name == nullptr || check_process_name(name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process name is error.");
    return false;
  }
  return true;
}

}  // namespace

bool cache_type_is_nvdimm(const char *t) {
  if (t == nullptr) return false;
  return strncmp("nvdimm", t, strlen(t)) == 0 && strlen(t) <= strlen("nvdimm");
}

int get_pool_media_cache_type(nrv_u16 pool_id, char *cache_type) {
  if (cache_type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter null.");
    return 1;
  }
  char conf[128] = {0};
  norvane_agent_get_osd_conf(pool_id, conf, sizeof(conf));
  std::string cmd = script_line("norvane_agent_handle.sh", {"get_cache_type", conf});
  if (cmd.empty()) return 1;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kStopTimeout);
  if (rsp.status != 0) return 1;
  snprintf(cache_type, 64, "%.63s", rsp.value);
  ORU_LOG(ORU_LOG_DEBUG, "success to get cache_type:%s", cache_type);
  return 0;
}

int flush_nvdimm() {
  ORU_LOG(ORU_LOG_INFO, "start to flush cache data to disk......");
  std::string cmd = script_line("norvane_agent_handle.sh", {"flush_nvdimm"});
  shell_rsp rsp{};
  if (cmd.empty()) {
    rsp.status = 1;
  } else {
    shell_operate(cmd.c_str(), &rsp, kStopTimeout);
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "flush cache failed when execute flush_nvdimm.sh shell script");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "end to flush cache data to disk");
  return 0;
}

int stop_osd_by_pool(nrv_u16 pool_id) {
  ORU_LOG(ORU_LOG_INFO, "start to stop pool[%d] osd", pool_id);
  std::string cmd = pool_id == NO_POOL_ID
                        ? script_line("norvane_agent_handle.sh", {"stop_osd"})
                        : script_line("norvane_agent_handle.sh", {"stop_pool_osd", std::to_string(pool_id)});
  shell_rsp rsp{};
  if (cmd.empty()) {
    rsp.status = 1;
  } else {
    shell_operate_by_component(cmd.c_str(), &rsp, kStopTimeout);
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent stop pool[%d] osd failed", pool_id);
    return 1;
  }
  return 0;
}

int stop_monitor(const char *process_name, const char *manager_ip, nrv_u16 pool_id) {
  ORU_LOG(ORU_LOG_INFO, "stop_monitor start, p_process=%s", process_name == nullptr ? "null" : process_name);
  if (!name_checked(process_name)) return DA_ERR_PROCESS_MONITOR;
  if (process_monitor_lists_is_empty() == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "g_monitor_process is empty.");
    return 0;
  }
  process_monitor_t *m = nullptr;
  if (get_process_monitor(process_name, &m) != 0 || m == nullptr) return 1;
  bool vfs = strncmp(process_name, "VFS", 3) == 0;
  bool kvs = strncmp(process_name, "KVS", 3) == 0;
  if ((vfs || kvs) && manager_ip == nullptr) return 1;
  {
    PthreadLock epoll_lock(&g_monitor_epoll_fd_mutex);
    if (vfs) {
      if (clear_vfs_resource() != 0) {
        ORU_LOG(ORU_LOG_ERROR, "clear_vfs_resource error.");
        return 1;
      }
      remove_nodes(*m, [&](const process_node_s &n) { return vfs_belongs_cluster(manager_ip, n.process.para) == 1; },
                   [](const process_node_s &n) { return n.poolId; });
    } else if (kvs) {
      remove_nodes(*m, [&](const process_node_s &n) { return kvs_belongs_cluster(manager_ip, n.process.para) == 1; },
                   [](const process_node_s &n) { return n.poolId; });
    } else {
      // For all pools each OSD entry is marked under its own pool; records without a pool as such.
      remove_nodes(*m, [&](const process_node_s &n) { return pool_id == NO_POOL_ID || n.poolId == pool_id; },
                   [](const process_node_s &n) { return n.poolId; });
    }
  }
  return copy_file_to_usb();
}

int stop_monitor_all(const char *process_name) {
  ORU_LOG(ORU_LOG_DEBUG, "stop_monitor start, p_process=%s", process_name == nullptr ? "null" : process_name);
  if (!name_checked(process_name)) return DA_ERR_PROCESS_MONITOR;
  if (process_monitor_lists_is_empty() == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "g_monitor_process is empty.");
    return 0;
  }
  if (strncmp(process_name, "VFS", 3) == 0 && clear_vfs_resource() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_vfs_resource error.");
    return 1;
  }
  process_monitor_t *m = nullptr;
  if (get_process_monitor(process_name, &m) != 0 || m == nullptr) return 1;
  {
    PthreadLock epoll_lock(&g_monitor_epoll_fd_mutex);
    remove_nodes(*m, [](const process_node_s &) { return true; }, [](const process_node_s &n) { return n.poolId; });
  }
  return copy_file_to_usb();
}

int handleStopProcess(char letter, const char *process_name, const char *op) {
  int result = 0;
  if (letter != 'v') {
    PthreadLock lock(&g_monitor_op_osd_mutex);
    if (stop_monitor_all(process_name) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "norvane_agent stop %s monitor failed", process_name);
      result = 1;
    }
  }
  if (op == nullptr || op[0] == '\0') return 1;
  if (run_component(op, process_name) != 0) result = 1;
  return result;
}

int stop_process(char letter) {
  char name[32] = {0};
  char op[64] = {0};
  if (letter == 'o') {
    ProcOsd(letter, name, op);
  } else if (letter == 'n') {
    flushNvdimm(letter, name, op);
    return flush_nvdimm() != 0 ? 1 : 0;
  } else {
    GetObjNameAndOp(letter, name, op);
  }
  return handleStopProcess(letter, name, op);
}

int ExecuteStopServerCommand(const char *process_name, const char *op) {
  int result = 0;
  {
    PthreadLock lock(&g_monitor_op_osd_mutex);
    int r = stop_monitor_all(process_name);
    if (r != 0) {
      ORU_LOG(ORU_LOG_ERROR, "norvane_agent stop %s monitor failed", process_name);
      result = r;
    }
  }
  if (run_component(op, process_name) != 0) result = 1;
  return result;
}

namespace {

// Runs "stop_manager_<kind>" for the manager's processes of that kind: 0, or 1 with a log line.
int run_manager_stop(const char *kind, const char *manager_ip) {
  std::string cmd = script_line("norvane_agent_handle.sh", {std::string("stop_manager_") + kind, manager_ip});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kStopTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent stop manager_ip[%s] %s failed", manager_ip, kind);
    return 1;
  }
  return 0;
}

}  // namespace

int stop_vbs_by_manager_ip(const char *process_name, const char *manager_ip, nrv_u16) {
  if (process_name == nullptr || manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter error");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "start to stop manager[%s] vbs", manager_ip);
  return run_manager_stop("vbs", manager_ip);
}

int stop_vfs_by_manager_ip(const char *process_name, const char *manager_ip, nrv_u16 pool_id) {
  if (process_name == nullptr || manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter error");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "start to stop manager[%s] vfs", manager_ip);
  if (stop_monitor(process_name, manager_ip, pool_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent stop manager[%s] vfs monitor failed", manager_ip);
    return 1;
  }
  return run_manager_stop("vfs", manager_ip);
}

int stop_server_by_type(const norvane_server_req_t *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "server_req");
    return DA_ERR_PARA;
  }
  char type[sizeof(req->type) + 1] = {0};
  memcpy(type, req->type, sizeof(req->type));
  char ip[sizeof(req->manager_ip) + 1] = {0};
  memcpy(ip, req->manager_ip, sizeof(req->manager_ip));
  size_t len = strlen(type);
  // A type matches a word it begins; an empty type matches none.
  auto is = [&](const char *word) { return len > 0 && strncmp(type, word, len) == 0 && len <= strlen(word); };
  if (is("mdc")) return ExecuteStopServerCommand("MDC", "stop_mdc");
  if (is("zk")) return ExecuteStopServerCommand("ZK", "stop_zk");
  if (is("vbs")) return stop_vbs_by_manager_ip("VBS", ip, req->pool_id);
  if (is("vfs")) return stop_vfs_by_manager_ip("VFS", ip, req->pool_id);
  if (is("kvs")) return 0;
  if (is("osd")) {
    ORU_LOG(ORU_LOG_INFO, "norvane_agent stop service:flush nvdimm");
    g_uvi_stop_osd_service = 1;
    {
      PthreadLock lock(&g_monitor_op_osd_mutex);
      if (stop_monitor("OSD", ip, req->pool_id) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "norvane_agent stop pool[%d] osd monitor failed", req->pool_id);
        return 1;
      }
    }
    if (req->pool_id == NO_POOL_ID) {
      if (flush_nvdimm() != 0) {
        ORU_LOG(ORU_LOG_ERROR, "flush pool[%hu] nvdimm cache failed.", req->pool_id);
        return 1;
      }
    } else {
      char cache_type[64] = {0};
      if (get_pool_media_cache_type(req->pool_id, cache_type) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "get pool[%hu] media cache_type failed.", req->pool_id);
        return 1;
      }
      ORU_LOG(ORU_LOG_INFO, "get pool_id[%hu] cache_type[%s]", req->pool_id, cache_type);
      if (cache_type_is_nvdimm(cache_type) && flush_nvdimm() != 0) {
        ORU_LOG(ORU_LOG_ERROR, "flush pool[%hu] nvdimm cache failed.", req->pool_id);
        return 1;
      }
    }
    init_refresh_osd_process(req->pool_id);
    return stop_osd_by_pool(req->pool_id);
  }
  ORU_LOG(ORU_LOG_ERROR, "stop_server input type error:%s", type);
  return 1;
}
