// The MDC's OSD records of one pool, widened to osd_info_v52 and narrowed to the request's version.
#include <stdlib.h>
#include <string.h>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "handlers/osd_info_query.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kShortErrorLen = 102;
constexpr size_t kRetcodeAt = 98;
constexpr size_t kOsdNumAt = 110;
constexpr size_t kMsgIpLen = 64;
constexpr size_t kMsgIpTextAt = 4;  // after the family

// Numbers common to the three forms, at the same offsets.
void CopyCommon(const char *rec, uint32_t port_at, osd_info_v52 *o) {
  memcpy(o->osd_sn, rec, 63);
  o->osd_sn[63] = '\0';
  memcpy(&o->pool_id, rec + 64, 2);
  memcpy(&o->osd_rack, rec + 66, 2);
  memcpy(&o->osd_chassis, rec + 68, 2);
  memcpy(&o->osd_server, rec + 70, 2);
  memcpy(&o->slot_no, rec + 72, 2);
  memcpy(&o->osd_port, rec + port_at, 2);
  memcpy(&o->osd_status, rec + port_at + 2, 1);
  memcpy(&o->total_cap, rec + port_at + 3, 4);
  memcpy(&o->used_cap, rec + port_at + 7, 4);
}

// The text of one msg_ip_addr_t into a 64-byte slot, at most max characters.
void CopyMsgIp(const char *addr, size_t max, char *slot) {
  memcpy(slot, addr + kMsgIpTextAt, strnlen(addr + kMsgIpTextAt, max));
}

template <typename Out>
void Narrow(const osd_info_v52 &in, size_t text_max, Out *out) {
  memcpy(out->osd_sn, in.osd_sn, 63);
  out->pool_id = in.pool_id;
  out->osd_rack = in.osd_rack;
  out->osd_chassis = in.osd_chassis;
  out->osd_server = in.osd_server;
  out->slot_no = in.slot_no;
  memcpy(out->osd_storage_ip0, in.osd_storage_ips[0], strnlen(in.osd_storage_ips[0], text_max));
  memcpy(out->osd_storage_ip1, in.osd_storage_ips[1], strnlen(in.osd_storage_ips[1], text_max));
  out->osd_port = in.osd_port;
  out->osd_status = in.osd_status;
  out->total_cap = in.total_cap;
  out->used_cap = in.used_cap;
  memcpy(out->osd_storage_be_ip0, in.osd_storage_be_ips[0], strnlen(in.osd_storage_be_ips[0], text_max));
  memcpy(out->osd_storage_be_ip1, in.osd_storage_be_ips[1], strnlen(in.osd_storage_be_ips[1], text_max));
}

}  // namespace

int agent_query_osd_info_ipv4(uint16_t osd_num, const char *p_recv, uint32_t offset, uint32_t agt_info_len,
                              osd_info_v52 *out) {
  for (uint16_t i = 0; i < osd_num; ++i) {
    const char *rec = p_recv + offset + static_cast<size_t>(agt_info_len) * i;
    osd_info_v52 &o = out[i];
    CopyCommon(rec, 82, &o);
    o.osd_storage_ips_num = 2;
    o.osd_storage_be_ips_num = 2;
    for (int k = 0; k < 2; ++k) {
      uint32_t ip = 0;
      uint32_t be = 0;
      memcpy(&ip, rec + 74 + 4 * k, 4);
      memcpy(&be, rec + 94 + 4 * k, 4);
      if (nrv_addr_ntop(ip, o.osd_storage_ips[k]) != 0 || nrv_addr_ntop(be, o.osd_storage_be_ips[k]) != 0) return 1;
    }
  }
  return 0;
}

int agent_query_osd_info_ipv6(uint16_t osd_num, const char *p_recv, uint32_t offset, uint32_t agt_info_len,
                              osd_info_v52 *out) {
  for (uint16_t i = 0; i < osd_num; ++i) {
    const char *rec = p_recv + offset + static_cast<size_t>(agt_info_len) * i;
    osd_info_v52 &o = out[i];
    CopyCommon(rec, 202, &o);
    o.osd_storage_ips_num = 2;
    o.osd_storage_be_ips_num = 2;
    for (int k = 0; k < 2; ++k) {
      CopyMsgIp(rec + 74 + kMsgIpLen * k, 59, o.osd_storage_ips[k]);
      CopyMsgIp(rec + 214 + kMsgIpLen * k, 59, o.osd_storage_be_ips[k]);
    }
  }
  return 0;
}

