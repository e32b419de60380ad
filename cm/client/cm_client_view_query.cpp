// View queries: one-time LS-view gets from the group's master (plain, and with a result for LS or
// md-domain LS views), the md-group get posted to the inner thread, and the cached-view lookup.
#include <string.h>

#include "adapter/cm_adapter.h"
#include "cm_client.h"
#include "cm_client_adapter_send.h"
#include "cm_client_hooks.h"
#include "cm_client_instance.h"
#include "cm_client_manager.h"
#include "cm_client_timer_out.h"
#include "cm_client_view_api.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "cm_ls_view_answer.h"
#include "cm_server_info.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_tracepoint.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_report_codec.h"

using torvo::cm::client::cm_get_connected_client_instance_by_client_id;
using torvo::cm::client::cm_client;
using torvo::cm::client::cm_server_info;
using torvo::cm::client::cm_server_info_manager;
using torvo::cm::client::local_service;

typedef std::shared_ptr<local_service> local_service_ptr;

void cmc_fill_get_lv_req(cmc_get_ls_view_t &req, const local_service_ptr &ls, const char *dsName, u32 clientId) {
  memset(&req, 0, sizeof(req));
  req.ls_id = ls->get_lsid();
  snprintf(req.ls_view_name, sizeof(req.ls_view_name), "%s", dsName);
  if (clientId != CM_INVALID_CLIENT_ID) {
    std::shared_ptr<cm_client> client = ls->get_client(clientId);
    snprintf(req.src_view_name, sizeof(req.src_view_name), "%s",
             client != nullptr ? client->get_ds_name().c_str() : dsName);
  }
  req.session_id = ls->get_session_id();
  snprintf(req.md_name, sizeof(req.md_name), "%s", ls->get_group_name().c_str());
  snprintf(req.cluster_name, sizeof(req.cluster_name), "%s", ls->get_cluster_name().c_str());
}

int32 cm_client_fill_get_view_msg_head_to_cm_master(msg_adapter_send_req_s *req, char *buf, u32 buf_len,
                                                    const local_service_ptr &ls, cm_get_view_type_e type) {
  cm_server_ip_info_s master{};
  if (ls->get_master_address(&master) != 0) return -1;
  memset(req, 0, sizeof(*req));
  req->pMsg_buf = buf;
  req->buf_len = buf_len;
  req->ma_cmd_type = type == CM_GET_VIEW_TYPE_MDLSVIEW ? MA_CMD_TYPE_GET_LS_VIEW_MD : MA_CMD_TYPE_GET_LS_VIEW;
  req->src_ls_id = ls->get_lsid();
  req->dst_ls_id = master.ls_id;
  req->dst_mid = CM_MODULE_ID;
  req->dst_sub_mid = ls->get_group_type() == torvo::cm::client::CM_LOCAL_SERVICE_GROUP_MDOMAIN
                         ? CM_MSG_SUB_MID_CMS_WORKER
                         : CM_MSG_SUB_MID_SERVER;
  snprintf(req->dstIp, sizeof(req->dstIp), "%s", master.ip);
  return 0;
}

