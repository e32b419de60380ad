// Business-state reports: the reporting client's choice, the key/value records, the request to the
// LS's master and the answer handlers that call the caller back once.
#include "cm_client_report.h"

#include <string.h>

#include <algorithm>

#include "adapter/cm_adapter.h"
#include "cm_client.h"
#include "cm_client_adapter_send.h"
#include "cm_client_fsm.h"
#include "cm_client_instance.h"
#include "cm_client_manager.h"
#include "cm_client_unlocked_call.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "common/cm_big_lock.h"
#include "common/cm_kv_shown.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_timer.h"
#include "common/cm_tracepoint.h"
#include "common/cpp/cm_scope_guard.h"
#include "fsm/cm_fsm.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "tvax_sys.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::cm_client_manager;
using torvo::cm::client::local_service;

namespace {

// Travels through the adapter as pCtx of one request. It is allocated before the send and freed
// once: by cmc_report_state_async_cb when the request went out, or by the sender when it did not.
typedef struct cmc_report_state_asyn_s {
  void *ctx;
  CM_RESULT_CALLBACK report_cb;
} cmc_report_state_asyn_t;

// Same role for callers who want the answer's data as well. It comes from cm_mem_malloc_lv, so it
// must be released with cm_mem_free_lv and not with cmc_report_async_free, which serves another
// pool.
typedef struct tagCmcReportStateWithDataAsyn {
  void *ctx;
  CM_RESULT_DATA_CALLBACK report_cb;
} CmcReportStateWithDataAsyn;

cmc_report_state_asyn_t *cmc_report_async_alloc(u64 size) {
  return static_cast<cmc_report_state_asyn_t *>(
      __cm_mem_malloc(__func__, __LINE__, CM_MPOOL_cmc_report_state_asyn_t, size));
}

}  // namespace

// The pool tag must match the one in cmc_report_async_alloc, as both ends of the record's life
// name the same pool.
void cmc_report_async_free(void *buf) { __cm_mem_free(__func__, __LINE__, CM_MPOOL_cmc_report_state_asyn_t, buf); }

// The record type is private to this file, so code that sends its own request gets it as an opaque
// pointer to pass as pCtx next to cmc_report_state_async_cb.
void *cmc_report_async_new(CM_RESULT_CALLBACK callback, void *ctx) {
  cmc_report_state_asyn_t *rec = cmc_report_async_alloc(sizeof(cmc_report_state_asyn_t));
  if (rec == nullptr) {
    CM_LOG(CM_LOG_ERR, "cmc_report_async_alloc failed,size:%lu", sizeof(cmc_report_state_asyn_t));
    return nullptr;
  }
  rec->ctx = ctx;
  rec->report_cb = callback;
  return rec;
}

void *cmc_report_ls_state_buf_alloc(u64 size) { return cm_mem_malloc_lv(size); }
void cmc_report_ls_state_buf_free(void *buf) { cm_mem_free_lv(buf); }

// Writes no terminator: the zeroed destination supplies it. With a room of 128, a 200-character
// source gives 127 copied bytes and the last zero stays in place. A null source leaves the field
// as it was, so the name stays empty.
void cmc_report_copy_name(char *dst, size_t room, const char *src) {
  if (src != nullptr) memcpy(dst, src, strnlen(src, room - 1));
}

namespace {

// A pair's key as log text, never read past its field.
int key_len(const CM_KV_S &kv) { return static_cast<int>(strnlen(kv.key, sizeof kv.key)); }

}  // namespace

// True means refuse. A list of 8 pairs passes and one of 0 or 9 does not. Callers without a name
// to check pass true for name_given.
bool cmc_report_bad_list(const CM_KV_S *statusArray, u32 statusNum, bool name_given) {
  if (name_given && statusArray != nullptr && statusNum >= 1 && statusNum <= CMC_REPORT_KV_MAX) return false;
  CM_LOG(CM_LOG_ERR, "Bad param, statusArray=%p, statusNum=%u.", static_cast<const void *>(statusArray), statusNum);
  return true;
}

