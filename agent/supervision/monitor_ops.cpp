// File-then-memory operations on supervised processes.
#include <string.h>

#include <new>
#include <string>

#include "monitor_file.h"
#include "monitor_ops.h"
#include "supervision_seams.h"
#include "heartbeat_fifo.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"
#include "supervision_helpers.h"

namespace {

// Serialises lookup, build and link of memory adds, so two requests adding the same process at once
// cannot link two records (which would make every later lookup of it fail). Taken outside every list
// mutex.
std::mutex g_monitor_add_mutex;

using supervision_helpers::starts_with;
const char *text(const char *s) { return s == nullptr ? "null" : s; }

bool fits(const char *s, size_t len) { return s == nullptr || strnlen(s, len) < len; }

bool name_and_para_valid(const char *name, const char *para, const void *flag) {
  bool ok = flag != nullptr && name != nullptr && fits(name, PROCESS_NAME_LEN) && fits(para, PROCESS_PARA_LEN) &&
            check_process_name(name) == 0 && check_process_para(name, para) != -1;
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "process name or para is error, p_process=%s, p_para=%.64s.", text(name), text(para));
  }
  return ok;
}

process_monitor_t *monitor_of(const char *name) {
  process_monitor_t *m = nullptr;
  (void)get_process_monitor(name, &m);
  return m;
}

void copy_text(char *dst, size_t len, const char *src) {
  memset(dst, 0, len);
  if (src != nullptr) strncpy(dst, src, len - 1);
}

enum class DiskSource { kLookup, kBatch };

// The disk of an OSD by serial among its pool's media (a split SSD card's virtual disks or the HDDs),
// from the disk code or, for HDDs, from the caller's batch list when it has one.
int find_disk(DiskSource source, const dm_dev_lis_t *disk_list, nrv_u16 poolId, const char *serial, char *name,
              size_t len, int *slot) {
  storage_param pool{};
  if (norvane_agent_qry_pool_stoarge_info(poolId, &pool) != 0) return 1;
  dm_disk_info_t disk{};
  const int r = source == DiskSource::kBatch && disk_list != nullptr
                    ? separater_get_disk_info_by_sn_for_batch(&pool, serial, &disk, disk_list)
                    : separater_get_disk_info_by_sn(&pool, serial, &disk);
  if (r != 0) return r;
  // The caller's buffer bounds the name: a longer one is cut, as before.
  if (snprintf(name, len, "%s", disk.disk_name) < 0) name[0] = '\0';
  *slot = disk.disk_slot_id;
  return 0;
}

