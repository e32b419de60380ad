// The maintenance relays to the MDC: one request record, one exchange, the MDC's retcode.
#include "handlers/mdc_relays.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "handlers/handler_util.h"
#include "handlers/maint_req_decode.h"
#include "handlers/mdc_exchange.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

using handler_util::MsgFree;
using MsgPtr = std::unique_ptr<send_to_mdc_msg, MsgFree>;
using handler_util::CFree;
// Owns what the request decoders return, so the handlers below can leave at any point without
// releasing it by hand.
template <typename T>
using CPtr = std::unique_ptr<T, CFree>;

constexpr uint32_t kRetcodeLen = sizeof(int32_t);

// Sends value (len bytes) as command cmd and checks the reply's retcode. The message on success (its
// reply in p_recv); null with rsp->status set otherwise. what names the command in the log lines.
MsgPtr Exchange(int32_t cmd, const void *value, int len, int reserved_len, norvane_agent_rsp_hdr *rsp,
                const char *what) {
  MsgPtr msg(send_to_mdc_msg_constructor(len));
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s: construct message to mdc failed.", what);
    rsp->status = DA_ERR_MALLOC_FAIL;
    return nullptr;
  }
  msg->cmd = cmd;
  msg->len = len;
  // The least reply length the send accepts, return code included. A shorter reply fails inside
  // the send with DA_ERR_NET_RECV and does not get to the length check below.
  msg->reserved_len = reserved_len;
  msg->seg.seg_num = 1;
  msg->seg.seg_desc[0].type = 1;
  msg->seg.seg_desc[0].length = static_cast<uint32_t>(len);
  memcpy(msg->value, value, static_cast<size_t>(len));
  // The send has already put its own status into rsp, so it must not be overwritten here.
  if (norvane_agent_send_message_to_mdc(msg.get(), rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s: send message to mdc failed.", what);
    return nullptr;
  }
  // Still needed after the send, because a reserved_len of 0 or 2 lets replies through that are
  // too short for the return code. Three bytes, for example, end here with DA_ERR_PARA.
  if (msg->p_recv == nullptr || msg->recv_len < kRetcodeLen) {
    ORU_LOG(ORU_LOG_ERROR, "%s: receive msg len(%u) is smaller than %u.", what, msg->recv_len, kRetcodeLen);
    rsp->status = DA_ERR_PARA;
    return nullptr;
  }
  int32_t retcode = 0;
  // Copied out because p_recv is a plain byte buffer with no promise of alignment for an int32_t.
  memcpy(&retcode, msg->p_recv, sizeof(retcode));
  if (retcode != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s mdc return is %d", what, retcode);
    // The MDC's code goes to the requester unchanged, with no mapping to the agent's own codes.
    rsp->status = retcode;
    return nullptr;
  }
  return msg;
}

}  // namespace

