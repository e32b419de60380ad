/*
 * Starts OSD instances by running norvane_agent_handle.sh with a command line built from the OSD's
 * record, its pool and its disk. The monitor thread fills a heap block and hands it to a detached
 * thread, which runs the script and writes the outcome back into the records of that serial. Code
 * on the monitor thread already holds the OSD list mutex and writes the record directly, while
 * code in the threads goes through for_osd_records, which takes it. An HDD start checks its disk
 * inside the thread; an SSD start settles its region before the thread exists.
 */
#include "osd_instance_start.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "config/oru_ini.h"
#include "core/agent_node.h"
#include "disk/disk_fw_verify.h"
#include "disk/disk_treat.h"
#include "disk/write_cache.h"
#include "disk/node_ip.h"
#include "disk_alarm.h"
#include "mdc_lookup.h"
#include "osd_answers.h"
#include "osd_cycle.h"
#include "osd_entries.h"
#include "osd_threads.h"
#include "script_line.h"
#include "ssd_split.h"
#include "supervision_seams.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kCacheCloseAlarmCode = 0x40403D18;

using params_ptr = std::unique_ptr<fast_add_osd_service_params_t>;

// Fills what both kinds of start share; slot, disk name and slot rule are left to the caller.
// Strings are copied, so the thread does not depend on the record or the caller's buffers, and a
// null address list becomes an empty string.
void fill_common(params_ptr &p, const storage_param *pool, const process_node_s *n, int server_id,
                 const char *cluster_ips, const char *storage_ips) {
  (void)DumpOruScriptDirPath(p->path_name, sizeof(p->path_name));
  snprintf(p->osd_sn, sizeof(p->osd_sn), "%s", n->process.para);
  norvane_agent_get_osd_conf(n->poolId, p->osd_conf, sizeof(p->osd_conf));
  p->stoarge_type = pool->pool_param.stoarge_type;
  p->add_flag = n->process.add_flag;
  p->disk_vnode_id = static_cast<nrv_u8>(n->process.vnode_id);
  p->server_id = server_id;
  snprintf(p->cluster_ip_list, sizeof(p->cluster_ip_list), "%s", cluster_ips != nullptr ? cluster_ips : "");
  snprintf(p->storage_ip_list, sizeof(p->storage_ip_list), "%s", storage_ips != nullptr ? storage_ips : "");
  p->pool_id = n->poolId;
}

void instance_log_errno(int err) {
  char text[512] = {0};
  const char *s = strerror_r(err, text, sizeof(text));
  if (s == nullptr || s[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, no errno despcrition(call strerror_r failed)", err);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, s);
  }
}

// A detached thread owning the block: 0, or the error number (the block is then freed here).
int start_detached(void *(*body)(void *), params_ptr params) {
  // On an error params still owns the block and frees it on return. On success a quick thread may
  // already have deleted the block before release() runs; release() only forgets the pointer and
  // never reads the block.
  const int err = osd_thread_start(body, params.get());
  if (err != 0) return err;
  (void)params.release();
  return 0;
}

// Every OSD record of the serial, under the OSD list mutex.
template <typename Apply>
void for_osd_records(const char *serial, bool first_only, Apply apply) {
  // apply runs with the mutex held, and std::mutex is not recursive: apply must not lock the list
  // again, and the caller must not hold it already. A serial without a record changes nothing and
  // is not reported.
  process_monitor_t &m = g_process_monitor_lists.osd_process_monitor;
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &m.process_monitor_list) {
    auto *n = list_entry(pos, process_node_s, head);
    if (strcmp(n->process.para, serial) != 0) continue;
    apply(n);
    if (first_only) return;
  }
}

bool cache_close_ok(int r) { return r == 0 || r == 500000 || r == 500005 || r == 500003; }

