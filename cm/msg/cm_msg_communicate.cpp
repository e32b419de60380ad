// Set-up and teardown of the messaging layer shared by the CM users of the process, and the
// registration of their endpoints.
#include <mutex>

#include "cm_communicate.h"
#include "cm_msg_adapter.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_tracepoint.h"
#include "tvax_atomic.h"

// The state of the one layer in the process: user_flag holds a bit per started user type, and
// startFlag says whether the layer is up. cm_msg_communicate_init builds the layer for the first
// user and only adds a bit for later ones; cm_msg_communicate_finit clears a bit and takes the
// layer down with the last. Both work under g_setup_mutex.
cm_msg_communicate_global_s g_cm_msg_communicate_mgr = {};

namespace {

cm_msg_communicate_global_s &g_comm = g_cm_msg_communicate_mgr;
// Users start and stop from their own threads; one layer change at a time.
std::mutex g_setup_mutex;

// User type t owns bit t of user_flag. The callers have already checked that t is below
// CM_MSG_USER_TYPE_BUTT.
void cm_msg_set_user_flag(u32 user_type) { tvax_set_bit(user_type, &g_comm.user_flag); }
void cm_msg_clear_user_flag(u32 user_type) { tvax_clear_bit(user_type, &g_comm.user_flag); }

}  // namespace

// Memory comes up before the net adapter, and is given back if the net adapter fails, so a failed
// call leaves neither running. Those two failures both return -1; the real code of the memory step
// is only in the log.
s32 cm_msg_net_adpater_init(u32 lsId, u32 user_type) {
  CM_LOG(CM_LOG_INFO, "cm_msg_net_adpater_init");
  s32 ret = CmInitCurrentProcessInfo(__func__);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "init umm mem failed (%d).", ret);
    return ret;
  }
  const bool needMemLock = CmIsSecondLevelProc();
  CM_LOG(CM_LOG_INFO, "Need Lock mem (%s), module type (%u).", needMemLock ? "true" : "false", user_type);
  ret = cm_adapter_init_umm(CM_MODULE_ID, needMemLock);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_adapter_init_umm failed(%d).", ret);
    return -1;
  }
  if (cm_netAdapterInit(lsId, user_type, needMemLock) != 0) {
    (void)cm_adapter_fini_umm();
    CM_LOG(CM_LOG_ERR, "cm_netAdapterInit failed");
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "init net adapter ok");
  return 0;
}

void cm_msg_net_adpater_finit(void) {
  CM_LOG(CM_LOG_INFO, "cm_msg_net_adpater_finit");
  (void)cm_netAdapterFinit();
  (void)cm_adapter_fini_umm();
  CM_LOG(CM_LOG_INFO, "fini net adapter ok");
}

s32 cm_msg_communicate_init(u32 lsId, u32 mid, cm_msg_get_send_info_fn get_send_info_fn,
                            cm_msg_get_valid_eid_obj_fn get_eid_obj_fn, u32 user_type, s32 isOnlyReqThread) {
  if (user_type >= CM_MSG_USER_TYPE_BUTT) return -1;
  std::lock_guard<std::mutex> lock(g_setup_mutex);
  cm_msg_set_user_flag(user_type);
  // The layer is already up, so this user's LS, mid, functions and thread choice are ignored; the
  // first user's stay in force. Its bit was set just above, so the layer now waits for it too.
  if (g_comm.startFlag == 1) return 0;
  g_comm.mid = static_cast<u16>(mid);
  CM_LOG(CM_LOG_INFO, "Init cm_msg_communicate_init begin.");
  s32 ret = cm_msg_mgr_global_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Init cm_msg_handle_mgr_init failed");
    return ret;
  }
  ret = cm_msg_adapter_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_msg_adapter_init failed, ret=%d.", ret);
    cm_msg_mgr_global_fini();
    return ret;
  }
  ret = cm_msg_schedule_init(isOnlyReqThread != 0);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Init cm_msg_schedule_init failed");
    cm_msg_mgr_global_fini();
    cm_msg_adapter_finit();
    return ret;
  }
  ret = cm_msg_net_adpater_init(lsId, user_type);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_msg_net_adapter_init failed");
    // The scheduler's threads go first: they still reach into the managers.
    cm_msg_schedule_finit();
    cm_msg_adapter_finit();
    cm_msg_mgr_global_fini();
    return ret;
  }
  g_comm.get_send_info_fn = get_send_info_fn;
  g_comm.get_eid_obj_fn = get_eid_obj_fn;
  cm_msg_set_send_info_fn(get_send_info_fn);
  // Set last, so that after a failed start the flag is still 0 and the next call tries the whole
  // set-up again.
  g_comm.startFlag = 1;
  return 0;
}