// Dereferences ls without a check, relying on cm_client_get_main_valid_instance having refused a
// client without an LS.
void cmc_report_fill_origin(const std::shared_ptr<local_service> &ls, u64 *session_id, char *md_name,
                            char *cluster_name) {
  if (session_id != nullptr) *session_id = ls->get_session_id();
  // Held in locals so that the c_str() pointers stay valid during the copies below.
  const torvo::string group = ls->get_group_name();
  const torvo::string cluster = ls->get_cluster_name();
  cmc_report_copy_name(md_name, CMC_REPORT_NAME_LEN, group.c_str());
  cmc_report_copy_name(cluster_name, CMC_REPORT_NAME_LEN, cluster.c_str());
}

int32 CM_reportLsBusinessStatus(u32, CM_KV_S *, u32) { return CM_ERROR_CODE_FAIL; }
int32 CM_reportProxyLsBusinessStatus(u32, u32, CM_KV_S *, u32) { return CM_ERROR_CODE_FAIL; }

// Both outputs are filled before the kind and state checks, so a caller must go by the return
// value and not by a non-null pointer. With 0, *ls is non-null.
s32 cm_client_get_main_valid_instance(u32 clientId, std::shared_ptr<local_service> *ls,
                                      std::shared_ptr<cm_client> *client) {
  std::shared_ptr<cm_client> c = cm_client_manager::get_instance()->get_client(clientId);
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_getVirtualLsByClientId fail, clientId=%u", clientId);
    return -1;
  }
  *client = c;
  *ls = c->get_local_service();
  const CM_CLIENT_TYPE_E type = c->get_client_type();
  // The simple and md-domain kinds pass whatever their DS name is; the other kinds must carry the
  // main virtual DS name.
  if (cm_isMainVirtualDsName(c->get_ds_name().c_str()) == 0 && type != CM_CLIENT_TYPE_SIMPLE &&
      type != CM_CLIENT_TYPE_MDOMAIN) {
    CM_LOG(CM_LOG_ERR, "this is not main virtual ls client, client_id=%u.", clientId);
    return -1;
  }
  // A client without an LS counts as being in the INIT state, which the next check refuses. That
  // keeps the null pointer from being used and needs no separate error path.
  const u32 state = *ls != nullptr ? fsmGetState((*ls)->get_hb_inst()) : static_cast<u32>(CM_CLIENT_HB_STATE_INIT);
  if (state != CM_CLIENT_HB_STATE_CONNECT && state != CM_CLIENT_HB_STATE_WORK) {
    CM_LOG(CM_LOG_ERR, "Client isn't working, clientId=%u.", clientId);
    return -1;
  }
  return 0;
}

// Stops at the first bad pair, with the earlier ones already copied. After -1 the target is half
// filled and has to be dropped, as the callers do.
s32 cmc_report_check_and_fill(CM_KV_S *kv_array, const CM_KV_S *statusArray, u32 statusNum) {
  for (u32 i = 0; i < statusNum; ++i) {
    const CM_KV_S &in = statusArray[i];
    // The limit is inclusive: a valueLen of 256 passes, 257 is refused.
    if (in.valueLen > CM_KV_VALUE_LEN) {
      CM_LOG(CM_LOG_ERR, "Check valueLen faild, key=%.*s, value=%s, valueLen=%u.", key_len(in), in.key,
             cm_kv_shown(in.key, in.value, sizeof in.value).c_str(), in.valueLen);
      return -1;
    }
    CM_KV_S &out = kv_array[i];
    // A key that fills its field without a terminator is cut rather than refused: 32 characters
    // in, 31 and a zero out.
    memcpy(out.key, in.key, strnlen(in.key, sizeof out.key - 1));
    out.key[sizeof out.key - 1] = '\0';
    out.valueLen = in.valueLen;
    // Copies the whole value field whatever valueLen says, so the bytes past valueLen travel into
    // the record too.
    memcpy(out.value, in.value, sizeof out.value);
  }
  return 0;
}

