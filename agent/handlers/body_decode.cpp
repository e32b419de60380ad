// Field readers, the parameter block and the element-record lists of the request bodies.
#include "handlers/body_decode.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "config/agent_ip.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

// True when count bytes at pos lie within the body. Positions are int on the interfaces; a negative
// one is never inside.
bool fits(const norvane_agent_req_hdr *req, int pos, uint64_t count) {
  return pos >= 0 && req->value != nullptr && static_cast<uint64_t>(pos) + count <= req->length;
}

void *zero_block(size_t size, const char *what) {
  void *p = calloc(1, size);
  if (p == nullptr) deploy_log_alloc_failure(errno, what);
  return p;
}

}  // namespace

void deploy_log_alloc_failure(int err, const char *what) {
  ORU_LOG_ERRNO(err);
  ORU_LOG(ORU_LOG_ERROR, "%s", what);
}

int analyze_uint8_t(const norvane_agent_req_hdr *req, int pos, uint8_t *out) {
  if (req == nullptr || out == nullptr || !fits(req, pos, 1)) return 1;
  *out = req->value[pos];
  return 0;
}

int analyze_uint16_t(const norvane_agent_req_hdr *req, int pos, uint16_t *out) {
  if (req == nullptr || out == nullptr || !fits(req, pos, 2)) return 1;
  uint16_t v;
  memcpy(&v, req->value + pos, sizeof(v));
  *out = ntohs(v);
  return 0;
}

int analyze_uint32_t(const norvane_agent_req_hdr *req, int pos, uint32_t *out) {
  if (req == nullptr || out == nullptr) return 1;
  if (!fits(req, pos, 4)) {
    ORU_LOG(ORU_LOG_ERROR, "p_req length is too short, length is %d.", static_cast<int>(req->length) - pos);
    return 1;
  }
  uint32_t v;
  memcpy(&v, req->value + pos, sizeof(v));
  *out = ntohl(v);
  return 0;
}

int analyze_uint16_t_v1(const norvane_agent_req_hdr *req, int pos, uint16_t *out) {
  if (req == nullptr || out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null input param");
    return DA_ERR_PARA;
  }
  if (!fits(req, pos, 2)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length: %u, position: %d", req->length, pos);
    return DA_ERR_PARA;
  }
  memcpy(out, req->value + pos, sizeof(*out));
  return 0;
}

int analyze_uint32_t_v1(const norvane_agent_req_hdr *req, int pos, uint32_t *out) {
  if (req == nullptr || out == nullptr) return 1;
  if (!fits(req, pos, 4)) {
    ORU_LOG(ORU_LOG_ERROR, "length is too short , length is %d", static_cast<int>(req->length) - pos);
    return 1;
  }
  memcpy(out, req->value + pos, sizeof(*out));
  return 0;
}

parameter *analyze_parameter(const norvane_agent_req_hdr *req, int pos, uint32_t len) {
  if (req == nullptr) return nullptr;
  if (!fits(req, pos, len) || len < PARAMETER_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "param len is invalid,type=0x%x,len=%d,parameter_len=%d", req->type,
            static_cast<int>(req->length), static_cast<int>(len));
    return nullptr;
  }
  auto *block = static_cast<char *>(zero_block(static_cast<size_t>(len) + 1, "malloc parameter failed"));
  if (block == nullptr) return nullptr;
  memcpy(block, req->value + pos, len);
  if (norvane_agent_check_parameter(len, reinterpret_cast<parameter *>(block), 1) != 0) {
    free(block);
    return nullptr;
  }
  return reinterpret_cast<parameter *>(block);
}

parameter *analyze_parameter_v1(const norvane_agent_req_hdr *req, int pos, uint16_t len) {
  if (req == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "ptr to req is NULL or para len(%u) is 0!", static_cast<unsigned>(len));
    return nullptr;
  }
  if (!fits(req, pos, len)) {
    ORU_LOG(ORU_LOG_ERROR, "param len is invalid,type=0x%x,len=%u,parameter_len=%hu", req->type, req->length, len);
    return nullptr;
  }
  auto *block = static_cast<char *>(ORU_ZMALLOC_SIZE_LIMITED(len));
  if (block == nullptr) return nullptr;
  memcpy(block, req->value + pos, len);
  if (norvane_agent_check_parameter(len, reinterpret_cast<parameter *>(block), 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg param check error");
    free(block);
    return nullptr;
  }
  return reinterpret_cast<parameter *>(block);
}

