// Disk inquiry and query answers from the disk inventory.
#include "deploy/disk_inquiry.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "config/agent_ip.h"
#include "disk/disk_lists.h"
#include "disk/node_ip.h"
#include "handlers/deploy_req_decode.h"
#include "handlers/maint_req_decode.h"
#include "handlers/mdc_exchange.h"
#include "supervision/ssd_split.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr uint64_t kSectorsPerGib = 1ULL << 21;
constexpr uint64_t kSectorBytes = 512;
constexpr uint8_t kPoolPcieSsd = 1;
constexpr uint8_t kPoolNvmeSsd = 8;

void CopyText(char *dst, size_t dst_len, const char *src, size_t src_len) {
  memcpy(dst, src, src_len < dst_len ? src_len : dst_len);
}

// PCIe and NVMe SSD pieces count in decimal gigabytes, every other medium in 2^30 bytes.
uint64_t SsdGbUnit(int type) {
  return type == DIDO_MEDIA_TYPE_PCIE_SSD || type == DIDO_MEDIA_TYPE_NVME_SSD ? 1000000000ULL : 1ULL << 30;
}

// The inquiry body for list: u16 byte length, then the records (at most INQUIRY_DISK_MAX_NUM, the
// first in inventory order). HDD entries count in 512-byte sectors; the pieces of split SSD cards
// (ssd) in bytes, with neither model nor version. 0, or 1 with the status set.
int FillInquiryAnswer(const dm_dev_lis_t &list, const char *what, norvane_agent_rsp_hdr *rsp, bool ssd = false) {
  int num = list.dev_disk_num < 0 ? 0 : list.dev_disk_num;
  if (num > DM_MAX_DISK_NUM) num = DM_MAX_DISK_NUM;
  if (num > INQUIRY_DISK_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "%s: %d disks, the answer holds the first %d", what, num, INQUIRY_DISK_MAX_NUM);
    for (int i = INQUIRY_DISK_MAX_NUM; i < num; ++i) {
      ORU_LOG(ORU_LOG_ERROR, "%s: disk sn:%.64s slot_no:%d left out", what, list.dev_disk_info[i].disk_serial,
              list.dev_disk_info[i].disk_slot_id);
    }
    num = INQUIRY_DISK_MAX_NUM;
  }
  const uint16_t len = static_cast<uint16_t>(num * sizeof(disk_info_t));
  auto *buf = static_cast<uint8_t *>(calloc(1, len + 2U));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s, malloc p_scan_disk_rsp failed.", strerror(errno));
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(buf, &len, sizeof(len));
  auto *rec = reinterpret_cast<disk_info_t *>(buf + 2);
  for (int i = 0; i < num; ++i) {
    const dm_disk_info_t &d = list.dev_disk_info[i];
    disk_info_t &r = rec[i];
    CopyText(r.disk_sn, sizeof(r.disk_sn), d.disk_serial, sizeof(d.disk_serial));
    r.slot_no = static_cast<uint16_t>(d.disk_slot_id);
    snprintf(r.disk_type, sizeof(r.disk_type), "%d", static_cast<int>(d.disk_type));
    r.disk_isUpgrading = 0;
    if (ssd) {
      r.disk_sn[sizeof(r.disk_sn) - 1] = '\0';  // at most 63 characters
      r.disk_capacity = static_cast<uint16_t>(d.disk_size / SsdGbUnit(static_cast<int>(d.disk_type)));
      r.disk_size = d.disk_size;
    } else {
      r.disk_capacity = static_cast<uint16_t>(d.disk_size / kSectorsPerGib);
      CopyText(r.disk_model, sizeof(r.disk_model), d.disk_model, sizeof(d.disk_model));
      CopyText(r.disk_version, sizeof(r.disk_version), d.disk_version, sizeof(d.disk_version));
      r.disk_size = d.disk_size * kSectorBytes;
    }
    r.expander_id = d.expander_id;
    r.controller_id = d.controller_id;
    ORU_LOG(ORU_LOG_INFO,
            "hdd disk sn:%.64s, slot_no:%d, disk_type:%s, disk_capacity:%d, disk_model:%.32s, disk_version:%.12s "
            "expander_id=%u controller_id=%u",
            r.disk_sn, r.slot_no, r.disk_type, r.disk_capacity, r.disk_model, r.disk_version, r.expander_id,
            r.controller_id);
  }
  rsp->length = len + 2U;
  rsp->value = buf;
  rsp->status = 0;
  return 0;
}