namespace {

// One get: with_result picks the answer context and decoder; the caller holds the big lock.
int32 send_get_ls_view(const local_service_ptr &ls, u32 clientId, const char *dsName, cm_get_view_type_e type,
                       bool with_result, void *callback, void *ctx) {
  cmc_get_ls_view_t rec;
  cmc_fill_get_lv_req(rec, ls, dsName, with_result ? clientId : CM_INVALID_CLIENT_ID);
  void *buf = nullptr;
  uint32_t len = 0;
  int32 ret = encodeGetLsView(&rec, &buf, &len);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "pb encode get ls view failed.");
    return ret;
  }
  msg_adapter_send_req_s req;
  if (cm_client_fill_get_view_msg_head_to_cm_master(&req, static_cast<char *>(buf), len, ls, type) != 0) {
    freePbMsg(&buf);
    if (!with_result) return -1;
    CM_LOG(CM_LOG_ERR, "CM: cm_client_fill_adapter_msg_head_to_cm_maste faild, ls_id=%u", ls->get_lsid());
    return 1;
  }
  // Both answer contexts are {ctx, callback}; the decoder of the flavour reads its own.
  cmc_get_ls_view_res_t *res = cmc_get_ls_view_alloc(sizeof(cmc_get_ls_view_res_t));
  if (res == nullptr) {
    CM_LOG(CM_LOG_ERR, "cmc_get_ls_view_alloc failed,size:%lu", static_cast<unsigned long>(sizeof(*res)));
    freePbMsg(&buf);
    return CM_ERR_MALLOC_FAIL;
  }
  res->ctx = ctx;
  if (with_result) {
    reinterpret_cast<CMC_GET_LS_VIEW_RES_S *>(res)->view_cb = reinterpret_cast<CM_VIEW_RESULT_CALLBACK>(callback);
    req.pCb = cmc_decode_ls_view_result_cb;
  } else {
    res->view_cb = reinterpret_cast<CM_VIEW_CALLBACK>(callback);
    req.pCb = cmc_decode_ls_view_cb;
  }
  req.pCtx = res;
  const bool forward = req.dst_sub_mid == CM_MSG_SUB_MID_SERVER && req.ma_cmd_type == MA_CMD_TYPE_GET_LS_VIEW;
  if (!CM_TRACEPOINT("CM_SRV_GET_392_1_4", CM_TP_QUIET, &ret)) {
    ret = cmc_adapter_send_flags(&req, ls->get_communicate_msg_obj(), true, forward);
  }
  if (ret != 0) cmc_get_ls_view_free(res);
  freePbMsg(&buf);
  return ret;
}

}  // namespace

namespace {

// Under the big lock: the client's connected local service and the name's check, then send; else the
// lookup's or the check's result. cmc_texts picks the "CMC:" form of the lookup's error line.
template <typename Send>
int32 with_connected_ls(u32 clientId, const char *name, bool cmc_texts, Send send) {
  CM_BIG_LOCK();
  local_service_ptr ls;
  int32 ret = cm_get_connected_client_instance_by_client_id(clientId, &ls);
  if (ret != 0) {
    if (cmc_texts) {
      CM_LOG(CM_LOG_ERR, "CMC:cm_get_connected_client_instance_by_client_id faild, client_id=%u.", clientId);
    } else {
      CM_LOG(CM_LOG_ERR, "cm_get_connected_client_instance_by_client_id faild, client_id=%u.", clientId);
    }
  } else if ((ret = cmc_check_view_name(name)) == 0) {
    ret = send(ls);
  }
  CM_BIG_UNLOCK();
  return ret;
}

}  // namespace

int32 cmc_get_ls_view_asyn(u32 ls_id, const char *dsName, CM_VIEW_CALLBACK callback, void *ctx,
                           const local_service_ptr &ls) {
  (void)ls_id;
  return send_get_ls_view(ls, CM_INVALID_CLIENT_ID, dsName, CM_GET_VIEW_TYPE_LSVIEW, false,
                          reinterpret_cast<void *>(callback), ctx);
}

int32 cmc_get_ls_view_result_asyn(const local_service_ptr &ls, u32 clientId, const char *dsName,
                                  CM_VIEW_RESULT_CALLBACK callback, void *ctx, cm_get_view_type_e type) {
  return send_get_ls_view(ls, clientId, dsName, type, true, reinterpret_cast<void *>(callback), ctx);
}

int32 CM_getLSView(u32, const char *, CM_LS_VIEW_S **) { return CM_ERROR_CODE_FAIL; }

