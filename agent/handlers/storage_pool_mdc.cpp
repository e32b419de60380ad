/*
 * Turns a request describing OSDs, cache devices and optional parameters into one MDC message, and
 * the MDC's reply into the answer body. The shared path decodes the request, picks an address form
 * from the agent's global settings, translates and packs the records, frees the decoded request,
 * then sends and reads the result. Templates keyed on the record type let the three address forms
 * share the translation and packing. The parameter bytes change owner on the way, from the decoded
 * request to the translated one, so the order of these steps matters.
 */
#include "handlers/storage_pool_mdc.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "config/oru_sys_val.h"
#include "handlers/deploy_req_decode.h"
#include "handlers/handler_util.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// The result code and the partition number, four bytes each.
constexpr uint32_t kAnswerLen = 8;
constexpr uint32_t kSegHead = 10;  // 8 reserved bytes and the u16 count

using handler_util::MsgFree;
using MsgPtr = std::unique_ptr<send_to_mdc_msg, MsgFree>;
using handler_util::CFree;

// Fixed-size fields may fill their whole width without a terminator; strnlen keeps the read inside
// n bytes.
std::string text_of(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

// Copies a text into an address slot of the family; one that does not fit leaves the slot's text empty.
void put_addr(msg_ip_addr_t *slot, int family, const char *text, size_t n) {
  const std::string t = text_of(text, n);
  slot->ip_family = static_cast<ip_addr_family_t>(family);
  // The >= keeps one byte for the terminator: a text as long as the slot counts as too long. The
  // caller is not told, only the log is.
  if (t.size() >= sizeof(slot->ip_addr)) {
    ORU_LOG(ORU_LOG_ERROR, "copy string failed %d, source string [%s]", -1, t.c_str());
    memset(slot->ip_addr, 0, sizeof(slot->ip_addr));
    return;
  }
  memset(slot->ip_addr, 0, sizeof(slot->ip_addr));
  memcpy(slot->ip_addr, t.data(), t.size());
}

// Copies the fields that have the same names in all three record forms. The addresses are left to
// translate_osd_info_from_v52_to_agt, because their shape differs between the forms.
template <typename R>
void copy_common(const osd_info_v52 *osd, R *r) {
  // The last byte is kept for the terminator, so the serial number can afterwards be checked as a
  // C string.
  memcpy(r->osd_sn, osd->osd_sn, sizeof(r->osd_sn) - 1);
  r->osd_sn[sizeof(r->osd_sn) - 1] = '\0';
  r->pool_id = osd->pool_id;
  r->rack_no = osd->osd_rack;
  r->chassis_no = osd->osd_chassis;
  r->server_no = osd->osd_server;
  r->slot_no = osd->slot_no;
  r->port = osd->osd_port;
  r->osd_status = osd->osd_status;
  r->total_cap = osd->total_cap;
  r->used_cap = osd->used_cap;
  // The record has one byte for this field, so only the low eight bits are kept: 258 would become
  // 2.
  r->az_id = static_cast<uint8_t>(osd->az_id & 0xFF);
  r->vnode_id = osd->vnode_id;
  memcpy(r->reserverd, osd->reserverd, sizeof(r->reserverd));
}

// Ties each record type to its address form at compile time. The general template has no body, so
// a new record type needs its own specialisation before it can be used.
template <typename R>
constexpr IP_TYPE form_type();
template <>
constexpr IP_TYPE form_type<agt_osd_info_t>() { return IP_TYPE_IPV4; }
template <>
constexpr IP_TYPE form_type<agt_osd_info_ipv6_t>() { return IP_TYPE_IPV6; }
template <>
constexpr IP_TYPE form_type<agt_osd_info_mi_t>() { return IP_TYPE_MULTI_IP; }

// The type only selects the log text. gen_add_storage_pool_req uses this for cache failures as
// well as OSD failures.
void log_osd_failure(IP_TYPE type, int ret) {
  if (type == IP_TYPE_IPV4) {
    ORU_LOG(ORU_LOG_ERROR, "translate osd information from v52 to agent ipv4 failed %d", ret);
  } else if (type == IP_TYPE_IPV6) {
    ORU_LOG(ORU_LOG_ERROR, "translate osd information from v52 to agent ipv6 failed %d", ret);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "translate osd information from v52 to agent multi ip failed %d", ret);
  }
}

