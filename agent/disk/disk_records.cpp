#include "disk/disk_records.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "config/oru_conf_var.h"
#include "disk/component_disk_hooks.h"
#include "disk/dido_media.h"
#include "disk/ds_lock.h"
#include "disk/disk_lists.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

ds_disk_info_t g_ds_metadisk_info_zk;
ds_disk_info_t g_ds_metadisk_info_daz_ccdb;
ds_disk_info_t g_ds_metadisk_info_rep_ccdb;
ds_sys_disk_info_t g_ds_sys_disk_info;
ds_m2_disk_info_t g_ds_m2_disk_info;

bool g_ds_need_resume_zk = false;
bool g_ds_need_resume_daz_ccdb = false;
bool g_ds_zk_subhealth_check = false;

namespace {

constexpr int kLockInitFailed = 590003;
constexpr int kMaxSlot = 65535;


void RecordsCopyText(char *dst, size_t max, std::string_view src) {
  const size_t n = std::min(src.size(), max - 1);
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

void RecordsCopyText(char *dst, size_t max, const char *src) {
  RecordsCopyText(dst, max, std::string_view(src, strnlen(src, max - 1)));
}

// The value of a key of a flat slot file, or nothing.
bool ReadKey(const std::string &file, const char *key, std::string *value) {
  // The slot files are written only once their disk is set up: until then no file is a node's usual state
  // (the start's DiskMonitor step names a missing ZooKeeper slot file), said once at debug.
  if (access(file.c_str(), F_OK) != 0 && errno == ENOENT) {
    ORU_LOG(oru_peer_failed(file.c_str(), ORU_LOG_DEBUG), "no %s yet (written when its disk is set up)", file.c_str());
    return false;
  }
  (void)oru_peer_reached(file.c_str());
  char *v = nullptr;
  if (GetConfVarWithPound(file.c_str(), key, &v) != 0) return false;
  *value = v;
  free(v);
  return true;
}

// The /dev path of the medium in `slot` with `esn`: 0, or 1 when none matches or the scan fails.
int LookupDiskPath(int slot, const std::string &esn, std::string *path) {
  if (slot < 0 || esn.empty()) return 1;
  auto scan = std::unique_ptr<dido_media_intf_req_t>(new (std::nothrow) dido_media_intf_req_t());
  if (!scan || ioctl_scan_media_new(scan.get()) != DIDO_OK) return 1;
  for (const dido_media_intf_t &m : scan->p_media_info) {
    if (m.type == DIDO_MEDIA_TYPE_UNKNOWN || m.phy_slot != static_cast<uint32_t>(slot)) continue;
    if (strncmp(m.esn, esn.c_str(), DIDO_ESN_LEN) != 0 || m.name[0] == '\0') continue;
    *path = "/dev/" + std::string(m.name, strnlen(m.name, DIDO_NAME_LEN));
    return 0;
  }
  return 1;
}

struct MetaSource {
  ds_disk_info_t *record;
  const char *file;
  const char *slot_key;
  const char *esn_key;
  const char *missing_esn;  // the ESN kept when the file has none
  const char *wrong_slot_log;
  const char *lookup_fail_log;
  const char *record_name;
};

void UpdateFromSlotFile(const MetaSource &src) {
  char conf[ORU_DIR_LEN] = {0};
  if (DumpOruConfigDirPath(conf, sizeof conf) != 0) return;
  std::string file = std::string(conf) + src.file;
  std::string text;
  int slot = -1;
  if (ReadKey(file, src.slot_key, &text)) {
    slot = atoi(text.c_str());
    if (slot < 0 || slot > kMaxSlot) {
      ORU_LOG(ORU_LOG_ERROR, "%s, slot=%d", src.wrong_slot_log, slot);
      slot = -1;
    }
  }
  std::string esn;
  if (!ReadKey(file, src.esn_key, &esn)) esn = src.missing_esn;
  if (esn.size() > DS_DISK_TEXT_LEN - 1) esn.resize(DS_DISK_TEXT_LEN - 1);
  std::string path;
  if (LookupDiskPath(slot, esn, &path) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "%s. slot=%d, esn=%s", src.lookup_fail_log, slot, esn.c_str());
    path.clear();
  }
  if (path.empty()) path = "unknown";
  int type = ds_get_disk_type_by_slot_from_dido(slot);
  DsLocked lock(&src.record->ds_disk_info_lock);
  src.record->dev_slot = slot;
  src.record->dev_type = type;
  RecordsCopyText(src.record->dev_esn, sizeof src.record->dev_esn, esn.c_str());
  RecordsCopyText(src.record->dev_name, sizeof src.record->dev_name, path.c_str());
  ORU_LOG(ORU_LOG_DEBUG, "%s:dev_slot:%d,dev_type:%d,dev_esn:%s,dev_name:%s", src.record_name, slot, type,
          src.record->dev_esn, src.record->dev_name);
}

}  // namespace

