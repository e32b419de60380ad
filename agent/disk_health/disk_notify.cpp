// Identities of the watched disks, the system-disk status word and the notifications to the owners.
#include <stdio.h>
#include <string.h>

#include <string>

#include "disk/component_disk_hooks.h"
#include "disk/disk_records.h"
#include "disk/ds_lock.h"
#include "disk_health/disk_health.h"
#include "rep/component_names.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kNotifyTimeout = 10;
constexpr int kRaidProbeTimeout = 60;
constexpr uint32_t kRaidProbePeriod = 180;
constexpr size_t kCmdLen = 512;

// Cuts longer text to DS_DISK_TEXT_LEN - 1 characters and ends it with a null, so dst must be a
// buffer of at least DS_DISK_TEXT_LEN bytes.
void CopyText(char *dst, const char *src) { snprintf(dst, DS_DISK_TEXT_LEN, "%s", src); }

// 0 when both texts are there, else "unknown" in the first empty one (ESN first) and 1.
int CheckIdentity(char *esn, char *name) {
  // Only one text is filled per call: with both empty, esn becomes "unknown", name stays empty and
  // the result is 1.
  if (esn[0] == '\0') {
    CopyText(esn, "unknown");
    return 1;
  }
  if (name[0] == '\0') {
    CopyText(name, "unknown");
    return 1;
  }
  return 0;
}

// The owner's script of a process type, or empty (logged).
std::string OwnerScript(int process_type, const char **what) {
  switch (process_type) {
    case DS_PROCESS_ZK:
      *what = "zk";
      return std::string(g_uvo_p_dir) + "/agent/zk/bin/zkHandle.sh";
    case DS_PROCESS_DAZ_CCDB: {
      *what = "daz ccdb";
      char dir[ORU_DIR_LEN];
      if (DazCcdbScriptCachePath(dir, sizeof(dir)) != 0) return {};
      // The file name is appended without a slash, so the cached path has to end in one; the
      // install path of the dr component below gets its slash here instead.
      return std::string(dir) + "subhealth.sh";
    }
    case DS_PROCESS_REP_CCDB: {
      *what = "rep ccdb";
      char dir[ORU_DIR_LEN] = {0};
      if (get_component_install_path("dr", dir, sizeof(dir)) != 0 || dir[0] == '\0') {
        ORU_LOG(ORU_LOG_ERROR, "not find dr install path");
        return {};
      }
      return std::string(dir) + "/ccdb_server/script/dr_ccdb_server.sh";
    }
    default:
      ORU_LOG(ORU_LOG_ERROR, "process type is unknown, process_type=%d", process_type);
      return {};
  }
}

// Runs the owner's script; the script's result, or -1 when it could not be formed or run.
int RunNotify(int process_type, int notify_type, int category, int slot, const char *serial, const char *name) {
  // Forms one command line from the owner's script and the arguments, runs it within
  // kNotifyTimeout and hands back the raw status. The two public callers fold that status into
  // their own result codes.
  const char *what = "";
  std::string script = OwnerScript(process_type, &what);
  if (script.empty()) return -1;
  // The ESN and the device name come from disks and scans: each reaches the script as one argument.
  std::string esn = OruShellQuote(serial != nullptr ? serial : "");
  // A null text is quoted as an empty one, while an empty result from the quoting itself means
  // that no argument could be formed and stops the call below.
  std::string dev = OruShellQuote(name != nullptr ? name : "");
  // The script receives its arguments by position: notify type 2, category 0 and slot 3 give
  // "disk_stat_notify 2 0 3", followed by the ESN and the device name.
  std::string cmd = script + " disk_stat_notify " + std::to_string(notify_type) + " " + std::to_string(category) +
                    " " + std::to_string(slot) + " " + esn + " " + dev;
  // A command of 512 or more characters is refused as a whole, because 511 characters and the
  // terminator are what a buffer of kCmdLen holds. Cutting it could drop an argument or leave a
  // quote open.
  if (esn.empty() || dev.empty() || cmd.size() >= kCmdLen) {
    ORU_LOG(ORU_LOG_ERROR, "notify %s disk status failed, command=%s", what, cmd.c_str());
    return -1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kNotifyTimeout);
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "notify %s disk status failed, command=%s", what, cmd.c_str());
  return rsp.status;
}

}  // namespace

