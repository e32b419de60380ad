// The CM servers' debug messages to a client process and the debug LS-view query.
#include "cm_client_dbg_msg.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "cm_client.h"
#include "cm_client_manager.h"
#include "cm_client_open.h"
#include "cm_client_report.h"
#include "cm_client_view_api.h"
#include "cm_local_service.h"
#include "common/cm_big_lock.h"
#include "common/cm_kv_shown.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::cm_get_client_instance_by_srv_eid;
using torvo::cm::client::cm_get_client_virtual_by_srv_eid;
using torvo::cm::client::local_service;

static_assert(sizeof(CM_LS_VIEW_S) == CM_DBG_LSVIEW_RECORD_LEN, "the view record of the debug answer");
static_assert(sizeof(CM_LS_S) == CM_DBG_LS_RECORD_LEN, "an LS record of the debug answer");
static_assert(sizeof(cm_dbg_get_lsview_cb_t) == 288, "the debug query's context");

namespace {

constexpr u32 kRecordLsId = 4;
constexpr u32 kRecordState = sizeof(cm_dbg_set_drop_rise_state_t);
constexpr u32 kRecordSubscribe = sizeof(cm_dbg_subscribe_t);
constexpr u32 kRecordClient = sizeof(CM_DBG_CLIENT_INFO_S);
constexpr u32 kRecordGetLsview = sizeof(cm_dbg_get_lsview_t);
constexpr u32 kReportHead = CM_DBG_REPORT_DS_KV_OFFSET;
constexpr u32 kKvMax = 8;

std::atomic<cmc_dbg_send_rsp_fn> g_send_rsp{nullptr};

// A fixed text field, at most its size, always terminated.
template <size_t N>
struct field_text {
  char text[N + 1] = {};
  explicit field_text(const char *src) { memcpy(text, src, N); }
};

u32 read_u32(const char *p) {
  u32 v = 0;
  memcpy(&v, p, sizeof(v));
  return v;
}

// The common checks: a payload, a context and (when record is not 0) the whole record.
bool payload_ok(const char *name, const char *pBuf, u32 buf_len, const CM_MSG_HANDLE_CTX_S *msgCtx, u32 record) {
  if (pBuf == nullptr || buf_len == 0 || msgCtx == nullptr) return false;
  if (buf_len < record) {
    CM_LOG(CM_LOG_ERR, "%s: payload of %u bytes is shorter than its record of %u, dropped.", name, buf_len, record);
    return false;
  }
  return true;
}

std::shared_ptr<cm_client> find_client(const CM_MSG_HANDLE_CTX_S *msgCtx, u32 ls_id, const char *first,
                                       const char *second) {
  std::shared_ptr<cm_client> client = cm_get_client_virtual_by_srv_eid(msgCtx->commCtx.srcEid, ls_id, first);
  const char *tried = first;
  if (client == nullptr && second != nullptr) {
    client = cm_get_client_virtual_by_srv_eid(msgCtx->commCtx.srcEid, ls_id, second);
    tried = second;
  }
  if (client == nullptr) CM_LOG(CM_LOG_ERR, "cm_getClientIdByLsIdAndDsName fail, lsId=%u, dsName=%s", ls_id, tried);
  return client;
}

template <typename Fn>
auto unlocked(Fn fn) {
  CM_BIG_UNLOCK();
  auto ret = fn();
  CM_BIG_LOCK();
  return ret;
}

// The switch handlers: one byte of the local service's debug switches.
void set_switch(const char *name, char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx, u32 record,
                u8 torvo::cm::client::cm_client_debug_s::*field, bool from_payload, u8 value, const char *log) {
  if (!payload_ok(name, pBuf, buf_len, msgCtx, record)) return;
  const u32 ls_id = read_u32(pBuf);
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_srv_eid(msgCtx->commCtx.srcEid, ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_WARN, "Ls=%u is remove.", ls_id);
    return;
  }
  // Every switch is on record: debug messages are rare and each one changes how the service behaves.
  CM_LOG_NOLIMIT(CM_LOG_WARN, log, ls->get_lsid());
  ls->cmc_debug.*field = from_payload ? static_cast<u8>(read_u32(pBuf + 4) & 0xFF) : value;
}

