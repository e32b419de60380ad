// Role commands: rise and drop notices to the role machine, role changes to the command runner, the
// runner's results back to the role machine, and the command-log rule.
#include "cm_client_role_cmd.h"

#include <string.h>

#include <mutex>

#include "cm_client.h"
#include "cm_client_fsm.h"
#include "cm_client_handle_msg.h"
#include "cm_client_inner_msg.h"
#include "cm_client_manager.h"
#include "cm_local_service.h"
#include "cm_role_report.h"
#include "cm_server_info.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "msg/cmc_server_client_codec.h"

using namespace torvo::cm::client;

namespace {

std::shared_ptr<cm_client> role_notice_client(const char *cluster_name, const char *md_name, u32 ls_id,
                                              const char *ds_name, tvuc_eid_t src_eid) {
  return strcmp(cluster_name, CMC_DEFAULT_CLUSTER_NAME) == 0
             ? cm_get_client_virtual_have_command_by_srv_eid(src_eid, md_name, ls_id, ds_name)
             : cm_get_client_virtual_have_command_by_cluster_name(cluster_name, md_name, ls_id, ds_name);
}

std::shared_ptr<local_service_group> group_of_path(const char *cm_path) {
  std::shared_ptr<local_service_group> group = cm_server_info_manager::get_instance()->get_local_service_group(cm_path);
  if (group == nullptr) CM_LOG(CM_LOG_ERR, "CMC: no server information for cm_path=%s.", cm_path);
  return group;
}

void copy_bounded(char *dst, size_t room, const char *src) {
  memset(dst, 0, room);
  memcpy(dst, src, strnlen(src, room - 1));
}

void cmc_fill_command_ctx(CMC_COMMAND_CTX_S *ctx, CM_LS_COMMAND_TYPE_E type, CM_HANDLE_COMMAND handleFn,
                          const char *cm_path, u32 lsId, u64 version, const char *dsName, u32 clientId,
                          u64 sessionId) {
  ctx->type = type;
  ctx->handleFn = handleFn;
  copy_bounded(ctx->cm_path, sizeof(ctx->cm_path), cm_path);
  ctx->lsId = lsId;
  ctx->version = version;
  copy_bounded(ctx->dsName, sizeof(ctx->dsName), dsName);
  ctx->clientId = clientId;
  ctx->sessionId = sessionId;
}

s32 failure_event(CM_LS_COMMAND_TYPE_E type) {
  return type == CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER ? FSM_EVENT_CM_CLIENT_RISE_FAIL : FSM_EVENT_CM_CLIENT_DROP_FAIL;
}

// A command of a client that cannot start: the machine leaves RISE or DROP with the failure answer
// rather than waiting for a result that never comes. Big lock held.
void command_not_started(const std::shared_ptr<cm_client> &client, CM_LS_COMMAND_TYPE_E type) {
  (void)fsmSendEvent(client->get_role_inst(), static_cast<u32>(failure_event(type)), nullptr);
}

void cm_client_handle_role_change(const CM_CLIENT_ROLE_CHANGE_S *rec, CM_LS_COMMAND_TYPE_E type) {
  std::shared_ptr<local_service_group> group = group_of_path(rec->cm_path);
  if (group == nullptr) return;
  std::shared_ptr<cm_client> client = cm_get_client_virtual_have_command_by_group(group, rec->ls_id, rec->ds_name);
  if (client == nullptr) {
    CM_LOG(CM_LOG_WARN, "Ls=%u, ds_name=%s is remove.", rec->ls_id, rec->ds_name);
    return;
  }
  CM_HANDLE_COMMAND handle = client->get_handle_command_fn();
  CMC_COMMAND_RUNNER_S *runner = client->get_runner();
  if (handle == nullptr || runner == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: handleCommand=%p or commandRunner=%p is NULL", reinterpret_cast<void *>(handle),
           static_cast<void *>(runner));
    return;
  }
  CMC_COMMAND_CTX_S *ctx = cmc_command_ctx_malloc();
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: malloc command ctx failed");
    command_not_started(client, type);
    return;
  }
  std::shared_ptr<local_service> ls = client->get_local_service();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: get local service failed");
    cmc_command_ctx_free(ctx, nullptr);
    command_not_started(client, type);
    return;
  }
  cmc_fill_command_ctx(ctx, type, handle, rec->cm_path, rec->ls_id, rec->version, rec->ds_name,
                       client->get_client_id(), ls->get_session_id());
  if (cmc_command_runner_is_running(runner) != 0) {
    CM_LOG(CM_LOG_INFO, "CMC: cmc_command_runner is runing cache command");
    if (cmc_command_runner_cache(runner, ctx) != 0) {
      cmc_command_ctx_free(ctx, nullptr);
      command_not_started(client, type);
    }
    return;
  }
  if (cmc_command_runner_run(runner, ctx) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cmc_command_runner_put commandCtx failed");
    cmc_command_ctx_free(ctx, nullptr);
    command_not_started(client, type);
    return;
  }
  cmc_command_runner_set_running(runner);
}