// Refreshes a record found in memory (shared by both add forms).
int refresh_found(const char *name, const char *para, nrv_u16 poolId, const monitor_flag_t *flag, DiskSource source,
                  const dm_dev_lis_t *disk_list, nrv_u16 vnode_id, nrv_u16 add_flag) {
  process_monitor_t *m = monitor_of(name);
  bool is_osd = starts_with(name, "OSD");
  {
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    process_node_s *node = nullptr;
    if (check_process_in_memory_no_safe(name, para, &node) != 0) return DA_ERR_PROCESS_MONITOR;
    process_s &p = node->process;
    p.update_flag = 0;
    p.write_conf_flag = 0;
    p.is_monitor = 0;
    p.fault_times = 0;
    p.need_start_flag = flag->need_start_flag;
    p.alarm_threshold = g_agent_sys_val.alarm_shreshold;
    if (is_osd && source == DiskSource::kBatch && (p.vnode_id != vnode_id || p.add_flag != add_flag)) {
      ORU_LOG(ORU_LOG_INFO, "[osd_monitor] update vnode_id or add_flag, vnode_id(from %d to %d), add_flag(from %d to %d)",
              p.vnode_id, vnode_id, p.add_flag, add_flag);
      p.vnode_id = vnode_id;
      p.add_flag = static_cast<ASYNC_ADD_OSD_FLAG>(add_flag);
    }
  }
  if (!is_osd) return 0;
  if (norvane_agent_qry_pool_stoarge_info(poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no found storage pool(%d) info", poolId);
    return DA_ERR_POOL_NOT_FOUND;
  }
  char disk[PROCESS_NAME_LEN * 2] = {0};
  int slot = 0;
  if (find_disk(source, disk_list, poolId, para, disk, sizeof(disk), &slot) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get disk info  error, sn=%s.", para);
    return DA_ERR_PROCESS_MONITOR;
  }
  std::lock_guard<std::mutex> lock(m->process_monitor_lock);
  process_node_s *node = nullptr;
  if (check_process_in_memory_no_safe(name, para, &node) != 0) return DA_ERR_PROCESS_MONITOR;
  memset(node->process.path, 0, sizeof(node->process.path));
  set_process_path(node, disk);
  node->process.slot = slot;
  return 0;
}

// Builds a new node; the disk of an OSD comes from `source`.
int build_node(const char *name, const char *para, nrv_u16 poolId, int alarm_flag, const monitor_flag_t *flag,
               nrv_u16 vnode_id, nrv_u16 add_flag, DiskSource source, const dm_dev_lis_t *disk_list) {
  auto *node = new (std::nothrow) process_node_s{};
  if (node == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_tmp_process failed.");
    return DA_ERR_PROCESS_MONITOR;
  }
  list_init_head(&node->head);
  int r = 0;
  if (starts_with(name, "OSD")) {
    if (norvane_agent_qry_pool_stoarge_info(poolId) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "no found storage pool(%d) info", poolId);
      r = DA_ERR_POOL_NOT_FOUND;
    } else {
      ORU_LOG(ORU_LOG_INFO, "start_osd_process load osd ko begin");
      if (norvane_agent_load_ko("osd_load_ko", poolId) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "start_osd_process OSD_LOAD_KO load ko fail~~~");
        r = DA_ERR_KO_LOAD;
      } else {
        ORU_LOG(ORU_LOG_INFO, "start_osd_process load osd ko end");
        copy_text(node->process.para, sizeof(node->process.para), para);
        node->process.vnode_id = vnode_id;
        node->process.add_flag = static_cast<ASYNC_ADD_OSD_FLAG>(add_flag);
        char disk[PROCESS_NAME_LEN * 2] = {0};
        int slot = 0;
        if (find_disk(source, disk_list, poolId, para, disk, sizeof(disk), &slot) != 0) {
          ORU_LOG(ORU_LOG_ERROR, "get disk info error, sn=%s.", para);
          r = DA_ERR_PROCESS_MONITOR;
        } else {
          set_process_path(node, disk);
          node->process.slot = slot;
        }
      }
    }
  } else if (starts_with(name, "ZK")) {
    copy_text(node->process.para, sizeof(node->process.para), para);
    node->process.slot = get_zk_slot();
    ORU_LOG(ORU_LOG_INFO, "zk slot is: %d", node->process.slot);
  } else if (check_other_name_to_add_process(name) == 0 || (para != nullptr && para[0] != '\0')) {
    copy_text(node->process.para, sizeof(node->process.para), para);
  }
  if (r == 0) r = AddProcessToMonitor(node, name, poolId, flag, alarm_flag, para);
  if (r != 0) delete node;
  return r;
}

int add_first(const char *name, const char *para, nrv_u16 poolId, const monitor_flag_t *flag, nrv_u16 vnode_id,
              nrv_u16 add_flag, DiskSource source, const dm_dev_lis_t *disk_list) {
  if (name == nullptr || para == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "the process_name is NULL");
    return -1;
  }
  char type[PROCESS_NAME_LEN] = {0};
  if (string_upper_to_lower(name, type, sizeof(type)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "string_upper_to_lower failed.");
    return -1;
  }
  char file[ORU_DIR_LEN] = {0};
  (void)DumpOruConfMonitorFilePath(file, sizeof(file));
  std::string section = std::string(name) + "_PROCESS";
  std::string key = std::string(type) + "_alarm_status";
  char value[64] = {0};
  int r = read_profile_string(section.c_str(), key.c_str(), value, sizeof(value), "0", file);
  if (r < 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, process_para=%s", para);
    return -1;
  }
  int alarm_flag = r == 1 ? ALARM_FLAGE_TRUE : (strcmp(value, "True") == 0 ? ALARM_FLAGE_TRUE : ALARM_FLAGE_FALSE);
  int built = build_node(name, para, poolId, alarm_flag, flag, vnode_id, add_flag, source, disk_list);
  if (built == 0) return 0;
  if (r == 1) {
    if (built == -4) {
      ORU_LOG(ORU_LOG_ERROR, "add_process_to_memory error because fifo, p_process=%s, p_para=%s, poolId=%d, alarm_flag=%d.",
              name, para, poolId, alarm_flag);
      return -4;
    }
    ORU_LOG(ORU_LOG_ERROR, "add_process_to_memory error, p_process=%s, p_para=%s, poolId=%d, %s=True.", name, para,
            poolId, key.c_str());
    return DA_ERR_PROCESS_MONITOR;
  }
  ORU_LOG(ORU_LOG_ERROR, "add_process_to_memory error, p_process=%s, p_para=%s, poolId=%d, alarm_flag=%d.", name, para,
          poolId, alarm_flag);
  return built;
}