void log_result_cb(const char *what, int32 result) { CM_LOG(CM_LOG_WARN, "%s completed, result=%d.", what, result); }
void cm_client_dbg_report_cb(void *, int32 result) { log_result_cb("Debug LS report", result); }
void cm_client_dbg_report_ds_cb(void *, int32 result) { log_result_cb("Debug DS report", result); }
void cm_client_dbg_set_restart_cb(void *, int32 result) { log_result_cb("Debug restart request", result); }
void cm_client_dbg_mutil_report_cb(void *, int32 result) {
  CM_LOG(CM_LOG_INFO, "cm_client_dbg_mutil_report_cb, ret=%d.", result);
}
void cm_dbg_subscribe_result_cb(void *ctx, int32 result) {
  CM_LOG(CM_LOG_INFO, "cm_dbg_subscribe_result_cb, ctx=%p, ret=%d.", ctx, result);
}
void cm_dbg_unsubscribe_result_cb(void *ctx, int32 result) {
  CM_LOG(CM_LOG_INFO, "cm_dbg_unsubscribe_result_cb, ctx=%p, ret=%d.", ctx, result);
}

// A client the CM servers open for debugging stands for no service: it takes every role order as done, so
// the server's order completes instead of leaving the client between roles.
void cm_dbgHandleEvent(CM_EVENT_S *) {}
int32 cm_dbgHandleCommand(CM_LS_COMMAND_S *) { return 0; }
void cm_dbgHandleStatus(void) {}

// The pairs of a report payload at offset, kv_num of them (at most 8 are kept; the API refuses more).
bool read_pairs(const char *name, const char *pBuf, u32 buf_len, u32 kv_num, std::vector<CM_KV_S> &out) {
  const u32 kept = std::min(kv_num, kKvMax);
  const u32 need = kReportHead + kept * static_cast<u32>(sizeof(CM_KV_S));
  if (buf_len < need) {
    CM_LOG(CM_LOG_ERR, "%s: payload of %u bytes is shorter than its record of %u, dropped.", name, buf_len, need);
    return false;
  }
  out.resize(kept);
  if (kept != 0) memcpy(out.data(), pBuf + kReportHead, kept * sizeof(CM_KV_S));
  return true;
}

void cm_client_dbg_mutil_report_print(const cmc_mutil_report_kv_state_t *rec) {
  for (u32 i = 0; i < rec->ls_num; ++i) {
    const CM_LS_REPORT_KV_S &ls = rec->ls_array[i];
    CM_LOG(CM_LOG_INFO, "Ls_id=%u, mutil report kv_num=%u.", ls.lsId, ls.statusNum);
    for (u32 k = 0; k < ls.statusNum && ls.statusArray != nullptr; ++k) {
      const CM_KV_S &kv = ls.statusArray[k];
      const size_t value_len = std::min<u32>(kv.valueLen, sizeof(kv.value));
      CM_LOG(CM_LOG_INFO, "Key=%.*s, value=%s, value_len=%u.", static_cast<int>(sizeof(kv.key)), kv.key,
             cm_kv_shown(kv.key, kv.value, value_len).c_str(), kv.valueLen);
    }
  }
}

s32 send_rsp(u64 req_id, tvuc_eid_t src_eid, char *buf, u32 len, const void *msg_obj) {
  if (cmc_dbg_send_rsp_fn fn = g_send_rsp.load()) return fn(req_id, src_eid, buf, len, msg_obj);
  return msg_adapter_send_rsp(req_id, src_eid, buf, len, msg_obj, false, __func__, __LINE__);
}

}  // namespace

void cmc_set_dbg_send_rsp(cmc_dbg_send_rsp_fn fn) { g_send_rsp.store(fn); }