// The kernel drivers of the OSD's main and cache disks; a failure does not stop the start.
void replace_drivers(const fast_add_osd_service_params_t *p) {
  char sn[sizeof(p->osd_sn)];
  memcpy(sn, p->osd_sn, sizeof(sn));
  if (repace_osd_and_cache_disk_driver(sn, static_cast<uint16_t>(p->pool_id)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "replace_osd_and_cache_disk_driver osd_sn(%s), pool_id(%u) failed", p->osd_sn, p->pool_id);
  }
}

void run_add_command(const fast_add_osd_service_params_t *p, const std::string &cmd) {
  shell_rsp rsp{};
  // Waits for the script, so it belongs in the start thread. Success or failure, the status goes
  // to UpdateOsdMonitorConfig, which also ends the STARTING state.
  shell_operate_without_return_reset_sigchld(cmd.c_str(), &rsp, 600);
  ORU_LOG(ORU_LOG_INFO, "fast add osd command end, osd_esn:%s, ret:%d, cmd:%s", p->osd_sn, rsp.status, cmd.c_str());
  UpdateOsdMonitorConfig(p, rsp.status);
}

}  // namespace

// Called in the start thread without the list mutex. The mutex is held only while slot and path
// are stored, not during the disk calls that follow.
int handle_osd_when_get_hdd_ok_concurrent(nrv_u32 pool_id, const char *disk_sn, dm_disk_info_t *disk,
                                          char *disk_name, size_t size, int *actual_slot) {
  if (disk_sn == nullptr || disk == nullptr || disk_name == nullptr || size == 0 || actual_slot == nullptr) return 1;
  snprintf(disk_name, size, "%.127s", disk->disk_name);
  *actual_slot = disk->disk_slot_id;
  bool path_ok = true;
  // A truncated path is only noted in path_ok, because the lambda cannot return from the outer
  // function.
  for_osd_records(disk_sn, false, [&](process_node_s *n) {
    n->process.slot = disk->disk_slot_id;
    int w = snprintf(n->process.path, sizeof(n->process.path), "/dev/%s", disk_name);
    if (w < 0 || static_cast<size_t>(w) >= sizeof(n->process.path)) path_ok = false;
  });
  if (!path_ok) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf fail, ret:%d", -1);
    return 1;
  }
  const auto pool = static_cast<nrv_u16>(pool_id);
  if (disk_verification_fw_check(disk, pool) != 0) ORU_LOG(ORU_LOG_ERROR, "disk_verification_fw_check failed.");
  if (osd_power_on_and_turn_up(disk_name, *actual_slot) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd_disk_power_on_and_turn_up failed.");
    return 1;
  }
  int r = close_disk_write_cache(disk->disk_type, disk->disk_name, static_cast<int>(pool_id), 0, 1);
  if (cache_close_ok(r)) return 0;
  ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s, ret:%d", disk->disk_name, r);
  // The plain result 1 is replaced by kCacheCloseAlarmCode; another failing result, say 7, is
  // itself sent as the alarm code.
  int code = r == 1 ? kCacheCloseAlarmCode : r;
  osd_info_v52 entry{};
  // With 2 the MDC no longer has the disk, and a cache that stayed on does not hold up the start.
  // Other answers, a failed query included, give the start up; for a serial that is not supervised
  // this happens without alarms.
  if (get_disk_info_by_sn_from_mdc(pool, disk_sn, &entry) == 2) return 0;
  if (check_esn_is_in_memory(disk->disk_serial, sizeof(disk->disk_serial)) == 0) return 1;
  disk_faulty_alarm_send(disk, 0, pool, code, 0);
  close_cache_alarm_send(disk, 2, code);
  return 1;
}