int add_to_memory(const char *name, const char *para, nrv_u16 poolId, const monitor_flag_t *flag, DiskSource source,
                  const dm_dev_lis_t *disk_list, nrv_u16 vnode_id, nrv_u16 add_flag) {
  if (!name_and_para_valid(name, para, flag)) return DA_ERR_PROCESS_MONITOR;
  const char *p = para == nullptr ? "" : para;
  std::lock_guard<std::mutex> add_lock(g_monitor_add_mutex);
  process_node_s *node = nullptr;
  int found = check_process_in_memory(name, p, &node);
  if (found == -2) {
    int r = add_first(name, p, poolId, flag, vnode_id, add_flag, source, disk_list);
    if (r == 0) return 0;
    ORU_LOG(ORU_LOG_ERROR, "add_process_to_memory error, p_process=%s, p_para=%s, poolId=%d.", name, p, poolId);
    return r == -4 && source == DiskSource::kLookup ? -4 : DA_ERR_PROCESS_MONITOR;
  }
  if (found == 0) return refresh_found(name, p, poolId, flag, source, disk_list, vnode_id, add_flag);
  ORU_LOG(ORU_LOG_ERROR, "check process in memory error.");
  return DA_ERR_PROCESS_MONITOR;
}

}  // namespace

int check_other_name_to_add_process(const char *name) {
  if (name == nullptr) return 1;
  return starts_with(name, "OPENSM") || starts_with(name, "VFS") || starts_with(name, "KVS") ? 0 : 1;
}

int AddProcessToMonitor(process_node_s *node, const char *name, nrv_u16 poolId, const monitor_flag_t *flag,
                        int alarm_flag, const char *para) {
  if (node == nullptr || name == nullptr || flag == nullptr || !fits(name, PROCESS_NAME_LEN)) return 1;
  process_s &p = node->process;
  copy_text(p.name, sizeof(p.name), name);
  node->poolId = poolId;
  p.fault_times = 0;
  p.alarm_threshold = g_agent_sys_val.alarm_shreshold;
  p.is_alarm = 0;
  p.kill_times = 0;
  p.start_flag = flag->start_flag;
  p.need_start_flag = flag->need_start_flag;
  p.start_wait_times = 0;
  p.update_flag = 0;
  p.write_conf_flag = 0;
  p.status = flag->process_flag == 1 ? 0 : 1;
  p.monitor_status = flag->process_flag == 1 ? 0 : -1;
  p.timeouts = 1;
  p.out_reason = 0;
  p.auto_in_times = 0;
  p.auto_in_reason_last_time = 0;
  p.auto_in_check_times = 0;
  p.avoid_shake_time = 0;
  p.alarm_flag = static_cast<e_process_alarm>(alarm_flag);
  p.fifo_fd = create_fifo_for_process(name, para == nullptr ? "" : para);
  if (p.fifo_fd == -4 && (starts_with(name, "OSD") || starts_with(name, "MDC"))) {
    ORU_LOG(ORU_LOG_ERROR, "fifo error: %d, %s", p.slot, name);
    return -4;
  }
  if (add_process_to_process_monitor(name, node) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add process to moniter failed");
    return 1;
  }
  return 0;
}

int add_process_to_memory_action(const char *name, const char *para, nrv_u16 poolId, int alarm_flag,
                                 const monitor_flag_t *flag, nrv_u16 vnode_id, nrv_u16 add_flag) {
  if (name == nullptr || flag == nullptr) return 1;
  return build_node(name, para, poolId, alarm_flag, flag, vnode_id, add_flag, DiskSource::kLookup, nullptr);
}

int add_first_process_to_memory(const char *name, const char *para, nrv_u16 poolId, const monitor_flag_t *flag,
                                nrv_u16 vnode_id, nrv_u16 add_flag) {
  return add_first(name, para, poolId, flag, vnode_id, add_flag, DiskSource::kLookup, nullptr);
}

int add_monitor_process_to_memory(const char *name, const char *para, nrv_u16 poolId, const monitor_flag_t *flag,
                                  nrv_u16 vnode_id, nrv_u16 add_flag) {
  ORU_LOG(ORU_LOG_INFO, "add_monitor_process_to_memory start, p_process=%s, p_para=%.64s.", text(name), text(para));
  int r = add_to_memory(name, para, poolId, flag, DiskSource::kLookup, nullptr, vnode_id, add_flag);
  if (r == 0) ORU_LOG(ORU_LOG_INFO, "add_monitor_process_to_memory end");
  return r;
}

