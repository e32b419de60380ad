// Alarm location per alarm id: which parts an id keeps, its location text, and the record built from a
// pending alarm.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "core/nrv_node.h"
#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_module.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_alarm.h"

namespace nrv_frm {

namespace {

// Resettable location parts.
enum loc_part : nrv_u32 {
  P_VBS = 1u << 0,
  P_IP = 1u << 1,
  P_NVDIMM = 1u << 2,
  P_CLUSTER = 1u << 3,
  P_SLOT = 1u << 4,
  P_OSD = 1u << 5,
  P_LOCAL = 1u << 6,
  P_REMOTE = 1u << 7,
  P_NS = 1u << 8,
  P_VFS = 1u << 9,
};

// Parts of a location text, in order.
enum class txt : nrv_u8 { ip, slot, pool, esn, vbs, vfs, kvs, nvdimm, cluster, osd0, osd1, osd2, osd3, local, remote, ns, az, local_cut };

struct alarm_rule {
  nrv_int first, last;  // alarm ids first..last
  nrv_u32 kept;
  std::initializer_list<txt> text;
  bool query_next;  // the "client need query next!" debug line
};

constexpr nrv_u32 kIpSlot = P_IP | P_SLOT | P_NS | P_VFS;
constexpr nrv_u32 kCluster = P_CLUSTER | P_NS | P_VFS;
constexpr nrv_u32 kVbs = P_VBS | P_NS | P_VFS;
constexpr nrv_u32 kNvdimm = P_IP | P_NVDIMM | P_NS | P_VFS;
constexpr nrv_u32 kIp = P_IP | P_NS | P_VFS;
constexpr nrv_u32 kNsVfs = P_NS | P_VFS;

const alarm_rule kAlarmRules[] = {
    {1001, 1001, kIpSlot, {txt::ip, txt::slot}, false},
    {1004, 1005, kIpSlot, {txt::ip, txt::slot}, false},
    {1009, 1009, kIpSlot, {txt::ip, txt::slot}, false},
    {1013, 1015, kIpSlot, {txt::ip, txt::slot}, false},
    {1029, 1029, kIpSlot, {txt::ip, txt::slot}, true},
    {1036, 1036, kIpSlot, {txt::ip, txt::slot}, false},
    {1803, 1803, kIpSlot, {txt::ip, txt::slot}, false},
    {1016, 1020, kIpSlot, {txt::ip, txt::slot, txt::pool}, false},
    {1450, 1454, kIpSlot, {txt::ip, txt::slot, txt::pool}, false},
    {1456, 1456, kIpSlot, {txt::ip, txt::slot, txt::pool}, false},
    {1455, 1455, kIpSlot, {txt::ip, txt::esn}, false},
    {1055, 1055, kIpSlot, {txt::ip}, true},
    {1003, 1003, kCluster, {txt::pool}, false},
    {1006, 1006, kCluster, {txt::pool}, false},
    {1024, 1024, kCluster, {txt::pool}, false},
    {1049, 1049, kCluster, {txt::pool}, false},
    {1041, 1041, kCluster, {}, false},
    {1007, 1007, kVbs, {txt::vbs}, false},
    {1023, 1023, kVbs, {txt::vbs}, true},
    {1028, 1028, kVbs, {txt::vbs}, true},
    {1035, 1035, kVbs, {txt::pool}, false},
    {1038, 1039, kVbs, {txt::pool}, false},
    {1632, 1632, kVbs, {txt::pool}, false},
    {1010, 1010, kNvdimm, {txt::ip, txt::nvdimm}, false},
    {1056, 1056, kNvdimm, {txt::ip}, false},
    {1631, 1631, kNvdimm, {txt::ip}, false},
    {1012, 1012, P_CLUSTER | P_OSD | P_NS | P_VFS, {txt::cluster, txt::osd0, txt::osd1, txt::osd2, txt::osd3}, false},
    {1025, 1026, P_LOCAL | P_REMOTE | P_NS | P_VFS, {txt::local, txt::remote}, true},
    {1027, 1027, P_VBS | P_LOCAL | P_REMOTE | P_NS | P_VFS, {txt::local, txt::remote}, true},
    {1030, 1030, kIp, {txt::ip, txt::pool}, true},
    {1032, 1032, kIp, {txt::vfs}, true},
    {1600, 1608, kIp, {txt::ip, txt::ns}, true},
    {1612, 1612, kIp, {txt::ip}, true},
    {1813, 1820, kIp, {txt::ip}, true},
    {1033, 1034, kNsVfs, {txt::pool}, true},
    {1037, 1037, kNsVfs, {txt::pool}, true},
    {1060, 1060, kNsVfs, {txt::kvs}, true},
    {1040, 1040, P_IP, {txt::ip, txt::pool}, false},
    {1621, 1621, P_IP | P_LOCAL | P_NS | P_VFS, {txt::ip, txt::local_cut}, true},
    {1920, 1920, 0, {txt::az, txt::pool}, false},
};

const alarm_rule *rule_of(nrv_int id) {
  for (const alarm_rule &r : kAlarmRules) {
    if (id >= r.first && id <= r.last) return &r;
  }
  return nullptr;
}

void reset_parts(alarm_loc_info_t *loc, nrv_u32 kept) {
  if ((kept & P_VBS) == 0) loc->vbs_id = 0xFFFF;
  if ((kept & P_IP) == 0) loc->server_ip = 0;
  if ((kept & P_NVDIMM) == 0) loc->nvdimm_part_id = 0xFF;
  if ((kept & P_CLUSTER) == 0) loc->cluster_id = 0xFF;
  if ((kept & P_SLOT) == 0) loc->slot_id = 0xFFFF;
  if ((kept & P_OSD) == 0) memset(loc->osd_id, 0xFF, sizeof(loc->osd_id));
  if ((kept & P_LOCAL) == 0) memset(loc->locate_vol_name, 0, sizeof(loc->locate_vol_name));
  if ((kept & P_REMOTE) == 0) memset(loc->remote_vol_name, 0, sizeof(loc->remote_vol_name));
  if ((kept & P_NS) == 0) memset(loc->ns_name, 0, sizeof(loc->ns_name));
  if ((kept & P_VFS) == 0) loc->vfs_id = 0xFFFF;
}

// A NUL-terminated text of at most max characters from a fixed field.
std::string field_text(const void *field, size_t max) {
  const char *s = static_cast<const char *>(field);
  return std::string(s, strnlen(s, max));
}

void copy_field(char *dst, const void *src, size_t max) {
  const std::string t = field_text(src, max);
  memcpy(dst, t.data(), t.size());
  dst[t.size()] = '\0';
}

constexpr size_t kLocTextMax = 512;

}  // namespace

nrv_int nrv_tcp_inet_ntop(nrv_u32 ip, char *text) {
  if (text == nullptr) return -1;
  return inet_ntop(AF_INET, &ip, text, INET_ADDRSTRLEN) != nullptr ? 0 : -1;
}

nrv_s32 om_fml_refillin_alarm_info(nrv_alarm_info_t *dst, nrv_alarm_info_t *src) {
  if (dst == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para dst = NULL.");
    return -1;
  }
  if (src == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para src = NULL.");
    return -1;
  }
  if (dst != src) memcpy(dst, src, sizeof(*dst));
  const nrv_int id = dst->internal_id;
  const alarm_rule *rule = rule_of(id);
  if (rule == nullptr || rule->query_next) NRV_FRM_LOG(NRV_FRM_DEBUG, "client need query next!");
  if (id == 1012) {
    const nrv_u32 *osd = dst->location_info.osd_id;
    for (nrv_u32 i = 0; i < 3; ++i) {
      if (osd[i] > osd[i + 1]) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "Input error: osd_id[%u]=%u > osd_id[%u]=%u", i, osd[i], i + 1, osd[i + 1]);
        return -1;
      }
    }
  }
  if (rule == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input error: internal_id = %u.", static_cast<nrv_u32>(id));
    return -1;
  }
  reset_parts(&dst->location_info, rule->kept);
  return 0;
}

