// The node agent's session query over the olm channel.
#include "cm_cma_session.h"

#include <string.h>

#include <algorithm>

#include "cm_client_bootstrap.h"
#include "cm_client_fsm.h"
#include "cm_client_handle_msg.h"
#include "cm_client_manager.h"
#include "cm_client_master_info.h"
#include "cm_client_resource.h"
#include "cm_client_types.h"
#include "cm_local_service.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cpp/cm_scope_guard.h"
#include "olm.h"

using torvo::cm::client::local_service;

namespace {

constexpr u32 kAnswerMid = CM_MODULE_ID;

void copy_ip(char *dst, size_t room, const char *src, size_t src_room) {
  memset(dst, 0, room);
  memcpy(dst, src, strnlen(src, std::min(room - 1, src_room)));
}

void cma_fill_server_info(const cm_server_ip_info_s *list, u32 num, cma_get_cmc_info_t *info, u32 group_type) {
  info->cm_num = num;
  for (u32 j = 0; j < num && j < CMA_CM_SERVER_MAX; ++j) {
    cm_server_ip_info_s &s = info->server_ip[j];
    copy_ip(s.ip, sizeof s.ip, list[j].ip, sizeof list[j].ip);
    s.ls_id = list[j].ls_id;
    s.pad = group_type;
    if (list[j].ls_id == info->cur_server.ls_id) {
      copy_ip(info->cur_server.ip, sizeof info->cur_server.ip, list[j].ip, sizeof list[j].ip);
    }
  }
}

void cma_get_server_info(const cm_server_ip_info_s &master, const std::shared_ptr<local_service> &ls,
                         cma_get_cmc_info_t *info) {
  info->cur_server.ls_id = master.ls_id;
  const u32 group_type = static_cast<u32>(ls->get_group_type());
  cm_client_back_end_info_t back_end{};
  if (cm_get_is_back_end() != 0) cm_get_back_end_info(&back_end);
  if (back_end.is_back_end != 0) {
    cma_fill_server_info(back_end.server_ip, back_end.server_num, info, group_type);
    return;
  }
  const auto servers = ls->get_cm_server_address();
  cma_fill_server_info(servers.data(), static_cast<u32>(servers.size()), info, group_type);
  copy_ip(info->cur_server.ip, sizeof info->cur_server.ip, master.ip, sizeof master.ip);
}

void cma_print_server_info(const CM_AGENT_PROCESS_GET_SESSION_INFO_S *query, const cma_get_cmc_info_t &info) {
  CM_LOG(CM_LOG_DEBUG, "CMA: get cmc session, lsid (%u) version (%u) cm session (%lu) cmslsid(%u) ip (%s).",
         query->lsid, query->version, info.cmSession, info.cur_server.ls_id, info.cur_server.ip);
  const int level = query->cm_agent_state == CM_AGENT_STATE_GET_SESSION ? CM_LOG_INFO : CM_LOG_DEBUG;
  for (u32 i = 0; i < info.cm_num && i < CMA_CM_SERVER_MAX; ++i) {
    CM_LOG(level, "CMA: get cmc session, lsid (%u) version (%u) cm session (%lu) cmslsid(%u) ip (%s) i (%d) num (%u).",
           query->lsid, query->version, info.cmSession, info.server_ip[i].ls_id, info.server_ip[i].ip,
           static_cast<int>(i), info.cm_num);
  }
}

void cma_olm_agent_reply_pb_msg(const cma_get_session_ack_t *ack) {
  size_t len = 0;
  void *buf = cma_session_ack_encode_pb(ack, &len);
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, "encode cma_session_ack failed, buf_len(%d).", static_cast<int>(len));
    return;
  }
  (void)olm_agent_send_to_server(kAnswerMid, buf, static_cast<uint32_t>(len));
  cma_session_ack_destroy_encode_pb(buf);
}

void cma_olm_agent_reply_rough_msg(cma_get_session_ack_past_t *ack) {
  (void)olm_agent_send_to_server(kAnswerMid, ack, CMA_PAST_ACK_LEN);
}

}  // namespace

