// Disk lookup by serial over a scan of the node's media, for callers that know no pool (the lookup by
// the pool's media type is in ssd_split.cpp). The ZooKeeper disk slot is the disk code's
// (disk/zk_slot_file.h).
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "disk/dido_media.h"
#include "supervision_seams.h"
#include "utility/oru_log.h"

namespace {

// Any medium of the node with that serial, whatever pool it may serve.
int scan_media_by_sn(const char *disk_sn, dm_disk_info_t *disk) {
  if (disk_sn == nullptr || disk == nullptr || disk_sn[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null.");
    return 1;
  }
  auto scan = std::unique_ptr<dido_media_intf_req_t>(new (std::nothrow) dido_media_intf_req_t());
  if (!scan) return 1;
  if (ioctl_scan_media_new(scan.get()) != DIDO_OK) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl scan disk fail");
    return 1;
  }
  for (const dido_media_intf_t &m : scan->p_media_info) {
    if (m.type == DIDO_MEDIA_TYPE_UNKNOWN || strncmp(m.esn, disk_sn, DIDO_ESN_LEN) != 0) continue;
    *disk = dm_disk_info_t{};
    dm_get_disk_esn(&m, disk);
    (void)dm_get_disk_health_infor(&m, disk);
    disk->disk_slot_id = static_cast<int32_t>(m.phy_slot);
    return 0;
  }
  return 2;
}

}  // namespace

int separater_get_disk_info_by_sn(const char *serial, char *disk_name, size_t name_len, int *slot) {
  if (disk_name == nullptr || name_len == 0 || slot == nullptr) return 1;
  dm_disk_info_t disk{};
  if (scan_media_by_sn(serial, &disk) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no disk of sn=%s on this node", serial == nullptr ? "null" : serial);
    return 1;
  }
  snprintf(disk_name, name_len, "%s", disk.disk_name);
  *slot = disk.disk_slot_id;
  return 0;
}

// The caller's list is the disk inventory's, which this build does not fill: the media are scanned.
int separater_get_disk_info_by_sn_for_batch(const struct dm_dev_lis *, const char *serial, char *disk_name,
                                            size_t name_len, int *slot) {
  return separater_get_disk_info_by_sn(serial, disk_name, name_len, slot);
}

int aio_dm_get_hdd_disk_info(const struct dm_dev_lis **list) {
  if (list != nullptr) *list = nullptr;
  ORU_LOG(ORU_LOG_ERROR, "hdd disk list not available in this build");
  return 1;
}
