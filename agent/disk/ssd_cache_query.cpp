// The SSD cache cards the disk layer sees, answered to the maintenance tool.
#include "disk/ssd_cache_query.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "disk/disk_lists.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

// A null rsp is the one failure told by the return value; the others return 0 and set rsp->status,
// so a caller has to read both. On success the calloc'd body passes to the receiver, which
// releases it with free().
int norvane_agent_query_cache_info_from_agent(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_cache_info_from_agent start...");
  auto list = std::make_unique<dm_ssd_list>();
  memset(list.get(), 0, sizeof(*list));
  if (dm_get_cache_disk_information(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ssd info fail.");
    rsp->status = DA_ERR_INQUIRY_DISK_INFO;
    return 0;
  }
  // The clamp keeps the array index, the 16-bit count and the length below in range whatever the
  // list reports.
  int n = list->dev_disk_num;
  if (n < 0) n = 0;
  if (n > DM_MAX_SSD_CARD_NUM) n = DM_MAX_SSD_CARD_NUM;
  const auto cache_num = static_cast<uint16_t>(n);
  ORU_LOG(ORU_LOG_INFO, "cache num is: %hu", cache_num);
  // Two cards give 2 + 90 x 2 = 182 bytes, while their records end at 2 + 76 x 2 = 154; calloc
  // supplies the 28 zeros between.
  const uint32_t len = sizeof(uint16_t) + QUERY_CACHE_RSP_SLOT_LEN * cache_num;
  auto *body = static_cast<uint8_t *>(calloc(1, len));
  if (body == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 0;
  }
  memcpy(body, &cache_num, sizeof(cache_num));
  for (int i = 0; i < n; ++i) {
    const dm_ssd_kernel_info_t &ssd = list->dev_disk_info[i];
    cache_dev dev{};
    // At most 63 bytes are copied into a zeroed record, so the ESN stays terminated.
    memcpy(dev.cache_esn, ssd.ssd_serial, strnlen(ssd.ssd_serial, sizeof(dev.cache_esn) - 1));
    dev.cache_slot_id = static_cast<uint16_t>(ssd.ssd_slot);
    // Sectors of 512 bytes to decimal gigabytes.
    dev.cache_size = static_cast<uint32_t>(ssd.ssd_size * 512ULL / 1000000000ULL);
    ORU_LOG(ORU_LOG_INFO, "cache %d info, esn: %s", i, dev.cache_esn);
    // Records start at the odd-sized offset 2, hence memcpy rather than a cache_dev pointer into
    // the body.
    memcpy(body + sizeof(uint16_t) + sizeof(cache_dev) * static_cast<size_t>(i), &dev, sizeof(dev));
  }
  rsp->value = body;
  rsp->length = len;
  rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_cache_info_from_agent end...");
  return 0;
}