void log_param_failure(IP_TYPE type, int ret) {
  if (type == IP_TYPE_IPV4) {
    ORU_LOG(ORU_LOG_ERROR, "translate osd parameter from v52 to agent ipv4 failed %d", ret);
  } else if (type == IP_TYPE_IPV6) {
    ORU_LOG(ORU_LOG_ERROR, "translate osd parameter from v52 to agent ipv6 failed %d", ret);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "translate osd parameter from v52 to agent multi ip failed %d", ret);
  }
}

// A translated request of one form; owns its OSD and cache arrays and the taken-over parameter bytes.
template <typename R>
struct AgtPoolReq {
  uint8_t osd_reserved[8] = {0};
  uint16_t osd_num = 0;
  // Allocated with calloc, hence the deleter that calls free.
  std::unique_ptr<R[], CFree> osds;
  // The braces here and on param set both raw pointers to null, so the destructor also works on a
  // request that was only partly translated.
  agt_cache_req_t cache{};
  agt_osd_param param{};
  // Frees what the two raw pointers hold. The unique_ptr member makes the type uncopyable, so a
  // second object cannot free them again.
  ~AgtPoolReq() {
    free(cache.cache_info);
    free(param.params);
  }
};

// Fills out in three steps: OSD records, cache records, parameters. The parameters must stay last,
// because that step shares req->params instead of copying it. A failure after it would leave the
// same bytes with both the decoded request and out, and both would free them.
template <typename R>
int gen_add_storage_pool_req(const add_storage_pool_req_v52 *req, AgtPoolReq<R> *out) {
  memcpy(out->osd_reserved, req->osd_reserved, sizeof(out->osd_reserved));
  const uint32_t n = req->osd_info_len / static_cast<uint32_t>(sizeof(osd_info_v52));
  // At least one OSD is required; post_form relies on this when it takes the pool id from osds[0].
  if (n == 0 || n > AGT_OSD_MAX_NUM || req->osd_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "gen add storage pool req failed, invalid osd num %hu", static_cast<uint16_t>(n));
    return DA_ERR_ANALYZE_REQ_HDR;
  }
  out->osd_num = static_cast<uint16_t>(n);
  // Zeroed, so address slots that the translation does not fill go out as zeros.
  out->osds.reset(static_cast<R *>(calloc(n, sizeof(R))));
  if (!out->osds) {
    ORU_LOG(ORU_LOG_ERROR, "alloc memory for osd info failed");
    return DA_ERR_MALLOC_FAIL;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // One bad record fails the whole request, with that record's code as the result.
    int ret = translate_osd_info_from_v52_to_agt(&req->osd_info[i], form_type<R>(), &out->osds[i]);
    if (ret != 0) {
      log_osd_failure(form_type<R>(), ret);
      out->osds.reset();
      return ret;
    }
  }
  int ret = translate_cache_req_from_v52_to_agt(req, &out->cache);
  if (ret != 0) {
    log_osd_failure(form_type<R>(), ret);
    out->osds.reset();
    return ret;
  }
  ret = translate_osd_param_from_v52_to_agt(req, &out->param);
  if (ret != 0) {
    log_param_failure(form_type<R>(), ret);
    out->osds.reset();
    return ret;
  }
  return 0;
}

// Appends n bytes while room is left. false when they do not fit.
bool put(char *body, size_t size, size_t *at, const void *src, size_t n) {
  // Written as a subtraction because *at stays at or below size, so it cannot wrap, while *at + n
  // could.
  if (n > size - *at) {
    ORU_LOG(ORU_LOG_ERROR, "memcpy_s failed.");
    return false;
  }
  // With no cache records the source is null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (n > 0) memcpy(body + *at, src, n);
  *at += n;
  return true;
}

