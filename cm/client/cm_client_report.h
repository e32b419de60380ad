// Business-state reports of a storage process to the master of its LS's group: key/value lists for
// its own LS, for a proxied LS, for its DS, for a named DS and for many LSs at once. Every report is
// asynchronous: 0 promises exactly one later callback (when one is given), on a library thread and
// without the big lock; any other result promises none. Callers must not hold the big lock.
#pragma once

#include <memory>

#include "cm_client_timer_out.h"
#include "cm_client_types.h"
#include "common/cm_ls_view.h"
#include "msg/cm_msg_adapter.h"
#include "msg/cmc_report_codec.h"

namespace torvo {
namespace cm {
namespace client {
class cm_client;
class local_service;
}  // namespace client
}  // namespace cm
}  // namespace torvo

#define CMC_REPORT_OWN_LS 0xFFFFFFFFu
#define CMC_REPORT_MUTIL_LS_MAX 640u

typedef struct tagCM_DS_REPORT_INFO_S {
  char dsName[CMC_REPORT_NAME_LEN];
  CM_KV_S kv;
} CM_DS_REPORT_INFO_S;

// The synchronous forms report nothing: always 1.
int32 CM_reportLsBusinessStatus(u32 clientId, CM_KV_S *statusArray, u32 statusNum);
int32 CM_reportProxyLsBusinessStatus(u32 clientId, u32 lsId, CM_KV_S *statusArray, u32 statusNum);
// 0, 1, or 1605634 for a null array, a count outside 1..8 (or a null dsName).
int32 CM_reportLsBusinessStatusAsyn(u32 clientId, CM_KV_S *statusArray, u32 statusNum, CM_RESULT_CALLBACK callback,
                                    void *ctx);
int32 CM_reportProxyLsBusinessStatusAsyn(u32 clientId, u32 lsId, CM_KV_S *statusArray, u32 statusNum,
                                         CM_RESULT_CALLBACK callback, void *ctx);
int32 CM_reportProxyLsBusinessStatusAsynExtend(u32 clientId, u32 lsId, char *dsName, CM_KV_S *statusArray,
                                               u32 statusNum, CM_RESULT_CALLBACK callback, void *ctx);
int32 CM_reportDsBusinessStatusAsyn(u32 clientId, CM_KV_S *statusArray, u32 statusNum, CM_RESULT_CALLBACK callback,
                                    void *ctx);
// One pair for a named DS; the callback (mandatory) also gets the answer's LS-view version.
int32 CM_reportDsBusinessStatusAsynForExtend(u32 clientId, CM_DS_REPORT_INFO_S *reportInfo,
                                             CM_RESULT_DATA_CALLBACK callback, void *ctx);
int32 CM_reportProxyDsBusinessStatusAsyn(u32 clientId, const char *dsName, CM_KV_S *statusArray, u32 statusNum,
                                         CM_RESULT_CALLBACK callback, void *ctx);
// Up to 640 LSs of up to 8 pairs each; the caller's arrays are read only before the call returns.
int32 CM_reportMutilProxyLsBusinessStatusAsyn(u32 clientId, CM_LS_REPORT_KV_S *lsArray, u32 lsNum,
                                              CM_RESULT_CALLBACK callback, void *ctx);

// The client of clientId and its LS, when it may report (main virtual DS, simple or md-domain kind,
// heartbeat in CONNECT or WORK): 0, else -1. The big lock held.
s32 cm_client_get_main_valid_instance(u32 clientId, std::shared_ptr<torvo::cm::client::local_service> *ls,
                                      std::shared_ptr<torvo::cm::client::cm_client> *client);
// The key/value-list report under the big lock; report_ls_id CMC_REPORT_OWN_LS is the client's own LS.
s32 cm_client_report_business_status_asyn(u32 clientId, CM_KV_S *statusArray, u32 statusNum,
                                          CM_RESULT_CALLBACK callback, void *ctx, u32 ma_cmd_type, u32 report_ls_id,
                                          const char *report_ds_name);
// 0, -1 (a value over 256 bytes), -101.
s32 cm_client_create_report_ls_buf(const std::shared_ptr<torvo::cm::client::local_service> &ls, u32 ls_id,
                                   const char *ds_name, CM_KV_S *statusArray, u32 statusNum,
                                   cmc_report_kv_state_t **out);
void cm_client_delete_report_ls_buf(cmc_report_kv_state_t **buf);
// Copies the caller's pairs (key cut to 31 characters); -1 at the first valueLen above 256.
s32 cmc_report_check_and_fill(CM_KV_S *kv_array, const CM_KV_S *statusArray, u32 statusNum);
// The adapter request to the LS's master: 0, or -1 without a master address.
int32 cmc_fill_report_send_param(msg_adapter_send_req_s *req, void *buf, u64 size, u32 ma_cmd_type,
                                 const std::shared_ptr<torvo::cm::client::local_service> &ls);
// Sends an encoded report: 0 (the callback then comes once), 1 without a master, -101, or the adapter's result.
s32 cmc_report_ls_stat_asyn(void *buf, u64 size, u32 ma_cmd_type, CM_RESULT_CALLBACK callback, void *ctx,
                            const std::shared_ptr<torvo::cm::client::local_service> &ls);
int32 CmcReportDsKvAsyncReady(void *buf, u64 size, u32 cmd_type, CM_RESULT_DATA_CALLBACK callback, void *ctx,
                              const std::shared_ptr<torvo::cm::client::local_service> &ls);
// 0 with *ack decoded; ret when non-zero; -1 without a buffer; the decoder's failure.
int32 CmcParseReportStateRspBuf(int32 ret, const void *buf, u32 len, cmc_report_ls_state_ack_t **ack);
// The context of one request answered by cmc_report_state_async_cb (which frees it), or null; its
// release when the request was not sent.
void *cmc_report_async_new(CM_RESULT_CALLBACK callback, void *ctx);
void cmc_report_async_free(void *buf);
// The answer handlers (request adapter callbacks, the big lock held).
void cmc_report_state_async_cb(s32 ret, void *pCtx, const void *pRspBuf, u32 rsp_buf_len);
void CmcReportStateWithDataAsyncCb(int32 ret, void *pCtx, const void *pRspBuf, u32 rsp_buf_len);
// -1 for more than 640 LSs, or an entry of more than 8 pairs, of a null array with pairs, or of a value
// over 256 bytes; else 0.
s32 cmc_report_mutil_state_check(const CM_LS_REPORT_KV_S *lsArray, u32 lsNum);

// Shared by the report entry points. A list of 1..8 pairs (and a name where one is asked): false; else
// true after the "Bad param" line.
bool cmc_report_bad_list(const CM_KV_S *statusArray, u32 statusNum, bool name_given);
// The reporting LS's session (when session_id is set), group and cluster names into zeroed fields.
void cmc_report_fill_origin(const std::shared_ptr<torvo::cm::client::local_service> &ls, u64 *session_id,
                            char *md_name, char *cluster_name);
// Copies at most room - 1 characters into a zeroed field.
void cmc_report_copy_name(char *dst, size_t room, const char *src);
// A zeroed record block of the size-class CM memory, or null; its release.
void *cmc_report_ls_state_buf_alloc(u64 size);
void cmc_report_ls_state_buf_free(void *buf);