void role_change_fn(char *pBuf, u32 buf_len, CM_LS_COMMAND_TYPE_E type) {
  if (pBuf == nullptr || buf_len < sizeof(CM_CLIENT_ROLE_CHANGE_S)) return;
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "is_client_common_init() failed.");
    return;
  }
  CM_CLIENT_ROLE_CHANGE_S rec;
  memcpy(&rec, pBuf, sizeof(rec));
  rec.ds_name[sizeof(rec.ds_name) - 1] = '\0';
  rec.cm_path[sizeof(rec.cm_path) - 1] = '\0';
  cm_client_handle_role_change(&rec, type);
}

// The command-log records: one per DS name, the first 7 names of the process.
constexpr u32 kCommandLogRecords = 7;
constexpr u32 kCommandLogSuppressed = 119;
constexpr u64 kCommandLogSlowUs = 200000;

struct CMC_COMMAND_LOG_RECODE_S {
  char dsName[128];
  int32 valid;
  CM_LS_COMMAND_TYPE_E last_type;
  u32 last_result;
  u32 count;
  std::mutex cmc_command_log_lock;
};
CMC_COMMAND_LOG_RECODE_S g_cmc_command_cb_record[kCommandLogRecords];

}  // namespace

bool cmc_isNeedPrintCommandLog(const char *dsName, CM_LS_COMMAND_TYPE_E type, u32 retval, u64 timeIntval) {
  if (timeIntval >= kCommandLogSlowUs) return true;
  for (CMC_COMMAND_LOG_RECODE_S &r : g_cmc_command_cb_record) {
    std::lock_guard<std::mutex> g(r.cmc_command_log_lock);
    if (r.valid == 0) {
      copy_bounded(r.dsName, sizeof(r.dsName), dsName);
      r.valid = 1;
      r.last_type = type;
      r.last_result = retval;
      r.count = 1;
      return true;
    }
    if (strncmp(r.dsName, dsName, sizeof(r.dsName)) != 0) continue;
    if (r.last_result == retval && r.last_type == type && r.count <= kCommandLogSuppressed) {
      ++r.count;
      return false;
    }
    r.last_type = type;
    r.last_result = retval;
    r.count = 0;
    return true;
  }
  return false;
}

void cm_client_drop_ls_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (pBuf == nullptr || buf_len == 0 || msgCtx == nullptr) return;
  cms_notify_role_to_slave_req_t *req = nullptr;
  if (decodeNotifyRoleToSlaveReq(pBuf, buf_len, &req) != 0 || req == nullptr) {
    CM_LOG(CM_LOG_ERR, "decode notify role to slave req failed.");
    freeNotifyRoleToSlaveReq(req);
    return;
  }
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "is_client_common_init() failed.");
    freeNotifyRoleToSlaveReq(req);
    return;
  }
  const tvuc_eid_t src_eid = msgCtx->commCtx.srcEid;
  std::shared_ptr<cm_client> client =
      role_notice_client(req->cluster_name, req->md_name, req->cur_master.ls_id, req->ds_name, src_eid);
  if (client == nullptr) {
    CM_LOG(CM_LOG_ERR, "virtual_client not found:srv_eid:0x%llx, maste lsid:%u, ds_name:%s cluster_name=%s.",
           static_cast<unsigned long long>(src_eid), req->cur_master.ls_id, req->ds_name, req->cluster_name);
  } else {
    client->clear_cache_master_version();
    (void)fsmSendEvent(client->get_role_inst(), FSM_EVENT_CM_CLIENT_DROP, nullptr);
  }
  freeNotifyRoleToSlaveReq(req);
}

