/*
 * Runs two periodic checks on the M.2 disks, each returning at once unless the cycle count is a
 * multiple of its period. The flush check refreshes the shared disk record, runs a timed write
 * test per disk through a script, counts failures in the record and raises an alarm at a
 * threshold. The link check asks a script about both locations, reports changes of state and, on a
 * new speed drop, runs a short series of the same write tests. Scripts work on a copied disk list,
 * and their results are written back to the record under its mutex.
 */
#include "disk_health/m2_check.h"
#include "disk_health/sys_smart_monitor.h"
#include "disk_health/temp_service.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "disk/board_identity.h"
#include "disk/disk_records.h"
#include "disk/ds_lock.h"
#include "disk/media_scan.h"
#include "disk_health/disk_health_parse.h"
#include "fml/fml.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

// The two periods count cycles of the 5-second thread, so 18000 is 25 hours and 720 is one hour.
// These starting values are repeated as defaults in InitM2DiskMonitorConf, and both places must
// change together.
uint32_t g_m2_flush_check_period = 18000;
uint32_t g_m2_link_check_period = 720;
uint32_t g_m2_flush_exect_time_8 = 4200;
uint32_t g_m2_flush_exect_time_16 = 8400;
uint32_t g_m2_flush_alarm_count = 10;

namespace {

constexpr int kScriptTimeout = 10;
constexpr int kLevel = 2;
constexpr int kCause = 15;
constexpr int kSmallMemoryGiB = 8;
constexpr int kDownspeedTests = 3;

// The arguments are pasted into a shell command as they are, so callers must quote any device name
// first. The directory is expected to end in a slash.
std::string InquiryCmd(const std::string &args) {
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return {};
  return std::string(dir) + "norvane_agent_handle_inquiry_disk.sh inquiry_disk " + args;
}

// Returns a copy made under the lock, so callers can loop over it while scripts run for seconds
// without blocking other users of the record.
std::vector<M2Disk> M2Disks() {
  DsLocked lock(&g_ds_m2_disk_info.ds_m2_disk_info_lock);
  return M2DiskList(g_ds_m2_disk_info.m2_disk_info, g_ds_m2_disk_info.disk_num);
}

}  // namespace

int InitM2DiskMonitorConf() {
  char dir[ORU_DIR_LEN];
  std::string file = DumpOruConfigDirPath(dir, sizeof(dir)) == 0 ? std::string(dir) + M2_DISK_MONITOR_FILE : "";
  // The reader returns either a positive value or the positive default, so the casts to unsigned
  // here do not change the number.
  g_m2_flush_check_period = static_cast<uint32_t>(GetM2ConfigVaule(file.c_str(), "m2_flush_check_period", 18000));
  g_m2_link_check_period = static_cast<uint32_t>(GetM2ConfigVaule(file.c_str(), "m2_link_check_period", 720));
  g_m2_flush_exect_time_8 = static_cast<uint32_t>(GetM2ConfigVaule(file.c_str(), "m2_flush_exect_time_8", 4200));
  g_m2_flush_exect_time_16 = static_cast<uint32_t>(GetM2ConfigVaule(file.c_str(), "m2_flush_exect_time_16", 8400));
  g_m2_flush_alarm_count = static_cast<uint32_t>(GetM2ConfigVaule(file.c_str(), "m2_flush_alarm_count", 10));
  g_sys_smart_check_period = static_cast<uint32_t>(GetM2ConfigVaule(file.c_str(), "sys_smart_check_period", 300));
  g_cpu_temp_check_period = static_cast<uint32_t>(GetM2ConfigVaule(file.c_str(), "cpu_temp_check_period", 10));
  return 0;
}

int ds_get_m2_memory_size() {
  ORU_LOG(ORU_LOG_INFO, "get m2 memory start...");
  MediaScanWorkSet work;
  if (!work.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "malloc dido_req failed");
    return 0;
  }
  if (check_and_load_smartko(work.scan.get(), work.sys.get(), work.zk.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_and_load_smartko failed.");
    return 0;
  }
  for (const dido_media_intf_t &m : work.scan->p_media_info) {
    // The capacity is in 512-byte sectors: 16777216 sectors times 512 bytes is 8 GiB. The division
    // rounds down, and the first DRAM entry decides.
    if (m.type == DIDO_MEDIA_TYPE_DRAM) return static_cast<int>(m.capacity * 512 / (1ULL << 30));
  }
  return 0;
}