// Both text buffers must hold DS_DISK_TEXT_LEN bytes. A result of 1 from the final identity check
// still leaves slot, type and texts filled in, whereas the earlier exits with 1 come before any
// output is written.
int ds_get_metadisk_info(int process_type, int *dev_slot, char *dev_esn, char *dev_name, int *disk_type) {
  if (dev_slot == nullptr || dev_esn == nullptr || dev_name == nullptr || disk_type == nullptr) return 1;
  switch (process_type) {
    case DS_PROCESS_ZK:
      ds_copy_metadisk_info(&g_ds_metadisk_info_zk, dev_slot, dev_esn, dev_name, disk_type);
      break;
    case DS_PROCESS_DAZ_CCDB:
      ds_copy_metadisk_info(&g_ds_metadisk_info_daz_ccdb, dev_slot, dev_esn, dev_name, disk_type);
      break;
    case DS_PROCESS_REP_CCDB: {
      // Slot, ESN and name of this owner come from its volume, and only the disk type comes from
      // the shared record. The lock is therefore taken late, just for that one field, and is not
      // held while the volume is looked up.
      rep_ccdb_vol_t vol{};
      if (ds_get_rep_ccdb_vol(&vol) != 0) return 1;
      *dev_slot = vol.slot;
      // The precision bounds how many bytes are read from the source as well as how many are
      // written, so the copy does not depend on a terminator within the first DS_DISK_TEXT_LEN - 1
      // bytes.
      snprintf(dev_esn, DS_DISK_TEXT_LEN, "%.*s", DS_DISK_TEXT_LEN - 1, vol.value);
      snprintf(dev_name, DS_DISK_TEXT_LEN, "%.*s", DS_DISK_TEXT_LEN - 1, vol.disk_name);
      DsLocked lock(&g_ds_metadisk_info_rep_ccdb.ds_disk_info_lock);
      *disk_type = g_ds_metadisk_info_rep_ccdb.dev_type;
      break;
    }
    default:
      return 1;
  }
  return CheckIdentity(dev_esn, dev_name);
}

int ds_get_sysdisk_info(int *dev_slot, char *dev_esn, char *dev_name, int *disk_type, int check_flag) {
  if (dev_slot == nullptr || dev_esn == nullptr || dev_name == nullptr || disk_type == nullptr) return 1;
  {
    // All four fields are copied under one hold of the lock, so they belong to the same state of
    // the record. The block ends before CheckIdentity, which works on the caller's buffers alone.
    DsLocked lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
    // The second disk is chosen only when it is asked for and present: check_flag 1 with two disks
    // gives index 1, check_flag 1 with one disk falls back to index 0, and other flag values give
    // index 0.
    int i = check_flag == 1 && g_ds_sys_disk_info.disk_num > 1 ? 1 : 0;
    const _ds_sys_disk_info_t &d = g_ds_sys_disk_info.sys_disk_info[i];
    *dev_slot = d.dev_slot;
    snprintf(dev_esn, DS_DISK_TEXT_LEN, "%.*s", DS_DISK_TEXT_LEN - 1, d.dev_esn);
    snprintf(dev_name, DS_DISK_TEXT_LEN, "%.*s", DS_DISK_TEXT_LEN - 1, d.dev_name);
    *disk_type = d.dev_type;
  }
  return CheckIdentity(dev_esn, dev_name);
}

void set_sys_disk_status(int sys_disk_alarm, int send_or_resume, int index_flag) {
  // The index goes straight into the two-entry range used here, so anything but 0 or 1 is dropped
  // without a log line.
  if (index_flag > 1 || index_flag < 0) return;
  DsLocked lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
  // The status is a word of independent bits shared by several alarms, which is why the read and
  // the write back must happen under the same lock. With status 0x1, raising 0x4 gives 0x5, and
  // resuming 0x4 gives 0x1 again.
  int &status = g_ds_sys_disk_info.sys_disk_info[index_flag].status;
  if (send_or_resume == DS_SEND) {
    status |= sys_disk_alarm;
  } else {
    // Any value other than DS_SEND clears the bits, not just the resume category.
    status &= ~sys_disk_alarm;
  }
}

int ds_notify(int process_type, int notify_type, int category, int disk_slot, const char *disk_serial,
              const char *disk_name) {
  // A command that could not be formed (-1) and a script that failed look the same to the caller:
  // both become 1.
  return RunNotify(process_type, notify_type, category, disk_slot, disk_serial, disk_name) == 0 ? 0 : 1;
}

int ds_notify_tmp_slow(int process_type, int notify_type, int category, ds_dm_disk_info_t dev_disk_info) {
  if (process_type != DS_PROCESS_ZK) {
    ORU_LOG(ORU_LOG_ERROR, "process type is unknown, process_type=%d", process_type);
    return 1;
  }
  // The extra zeroed byte ends the text even when the record's field is filled to its last byte,
  // since memcpy copies the whole field and adds no terminator.
  char serial[sizeof(dev_disk_info.disk_serial) + 1] = {0};
  char name[sizeof(dev_disk_info.disk_name) + 1] = {0};
  memcpy(serial, dev_disk_info.disk_serial, sizeof(dev_disk_info.disk_serial));
  memcpy(name, dev_disk_info.disk_name, sizeof(dev_disk_info.disk_name));
  int ret = RunNotify(process_type, notify_type, category, dev_disk_info.disk_slot_id, serial, name);
  // Status 255 is passed on unchanged so that the caller can tell it from other failures; the
  // rest, including -1, become 1.
  return ret == 0 || ret == 255 ? ret : 1;
}

void software_raid_status_check(uint32_t count) {
  // Runs at counts 0, 180, 360 and so on, so a counter that starts at 0 probes on its first cycle.
  if (count % kRaidProbePeriod != 0) return;
  char handler[ORU_DIR_LEN];
  if (DumpOruScriptHandlerPath(handler, sizeof(handler)) != 0) return;
  std::string cmd = std::string(handler) + " software_raid_status_check";
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kRaidProbeTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "software_raid_status_check failed!. command=%s", cmd.c_str());
  } else {
    ORU_LOG(ORU_LOG_INFO, "software_raid_status_check success. command=%s", cmd.c_str());
  }
}