int handle_osd_when_get_hdd_fail_concurrent(nrv_u32 pool_id, const char *disk_sn, int slot_in_monitor,
                                            char *disk_name, size_t size, int *actual_slot) {
  if (disk_sn == nullptr || disk_name == nullptr || size == 0 || actual_slot == nullptr) return 1;
  osd_info_v52 entry{};
  // A 1 means the MDC could not be asked and gives up without an alarm. A 2 means it no longer has
  // the disk, and the start goes on with a placeholder. Otherwise the disk is still expected, so
  // its absence raises the alarm.
  int r = get_disk_info_by_sn_from_mdc(static_cast<nrv_u16>(pool_id), disk_sn, &entry);
  if (r == 1) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to get osd info from mdc");
    return 1;
  }
  if (r == 2) {
    ORU_LOG(ORU_LOG_WARN, "can't get disk_info by sn(%s), set disk_name is null", disk_sn);
    // The start thread puts /dev/ in front, so the script is given /dev/null as the device.
    snprintf(disk_name, size, "null");
    *actual_slot = slot_in_monitor;
    return 0;
  }
  query_node_ip_rsp ips{};
  if (get_multi_storage_ip(&ips) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_storage_ip failed");
    return 1;
  }
  // The alarm carries this node's own storage addresses instead of those from the MDC; clearing
  // first keeps old ones out of the unused places.
  memset(entry.osd_storage_be_ips, 0, sizeof(entry.osd_storage_be_ips));
  for (int i = 0; i < ips.ip_num && i < OSD_IP_LIST_MAX; ++i) {
    snprintf(entry.osd_storage_be_ips[i], sizeof(entry.osd_storage_be_ips[i]), "%.63s", ips.ip_info[i].ip);
  }
  entry.slot_no = static_cast<nrv_u16>(slot_in_monitor);
  snprintf(entry.osd_sn, sizeof(entry.osd_sn), "%s", disk_sn);
  disk_alarm_send(&entry);
  ORU_LOG(ORU_LOG_ERROR, "hdd status is unok, but is found in MDC. disk_sn=%s", disk_sn);
  return 1;
}

int nom_get_hdd_disk_info_concurrent(const fast_add_osd_service_params_t *p, char *disk_name, size_t size,
                                     int *actual_slot) {
  if (p == nullptr || disk_name == nullptr || size == 0 || actual_slot == nullptr) return 1;
  dm_disk_info_t disk{};
  int ret = get_hdd_disk_info_by_sn(p->osd_sn, &disk) == 0
                ? handle_osd_when_get_hdd_ok_concurrent(p->pool_id, p->osd_sn, &disk, disk_name, size, actual_slot)
                : handle_osd_when_get_hdd_fail_concurrent(p->pool_id, p->osd_sn, p->disk_slot_id, disk_name, size,
                                                          actual_slot);
  if (ret != 0) return ret;
  // A 0 means the slot is not allowed, in spite of the function's name. The start then goes on
  // only if the MDC no longer has the disk (2), with the name null and the monitored slot; a
  // failed query gives up just as a found entry does.
  if (nom_out_of_slot_list(p->osd_slot_list, POOL_OSD_SLOT_NUM, *actual_slot, p->osd_min_slot, p->osd_max_slot) ==
      0) {
    osd_info_v52 entry{};
    if (get_disk_info_by_sn_from_mdc(static_cast<nrv_u16>(p->pool_id), p->osd_sn, &entry) != 2) {
      ORU_LOG(ORU_LOG_ERROR, "disk(%s),disk slot is error, disk slot is %d", p->osd_sn, *actual_slot);
      return 1;
    }
    ORU_LOG(ORU_LOG_WARN, "can't get disk_info by sn(%s), set disk_name is /dev/null", p->osd_sn);
    snprintf(disk_name, size, "null");
    *actual_slot = p->disk_slot_id;
  }
  replace_drivers(p);
  return 0;
}

