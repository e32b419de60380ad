// Built-in conversions of common-command bodies made of a header and a counted array of records, in
// network byte order: the count is turned first, the length checked against it, then each record's
// listed fields. All offsets count from the start of the body proper (behind the 98-byte head room).
#include <string.h>

#include <initializer_list>
#include <vector>

#include "client_pool/agent_vbs_cmd.h"
#include "common_cmd/agent_common_cmd.h"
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

struct ElementLayout {
  uint32_t size;
  std::vector<FieldLayout> fields;
};

struct CountedLayout {
  uint32_t header;        // header bytes
  uint32_t count_offset;  // u16 count
  int pool_offset;        // u16 pool id, -1 for none
  bool exact;             // the length must equal the need (else: at least)
  uint32_t max_count;     // 0: no limit
};

void Dump(norvane_agent_req_hdr *req) {
  oru_hex_log(ORU_LOG_ERROR, __FILE__, __LINE__, __func__, req->value, static_cast<int>(req->length));
}

int ConvertCounted(norvane_agent_req_hdr *req, const CountedLayout &layout, const ElementLayout &elem) {
  const uint64_t min = NRV_MSG_HEAD_LEN + layout.header;
  if (req->value == nullptr || req->length < min) {
    ORU_LOG(ORU_LOG_ERROR, "message too small ,need_len(%u) len(%u) type(0x%x)", static_cast<uint32_t>(min),
            req->length, req->type);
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
  if (layout.exact ? req->length != need : req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "message length error ,need_len(%u) len(%u) type(0x%x)", static_cast<uint32_t>(need),
            req->length, req->type);
    Dump(req);
    return 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t *rec = body + layout.header + i * elem.size;
    for (const FieldLayout &f : elem.fields) turn_field_to_host(rec + f.offset, f.width);
  }
  return 0;
}

std::vector<FieldLayout> U16s(std::initializer_list<uint32_t> offsets) {
  std::vector<FieldLayout> out;
  for (uint32_t o : offsets) out.push_back({o, 2});
  return out;
}

