// Formatting disks by serial.
#include "deploy/disk_format.h"

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/agent_start.h"
#include "disk/disk_lists.h"
#include "handlers/mdc_exchange.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

bool AllZero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

int norvane_agent_format_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_format_disk input para failed");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  rsp->status = 0;
  rsp->length = 0;
  const uint32_t count = req->length / FORMAT_DISK_SN_LEN;
  if (count > FORMAT_DISK_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%u) too long!", req->length);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  auto list = std::make_unique<dm_dev_lis_t>();
  if (norvane_agent_load_ko("load_inquiry_disk_ko", 0xFFFF) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "INQUIRY_DISK, load ko failed.");
    rsp->status = DA_ERR_KO_LOAD;
    return 1;
  }
  memset(list.get(), 0, sizeof(*list));
  if (aio_dm_get_storage_disk_info(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get storage disk info failed.");
    rsp->status = DA_FAIL;
    return 1;
  }
  int num = list->dev_disk_num;
  if (num < 0) num = 0;
  if (num > DM_MAX_DISK_NUM) num = DM_MAX_DISK_NUM;
  // Match every serial first: only listed disks take part, an all-zero serial names none, and a serial
  // naming two disks is refused before anything is formatted.
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *sn = req->value + static_cast<size_t>(i) * FORMAT_DISK_SN_LEN;
    if (AllZero(sn, FORMAT_DISK_SN_LEN)) continue;
    int found = -1;
    for (int d = 0; d < num; ++d) {
      if (memcmp(list->dev_disk_info[d].disk_serial, sn, FORMAT_DISK_SN_LEN) != 0) continue;
      if (found >= 0) {
        ORU_LOG(ORU_LOG_ERROR, "serial %u names more than one disk (%s, %s)", i, list->dev_disk_info[found].disk_name,
                list->dev_disk_info[d].disk_name);
        rsp->status = DA_ERR_PARA;
        return 1;
      }
      found = d;
    }
    if (found < 0) continue;
    const dm_disk_info_t &disk = list->dev_disk_info[found];
    names.emplace_back(disk.disk_name, strnlen(disk.disk_name, sizeof(disk.disk_name)));
  }
  for (const std::string &name : names) {
    if (format_disk(name.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "format disk %s failed.", name.c_str());
      rsp->status = DA_FAIL;
      return 1;
    }
  }
  return 0;
}
