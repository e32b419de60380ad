// A new master's request for business-state reports (message 50) and the same request raised by a
// heartbeat answer with a newer master version (inner message 70).
#include <string.h>

#include "adapter/cm_adapter.h"
#include "cm_client.h"
#include "cm_client_handle_msg.h"
#include "cm_client_hooks.h"
#include "cm_client_inner_msg.h"
#include "cm_client_manager.h"
#include "cm_client_report_req.h"
#include "cm_local_service.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_timer.h"
#include "common/cm_tracepoint.h"
#include "msg/cmc_server_client_codec.h"

using namespace torvo::cm::client;

namespace {

// Copies at most room - 1 bytes and writes no terminator, so dst must be zeroed beforehand. With a
// room of 32, a 40-character name is cut to 31. A null src leaves the field as it was, which in a
// zeroed record is an empty string.
void copy_field(char *dst, size_t room, const char *src) {
  if (src != nullptr) memcpy(dst, src, strnlen(src, room - 1));
}

}  // namespace

// Session ids 0 and all ones both count as no session. The null test has to come first because ls
// is dereferenced right after it.
int32 cm_checkClientInstanceValid(const std::shared_ptr<local_service> &ls) {
  if (ls == nullptr) return 0;
  const uint64 session = ls->get_session_id();
  return session != 0 && session != ~0ull ? 1 : 0;
}

// Both handlers end here with the big lock held, and it is held again on return. The lookups and
// the version check come before the first change, so a request that fails one of them leaves the
// local service as it was.
void cm_clientReportStateFnInner(u32 serverMasterId, const char *cluster_name, const char *md_name, u32 clientLsId,
                                 char *ds_name, u64 masterVersion) {
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "is_client_common_init() failed.");
    return;
  }
  // Under the default cluster name the client is looked up through the server's LS id, otherwise
  // through the cluster name itself.
  std::shared_ptr<cm_client> client =
      strcmp(cluster_name, CMC_DEFAULT_CLUSTER_NAME) == 0
          ? cm_get_client_virtual_by_srv_lsid(serverMasterId, md_name, clientLsId, ds_name)
          : cm_get_client_virtual_by_cluster_name(cluster_name, md_name, clientLsId, ds_name);
  if (client == nullptr) {
    CM_LOG(CM_LOG_ERR, "cluster_name:[%s], Ls=[%u], ds_name[%s] md_name[%s] is remove.", cluster_name, clientLsId,
           ds_name, md_name);
    return;
  }
  std::shared_ptr<local_service> ls = client->get_local_service();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "Ls=%u is remove.", clientLsId);
    return;
  }
  // With 5 recorded, a received 7 is stored and goes on, 5 or 3 is discarded, and 0 goes on while
  // 5 stays recorded. The versions are unsigned, so 0 can never pass the first test and always
  // reaches the second.
  const uint64 cached = ls->get_master_version();
  if (cached < masterVersion) {
    ls->update_master_version(masterVersion);
  } else if (masterVersion == 0) {
    CM_LOG(CM_LOG_WARN, "Receive notify report ls cmd from old version cm server, do report.");
  } else {
    CM_LOG(CM_LOG_WARN, "Discard report ls state, recv ver[%llu], cache ver[%llu].",
           static_cast<unsigned long long>(masterVersion), static_cast<unsigned long long>(cached));
    return;
  }
  // Zeroed because the log line below reads it even when the tracepoint skips the lookup.
  cm_server_ip_info_s master{};
  if (!CM_TRACEPOINT("CM_CLIENT_REPORT_NOT_UPDATE_MASTERID_392_1", CM_TP_QUIET)) {
    (void)ls->update_master_address(serverMasterId);
    (void)ls->get_master_address(&master);
  }
  CM_LOG(CM_LOG_WARN, "Ls=%u dsname=%s receive report state cmd from ls=%u, ip=%s, masterVersion=%llu.", clientLsId,
         ds_name, master.ls_id, master.ip, static_cast<unsigned long long>(ls->get_master_version()));
  // The number kept from the earlier master is dropped before the heartbeat goes out; the new
  // master's address has been set by then.
  ls->communicate_info.ClearAckNo();
  (void)CM_TRACEPOINT("CM_CLIENT_REPORT_STATE_PAUSE_392_1", CM_TP_QUIET);
  ls->send_hb_request(cm_get_cur_time(), true);
  CM_LOG(CM_LOG_INFO, "CMC: send client hb after cms switch master, new_master_id=%u", serverMasterId);
  // Each handler runs unlocked so that it may enter code that takes the big lock, and the lock is
  // retaken before the loop moves on. Other threads can change shared state in that gap; the local
  // shared pointers keep client and ls alive through it.
  for (CM_HANDLE_STATUS status : ls->get_all_status_fn(ds_name)) {
    CM_BIG_UNLOCK();
    status();
    CM_BIG_LOCK();
  }
}

