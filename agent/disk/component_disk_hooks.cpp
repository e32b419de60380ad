#include "disk/component_disk_hooks.h"

#include "utility/oru_log.h"

namespace {
DiskComponentHooks g_hooks;
}  // namespace

void disk_set_component_hooks(const DiskComponentHooks &hooks) { g_hooks = hooks; }

int component_check_dev_exist_for_scan(const char *disk_name) {
  if (disk_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return 1;
  }
  if (g_hooks.check_dev_exist_for_scan == nullptr) {
    // Without the component volume list no component volume can hold a disk.
    ORU_LOG(ORU_LOG_DEBUG, "no component volume list, %s is no component disk", disk_name);
    return 0;
  }
  return g_hooks.check_dev_exist_for_scan(disk_name);
}

void component_refresh_metadata_dev_name() {
  if (g_hooks.refresh_component_metadata_dev_name != nullptr) g_hooks.refresh_component_metadata_dev_name();
}

int ds_get_rep_ccdb_vol(rep_ccdb_vol_t *vol) {
  if (vol == nullptr || g_hooks.ds_get_rep_ccdb_vol == nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "no component process volume");
    return 1;
  }
  return g_hooks.ds_get_rep_ccdb_vol(vol);
}
