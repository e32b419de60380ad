// The DIDO health bits of the metadata disks and of the system disks: SMART rows, media faults and
// presence, one change reported per row and check.
#include <string.h>

#include <climits>

#include "config/oru_sys_val.h"
#include "disk/board_identity.h"
#include "disk/disk_records.h"
#include "disk_health/disk_health.h"
#include "supervision/sys_disk_alarm.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

// Either mask of a row sets its condition. The row order is a priority, because
// ds_dido_check_handle_smart stops at the first row that changed.
const ds_notify_table g_ds_smart_notify_table[DS_SMART_NOTIFY_ROWS] = {
    {DS_HEALTH_MASK_SMART_EXCEED, DS_HEALTH_MASK_NOT_HEALTH_, DS_NOTIFY_SMART, DS_DISK_SMART_EXCEED},
    {DS_HEALTH_MASK_TEMPER_SERIOUS, DS_HEALTH_MASK_TEMPER_FATAL, DS_NOTIFY_HIGH_TEMP, DS_DISK_HIGH_TMEP},
    {DS_HEALTH_MASK_IO_SLOW, DS_HEALTH_MASK_IO_SLOW, DS_NOTIFY_SLOW, DS_DISK_SLOW},
    {DS_HEALTH_MASK_MULTI_BLOCK_IO, DS_HEALTH_MASK_BLOCK_IO, DS_NOTIFY_IO_BLOCK, DS_DISK_IO_BLOCK},
    {DS_HEALTH_MASK_TEMP_IO_SLOW, DS_HEALTH_MASK_TEMP_IO_SLOW, DS_NOTIFY_TEMP_SLOW, DS_DISK_TEMP_SLOW},
};

namespace {

constexpr uint32_t kDefaultInterval = 20;
constexpr uint32_t kSmartOnlyAlarmType = 29;

// Terminated copies of an entry's serial and name.
struct EntryTexts {
  // One byte longer than the record field and zeroed, so the text is terminated even when the
  // field is full.
  char serial[sizeof(ds_dm_disk_info_t::disk_serial) + 1] = {0};
  char name[sizeof(ds_dm_disk_info_t::disk_name) + 1] = {0};
  explicit EntryTexts(const ds_dm_disk_info_t *e) {
    memcpy(serial, e->disk_serial, sizeof(e->disk_serial));
    memcpy(name, e->disk_name, sizeof(e->disk_name));
  }
};

// The result points into the caller's list and is valid only as long as that list is.
ds_dm_disk_info_t *FindByEsn(ds_dm_dev_lis_t *list, const char *esn) {
  if (list == nullptr) return nullptr;
  int n = list->dev_disk_num;
  // The count comes from the record, so it is capped to keep the loop inside the array.
  if (n > DM_MAX_DISK_NUM) n = DM_MAX_DISK_NUM;
  for (int i = 0; i < n; ++i) {
    if (strncmp(list->dev_disk_info[i].disk_serial, esn, DS_DISK_TEXT_LEN) == 0) return &list->dev_disk_info[i];
  }
  return nullptr;
}

}  // namespace

uint32_t ds_zk_disk_check_interval() {
  uint32_t v = g_agent_sys_val.zk_disk_check_interval;
  // Callers take a count modulo this value, so 0 must not get through; 0 and values above INT_MAX
  // become 20.
  return v == 0 || v > static_cast<uint32_t>(INT_MAX) ? kDefaultInterval : v;
}

// Chooses the route by process type: the range from DS_PROCESS_ZK to DS_PROCESS_REP_CCDB goes to
// ds_notify, the system disk to the system disk alarms, and other types send nothing. Here
// alarm_type is the category, DS_SEND or DS_RESUME.
void ds_smart_check_send_alarm(ds_dm_disk_info_t *e, int process_type, int notify_type, int alarm_type) {
  if (e == nullptr) return;
  EntryTexts t(e);
  if (process_type >= DS_PROCESS_ZK && process_type <= DS_PROCESS_REP_CCDB) {
    (void)ds_notify(process_type, notify_type, alarm_type, e->disk_slot_id, t.serial, t.name);
    return;
  }
  if (process_type != DS_PROCESS_SYS_DISK) return;
  // Entries with this alarm type send their SMART changes through OruSendSysDiskAlarm; their other
  // conditions still go through ReportSysDiskStatus.
  if (e->disk_alarm_type == kSmartOnlyAlarmType && notify_type == DS_NOTIFY_SMART) {
    if (OruSendSysDiskAlarm(notify_type, alarm_type, t.name, t.serial) != 0) {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_WARN), "send sys disk smart alarm failed. disk_name=%s", t.name);
    }
    return;
  }
  (void)ReportSysDiskStatus(DS_PROCESS_SYS_DISK, notify_type, alarm_type, e->disk_slot_id, t.serial, t.name);
}

