// Client instances.
#include "cm_client_instance.h"

#include "adapter/cm_adapter.h"
#include "cm_client_handle_msg.h"
#include "cm_client_manager.h"
#include "cm_client_view_event.h"
#include "cm_norvane_client.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cpp/cm_scope_guard.h"
#include "tvax_sys.h"

using namespace torvo::cm::client;

namespace {

// Opens and closes client instances, and holds small helpers that find a host's master LS, map
// error results and check view names. An open finds or creates the server info for the host, then
// the local service in it, then a client attached to that service, all under the big lock. A close
// takes the client out of the manager first, stops its runner without the lock, then retakes the
// lock to detach it from its local service.
bool IsMdomain(const CM_REG_COMMON_LS_S *ls) { return ls->clientType == CM_CLIENT_TYPE_MDOMAIN; }

}  // namespace

s32 cm_client_instance_init(u32 *cur_client_id, const char *host, const char *localIp, CM_REG_COMMON_LS_S *ls) {
  const s32 ret = cm_client_alloc_new_instance(cur_client_id, host, localIp, ls);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_client_alloc_new_instance failed");
    return ret;
  }
  return 0;
}

s32 cm_client_alloc_new_instance(u32 *cur_client_id, const char *host, const char *localIp, CM_REG_COMMON_LS_S *ls) {
  CM_BIG_LOCK();
  // Declared before the shared_ptrs below and so destroyed after them: each return drops those
  // references with the lock still held.
  torvo::scope_guard unlock([] { CM_BIG_UNLOCK(); });
  cm_server_info_manager *registry = cm_server_info_manager::get_instance();
  if (registry == nullptr) return -1;
  std::shared_ptr<cm_server_info> cms = registry->create_cm_server_info(host, ls->clusterName);
  if (cms == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_get_client_global_by_host failed, host=%s", host != nullptr ? host : "");
    return -1;
  }
  std::shared_ptr<local_service> ls_inst = cm_get_exist_local_service(cms, ls);
  if (ls_inst != nullptr) return cm_client_deal_repeat_alloc_inst_request(cms, ls_inst, cur_client_id, localIp, ls);
  return cm_client_deal_fresh_alloc_inst_request(cms, ls_inst, cur_client_id, localIp, ls);
}

// An mdomain service is looked up by virtual DS name and LS id, others by LS id alone: two mdomain
// opens of LS 7 under names a and b use different keys.
std::shared_ptr<local_service> cm_get_exist_local_service(const std::shared_ptr<cm_server_info> &cms,
                                                          CM_REG_COMMON_LS_S *ls) {
  if (IsMdomain(ls)) return cms->get_local_service(torvo::string(ls->virtualDsName), ls->lsId);
  return cms->get_local_service(ls->lsId);
}

int32 cm_client_deal_repeat_alloc_inst_request(const std::shared_ptr<cm_server_info> &,
                                               const std::shared_ptr<local_service> &ls_inst, u32 *cur_client_id,
                                               const char *, CM_REG_COMMON_LS_S *ls) {
  // The LS keeps the local address of the open that made it.
  if (cm_client_instance_create_client(ls, ls_inst, cur_client_id) != 0) return -1;
  // Sent only once the new client is attached to the service.
  ls_inst->send_create_client_event();
  return 0;
}

int32 cm_client_deal_fresh_alloc_inst_request(const std::shared_ptr<cm_server_info> &cms,
                                              const std::shared_ptr<local_service> &, u32 *cur_client_id,
                                              const char *localIp, CM_REG_COMMON_LS_S *ls) {
  // Must use the same key as cm_get_exist_local_service, or a later open would not find this
  // service.
  std::shared_ptr<local_service> created =
      IsMdomain(ls) ? cms->create_local_service(torvo::string(ls->virtualDsName), ls->lsId, localIp, ls->clientType)
                    : cms->create_local_service(ls->lsId, localIp, ls->clientType);
  if (created == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: createNewLocalService failed, ls_id=%u.", ls->lsId);
    return -1;
  }
  const s32 ret = cm_client_instance_create_client(ls, created, cur_client_id);
  if (ret != 0) return ret;
  // The service is told to start work only once its first client is attached.
  created->send_start_work_event();
  return 0;
}