int add_monitor_process_to_memory_for_batch(const char *name, const char *para, nrv_u16 poolId,
                                            const monitor_flag_t *flag, const dm_dev_lis_t *disk_list,
                                            nrv_u16 vnode_id, nrv_u16 add_flag) {
  ORU_LOG(ORU_LOG_INFO, "add_monitor_process_to_memory_for_batch start, p_process=%s, p_para=%.64s.", text(name),
          text(para));
  int r = add_to_memory(name, para, poolId, flag, DiskSource::kBatch, disk_list, vnode_id, add_flag);
  if (r == 0) ORU_LOG(ORU_LOG_INFO, "add_monitor_process_to_memory_for_batch end");
  return r;
}

int add_monitor_process(const char *name, const char *para, nrv_u16 poolId, int process_flag, int need_start_flag) {
  ORU_LOG(ORU_LOG_INFO, "add_monitor_process, process is %s, para is %.64s", text(name), text(para));
  monitor_flag_t flag{process_flag, need_start_flag, 0};
  if (add_monitor_process_to_file(name, para, poolId, "", 0, 1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add monitor process to file failed.");
    return DA_ERR_PROCESS_MONITOR;
  }
  if (add_monitor_process_to_memory(name, para, poolId, &flag, 0, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add monitor process to memory failed.");
    return DA_ERR_PROCESS_MONITOR;
  }
  ORU_LOG(ORU_LOG_INFO, "add_monitor_process OK");
  return 0;
}

int add_monitor_process_for_osd_batch(const char *name, const char *para, nrv_u16 poolId, int process_flag,
                                      int need_start_flag, const dm_dev_lis_t *disk_list, const char *section,
                                      nrv_u16 vnode_id, nrv_u16 add_flag) {
  ORU_LOG(ORU_LOG_INFO, "process is %s, para is %.64s", text(name), text(para));
  monitor_flag_t flag{process_flag, need_start_flag, 0};
  if (add_monitor_process_to_file(name, para, poolId, section, vnode_id, 1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add monitor process to file failed.");
    return DA_ERR_PROCESS_MONITOR;
  }
  if (add_monitor_process_to_memory_for_batch(name, para, poolId, &flag, disk_list, vnode_id, add_flag) == 0) {
    ORU_LOG(ORU_LOG_INFO, "add_monitor_process OK");
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "add monitor process to memory failed.");
  if (del_monitor_process_from_file(name, poolId, para, section) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "del monitor process from file failed.");
  }
  return DA_ERR_PROCESS_MONITOR;
}

int del_monitor_process_from_memory(const char *name, const char *para) {
  ORU_LOG(ORU_LOG_INFO, "del_monitor_process_from_memory start, p_process=%s, p_para=%.64s.", text(name), text(para));
  monitor_flag_t any{};
  if (!name_and_para_valid(name, para, &any)) return DA_ERR_PROCESS_MONITOR;
  const char *p = para == nullptr ? "" : para;
  process_node_s *gone = nullptr;
  int r = WithMemoryRecord(
      name, p, true,
      [&](process_node_s *node) {
        (void)delete_fifo_for_process_no_safe(name, p);
        list_del_node(&node->head);
        gone = node;
        return 0;
      },
      &g_monitor_epoll_fd_mutex);
  if (gone == nullptr) return r;
  delete gone;
  ORU_LOG(ORU_LOG_INFO, "delete process p_process=%s, p_para=%s successful", name, p);
  return 0;
}

int del_monitor_process(const char *name, const char *para, nrv_u16 poolId, const char *section) {
  if (del_monitor_process_from_file(name, poolId, para, section) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "del monitor process from file failed.");
    return DA_ERR_PROCESS_MONITOR;
  }
  if (del_monitor_process_from_memory(name, para) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "del monitor process from memory failed.");
    return DA_ERR_PROCESS_MONITOR;
  }
  return 0;
}

