// Built-in conversions of common-command bodies made of a header and a counted array of records, in
// network byte order: the count is turned first, the length checked against it, then each record's
// listed fields. All offsets count from the start of the body proper (behind the 98-byte head room).
#include <stddef.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "client_pool/agent_vbs_cmd.h"
#include "common_cmd/agent_common_cmd.h"
#include "common_cmd/common_tran_body.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "rivnet/nrv_message_head.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

struct FieldLayout {
  uint32_t offset;
  uint8_t width;  // 2 or 4
};
// A converted field of a record type, by its name: offset and width.
#define TRAN_FIELD(T, m) \
  FieldLayout { static_cast<uint32_t>(offsetof(T, m)), static_cast<uint8_t>(sizeof(static_cast<T *>(nullptr)->m)) }

struct ElementLayout {
  uint32_t size;
  std::vector<FieldLayout> fields;
  void (*log)(const uint8_t *record);  // after conversion, or null
};

// The MDC-information, node, scale, media and LUN bodies need their length exactly; the VFS, port and
// namespace bodies at least, and they word their refusals differently.
enum class Family { kExact, kAtLeast };

struct CountedLayout {
  uint32_t header;        // header bytes
  uint32_t count_offset;  // u16 count
  int pool_offset;        // u16 pool id, -1 for none
  Family family;
  uint32_t max_count;  // 0: no limit but the length
};
#define TRAN_HEAD(Req, count, family) \
  CountedLayout { sizeof(Req), static_cast<uint32_t>(offsetof(Req, count)), -1, family, 0 }
#define TRAN_HEAD_POOL(Req, count, max) \
  CountedLayout {                        \
    sizeof(Req), static_cast<uint32_t>(offsetof(Req, count)), static_cast<int>(offsetof(Req, pool_id)), Family::kExact, max \
  }

void Dump(norvane_agent_req_hdr *req) {
  oru_hex_log(ORU_LOG_ERROR, __FILE__, __LINE__, __func__, req->value, static_cast<int>(req->length));
}

int ConvertCounted(norvane_agent_req_hdr *req, const CountedLayout &layout, const ElementLayout &elem) {
  const bool exact = layout.family == Family::kExact;
  const uint64_t min = NRV_MSG_HEAD_LEN + layout.header;
  if (req->value == nullptr || req->length < min) {
    if (exact) {
      ORU_LOG(ORU_LOG_ERROR, "message too small ,need_len(%u) len(%u) type(0x%x)", static_cast<uint32_t>(min),
              req->length, req->type);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "message to small ,need_len(%d) len(%d)", static_cast<int>(min),
              static_cast<int>(req->length));
    }
    return 1;
  }
  uint8_t *body = req->value + NRV_MSG_HEAD_LEN;
  turn_field_to_host(body + layout.count_offset, 2);
  if (layout.pool_offset >= 0) turn_field_to_host(body + layout.pool_offset, 2);
  uint16_t count;
  memcpy(&count, body + layout.count_offset, 2);
  if (layout.max_count != 0 && count > layout.max_count) {
    ORU_LOG(ORU_LOG_ERROR, "invalid node number : %hu", count);
    return 1;
  }
  const uint64_t need = min + static_cast<uint64_t>(count) * elem.size;
  if (exact ? req->length != need : req->length < need) {
    if (exact) {
      ORU_LOG(ORU_LOG_ERROR, "message length error ,need_len(%u) len(%u) type(0x%x)", static_cast<uint32_t>(need),
              req->length, req->type);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "message to small ,need_len(%d) len(%d)", static_cast<int>(need),
              static_cast<int>(req->length));
    }
    Dump(req);
    return 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t *rec = body + layout.header + i * elem.size;
    for (const FieldLayout &f : elem.fields) turn_field_to_host(rec + f.offset, f.width);
    if (elem.log != nullptr) elem.log(rec);
  }
  return 0;
}

bool ClusterIpv6() { return g_agent_sys_val.cluster_ip_family != IP_FAMILY_IPV4; }

// A record copied out of the body, whose records lie at any alignment.
template <typename T>
T Record(const uint8_t *at) {
  T v;
  memcpy(&v, at, sizeof(v));
  return v;
}