// Builds the record and its pairs as one block, the pairs lying directly behind the fixed part, so
// a single free releases both. *out is set on success alone; on failure the block is already gone
// and the caller's pointer is unchanged.
s32 cm_client_create_report_ls_buf(const std::shared_ptr<local_service> &ls, u32 ls_id, const char *ds_name,
                                   CM_KV_S *statusArray, u32 statusNum, cmc_report_kv_state_t **out) {
  // The array in ls_kv gets its room from this sum: for 3 pairs, the fixed part plus 3 *
  // sizeof(CM_KV_S). kv_num must stay equal to the count used here.
  auto *rec = static_cast<cmc_report_kv_state_t *>(
      cmc_report_ls_state_buf_alloc(sizeof(cmc_report_kv_state_t) + statusNum * sizeof(CM_KV_S)));
  if (rec == nullptr) {
    CM_LOG(CM_LOG_ERR, "cmc_report_ls_state_buf_alloc faild.");
    return CM_ERR_MALLOC_FAIL;
  }
  rec->ls_id = ls_id;
  rec->kv_num = statusNum;
  cmc_report_copy_name(rec->ds_name, sizeof rec->ds_name, ds_name);
  cmc_report_fill_origin(ls, &rec->session_id, rec->md_name, rec->cluster_name);
  rec->rsp_need_pb = 1;
  if (cmc_report_check_and_fill(rec->ls_kv, statusArray, statusNum) != 0) {
    CM_LOG(CM_LOG_ERR, "cmc_report_check_and_fill faild.");
    cmc_report_ls_state_buf_free(rec);
    return -1;
  }
  *out = rec;
  return 0;
}

// Accepts a record that was not created and clears the pointer after the free, so scope guards can
// call it on whichever path the function leaves by.
void cm_client_delete_report_ls_buf(cmc_report_kv_state_t **buf) {
  if (buf == nullptr || *buf == nullptr) return;
  cmc_report_ls_state_buf_free(*buf);
  *buf = nullptr;
}

// Stores the pointer to buf, not a copy, so the buffer has to outlive the send. The caller passes
// a zeroed request and sets pCb and pCtx itself.
int32 cmc_fill_report_send_param(msg_adapter_send_req_s *req, void *buf, u64 size, u32 ma_cmd_type,
                                 const std::shared_ptr<local_service> &ls) {
  cm_server_ip_info_s master{};
  // The master is looked up for each request. Without one nothing in req has been touched yet and
  // the report fails at once.
  if (ls->get_master_address(&master) != 0) return -1;
  req->pMsg_buf = static_cast<char *>(buf);
  req->buf_len = static_cast<u32>(size);
  req->dst_ls_id = master.ls_id;
  req->dst_mid = CM_MODULE_ID;
  // An md-domain group is served by another module on the master's side, so the group type picks
  // the receiver of the message.
  req->dst_sub_mid = ls->get_group_type() == torvo::cm::client::CM_LOCAL_SERVICE_GROUP_MDOMAIN ? CM_MSG_SUB_MID_CMS_WORKER
                                                                             : CM_MSG_SUB_MID_SERVER;
  req->ma_cmd_type = ma_cmd_type;
  // Leaves the last byte of dstIp alone; the zeroed request provides the terminator.
  memcpy(req->dstIp, master.ip, strnlen(master.ip, sizeof req->dstIp - 1));
  return 0;
}

// Ownership of the callback record is the point to keep: with 0 it belongs to
// cmc_report_state_async_cb, with any other result it has been freed here and the callback will
// not come from the adapter. buf remains the caller's in both cases.
s32 cmc_report_ls_stat_asyn(void *buf, u64 size, u32 ma_cmd_type, CM_RESULT_CALLBACK callback, void *ctx,
                            const std::shared_ptr<local_service> &ls) {
  msg_adapter_send_req_s req{};
  cmc_report_state_asyn_t *rec = nullptr;
  // When the tracepoint takes over, the real allocation is skipped and rec keeps what the
  // tracepoint left, so the null check below covers both ways.
  if (!CM_TRACEPOINT("CM_CLIENT_REPORT_ASYNC_ALLOC_392_1_1", CM_TP_QUIET, &rec)) {
    rec = cmc_report_async_alloc(sizeof(cmc_report_state_asyn_t));
  }
  if (rec == nullptr) {
    CM_LOG(CM_LOG_ERR, "cmc_report_async_alloc failed,size:%lu", sizeof(cmc_report_state_asyn_t));
    return CM_ERR_MALLOC_FAIL;
  }
  if (cmc_fill_report_send_param(&req, buf, size, ma_cmd_type, ls) != 0) {
    CM_LOG(CM_LOG_ERR, "cmc_fill_report_send_param failed, ls_id=%u", ls->get_lsid());
    cmc_report_async_free(rec);
    return 1;
  }
  // The record is completed before the send, since the answer handler reads it from then on.
  rec->ctx = ctx;
  rec->report_cb = callback;
  req.pCb = cmc_report_state_async_cb;
  req.pCtx = rec;
  // Starts as a failure, so a tracepoint that replaces the send without setting a result still
  // leads to the record being freed.
  s32 ret = 1;
  if (!CM_TRACEPOINT("CM_SRV_SND_STATE_392_1_3", CM_TP_QUIET, &ret)) {
    ret = cmc_adapter_send_resend(&req, ls->get_communicate_msg_obj());
  }
  // Must not run after a successful send: the handler frees the record as well.
  if (ret != 0) cmc_report_async_free(rec);
  return ret;
}

