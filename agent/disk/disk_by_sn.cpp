#include "disk/disk_by_sn.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "disk/disk_lists.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

bool find_serial(const dm_dev_lis_t &list, const char *esn, char *buffer, size_t size) {
  for (int i = 0; i < list.dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    const dm_disk_info_t &d = list.dev_disk_info[i];
    if (d.disk_name[0] != '\0' && strncmp(d.disk_serial, esn, sizeof(d.disk_serial)) == 0) {
      snprintf(buffer, size, "/dev/%s", d.disk_name);
      return true;
    }
  }
  return false;
}

}  // namespace

int get_device_name_by_sn(const char *esn, char *buffer, size_t size) {
  if (esn == nullptr || buffer == nullptr || size == 0 || esn[0] == '\0' || command_parameter_check(esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return DA_ERR_INNER_ERROR;
  }
  std::unique_ptr<dm_dev_lis_t> list(new (std::nothrow) dm_dev_lis_t());
  if (!list) return DA_ERR_INNER_ERROR;
  if (aio_dm_get_hdd_disk_info(list.get()) == 0 && find_serial(*list, esn, buffer, size)) return 0;
  memset(list.get(), 0, sizeof(dm_dev_lis_t));
  if (aio_dm_get_ssd_or_nvme_disk_info(list.get()) == 0 && find_serial(*list, esn, buffer, size)) return 0;
  ORU_LOG(ORU_LOG_ERROR, "scan disk fail, input param is esn = %s", esn);
  return DA_ERR_ADD_ZK;
}
