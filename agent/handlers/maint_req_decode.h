// Decoders of the system-parameter, SSD-cache, iSCSI-portal, disk-inquiry and medium bodies. Fixed
// shapes are checked against their least (or exact) length before anything is copied; each record is
// one zeroed heap block (free()) unless a free function is named.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "handlers/body_decode.h"
#include "utility/request_layouts.h"

#pragma pack(push, 1)

struct fast_kick_osd_info_t {
  char osd_esn[64];  // not terminated by the decoder: readers bound it to 64 bytes
  nrv_u8 reserve[8];
};

#define FAST_KICK_OSD_MAX 36
struct fast_knick_out_disk_req {
  nrv_u16 pool_id;
  nrv_u8 data_redundancy;
  nrv_u16 osd_num;
  fast_kick_osd_info_t osds[FAST_KICK_OSD_MAX];
  nrv_u8 reserve[32];
};
static_assert(sizeof(fast_knick_out_disk_req) == 2629, "fast kick-out body is 2,629 bytes");
static_assert(BodyLayoutSize(kFastKickOutBody, 0) == sizeof(fast_knick_out_disk_req) &&
              BodyFieldSize(kFastKickOutFields[0], 0) == sizeof(fast_knick_out_disk_req::pool_id) &&
              BodyFieldOffset(kFastKickOutBody, 1, 0) == offsetof(fast_knick_out_disk_req, data_redundancy) &&
              BodyFieldSize(kFastKickOutFields[1], 0) == sizeof(fast_knick_out_disk_req::data_redundancy) &&
              BodyFieldOffset(kFastKickOutBody, 2, 0) == offsetof(fast_knick_out_disk_req, osd_num) &&
              BodyFieldSize(kFastKickOutFields[2], 0) == sizeof(fast_knick_out_disk_req::osd_num) &&
              BodyFieldOffset(kFastKickOutBody, 3, 0) == offsetof(fast_knick_out_disk_req, osds) &&
              BodyFieldSize(kFastKickOutFields[3], 0) == sizeof(fast_knick_out_disk_req::osds) &&
              BodyFieldOffset(kFastKickOutBody, 4, 0) == offsetof(fast_knick_out_disk_req, reserve) &&
              BodyFieldSize(kFastKickOutFields[4], 0) == sizeof(fast_knick_out_disk_req::reserve));

struct replace_ssd_cache_req {
  nrv_u16 pool_id;
  char cache_esn[64];
  nrv_u16 cache_rack_id;
  nrv_u16 cache_chassis_id;
  nrv_u16 cache_server_id;
  nrv_u16 cache_slot_id;
};
static_assert(sizeof(replace_ssd_cache_req) == 74, "replace cache body is 74 bytes");
static_assert(BodyLayoutSize(kReplaceCacheBody, 0) == sizeof(replace_ssd_cache_req));
static_assert(BodyFieldOffset(kReplaceCacheBody, 1, 0) == offsetof(replace_ssd_cache_req, cache_esn) &&
              BodyFieldSize(kReplaceCacheFields[1], 0) == sizeof(replace_ssd_cache_req::cache_esn));
static_assert(BodyFieldOffset(kReplaceCacheBody, 2, 0) == offsetof(replace_ssd_cache_req, cache_rack_id) &&
              BodyFieldOffset(kReplaceCacheBody, 3, 0) == offsetof(replace_ssd_cache_req, cache_chassis_id) &&
              BodyFieldOffset(kReplaceCacheBody, 4, 0) == offsetof(replace_ssd_cache_req, cache_server_id) &&
              BodyFieldOffset(kReplaceCacheBody, 5, 0) == offsetof(replace_ssd_cache_req, cache_slot_id));

struct write_media_info_t {
  nrv_u32 slot_no;
  char media_esn[64];
  char media_name[64];
};
static_assert(sizeof(write_media_info_t) == 132, "medium record is 132 bytes");

#define MEDIA_NUM_MAX 512
struct OpMediaReq {
  nrv_u32 media_num;
  write_media_info_t p_media_info[];  // media_num records in the same block
};

#define QUERY_CACHE_NUM_MAX 49152
struct query_cache_req_t {
  char cache_type[48];
  nrv_u8 ignore_not_exist_disk;
  nrv_u16 cache_num;
  char cache_esn[][64];  // cache_num texts in the same block, not terminated by the decoder
};