s32 cm_msg_communicate_finit(u32 user_type) {
  if (user_type >= CM_MSG_USER_TYPE_BUTT) return 0;
  std::lock_guard<std::mutex> lock(g_setup_mutex);
  if (g_comm.startFlag == 0) return 0;
  // Clearing a bit that was not set changes nothing, so stopping a user type that never started
  // does no harm to the others.
  cm_msg_clear_user_flag(user_type);
  // The point's hook writes a pointer: it gets one of its own, and a none written there clears the
  // whole user-flag word, so the layer goes down while other users remain.
  void *users_left = &g_comm;
  if (CM_TRACEPOINT("CM_SERVER_COMMUNITE_FINIT_392_0", CM_TP_QUIET, &users_left) && users_left == nullptr) {
    g_comm.user_flag = 0;
  }
  // With bits 0 and 2 set the word is 5; when user 0 stops it is 4 and the layer stays. Only when
  // user 2 stops as well does it reach 0.
  if (g_comm.user_flag != 0) return 0;
  g_comm.startFlag = 0;
  // The scheduler's threads stop before the managers they use. The net adapter and its memory go
  // last, so the other parts still have them while they shut down.
  cm_msg_schedule_finit();
  cm_msg_mgr_global_fini();
  cm_msg_adapter_finit();
  cm_msg_net_adpater_finit();
  g_comm.pMsgObj = nullptr;
  cm_msg_set_uvo_msg_obj(nullptr);
  cm_msg_set_send_info_fn(nullptr);
  CM_LOG(CM_LOG_INFO, "cm_msg fini ok");
  return 0;
}

s32 cm_msg_regedit_eid_cm(u32 ls_id, u32 mid, u32 sub_mid, u32 reg_type, char *ip, char *be_addr,
                          char *manager_ip, void **ppMsgObj) {
  CM_NET_REG_PARAM_S p{};
  p.lsid = ls_id;
  p.mid = mid;
  p.submid = sub_mid;
  p.ip = ip;
  p.be_addr = be_addr;
  p.manager_ip = manager_ip;
  // Requests and responses arriving at the endpoint go to separate handlers; the uvo variant
  // differs in the request handler and shares the response one.
  p.recvCallback = {cm_req_msg_recv_callback, cm_msg_handle_rsp_callback};
  return cm_netAdapterReg(&p, reg_type, ppMsgObj);
}

// Besides registering, keeps the endpoint object for the layer's own use, until
// cm_msg_communicate_finit clears it. With a null ppMsgObj the object kept before stays.
s32 cm_msg_regedit_eid_uvo(u32 ls_id, u32 mid, u32 sub_mid, u32 reg_type, char *ip, void **ppMsgObj) {
  CM_NET_REG_PARAM_S p{};
  p.lsid = ls_id;
  p.mid = mid;
  p.submid = sub_mid;
  p.ip = ip;
  p.recvCallback = {cm_msg_uvo_msg_handle, cm_msg_handle_rsp_callback};
  const s32 ret = cm_netAdapterReg(&p, reg_type, ppMsgObj);
  if (ppMsgObj != nullptr) {
    g_comm.pMsgObj = *ppMsgObj;
    cm_msg_set_uvo_msg_obj(*ppMsgObj);
  }
  return ret;
}