void ntohs_zk_info(zk_info *list, uint16_t len) {
  if (list == nullptr) return;
  for (unsigned i = 0; i < len / sizeof(zk_info); ++i) {
    zk_info &z = list[i];
    z.zk_id = ntohs(z.zk_id);
    z.client_port = ntohs(z.client_port);
    z.port1 = ntohs(z.port1);
    z.port2 = ntohs(z.port2);
    z.zookeeper_ip[sizeof(z.zookeeper_ip) - 1] = '\0';
    ORU_LOG(ORU_LOG_DEBUG, "zk[%u]: zk_id=%d,zookeeper_ip=%s,client_port=%d,port1=%d,port2=%d", i, z.zk_id,
            z.zookeeper_ip, z.client_port, z.port1, z.port2);
  }
}

zk_info *analyze_zk_info(const norvane_agent_req_hdr *req, int pos, uint16_t len) {
  if (req == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "ptr to req is NULL or zk info len(%u) is 0!", static_cast<unsigned>(len));
    return nullptr;
  }
  if (!fits(req, pos, len) || len % sizeof(zk_info) != 0) return nullptr;
  auto *list = static_cast<zk_info *>(zero_block(len, "malloc zk_info failed"));
  if (list == nullptr) return nullptr;
  memcpy(list, req->value + pos, len);
  ntohs_zk_info(list, len);
  return list;
}

namespace {
void log_vbs(const vbs_info_t &v) {
  ORU_LOG(ORU_LOG_DEBUG, "vbs_id is %d, vbs_manager_ip is %s, vbs_storage_ip is %s, vbs_port is %d, vbs_type is %d",
          static_cast<int>(v.vbs_nid), v.manager_ip, v.storage_ip, v.vbs_port, v.vbs_type);
}
}  // namespace

void ntohs_vbs_info(vbs_info_t *list, uint32_t len) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < len / sizeof(vbs_info_t); ++i) {
    vbs_info_t &v = list[i];
    v.vbs_nid = ntohl(v.vbs_nid);
    v.vbs_port = ntohs(v.vbs_port);
    v.manager_ip[sizeof(v.manager_ip) - 1] = '\0';
    v.storage_ip[sizeof(v.storage_ip) - 1] = '\0';
    log_vbs(v);
  }
}

void ntohs_vbs_info_v50(const vbs_info_v50_t *wire, vbs_info_t *out, uint32_t len) {
  if (wire == nullptr || out == nullptr) return;
  for (uint32_t i = 0; i < len / sizeof(vbs_info_v50_t); ++i) {
    const vbs_info_v50_t &w = wire[i];
    vbs_info_t &v = out[i];
    v.vbs_nid = ntohl(w.vbs_nid);
    v.vbs_port = ntohs(w.vbs_port);
    memcpy(v.manager_ip, w.manager_ip, sizeof(w.manager_ip));
    v.manager_ip[sizeof(w.manager_ip) - 1] = '\0';
    memcpy(v.storage_ip, w.storage_ip, sizeof(w.storage_ip));
    v.storage_ip[sizeof(w.storage_ip) - 1] = '\0';
    v.vbs_type = w.vbs_type;
    log_vbs(v);
  }
}

vbs_info_t *analyze_vbs_info(const norvane_agent_req_hdr *req, int pos, uint16_t vbs_num) {
  if (req == nullptr) return nullptr;
  const bool wide = is_new_ip_struct_version(req->version);
  const int record = static_cast<int>(BodyRecordSize(kAddVbsBody, req->version));
  const int left = static_cast<int>(req->length) - pos;
  if (pos < 0 || req->value == nullptr || left < 0 || left / record != static_cast<int>(vbs_num)) {
    ORU_LOG(ORU_LOG_ERROR,
            "analyze_vbs_info error , the info_length and the vbs_num does not match,p_req->length is %d, left "
            "length is %d, num is %d, vbs_info_length is %d",
            static_cast<int>(req->length), left, static_cast<int>(vbs_num), record);
    return nullptr;
  }
  if (vbs_num == 0) return nullptr;
  auto *list = static_cast<vbs_info_t *>(zero_block(vbs_num * sizeof(vbs_info_t), "malloc vbs_info_t failed"));
  if (list == nullptr) return nullptr;
  if (wide) {
    memcpy(list, req->value + pos, vbs_num * sizeof(vbs_info_t));
    ntohs_vbs_info(list, vbs_num * sizeof(vbs_info_t));
  } else {
    // The 39-byte records are copied out before widening: the body is not aligned for them.
    auto *wire = static_cast<vbs_info_v50_t *>(zero_block(vbs_num * sizeof(vbs_info_v50_t), "malloc vbs_info_t failed"));
    if (wire == nullptr) {
      free(list);
      return nullptr;
    }
    memcpy(wire, req->value + pos, vbs_num * sizeof(vbs_info_v50_t));
    ntohs_vbs_info_v50(wire, list, vbs_num * sizeof(vbs_info_v50_t));
    free(wire);
  }
  return list;
}