int ds_is_enable_memory_protection() {
  shell_rsp rsp{};
  shell_operate(InquiryCmd("get_m2_memory_protect_flag").c_str(), &rsp, kScriptTimeout);
  // Protection counts as on only for the exact answer "open"; a failed script or any other text
  // counts as off, and the write tests are then skipped.
  return rsp.status == 0 && strcmp(rsp.value, "open") == 0 ? 0 : 1;
}

// Each failure to run the test or to read its answer gives CHECK_RESULT_UNKNOW rather than a
// failed test, so a script problem does not count against the disk.
int do_m2_flush_aio_write_test_by_script(const char *dev_name, int memory_size) {
  std::string dev = OruShellQuote(dev_name != nullptr ? dev_name : "");
  if (dev.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "create command fail");
    return CHECK_RESULT_UNKNOW;
  }
  // The boundary belongs to the small size: 8 GiB gets the 4200 ms budget by default, 9 GiB gets
  // 8400 ms.
  uint32_t budget = memory_size > kSmallMemoryGiB ? g_m2_flush_exect_time_16 : g_m2_flush_exect_time_8;
  // Converts milliseconds to whole seconds, with the + 1 covering the dropped fraction, and keeps
  // at least 10 seconds. The default 8400 gives 9 and is raised to 10; a setting of 20000 gives
  // 21. The larger budget is used for both memory sizes because the script receives it too.
  int timeout = static_cast<int>(g_m2_flush_exect_time_16 / 1000 + 1);
  if (timeout < kScriptTimeout) timeout = kScriptTimeout;
  std::string cmd = InquiryCmd("flush_disk_check " + dev + " " + std::to_string(budget) + " " +
                               std::to_string(g_m2_flush_exect_time_16));
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, timeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "shell operate(%s) failed(%d) timeout(%ds).", cmd.c_str(), rsp.status, timeout);
    return CHECK_RESULT_UNKNOW;
  }
  int result = 0;
  if (!ParseFlushResult(rsp.value, &result)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed, cmd_rsp.value=%s", rsp.value);
    return CHECK_RESULT_UNKNOW;
  }
  return result;
}

int ds_get_m2_location_by_name(const char *dev_name) {
  std::string dev = OruShellQuote(dev_name != nullptr ? dev_name : "");
  if (dev.empty()) return -1;
  shell_rsp rsp{};
  shell_operate(InquiryCmd("get_m2_location_by_name " + dev).c_str(), &rsp, kScriptTimeout);
  int loc = -1;
  // Both a failed script and an unreadable answer end as -1, a value that ds_m2_send_alarm refuses
  // as a location.
  if (rsp.status != 0 || !ParseM2Location(rsp.value, &loc)) return -1;
  return loc;
}

// Both the alarm type and the location are checked before anything is built, so an unknown value
// sends nothing and returns 1.
int ds_m2_send_alarm(int notify_type, int m2_id, int alarm_type) {
  long long id;
  if (alarm_type == 1) {
    id = M2_LINK_ALARM_ID;
  } else if (alarm_type == 0) {
    id = M2_FLUSH_ALARM_ID;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "undefine alarm_type");
    return 1;
  }
  if (m2_id != 0 && m2_id != 1) {
    ORU_LOG(ORU_LOG_ERROR, "undefine m2_id:%d", m2_id);
    return 1;
  }
  FML_ALARM_STRU a{};
  a.i_internal_id = id;
  a.i_alarm_type = notify_type;
  a.i_alarm_level = kLevel;
  a.i_alarm_cause = kCause;
  a.i_dt_time = static_cast<int32_t>(time(nullptr));
  // The label follows the board's own naming of the slot: location 1 is "M2_1" on proprietary
  // hardware and "M.2.CONN2" elsewhere. It is joined to the node address with a semicolon.
  const char *label = is_server_proprietary_hardware() ? (m2_id == 0 ? "M2_0" : "M2_1")
                                                       : (m2_id == 0 ? "M.2.CONN1" : "M.2.CONN2");
  snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s;%s", g_agent_sys_val.node_manager_ip, label);
  ORU_LOG(ORU_LOG_INFO, "m2 alarm: alarmid=%lld, type=%d, level=%d, cause=%d, time=%d, location_info=%s", id,
          a.i_alarm_type, a.i_alarm_level, a.i_alarm_cause, a.i_dt_time, a.sv_location_info);
  if (OM_SendAlarm(&a) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "m2 alarm error. alarm id=%lld", id);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "m2 alarm OK. alarm id=%lld", id);
  return 0;
}