int ScanSsd(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, const storage_param &pool) {
  ORU_LOG(ORU_LOG_INFO, "scan disk ssd begin...");
  int ret = scan_disk_param_check(req, rsp);
  if (ret != 0) {
    rsp->status = ret;
    return 1;
  }
  scan_media_rsp_t *media = nullptr;
  if (scan_storage_pool_ssd(&pool, &media) != 0 || media == nullptr) {
    free(media);
    ORU_LOG(ORU_LOG_ERROR, "scan media fail");
    rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  auto list = std::make_unique<dm_dev_lis_t>();
  memset(list.get(), 0, sizeof(*list));
  ret = scan_storage_pool_separate_ssd_2_dm_dev(&pool, media, list.get());
  free(media);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "separate ssd");
    rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  return FillInquiryAnswer(*list, "scan disk ssd", rsp, true);
}

}  // namespace

int scan_disk_param_check(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "request or response check fail");
    return DA_ERR_PARA;
  }
  rsp->status = 0;
  rsp->length = 0;
  if (norvane_agent_load_ko("load_inquiry_disk_ko", 0xFFFF) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "INQUIRY_DISK, load ko failed.");
    rsp->status = DA_ERR_KO_LOAD;
    return DA_ERR_KO_LOAD;
  }
  return 0;
}

int scan_disk_hdd(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "scan disk hdd begin...");
  int ret = scan_disk_param_check(req, rsp);
  if (ret != 0) {
    rsp->status = ret;
    return 1;
  }
  auto list = std::make_unique<dm_dev_lis_t>();
  memset(list.get(), 0, sizeof(*list));
  if (aio_dm_get_hdd_disk_info(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get disk info by dido failed");
    rsp->status = DA_ERR_INQUIRY_DISK_INFO;
    return 1;
  }
  if (FillInquiryAnswer(*list, "scan disk hdd", rsp) != 0) return 1;
  ORU_LOG(ORU_LOG_INFO, "scan disk hdd end...");
  return 0;
}

int contrust_inquiry_disk_rsp(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  const uint32_t old = rsp->length;
  const uint32_t width = static_cast<uint32_t>(get_storage_ip_len_from_version(req->version));
  query_node_ip_rsp ips{};
  if (get_multi_storage_ip(&ips) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_storage_ip failed");
    rsp->status = DA_ERR_GET_NODE_IP;
    return 1;
  }
  auto *buf = static_cast<uint8_t *>(calloc(1, old + width));
  if (buf == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(buf + width, rsp->value, old);
  if (req->version <= 51) {
    memcpy(buf, ips.ip_info[0].ip, width < sizeof(ips.ip_info[0].ip) ? width : sizeof(ips.ip_info[0].ip));
  } else {
    storage_multi_ip multi{};
    const int n = ips.ip_num > NODE_IP_MAX_NUM ? NODE_IP_MAX_NUM : ips.ip_num;
    multi.ip_num = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) {
      memcpy(multi.ip_info + 64 * i, ips.ip_info[i].ip, 64);
      ORU_LOG(ORU_LOG_INFO, "[%d]->IP[%.64s]", i, ips.ip_info[i].ip);
    }
    memcpy(buf, &multi, sizeof(multi) < width ? sizeof(multi) : width);
  }
  free(rsp->value);
  rsp->value = buf;
  rsp->length = old + width;
  return 0;
}