// Writes the body in segment order: OSD head and records, cache head and records, then the
// parameter head and bytes if there are any. The descriptors carry only lengths, so their order
// has to match the order of the bytes. msg->len must already be set, as it is the limit for each
// put.
template <typename R>
int create_adding_storage_pool_message(send_to_mdc_msg *msg, const AgtPoolReq<R> &agt) {
  const size_t size = static_cast<size_t>(msg->len);
  size_t at = 0;
  const uint16_t cache_num = agt.cache.cache_num;
  const uint32_t osd_seg = kSegHead + agt.osd_num * static_cast<uint32_t>(sizeof(R));
  // Two cache records give 10 + 2 * 90 = 190. With none the segment is still sent, as its 10-byte
  // head alone.
  const uint32_t cache_seg = kSegHead + cache_num * static_cast<uint32_t>(sizeof(agt_cache_info_t));
  if (!put(msg->value, size, &at, agt.osd_reserved, sizeof(agt.osd_reserved)) ||
      !put(msg->value, size, &at, &agt.osd_num, sizeof(agt.osd_num)) ||
      !put(msg->value, size, &at, agt.osds.get(), static_cast<size_t>(agt.osd_num) * sizeof(R)) ||
      !put(msg->value, size, &at, agt.cache.reserved, sizeof(agt.cache.reserved)) ||
      !put(msg->value, size, &at, &cache_num, sizeof(cache_num)) ||
      !put(msg->value, size, &at, agt.cache.cache_info, static_cast<size_t>(cache_num) * sizeof(agt_cache_info_t))) {
    return 1;
  }
  msg->seg.seg_desc[0].type = 1;
  msg->seg.seg_desc[0].length = osd_seg;
  msg->seg.seg_desc[1].type = 1;
  msg->seg.seg_desc[1].length = cache_seg;
  // Raised to 3 below once the parameters are in place, so without them the message is complete at
  // this point.
  msg->seg.seg_num = 2;
  const uint32_t param_len = agt.param.head.param_len;
  if (param_len == 0) {
    ORU_LOG(ORU_LOG_INFO, "no have parameter");
    return 0;
  }
  if (!put(msg->value, size, &at, &agt.param.head, sizeof(agt.param.head)) ||
      !put(msg->value, size, &at, agt.param.params, param_len)) {
    return 1;
  }
  msg->seg.seg_desc[2].type = 1;
  // The fixed parameter head counts towards the segment, not just the bytes behind it.
  msg->seg.seg_desc[2].length = static_cast<uint32_t>(sizeof(agt_osd_param_wire)) + param_len;
  msg->seg.seg_num = 3;
  return 0;
}

// Translates the request into records of type R and packs them into a new message. On success the
// caller owns *out and the request has lost its parameter bytes; on failure the return is 1 with
// the status set.
template <typename R>
int post_form(add_storage_pool_req_v52 *req, int32_t command, norvane_agent_rsp_hdr *rsp, send_to_mdc_msg **out,
              uint16_t *pool_id) {
  // Owns the translated arrays for the length of this call; the message gets copies, so they can
  // go when it returns.
  AgtPoolReq<R> agt;
  int ret = gen_add_storage_pool_req(req, &agt);
  if (ret != 0) {
    if (form_type<R>() == IP_TYPE_IPV4) {
      ORU_LOG(ORU_LOG_ERROR, "generate add storage pool request failed %d", ret);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "generate add storage pool request failed");
    }
    rsp->status = ret;
    return 1;
  }
  *pool_id = agt.osds[0].pool_id;
  // The parameter bytes now belong to the translated request.
  req->params = nullptr;
  const uint32_t param_len = agt.param.head.param_len;
  // The 20 bytes are the two 10-byte segment heads. The sum has to match what
  // create_adding_storage_pool_message writes, so a change to the packing needs the same change
  // here. It is computed in 64 bits so that a large param_len cannot wrap it.
  const uint64_t size = 20 + static_cast<uint64_t>(agt.osd_num) * sizeof(R) +
                        static_cast<uint64_t>(agt.cache.cache_num) * sizeof(agt_cache_info_t) +
                        (param_len > 0 ? sizeof(agt_osd_param_wire) + param_len : 0);
  // A size beyond INT32_MAX would not survive the cast to int; it is treated like a failed
  // allocation.
  MsgPtr msg(size <= INT32_MAX ? send_to_mdc_msg_constructor(static_cast<int>(size)) : nullptr);
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "malloc send_to_mdc_msg  failed");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  msg->cmd = command;
  msg->len = static_cast<int32_t>(size);
  (void)create_adding_storage_pool_message(msg.get(), agt);
  oru_hex_log(ORU_LOG_DEBUG, __FILE__, __LINE__, __func__, msg->value, msg->len);
  *out = msg.release();
  return 0;
}

}  // namespace