// Follows the same steps and ownership rule as cmc_report_ls_stat_asyn, but with the record and
// handler that pass on the LS-view version.
int32 CmcReportDsKvAsyncReady(void *buf, u64 size, u32 cmd_type, CM_RESULT_DATA_CALLBACK callback, void *ctx,
                              const std::shared_ptr<local_service> &ls) {
  msg_adapter_send_req_s req{};
  auto *rec = static_cast<CmcReportStateWithDataAsyn *>(cm_mem_malloc_lv(sizeof(CmcReportStateWithDataAsyn)));
  if (rec == nullptr) {
    CM_LOG(CM_LOG_ERR, "Alloc report state failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  if (cmc_fill_report_send_param(&req, buf, size, cmd_type, ls) != 0) {
    CM_LOG(CM_LOG_ERR, "cmc_fill_report_send_param failed, ls_id=%u", ls->get_lsid());
    cm_mem_free_lv(rec);
    return 1;
  }
  rec->ctx = ctx;
  rec->report_cb = callback;
  req.pCb = CmcReportStateWithDataAsyncCb;
  req.pCtx = rec;
  const s32 ret = cmc_adapter_send_resend(&req, ls->get_communicate_msg_obj());
  if (ret != 0) cm_mem_free_lv(rec);
  return ret;
}

// The transport result comes first, then a missing buffer, then the decoder. The handlers read
// ack->ret after a 0 alone.
int32 CmcParseReportStateRspBuf(int32 ret, const void *buf, u32 len, cmc_report_ls_state_ack_t **ack) {
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Ret=%d.", ret);
    return ret;
  }
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, "pRspBuf is null, ret=%d.", ret);
    return -1;
  }
  const int32 rc = decodeReportLsStateAck(buf, len, ack);
  // A failed decode leaves a null ack, which keeps the handlers' scope guards from freeing a
  // message that was not decoded.
  if (rc != 0) {
    CM_LOG(CM_LOG_ERR, "decode report ls state ack failed.");
    *ack = nullptr;
  }
  return rc;
}

void cmc_report_state_async_cb(s32 ret, void *pCtx, const void *pRspBuf, u32 rsp_buf_len) {
  if (pCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input:pCtx:%p ", pCtx);
    return;
  }
  auto *rec = static_cast<cmc_report_state_asyn_t *>(pCtx);
  cmc_report_ls_state_ack_t *ack = nullptr;
  // Captures by reference, so it sees the ack that the parse below stores. It runs after the
  // user's callback has returned, which keeps rec and ack valid throughout that call.
  torvo::scope_guard release([&] {
    cmc_report_async_free(rec);
    if (ack != nullptr) freeReportLsStateAck(ack);
  });
  int32 retval = CmcParseReportStateRspBuf(ret, pRspBuf, rsp_buf_len, &ack);
  // The request may have arrived and still been rejected: with a transport result of 0 and an
  // ack->ret of 5, the caller's callback gets 5.
  if (retval == 0) retval = ack->ret;
  if (retval != 0) CM_LOG(CM_LOG_ERR, "Retval=%d. cur_time=%lu", retval, tvax_time_getnanosec());
  if (rec->report_cb != nullptr) {
    // The handler is entered with the big lock held. Dropping it for the call lets the user's
    // callback start another report, which takes that lock itself.
    cmc_call_unlocked(__func__, __LINE__, [&] { rec->report_cb(rec->ctx, retval); });
    rec->report_cb = nullptr;
  }
}

