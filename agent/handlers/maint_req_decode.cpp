// System-parameter, SSD-cache, iSCSI-portal, disk-inquiry and medium bodies.
#include "handlers/maint_req_decode.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

template <typename T>
T *zeroed(size_t size, const char *what) {
  void *p = calloc(1, size);
  if (p == nullptr) deploy_log_alloc_failure(errno, what);
  return static_cast<T *>(p);
}

void text_into(char *dst, size_t dst_size, const uint8_t *src, size_t width) {
  memcpy(dst, src, width < dst_size ? width : dst_size);
  dst[dst_size - 1] = '\0';
}

}  // namespace

set_sys_para_req *analyze_set_sys_para_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_set_sys_para_req input para is null");
    return nullptr;
  }
  if (req->length <= 2) {
    ORU_LOG(ORU_LOG_ERROR, "request body length is less than required length %d", 2);
    return nullptr;
  }
  auto *rec = zeroed<set_sys_para_req>(sizeof(set_sys_para_req), "malloc set_sys_para_req failed");
  if (rec == nullptr) return nullptr;
  rec->type = req->type;
  rec->length = req->length;
  if (analyze_uint16_t(req, 0, &rec->sys_para_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze field sys_para_len from norvane_agent_req_hdr failed");
    free_sys_para_req(rec);
    return nullptr;
  }
  ORU_LOG(ORU_LOG_DEBUG, "sys_para_len=%d", rec->sys_para_len);
  rec->sys_para = analyze_parameter(req, 2, rec->sys_para_len);
  if (rec->sys_para == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze field sys_para from norvane_agent_req_hdr failed");
    free_sys_para_req(rec);
    return nullptr;
  }
  return rec;
}

void free_sys_para_req(set_sys_para_req *rec) {
  if (rec == nullptr) return;
  free(rec->sys_para);
  rec->sys_para = nullptr;
  free(rec);
}

fast_knick_out_disk_req *analyze_fast_knick_out_disk_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req ptr is null!");
    return nullptr;
  }
  constexpr uint32_t kNeed = BodyLayoutSize(kFastKickOutBody, 0);
  if (req->length < kNeed) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", kNeed, req->length);
    return nullptr;
  }
  auto *rec = zeroed<fast_knick_out_disk_req>(kNeed, "malloc p_fast_knick_out_disk_out failed");
  if (rec == nullptr) return nullptr;
  memcpy(rec, req->value, kNeed);
  rec->pool_id = ntohs(rec->pool_id);
  rec->osd_num = ntohs(rec->osd_num);
  if (rec->osd_num > FAST_KICK_OSD_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "osd num(%u) error!", static_cast<unsigned>(rec->osd_num));
    free(rec);
    return nullptr;
  }
  return rec;
}

force_ssd_cache_out_req *analyze_force_ssd_cache_out_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req ptr is null!");
    return nullptr;
  }
  if (req->length < BodyLayoutSize(kForceCacheOutBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%u) error!", req->length);
    return nullptr;
  }
  auto *rec = zeroed<force_ssd_cache_out_req>(sizeof(force_ssd_cache_out_req), "malloc p_force_ssd_cache_out failed");
  if (rec == nullptr) return nullptr;
  rec->type = req->type;
  rec->length = req->length;
  text_into(rec->esn, sizeof(rec->esn), req->value, kForceCacheOutFields[0].size);
  analyze_uint16_t(req, static_cast<int>(BodyFieldOffset(kForceCacheOutBody, 1, 0)), &rec->pool_id);
  return rec;
}