// A null rsp is the one case with a return value other than 0, as there is nowhere to put a
// status. Other failures are reported in rsp->status with a return of 0, and the handlers below
// follow the same rule.
int norvane_agent_force_ssd_card_out(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_force_ssd_card_out start...");
  CPtr<force_ssd_cache_out_req> in(analyze_force_ssd_cache_out_req(req));
  if (in == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze force ssd cache out request failed.");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  // Cleared first, so the reserved bytes go out as zeros.
  agt_force_ssd_cache_out_req rec{};
  rec.pool_id = in->pool_id;
  memcpy(rec.cache_esn, in->esn, sizeof(rec.cache_esn));
  // The field may arrive filled to its last byte. Ending it here keeps the check and the log line
  // inside the 64 bytes; an ESN of 64 characters loses its last one.
  rec.cache_esn[sizeof(rec.cache_esn) - 1] = '\0';
  // Comes before the exchange, so an ESN with shell characters such as "CARD;reboot" is refused
  // without the MDC seeing it.
  if (command_parameter_check(rec.cache_esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cache esn is invalid");
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "cache esn: %s , pool_id: %d", rec.cache_esn, rec.pool_id);
  // The returned message is released at once, since only its return code counts. The reply must
  // have at least 8 bytes, 4 more than the code itself.
  if (Exchange(NRV_CMD_AGT_FORCE_SSD_CACHE_OUT, &rec, sizeof(rec), 8, rsp, "norvane_agent_force_ssd_card_out") ==
      nullptr) {
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_force_ssd_card_out end...");
  rsp->status = 0;
  return 0;
}

int norvane_agent_query_capacity_info_from_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_DEBUG, "norvane_agent_query_capacity_info_from_mdc start...");
  CPtr<query_capacity_info_from_mdc_req> in(analyze_query_capacity_info_from_mdc_req(req));
  if (in == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_query_capacity_info_from_mdc_req failed.");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  agt_query_pool_capacity_from_mdc_req rec{};
  rec.pool_id = in->pool_id;
  ORU_LOG(ORU_LOG_INFO, "storage pool pool_id: %d", rec.pool_id);
  // The message is kept this time, because the capacities are read from its p_recv below. The
  // minimum of 2 is lower than what is needed, so the full size is checked separately.
  MsgPtr msg = Exchange(NRV_CMD_AGENT_QUERY_CAPACITY, &rec, sizeof(rec), 2, rsp,
                        "norvane_agent_query_capacity_info_from_mdc");
  if (msg == nullptr) return 0;
  // 4 bytes of code, 2 of pool id and two capacities of 8 make 22; a reply of 21 is refused.
  // Exchange has judged the code first, so a refusal by the MDC keeps its own status even if the
  // reply is short.
  if (msg->recv_len < sizeof(agt_query_pool_capacity_from_mdc_res)) {
    ORU_LOG(ORU_LOG_ERROR, "recieve mag len(%u) is smaller than %u.", msg->recv_len,
            static_cast<unsigned>(sizeof(agt_query_pool_capacity_from_mdc_res)));
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  agt_query_pool_capacity_from_mdc_res res;
  memcpy(&res, msg->p_recv, sizeof(res));
  // Allocated with calloc because the answer body is handed over in rsp->value and released with
  // free by whoever consumes the answer.
  auto *body = static_cast<query_pool_capacity_rsp *>(calloc(1, sizeof(query_pool_capacity_rsp)));
  if (body == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 0;
  }
  // The answer is the reply without its return code, 18 of the 22 bytes, still in host byte order.
  body->pool_id = res.pool_id;
  body->total_capacity = res.total_capacity;
  body->used_capacity = res.used_capacity;
  rsp->value = reinterpret_cast<uint8_t *>(body);
  rsp->length = sizeof(query_pool_capacity_rsp);
  rsp->status = 0;
  ORU_LOG(ORU_LOG_DEBUG, "norvane_agent_query_capacity_info_from_mdc end...");
  return 0;
}

int norvane_agent_replace_cache(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_replace_cache start...");
  CPtr<replace_ssd_cache_req> in(analyze_replace_ssd_cache_req(req));
  if (in == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_replace_ssd_cache_req failed.");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "pool_id: %d", in->pool_id);
  // One card per request; the request's slot id has no place in the MDC's record.
  struct {
    agt_replace_ssd_cache_head head;
    agt_cache_info cache;
  } __attribute__((packed)) value{};
  // Packing puts the card directly behind the head. The 102 bytes are sent as they lie in memory,
  // so padding would shift the card for the MDC.
  static_assert(sizeof(value) == 12 + 90, "replace-cache value of one card");
  value.head.pool_id = in->pool_id;
  // Must agree with the number of card records that follow the head, here one.
  value.head.cache_num = 1;
  memcpy(value.cache.cache_esn, in->cache_esn, sizeof(value.cache.cache_esn));
  value.cache.cache_esn[sizeof(value.cache.cache_esn) - 1] = '\0';
  if (command_parameter_check(value.cache.cache_esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd esn is invalid");
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  // The card's other fields, its own pool_id among them, stay zero from the initialisation; the
  // pool is given in the head alone.
  value.cache.rack_id = in->cache_rack_id;
  value.cache.chassis_id = in->cache_chassis_id;
  value.cache.server_id = in->cache_server_id;
  ORU_LOG(ORU_LOG_INFO, "cache info, esn: %s, rack_id:%d, chassis_id:%d, server_id:%d", value.cache.cache_esn,
          in->cache_rack_id, in->cache_chassis_id, in->cache_server_id);
  if (Exchange(NRV_CMD_AGT_REPLACE_SSD_CACHE, &value, sizeof(value), 8, rsp, "nrv_agent_replace_cache") == nullptr) {
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_replace_cache end...");
  rsp->status = 0;
  return 0;
}

int norvane_agent_fast_knick_out_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_fast_knick_out_disk start...");
  CPtr<fast_knick_out_disk_req> in(analyze_fast_knick_out_disk_req(req));
  if (in == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze fast knick out disk request failed.");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  // The full 2,629 bytes are sent whatever osd_num is, so the entries that are not used have to be
  // zero.
  auto rec = std::make_unique<agent_fast_knick_out_disk_req>();
  memset(rec.get(), 0, sizeof(*rec));
  rec->pool_id = in->pool_id;
  rec->data_redundancy = in->data_redundancy;
  rec->osd_num = in->osd_num;
  // The decoder bounds osd_num to the 36 entries.
  for (uint16_t i = 0; i < in->osd_num && i < 36; ++i) {
    // Copies at most 63 characters and leaves the rest of the cleared field as the terminator.
    // "OSD-0" copies 5 bytes. The entry's reserve bytes are not taken over from the request.
    memcpy(rec->osds[i].osd_esn, in->osds[i].osd_esn, strnlen(in->osds[i].osd_esn, sizeof(rec->osds[i].osd_esn) - 1));
  }
  ORU_LOG(ORU_LOG_INFO, "p_fkod_req data_redundancy: %u , pool_id: %u, osd_num: %u.",
          static_cast<unsigned>(rec->data_redundancy), static_cast<unsigned>(rec->pool_id),
          static_cast<unsigned>(rec->osd_num));
  // With no minimum for the send, a reply of just the four-byte return code is enough.
  if (Exchange(NRV_CMD_AGENT_FAST_KICK_OUT_OSD, rec.get(), sizeof(*rec), 0, rsp, "norvane_agent_fast_knick_out_disk") ==
      nullptr) {
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_fast_knick_out_disk end...");
  rsp->status = 0;
  return 0;
}
