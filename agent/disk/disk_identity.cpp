#include "disk/disk_identity.h"

#include <string.h>

#include <memory>
#include <string>

#include "disk/dido_media.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kRaidScriptTimeoutS = 600;
constexpr int kRaidCmdLen = 256;

// Copies at most max - 1 bytes of a possibly unterminated text of src_len bytes.
void CopyText(char *dst, size_t max, const char *src, size_t src_len) {
  size_t n = strnlen(src, src_len);
  if (n > max - 1) n = max - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

struct HealthRow {
  uint32_t status;
  dm_disk_health_state_e state;
};
constexpr HealthRow kHealthRows[] = {
    {DIDO_MEDIA_SMART_EXCEED, DEV_DISK_SMART_EXCEED_DISK}, {DIDO_MEDIA_TEMPER_SERIOUS, DEV_DISK_HIGH_TEMP},
    {DIDO_MEDIA_TEMPER_FATAL, DEV_DISK_HIGH_TEMP},          {DIDO_MEDIA_IO_SLOW, DEV_DISK_SLOW_DISK},
    {DIDO_MEDIA_NOT_READY, DEV_DISK_INIT_DISK},             {DIDO_MEDIA_BLOCK_IO, DEV_DISK_BLOCK_IO},
};

std::unique_ptr<dido_media_intf_req_t> NewScan() {
  return std::unique_ptr<dido_media_intf_req_t>(new (std::nothrow) dido_media_intf_req_t());
}

}  // namespace

#define DM_CHECK_ARGS(m, d)                                                                       \
  if ((m) == nullptr || (d) == nullptr) {                                                        \
    ORU_LOG(ORU_LOG_ERROR, "MID:%u, ERROR:%s inpara is null!", DISK_MODULE_ID, __func__);        \
    return;                                                                                      \
  }

void dm_get_disk_esn(const dido_media_intf_t *m, dm_disk_info_t *d) {
  DM_CHECK_ARGS(m, d);
  CopyText(d->disk_serial, sizeof d->disk_serial, m->esn, sizeof m->esn);
  CopyText(d->disk_name, sizeof d->disk_name, m->name, sizeof m->name);
  d->disk_size = m->capacity;
  d->disk_type = static_cast<dido_media_type_t>(m->type);
}

void dm_get_disk_vendor(const dido_media_intf_t *m, dm_disk_info_t *d) {
  DM_CHECK_ARGS(m, d);
  CopyText(d->disk_vendor, sizeof d->disk_vendor, m->vendor, sizeof m->vendor);
}

void dm_get_disk_model(const dido_media_intf_t *m, dm_disk_info_t *d) {
  DM_CHECK_ARGS(m, d);
  CopyText(d->disk_model, sizeof d->disk_model, m->model, sizeof m->model);
}

void dm_get_disk_fw(const dido_media_intf_t *m, dm_disk_info_t *d) {
  DM_CHECK_ARGS(m, d);
  CopyText(d->disk_version, sizeof d->disk_version, m->rev, sizeof m->rev);
}

dm_disk_health_state_e dm_disk_health_of(uint32_t hw_status) {
  for (const HealthRow &row : kHealthRows) {
    if (row.status == hw_status) return row.state;
  }
  return DEV_DISK_GOOD_DISK;
}

int32_t dm_get_disk_health_infor(const dido_media_intf_t *m, dm_disk_info_t *d) {
  if (m == nullptr || d == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "MID:%u, ERROR:%s inpara is null!", DISK_MODULE_ID, __func__);
    return 1;
  }
  d->disk_health_state = dm_disk_health_of(m->hw_status);
  return d->disk_health_state;
}

int check_disk_exist_by_esn(const char *disk_sn) {
  if (disk_sn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null.");
    return 1;
  }
  auto scan = NewScan();
  if (!scan) {
    ORU_LOG(ORU_LOG_ERROR, "malloc media_req failed");
    return 1;
  }
  int ret = ioctl_scan_media_new(scan.get());
  if (ret != DIDO_OK) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl scan disk fail");
    return ret;
  }
  for (const dido_media_intf_t &m : scan->p_media_info) {
    if (m.type == DIDO_MEDIA_TYPE_UNKNOWN) continue;
    size_t len = strnlen(m.esn, DIDO_ESN_LEN);
    // A medium's ESN names the text only whole: alone, or before the '_' of a logical SSD's slot. An
    // empty ESN, or one that merely begins the text, does not make a missing disk present.
    if (len == 0 || strncmp(m.esn, disk_sn, len) != 0) continue;
    if (disk_sn[len] != '\0' && disk_sn[len] != '_') continue;
    ORU_LOG(ORU_LOG_INFO, "disk:esn=%.*s,slot=%d,type=%d,health=0x%llx", DIDO_ESN_LEN, m.esn,
            static_cast<int>(m.phy_slot), m.type, static_cast<unsigned long long>(m.hw_status));
    return 2;
  }
  return 0;
}