query_capacity_info_from_mdc_req *analyze_query_capacity_info_from_mdc_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_query_capacity_info_from_mdc_req input para is null");
    return nullptr;
  }
  auto *rec = static_cast<query_capacity_info_from_mdc_req *>(calloc(1, sizeof(query_capacity_info_from_mdc_req)));
  if (rec == nullptr) {
    int err = errno;
    ORU_LOG(ORU_LOG_ERROR, "malloc p_query_capacity_info_req failed - errno is %d (%s)", err, strerror(err));
    return nullptr;
  }
  if (req->length < BodyLayoutSize(kQueryCapacityBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%u) error!", req->length);
    free(rec);
    return nullptr;
  }
  rec->type = req->type;
  rec->length = req->length;
  analyze_uint16_t(req, 0, &rec->pool_id);
  return rec;
}

replace_ssd_cache_req *analyze_replace_ssd_cache_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_replace_ssd_cache_req input para is null");
    return nullptr;
  }
  constexpr uint32_t kNeed = BodyLayoutSize(kReplaceCacheBody, 0);
  if (req->length < kNeed) {
    ORU_LOG(ORU_LOG_ERROR, "input para invaild p_req->length=%d", static_cast<int>(req->length));
    return nullptr;
  }
  auto *rec = zeroed<replace_ssd_cache_req>(kNeed, "malloc p_repair_ssd_cache_req failed");
  if (rec == nullptr) return nullptr;
  memcpy(rec, req->value, kNeed);
  rec->pool_id = ntohs(rec->pool_id);
  rec->cache_rack_id = ntohs(rec->cache_rack_id);
  rec->cache_chassis_id = ntohs(rec->cache_chassis_id);
  rec->cache_server_id = ntohs(rec->cache_server_id);
  rec->cache_slot_id = ntohs(rec->cache_slot_id);
  rec->cache_esn[sizeof(rec->cache_esn) - 1] = '\0';
  return rec;
}

namespace {

add_iscsi_portal_req *analyze_iscsi_portal(const norvane_agent_req_hdr *req, bool add) {
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s input para is null", add ? "analyze_add_iscsi_portal" : "analyze_del_iscsi_portal");
    return nullptr;
  }
  const size_t width = BodyFieldSize(kIscsiPortalFields[0], req->version);
  const size_t need = BodyLayoutSize(add ? kAddIscsiBody : kDeleteIscsiBody, req->version);  // 140 or 92
  if (req->length < need) {
    if (add) {
      ORU_LOG(ORU_LOG_ERROR, "invalid parameter length, p_req->length(%d) < size(%d)", static_cast<int>(req->length),
              static_cast<int>(need));
    } else {
      ORU_LOG(ORU_LOG_ERROR, "p_req->length=%d is less than del_iscsi_portal_req", static_cast<int>(req->length));
    }
    return nullptr;
  }
  auto *rec = zeroed<add_iscsi_portal_req>(sizeof(add_iscsi_portal_req),
                                             add ? "malloc p_add_iscsi_portal failed" : "malloc p_del_iscsi_portal failed");
  if (rec == nullptr) return nullptr;
  text_into(rec->manager_ip, sizeof(rec->manager_ip), req->value, width);
  text_into(rec->ip, sizeof(rec->ip), req->value + width, kIscsiPortalFields[1].size);
  uint32_t port = 0;
  analyze_uint32_t(req, static_cast<int>(BodyFieldOffset(kAddIscsiBody, 2, req->version)), &port);
  rec->port = static_cast<nrv_s32>(port);
  return rec;
}

}  // namespace

add_iscsi_portal_req *analyze_add_iscsi_portal(const norvane_agent_req_hdr *req) {
  return analyze_iscsi_portal(req, true);
}

del_iscsi_portal_req *analyze_del_iscsi_portal(const norvane_agent_req_hdr *req) {
  return analyze_iscsi_portal(req, false);
}

qry_iscsi_portal_req *analyze_qry_iscsi_portal(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_qry_iscsi_portal input para is null ");
    return nullptr;
  }
  if (req->length != BodyLayoutSize(kGetIscsiInfoBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->length=%d is not expect lenght", static_cast<int>(req->length));
    return nullptr;
  }
  auto *rec = zeroed<qry_iscsi_portal_req>(sizeof(qry_iscsi_portal_req), "malloc p_qry_iscsi_req failed");
  if (rec == nullptr) return nullptr;
  text_into(rec->manager_ip, sizeof(rec->manager_ip), req->value, BodyFieldSize(kGetIscsiInfoFields[0], req->version));
  return rec;
}