// The type, rack, chassis, server and slot numbers of an OSD or media record.
template <typename T>
std::vector<FieldLayout> Places(std::initializer_list<FieldLayout> more) {
  std::vector<FieldLayout> out;
  if constexpr (requires(T t) { t.media_type; }) {
    out.push_back(TRAN_FIELD(T, media_type));
  } else {
    out.push_back(TRAN_FIELD(T, pool_id));
  }
  out.insert(out.end(), {TRAN_FIELD(T, rack_no), TRAN_FIELD(T, chassis_no), TRAN_FIELD(T, server_no),
                         TRAN_FIELD(T, slot_no)});
  out.insert(out.end(), more);
  return out;
}

void LogOsd(const uint8_t *at) {
  const auto o = Record<agt_osd_info>(at);
  ORU_LOG(ORU_LOG_INFO,
          "osd_sn=%.64s pool_id=%u rack_no=%u chassis_no=%u server_no=%u slot_no=%u osd_ips[0]=%u osd_ips[1]=%u  "
          "port=%u osd_status=%u total_cap=%u used_cap=%u osd_be_ips[0]=%u osd_be_ips[1]=%u",
          o.osd_sn, o.pool_id, o.rack_no, o.chassis_no, o.server_no, o.slot_no, o.osd_ips[0], o.osd_ips[1], o.port,
          o.osd_status, o.total_cap, o.used_cap, o.osd_be_ips[0], o.osd_be_ips[1]);
}

void LogOsdIpv6(const uint8_t *at) {
  const auto o = Record<agt_osd_info_ipv6>(at);
  ORU_LOG(ORU_LOG_INFO,
          "osd_sn=%.64s pool_id=%u rack_no=%u chassis_no=%u server_no=%u slot_no=%u osd_ips[0]=%.60s "
          "osd_ips[1]=%.60s  port=%u osd_status=%u total_cap=%u used_cap=%u osd_be_ips[0]=%.60s osd_be_ips[1]=%.60s",
          o.osd_sn, o.pool_id, o.rack_no, o.chassis_no, o.server_no, o.slot_no, o.osd_ips[0].ip_addr,
          o.osd_ips[1].ip_addr, o.port, o.osd_status, o.total_cap, o.used_cap, o.osd_be_ips[0].ip_addr,
          o.osd_be_ips[1].ip_addr);
}

void LogOsdMultiIp(const uint8_t *at) {
  const auto o = Record<agt_osd_info_mi>(at);
  // The counts come from the peer: never past the eight addresses a record holds.
  const int ips = o.osd_ips_num < 8 ? o.osd_ips_num : 8;
  const int be_ips = o.osd_be_ips_num < 8 ? o.osd_be_ips_num : 8;
  for (int i = 0; i < ips; ++i) ORU_LOG(ORU_LOG_INFO, "index: %d, osd ip: %.60s", i, o.osd_ips[i].ip_addr);
  for (int i = 0; i < be_ips; ++i) ORU_LOG(ORU_LOG_INFO, "index: %d, osd be ip: %.60s", i, o.osd_be_ips[i].ip_addr);
  ORU_LOG(ORU_LOG_INFO,
          "osd_sn=%.64s pool_id=%u rack_no=%u chassis_no=%u server_no=%u slot_no=%u port=%u osd_status=%u "
          "total_cap=%u used_cap=%u",
          o.osd_sn, o.pool_id, o.rack_no, o.chassis_no, o.server_no, o.slot_no, o.port, o.osd_status, o.total_cap,
          o.used_cap);
}

void LogMediaPair(const uint8_t *at) {
  const auto p = Record<media_pair>(at);
  for (const auto &[which, m] : {std::pair{"old_media_info", p.old_media}, std::pair{"new_media_info", p.new_media}}) {
    ORU_LOG(ORU_LOG_INFO,
            "%s: media_ean[%.64s] media_type[%u] rack_no[%u] chassis_no[%u] server_no[%u] server_no[%u] "
            "cache_size[%u]",
            which, m.media_esn, m.media_type, m.rack_no, m.chassis_no, m.server_no, m.slot_no, m.cache_size);
  }
}

void LogMedia(const uint8_t *at) {
  const auto m = Record<agt_media_info>(at);
  ORU_LOG(ORU_LOG_INFO,
          "media_info: media_ean[%.64s] media_type[%u] rack_no[%u] chassis_no[%u] server_no[%u] server_no[%u]",
          m.media_esn, m.media_type, m.rack_no, m.chassis_no, m.server_no, m.slot_no);
}