int32 CM_getLSViewAsyn(u32 clientId, const char *dsName, CM_VIEW_CALLBACK callback, void *ctx) {
  if (dsName == nullptr) {
    CM_LOG(CM_LOG_ERR, "invalid parameter:viewName:%p", static_cast<const void *>(dsName));
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  CM_LOG(CM_LOG_INFO, "CM_getLSViewAsyn begin, client_id=%u, dsName=%s.", clientId, dsName);
  int32 ret = with_connected_ls(clientId, dsName, false, [&](const local_service_ptr &ls) {
    const int32 sent = cmc_get_ls_view_asyn(ls->get_lsid(), dsName, callback, ctx, ls);
    if (sent != 0) CM_LOG(CM_LOG_ERR, "cmc get ls view fialed:%d", sent);
    return sent;
  });
  if (ret == CM_ERR_MALLOC_FAIL) {
    ret = cm_client_setup_timer_out_view(callback, ctx);
  } else if (ret != 0) {
    ret = CM_ERROR_CODE_FAIL;
  }
  CM_LOG(CM_LOG_INFO, "Get ls view:%s callback:%p ctx:%p", dsName, reinterpret_cast<void *>(callback), ctx);
  return ret;
}

namespace {

int32 cm_get_lsview_with_result_asyn_inner(u32 clientId, const char *dsName, CM_VIEW_RESULT_CALLBACK callback,
                                           void *ctx, cm_get_view_type_e type) {
  if (callback == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: callback is nullptr.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  if (dsName == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC:invalid parameter:viewName:%p", static_cast<const void *>(dsName));
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  int32 ret = with_connected_ls(clientId, dsName, true, [&](const local_service_ptr &ls) {
    const int32 sent = cmc_get_ls_view_result_asyn(ls, clientId, dsName, callback, ctx, type);
    if (sent != 0) CM_LOG(CM_LOG_ERR, "cmc get ls view fialed:%d", sent);
    return sent;
  });
  if (ret == CM_ERR_MALLOC_FAIL) {
    ret = cm_client_setup_timer_out_result_view(callback, ctx);
  } else if (ret != 0) {
    ret = CM_ERROR_CODE_FAIL;
  }
  CM_LOG(CM_LOG_INFO, "CMC: clientid(%u) get ls view(%s), callback(%p), ctx(%p).", clientId, dsName,
         reinterpret_cast<void *>(callback), ctx);
  return ret;
}

}  // namespace

int32 CM_getLSViewWithResultAsyn(u32 clientId, const char *dsName, CM_VIEW_RESULT_CALLBACK callback, void *ctx) {
  return cm_get_lsview_with_result_asyn_inner(clientId, dsName, callback, ctx, CM_GET_VIEW_TYPE_LSVIEW);
}

int32 CM_getMDomainLSViewWithResultAsyn(u32 clientId, const char *dsName, CM_VIEW_RESULT_CALLBACK callback,
                                        void *ctx) {
  return cm_get_lsview_with_result_asyn_inner(clientId, dsName, callback, ctx, CM_GET_VIEW_TYPE_MDLSVIEW);
}

int32 CM_getMdGroupViewAsyn(u32 clientId, const char *prefix, CM_MDGROUP_VIEW_CALLBACK callback, void *ctx) {
  if (callback == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: callback is nullptr.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  if (prefix == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC:invalid parameter, prefix :%p", static_cast<const void *>(prefix));
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  const int32 ret = with_connected_ls(clientId, prefix, true, [&](const local_service_ptr &) {
    cmc_get_mdgroup_view_ctx_t msg;
    memset(&msg, 0, sizeof(msg));  // queued messages merge when their bytes are equal
    msg.client_id = clientId;
    msg.usr_ctx = ctx;
    msg.cb = callback;
    const CMC_MSG_CALLS_S *calls = cmc_get_msg_calls();
    const int32 posted = calls->send_to_thread != nullptr
                             ? calls->send_to_thread(CM_MSG_TYPE_GET_MDGROUP_VIEW, &msg, sizeof(msg))
                             : -1;
    if (posted != 0) CM_LOG(CM_LOG_INFO, "CMC: cluster %s get view send msg failed ret %d.", prefix, posted);
    return posted;
  });
  CM_LOG(CM_LOG_INFO, "CMC: clientid(%u) get mdgroup view(%s), callback(%p), ctx(%p).", clientId, prefix,
         reinterpret_cast<void *>(callback), ctx);
  return ret;
}

CM_LS_VIEW_S *cm_get_client_cached_lsview(const char *ds_name) {
  if (ds_name == nullptr) return nullptr;
  const torvo::string name(ds_name);
  for (const std::shared_ptr<cm_server_info> &server :
       cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
    if (CM_LS_VIEW_CACHE_S *entry = server->get_cache_lsview(name)) return entry->cacheLsView;
  }
  return nullptr;
}
