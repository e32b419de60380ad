// The pruv library's requests and answers over the CM connection of a local service of this process.
#include "adapter/cm_adapter.h"
#include "cm_client_adapter_send.h"
#include "cm_client_manager.h"
#include "cm_client_resource.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "cm_server_info.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "tvuc.h"

namespace torvo::cm::client {

namespace {

// Of the local services of client_lsid, the one whose master is srv_ls_id, else the first in registry
// order; null when the LS id has none.
std::shared_ptr<local_service> pruv_pick_local_service(u32 client_lsid, u32 srv_ls_id) {
  torvo::vector<std::shared_ptr<local_service>> all;
  cm_server_info_manager::get_instance()->get_all_local_service(&all, client_lsid);
  if (all.empty()) {
    CM_LOG(CM_LOG_ERR, "CMC: get client instance failed, client_lsid=%u not found", client_lsid);
    return nullptr;
  }
  for (const std::shared_ptr<local_service> &ls : all) {
    if (ls->get_master_lsid() == srv_ls_id) return ls;
  }
  return all.front();
}

s32 cm_pruv_msg_adapter_send_req(const std::shared_ptr<local_service> &ls, msg_adapter_send_req_s *req, bool is_sync,
                                 msg_adapter_handle_rsp_fn cb) {
  bool need_forward = true;
  if (ls->get_group_type() == CM_LOCAL_SERVICE_GROUP_MDOMAIN) {
    req->dst_sub_mid = CM_MSG_SUB_MID_CMS_WORKER;
    need_forward = false;
  }
  // The library's own requests are asynchronous and answered through their callback: they go the way of
  // the client's other sends (and its test stand-in).
  if (!is_sync && cb == nullptr) return cmc_adapter_send_flags(req, ls->get_communicate_msg_obj(), false, need_forward);
  return msg_adapter_send_req(req, is_sync, nullptr, cb, ls->get_communicate_msg_obj(), false, need_forward);
}

}  // namespace

s32 cm_pruv_client_send_req(msg_adapter_send_req_s *req, bool is_sync, msg_adapter_handle_rsp_fn cb) {
  if (req == nullptr) return -1;
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_srv_lsid(req->dst_ls_id, CM_DEFAULT_GROUP_NAME, req->src_ls_id);
  if (ls == nullptr) ls = pruv_pick_local_service(req->src_ls_id, req->dst_ls_id);
  if (ls == nullptr) return -1;
  return cm_pruv_msg_adapter_send_req(ls, req, is_sync, cb);
}

s32 cm_pruv_client_send_req_withlock(void *req, bool is_sync, pruv_rsp_cb cb, bool is_need_check) {
  (void)is_need_check;
  const auto *pruv_req = static_cast<const pruv_cm_req_s *>(req);
  if (pruv_req == nullptr || pruv_req->buf == nullptr) return -1;
  msg_adapter_send_req_s send{};
  send.pMsg_buf = const_cast<char *>(pruv_req->buf);
  send.buf_len = pruv_req->buf_len;
  send.ma_cmd_type = pruv_req->cmd_type;
  send.src_ls_id = pruv_req->src_ls_id;
  send.dst_ls_id = pruv_req->dst_ls_id;
  send.dst_mid = CM_MODULE_ID;
  send.pCtx = pruv_req->ctx;
  send.pCb = pruv_req->done;
  CM_BIG_LOCK();
  const s32 ret = cm_pruv_client_send_req(&send, is_sync, cb);
  CM_BIG_UNLOCK();
  return ret;
}

s32 cm_pruv_client_send_rsp(u64 req_id, u64 src_eid, u32 client_lsid, char *buf, u32 buf_len) {
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_srv_eid(src_eid, CM_DEFAULT_GROUP_NAME, client_lsid);
  if (ls == nullptr) ls = pruv_pick_local_service(client_lsid, tvuc_get_serviceid_from_eid(src_eid));
  if (ls == nullptr) return -1;
  return msg_adapter_send_rsp(req_id, src_eid, buf, buf_len, ls->get_communicate_msg_obj(), true, __func__, __LINE__);
}

s32 cm_pruv_client_send_rsp_withlock(u64 req_id, u64 src_eid, u32 client_lsid, char *buf, u32 buf_len,
                                     bool is_need_check) {
  (void)is_need_check;
  CM_BIG_LOCK();
  const s32 ret = cm_pruv_client_send_rsp(req_id, src_eid, client_lsid, buf, buf_len);
  CM_BIG_UNLOCK();
  return ret;
}

}  // namespace torvo::cm::client