int del_same_esn_monitor_process(const char *name, const char *para, nrv_u16 poolId, int del_flag) {
  ORU_LOG(ORU_LOG_INFO, "del_same_esn_monitor_process begin");
  if (name == nullptr || para == nullptr) return DA_ERR_PROCESS_MONITOR;
  if (del_redundancy_monitor_info(poolId, para) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check process in memory error.");
    return DA_ERR_PROCESS_MONITOR;
  }
  process_node_s *node = nullptr;
  int found = check_process_in_memory(name, para, &node);
  if (found == -1) {
    ORU_LOG(ORU_LOG_ERROR, "check process in memory error.");
    return DA_ERR_PROCESS_MONITOR;
  }
  if (found == -2) {
    ORU_LOG(ORU_LOG_INFO, "This process is not in memory. p_process=%s, p_para=%s", name, para);
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "p_para=%s in memory should del", para);
  nrv_u16 pool = NO_POOL_ID;
  {
    std::lock_guard<std::mutex> lock(monitor_of(name)->process_monitor_lock);
    node = nullptr;
    if (check_process_in_memory_no_safe(name, para, &node) != 0) return 0;
    pool = node->poolId;
  }
  if (pool != poolId) return del_monitor_process_from_memory(name, para) == 0 ? 0 : DA_ERR_PROCESS_MONITOR;
  if (del_flag == 1) {
    if (del_monitor_process_from_memory(name, para) != 0) return DA_ERR_PROCESS_MONITOR;
    if (modify_monitor_process_from_file(name, para, "out_reason", 0, poolId) != 0) return DA_ERR_PROCESS_MONITOR;
  }
  return 0;
}

int modify_monitor_process_from_memory(const char *name, const char *para, const char *field, int value) {
  if (name == nullptr || para == nullptr || field == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "modify_monitor_process_from_memory input para error");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "modify_monitor_process_from_memory start, p_process=%s, p_para=%s value=%d.", name, para,
          value);
  return WithMemoryRecord(name, para, true, [&](process_node_s *node) -> int {
    if (update_monitor_process_from_memory(node, field, value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "update_monitor_process_from_memory  error,type=%s", field);
      return DA_ERR_PROCESS_MONITOR;
    }
    ORU_LOG(ORU_LOG_INFO, "modify process p_process=%s, p_para=%s, type=%s, value=%d successful", name, para, field,
            value);
    return 0;
  });
}

int modify_monitor_process_from_memory_all_type(const char *name, const char *para,
                                                const osd_process_healthy *healthy) {
  if (name == nullptr || para == nullptr || healthy == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "modify_monitor_process_from_memory input para error");
    return 1;
  }
  return WithMemoryRecord(name, para, false, [&](process_node_s *node) -> int {
    int failed = 0;
    failed += update_monitor_process_from_memory(node, "is_monitor", healthy->is_monitor) != 0;
    failed += update_monitor_process_from_memory(node, "out_reason", healthy->out_reason) != 0;
    failed += update_monitor_process_from_memory(node, "out_sys_resource", healthy->out_sys_resource) != 0;
    if (failed != 0) {
      ORU_LOG(ORU_LOG_ERROR, "update_monitor_process_from_memory  error p_process=%s, p_para=%s, value=%d successful",
              name, para, failed);
      return DA_ERR_PROCESS_MONITOR;
    }
    ORU_LOG(ORU_LOG_INFO, "modify process p_process=%s, p_para=%s successful", name, para);
    return 0;
  });
}

int modify_monitor_process(const char *name, const char *para, const char *field, int value) {
  if (name == nullptr || para == nullptr || field == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "modify_monitor_process input para error");
    return 1;
  }
  nrv_u16 pool = 0;
  if (get_osd_pool_id(para, &pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get pool_id");
    return 1;
  }
  if (modify_monitor_process_from_file(name, para, field, value, pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "modify monitor process from file failed.");
    return DA_ERR_PROCESS_MONITOR;
  }
  if (modify_monitor_process_from_memory(name, para, field, value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "modify monitor process from memory failed.");
    return DA_ERR_PROCESS_MONITOR;
  }
  return 0;
}

int update_monitor_process(process_node_s *node, const char *field, int value) {
  if (node == nullptr || field == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter null.");
    return 1;
  }
  process_s &p = node->process;
  ORU_LOG(ORU_LOG_INFO, "update_monitor_process start. process is %s, para is %s, update type is %s, value is %d.",
          p.name, p.para, field, value);
  if (update_monitor_process_from_memory(node, field, value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update_monitor_process_from_memory failed, para name is %s, para is %s", field, p.para);
    return 1;
  }
  if (starts_with(field, "out_reason") || starts_with(field, "out_sys_resource")) {
    if (modify_monitor_process_from_file(p.name, p.para, field, value, node->poolId) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "modify_monitor_process_from_file failed, para name is %s, para is %s", field, p.para);
      return 1;
    }
  }
  return 0;
}