int analyze_scan_disk_req(const norvane_agent_req_hdr *req, scan_disk_req_t *out) {
  if (req == nullptr || out == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_scan_disk_req input para is null.");
    return DA_ERR_PARA;
  }
  constexpr uint32_t kLen = BodyLayoutSize(kInquiryDiskBody, 0);
  if (req->length != kLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg length is wrong (%d!=%d)", static_cast<int>(kLen), static_cast<int>(req->length));
    return DA_ERR_PARA;
  }
  memset(out, 0, sizeof(*out));
  text_into(out->disk_type, sizeof(out->disk_type), req->value, kInquiryDiskFields[0].size);
  analyze_uint16_t(req, static_cast<int>(BodyFieldOffset(kInquiryDiskBody, 1, 0)), &out->poolId);
  return 0;
}

OpMediaReq *AnalyzeOpMediaReq(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input ptr is null!");
    return nullptr;
  }
  constexpr uint32_t kHead = BodyLayoutSize(kWriteMediaBody, 0);
  if (req->length < kHead) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%u) error!", req->length);
    return nullptr;
  }
  uint32_t num = 0;
  analyze_uint32_t(req, 0, &num);
  const uint64_t need = kHead + static_cast<uint64_t>(BodyRecordSize(kWriteMediaBody, 0)) * num;
  if (num == 0 || num > MEDIA_NUM_MAX || req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length(%u) and media num(%u)!", req->length, num);
    return nullptr;
  }
  auto *rec = zeroed<OpMediaReq>(need, "allocate memory for clear media request failed");
  if (rec == nullptr) return nullptr;
  memcpy(rec, req->value, need);
  rec->media_num = num;
  for (uint32_t i = 0; i < num; ++i) {
    write_media_info_t &m = rec->p_media_info[i];
    m.slot_no = ntohl(m.slot_no);
    m.media_esn[sizeof(m.media_esn) - 1] = '\0';
    m.media_name[sizeof(m.media_name) - 1] = '\0';
    ORU_LOG(ORU_LOG_DEBUG, "clear media slot is %d", static_cast<int>(m.slot_no));
    ORU_LOG(ORU_LOG_DEBUG, "clear media esn is %s", m.media_esn);
    ORU_LOG(ORU_LOG_DEBUG, "clear media name is %s", m.media_name);
  }
  return rec;
}

query_cache_req_t *analyze_query_cache_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input ptr is null!");
    return nullptr;
  }
  constexpr uint32_t kHead = BodyLayoutSize(kQueryCacheBody, 0);
  if (req->length < kHead) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%u) error!", req->length);
    return nullptr;
  }
  uint16_t num = 0;
  analyze_uint16_t(req, BodyFieldOffset(kQueryCacheBody, 2, 0), &num);
  ORU_LOG(ORU_LOG_ERROR, "p_uvi_req->ignore_not_exist_disk=%d", req->value[BodyFieldOffset(kQueryCacheBody, 1, 0)]);
  if (num > QUERY_CACHE_NUM_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "cache num %d is invalid", num);
    return nullptr;
  }
  const uint32_t need = kHead + BodyRecordSize(kQueryCacheBody, 0) * num;
  if (req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length: %u/%u", req->length, need);
    return nullptr;
  }
  auto *rec = zeroed<query_cache_req_t>(need, "allocate memory for query cache request failed");
  if (rec == nullptr) return nullptr;
  memcpy(rec, req->value, need);
  rec->cache_type[sizeof(rec->cache_type) - 1] = '\0';
  rec->cache_num = num;
  return rec;
}
