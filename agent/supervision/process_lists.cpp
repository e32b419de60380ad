// The seven lists, the name rules and the lookups over them.
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

#include "process_monitor.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"
#include "supervision_helpers.h"

process_monitor_list_t g_process_monitor_lists;
const process_name_manager g_process_name_list[PROCESS_NAME_LIST_NUM] = {
    {"MDC"}, {"JBODMNG"}, {"WQV"}, {"OPENSM"}, {"VFS"}, {"ZK"}, {"OSD"}, {"KVS"},
};

int g_uvi_stop_osd_service = 0;

PthreadLock::PthreadLock(pthread_mutex_t *m) : m_(m) {
  int r = pthread_mutex_lock(m_);
  if (r != 0 && r != EDEADLK) {
    ORU_LOG(ORU_LOG_ERROR, "mutex lock failed: %d", r);
    abort();
  }
  held_ = r == 0;
}

PthreadLock::~PthreadLock() {
  if (!held_) return;
  int r = pthread_mutex_unlock(m_);
  if (r != 0 && r != EPERM) {
    ORU_LOG(ORU_LOG_ERROR, "mutex unlock failed: %d", r);
    abort();
  }
}

namespace {

process_monitor_t *const kAllLists[] = {
    &g_process_monitor_lists.zk_process_monitor,  &g_process_monitor_lists.osd_process_monitor,
    &g_process_monitor_lists.vfs_process_monitor, &g_process_monitor_lists.kvs_process_monitor,
    &g_process_monitor_lists.mdc_process_monitor, &g_process_monitor_lists.opensm_process_monitor,
    &g_process_monitor_lists.other_process_monitor,
};

// The heads must point at themselves before any thread looks at them.
struct ListHeadInit {
  ListHeadInit() {
    for (process_monitor_t *m : kAllLists) list_init_head(&m->process_monitor_list);
  }
} g_list_head_init;

using supervision_helpers::starts_with;

using supervision_helpers::node_of;

// The integer fields a name may set, each with its own width.
struct FieldRow {
  const char *name;
  size_t offset;
  size_t size;
};
constexpr FieldRow kFieldRows[] = {
    {"is_monitor", offsetof(process_s, is_monitor), sizeof(int)},
    {"out_reason", offsetof(process_s, out_reason), sizeof(int)},
    {"auto_in_times", offsetof(process_s, auto_in_times), sizeof(int)},
    {"auto_in_reason_last_time", offsetof(process_s, auto_in_reason_last_time), sizeof(int)},
    {"auto_in_check_times", offsetof(process_s, auto_in_check_times), sizeof(int)},
    {"avoid_shake_time", offsetof(process_s, avoid_shake_time), sizeof(int)},
    {"out_sys_resource", offsetof(process_s, out_sys_resource), sizeof(int)},
    {"vnode_id", offsetof(process_s, vnode_id), sizeof(nrv_u16)},
    {"add_flag", offsetof(process_s, add_flag), sizeof(ASYNC_ADD_OSD_FLAG)},
};
static_assert(sizeof(ASYNC_ADD_OSD_FLAG) == sizeof(int));

const FieldRow *field_row(const char *name) {
  if (name == nullptr) return nullptr;
  for (const FieldRow &row : kFieldRows) {
    if (starts_with(name, row.name)) return &row;
  }
  return nullptr;
}

}  // namespace

std::span<process_monitor_t *const> all_process_monitors() { return kAllLists; }

void process_monitor_lists_reset() {
  for (process_monitor_t *m : kAllLists) {
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    while (list_is_empty(&m->process_monitor_list) == 0) {
      process_node_s *node = node_of(m->process_monitor_list.next);
      list_del_node(&node->head);
      delete node;
    }
  }
}

int get_process_monitor(const char *process_name, process_monitor_t **monitor) {
  if (process_name == nullptr || monitor == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "process name is null.");
    return 1;
  }
  process_monitor_list_t &l = g_process_monitor_lists;
  if (starts_with(process_name, "ZK")) {
    *monitor = &l.zk_process_monitor;
  } else if (starts_with(process_name, "MDC")) {
    *monitor = &l.mdc_process_monitor;
  } else if (starts_with(process_name, "OSD")) {
    *monitor = &l.osd_process_monitor;
  } else if (starts_with(process_name, "VFS")) {
    *monitor = &l.vfs_process_monitor;
  } else if (starts_with(process_name, "KVS")) {
    *monitor = &l.kvs_process_monitor;
  } else if (starts_with(process_name, "OPENSM")) {
    *monitor = &l.opensm_process_monitor;
  } else {
    *monitor = &l.other_process_monitor;
  }
  return 0;
}