int GetDiskType(uint32_t type) {
  switch (type & 0xFF) {
    case DIDO_MEDIA_TYPE_PCIE_SSD:
    case DIDO_MEDIA_TYPE_SAS_SSD:
    case DIDO_MEDIA_TYPE_NVME_SSD:
      return 1;
    case DIDO_MEDIA_TYPE_SATA_SSD:
    case DIDO_MEDIA_TYPE_M2_SATA:
      return 2;
    case DIDO_MEDIA_TYPE_SAS_HDD:
    case DIDO_MEDIA_TYPE_SATA_HDD:
      return 0;
    default:
      return -1;
  }
}

int InitUvoMetadiskInfo() {
  struct Row {
    pthread_mutex_t *lock;
    const char *failure;
  };
  const Row rows[] = {
      {&g_ds_metadisk_info_zk.ds_disk_info_lock, "Init zk disk monitor lock error."},
      {&g_ds_metadisk_info_daz_ccdb.ds_disk_info_lock, "Init daz disk monitor lock error."},
      {&g_ds_metadisk_info_rep_ccdb.ds_disk_info_lock, "Init rep disk monitor lock error."},
      {&g_ds_sys_disk_info.ds_sys_disk_info_lock, "Init sys disk monitor lock error."},
      {&g_ds_m2_disk_info.ds_m2_disk_info_lock, "Init m2 disk monitor lock error."},
  };
  for (const Row &r : rows) {
    if (pthread_mutex_init(r.lock, nullptr) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "%s", r.failure);
      return kLockInitFailed;
    }
  }
  return 0;
}

void ds_update_metadisk_info() {
  UpdateFromSlotFile({&g_ds_metadisk_info_zk, "zk_slot_info", "zk_slot", "zk_esn", "", "got wrong zk slot",
                      "get zk disk name by slot and esn failed", "g_ds_metadisk_info_zk"});
  UpdateFromSlotFile({&g_ds_metadisk_info_daz_ccdb, "daz_ccdb_slot_info", "daz_ccdb_slot", "daz_ccdb_esn", "unknown",
                      "got wrong daz ccdb slot", "get daz ccdb disk name by slot and esn failed",
                      "g_ds_metadisk_info_daz_ccdb"});
  rep_ccdb_vol_t vol{};
  if (ds_get_rep_ccdb_vol(&vol) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "get_rep_ccdb_vol failed.");
    return;
  }
  int type = ds_get_disk_type_by_slot_from_dido(vol.slot);
  DsLocked lock(&g_ds_metadisk_info_rep_ccdb.ds_disk_info_lock);
  g_ds_metadisk_info_rep_ccdb.dev_slot = vol.slot;
  g_ds_metadisk_info_rep_ccdb.dev_type = type;
  RecordsCopyText(g_ds_metadisk_info_rep_ccdb.dev_esn, DS_DISK_TEXT_LEN, vol.value);
  RecordsCopyText(g_ds_metadisk_info_rep_ccdb.dev_name, DS_DISK_TEXT_LEN, vol.disk_name);
}