// Fills one record, which must really be of the struct that type names, as the void pointer cannot
// be checked. Returns 1 for a null pointer or an unknown type and DA_ERR_PARA for a refused serial
// number; the record is then partly filled and must not be sent.
int translate_osd_info_from_v52_to_agt(const osd_info_v52 *osd, IP_TYPE type, void *record) {
  if (osd == nullptr || record == nullptr) return 1;
  const char *sn = nullptr;
  switch (type) {
    case IP_TYPE_IPV4: {
      auto *r = static_cast<agt_osd_info_t *>(record);
      copy_common(osd, r);
      sn = r->osd_sn;
      break;
    }
    case IP_TYPE_IPV6: {
      auto *r = static_cast<agt_osd_info_ipv6_t *>(record);
      copy_common(osd, r);
      sn = r->osd_sn;
      break;
    }
    case IP_TYPE_MULTI_IP: {
      auto *r = static_cast<agt_osd_info_mi_t *>(record);
      copy_common(osd, r);
      sn = r->osd_sn;
      break;
    }
    default:
      ORU_LOG(ORU_LOG_ERROR, "invalid ip type %d", static_cast<int>(type));
      return 1;
  }
  // Runs on the copy in the record, which is terminated, rather than on the request's field, which
  // need not be.
  if (command_parameter_check(sn) != 0) return DA_ERR_PARA;
  const size_t tl = sizeof(osd->osd_storage_ips[0]);
  if (type == IP_TYPE_IPV4) {
    auto *r = static_cast<agt_osd_info_t *>(record);
    for (int i = 0; i < 2; ++i) {
      // An empty or unparsable text gives all ones, as the address conversion does.
      const uint32_t a = inet_addr(text_of(osd->osd_storage_ips[i], tl).c_str());
      const uint32_t b = inet_addr(text_of(osd->osd_storage_be_ips[i], tl).c_str());
      memcpy(&r->osd_ips[i], &a, sizeof(a));
      memcpy(&r->osd_be_ips[i], &b, sizeof(b));
    }
  } else if (type == IP_TYPE_IPV6) {
    auto *r = static_cast<agt_osd_info_ipv6_t *>(record);
    for (int i = 0; i < 2; ++i) {
      // Each slot is built in an aligned local and then copied into the record as a whole.
      msg_ip_addr_t a{};
      msg_ip_addr_t b{};
      put_addr(&a, IP_FAMILY_IPV6, osd->osd_storage_ips[i], tl);
      put_addr(&b, IP_FAMILY_IPV6, osd->osd_storage_be_ips[i], tl);
      memcpy(&r->osd_ips[i], &a, sizeof(a));
      memcpy(&r->osd_be_ips[i], &b, sizeof(b));
    }
  } else {
    auto *r = static_cast<agt_osd_info_mi_t *>(record);
    // The record has room for 8 addresses per plane: a larger count takes the first 8.
    const uint8_t n = osd->osd_storage_ips_num < 8 ? osd->osd_storage_ips_num : 8;
    const uint8_t m = osd->osd_storage_be_ips_num < 8 ? osd->osd_storage_be_ips_num : 8;
    // The limited count is stored, so it agrees with the slots filled below: 9 addresses are sent
    // as 8. With 3, the other five slots keep the zeros the caller allocated.
    r->osd_ips_num = n;
    r->osd_be_ips_num = m;
    for (uint8_t i = 0; i < n; ++i) {
      msg_ip_addr_t a{};
      // The two planes take their families from different settings, cluster here and storage
      // below, so one record can mix IPv4 and IPv6.
      put_addr(&a, g_agent_sys_val.cluster_ip_family, osd->osd_storage_ips[i], tl);
      memcpy(&r->osd_ips[i], &a, sizeof(a));
    }
    for (uint8_t i = 0; i < m; ++i) {
      msg_ip_addr_t b{};
      put_addr(&b, g_agent_sys_val.storage_ip_family, osd->osd_storage_be_ips[i], tl);
      memcpy(&r->osd_be_ips[i], &b, sizeof(b));
    }
  }
  return 0;
}