int process_monitor_lists_is_empty() {
  for (process_monitor_t *m : kAllLists) {
    if (list_is_empty(&m->process_monitor_list) == 0) return 0;
  }
  ORU_LOG(ORU_LOG_DEBUG, "g_monitor_process is empty.");
  return 1;
}

int add_process_to_process_monitor(const char *process_name, process_node_s *node) {
  process_monitor_t *monitor = nullptr;
  if (node == nullptr || get_process_monitor(process_name, &monitor) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add process to monitor list input para error");
    return 1;
  }
  std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
  list_add_tail(&node->head, &monitor->process_monitor_list);
  return 0;
}

int check_process_name(const char *name) {
  if (name != nullptr) {
    for (const process_name_manager &row : g_process_name_list) {
      if (strncmp(name, row.process_name, PROCESS_NAME_LEN) == 0) return 0;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "check_process_name is error, p_process=%s", name == nullptr ? "null" : name);
  return -1;
}

int check_process_para(const char *name, const char *para) {
  if (name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "check_process_para is NULL, p_process=null, p_para=%s.", para == nullptr ? "null" : para);
    return -1;
  }
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string quoted = OruShellQuote(name);
  if (quoted.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "check_process_para refused name");
    return 1;
  }
  std::string cmd = std::string(dir) + "norvane_agent_handle_monitor_process.sh monitor_process check_process_para " +
                    quoted;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to run cmd: %s", cmd.c_str());
    return 1;
  }
  if (strncmp(rsp.value, "TRUE", 4) != 0) return 3;
  if (para == nullptr || para[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "check_process_para is NULL, p_process=%s, p_para=%s.", name,
            para == nullptr ? "null" : para);
    return -1;
  }
  return 2;
}

int check_process_in_memory(const char *name, const char *para, process_node_s **node) {
  process_monitor_t *monitor = nullptr;
  if (name == nullptr || node == nullptr) return -1;
  if (get_process_monitor(name, &monitor) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "error, get monitor list is null by process name(%s)", name);
    return -1;
  }
  int para_kind = check_process_para(name, para);
  if (para_kind != 2 && para_kind != 3) {
    ORU_LOG(ORU_LOG_ERROR, "p_para is NULL.");
    return -1;
  }
  int process_num = 0;
  {
    std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &monitor->process_monitor_list) {
      process_node_s *n = node_of(pos);
      bool match = para_kind == 2 ? strcmp(n->process.name, name) == 0 && strcmp(n->process.para, para) == 0
                                  : strncmp(n->process.name, name, PROCESS_NAME_LEN) == 0;
      if (match) {
        ++process_num;
        *node = n;
      }
    }
  }
  if (process_num > 1) {
    ORU_LOG(ORU_LOG_ERROR, "process_num redundantly error, process_num=%d.", process_num);
    return -1;
  }
  return process_num == 1 ? 0 : -2;
}

static int ReturnProcessStatus(int process_num) {
  if (process_num > 1) {
    ORU_LOG(ORU_LOG_ERROR, "process num redundantly error, process_num=%d.", process_num);
    return -1;
  }
  if (process_num == 1) return 0;
  ORU_LOG(ORU_LOG_DEBUG, "process num is 0.");
  return -2;
}

int check_process_in_memory_no_safe(const char *name, const char *para, process_node_s **node) {
  process_monitor_t *monitor = nullptr;
  if (name == nullptr || node == nullptr || get_process_monitor(name, &monitor) != 0) return -1;
  bool needs_para = starts_with(name, "OSD") || starts_with(name, "VFS") || starts_with(name, "KVS") ||
                    starts_with(name, "ZK");
  if (needs_para && (para == nullptr || para[0] == '\0')) {
    ORU_LOG(ORU_LOG_ERROR, "p_para is NULL.");
    return -1;
  }
  int process_num = 0;
  list_head_t *pos = nullptr;
  list_for_each(pos, &monitor->process_monitor_list) {
    process_node_s *n = node_of(pos);
    bool match = needs_para ? strcmp(n->process.name, name) == 0 &&
                                  strncmp(n->process.para, para, PROCESS_PARA_LEN) == 0
                            : starts_with(name, n->process.name);
    if (match) {
      ++process_num;
      *node = n;
    }
  }
  return ReturnProcessStatus(process_num);
}

