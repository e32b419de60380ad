#include "supervision/zk_disk_path.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "disk/disk_lists.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kSerialCmp = 32;

void take(const dm_disk_info_t &d, char *path, nrv_u32 len) { snprintf(path, len, "/dev/%s", d.disk_name); }

bool by_slot(const dm_dev_lis_t &list, int slot, const char *esn, char *path, nrv_u32 len) {
  for (int i = 0; i < list.dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    const dm_disk_info_t &d = list.dev_disk_info[i];
    if (d.disk_slot_id != slot) continue;
    if (esn == nullptr) {
      take(d, path, len);
      ORU_LOG(ORU_LOG_INFO, "Find zk path(%s) by slot(%d) without esn.", path, slot);
      return true;
    }
    if (strncmp(d.disk_serial, esn, kSerialCmp) == 0) {
      take(d, path, len);
      ORU_LOG(ORU_LOG_INFO, "Find zk path(%s) by slot(%d) and esn(%s).", path, slot, esn);
      return true;
    }
  }
  return false;
}

bool by_serial(const dm_dev_lis_t &list, const char *esn, char *path, nrv_u32 len) {
  if (esn == nullptr) return false;
  for (int i = 0; i < list.dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    const dm_disk_info_t &d = list.dev_disk_info[i];
    if (strncmp(d.disk_serial, esn, kSerialCmp) == 0) {
      take(d, path, len);
      ORU_LOG(ORU_LOG_INFO, "Find zk path(%s) by esn(%s).", path, esn);
      return true;
    }
  }
  return false;
}

}  // namespace

int GetZkDiskPath(int zk_slot, char *p_zk_disk_path, nrv_u32 path_length, const char *p_zk_disk_esn) {
  if (p_zk_disk_path == nullptr || path_length == 0) return 1;
  std::unique_ptr<dm_dev_lis_t> list(new (std::nothrow) dm_dev_lis_t());
  if (!list) {
    ORU_LOG(ORU_LOG_ERROR, "alloc memory for p_disk_info(size=%d) fail~~", static_cast<int>(sizeof(dm_dev_lis_t)));
    return 1;
  }
  if (aio_dm_get_hdd_disk_info(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get hdd info failed.");
    return 1;
  }
  if (by_slot(*list, zk_slot, p_zk_disk_esn, p_zk_disk_path, path_length)) {
    ORU_LOG(ORU_LOG_INFO, "Find zk path(%s).", p_zk_disk_path);
    return 0;
  }
  memset(list.get(), 0, sizeof(dm_dev_lis_t));
  if (aio_dm_get_ssd_or_nvme_disk_info(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ssd or nvme info failed.");
    return 1;
  }
  if (by_slot(*list, zk_slot, p_zk_disk_esn, p_zk_disk_path, path_length) ||
      by_serial(*list, p_zk_disk_esn, p_zk_disk_path, path_length)) {
    ORU_LOG(ORU_LOG_INFO, "Find zk path(%s).", p_zk_disk_path);
    return 0;
  }
  return 2;
}