int translate_cache_req_from_v52_to_agt(const add_storage_pool_req_v52 *req, agt_cache_req_t *cache) {
  memcpy(cache->reserved, req->cache_reserved, sizeof(cache->reserved));
  // The decoded records already have the MDC's layout, so the count is the byte length divided by
  // the record size: 180 bytes are two records.
  cache->cache_num = static_cast<uint16_t>(req->cache_info_len / sizeof(agt_cache_info_t));
  // Cleared before the first return, because the owner of cache frees this pointer whatever the
  // outcome.
  cache->cache_info = nullptr;
  if (cache->cache_num == 0) return 0;
  const size_t bytes = static_cast<size_t>(cache->cache_num) * sizeof(agt_cache_info_t);
  cache->cache_info = static_cast<agt_cache_info_t *>(bytes <= (16u << 20) ? malloc(bytes) : nullptr);
  // Covers a failed allocation and a request with a length but no records. free accepts null, so
  // one branch serves both.
  if (cache->cache_info == nullptr || req->cache_info == nullptr) {
    free(cache->cache_info);
    cache->cache_info = nullptr;
    ORU_LOG(ORU_LOG_ERROR, "malloc agt_cache_info_t failed");
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(cache->cache_info, req->cache_info, bytes);
  return 0;
}

int translate_osd_param_from_v52_to_agt(const add_storage_pool_req_v52 *req, agt_osd_param *param) {
  param->head.internal_pool_id = req->internal_pool_id;
  param->head.version = req->version;
  // Without parameter bytes the length is forced to zero. Sizing and packing both go by param_len,
  // so neither will reach for a null pointer.
  param->head.param_len = req->params != nullptr ? req->param_len : 0;
  // Shared, not copied. Until post_form clears req->params, both structs point at the same bytes.
  param->params = req->params;
  param->head.belong_sp_id = req->belong_sp_id;
  param->head.belong_main_dp_id = req->belong_main_dp_id;
  param->head.belong_scm_dp_id = req->belong_scm_dp_id;
  param->head.current_dp_role = req->current_dp_role;
  param->head.current_dp_disk_type = req->current_dp_disk_type;
  param->head.current_dp_id = req->current_dp_id;
  ORU_LOG(ORU_LOG_INFO,
          "belong_sp_id=%d belong_main_dp_id=%u belong_scm_dp_id=%ucurrent_dp_role=%u current_dp_disk_type=%u "
          "current_dp_id=%u",
          req->belong_sp_id, req->belong_main_dp_id, req->belong_scm_dp_id, req->current_dp_role,
          req->current_dp_disk_type, req->current_dp_id);
  return 0;
}

// Selects the record type for the address form. A value outside the three forms drops out of the
// switch and is answered with DA_ERR_PARA. On success *msg belongs to the caller.
int agent_post_osd_cache_info_to_mdc_form(add_storage_pool_req_v52 *req, IP_TYPE type, int32_t command,
                                          norvane_agent_rsp_hdr *rsp, send_to_mdc_msg **msg, uint16_t *pool_id) {
  switch (type) {
    case IP_TYPE_IPV4:
      return post_form<agt_osd_info_t>(req, command, rsp, msg, pool_id);
    case IP_TYPE_IPV6:
      return post_form<agt_osd_info_ipv6_t>(req, command, rsp, msg, pool_id);
    case IP_TYPE_MULTI_IP:
      return post_form<agt_osd_info_mi_t>(req, command, rsp, msg, pool_id);
  }
  rsp->status = DA_ERR_PARA;
  return 1;
}

int norvane_agent_handle_mdc_msg(send_to_mdc_msg *msg_in, norvane_agent_rsp_hdr *rsp, uint16_t pool_id) {
  // Takes ownership at once, so the message and the reply read through it stay valid to the end,
  // and the message is freed on each return.
  MsgPtr msg(msg_in);
  if (norvane_agent_send_message_to_mdc(msg.get(), rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane agent add storage pool send message to mdc failed.");
    return 1;
  }
  // Both fields are covered by one length test: the result at offset 0 and the partition number at
  // offset 4.
  if (msg->p_recv == nullptr || msg->recv_len < kAnswerLen) {
    ORU_LOG(ORU_LOG_ERROR, "receive msg len(%u) is smaller than %u.", msg->recv_len, kAnswerLen);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  int32_t result = 0;
  memcpy(&result, msg->p_recv, sizeof(result));
  // A refusal by the MDC is passed on as the status, and no answer body is allocated.
  if (result != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane agent add storage pool mdc return is %d", result);
    rsp->status = result;
    return 1;
  }
  auto *answer = static_cast<create_storage_pool_rsp *>(calloc(1, sizeof(create_storage_pool_rsp)));
  if (answer == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc message body failed. size = %u", kAnswerLen);
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  uint32_t part_num = 0;
  memcpy(&part_num, msg->p_recv + 4, sizeof(part_num));
  ORU_LOG(ORU_LOG_INFO, "storage pool %hu partition number is %u", pool_id, part_num);
  // The reply is read for a result and a partition number alone, so the pool id comes from the
  // first OSD of the request.
  answer->pool_id = pool_id;
  answer->part_num = part_num;
  rsp->status = 0;
  rsp->length = sizeof(create_storage_pool_rsp);
  // The answer takes the allocation over; it is not freed here.
  rsp->value = reinterpret_cast<uint8_t *>(answer);
  return 0;
}

// The common path behind the handlers that send an OSD and cache description; they differ in the
// command alone. Returns 0 or 1, with the reason in rsp->status unless req or rsp is null.
int agent_post_osd_cache_info_to_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, int32_t command) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_send_diskesn_to_mdc input para failed");
    return 1;
  }
  if (req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_send_diskesn_to_mdc input value failed");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  rsp->status = 0;
  rsp->length = 0;
  // The deleter is the decoder's own release function, so the nested arrays are freed on the early
  // returns too.
  std::unique_ptr<add_storage_pool_req_v52, decltype(&free_add_storage_pool_v52)> decoded(
      analyze_add_storage_pool_req_v52(req), &free_add_storage_pool_v52);
  if (!decoded) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_add_storage_pool_req error");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  IP_TYPE type = IP_TYPE_IPV4;
  // The multi-address setting wins over the IP family: such a node uses the multi-address records
  // even when its cluster family is IPv6.
  if (is_multi_ip_env()) {
    type = IP_TYPE_MULTI_IP;
  } else if (g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6) {
    type = IP_TYPE_IPV6;
  }
  send_to_mdc_msg *msg = nullptr;
  uint16_t pool_id = 0;
  int ret = agent_post_osd_cache_info_to_mdc_form(decoded.get(), type, command, rsp, &msg, &pool_id);
  // The message now holds copies of everything, so the decoded request is released before waiting
  // for the MDC. After a successful translation its params pointer is null; after a failed one it
  // still owns those bytes and frees them here.
  decoded.reset();
  if (ret != 0) return 1;
  return norvane_agent_handle_mdc_msg(msg, rsp, pool_id);
}

// Null and empty requests are handled by the shared path. On success the answer holds the pool id
// and its partition number.
int norvane_agent_add_storagePool(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_add_storagePool request");
  if (agent_post_osd_cache_info_to_mdc(req, rsp, NRV_CMD_AGENT_CREATE_POOL) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_storagePool failed");
    return 1;
  }
  return 0;
}

// The same path under the manual replacement command, so it expects the same request body and
// gives the same kind of answer as adding a pool.
int norvane_agent_manual_replace_disk_to_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_manual_replace_disk_to_mdc request");
  if (agent_post_osd_cache_info_to_mdc(req, rsp, NRV_CMD_AGENT_MANUAL_REPLACE_OSD) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_manual_replace_disk_to_mdc failed");
    return 1;
  }
  return 0;
}