bool om_fml_alarm_key_value_copy(const nrv_alarm_info_t *alarm_info, nrv_alarm_map_entry_t *entry) {
  auto *key = static_cast<nrv_alarm_map_key_t *>(__nrv_mem_alloc(NRV_MID_OM, sizeof(nrv_alarm_map_key_t), 1, __func__, __LINE__));
  if (key == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to alloc memory to alarm key");
    return false;
  }
  memset(key, 0, sizeof(*key));
  const alarm_loc_info_t &s = alarm_info->location_info;
  alarm_loc_info_t &d = key->location_info;
  key->internal_id = alarm_info->internal_id;
  key->alarm_type = alarm_info->alarm_type;
  key->alarm_level = alarm_info->alarm_level;
  d.server_ip = s.server_ip;
  d.cluster_id = s.cluster_id;
  d.vbs_id = s.vbs_id;
  d.vfs_id = s.vfs_id;
  d.pool_id = s.pool_id;
  d.kvs_id = s.kvs_id;
  d.slot_id = s.slot_id;
  d.nvdimm_part_id = s.nvdimm_part_id;
  d.az_id = s.az_id;
  memcpy(d.osd_id, s.osd_id, sizeof(d.osd_id));
  copy_field(reinterpret_cast<char *>(d.locate_vol_name), s.locate_vol_name, 95);
  copy_field(reinterpret_cast<char *>(d.remote_vol_name), s.remote_vol_name, 95);
  copy_field(d.ns_name, s.ns_name, 63);
  copy_field(d.esn, s.esn, 63);
  entry->key = key;
  const size_t add_len = strnlen(alarm_info->additional_info, NRV_ALARM_ADDITION_INFO_LEN);
  entry->value.additional_info[0] = '\0';
  if (add_len >= 1 && add_len <= 255) copy_field(entry->value.additional_info, alarm_info->additional_info, 255);
  entry->value.dt_time = alarm_info->dt_time;
  entry->value.alarm_cause = alarm_info->alarm_cause;
  return true;
}