// The id is handed out only after both the manager and the LS have accepted the client; on failure
// *client_id keeps its old value.
s32 cm_client_instance_create_client(CM_REG_COMMON_LS_S *ls, const std::shared_ptr<local_service> &ls_inst,
                                     u32 *client_id) {
  cm_client_manager *manager = cm_client_manager::get_instance();
  std::shared_ptr<cm_client> client = manager->create_client(ls, ls_inst);
  if (client == nullptr) return -1;
  if (ls_inst->add_new_client(client) != 0) {
    // Refused by its LS: no caller got the id, so it must not stay taken.
    (void)manager->remove_client(client->get_client_id());
    return -1;
  }
  *client_id = client->get_client_id();
  return 0;
}

s32 cm_client_instance_finit(u32 cur_client_id) {
  CM_LOG(CM_LOG_INFO, "CM_closeClientForLs, client_id=%u.", cur_client_id);
  // Without the common part no lookup is made and the call returns 0, whereas an unknown id
  // further down returns 1.
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "CM_closeClientForLs failed common part is not init, client_id=%u.", cur_client_id);
    return 0;
  }
  CM_BIG_LOCK();
  // The returned shared_ptr keeps the client alive after the manager has let go of it, through the
  // unlocked stop below.
  std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->remove_client(cur_client_id);
  if (client == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_closeClientForLs failed not found ls, client_id=%u.", cur_client_id);
    CM_BIG_UNLOCK();
    return 1;
  }
  // The runner may be inside the process's command handler, which may need the big lock.
  CM_BIG_UNLOCK();
  client->stop_runner();
  CM_BIG_LOCK();
  cmc_clearGlobalClockRecord(cur_client_id);
  if (std::shared_ptr<local_service> ls = client->get_local_service()) {
    ls->remove_client(client);
    deleteNoSubView();
  }
  CM_BIG_UNLOCK();
  return 0;
}

int32 cm_client_get_cms_master_withlock(char *host, u32 *master_ls_id) {
  CM_BIG_LOCK();
  const int32 ret = cm_client_get_cms_master_by_srv_lsid(host, master_ls_id);
  CM_BIG_UNLOCK();
  return ret;
}

// Takes no lock itself; cm_client_get_cms_master_withlock wraps it for callers that do not hold
// the big lock. host is tried first as the key of a local service group, then converted to a
// number and narrowed to 32 bits as a server LS id.
int32 cm_client_get_cms_master_by_srv_lsid(char *host, u32 *master_ls_id) {
  if (host == nullptr || master_ls_id == nullptr) return 1;
  if (std::shared_ptr<local_service_group> group = cm_server_info_manager::get_instance()->get_local_service_group(host)) {
    *master_ls_id = group->get_master_lsid();
    return 0;
  }
  const u32 srv_lsid = static_cast<u32>(tvax_str_tou64(host));
  std::shared_ptr<cm_server_info> cms = cm_get_client_global_by_srv_lsid(srv_lsid);
  if (cms == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: get cms failed, srv_lsid=%u host=%s", srv_lsid, host);
    return 1;
  }
  *master_ls_id = cms->get_master_lsid();
  return 0;
}

// CM_ERR_MALLOC_FAIL with a callback goes to the timer setup, whose own result is returned. The
// same code with a null callback, like other nonzero results, becomes CM_ERROR_CODE_FAIL.
int32 cm_client_deal_err_code(CM_RESULT_CALLBACK callback, void *ctx, int32 result) {
  if (result == 0) return 0;
  if (result == CM_ERR_MALLOC_FAIL && callback != nullptr) return cm_client_setup_timer_out_result(callback, ctx);
  return CM_ERROR_CODE_FAIL;
}

// Same mapping as cm_client_deal_err_code, for the callback type that carries data.
int32 CmcDealErrCodeWithData(CM_RESULT_DATA_CALLBACK callback, void *ctx, int32 result) {
  if (result == 0) return 0;
  if (result == CM_ERR_MALLOC_FAIL && callback != nullptr) return CmcSetupTimeoutResultData(callback, ctx);
  return CM_ERROR_CODE_FAIL;
}

s32 cmc_check_view_name(const char *view_name) {
  // A view is a DS's view: a name is needed to find it (the records keep at most 31 characters of it).
  if (view_name == nullptr || view_name[0] == '\0') {
    // The pointer is logged, not the text, which tells a null name from an empty one.
    CM_LOG(CM_LOG_ERR, "bad input, view_name=%p", static_cast<const void *>(view_name));
    return 1;
  }
  return 0;
}