int ds_m2_notify_dido(int notify_type, const char *disk_name) {
  (void)notify_type;
  // The tool is given the name without its directory, so "/dev/sdb" is passed as "sdb"; a name
  // without the prefix, or with nothing after it, is refused.
  if (disk_name == nullptr || strncmp(disk_name, "/dev/", 5) != 0 || disk_name[5] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "get short dev name failed. dev_name=%s", disk_name != nullptr ? disk_name : "");
    return 1;
  }
  std::string dev = OruShellQuote(disk_name + 5);
  std::string cmd = std::string(g_uvo_p_dir) + "/agent/script/norvane_dido_tool.sh dido_set_health_status " + dev +
                    " " + std::to_string(DIDO_MEDIA_WRITE_DISK_DECLINE);
  shell_rsp rsp{};
  // Without a quoted name the command would lack its device argument, so it is not run, and the
  // case shares the failure path below.
  if (!dev.empty()) shell_operate(cmd.c_str(), &rsp, kScriptTimeout);
  if (dev.empty() || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify dido disk status failed, command=%s", cmd.c_str());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "notify dido disk status success, command=%s", cmd.c_str());
  return 0;
}

// The conditions are tested before any disk is written, and each early return leaves the failure
// counts as they were. The disk record has to be refreshed before M2Disks copies it, or the tests
// would run on an outdated list.
void ds_m2_disk_flush_capability_check(uint32_t count) {
  if (g_m2_flush_check_period == 0 || count % g_m2_flush_check_period != 0) return;
  if (ds_is_enable_memory_protection() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "m2 flush check: disable memory protection. ");
    return;
  }
  if (ds_update_m2disk_info() == 1) {
    ORU_LOG(ORU_LOG_ERROR, "m2 flush check: update m2 disk info faild, no m2 disk is find.");
    return;
  }
  int memory_size = ds_get_m2_memory_size();
  if (memory_size <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "get m2 memory size faild, memory_size:%d", memory_size);
    return;
  }
  bool known = false;
  for (const M2Disk &d : M2Disks()) {
    // The test runs before the lock is taken, since it can last for seconds; the lock covers only
    // the update of this disk's entry.
    int r = do_m2_flush_aio_write_test_by_script(d.name.c_str(), memory_size);
    DsLocked lock(&g_ds_m2_disk_info.ds_m2_disk_info_lock);
    _ds_m2_disk_info_t &e = g_ds_m2_disk_info.m2_disk_info[d.slot];
    // An unknown result leaves the count alone, so failures add up across it and only a pass sets
    // them back to 0: fail, unknown, fail gives 2.
    if (r == CHECK_RESULT_NO_PASS) e.notify_count += 1;
    if (r == CHECK_RESULT_PASS) e.notify_count = 0;
    if (r == CHECK_RESULT_PASS || r == CHECK_RESULT_NO_PASS) known = true;
  }
  // When no disk gave a usable result there is nothing new to judge, so the alarm pass is skipped.
  if (!known) {
    ORU_LOG(ORU_LOG_ERROR, "do m2 disk flush check faild.");
    return;
  }
  for (const M2Disk &d : M2Disks()) {
    // The location is asked for ahead of the lock because this also runs a script.
    int loc = ds_get_m2_location_by_name(d.name.c_str());
    DsLocked lock(&g_ds_m2_disk_info.ds_m2_disk_info_lock);
    _ds_m2_disk_info_t &e = g_ds_m2_disk_info.m2_disk_info[d.slot];
    // With the default threshold of 10, the ninth failure changes nothing and the tenth raises the
    // alarm. A notify_flag of 0 means already raised, which prevents a repeat; the count restarts
    // from 0 either way.
    if (e.notify_count >= g_m2_flush_alarm_count) {
      if (e.notify_flag != 0) {
        e.notify_flag = 0;
        ORU_LOG(ORU_LOG_WARN, "send alarm m2 disk flush capability inadequacy!");
        (void)ds_m2_send_alarm(0, loc, 0);
        (void)ds_m2_notify_dido(0, e.dev_name);
      }
      e.notify_count = 0;
    } else if (e.notify_count == 0 && e.notify_flag != 1) {
      // Arms the alarm again for a later run of failures. No clearing alarm is sent here, and the
      // else keeps this from happening in the same pass that raised the alarm.
      e.notify_flag = 1;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "m2 flush check: m2 disk flush capability check end");
}