int norvane_agent_inquiry_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", req == nullptr ? "p_req" : rsp == nullptr ? "p_rsp" : "p_req->value");
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  rsp->status = 0;
  scan_disk_req_t scan{};
  if (analyze_scan_disk_req(req, &scan) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "p_scan_disk_req failed.");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  storage_param pool{};
  int ret = 0;
  if (norvane_agent_qry_pool_stoarge_info(scan.poolId, &pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "p_scan_disk_req failed.");
    ret = scan_disk_hdd(req, rsp);
  } else if (pool.pool_param.stoarge_type == kPoolPcieSsd || pool.pool_param.stoarge_type == kPoolNvmeSsd) {
    ret = ScanSsd(req, rsp, pool);
  } else {
    ret = scan_disk_hdd(req, rsp);
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_inquiry_disk fail.");
    return 1;
  }
  ret = contrust_inquiry_disk_rsp(req, rsp);
  if (ret != 0) {
    // No partial list goes out.
    free(rsp->value);
    rsp->value = nullptr;
    rsp->length = 0;
  }
  return ret;
}

int norvane_agent_api_query_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_api_query_disk request");
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "rsp");
    return DA_ERR_PARA;
  }
  rsp->status = 0;
  rsp->length = 0;
  auto list = std::make_unique<dm_dev_lis_t>();
  memset(list.get(), 0, sizeof(*list));
  const bool all = req != nullptr && req->type == 0x502;
  if ((all ? aio_dm_get_all_disk_info(list.get()) : aio_dm_get_storage_disk_info(list.get())) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get disk info by dido failed");
    rsp->status = DA_ERR_INQUIRY_DISK_INFO;
    return DA_ERR_INQUIRY_DISK_INFO;
  }
  int num = list->dev_disk_num < 0 ? 0 : list->dev_disk_num;
  if (num > DM_MAX_DISK_NUM) num = DM_MAX_DISK_NUM;
  const uint32_t len = static_cast<uint32_t>(num) * sizeof(disk_info_api);
  auto *buf = static_cast<uint8_t *>(calloc(1, len + 4U));
  if (buf == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(buf, &len, sizeof(len));
  auto *rec = reinterpret_cast<disk_info_api *>(buf + 4);
  for (int i = 0; i < num; ++i) {
    const dm_disk_info_t &d = list->dev_disk_info[i];
    disk_info_api &r = rec[i];
    CopyText(r.disk_sn, sizeof(r.disk_sn) - 1, d.disk_serial, strnlen(d.disk_serial, sizeof(d.disk_serial)));
    r.slot_no = static_cast<uint16_t>(d.disk_slot_id);
    r.disk_capacity = static_cast<uint16_t>(d.disk_size / kSectorsPerGib);
    snprintf(r.disk_type, sizeof(r.disk_type), "%d", static_cast<int>(d.disk_type));
    CopyText(r.dev_sign, sizeof(r.dev_sign), d.disk_name, sizeof(d.disk_name));
    CopyText(r.disk_model, sizeof(r.disk_model), d.disk_model, sizeof(d.disk_model));
    CopyText(r.disk_version, sizeof(r.disk_version), d.disk_version, sizeof(d.disk_version));
    r.disk_size = d.disk_size * kSectorBytes;
    ORU_LOG(ORU_LOG_INFO,
            "DISK_INFO:sn is %s, slot is %d, type is %s, disk_capacity is %d, dev_sign is %.128s, disk_model %.32s, "
            "disk_version is %.12s disk_size is %llu",
            r.disk_sn, r.slot_no, r.disk_type, r.disk_capacity, r.dev_sign, r.disk_model, r.disk_version,
            static_cast<unsigned long long>(r.disk_size));
  }
  rsp->length = len + 4U;
  rsp->value = buf;
  return 0;
}