int process_monitor_get_process(const char *name, const char *para, process_node_s *copy) {
  if (name == nullptr || para == nullptr || copy == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_process is null");
    return 1;
  }
  if (process_monitor_lists_is_empty() == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "no have process");
    return 1;
  }
  process_monitor_t *monitor = nullptr;
  (void)get_process_monitor(name, &monitor);
  std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
  int para_kind = check_process_para(name, para);
  if (para_kind != 2 && para_kind != 3) {
    ORU_LOG(ORU_LOG_ERROR, "process type:%s p_para is NULL.", name);
    return 1;
  }
  bool is_osd = strcasecmp(name, "OSD") == 0;
  list_head_t *pos = nullptr;
  list_for_each(pos, &monitor->process_monitor_list) {
    process_node_s *n = node_of(pos);
    bool match = false;
    if (para_kind == 2) {
      if (is_osd) {
        // An SSD card's partitions are supervised as <card serial>_<nn>; the card serial finds them.
        char real_sn[PROCESS_PARA_LEN] = {0};
        if (get_ssd_real_sn(n->process.para, real_sn, sizeof(real_sn)) != 0) continue;
        match = strcmp(n->process.name, name) == 0 && starts_with(para, real_sn);
      } else {
        match = strcmp(n->process.name, name) == 0 && strcmp(n->process.para, para) == 0;
      }
    } else {
      match = strncmp(n->process.name, name, PROCESS_NAME_LEN) == 0;
    }
    if (match) {
      *copy = *n;
      ORU_LOG(ORU_LOG_DEBUG, "process type:%s para:%s,found", name, para);
      return 0;
    }
  }
  return 1;
}

int check_process_monitor(const char *name) {
  process_monitor_t *monitor = nullptr;
  if (name == nullptr || get_process_monitor(name, &monitor) != 0) return 1;
  std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &monitor->process_monitor_list) {
    if (starts_with(node_of(pos)->process.name, name)) {
      ORU_LOG(ORU_LOG_INFO, "%s process is monitor", name);
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "%s process is not monitor", name);
  return 1;
}

int get_process_monitor_local(const char *name, process_monitor_t **copy) {
  process_monitor_t *monitor = nullptr;
  if (copy == nullptr || get_process_monitor(name, &monitor) != 0) return 1;
  auto *head = new (std::nothrow) process_monitor_t;
  if (head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc process_monitor_t failed.");
    return 1;
  }
  list_init_head(&head->process_monitor_list);
  *copy = head;
  std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &monitor->process_monitor_list) {
    auto *n = new (std::nothrow) process_node_s(*node_of(pos));
    if (n == nullptr) return 1;
    list_init_head(&n->head);
    list_add_tail(&n->head, &head->process_monitor_list);
  }
  return 0;
}

void free_process_monitor_local(process_monitor_t *copy) {
  if (copy == nullptr) return;
  while (list_is_empty(&copy->process_monitor_list) == 0) {
    process_node_s *n = node_of(copy->process_monitor_list.next);
    list_del_node(&n->head);
    delete n;
  }
  delete copy;
}

int get_offset(const char *name) {
  const FieldRow *row = field_row(name);
  return row == nullptr ? -1 : static_cast<int>(row->offset);
}

int update_monitor_process_from_memory(process_node_s *node, const char *field, int value) {
  const FieldRow *row = field_row(field);
  if (node == nullptr || row == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "para error,type is %s.", field == nullptr ? "null" : field);
    return 1;
  }
  char *at = reinterpret_cast<char *>(&node->process) + row->offset;
  if (row->size == sizeof(nrv_u16)) {
    nrv_u16 v = static_cast<nrv_u16>(value);
    memcpy(at, &v, sizeof(v));
  } else {
    memcpy(at, &value, sizeof(value));
  }
  return 0;
}

void set_process_path(process_node_s *node, const char *disk_name) {
  if (node == nullptr || disk_name == nullptr) return;
  snprintf(node->process.path, sizeof(node->process.path), "/dev/%s", disk_name);
}

void agent_process_init_out_reason_specail(out_reason_specail_t *out_specail, int detail_retcode) {
  if (out_specail == nullptr) return;
  memset(out_specail, 0, sizeof(*out_specail));
  if (detail_retcode == -160024) out_specail->higth_level2_specail.stat = 1;
}

int get_osd_pool_id(const char *disk_serial, nrv_u16 *pool_id) {
  if (disk_serial == nullptr || pool_id == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is NULL.");
    return -1;
  }
  if (process_monitor_lists_is_empty() == 1) return -2;
  process_monitor_t &m = g_process_monitor_lists.osd_process_monitor;
  size_t len = strnlen(disk_serial, PROCESS_PARA_LEN);
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &m.process_monitor_list) {
    process_node_s *n = node_of(pos);
    if (strncmp(n->process.para, disk_serial, len) == 0) {
      *pool_id = n->poolId;
      ORU_LOG(ORU_LOG_DEBUG, "get osd pool_id[%d] success", n->poolId);
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_DEBUG, "failed to get_osd_pool_id:%s", disk_serial);
  return -1;
}