namespace {

// Reports changes only: 1 for a new return to normal, 0 for a new drop, and -1 for no change, an
// unknown answer or a failed script. With flag -1, a first "normal" sends a clear and sets the
// flag to 1; a second one returns -1.
int ds_do_m2_link_downspeed_check(int m2_id, int *flag) {
  shell_rsp rsp{};
  shell_operate(InquiryCmd("m2_link_downspeed_check " + std::to_string(m2_id)).c_str(), &rsp, kScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "do m2 link downspeed check faild.");
    return -1;
  }
  if (strcmp(rsp.value, "normal") == 0 && *flag != 1) {
    (void)ds_m2_send_alarm(1, m2_id, 1);
    *flag = 1;
    return 1;
  }
  if (strcmp(rsp.value, "downspeed") == 0 && *flag != 0) {
    (void)ds_m2_send_alarm(0, m2_id, 1);
    *flag = 0;
    return 0;
  }
  return -1;
}

}  // namespace

int ds_m2_disk_flush_check_for_link_downspeed() {
  ORU_LOG(ORU_LOG_INFO, "start three times flush check.");
  if (ds_is_enable_memory_protection() != 0) return 1;
  int memory_size = ds_get_m2_memory_size();
  if (memory_size <= 0) return 1;
  for (const M2Disk &d : M2Disks()) {
    enum { kUnknown, kPassed, kFailed } state = kUnknown;
    // A single pass outweighs the failures of the series. Fail, pass, fail sets the count to 1,
    // then to 0, and ignores the last failure because the state is already kPassed. Three
    // failures, or failures mixed with unknown results, leave kFailed.
    for (int i = 0; i < kDownspeedTests; ++i) {
      int r = do_m2_flush_aio_write_test_by_script(d.name.c_str(), memory_size);
      DsLocked lock(&g_ds_m2_disk_info.ds_m2_disk_info_lock);
      _ds_m2_disk_info_t &e = g_ds_m2_disk_info.m2_disk_info[d.slot];
      if (r == CHECK_RESULT_NO_PASS && state != kPassed) {
        e.notify_count += 1;
        state = kFailed;
      } else if (r == CHECK_RESULT_PASS) {
        e.notify_count = 0;
        state = kPassed;
      }
    }
    if (state == kFailed) {
      (void)ds_m2_notify_dido(0, d.name.c_str());
      // Stops at the first failing disk, so disks after it in the list are not tested in this
      // call.
      return 0;
    }
  }
  return 1;
}

// The two ata flags remember the link state of locations 0 and 1 between calls, and notify_flag
// remembers that a test found a failing disk. The caller must keep all three alive and unchanged
// from one cycle to the next.
void ds_m2_disk_link_downspeed_check(uint32_t count, int *notify_flag, int *notify_flag_ata1, int *notify_flag_ata2) {
  if (notify_flag == nullptr || notify_flag_ata1 == nullptr || notify_flag_ata2 == nullptr) return;
  if (g_m2_link_check_period == 0 || count % g_m2_link_check_period != 0) return;
  // Both locations are checked before either result is used, so a drop on the first does not hide
  // a change on the second.
  int r0 = ds_do_m2_link_downspeed_check(0, notify_flag_ata1);
  int r1 = ds_do_m2_link_downspeed_check(1, notify_flag_ata2);
  // A result of 0 appears only when a link newly drops, so a link that stays slow does not repeat
  // the write tests. Once they have found a failing disk, the flag of 0 also skips them for later
  // drops.
  if ((r0 == 0 || r1 == 0) && *notify_flag != 0) {
    if (ds_update_m2disk_info() == 1) {
      ORU_LOG(ORU_LOG_ERROR, "m2 flush check: update m2 disk info faild, no m2 disk is find.");
      return;
    }
    if (ds_m2_disk_flush_check_for_link_downspeed() == 0) *notify_flag = 0;
  }
  ORU_LOG(ORU_LOG_INFO, "m2 disk link downspeed check end");
}