int agent_query_osd_info_multi_ip(uint16_t osd_num, const char *p_recv, uint32_t offset, uint32_t agt_info_len,
                                  osd_info_v52 *out) {
  for (uint16_t i = 0; i < osd_num; ++i) {
    const char *rec = p_recv + offset + static_cast<size_t>(agt_info_len) * i;
    osd_info_v52 &o = out[i];
    CopyCommon(rec, 587, &o);
    uint8_t n = static_cast<uint8_t>(rec[74]);
    uint8_t be = static_cast<uint8_t>(rec[599]);
    // Each list has 8 entries; a larger count takes 8.
    o.osd_storage_ips_num = n > OSD_IP_LIST_MAX ? OSD_IP_LIST_MAX : n;
    o.osd_storage_be_ips_num = be > OSD_IP_LIST_MAX ? OSD_IP_LIST_MAX : be;
    for (int k = 0; k < o.osd_storage_ips_num; ++k) {
      CopyMsgIp(rec + 75 + kMsgIpLen * k, 60, o.osd_storage_ips[k]);
      ORU_LOG(ORU_LOG_DEBUG, "osd_storage_ips[%d]=%s", k, o.osd_storage_ips[k]);
    }
    for (int k = 0; k < o.osd_storage_be_ips_num; ++k) {
      CopyMsgIp(rec + 600 + kMsgIpLen * k, 60, o.osd_storage_be_ips[k]);
      ORU_LOG(ORU_LOG_DEBUG, "osd_storage_be_ips[%d]=%s", k, o.osd_storage_be_ips[k]);
    }
  }
  return 0;
}

int agent_resp_osd_info_by_version(const osd_info_v52 *osds, uint16_t osd_num, uint8_t version,
                                   norvane_agent_rsp_hdr *rsp) {
  const size_t size = version > 51 ? sizeof(osd_info_v52)
                      : is_new_ip_struct_version(version) ? sizeof(osd_info_v51)
                                                          : sizeof(osd_info);
  const size_t len = 4 + size * osd_num;
  auto *buf = static_cast<uint8_t *>(calloc(1, len));
  if (buf == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    rsp->length = 0;
    return 1;
  }
  const uint32_t count = osd_num;
  memcpy(buf, &count, sizeof(count));
  for (uint16_t i = 0; i < osd_num; ++i) {
    uint8_t *at = buf + 4 + size * i;
    if (version > 51) {
      osd_info_v52 r = osds[i];
      r.add_monitor_reason = 0;
      r.az_id = 0;
      r.vnode_id = 0;
      memset(r.reserverd, 0, sizeof(r.reserverd));
      memcpy(at, &r, sizeof(r));
    } else if (size == sizeof(osd_info_v51)) {
      osd_info_v51 r{};
      Narrow(osds[i], 63, &r);
      memcpy(at, &r, sizeof(r));
    } else {
      osd_info r{};
      Narrow(osds[i], 15, &r);
      memcpy(at, &r, sizeof(r));
    }
  }
  ORU_LOG(ORU_LOG_DEBUG, "p_rsp->status=%d  p_rsp->length=%d", rsp->status, static_cast<int>(len));
  rsp->value = buf;
  rsp->length = static_cast<uint32_t>(len);
  return 0;
}

// After the exchange: the MDC reply of size bytes to the answer.
int agent_osd_info_from_reply(const char *reply, size_t size, uint8_t version, norvane_agent_rsp_hdr *rsp) {
  int32_t retcode = 0;
  if (size == kShortErrorLen) {
    memcpy(&retcode, reply + kRetcodeAt, sizeof(retcode));
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service recv data error, return code [%d].", retcode);
    rsp->status = retcode;
    return 1;
  }
  const uint32_t rec_len = is_multi_ip_env()                          ? AGT_OSD_INFO_MI_LEN
                           : g_agent_sys_val.cluster_ip_family == 1 ? AGT_OSD_INFO_IPV6_LEN
                                                                     : AGT_OSD_INFO_IPV4_LEN;
  if (size < AGT_QUERY_OSD_RES_HEAD_LEN || (size - AGT_QUERY_OSD_RES_HEAD_LEN) % rec_len != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service recv data error");
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  memcpy(&retcode, reply + kRetcodeAt, sizeof(retcode));
  if (retcode != 0) {
    ORU_LOG(ORU_LOG_INFO, "mdc_res=%d", retcode);
    rsp->status = retcode;
    return 1;
  }
  uint16_t osd_num = 0;
  memcpy(&osd_num, reply + kOsdNumAt, sizeof(osd_num));
  if (osd_num > AGT_QUERY_OSD_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "osd num(%u) too large!", osd_num);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (size - AGT_QUERY_OSD_RES_HEAD_LEN < static_cast<size_t>(osd_num) * rec_len) {
    ORU_LOG(ORU_LOG_ERROR, "recv_len(%u) is too short!", static_cast<unsigned>(size));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (osd_num == 0) {
    // The internal array of zero records cannot be allocated.
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  auto *osds = static_cast<osd_info_v52 *>(calloc(osd_num, sizeof(osd_info_v52)));
  if (osds == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  int ret = 0;
  if (rec_len == AGT_OSD_INFO_MI_LEN) {
    ret = agent_query_osd_info_multi_ip(osd_num, reply, AGT_QUERY_OSD_RES_HEAD_LEN, rec_len, osds);
  } else if (rec_len == AGT_OSD_INFO_IPV6_LEN) {
    ret = agent_query_osd_info_ipv6(osd_num, reply, AGT_QUERY_OSD_RES_HEAD_LEN, rec_len, osds);
  } else {
    ret = agent_query_osd_info_ipv4(osd_num, reply, AGT_QUERY_OSD_RES_HEAD_LEN, rec_len, osds);
  }
  if (ret != 0) {
    free(osds);
    rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  ret = agent_resp_osd_info_by_version(osds, osd_num, version, rsp);
  free(osds);
  return ret;
}