// Reports at most one changed row per call. In notify_flag, 0 means raised and 1 means resumed;
// another value, such as an initial one, makes the first check report whichever state it finds.
// The result is -1 when no row needed a report.
int ds_dido_check_handle_smart(ds_dm_disk_info_t *e, int process_type, int *notify_flag) {
  if (e == nullptr || notify_flag == nullptr) return -1;
  // If SMART and temperature go bad together, the first call raises SMART and returns; the
  // temperature row follows at the next check.
  for (const ds_notify_table &row : g_ds_smart_notify_table) {
    int &slot = notify_flag[row.notify_flag];
    bool set = (e->disk_health_state & (row.health_mask_1 | row.health_mask_2)) != 0;
    if (set && slot != 0) {
      if (row.health_mask_1 == DS_HEALTH_MASK_TEMP_IO_SLOW && process_type == DS_PROCESS_ZK) {
        // The temporary slow state of a ZK disk is marked as raised only when this call returns 0.
        // Otherwise the flag keeps its value and the row is tried again at a later check.
        if (ds_notify_tmp_slow(DS_PROCESS_ZK, DS_NOTIFY_TEMP_SLOW, DS_SEND, *e) == 0) {
          slot = 0;
          return 0;
        }
        ORU_LOG(ORU_LOG_INFO, "Recording status is not required.");
        return 1;
      }
      ds_smart_check_send_alarm(e, process_type, row.disk_stat, DS_SEND);
      slot = 0;
      return 0;
    }
    if (!set && slot != 1) {
      ds_smart_check_send_alarm(e, process_type, row.disk_stat, DS_RESUME);
      slot = 1;
      return 1;
    }
  }
  return -1;
}

// Media faults are kept apart from the table, so one can be reported in the same check as a row
// change. Returns the category sent, or -1 if it is the one already recorded.
int ds_dido_check_handle_fault(ds_dm_disk_info_t *e, int process_type, int *notify_flag) {
  if (e == nullptr || notify_flag == nullptr) return -1;
  int category = (e->disk_health_state & DS_MEDIA_FAULT_MASK) != 0 ? DS_SEND : DS_RESUME;
  if (notify_flag[DS_DISK_MEDIA_FAULT] == category) return -1;
  ds_smart_check_send_alarm(e, process_type, DS_NOTIFY_MEDIA_FAULT, category);
  notify_flag[DS_DISK_MEDIA_FAULT] = category;
  return category;
}

// Settles whether the metadata disk is present before looking at its health, since the health bits
// come from its entry in the device list.
void ds_dido_check(uint32_t count, int process_type, int *notify_flag, ds_dm_dev_lis_t *p_dev_list) {
  if (count % ds_zk_disk_check_interval() != 0 || notify_flag == nullptr) return;
  int slot = -1, type = -1;
  char esn[DS_DISK_TEXT_LEN] = {0}, name[DS_DISK_TEXT_LEN] = {0};
  if (ds_get_metadisk_info(process_type, &slot, esn, name, &type) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "ds_get_metadisk_info failed. process_type=%d", process_type);
    return;
  }
  // Eight bytes take in the terminator, so only the exact text "unknown" matches, not a serial
  // that begins with it.
  if (memcmp(esn, "unknown", 8) == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "metadisk esn is unknown. process_type=%d", process_type);
    return;
  }
  ds_dm_disk_info_t *e = FindByEsn(p_dev_list, esn);
  if (e == nullptr) {
    // Flag 0 means the absence has been reported, so a disk that stays away is reported once. A
    // null device list takes this path too, as FindByEsn then finds nothing.
    if (notify_flag[DS_DISK_NOT_EXIST] != 0) {
      (void)ds_notify(process_type, DS_NOTIFY_NOT_EXIST, DS_SEND, slot, esn, name);
      notify_flag[DS_DISK_NOT_EXIST] = 0;
    }
    return;
  }
  // With an initial flag other than 1, a disk that is present sends one resume at its first check.
  if (notify_flag[DS_DISK_NOT_EXIST] != 1) {
    (void)ds_notify(process_type, DS_NOTIFY_NOT_EXIST, DS_RESUME, slot, esn, name);
    notify_flag[DS_DISK_NOT_EXIST] = 1;
  }
  (void)ds_dido_check_handle_smart(e, process_type, notify_flag);
  (void)ds_dido_check_handle_fault(e, process_type, notify_flag);
}

void ds_sys_dido_check(uint32_t count, int check_flag, int *notify_flag, ds_dm_dev_lis_t *p_dev_list) {
  if (count % ds_zk_disk_check_interval() != 0 || notify_flag == nullptr) return;
  // The opposite condition to ds_sys_slow_disk_check: this check works only on proprietary
  // hardware, that one only elsewhere.
  if (!is_server_proprietary_hardware()) {
    ORU_LOG(ORU_LOG_DEBUG, "ds_is_default_server: true.");
    return;
  }
  int slot = -1, type = -1;
  char esn[DS_DISK_TEXT_LEN] = {0}, name[DS_DISK_TEXT_LEN] = {0};
  if (ds_get_sysdisk_info(&slot, esn, name, &type, check_flag) != 0) return;
  ds_dm_disk_info_t *e = FindByEsn(p_dev_list, esn);
  // Unlike ds_dido_check, a system disk missing from the list reports nothing and leaves its flags
  // as they are.
  if (e == nullptr) return;
  int smart = ds_dido_check_handle_smart(e, DS_PROCESS_SYS_DISK, notify_flag);
  int fault = ds_dido_check_handle_fault(e, DS_PROCESS_SYS_DISK, notify_flag);
  // A raise from either handler wins over a resume from the other. The test for 0 relies on
  // DS_SEND being 0, since the fault handler returns its category. When both give -1, the stored
  // status is left alone.
  if (smart == 0 || fault == 0) {
    set_sys_disk_status(DS_SYS_DISK_FAULT, DS_SEND, check_flag);
  } else if (smart != -1 || fault != -1) {
    set_sys_disk_status(DS_SYS_DISK_FAULT, DS_RESUME, check_flag);
  }
}