#pragma pack(pop)
static_assert(BodyLayoutSize(kWriteMediaBody, 0) == offsetof(OpMediaReq, p_media_info) &&
              BodyFieldSize(kOpMediaFields[0], 0) == sizeof(OpMediaReq::media_num) &&
              BodyRecordSize(kWriteMediaBody, 0) == sizeof(write_media_info_t) &&
              BodyFieldSize(kOpMediaRecord[0], 0) == sizeof(write_media_info_t::slot_no) &&
              BodyFieldSize(kOpMediaRecord[1], 0) == sizeof(write_media_info_t::media_esn) &&
              offsetof(write_media_info_t, media_name) == 68 &&
              BodyFieldSize(kOpMediaRecord[2], 0) == sizeof(write_media_info_t::media_name) &&
              kClearMediaBody.fields == kWriteMediaBody.fields && kClearMediaBody.record == kWriteMediaBody.record);
static_assert(BodyFieldSize(kQueryCacheFields[0], 0) == sizeof(query_cache_req_t::cache_type) &&
              BodyFieldOffset(kQueryCacheBody, 1, 0) == offsetof(query_cache_req_t, ignore_not_exist_disk) &&
              BodyFieldOffset(kQueryCacheBody, 2, 0) == offsetof(query_cache_req_t, cache_num) &&
              BodyFieldSize(kQueryCacheFields[2], 0) == sizeof(query_cache_req_t::cache_num) &&
              BodyLayoutSize(kQueryCacheBody, 0) == offsetof(query_cache_req_t, cache_esn) &&
              BodyRecordSize(kQueryCacheBody, 0) == sizeof(query_cache_req_t::cache_esn[0]));

struct set_sys_para_req {
  nrv_s32 type;
  nrv_u32 length;
  nrv_u16 sys_para_len;
  parameter *sys_para;
};

struct force_ssd_cache_out_req {
  nrv_s32 type;
  nrv_u32 length;
  char esn[64];
  nrv_u16 pool_id;
};
static_assert(BodyFieldSize(kForceCacheOutFields[0], 0) == sizeof(force_ssd_cache_out_req::esn) &&
              BodyFieldSize(kForceCacheOutFields[1], 0) == sizeof(force_ssd_cache_out_req::pool_id));

struct query_capacity_info_from_mdc_req {
  nrv_s32 type;
  nrv_u32 length;
  nrv_u16 pool_id;
};
static_assert(BodyLayoutSize(kQueryCapacityBody, 0) == sizeof(query_capacity_info_from_mdc_req::pool_id));

struct add_iscsi_portal_req {
  char manager_ip[64];
  char ip[64];
  nrv_s32 port;
  nrv_u8 reserve[8];
};
using del_iscsi_portal_req = add_iscsi_portal_req;
// The long address form fits, with the terminating NUL the decoder writes past a short one.
static_assert(sizeof(add_iscsi_portal_req::manager_ip) >= BodyAddressLen(42) &&
              BodyFieldSize(kIscsiPortalFields[1], 0) == sizeof(add_iscsi_portal_req::ip) &&
              BodyFieldSize(kIscsiPortalFields[2], 0) == sizeof(add_iscsi_portal_req::port) &&
              BodyFieldSize(kIscsiPortalFields[3], 0) == sizeof(add_iscsi_portal_req::reserve));

struct qry_iscsi_portal_req {
  char manager_ip[64];
};
// The long address form fits, with the terminating NUL the decoder writes past a short one.
static_assert(sizeof(qry_iscsi_portal_req::manager_ip) >= BodyAddressLen(42));

struct scan_disk_req_t {
  char disk_type[48];
  nrv_u16 poolId;
};
static_assert(sizeof(scan_disk_req_t::disk_type) == kInquiryDiskFields[0].size &&
              sizeof(scan_disk_req_t::poolId) == kInquiryDiskFields[1].size);

set_sys_para_req *analyze_set_sys_para_req(const norvane_agent_req_hdr *req);
void free_sys_para_req(set_sys_para_req *rec);
fast_knick_out_disk_req *analyze_fast_knick_out_disk_req(const norvane_agent_req_hdr *req);
force_ssd_cache_out_req *analyze_force_ssd_cache_out_req(const norvane_agent_req_hdr *req);
query_capacity_info_from_mdc_req *analyze_query_capacity_info_from_mdc_req(const norvane_agent_req_hdr *req);
replace_ssd_cache_req *analyze_replace_ssd_cache_req(const norvane_agent_req_hdr *req);
add_iscsi_portal_req *analyze_add_iscsi_portal(const norvane_agent_req_hdr *req);
del_iscsi_portal_req *analyze_del_iscsi_portal(const norvane_agent_req_hdr *req);
qry_iscsi_portal_req *analyze_qry_iscsi_portal(const norvane_agent_req_hdr *req);
// 0 with *out filled, or DA_ERR_PARA; allocates nothing.
int analyze_scan_disk_req(const norvane_agent_req_hdr *req, scan_disk_req_t *out);
OpMediaReq *AnalyzeOpMediaReq(const norvane_agent_req_hdr *req);
query_cache_req_t *analyze_query_cache_req(const norvane_agent_req_hdr *req);