int lun_2_host_convert_byte_order(norvane_agent_req_hdr *req) {
  static const ElementLayout kVolume{sizeof(volume_info_s), {TRAN_FIELD(volume_info_s, lun_id)}, nullptr};
  return ConvertCounted(req, TRAN_HEAD(vbs_add_lun_mapping_req_s, vol_cnt, Family::kExact), kVolume);
}

int agent_handle_add_mdc_info(norvane_agent_req_hdr *req) {
  static const ElementLayout kMdc{sizeof(agt_mdc_info),
                                  {TRAN_FIELD(agt_mdc_info, mdc_nid), TRAN_FIELD(agt_mdc_info, mdc_addr.ip[0]),
                                   TRAN_FIELD(agt_mdc_info, mdc_addr.ip[1]), TRAN_FIELD(agt_mdc_info, mdc_addr.port),
                                   TRAN_FIELD(agt_mdc_info, mdc_be_ip[0]), TRAN_FIELD(agt_mdc_info, mdc_be_ip[1])},
                                  nullptr};
  static const ElementLayout kMdcIpv6{
      sizeof(agt_mdc_info_ipv6),
      {TRAN_FIELD(agt_mdc_info_ipv6, mdc_nid), TRAN_FIELD(agt_mdc_info_ipv6, mdc_addr.port)},
      nullptr};
  if (is_multi_ip_env() || g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6) {
    return ConvertCounted(req, TRAN_HEAD(agt_add_mdc_req_ipv6, mdc_num, Family::kExact), kMdcIpv6);
  }
  return ConvertCounted(req, TRAN_HEAD(agt_add_mdc_req, mdc_num, Family::kExact), kMdc);
}

int agent_handle_delete_mdc_info(norvane_agent_req_hdr *req) {
  static const ElementLayout kNid{sizeof(uint32_t), {{0, 4}}, nullptr};
  return ConvertCounted(req, TRAN_HEAD(agt_del_mdc_req, mdc_num, Family::kExact), kNid);
}

int agent_handle_remove_storage_node(norvane_agent_req_hdr *req) {
  static const ElementLayout kOsd{
      sizeof(agt_osd_info),
      Places<agt_osd_info>({TRAN_FIELD(agt_osd_info, osd_ips[0]), TRAN_FIELD(agt_osd_info, osd_ips[1]),
                            TRAN_FIELD(agt_osd_info, port), TRAN_FIELD(agt_osd_info, total_cap),
                            TRAN_FIELD(agt_osd_info, used_cap), TRAN_FIELD(agt_osd_info, osd_be_ips[0]),
                            TRAN_FIELD(agt_osd_info, osd_be_ips[1])}),
      LogOsd};
  static const ElementLayout kOsdIpv6{
      sizeof(agt_osd_info_ipv6),
      Places<agt_osd_info_ipv6>({TRAN_FIELD(agt_osd_info_ipv6, port), TRAN_FIELD(agt_osd_info_ipv6, total_cap),
                                 TRAN_FIELD(agt_osd_info_ipv6, used_cap)}),
      LogOsdIpv6};
  static const ElementLayout kOsdMultiIp{
      sizeof(agt_osd_info_mi),
      Places<agt_osd_info_mi>({TRAN_FIELD(agt_osd_info_mi, port), TRAN_FIELD(agt_osd_info_mi, total_cap),
                               TRAN_FIELD(agt_osd_info_mi, used_cap)}),
      LogOsdMultiIp};
  if (is_multi_ip_env()) return ConvertCounted(req, TRAN_HEAD(agt_rmv_osd_req_mi, osd_num, Family::kExact), kOsdMultiIp);
  if (ClusterIpv6()) return ConvertCounted(req, TRAN_HEAD(agt_rmv_osd_req_ipv6, osd_num, Family::kExact), kOsdIpv6);
  return ConvertCounted(req, TRAN_HEAD(agt_rmv_osd_req, osd_num, Family::kExact), kOsd);
}