void cm_client_dbg_start_hb_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  set_switch(__func__, pBuf, buf_len, msgCtx, kRecordLsId, &torvo::cm::client::cm_client_debug_s::is_hb_valid, false,
             1, "Start hb flag, ls_id=%u");
}

void cm_client_dbg_stop_hb_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  set_switch(__func__, pBuf, buf_len, msgCtx, kRecordLsId, &torvo::cm::client::cm_client_debug_s::is_hb_valid, false,
             0, "Stop hb flag, ls_id=%u");
}

void cm_client_dbg_set_rise_state_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  set_switch(__func__, pBuf, buf_len, msgCtx, kRecordState, &torvo::cm::client::cm_client_debug_s::is_rise_success,
             true, 0, "Set rise state flag, ls_id=%u");
}

void cm_client_dbg_set_drop_state_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  set_switch(__func__, pBuf, buf_len, msgCtx, kRecordState, &torvo::cm::client::cm_client_debug_s::is_drop_success,
             true, 0, "Set drop state flag, ls_id=%u");
}

void cm_client_dbg_restart_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (!payload_ok(__func__, pBuf, buf_len, msgCtx, kRecordLsId)) return;
  const u32 ls_id = read_u32(pBuf);
  std::shared_ptr<cm_client> client = find_client(msgCtx, ls_id, CM_MAIN_VIRTUAL_DS_NAME, nullptr);
  if (client == nullptr) return;
  CM_KV_S kv;
  memset(&kv, 0, sizeof(kv));
  snprintf(kv.key, sizeof(kv.key), "%s", "lsk_action");
  snprintf(kv.value, sizeof(kv.value), "%s", "lsv_restart");
  kv.valueLen = 11;
  const u32 id = client->get_client_id();
  const int32 ret =
      unlocked([&] { return CM_reportLsBusinessStatusAsyn(id, &kv, 1, cm_client_dbg_set_restart_cb, nullptr); });
  if (ret != 0) CM_LOG(CM_LOG_ERR, "Set cmc restart failed, ls_id=%u, state=%s.", ls_id, kv.value);
}

void cm_client_dbg_report_state_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (!payload_ok(__func__, pBuf, buf_len, msgCtx, kReportHead)) return;
  const u32 ls_id = read_u32(pBuf);
  const u32 kv_num = read_u32(pBuf + 4);
  const field_text<128> ds(pBuf + 8);
  std::vector<CM_KV_S> kvs;
  if (!read_pairs(__func__, pBuf, buf_len, kv_num, kvs)) return;
  std::shared_ptr<cm_client> client = cm_get_client_virtual_by_srv_eid(msgCtx->commCtx.srcEid, ls_id, ds.text);
  if (client == nullptr) {
    CM_LOG(CM_LOG_WARN, "srv eid:[%llu], Ls=[%u], ds name=[%s]  is remove.",
           static_cast<unsigned long long>(msgCtx->commCtx.srcEid), ls_id, ds.text);
    return;
  }
  const u32 id = client->get_client_id();
  const int32 ret = unlocked(
      [&] { return CM_reportLsBusinessStatusAsyn(id, kvs.data(), kv_num, cm_client_dbg_report_cb, nullptr); });
  if (ret != 0) CM_LOG(CM_LOG_ERR, "Report ls business_state failed, ls_id=%u.", ls_id);
}

void cm_client_dbg_report_ds_state_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (!payload_ok(__func__, pBuf, buf_len, msgCtx, kReportHead)) return;
  const u32 ls_id = read_u32(pBuf);
  const field_text<128> ds(pBuf + 4);
  const u32 kv_num = read_u32(pBuf + 136);
  std::vector<CM_KV_S> kvs;
  if (!read_pairs(__func__, pBuf, buf_len, kv_num, kvs)) return;
  std::shared_ptr<cm_client> client = find_client(msgCtx, ls_id, CM_MAIN_VIRTUAL_DS_NAME, ds.text);
  if (client == nullptr) return;
  const u32 id = client->get_client_id();
  const int32 ret = unlocked(
      [&] { return CM_reportDsBusinessStatusAsyn(id, kvs.data(), kv_num, cm_client_dbg_report_ds_cb, nullptr); });
  if (ret != 0) CM_LOG(CM_LOG_ERR, "Report ds business_state failed, ls_id=%u.", ls_id);
}