nrv_s32 om_fml_alarm_entry_fill(nrv_alarm_info_t *alarm_info, nrv_alarm_map_entry_t *alarm_entry) {
  if (alarm_entry == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para new_entry = NULL.");
    return -1;
  }
  if (alarm_info == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para alarm_info = NULL.");
    return -1;
  }
  return om_fml_alarm_key_value_copy(alarm_info, alarm_entry) ? 0 : -1;
}

nrv_int om_fml_alarm_loc_to_str(nrv_alarm_map_key_t *key, char *tmpstr) {
  if (key == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para key = NULL.");
    return -1;
  }
  if (tmpstr == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para tmpstr = NULL.");
    return -1;
  }
  tmpstr[0] = '\0';
  const alarm_rule *rule = rule_of(key->internal_id);
  if (rule == nullptr) return 0;
  const alarm_loc_info_t &l = key->location_info;
  std::string out;
  bool first = true;
  for (txt part : rule->text) {
    std::string p;
    switch (part) {
      case txt::ip: {
        char ip[INET_ADDRSTRLEN];
        if (nrv_tcp_inet_ntop(l.server_ip, ip) != 0 || strlen(ip) > 15) return -1;
        p = ip;
        break;
      }
      case txt::slot: p = std::to_string(l.slot_id); break;
      case txt::pool: p = std::to_string(l.pool_id); break;
      case txt::esn: p = field_text(l.esn, 63); break;
      case txt::vbs: p = std::to_string(l.vbs_id); break;
      case txt::vfs: p = std::to_string(l.vfs_id); break;
      case txt::kvs: p = std::to_string(l.kvs_id); break;
      case txt::nvdimm: p = std::to_string(l.nvdimm_part_id); break;
      case txt::cluster: p = std::to_string(l.cluster_id); break;
      case txt::osd0: p = std::to_string(l.osd_id[0]); break;
      case txt::osd1: p = std::to_string(l.osd_id[1]); break;
      case txt::osd2: p = std::to_string(l.osd_id[2]); break;
      case txt::osd3: p = std::to_string(l.osd_id[3]); break;
      case txt::local: p = field_text(l.locate_vol_name, 95); break;
      case txt::remote: p = field_text(l.remote_vol_name, 95); break;
      case txt::ns: p = field_text(l.ns_name, 63); break;
      case txt::az: p = std::to_string(l.az_id); break;
      case txt::local_cut: p = field_text(l.locate_vol_name, 30); break;  // with its ';', 31 characters
    }
    if (!first) out += ';';
    out += p;
    first = false;
  }
  if (out.size() >= kLocTextMax) out.resize(kLocTextMax - 1);
  memcpy(tmpstr, out.c_str(), out.size() + 1);
  return 0;
}

void om_fml_construct_alarm(nrv_alarm_map_entry_t *e, FML_ALARM_STRU *fml_a) {
  if (e == nullptr || fml_a == nullptr || e->key == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para e(%p), fml_a(%p).", static_cast<void *>(e), static_cast<void *>(fml_a));
    return;
  }
  memset(fml_a, 0, sizeof(*fml_a));
  const size_t add_len = strnlen(e->value.additional_info, NRV_ALARM_ADDITION_INFO_LEN);
  if (add_len >= 1 && add_len <= 255) copy_field(fml_a->sv_additional_info, e->value.additional_info, 255);
  char loc[kLocTextMax];
  if (om_fml_alarm_loc_to_str(e->key, loc) != 0) {
    loc[0] = '\0';
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to om_fml_alarm_loc_to_str.");
  }
  const size_t loc_len = strlen(loc);
  if (loc_len >= 1 && loc_len <= 255) copy_field(fml_a->sv_location_info, loc, 255);
  snprintf(fml_a->sv_moc, sizeof(fml_a->sv_moc), "%s", "StorageCluster");
  const char *res = "";
  switch (nrv_node_get_node_type() & 0xFF) {
    case 0: res = "KL_MDC"; break;
    case 1: res = "KL_OSD"; break;
    case 2: res = "KL_VBS"; break;
    case 3: res = "KL_VFS"; break;
    case 14: res = "KL_PLOGCLIENT"; break;
    default: break;
  }
  snprintf(fml_a->sv_resourceID, sizeof(fml_a->sv_resourceID), "%s", res);
  fml_a->i_alarm_cause = e->value.alarm_cause;
  fml_a->i_dt_time = e->value.dt_time;
  fml_a->i_alarm_level = e->key->alarm_level;
  fml_a->i_alarm_type = e->key->alarm_type;
  fml_a->i_internal_id = static_cast<FML_INT64>(e->key->internal_id);
}

void free_entry_key(nrv_alarm_map_key_t *key) {
  if (key != nullptr) __nrv_mem_free(key, __func__, __LINE__);
}

}  // namespace nrv_frm