int agent_handle_recovery_media_info(norvane_agent_req_hdr *req) {
  static const ElementLayout kPair{
      sizeof(media_pair),
      [] {
        std::vector<FieldLayout> one = Places<agt_media_info>({TRAN_FIELD(agt_media_info, cache_size)});
        std::vector<FieldLayout> pair;
        for (uint32_t at : {offsetof(media_pair, old_media), offsetof(media_pair, new_media)}) {
          for (const FieldLayout &f : one) pair.push_back({at + f.offset, f.width});
        }
        return pair;
      }(),
      LogMediaPair};
  return ConvertCounted(req, TRAN_HEAD_POOL(agt_recovery_req, media_pair_num, 0), kPair);
}

int agent_handle_force_media_out(norvane_agent_req_hdr *req) {
  // The cache size stays as received.
  static const ElementLayout kMedia{sizeof(agt_media_info), Places<agt_media_info>({}), LogMedia};
  return ConvertCounted(req, TRAN_HEAD_POOL(agt_force_media_out_req, old_media_num, 0), kMedia);
}

int agent_handle_query_scale_to_mdc(norvane_agent_req_hdr *req) {
  static const ElementLayout kNode{
      sizeof(agt_check_rmv_node_info),
      {TRAN_FIELD(agt_check_rmv_node_info, rack_id), TRAN_FIELD(agt_check_rmv_node_info, server_id)},
      nullptr};
  return ConvertCounted(req, TRAN_HEAD_POOL(agt_check_rmv_osds_mdc_req, node_num, AGT_QUERY_SCALE_MAX_NODE), kNode);
}

int agent_handle_add_vfs_to_mdc(norvane_agent_req_hdr *req) {
  static const ElementLayout kVfs{sizeof(vfs_info_s),
                                  {TRAN_FIELD(vfs_info_s, vfs_id), TRAN_FIELD(vfs_info_s, ips[0]),
                                   TRAN_FIELD(vfs_info_s, ips[1]), TRAN_FIELD(vfs_info_s, data_port)},
                                  nullptr};
  static const ElementLayout kVfsIpv6{
      sizeof(vfs_info_s_ipv6), {TRAN_FIELD(vfs_info_s_ipv6, vfs_id), TRAN_FIELD(vfs_info_s_ipv6, data_port)}, nullptr};
  if (ClusterIpv6()) return ConvertCounted(req, TRAN_HEAD(mdc_add_vfs_req_s_ipv6, vfs_num, Family::kAtLeast), kVfsIpv6);
  return ConvertCounted(req, TRAN_HEAD(mdc_add_vfs_req_s, vfs_num, Family::kAtLeast), kVfs);
}

int agent_handle_del_vfs_to_mdc(norvane_agent_req_hdr *req) {
  static const ElementLayout kId{sizeof(uint32_t), {{0, 4}}, nullptr};
  return ConvertCounted(req, TRAN_HEAD(mdc_del_vfs_req_s, vfs_num, Family::kAtLeast), kId);
}

int agent_handle_add_port_to_mdc(norvane_agent_req_hdr *req) {
  static const ElementLayout kPort{sizeof(vfs_srvport_info_s),
                                   {TRAN_FIELD(vfs_srvport_info_s, srv_port), TRAN_FIELD(vfs_srvport_info_s, net_mask),
                                    TRAN_FIELD(vfs_srvport_info_s, gate_way)},
                                   nullptr};
  static const ElementLayout kPortIpv6{
      sizeof(vfs_srvport_info_s_ipv6), {TRAN_FIELD(vfs_srvport_info_s_ipv6, srv_port)}, nullptr};
  if (ClusterIpv6()) {
    return ConvertCounted(req, TRAN_HEAD(mdc_add_vfs_srvport_req_s_ipv6, srvport_num, Family::kAtLeast), kPortIpv6);
  }
  return ConvertCounted(req, TRAN_HEAD(mdc_add_vfs_srvport_req_s, srvport_num, Family::kAtLeast), kPort);
}

int agent_handle_del_port_to_mdc(norvane_agent_req_hdr *req) {
  static const ElementLayout kPort{sizeof(uint32_t), {{0, 4}}, nullptr};
  return ConvertCounted(req, TRAN_HEAD(mdc_del_vfs_srvport_req_s, srvport_num, Family::kAtLeast), kPort);
}