// Asks the script again inside the thread, since the block carries no region. Only start and
// length are handed out; phy_no and slot are parsed and dropped.
int fast_add_osd_ssd_get_start_location(unsigned long long *start_location, unsigned long long *disk_len,
                                        const fast_add_osd_service_params_t *p) {
  if (start_location == nullptr || disk_len == nullptr || p == nullptr) return 1;
  std::string cmd = script_line("norvane_agent_handle.sh", {"get_ssd_disk_info", p->osd_sn});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "gen get ssd disk info cmd fail, ret=%d", -1);
    return 1;
  }
  cmd += " ";
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 60);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ssd disk info fail, result=%s", rsp.value);
    return 1;
  }
  int phy_no = 0;
  unsigned long slot = 0;
  if (parse_ssd_disk_info(rsp.value, &phy_no, &slot, start_location, disk_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed, ssd disk_info=%s", rsp.value);
    return 1;
  }
  return 0;
}

// The list ends at POOL_SLOT_END or after slot_num entries, and a single entry is enough to
// override the range. With entries 3 and 5 and a range of 1 to 10, slot 4 gives 0; with an empty
// or null list it gives 1.
int nom_out_of_slot_list(const nrv_u16 *slot_list, int slot_num, int slot, nrv_u32 min_slot, nrv_u32 max_slot) {
  bool any = false;
  for (int i = 0; slot_list != nullptr && i < slot_num && slot_list[i] != POOL_SLOT_END; ++i) {
    any = true;
    if (slot_list[i] == slot) return 1;
  }
  if (any) return 0;
  // The sign is tested before the casts, since -1 would turn into 4294967295 and be compared as a
  // huge slot.
  return slot >= 0 && static_cast<nrv_u32>(slot) >= min_slot && static_cast<nrv_u32>(slot) <= max_slot ? 1 : 0;
}

// Locks the list itself, so it must not be called where the mutex is held; the HDD start sets the
// field directly for that reason. Only the first record with the serial is changed.
void RecordOsdStartStatus(const char *disk_sn, OsdInstanceStartStatus status) {
  ORU_LOG(ORU_LOG_DEBUG, "Start record osd:%s start status:%d", disk_sn, status);
  for_osd_records(disk_sn, true, [status](process_node_s *n) { n->process.osdStartStatus = status; });
  ORU_LOG(ORU_LOG_DEBUG, "End record osd:%s start status:%d", disk_sn, status);
}

// NON_STARTING is set on success and on failure, so that a later HDD pull is let through again.
// Status 0 also raises start_flag and update_flag; another status clears start_flag and leaves
// update_flag as it was. params must not be null.
void UpdateOsdMonitorConfig(const fast_add_osd_service_params_t *params, int status) {
  for_osd_records(params->osd_sn, false, [&](process_node_s *n) {
    process_s &p = n->process;
    p.need_start_flag = 0;
    p.start_wait_times = 0;
    p.osdStartStatus = NON_STARTING;
    if (status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "fast add osd command failed, osd_esn:%s, ret:%d", params->osd_sn, status);
      p.start_flag = 0;
    } else {
      ORU_LOG(ORU_LOG_INFO, "fast add osd command ok, osd_esn:%s", params->osd_sn);
      p.start_flag = 1;
      p.update_flag = 1;
    }
  });
}

void *fast_add_osd_service_hdd(void *p_arg) {
  params_ptr p(static_cast<fast_add_osd_service_params_t *>(p_arg));
  if (!p) {
    ORU_LOG(ORU_LOG_ERROR, "NULL pointer.");
    return nullptr;
  }
  ORU_LOG(ORU_LOG_INFO, "fast_add_osd_service_hdd, osd:%s start", p->osd_sn);
  char disk_name[128] = {0};
  int slot = 0;
  int ret = nom_get_hdd_disk_info_concurrent(p.get(), disk_name, sizeof(disk_name), &slot);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "give up pull osd:%s, get disk info ret:%d fail", p->osd_sn, ret);
    // nom_start_osd_instance_hdd set STARTING before this thread ran. An exit that does not reach
    // run_add_command has to take it back, or later pulls of this OSD would keep being given up.
    RecordOsdStartStatus(p->osd_sn, NON_STARTING);
    return nullptr;
  }
  std::string dev = std::string("/dev/") + disk_name;
  std::string cmd = script_line(
      "norvane_agent_handle.sh",
      {"add_osd", "add_hdd_instance", p->osd_sn, dev, std::to_string(slot), p->osd_conf, "1",
       std::to_string(p->stoarge_type), std::to_string(p->add_flag), std::to_string(p->disk_vnode_id),
       std::to_string(p->server_id), p->cluster_ip_list, p->storage_ip_list});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "fast add osd fail, snprintf_s error");
    RecordOsdStartStatus(p->osd_sn, NON_STARTING);
    return nullptr;
  }
  run_add_command(p.get(), cmd);
  return nullptr;
}