int get_disk_esn_by_dev_name(const char *dev_name, char *disk_esn, int operation, const char *zk_path) {
  if (dev_name == nullptr || disk_esn == nullptr || zk_path == nullptr) return DA_ERR_INNER_ERROR;
  auto scan = NewScan();
  if (!scan) return DA_ERR_MALLOC_FAIL;
  if (ioctl_scan_media_new(scan.get()) != DIDO_OK) return DA_ERR_IOCTL_FAIL;
  for (const dido_media_intf_t &m : scan->p_media_info) {
    if (m.type == DIDO_MEDIA_TYPE_UNKNOWN || strncmp(m.name, dev_name, DIDO_NAME_LEN) != 0) continue;
    if (m.phy_slot < DIDO_NO_PHY_SLOT) {
      CopyText(disk_esn, DIDO_ESN_LEN, m.esn, sizeof m.esn);
      ORU_LOG(ORU_LOG_INFO, "find dev_name[%s] esn[%s] success", dev_name, disk_esn);
      return DA_OK;
    }
    ORU_LOG(ORU_LOG_INFO, "find dev_name[%s] slot_id[%u] is invalid, dev_type[%u].", dev_name, m.phy_slot, m.type);
  }
  // Not a physical disk: a RAID-1 logical volume, whose identity the script knows.
  char dir[ORU_DIR_LEN] = {0};
  char cmd[kRaidCmdLen] = {0};
  std::string path = OruShellQuote(zk_path);
  shell_rsp rsp{};
  rsp.status = 1;
  int n = DumpOruScriptDirPath(dir, sizeof dir) == 0 && !path.empty()
              ? snprintf(cmd, sizeof cmd, "%snorvane_agent_handle.sh get_raid1_scsi_id %d %s", dir, operation,
                         path.c_str())
              : -1;
  if (n > 0 && n < static_cast<int>(sizeof cmd)) shell_operate(cmd, &rsp, kRaidScriptTimeoutS);
  if (rsp.status == 0) {
    CopyText(disk_esn, DIDO_ESN_LEN, rsp.value, sizeof rsp.value);
  } else {
    ORU_LOG(ORU_LOG_WARN, "get raid1_iscsi_id  failed by cmd: %s", cmd);
    CopyText(disk_esn, DIDO_ESN_LEN, DISK_DEFAULT_ESN, sizeof DISK_DEFAULT_ESN);
  }
  ORU_LOG(ORU_LOG_INFO, "find dev_name[%s] esn[%s] success", dev_name, disk_esn);
  return DA_OK;
}

int get_dev_name_by_disk_esn(const char *disk_esn, char *dev_name, size_t buf_size) {
  if (disk_esn == nullptr || dev_name == nullptr || buf_size == 0) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null.");
    return 1;
  }
  auto scan = NewScan();
  if (!scan) return 1;
  if (ioctl_scan_media_new(scan.get()) != DIDO_OK) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl scan disk fail");
    return 1;
  }
  for (const dido_media_intf_t &m : scan->p_media_info) {
    if (m.type == DIDO_MEDIA_TYPE_UNKNOWN || strncmp(m.esn, disk_esn, DIDO_ESN_LEN) != 0) continue;
    CopyText(dev_name, buf_size < DIDO_NAME_LEN ? buf_size : DIDO_NAME_LEN, m.name, sizeof m.name);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "find dev_name failed by esn[%s].", disk_esn);
  return 1;
}

int get_dev_name_by_osd_esn(const char *disk_esn, const dido_media_intf_req_t *media_req, char *dev_name,
                            size_t buf_size) {
  if (disk_esn == nullptr || media_req == nullptr || dev_name == nullptr || buf_size == 0) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null.");
    return 1;
  }
  char card[DIDO_ESN_LEN + 1] = {0};
  CopyText(card, sizeof card, disk_esn, DIDO_ESN_LEN);
  find_str_line_replace(card, DIDO_ESN_LEN);
  for (const dido_media_intf_t &m : media_req->p_media_info) {
    if (m.type == DIDO_MEDIA_TYPE_UNKNOWN) continue;
    if (strncmp(m.esn, disk_esn, DIDO_ESN_LEN) != 0 && strncmp(m.esn, card, DIDO_ESN_LEN) != 0) continue;
    ORU_LOG(ORU_LOG_INFO, "find dev_name[%.*s] success by esn[%s].", DIDO_NAME_LEN, m.name, disk_esn);
    CopyText(dev_name, buf_size < DIDO_NAME_LEN ? buf_size : DIDO_NAME_LEN, m.name, sizeof m.name);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "find dev_name failed by esn[%s].", disk_esn);
  return 1;
}

void find_str_line_replace(char *str, int maxStrLen) {
  if (str == nullptr || maxStrLen <= 0) return;
  char *last = nullptr;
  for (int i = 0; i < maxStrLen && str[i] != '\0'; ++i) {
    if (str[i] == '_') last = str + i;
  }
  if (last != nullptr) *last = '\0';
}