void cm_client_dbg_mutil_report_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  cmc_mutil_report_kv_state_t *rec = nullptr;
  if (msgCtx == nullptr || decodeCmcMutilReportKvState(pBuf, buf_len, &rec) != 0 || rec == nullptr) {
    CM_LOG(CM_LOG_ERR, "pb decode failed");
    return;
  }
  const field_text<CMC_REPORT_NAME_LEN - 1> ds(rec->ds_name);
  std::shared_ptr<cm_client> client = find_client(msgCtx, rec->ls_id, CM_MAIN_VIRTUAL_DS_NAME, ds.text);
  if (client == nullptr) {
    // The record is released once and nothing more is done with it.
    freeCmcMutilReportKvState(rec);
    return;
  }
  CM_LOG(CM_LOG_INFO, "cm_client_dbg_mutil_report_fn begin.");
  cm_client_dbg_mutil_report_print(rec);
  const u32 id = client->get_client_id();
  const int32 ret = unlocked([&] {
    return CM_reportMutilProxyLsBusinessStatusAsyn(id, rec->ls_array, rec->ls_num, cm_client_dbg_mutil_report_cb,
                                                   nullptr);
  });
  freeCmcMutilReportKvState(rec);
  CM_LOG(CM_LOG_INFO, "cm_client_dbg_mutil_report_fn end, ret=%d.", ret);
}

void cm_view_callback_temp(void *, CM_LS_VIEW_S *lsView) {
  if (lsView == nullptr) {
    CM_LOG(CM_LOG_INFO, "Ls view changed without a view.");
    return;
  }
  const field_text<sizeof(lsView->dsAlias)> alias(lsView->dsAlias);
  CM_LOG(CM_LOG_INFO, "Ls view changed, type=%s.", alias.text);
}

namespace {

// 95 and 96: the main DS's client subscribes or unsubscribes the named view; the result is only logged.
void dbg_view_request(const char *name, char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx, bool subscribe) {
  if (!payload_ok(name, pBuf, buf_len, msgCtx, kRecordSubscribe)) return;
  const u32 ls_id = read_u32(pBuf);
  const field_text<128> view(pBuf + 4);
  std::shared_ptr<cm_client> client = find_client(msgCtx, ls_id, CM_MAIN_VIRTUAL_DS_NAME, nullptr);
  if (client == nullptr) return;
  const u32 id = client->get_client_id();
  (void)unlocked([&] {
    return subscribe
               ? CM_subscribeAsyn(id, view.text, cm_view_callback_temp, nullptr, cm_dbg_subscribe_result_cb, nullptr)
               : CM_unsubscribeAsyn(id, view.text, cm_dbg_unsubscribe_result_cb, nullptr);
  });
  // Operator actions are rare and each one changes the client: all are on record.
  CM_LOG_NOLIMIT(CM_LOG_INFO, subscribe ? "Ls view subscribe, type=%s." : "Ls view unsubscribe, type=%s.", view.text);
}

}  // namespace

void cm_client_dbg_subscribe_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  dbg_view_request(__func__, pBuf, buf_len, msgCtx, true);
}

void cm_client_dbg_unsubscribe_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  dbg_view_request(__func__, pBuf, buf_len, msgCtx, false);
}