// Early returns leave the record as it is: an SSD start does not mark it STARTING, so there is no
// mark to take back.
void *fast_add_osd_service_ssd(void *p_arg) {
  params_ptr p(static_cast<fast_add_osd_service_params_t *>(p_arg));
  if (!p) {
    ORU_LOG(ORU_LOG_ERROR, "NULL pointer.");
    return nullptr;
  }
  ORU_LOG(ORU_LOG_INFO, "fast_add_osd_service_ssd, osd:%s start", p->osd_sn);
  unsigned long long start = 0;
  unsigned long long len = 0;
  int ret = fast_add_osd_ssd_get_start_location(&start, &len, p.get());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fast add ssd osd fail, get ssd start location fail, ret:%d", ret);
    return nullptr;
  }
  replace_drivers(p.get());
  char name[64] = {0};
  ret = get_diskname(p->osd_sn, name, sizeof(name));
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get disk name by osd sn(%s) failed %d", p->osd_sn, ret);
    // Falls back to the name the monitor thread settled. It must be shorter than 64 characters to
    // leave room for the terminator.
    size_t n = strnlen(p->disk_name, sizeof(p->disk_name));
    if (n >= sizeof(name)) {
      ORU_LOG(ORU_LOG_ERROR, "Failed to copy diskname");
      return nullptr;
    }
    memcpy(name, p->disk_name, n);
    name[n] = '\0';
  }
  std::string dev = std::string("/dev/") + name;
  std::string cmd = script_line(
      "norvane_agent_handle.sh",
      {"add_osd", "add_ssd_instance", p->osd_sn, dev, std::to_string(p->disk_slot_id), std::to_string(start),
       std::to_string(len), p->osd_conf, "-1", "1", std::to_string(p->add_flag), std::to_string(p->disk_vnode_id),
       std::to_string(p->server_id), p->cluster_ip_list, p->storage_ip_list});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "fast add osd fail, snprintf_s error");
    return nullptr;
  }
  run_add_command(p.get(), cmd);
  return nullptr;
}

void nom_start_osd_instance_hdd(const storage_param *pool_info, process_node_s *n, int serverId,
                                const char *cluster_ip_str, const char *storage_ip_str) {
  // The empty parentheses zero the block, so a field that is not filled in reads as 0 or as an
  // empty string.
  params_ptr p(new (std::nothrow) fast_add_osd_service_params_t());
  if (!p) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]malloc need_osd_info failed");
    return;
  }
  fill_common(p, pool_info, n, serverId, cluster_ip_str, storage_ip_str);
  p->disk_slot_id = n->process.slot;
  memcpy(p->osd_slot_list, pool_info->osd_slot_list, sizeof(p->osd_slot_list));
  p->osd_min_slot = pool_info->osd_min_slot;
  p->osd_max_slot = pool_info->osd_max_slot;
  ORU_LOG(ORU_LOG_INFO, "nom_start_osd_instance_hdd, osd:%s start", n->process.para);
  if (n->process.osdStartStatus == STARTING) {
    ORU_LOG(ORU_LOG_WARN, "Osd instance :%s is starting, give up this pull!", n->process.para);
    return;
  }
  // The thread can clear this mark only under the list mutex, which the caller still holds here,
  // so its NON_STARTING cannot be overwritten. If no thread starts, nobody else would clear the
  // mark, hence the reset below.
  n->process.osdStartStatus = STARTING;
  int err = start_detached(fast_add_osd_service_hdd, std::move(p));
  if (err != 0) {
    instance_log_errno(err);
    n->process.osdStartStatus = NON_STARTING;
  }
}