void CmcReportStateWithDataAsyncCb(int32 ret, void *pCtx, const void *pRspBuf, u32 rsp_buf_len) {
  if (pCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input:pCtx:%p ", pCtx);
    return;
  }
  auto *rec = static_cast<CmcReportStateWithDataAsyn *>(pCtx);
  cmc_report_ls_state_ack_t *ack = nullptr;
  torvo::scope_guard release([&] {
    cm_mem_free_lv(rec);
    if (ack != nullptr) freeReportLsStateAck(ack);
  });
  CM_OP_RESULT_S result{};
  result.result = CmcParseReportStateRspBuf(ret, pRspBuf, rsp_buf_len, &ack);
  // The version is taken from a decoded answer. After a transport or decoding failure it stays 0
  // from the initializer, so a callback should look at result first.
  if (result.result == 0) {
    result.result = ack->ret;
    result.stat.lsviewVersion = ack->lsVersion;
  }
  CM_LOG(CM_LOG_INFO, "Retval=%d.|cur_time=%lu", result.result, tvax_time_getnanosec());
  if (rec->report_cb != nullptr) {
    cmc_call_unlocked(__func__, __LINE__, [&] { rec->report_cb(rec->ctx, &result); });
    rec->report_cb = nullptr;
  }
}

// Runs under the big lock from the client lookup to the send. Returns raw internal results such as
// -1 or -101; the public functions pass them through cm_client_deal_err_code after the lock is
// gone.
s32 cm_client_report_business_status_asyn(u32 clientId, CM_KV_S *statusArray, u32 statusNum,
                                          CM_RESULT_CALLBACK callback, void *ctx, u32 ma_cmd_type, u32 report_ls_id,
                                          const char *report_ds_name) {
  CM_BIG_LOCK();
  void *body = nullptr;
  cmc_report_kv_state_t *rec = nullptr;
  // Set up before any early return. ls and client are declared after it, so they are destroyed
  // first, while the lock is still held.
  torvo::scope_guard release([&] {
    if (body != nullptr) freePbMsg(&body);
    cm_client_delete_report_ls_buf(&rec);
    CM_BIG_UNLOCK();
  });
  std::shared_ptr<local_service> ls;
  std::shared_ptr<cm_client> client;
  if (cm_client_get_main_valid_instance(clientId, &ls, &client) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_get_connected_client_instance_by_client_id faild, client_id=%u.", clientId);
    return -1;
  }
  u32 ls_id = report_ls_id;
  // A proxied LS without a DS name of its own is reported under the main virtual DS name.
  const char *ds_name = report_ds_name != nullptr ? report_ds_name : CM_MAIN_VIRTUAL_DS_NAME;
  // For the client's own LS both the id and the DS name come from the client, and report_ds_name
  // is ignored.
  if (report_ls_id == CMC_REPORT_OWN_LS) {
    ls_id = ls->get_lsid();
    ds_name = client->get_ds_name().c_str();
  }
  s32 ret = cm_client_create_report_ls_buf(ls, ls_id, ds_name, statusArray, statusNum, &rec);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_client_create_report_buf faild, client_id=%u.", clientId);
    return ret;
  }
  uint32_t len = 0;
  ret = encodeCmcReportKvState(rec, &body, &len);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "encode report kv state failed.");
    return ret;
  }
  // On return the guard frees body and rec even though the answer is still to come; the callback
  // record is what lives on until then.
  ret = cmc_report_ls_stat_asyn(body, len, ma_cmd_type, callback, ctx, ls);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "cmc_report_ls_stat_asyn faild, ret=%d.", ret);
  return ret;
}