void cm_client_report_state_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *) {
  if (pBuf == nullptr || buf_len == 0) {
    CM_LOG(CM_LOG_ERR, "report_state failed, buf=%p, buf_len=%u.", static_cast<void *>(pBuf), buf_len);
    return;
  }
  cmc_report_kv_state_req_t *req = nullptr;
  if (decodeReportKvStateReq(pBuf, buf_len, &req) != 0 || req == nullptr) {
    CM_LOG(CM_LOG_ERR, "decode report kv state req failed.");
  } else {
    cm_clientReportStateFnInner(req->cm_master.cm_id, req->cluster_name, req->md_name, req->cm_client.ls_id,
                                req->ds_name, req->cm_master.masterVersion);
  }
  // Reached after a failed decode too, which is why req starts as null instead of uninitialised.
  freeReportKvStateReq(req);
}

int32 cm_lsReportStateTriggeredByHB(const char *serverIp, u32 serverLsId, const char *cluster_name, const char *md_name,
                                    u32 clientLsId, const char *dsName, u64 masterVersion) {
  cmc_report_ls_state_hb_s rec;
  // The zeros supply the terminators that copy_field leaves out and also clear any padding, since
  // the record is posted as raw bytes.
  memset(&rec, 0, sizeof(rec));
  copy_field(rec.masterIp, sizeof(rec.masterIp), serverIp);
  copy_field(rec.dsName, sizeof(rec.dsName), dsName);
  rec.clientLsId = clientLsId;
  rec.serverLsId = serverLsId;
  rec.masterVersion = masterVersion;
  copy_field(rec.md_name, sizeof(rec.md_name), md_name);
  copy_field(rec.cluster_name, sizeof(rec.cluster_name), cluster_name);
  const CMC_MSG_CALLS_S *calls = cmc_get_msg_calls();
  // Without a send hook nothing is posted and the caller gets CM_ERR_MALLOC_FAIL.
  return calls->send_to_thread != nullptr
             ? calls->send_to_thread(CM_MSG_TYPE_REPORT_LS_STATE_HB_TRIGGERED, &rec, sizeof(rec))
             : CM_ERR_MALLOC_FAIL;
}

void cm_lsReportStateTriggeredByHbFn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *) {
  // A longer buffer is accepted and its tail ignored; a shorter one would make the copy below read
  // past its end.
  if (pBuf == nullptr || buf_len < sizeof(cmc_report_ls_state_hb_s)) {
    CM_LOG(CM_LOG_ERR, "report_state failed, buf=%p, buf_len=%u.", static_cast<void *>(pBuf), buf_len);
    return;
  }
  cmc_report_ls_state_hb_s rec;
  // Working on a local copy makes the alignment of pBuf irrelevant and lets the terminators be
  // forced without writing into the message.
  memcpy(&rec, pBuf, sizeof(rec));
  rec.dsName[sizeof(rec.dsName) - 1] = '\0';
  rec.md_name[sizeof(rec.md_name) - 1] = '\0';
  rec.cluster_name[sizeof(rec.cluster_name) - 1] = '\0';
  cm_clientReportStateFnInner(rec.serverLsId, rec.cluster_name, rec.md_name, rec.clientLsId, rec.dsName,
                              rec.masterVersion);
}