int agent_handle_add_namespace_to_mdc(norvane_agent_req_hdr *req) {
  static const ElementLayout kNamespace{
      sizeof(vfs_namespace_info_s),
      {TRAN_FIELD(vfs_namespace_info_s, service_port), TRAN_FIELD(vfs_namespace_info_s, vol_size),
       TRAN_FIELD(vfs_namespace_info_s, pool_id), TRAN_FIELD(vfs_namespace_info_s, status),
       TRAN_FIELD(vfs_namespace_info_s, phase)},
      nullptr};
  return ConvertCounted(req, TRAN_HEAD(vfs_create_namespace_req_s, ns_num, Family::kAtLeast), kNamespace);
}

constexpr uint32_t kIpGroupsLen = NRV_MSG_HEAD_LEN + sizeof(agt_ip_group_s);

int agent_handle_inform_mdc_all_ips(norvane_agent_req_hdr *req) {
  if (req->value == nullptr || req->length != kIpGroupsLen) {
    ORU_LOG(ORU_LOG_ERROR, "req_len(%u) doesn't match its content(max_host_num=%u, need_len=%u)!", req->length,
            AGT_IP_GROUP_MAX_HOST, kIpGroupsLen);
    if (req->value != nullptr) Dump(req);
    return DA_ERR_PARA;
  }
  uint8_t *body = req->value + NRV_MSG_HEAD_LEN;
  turn_field_to_host(body + offsetof(agt_ip_group_s, ip_group_num), 4);
  uint32_t groups;
  memcpy(&groups, body + offsetof(agt_ip_group_s, ip_group_num), 4);
  ORU_LOG(ORU_LOG_INFO, "ip_req->len=%u max_host_num=%u ip_group_num=%u", req->length, AGT_IP_GROUP_MAX_HOST, groups);
  if (groups > AGT_IP_GROUP_MAX_HOST) {
    ORU_LOG(ORU_LOG_ERROR, "ip_group_num(%u) error!", groups);
    Dump(req);
    return DA_ERR_PARA;
  }
  for (uint32_t i = 0; i < groups; ++i) {
    uint8_t *g = body + offsetof(agt_ip_group_s, ip_group) + i * sizeof(ip_group_s);
    const auto group = Record<ip_group_s>(g);
    ORU_LOG(ORU_LOG_DEBUG, "business_ip[0]=[%.60s] business_ip[1]=[%.60s] manager_ip=[%.60s]",
            group.business_ip[0].ip_addr, group.business_ip[1].ip_addr, group.manage_ip.ip_addr);
    for (const FieldLayout &f : {TRAN_FIELD(ip_group_s, business_ip[0].ip_family),
                                 TRAN_FIELD(ip_group_s, business_ip[1].ip_family),
                                 TRAN_FIELD(ip_group_s, manage_ip.ip_family)}) {
      turn_field_to_host(g + f.offset, f.width);
    }
  }
  return 0;
}

const common_tran_fun_entry_t tran_funtions[] = {
    {0x390, "lun to host convert byte order", lun_2_host_convert_byte_order},
    {0x392, "lun to host convert byte order", lun_2_host_convert_byte_order},
    {0x444, "add mdc info", agent_handle_add_mdc_info},
    {0x44a, "delete mdc info", agent_handle_delete_mdc_info},
    {0xf0b, "remove storage node", agent_handle_remove_storage_node},
    {0x400, "add vfs to mdc", agent_handle_add_vfs_to_mdc},
    {0x401, "del vfs to mdc", agent_handle_del_vfs_to_mdc},
    {0x403, "add port to mdc", agent_handle_add_port_to_mdc},
    {0x404, "del port to mdc", agent_handle_del_port_to_mdc},
    {0x406, "add namespace to mdc", agent_handle_add_namespace_to_mdc},
    {0x44d, "recovery media info", agent_handle_recovery_media_info},
    {0x44f, "force media out", agent_handle_force_media_out},
    {0x3f0, "force media out", agent_handle_force_media_out},
    {0x554, "recovery media info", agent_handle_recovery_media_info},
    {0x603, "inform mdc all ips", agent_handle_inform_mdc_all_ips},
    {0xb176, "query scale to mdc", agent_handle_query_scale_to_mdc},
};

}  // namespace

const common_tran_fun_entry_t *GetTranFuntionsTable(size_t *num) {
  if (num == nullptr) return nullptr;
  *num = sizeof(tran_funtions) / sizeof(tran_funtions[0]);
  return tran_funtions;
}