int ds_update_m2disk_info() {
  auto scan = std::unique_ptr<dido_media_intf_req_t>(new (std::nothrow) dido_media_intf_req_t());
  if (!scan) {
    ORU_LOG(ORU_LOG_ERROR, "m2 flush check: malloc media_info failed");
    return 1;
  }
  int ret = ioctl_scan_media_new(scan.get());
  if (ret != DIDO_OK) {
    ORU_LOG(ORU_LOG_ERROR, "m2 flush check: scan media fail(%d)", ret);
    return 1;
  }
  int num = 0;
  {
    DsLocked lock(&g_ds_m2_disk_info.ds_m2_disk_info_lock);
    for (const dido_media_intf_t &m : scan->p_media_info) {
      if (m.type != DIDO_MEDIA_TYPE_M2_SATA) continue;
      _ds_m2_disk_info_t &e = g_ds_m2_disk_info.m2_disk_info[num++];
      e.dev_slot = static_cast<int>(m.phy_slot);
      RecordsCopyText(e.dev_esn, sizeof e.dev_esn, std::string_view(m.esn, strnlen(m.esn, DIDO_ESN_LEN)));
      const std::string name = std::string("/dev/").append(m.name, strnlen(m.name, 58));
      RecordsCopyText(e.dev_name, sizeof e.dev_name, name);
    }
    g_ds_m2_disk_info.disk_num = num;
  }
  ORU_LOG(ORU_LOG_INFO, "m2 flush check: m2 disk num:%d", num);
  if (num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "m2 flush check: no m2 disk found!");
    return 1;
  }
  return 0;
}

void ds_init_m2_disk_notify_flag() {
  DsLocked lock(&g_ds_m2_disk_info.ds_m2_disk_info_lock);
  g_ds_m2_disk_info.disk_num = 0;
  for (int i = 0; i < 10; ++i) {
    _ds_m2_disk_info_t &e = g_ds_m2_disk_info.m2_disk_info[i];
    e.notify_flag = -1;
    e.notify_count = 0;
    e.dev_slot = -1;
    RecordsCopyText(e.dev_esn, sizeof e.dev_esn, "unknown");
    RecordsCopyText(e.dev_name, sizeof e.dev_name, "unknown");
  }
}

int OruDumpAllSysDiskInfo(ds_sys_disk_info_t *out) {
  if (out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null buffer to save the sys disk info");
    return DA_ERR_PARA;
  }
  DsLocked lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
  out->raid_type = g_ds_sys_disk_info.raid_type;
  out->disk_num = g_ds_sys_disk_info.disk_num;
  memcpy(out->sys_disk_info, g_ds_sys_disk_info.sys_disk_info, sizeof out->sys_disk_info);
  return 0;
}

void ds_copy_metadisk_info(ds_disk_info_t *record, int *slot, char *esn, char *name, int *type) {
  DsLocked lock(&record->ds_disk_info_lock);
  if (slot != nullptr) *slot = record->dev_slot;
  if (type != nullptr) *type = record->dev_type;
  if (esn != nullptr) memcpy(esn, record->dev_esn, DS_DISK_TEXT_LEN);
  if (name != nullptr) memcpy(name, record->dev_name, DS_DISK_TEXT_LEN);
}

void SetZkSubhealthCheckSwitch(bool switchValue) { g_ds_zk_subhealth_check = switchValue; }

bool IsCheckCcdbDiskHealthCheck(int slot) {
  return slot >= 0 && slot < static_cast<int>(DIDO_NO_PHY_SLOT) && slot != 129 && slot != 130 && slot != 1024;
}

bool IsCheckDiskHealthCheck(int slot) { return IsCheckCcdbDiskHealthCheck(slot) && g_ds_zk_subhealth_check; }

int ds_get_disk_type_by_slot_from_dido(int slot) {
  auto list = std::unique_ptr<ds_dm_dev_lis_t>(new (std::nothrow) ds_dm_dev_lis_t());
  if (!list || ds_get_disk_info_from_dido(list.get(), 3) != 0) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "get disk info from dido failed");
    return -1;
  }
  for (int i = 0; i < list->dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    if (list->dev_disk_info[i].disk_slot_id == slot) return GetDiskType(list->dev_disk_info[i].disk_type);
  }
  return -1;
}