void cm_client_rise_ls_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (pBuf == nullptr || buf_len == 0 || msgCtx == nullptr) return;
  cms_notify_role_to_master_req_t *req = nullptr;
  if (decodeNotifyRoleToMasterReq(pBuf, buf_len, &req) != 0 || req == nullptr) {
    CM_LOG(CM_LOG_ERR, "decode notify role to master req failed.");
    freeNotifyRoleToMasterReq(req);
    return;
  }
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "is_client_common_init() failed.");
    freeNotifyRoleToMasterReq(req);
    return;
  }
  const tvuc_eid_t src_eid = msgCtx->commCtx.srcEid;
  std::shared_ptr<cm_client> client =
      role_notice_client(req->cluster_name, req->md_name, req->new_master.ls_id, req->ds_name, src_eid);
  if (client == nullptr) {
    CM_LOG(CM_LOG_INFO, " virtual_client not found:srv_eid:0x%llx, new maste lsid:%u, ds_name:%s, cluster_name=%s",
           static_cast<unsigned long long>(src_eid), req->new_master.ls_id, req->ds_name, req->cluster_name);
  } else if (fsmGetState(client->get_role_inst()) == CM_CLIENT_ROLE_STATE_MASTER) {
    cm_sendRiseRsp(client.get(), 0);
  } else {
    CM_LOG(CM_LOG_INFO, "CM: update cache master version=%lu client_id=%u", req->version, client->get_client_id());
    client->update_cache_master_version(req->version);
    (void)fsmSendEvent(client->get_role_inst(), FSM_EVENT_CM_CLIENT_RISE, nullptr);
  }
  freeNotifyRoleToMasterReq(req);
}

void cm_client_set_ls_rise_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *) {
  role_change_fn(pBuf, buf_len, CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER);
}

void cm_client_set_ls_drop_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *) {
  role_change_fn(pBuf, buf_len, CM_LS_COMMAND_TYPE_MASTER_TO_SLAVE);
}

void cm_client_handle_drop_command_result(const std::shared_ptr<cm_client> &client, int32 retval) {
  std::shared_ptr<local_service> ls = client->get_local_service();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "pClient_instance is nullptr, client_id=%u", client->get_client_id());
    return;
  }
  int32 result = retval;
  if (ls->cmc_debug.is_drop_success == 0) {
    CM_LOG(CM_LOG_INFO, "CMC: debu is drop success set failed");
    result = -1;
  }
  (void)fsmSendEvent(client->get_role_inst(),
                     result == 0 ? FSM_EVENT_CM_CLIENT_DROP_SUCCESS : FSM_EVENT_CM_CLIENT_DROP_FAIL, nullptr);
}

void cm_client_handle_rise_command_result(const std::shared_ptr<cm_client> &client, int32 retval) {
  std::shared_ptr<local_service> ls = client->get_local_service();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "pClient_instance is nullptr, client_id=%u", client->get_client_id());
    return;
  }
  const int32 result = ls->cmc_debug.is_rise_success == 0 ? -1 : retval;
  (void)fsmSendEvent(client->get_role_inst(),
                     result == 0 ? FSM_EVENT_CM_CLIENT_RISE_SUCCESS : FSM_EVENT_CM_CLIENT_RISE_FAIL, nullptr);
}

void cm_client_handle_command_result_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *) {
  if (pBuf == nullptr || buf_len < sizeof(CMC_COMMAND_RESULT_S)) return;
  CMC_COMMAND_RESULT_S result;
  memcpy(&result, pBuf, sizeof(result));
  result.cm_path[sizeof(result.cm_path) - 1] = '\0';
  result.dsName[sizeof(result.dsName) - 1] = '\0';
  CM_LOG(CM_LOG_DEBUG, "CMC: command result retval=%d lsId=%u dsName=%s type=%d", result.retval, result.lsId,
         result.dsName, result.type);
  std::shared_ptr<local_service_group> group = group_of_path(result.cm_path);
  if (group == nullptr) return;
  std::shared_ptr<cm_client> client = cm_get_client_virtual_by_group(group, result.lsId, result.dsName);
  if (client == nullptr) {
    CM_LOG(CM_LOG_WARN, "Ls=%u, ds_name=%s is remove.", result.lsId, result.dsName);
    return;
  }
  if (result.type != 0) {
    cm_client_handle_rise_command_result(client, result.retval);
  } else {
    cm_client_handle_drop_command_result(client, result.retval);
  }
  client->run_cache_command();
}

void cmc_command_failed(const char *cm_path, u32 ls_id, const char *ds_name, CM_LS_COMMAND_TYPE_E type) {
  CM_BIG_LOCK();
  std::shared_ptr<local_service_group> group = group_of_path(cm_path);
  std::shared_ptr<cm_client> client = group != nullptr ? cm_get_client_virtual_by_group(group, ls_id, ds_name) : nullptr;
  if (client != nullptr) {
    command_not_started(client, type);
    client->run_cache_command();
  }
  CM_BIG_UNLOCK();
}