// The script and disk calls of nom_get_disk_info_ssd run right here, with the list mutex held by
// the caller; driver replacement and the add command are left to the thread.
void nom_start_osd_instance_ssd(const storage_param *pool_info, process_node_s *n, int serverId,
                                const char *cluster_ip_str, const char *storage_ip_str) {
  dm_disk_info_t disk{};
  char name[64] = {0};
  unsigned long actual_slot = 0;
  int ret = nom_get_disk_info_ssd(pool_info, n, &disk, name, sizeof(name), &actual_slot);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "give up pull osd:%s, get disk info fail, ret:%d", n->process.para, ret);
    return;
  }
  params_ptr p(new (std::nothrow) fast_add_osd_service_params_t());
  if (!p) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]malloc need_osd_info failed");
    return;
  }
  fill_common(p, pool_info, n, serverId, cluster_ip_str, storage_ip_str);
  snprintf(p->disk_name, sizeof(p->disk_name), "%.63s", name);
  p->disk_slot_id = static_cast<nrv_s32>(actual_slot);
  ORU_LOG(ORU_LOG_INFO, "nom_start_osd_instance_ssd, osd:%s start", n->process.para);
  int err = start_detached(fast_add_osd_service_ssd, std::move(p));
  if (err != 0) instance_log_errno(err);
}

int get_start_loc_len_from_ssd_disk_info(process_node_s *n, int *phy_no, unsigned long *actual_slot,
                                         unsigned long long *start_location, unsigned long long *disk_len) {
  std::string cmd = script_line("norvane_agent_handle.sh", {"get_ssd_disk_info", n->process.para});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "generate cmd fail, ret:%d", -1);
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 60);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "exec cmd:%s fail, result:%d", cmd.c_str(), rsp.status);
    return 1;
  }
  if (parse_ssd_disk_info(rsp.value, phy_no, actual_slot, start_location, disk_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed- disk_info=%s", rsp.value);
    return 1;
  }
  return 0;
}

int nom_ssd_close_cache(process_node_s *n, dm_disk_info_t *disk, unsigned long actual_slot) {
  // Written without locking because the caller holds the list mutex; for_osd_records would lock it
  // a second time. Slot and path stay stored even when closing the cache fails.
  n->process.slot = static_cast<int>(actual_slot);
  int w = snprintf(n->process.path, sizeof(n->process.path), "/dev/%s", disk->disk_name);
  if (w < 0 || static_cast<size_t>(w) >= sizeof(n->process.path)) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf disk name to process info fail, ret:%d", w);
    return 1;
  }
  int r = close_disk_write_cache(disk->disk_type, disk->disk_name, n->poolId, 0, 1);
  ORU_LOG(ORU_LOG_INFO, "close_disk_write_cache end, ret:%d", r);
  if (cache_close_ok(r)) return 0;
  ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s", disk->disk_name);
  int code = r == 1 ? kCacheCloseAlarmCode : r;
  int mdc = get_disk_info_by_sn_from_mdc(n->poolId, n->process.para);
  ORU_LOG(ORU_LOG_INFO, "get_disk_info_by_sn_from_mdc end, ret:%d", mdc);
  // The same rule as for an HDD: a disk the MDC no longer has may start with its cache still on.
  if (mdc == 2) return 0;
  if (check_esn_is_in_memory_in_lock(disk->disk_serial, sizeof(disk->disk_serial)) == 0) return 1;
  disk_faulty_alarm_send(disk, 0, n->poolId, code, 1);
  close_cache_alarm_send(disk, 2, code);
  return 1;
}

