// The reports off the key/value-list path: one pair for a named DS with the answer's data, a list for
// a proxied DS, and lists for many LSs in one message.
#include <string.h>

#include "adapter/cm_adapter.h"
#include "cm_client.h"
#include "cm_client_instance.h"
#include "cm_client_report.h"
#include "cm_local_service.h"
#include "common/cm_big_lock.h"
#include "common/cm_kv_shown.h"
#include "common/cm_log.h"
#include "common/cm_tracepoint.h"
#include "common/cpp/cm_scope_guard.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::local_service;

namespace {

// The one-pair counterpart of cm_client_report_business_status_asyn, with the same lock, guard and
// cleanup order. It ends in CmcReportDsKvAsyncReady, so the answer goes through
// CmcReportStateWithDataAsyncCb.
int32 CmcReportDsKvAsync(u32 clientId, CM_KV_S *kv, CM_RESULT_DATA_CALLBACK callback, void *ctx, const char *dsName,
                         u32 cmd_type) {
  CM_BIG_LOCK();
  void *body = nullptr;
  cmc_report_kv_state_t *rec = nullptr;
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
  // The report is addressed by DS name, so the LS id is passed as 0. The pair is copied into the
  // record, with its key cut and its valueLen checked there.
  int32 ret = cm_client_create_report_ls_buf(ls, 0, dsName, kv, 1, &rec);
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
  ret = CmcReportDsKvAsyncReady(body, len, cmd_type, callback, ctx, ls);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "cmc_report_ls_stat_asyn faild, ret=%d.", ret);
  return ret;
}

}  // namespace

