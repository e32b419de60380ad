#include "disk/media_flag.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include "disk/dido_media.h"
#include "disk/media_types.h"
#include "handlers/maint_req_decode.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

void FillEntry(dido_write_media_info_t *t, const write_media_info_t &e) {
  t->phy_slot = e.slot_no;
  memcpy(t->name, e.media_name, strnlen(e.media_name, sizeof e.media_name));
  memcpy(t->esn, e.media_esn, strnlen(e.media_esn, sizeof e.media_esn));
  t->status = 1;
}

// The real-time record of one ESN (64 bytes of the request): the query's result.
int QueryRealTime(const char *esn, dido_media_intf_t *m) {
  memset(m, 0, sizeof *m);
  m->phy_slot = DIDO_RAID_SLOT;
  memcpy(m->esn, esn, strnlen(esn, sizeof m->esn));
  return ioctl_query_media_real_time(m);
}

// The log texts of one flag command.
struct FlagTexts {
  const char *no_request;
  const char *entry;
  const char *ioctl_failed;
};

// Write and clear media: the request's entries into the driver's table (Entries, its entry array), then
// Ioctl. A list longer than the table is refused whole, never cut.
template <typename Table, auto Entries, int (*Ioctl)(Table *)>
int FlagMedia(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, const FlagTexts &texts) {
  if (p_rsp == nullptr) return 1;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", texts.no_request);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  std::unique_ptr<OpMediaReq, decltype(&free)> req(AnalyzeOpMediaReq(p_req), free);
  if (!req) {
    ORU_LOG(ORU_LOG_ERROR, "analyze operation media request failed");
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  constexpr size_t kCapacity = sizeof(std::declval<Table &>().*Entries) / sizeof(dido_write_media_info_t);
  if (req->media_num > kCapacity) {
    ORU_LOG(ORU_LOG_ERROR, "write media num(%u) more than %d", req->media_num, static_cast<int>(kCapacity));
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  auto table = std::unique_ptr<Table>(new (std::nothrow) Table());
  if (!table) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_dido_req failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  for (uint32_t i = 0; i < req->media_num; ++i) {
    const write_media_info_t &e = req->p_media_info[i];
    ORU_LOG(ORU_LOG_INFO, "%s, media_name: %s, media_esn: %s, media_slot: %d", texts.entry, e.media_name, e.media_esn,
            static_cast<int>(e.slot_no));
    FillEntry(&((*table).*Entries)[i], e);
  }
  req.reset();
  if (Ioctl(table.get()) != DIDO_OK) {
    ORU_LOG(ORU_LOG_ERROR, "%s", texts.ioctl_failed);
    p_rsp->status = DA_ERR_IOCTL_FAIL;
    return 1;
  }
  return 0;
}

}  // namespace

int uvo_api_write_media(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return FlagMedia<dido_write_flag_req_t, &dido_write_flag_req_t::media_info, ioctl_write_media>(
      p_req, p_rsp, {"input pointer empty", "write_disk_req", "ioctl write media info fail."});
}

int uvo_api_clear_media(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return FlagMedia<dido_clear_flag_req_t, &dido_clear_flag_req_t::p_media_info, ioctl_clear_media>(
      p_req, p_rsp, {"clear media parameter is null.", "clear_media_req", "ioctl clear media fail."});
}

int uvo_api_query_cache(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length <= 50) {
    ORU_LOG(ORU_LOG_ERROR, "query cache parameter is null or req len is not %u.", 51u);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  std::unique_ptr<query_cache_req_t, decltype(&free)> req(analyze_query_cache_req(p_req), free);
  if (!req) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_query_cache_req fail.");
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  std::vector<agt_cache_info_t> entries;
  entries.reserve(req->cache_num);
  for (uint16_t i = 0; i < req->cache_num; ++i) {
    char esn[65] = {0};
    memcpy(esn, req->cache_esn[i], 64);
    dido_media_intf_t m;
    int ret = QueryRealTime(esn, &m);
    if (ret == DIDO_NOT_FOUND && req->ignore_not_exist_disk != 0) {
      ORU_LOG(ORU_LOG_INFO, "dido_req.esn=%s not found, ignore", esn);
      continue;
    }
    if (ret != DIDO_OK) {
      ORU_LOG(ORU_LOG_ERROR, "ioctl query media fail");
      p_rsp->status = DA_ERR_IOCTL_FAIL;
      return 1;
    }
    if (m.hw_status == DIDO_MEDIA_WP) {
      ORU_LOG(ORU_LOG_ERROR, "error, ssd=%s, cache_slot_id=%d", esn, static_cast<int>(m.phy_slot & 0xFFFF));
      p_rsp->status = DA_ERR_CACHE_DISK_FAULT;
      return 1;
    }
    agt_cache_info_t e{};
    memcpy(e.cache_esn, req->cache_esn[i], sizeof e.cache_esn);
    e.cache_physical_size = uvo_media_size_gb(m.capacity, m.type);
    ORU_LOG(ORU_LOG_INFO, "query cache info, cache_info:  esn = %s, size = %d", esn,
            static_cast<int>(e.cache_physical_size));
    entries.push_back(e);
  }
  size_t size = 2 + entries.size() * sizeof(agt_cache_info_t);
  auto *body = static_cast<uint8_t *>(calloc(1, size));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  uint16_t n = static_cast<uint16_t>(entries.size());
  memcpy(body, &n, 2);
  if (!entries.empty()) memcpy(body + 2, entries.data(), entries.size() * sizeof(agt_cache_info_t));
  p_rsp->value = body;
  p_rsp->length = static_cast<uint32_t>(size);
  return 0;
}

int get_ssd_card_bm_info(const char *p_ssd_esn, uint64_t *p_ssd_bm_info) {
  if (p_ssd_esn == nullptr || p_ssd_bm_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get ssd card bm info parameter is null.");
    return 1;
  }
  dido_media_intf_t m;
  if (QueryRealTime(p_ssd_esn, &m) != DIDO_OK) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl get ssd bm info fail");
    return 1;
  }
  *p_ssd_bm_info = m.hw_status == DIDO_MEDIA_WP ? 1 : 0;
  return 0;
}

int query_ssd_card_bm_info(const char *p_osd_esn) {
  if (p_osd_esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "query_ssd_card_bm_info parameter is null.");
    return 1;
  }
  char osd[64] = {0};  // the helper reads a whole 64-byte field
  memcpy(osd, p_osd_esn, strnlen(p_osd_esn, sizeof osd - 1));
  char card[64] = {0};
  if (get_ssd_real_sn(osd, card, sizeof card) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ssd card esn by osd esn fail.");
    return DA_ERR_QUERY_SSD_STATUS;
  }
  uint64_t flag = 0;
  if (get_ssd_card_bm_info(card, &flag) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ssd card bm info fail.");
    return DA_ERR_QUERY_SSD_STATUS;
  }
  if (flag == 1) {
    ORU_LOG(ORU_LOG_ERROR, "error, ssd=%s, bm_ssd_status=%llu", card, static_cast<unsigned long long>(flag));
    return DA_ERR_SSD_BATTERY;
  }
  ORU_LOG(ORU_LOG_INFO, "the bm_ssd_status is OK, ssd esn=%s", card);
  return 0;
}
