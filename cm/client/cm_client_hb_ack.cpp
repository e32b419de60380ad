// The heartbeat answers (type 54): the master's, which carries the session, the master, the heartbeat
// parameters and the global clock, and the other servers' broadcast answers, which only tell that a
// server heard the service. They run on the HB manager's thread without the big lock; everything they
// touch in a local service is guarded by its own locks.
#include <string.h>

#include "cm_client_handle_msg.h"
#include "cm_client_manager.h"
#include "cm_local_service.h"
#include "cm_norvane_client.h"
#include "common/cm_log.h"
#include "common/cm_tracepoint.h"
#include "tvuc.h"

using torvo::cm::client::cm_get_client_instance_by_cluster_name;
using torvo::cm::client::cm_get_client_instance_by_srv_lsid;
using torvo::cm::client::local_service;

namespace {

constexpr uint64_t kNoMasterVersion = UINT64_MAX;
constexpr uint32_t kNoMasterLsid = UINT32_MAX;

}  // namespace

s32 cm_L_client_check_hb_ack(const char *pBuf, u32 buf_len) {
  if (pBuf == nullptr || buf_len == 0) {
    CM_LOG(CM_LOG_ERR, "checkparam failed, buf_len(%u).", buf_len);
    return -1;
  }
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "is_client_common_init() failed.");
    return -1;
  }
  return 0;
}

bool cm_client_is_master_hb_rsp(const CM_HB_RSP_S *rsp) {
  return rsp->isMasterRsp != 0 || rsp->session_id != 0 || rsp->masterVersion != kNoMasterVersion;
}

void cm_updateClockTick(const CM_HB_RSP_S *rsp, const std::shared_ptr<local_service> &ls) {
  if (rsp->rspClockTick == UINT64_MAX) return;
  if (CM_TRACEPOINT("CM_GLOBAL_CLOCK_HB_CB_FAIL_392_0_1", CM_TP_QUIET, 0u)) return;  // no seconds: no delay
  const int64_t tick = static_cast<int64_t>(rsp->rspClockTick);
  // An older tick never lowers the clock; an equal one is handed to the clients again.
  if (tick < ls->get_global_clock_tick()) return;
  cm_updateGlobalClockForClientId(ls, rsp->rspClockTick);
  ls->update_global_clock(tick);
}

void CmHandleMasterHbRsp(const CM_HB_RSP_S *rsp, u32 cm_master_ls_id) {
  const uint64_t version = rsp->masterVersion;
  if (version == 0) {
    CM_LOG(CM_LOG_WARN, "CM_HB: receive hb from old version (%llu) cm server (%u), sess (%llu), send time (%llu).",
           static_cast<unsigned long long>(version), cm_master_ls_id,
           static_cast<unsigned long long>(rsp->session_id), static_cast<unsigned long long>(rsp->client_send_time));
  }
  std::shared_ptr<local_service> ls =
      strcmp(rsp->cluster_name, CMC_DEFAULT_CLUSTER_NAME) == 0
          ? cm_get_client_instance_by_srv_lsid(cm_master_ls_id, rsp->md_name, rsp->ls_id)
          : cm_get_client_instance_by_cluster_name(rsp->cluster_name, rsp->md_name, rsp->ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_WARN, "Ls=%u is remove cluster_name=%s.", rsp->ls_id, rsp->cluster_name);
    return;
  }
  if (ls->deal_hb_ack(rsp, cm_master_ls_id, version) != 0) {
    CM_LOG(CM_LOG_WARN, "CMC: deal hb ack failed, master_ls_id=%u, version=%lu", cm_master_ls_id,
           static_cast<unsigned long>(version));
    return;
  }
  cm_updateClockTick(rsp, ls);
}

void cm_handleBroadCastHbRsp(const CM_HB_RSP_S *rsp, u32 serverLsId) {
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_srv_lsid(serverLsId, CMC_DEFAULT_MD_NAME, rsp->ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "Ls=%u is remove.", rsp->ls_id);
    return;
  }
  ls->updateBroadHbInClientInstance(rsp->client_send_time, serverLsId);
}

void cm_client_handle_hb_ex_ack_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (msgCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "input msgCtx is NULL");
    return;
  }
  if (cm_L_client_check_hb_ack(pBuf, buf_len) != 0) return;
  CM_HB_RSP_S *rsp = nullptr;
  if (decodeHbRsp(pBuf, buf_len, &rsp) != 0 || rsp == nullptr) {
    CM_LOG(CM_LOG_ERR, "decode hb rsp failed.");
    freeHbRsp(rsp);
    return;
  }
  const u32 sender = tvuc_get_serviceid_from_eid(msgCtx->commCtx.srcEid);
  const u32 master = rsp->master_lsid != kNoMasterLsid ? rsp->master_lsid : sender;
  cmc_set_forward_lsid(sender);
  if (cm_client_is_master_hb_rsp(rsp)) {
    CmHandleMasterHbRsp(rsp, master);
  } else {
    cm_handleBroadCastHbRsp(rsp, master);
  }
  freeHbRsp(rsp);
}