int32 CM_reportDsBusinessStatusAsynForExtend(u32 clientId, CM_DS_REPORT_INFO_S *reportInfo,
                                             CM_RESULT_DATA_CALLBACK callback, void *ctx) {
  // The callback is checked before anything is sent, as it is the sole way to hand the LS-view
  // version back.
  if (callback == nullptr) {
    CM_LOG(CM_LOG_INFO, "Invalid param, callback is null.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  if (reportInfo == nullptr) {
    CM_LOG(CM_LOG_ERR, "ReportInfo param is null.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  // The caller's name may fill its field: the record takes at most 127 characters of it.
  char ds_name[CMC_REPORT_NAME_LEN] = {};
  cmc_report_copy_name(ds_name, sizeof ds_name, reportInfo->dsName);
  int32 ret = 0;
  // With the tracepoint active the report is skipped and its ret is handled below like a real
  // result.
  if (!CM_TRACEPOINT("CMC_REPORT_DS_FAILED_392_0", CM_TP_QUIET, &ret)) {
    ret = CmcReportDsKvAsync(clientId, &reportInfo->kv, callback, ctx, ds_name, MA_CMD_CMC_REPORT_DS_STATE);
  }
  if (ret != 0) CM_LOG(CM_LOG_ERR, "CM client report business failed.");
  ret = CmcDealErrCodeWithData(callback, ctx, ret);
  // The pair is read once more after the report, possibly after the callback has already run, so
  // reportInfo must stay valid until this function returns.
  const CM_KV_S &kv = reportInfo->kv;
  // The shown length is capped at the field size because a pair refused for its valueLen also
  // reaches this line: a valueLen of 300 would otherwise lead past the value field.
  CM_LOG(CM_LOG_INFO, "Report Ds, client_id: %u, dsName: %s, kv.key: %.*s, kv.v: %s.", clientId, ds_name,
         static_cast<int>(strnlen(kv.key, sizeof kv.key)), kv.key,
         cm_kv_shown(kv.key, kv.value, kv.valueLen < sizeof kv.value ? kv.valueLen : sizeof kv.value).c_str());
  return ret;
}

// Uses its own record type, encoder and command, but shares the copying, the send and the answer
// handler with the LS reports.
int32 CM_reportProxyDsBusinessStatusAsyn(u32 clientId, const char *dsName, CM_KV_S *statusArray, u32 statusNum,
                                         CM_RESULT_CALLBACK callback, void *ctx) {
  if (cmc_report_bad_list(statusArray, statusNum, dsName != nullptr)) return CM_ERROR_CODE_PARAM_ERROR;
  int32 ret = 0;
  {
    // The inner block limits the lock to the lookup, encoding and send. Failures set ret instead
    // of returning, so that they all reach cm_client_deal_err_code below, after the unlock.
    CM_BIG_LOCK();
    torvo::scope_guard unlock([] { CM_BIG_UNLOCK(); });
    std::shared_ptr<local_service> ls;
    std::shared_ptr<cm_client> client;
    cmc_report_ds_state_t *rec = nullptr;
    if (cm_client_get_main_valid_instance(clientId, &ls, &client) != 0) {
      CM_LOG(CM_LOG_ERR, "cm_get_connected_client_instance_by_client_id faild, client_id=%u.", clientId);
      // The assignment inside the next condition is reached with a valid client alone, so rec is
      // allocated on that path and freed at the end of the last branch.
      ret = -1;
    } else if ((rec = static_cast<cmc_report_ds_state_t *>(cmc_report_ls_state_buf_alloc(
                    sizeof(cmc_report_ds_state_t) + statusNum * sizeof(CM_KV_S)))) == nullptr) {
      CM_LOG(CM_LOG_ERR, "cmc_report_ls_state_buf_alloc faild.");
      ret = CM_ERR_MALLOC_FAIL;
    } else {
      cmc_report_copy_name(rec->ds_name, sizeof rec->ds_name, dsName);
      cmc_report_fill_origin(ls, &rec->session_id, rec->md_name, rec->cluster_name);
      rec->kv_num = statusNum;
      void *body = nullptr;
      uint32_t len = 0;
      // Pairs are checked while being copied; at the first oversized value the record is dropped
      // and nothing is encoded or sent.
      if (cmc_report_check_and_fill(rec->ls_kv, statusArray, statusNum) != 0) {
        CM_LOG(CM_LOG_ERR, "cmc_report_check_and_fill faild.");
        ret = -1;
      } else if ((ret = encodeCmcReportDsState(rec, &body, &len)) != 0) {
        CM_LOG(CM_LOG_ERR, "pb encode report ds state failed.");
      } else {
        ret = cmc_report_ls_stat_asyn(body, len, MA_CMD_CMC_REPORT_PROXY_DS_STATE, callback, ctx, ls);
        if (ret != 0) CM_LOG(CM_LOG_INFO, "Report ds state failed, ret=%d.", ret);
        // The encoded body can go right after the send attempt, whatever its result; the callback
        // record is separate and is freed by the handler or by the failed send.
        freePbMsg(&body);
      }
      cmc_report_ls_state_buf_free(rec);
    }
  }
  ret = cm_client_deal_err_code(callback, ctx, ret);
  CM_LOG(CM_LOG_INFO, "Report proxy ds status, client_id=%u, ret=%d.", clientId, ret);
  return ret;
}

// Checks the whole array before anything is allocated, so one bad entry refuses the entire
// message. Exactly 640 LSs pass and 641 do not. An entry with no pairs is accepted, even with a
// null statusArray.
s32 cmc_report_mutil_state_check(const CM_LS_REPORT_KV_S *lsArray, u32 lsNum) {
  if (lsNum > CMC_REPORT_MUTIL_LS_MAX) return -1;
  for (u32 i = 0; i < lsNum; ++i) {
    const CM_LS_REPORT_KV_S &e = lsArray[i];
    if (e.statusNum > CMC_REPORT_KV_MAX) return -1;
    // The encoder reads each entry's pairs from the caller: refuse what it would read past.
    if (e.statusNum != 0 && e.statusArray == nullptr) return -1;
    // Safe to index here, as a null array with pairs was refused just above. The pairs are not
    // copied later, so this is where their valueLen gets checked.
    for (u32 k = 0; k < e.statusNum; ++k) {
      if (e.statusArray[k].valueLen > CM_KV_VALUE_LEN) return -1;
    }
  }
  return 0;
}

namespace {

// The multi-LS report under the big lock: 0 or an internal failure.
int32 report_mutil_locked(u32 clientId, const CM_LS_REPORT_KV_S *lsArray, u32 lsNum, CM_RESULT_CALLBACK callback,
                          void *ctx) {
  CM_BIG_LOCK();
  cmc_mutil_report_kv_state_t *rec = nullptr;
  void *body = nullptr;
  // The body of this message has its own release function, unlike the other reports, which use
  // freePbMsg. The lock is given up last.
  torvo::scope_guard release([&] {
    if (body != nullptr) deleteCmcMutilReportKvStateMsg(&body);
    if (rec != nullptr) cmc_report_ls_state_buf_free(rec);
    CM_BIG_UNLOCK();
  });
  std::shared_ptr<local_service> ls;
  std::shared_ptr<cm_client> client;
  if (cm_client_get_main_valid_instance(clientId, &ls, &client) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_get_connected_client_instance_by_client_id faild, client_id=%u.", clientId);
    return -1;
  }
  int32 ret = 0;
  if (!CM_TRACEPOINT("CM_MUTIL_REPORT_PARAM_ERR_392_1_5", CM_TP_QUIET, &ret)) {
    ret = cmc_report_mutil_state_check(lsArray, lsNum);
  }
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cmc_report_mutil_state_check faild.");
    return ret;
  }
  // Room for one entry per LS behind the fixed part. lsNum was limited by the check above, so the
  // multiplication stays small.
  rec = static_cast<cmc_mutil_report_kv_state_t *>(
      cmc_report_ls_state_buf_alloc(sizeof(cmc_mutil_report_kv_state_t) + lsNum * sizeof(CM_LS_REPORT_KV_S)));
  if (rec == nullptr) {
    CM_LOG(CM_LOG_ERR, "cmc_report_ls_state_buf_alloc faild.");
    return CM_ERR_MALLOC_FAIL;
  }
  cmc_report_copy_name(rec->ds_name, sizeof rec->ds_name, client->get_ds_name().c_str());
  // This record is filled without a session id, hence the null argument.
  cmc_report_fill_origin(ls, nullptr, rec->md_name, rec->cluster_name);
  rec->ls_num = lsNum;
  rec->ls_id = ls->get_lsid();
  // Copies the entries but not their pairs: each copied statusArray still points into the caller's
  // memory. The encoder below follows those pointers, so the caller's arrays must remain unchanged
  // until the encoding is done.
  memcpy(rec->ls_array, lsArray, lsNum * sizeof(CM_LS_REPORT_KV_S));
  rec->rsp_need_pb = 1;
  uint32_t len = 0;
  if (!CM_TRACEPOINT("CM_MUTIL_REPORT_PB_ENCODE_ERR_392_1_6", CM_TP_QUIET, &ret)) {
    ret = encodeCmcMutilReportKvState(rec, &body, &len);
  }
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "encodeCmcMutilReportKvState faild.");
    return ret;
  }
  // All LSs travel in one request, so there is one answer and one callback for the whole batch,
  // with a single result and no result per LS.
  ret = cmc_report_ls_stat_asyn(body, len, MA_CMD_CMC_MUTIL_REPORT_LS_STATE, callback, ctx, ls);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "cmc_report_ls_stat_asyn faild, ret=%d.", ret);
  return ret;
}

}  // namespace

int32 CM_reportMutilProxyLsBusinessStatusAsyn(u32 clientId, CM_LS_REPORT_KV_S *lsArray, u32 lsNum,
                                              CM_RESULT_CALLBACK callback, void *ctx) {
  // Refuses just a missing or empty array as a parameter error. Too many LSs or a bad entry is
  // found later, after the client lookup, and comes back from report_mutil_locked as -1 for
  // cm_client_deal_err_code to handle.
  if (lsArray == nullptr || lsNum == 0) {
    CM_LOG(CM_LOG_ERR, "Bad param, lsArray=%p, statusNum=%u.", static_cast<void *>(lsArray), lsNum);
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  int32 ret = report_mutil_locked(clientId, lsArray, lsNum, callback, ctx);
  ret = cm_client_deal_err_code(callback, ctx, ret);
  CM_LOG(CM_LOG_INFO, "Client proxy report mutil ls state, client_id=%u, ret=%d.", clientId, ret);
  return ret;
}