void cm_dbgOpenClient(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (pBuf == nullptr || buf_len == 0) return;
  if (buf_len < kRecordClient) {
    CM_LOG(CM_LOG_ERR, "%s: payload of %u bytes is shorter than its record of %u, dropped.", __func__, buf_len,
           kRecordClient);
    return;
  }
  (void)msgCtx;
  CM_DBG_CLIENT_INFO_S info;
  memcpy(&info, pBuf, sizeof(info));
  const field_text<sizeof(info.addr.dsName)> ds(info.addr.dsName);
  const field_text<sizeof(info.host)> host(info.host);
  u32 client_id = CM_INVALID_CLIENT_ID;
  int32 ret = 0;
  if (cm_isMainVirtualDsName(ds.text) != 0) {
    CM_REG_LS_S reg;
    memset(&reg, 0, sizeof(reg));
    reg = {info.addr.lsId, cm_dbgHandleEvent, cm_dbgHandleCommand, cm_dbgHandleStatus};
    ret = unlocked([&] { return CM_openClientForLs(host.text, &reg, &client_id); });
  } else if (info.addr.is_simple == 1) {
    CM_REG_LS_EX_S reg;
    memset(&reg, 0, sizeof(reg));
    reg.lsId = info.addr.lsId;
    memcpy(reg.dsName, ds.text, sizeof(reg.dsName) - 1);  // at most 127 characters, zero-filled after
    reg.handleEvent = cm_dbgHandleEvent;
    reg.handleCommand = cm_dbgHandleCommand;
    reg.handleStatus = cm_dbgHandleStatus;
    ret = unlocked([&] { return CM_openClientForLsExtend(host.text, nullptr, &reg, &client_id); });
  } else {
    CM_REG_VIRTUAL_LS_S reg;
    memset(&reg, 0, sizeof(reg));
    reg.lsId = info.addr.lsId;
    memcpy(reg.virtualDsName, ds.text, sizeof(reg.virtualDsName) - 1);
    reg.handleEvent = cm_dbgHandleEvent;
    ret = unlocked([&] { return CM_openClientForVirtualLs(host.text, &reg, &client_id); });
  }
  CM_LOG_NOLIMIT(CM_LOG_INFO, "open client, lsId=%u, dsName=%s, ret=%d.", info.addr.lsId, ds.text, ret);
}

void cm_dbgCloseClient(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (!payload_ok(__func__, pBuf, buf_len, msgCtx, kRecordClient)) return;
  CM_DBG_CLIENT_INFO_S info;
  memcpy(&info, pBuf, sizeof(info));
  const field_text<sizeof(info.addr.dsName)> ds(info.addr.dsName);
  std::shared_ptr<cm_client> client = find_client(msgCtx, info.addr.lsId, ds.text, nullptr);
  if (client == nullptr) return;
  const u32 id = client->get_client_id();
  const s32 ret = unlocked([&] { return CM_closeClientForLs(id); });
  CM_LOG_NOLIMIT(CM_LOG_INFO, "close client, lsId=%u, dsName=%s, ret=%d.", info.addr.lsId, ds.text, ret);
}

namespace {

void send_failure_answer(const cm_dbg_get_lsview_cb_t &q, const std::shared_ptr<local_service> &ls) {
  cm_dbg_get_lsview_ack_t ack = {-1, 0};
  (void)send_rsp(q.req_id, q.src_eid, reinterpret_cast<char *>(&ack), sizeof(ack), ls->get_communicate_msg_obj());
}

}  // namespace

