// Disk lookup by serial; the media access is not part of this build yet. The ZooKeeper disk slot is
// the disk code's (disk/zk_slot_file.h).
#include "supervision_seams.h"
#include "utility/oru_log.h"

int separater_get_disk_info_by_sn(const char *serial, char *, size_t, int *) {
  ORU_LOG(ORU_LOG_ERROR, "disk lookup of sn=%s not available in this build", serial == nullptr ? "null" : serial);
  return 1;
}

int separater_get_disk_info_by_sn_for_batch(const struct dm_dev_lis *, const char *serial, char *, size_t, int *) {
  ORU_LOG(ORU_LOG_ERROR, "disk lookup of sn=%s not available in this build", serial == nullptr ? "null" : serial);
  return 1;
}

int aio_dm_get_hdd_disk_info(const struct dm_dev_lis **list) {
  if (list != nullptr) *list = nullptr;
  ORU_LOG(ORU_LOG_ERROR, "hdd disk list not available in this build");
  return 1;
}