std::vector<FieldLayout> Join(std::vector<FieldLayout> a, std::initializer_list<FieldLayout> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool ClusterIpv6() { return g_agent_sys_val.cluster_ip_family != IP_FAMILY_IPV4; }

// The media record: type, rack, chassis, server and slot (u16 at 64 to 72), the cache size (u32 at 74).
const std::vector<FieldLayout> kMediaPlaces = U16s({64, 66, 68, 70, 72});

int lun_2_host_convert_byte_order(norvane_agent_req_hdr *req) {
  return ConvertCounted(req, {98, 32, -1, true, 0}, {162, {{96, 2}}});
}

int agent_handle_add_mdc_info(norvane_agent_req_hdr *req) {
  if (is_multi_ip_env() || g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6) {
    return ConvertCounted(req, {10, 8, -1, true, 0}, {273, {{0, 4}, {132, 2}}});
  }
  return ConvertCounted(req, {10, 8, -1, true, 0}, {33, {{0, 4}, {4, 4}, {8, 4}, {12, 2}, {17, 4}, {21, 4}}});
}

int agent_handle_delete_mdc_info(norvane_agent_req_hdr *req) {
  return ConvertCounted(req, {10, 8, -1, true, 0}, {4, {{0, 4}}});
}

int agent_handle_remove_storage_node(norvane_agent_req_hdr *req) {
  const CountedLayout head{10, 8, -1, true, 0};
  int ret;
  if (is_multi_ip_env()) {
    ret = ConvertCounted(req, head, {1120, Join(kMediaPlaces, {{587, 2}, {590, 4}, {594, 4}})});
  } else if (ClusterIpv6()) {
    ret = ConvertCounted(req, head, {350, Join(kMediaPlaces, {{202, 2}, {205, 4}, {209, 4}})});
  } else {
    ret = ConvertCounted(req, head,
                         {110, Join(kMediaPlaces,
                                    {{74, 4}, {78, 4}, {82, 2}, {85, 4}, {89, 4}, {94, 4}, {98, 4}})});
  }
  if (ret == 0) ORU_LOG(ORU_LOG_INFO, "remove storage node: records converted");
  return ret;
}

int agent_handle_recovery_media_info(norvane_agent_req_hdr *req) {
  // Two media records of 82 bytes each, both with the cache size.
  const std::vector<FieldLayout> one = Join(kMediaPlaces, {{74, 4}});
  std::vector<FieldLayout> pair = one;
  for (const FieldLayout &f : one) pair.push_back({f.offset + 82, f.width});
  return ConvertCounted(req, {12, 10, 8, true, 0}, {164, pair});
}

int agent_handle_force_media_out(norvane_agent_req_hdr *req) {
  return ConvertCounted(req, {12, 10, 8, true, 0}, {82, kMediaPlaces});
}

int agent_handle_query_scale_to_mdc(norvane_agent_req_hdr *req) {
  return ConvertCounted(req, {36, 34, 32, true, 96}, {36, U16s({0, 2})});
}

int agent_handle_add_vfs_to_mdc(norvane_agent_req_hdr *req) {
  if (ClusterIpv6()) return ConvertCounted(req, {66, 64, -1, false, 0}, {455, {{0, 4}, {132, 2}}});
  return ConvertCounted(req, {66, 64, -1, false, 0}, {335, {{0, 4}, {4, 4}, {8, 4}, {12, 2}}});
}

int agent_handle_del_vfs_to_mdc(norvane_agent_req_hdr *req) {
  return ConvertCounted(req, {66, 64, -1, false, 0}, {4, {{0, 4}}});
}

int agent_handle_add_port_to_mdc(norvane_agent_req_hdr *req) {
  if (ClusterIpv6()) return ConvertCounted(req, {66, 64, -1, false, 0}, {196, {{0, 4}}});
  return ConvertCounted(req, {66, 64, -1, false, 0}, {76, {{0, 4}, {4, 4}, {8, 4}}});
}

int agent_handle_del_port_to_mdc(norvane_agent_req_hdr *req) {
  return ConvertCounted(req, {66, 64, -1, false, 0}, {4, {{0, 4}}});
}

int agent_handle_add_namespace_to_mdc(norvane_agent_req_hdr *req) {
  return ConvertCounted(req, {66, 64, -1, false, 0}, {1300, {{1216, 4}, {1220, 4}, {1224, 4}, {1228, 4}, {1232, 4}}});
}

constexpr uint32_t kMaxHosts = 14441;
constexpr uint32_t kIpGroupSize = 196;
constexpr uint32_t kIpGroupsLen = NRV_MSG_HEAD_LEN + 16 + kMaxHosts * kIpGroupSize;

int agent_handle_inform_mdc_all_ips(norvane_agent_req_hdr *req) {
  if (req->value == nullptr || req->length != kIpGroupsLen) {
    ORU_LOG(ORU_LOG_ERROR, "req_len(%u) doesn't match its content(max_host_num=%u, need_len=%u)!", req->length,
            kMaxHosts, kIpGroupsLen);
    if (req->value != nullptr) Dump(req);
    return DA_ERR_PARA;
  }
  uint8_t *body = req->value + NRV_MSG_HEAD_LEN;
  turn_field_to_host(body, 4);
  uint32_t groups;
  memcpy(&groups, body, 4);
  ORU_LOG(ORU_LOG_INFO, "ip_req->len=%u max_host_num=%u ip_group_num=%u", req->length, kMaxHosts, groups);
  if (groups > kMaxHosts) {
    ORU_LOG(ORU_LOG_ERROR, "ip_group_num(%u) error!", groups);
    Dump(req);
    return DA_ERR_PARA;
  }
  for (uint32_t i = 0; i < groups; ++i) {
    uint8_t *g = body + 16 + i * kIpGroupSize;
    for (uint32_t at : {0u, 64u, 128u}) turn_field_to_host(g + at, 4);
  }
  return 0;
}

const common_tran_fun_entry_t kTranFunctions[] = {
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
  *num = sizeof(kTranFunctions) / sizeof(kTranFunctions[0]);
  return kTranFunctions;
}