int32 CM_reportLsBusinessStatusAsyn(u32 clientId, CM_KV_S *statusArray, u32 statusNum, CM_RESULT_CALLBACK callback,
                                    void *ctx) {
  if (cmc_report_bad_list(statusArray, statusNum, true)) return CM_ERROR_CODE_PARAM_ERROR;
  int32 ret = cm_client_report_business_status_asyn(clientId, statusArray, statusNum, callback, ctx,
                                                    MA_CMD_CMC_REPORT_LS_STATE, CMC_REPORT_OWN_LS, nullptr);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "cmc_report_ls_stat_asyn faild, ret=%d.", ret);
  ret = cm_client_deal_err_code(callback, ctx, ret);
  // Reads the pairs again after the send, when the callback may already have run on another
  // thread. The caller must therefore keep statusArray until this function returns, not just until
  // the callback.
  if (cm_is_report_net_link_state(statusArray, statusNum) != 0) {
    // The link-state report is frequent: two lines at once, then one per 1,800 ticks.
    CM_LOG_CONT(CM_LOG_INFO, 3600, 2, "Client report ls state,client_id=%u, ret=%d.|cur_time=%lu", clientId, ret,
                tvax_time_getnanosec());
  } else {
    CM_LOG(CM_LOG_INFO, "Client report ls state, client_id=%u, ret=%d.|cur_time=%lu", clientId, ret,
           tvax_time_getnanosec());
  }
  return ret;
}

namespace {

// The proxy LS reports: the LS lsId, with dsName or the main virtual DS name.
int32 report_proxy_ls(u32 clientId, u32 lsId, const char *dsName, CM_KV_S *statusArray, u32 statusNum,
                      CM_RESULT_CALLBACK callback, void *ctx) {
  // The reporting client supplies the session, group and master; lsId and dsName just label the
  // data. An lsId equal to CMC_REPORT_OWN_LS would select the client's own LS and drop dsName.
  int32 ret = cm_client_report_business_status_asyn(clientId, statusArray, statusNum, callback, ctx,
                                                    MA_CMD_CMC_REPORT_LS_STATE, lsId, dsName);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "cmc_report_proxy_ls_stat_asyn faild, ret=%d.", ret);
  ret = cm_client_deal_err_code(callback, ctx, ret);
  CM_LOG(CM_LOG_INFO, "Client proxy report ls state, client_id=%u, ret=%d.", clientId, ret);
  return ret;
}

}  // namespace

int32 CM_reportProxyLsBusinessStatusAsyn(u32 clientId, u32 lsId, CM_KV_S *statusArray, u32 statusNum,
                                         CM_RESULT_CALLBACK callback, void *ctx) {
  if (cmc_report_bad_list(statusArray, statusNum, true)) return CM_ERROR_CODE_PARAM_ERROR;
  return report_proxy_ls(clientId, lsId, nullptr, statusArray, statusNum, callback, ctx);
}

int32 CM_reportProxyLsBusinessStatusAsynExtend(u32 clientId, u32 lsId, char *dsName, CM_KV_S *statusArray,
                                               u32 statusNum, CM_RESULT_CALLBACK callback, void *ctx) {
  // Unlike the variant above, a null dsName is a parameter error here and does not fall back to
  // the main virtual DS name.
  if (cmc_report_bad_list(statusArray, statusNum, dsName != nullptr)) return CM_ERROR_CODE_PARAM_ERROR;
  return report_proxy_ls(clientId, lsId, dsName, statusArray, statusNum, callback, ctx);
}

int32 CM_reportDsBusinessStatusAsyn(u32 clientId, CM_KV_S *statusArray, u32 statusNum, CM_RESULT_CALLBACK callback,
                                    void *ctx) {
  if (cmc_report_bad_list(statusArray, statusNum, true)) return CM_ERROR_CODE_PARAM_ERROR;
  // Takes the same path as the client's own LS report; the command type is what tells the master
  // that the pairs describe the DS.
  int32 ret = cm_client_report_business_status_asyn(clientId, statusArray, statusNum, callback, ctx,
                                                    MA_CMD_CMC_REPORT_DS_STATE, CMC_REPORT_OWN_LS, nullptr);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "Report ds state failed, ret=%d.", ret);
  ret = cm_client_deal_err_code(callback, ctx, ret);
  CM_LOG(CM_LOG_INFO, "Report ds status, client_id=%u, ret=%d.", clientId, ret);
  return ret;
}