void cm_client_dbg_get_lsview_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (pBuf == nullptr || buf_len == 0 || msgCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "dbg_get_lsview failed, buf=%p, buf_len=%u msgCtx=%p.", static_cast<void *>(pBuf), buf_len,
           static_cast<void *>(msgCtx));
    return;
  }
  if (buf_len < kRecordGetLsview) {
    CM_LOG(CM_LOG_ERR, "dbg_get_lsview: request of %u bytes is shorter than its record of %u, dropped.", buf_len,
           kRecordGetLsview);
    return;
  }
  const tvuc_eid_t src_eid = msgCtx->commCtx.srcEid;
  const u32 ls_id = read_u32(pBuf);
  std::shared_ptr<cm_client> client = find_client(msgCtx, ls_id, CM_MAIN_VIRTUAL_DS_NAME, nullptr);
  if (client == nullptr) return;
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_srv_eid(src_eid, ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_client_instance_ht_find faild, ls_id=%u.", ls_id);
    return;
  }
  auto *q = static_cast<cm_dbg_get_lsview_cb_t *>(cm_mem_malloc_lv(sizeof(cm_dbg_get_lsview_cb_t)));
  if (q == nullptr) {
    CM_LOG(CM_LOG_ERR, "Alloc pGet_lsview_tmp failed.");
    cm_dbg_get_lsview_cb_t answer_to = {};
    answer_to.req_id = msgCtx->commCtx.requestId;
    answer_to.src_eid = src_eid;
    send_failure_answer(answer_to, ls);
    return;
  }
  memset(q, 0, sizeof(*q));
  memcpy(&q->get_lsview_tmp, pBuf, kRecordGetLsview);
  q->get_lsview_tmp.type[sizeof(q->get_lsview_tmp.type) - 1] = '\0';
  q->req_id = msgCtx->commCtx.requestId;
  q->src_eid = src_eid;
  q->my_ls_id = ls_id;
  const u32 id = client->get_client_id();
  const int32 ret =
      unlocked([&] { return CM_getLSViewAsyn(id, q->get_lsview_tmp.type, cm_client_dbg_get_lsview_cb, q); });
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_getLSViewAsyn failed.");
    cm_mem_free_lv(q);
  }
}

void cm_client_dbg_get_lsview_cb(void *ctx, CM_LS_VIEW_S *lsView) {
  auto *q = static_cast<cm_dbg_get_lsview_cb_t *>(ctx);
  if (q == nullptr) return;
  cm_dbg_get_lsview_ack_t failure = {-1, 0};
  char *answer = reinterpret_cast<char *>(&failure);
  u32 answer_len = sizeof(failure);
  char *buf = nullptr;
  if (lsView == nullptr) {
    CM_LOG(CM_LOG_ERR, "Get lsview failed, type=%s", q->get_lsview_tmp.type);
  } else if (lsView->lsNum != 0 && lsView->lsArray == nullptr) {
    // LS entries without their records cannot be answered whole.
    CM_LOG(CM_LOG_ERR, "Get lsview failed, type=%s, lsNum=%u without lsArray", q->get_lsview_tmp.type,
           lsView->lsNum);
  } else {
    const u64 size = CM_DBG_LSVIEW_RECORD_LEN + static_cast<u64>(CM_DBG_LS_RECORD_LEN) * lsView->lsNum;
    buf = static_cast<char *>(cm_mem_malloc_lv(size + sizeof(cm_dbg_get_lsview_ack_t)));
    if (buf == nullptr) {
      CM_LOG(CM_LOG_ERR, "Alloc pGet_lsview_ack failed, type=%s", q->get_lsview_tmp.type);
    } else {
      cm_dbg_get_lsview_ack_t head = {0, static_cast<u32>(size)};
      memcpy(buf, &head, sizeof(head));
      memcpy(buf + sizeof(head), lsView, CM_DBG_LSVIEW_RECORD_LEN);
      if (lsView->lsNum != 0) {
        memcpy(buf + sizeof(head) + CM_DBG_LSVIEW_RECORD_LEN, lsView->lsArray,
               static_cast<size_t>(CM_DBG_LS_RECORD_LEN) * lsView->lsNum);
      }
      answer = buf;
      answer_len = static_cast<u32>(size + sizeof(head));
    }
  }
  CM_BIG_LOCK();
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_srv_eid(q->src_eid, q->my_ls_id);
  CM_BIG_UNLOCK();
  if (ls != nullptr) {
    const s32 sent = send_rsp(q->req_id, q->src_eid, answer, answer_len, ls->get_communicate_msg_obj());
    if (sent != 0) {
      CM_LOG(CM_LOG_ERR, "Send lsview answer failed, ret=%d, len=%u, type=%s", sent, answer_len,
             q->get_lsview_tmp.type);
    }
  } else {
    CM_LOG(CM_LOG_ERR, "cm_client_instance_ht_find faild, ls_id=%u.", q->my_ls_id);
  }
  if (buf != nullptr) cm_mem_free_lv(buf);
  cm_mem_free_lv(q);
}