bool cma_build_session_ack(const CM_AGENT_PROCESS_GET_SESSION_INFO_S *query, cma_get_session_ack_t *ack) {
  memset(ack, 0, sizeof *ack);
  int found = 0, answered = 0;
  {
    CM_BIG_LOCK();
    torvo::scope_guard unlock([] { CM_BIG_UNLOCK(); });
    torvo::vector<std::shared_ptr<local_service>> all;
    cm_get_all_client_instance_by_lsid(query->lsid, &all);
    for (size_t i = 0; i < all.size() && i < CMA_CMC_NUM; ++i) {
      const std::shared_ptr<local_service> &ls = all[i];
      if (ls == nullptr) {
        CM_LOG(CM_LOG_INFO, "CMA: instance is null lsid (%u), version(%u).", query->lsid, query->version);
        continue;
      }
      ++found;
      const u32 state = ls->get_hb_fsm_state();
      if (state != CM_CLIENT_HB_STATE_WORK) {
        CM_LOG(CM_LOG_WARN, "CMA: lsid (%u) state is (%d),need work status, version(%u) .", query->lsid,
               static_cast<int>(state), query->version);
        continue;
      }
      cm_server_ip_info_s master{};
      if (ls->get_master_address(&master) != 0) {
        CM_LOG(CM_LOG_WARN, "CMA: lsid (%u) get master address failed", query->lsid);
        continue;
      }
      ++answered;
      ack->lsid = query->lsid;
      ack->version = query->version;
      ack->cm_agent_state = query->cm_agent_state;
      cma_get_cmc_info_t &info = ack->cmc_info[i];
      info.cmSession = ls->get_session_id();
      cma_get_server_info(master, ls, &info);
      cma_print_server_info(query, info);
    }
  }
  if (found > 0 && found == answered) return true;
  CM_LOG(CM_LOG_INFO, "CMA: count:(%d) instance_count :(%d).", answered, found);
  return false;
}

void cma_olm_agent_fill_past_rsp(cma_get_session_ack_past_t *dst, const cma_get_session_ack_t *src) {
  memset(dst, 0, sizeof *dst);
  dst->lsid = src->lsid;
  dst->version = src->version;
  dst->cm_agent_state = src->cm_agent_state;
  for (u32 i = 0; i < CMA_CMC_NUM; ++i) {
    const cma_get_cmc_info_t &in = src->cmc_info[i];
    cma_get_cmc_info_past_t &out = dst->cmc_info[i];
    out.cmSession = in.cmSession;
    out.cm_num = in.cm_num;
    for (u32 j = 0; j < CMA_CM_SERVER_MAX; ++j) {
      copy_ip(out.server_ip[j].ip, sizeof out.server_ip[j].ip, in.server_ip[j].ip, sizeof in.server_ip[j].ip);
      out.server_ip[j].ls_id = in.server_ip[j].ls_id;
      out.server_ip[j].pad = in.server_ip[j].pad;
    }
    copy_ip(out.cur_server.ip, sizeof out.cur_server.ip, in.cur_server.ip, sizeof in.cur_server.ip);
    out.cur_server.ls_id = in.cur_server.ls_id;
    out.cur_server.pad = in.cur_server.pad;
  }
}

void cma_olm_agent_message_handler(void *msg, int32_t len) {
  if (msg == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMA: buf is null,len (%d).", len);
    return;
  }
  // A query shorter than its record would be read past its end.
  if (len < static_cast<int32_t>(sizeof(CM_AGENT_PROCESS_GET_SESSION_INFO_S))) {
    CM_LOG(CM_LOG_ERR, "CMA: session query of %d bytes, want %u; not answered.", len,
           static_cast<u32>(sizeof(CM_AGENT_PROCESS_GET_SESSION_INFO_S)));
    return;
  }
  CM_AGENT_PROCESS_GET_SESSION_INFO_S query;
  memcpy(&query, msg, sizeof query);
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "CMA: is_client_common_init failed, lsid (%u), version(%u),msg len (%d).", query.lsid,
           query.version, len);
    return;
  }
  cma_get_session_ack_t ack;
  if (!cma_build_session_ack(&query, &ack)) return;
  if (query.cma_version == CMA_REQ_VERSION) {
    cma_olm_agent_reply_pb_msg(&ack);
    return;
  }
  CM_LOG(CM_LOG_INFO, "CMA: cma version is ipv4, we should handle it, reply rough msg.");
  cma_get_session_ack_past_t past;
  cma_olm_agent_fill_past_rsp(&past, &ack);
  cma_olm_agent_reply_rough_msg(&past);
}