int amend_actual_slot_and_disk_info(const storage_param *pool_info, process_node_s *n, dm_disk_info_t *disk,
                                    unsigned long *actual_slot, int phy_no) {
  int r = separater_get_disk_info_by_sn(pool_info, n->process.para, disk);
  ORU_LOG(ORU_LOG_INFO, "separater_get_disk_info_by_sn end, osd:%s,ret:%d", n->process.para, r);
  // Tested before the lookup result, so an SSD reported in this state is refused whatever r is.
  if (disk->disk_health_state == DEV_DISK_SSD_SEU_STATUS_IS_UNOK) {
    ORU_LOG(ORU_LOG_ERROR, "ssd seu status is unok,don't need to start");
    return 1;
  }
  if (r == 0) return nom_ssd_close_cache(n, disk, *actual_slot);
  ORU_LOG(ORU_LOG_WARN, "can't get disk_info by sn(%s), set disk_name is null", n->process.para);
  // The disk was not found: the name becomes null and the record's slot replaces the one from the
  // script. check_get_esn_fail_reason then decides, and only its 0 lets the start go on with these
  // values.
  snprintf(disk->disk_name, sizeof(disk->disk_name), "null");
  *actual_slot = static_cast<unsigned long>(n->process.slot);
  int e = check_get_esn_fail_reason(n, phy_no);
  if (e != 0) ORU_LOG(ORU_LOG_ERROR, "get esn fail, osd:%s, ret:%d", n->process.para, e);
  return e;
}

int nom_get_disk_info_ssd(const storage_param *pool_info, process_node_s *n, dm_disk_info_t *disk,
                          char *disk_name_out, size_t disk_name_size, unsigned long *actual_slot) {
  int phy_no = 0;
  unsigned long long start = 0;
  unsigned long long len = 0;
  if (get_start_loc_len_from_ssd_disk_info(n, &phy_no, actual_slot, &start, &len) != 0) return 1;
  // May replace *actual_slot and sets the fallback disk name, so it has to run before the command
  // below is built from them.
  int r = amend_actual_slot_and_disk_info(pool_info, n, disk, actual_slot, phy_no);
  if (r != 0) return r;
  if (get_diskname(n->process.para, disk_name_out, static_cast<int>(disk_name_size)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_diskname osd_sn(%s), pool_id(%u) failed", n->process.para, n->poolId);
    snprintf(disk_name_out, disk_name_size, "%s", disk->disk_name);
  }
  char conf[128] = {0};
  norvane_agent_get_osd_conf(n->poolId, conf, sizeof(conf));
  std::string cmd = script_line("norvane_agent_handle.sh",
                                {"write_ssd_disk_info", n->process.para, std::string("/dev/") + disk_name_out,
                                 std::to_string(*actual_slot), std::to_string(start), std::to_string(len), conf, "-1"});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "generate write disk info cmd fail, ret:%d", -1);
    return 1;
  }
  shell_rsp rsp{};
  {
    // Taken while the caller holds the OSD list mutex, so the order is list mutex first, this one
    // second. Code that holds g_ssd_disk_info_mutex must not wait for the list mutex, or the two
    // could deadlock.
    PthreadLock lock(&g_ssd_disk_info_mutex);
    ORU_LOG(ORU_LOG_INFO, "got g_ssd_disk_info_mutex");
    shell_operate_without_return(cmd.c_str(), &rsp, 60);
    ORU_LOG(ORU_LOG_INFO, "release g_ssd_disk_info_mutex");
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_ssd_disk_info failed, result=%d cmd=%s", rsp.status, cmd.c_str());
    // Only a failed write clears these flags; the earlier exits return non-zero and leave them as
    // they were. In both cases nom_start_osd_instance_ssd starts no thread.
    n->process.start_flag = 0;
    n->process.start_wait_times = 0;
    n->process.need_start_flag = 0;
    return 1;
  }
  return 0;
}