void ntohs_cache_info(agt_cache_info_t *list, uint32_t len) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < len / sizeof(agt_cache_info_t); ++i) {
    agt_cache_info_t &c = list[i];
    c.cache_esn[sizeof(c.cache_esn) - 1] = '\0';
    c.pool_id = ntohs(c.pool_id);
    c.rack_id = ntohs(c.rack_id);
    c.chassis_id = ntohs(c.chassis_id);
    c.server_id = ntohs(c.server_id);
    c.cache_physical_size = ntohl(c.cache_physical_size);
    ORU_LOG(ORU_LOG_DEBUG,
            "poolId = %hu, cache_esn = %s, cache_rack_id = %d, cache_chassis_id = %d,cache_server_id = %d, cache_size "
            "=%d,cache_type=%hhu",
            c.pool_id, c.cache_esn, c.rack_id, c.chassis_id, c.server_id, static_cast<int>(c.cache_physical_size),
            c.cache_type);
  }
}

agt_cache_info_t *analyze_cache_init(const char *buf, uint32_t len) {
  if (buf == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "cache info len(%u) error!", len);
    return nullptr;
  }
  auto *list = static_cast<agt_cache_info_t *>(zero_block(len, "malloc cache_info failed"));
  if (list == nullptr) return nullptr;
  memcpy(list, buf, len);
  ntohs_cache_info(list, len);
  return list;
}

agt_cache_info_t *analyze_cache_info(const norvane_agent_req_hdr *req, int pos, uint32_t len) {
  if (req == nullptr) return nullptr;
  if (len == 0 || len == 0xFFFFFFFFu) {
    ORU_LOG(ORU_LOG_ERROR, "cache info len(%u) error!", len);
    return nullptr;
  }
  if (!fits(req, pos, len) || len % sizeof(agt_cache_info_t) != 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "analyze_cache_info error, cache_info_len is %d, p_req_length is %d, pos is %d, sizeof(cache_info) is %d",
            static_cast<int>(len), static_cast<int>(req->length), pos, static_cast<int>(sizeof(agt_cache_info_t)));
    return nullptr;
  }
  return analyze_cache_init(reinterpret_cast<const char *>(req->value) + pos, len);
}

ssd_card_esn *analyze_ssd_esn_init(const char *buf, uint32_t len) {
  if (buf == nullptr || len == 0) return nullptr;
  auto *list = static_cast<ssd_card_esn *>(zero_block(len, "malloc ssd_card_esn failed"));
  if (list == nullptr) return nullptr;
  memcpy(list, buf, len);
  return list;
}

ssd_card_esn *analyze_ssd_esn_v1(const norvane_agent_req_hdr *req, int pos, uint32_t len) {
  if (req == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "ptr to req is NULL or esn info len(%u) is 0!", len);
    return nullptr;
  }
  if (!fits(req, pos, len) || len % sizeof(ssd_card_esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "analyze_ssd_esn_v1 error, esn_info_len is %d, p_req_length is %d, pos is %d, sizeof(ssd_card_esn) is %d",
            static_cast<int>(len), static_cast<int>(req->length), pos, static_cast<int>(sizeof(ssd_card_esn)));
    return nullptr;
  }
  ssd_card_esn *list = analyze_ssd_esn_init(reinterpret_cast<const char *>(req->value) + pos, len);
  if (list == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_ssd_esn_init return NULL");
    return nullptr;
  }
  for (uint32_t i = 0; i < len / sizeof(ssd_card_esn); ++i) {
    list[i].old_ssd_esn[sizeof(list[i].old_ssd_esn) - 1] = '\0';
    list[i].new_ssd_esn[sizeof(list[i].new_ssd_esn) - 1] = '\0';
  }
  return list;
}

int OruResponseReturn(norvane_agent_rsp_hdr *rsp, int32_t status, int ret) {
  if (rsp != nullptr) rsp->status = status;
  return ret;
}
