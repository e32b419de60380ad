// The server-message table of the client and its checks.
#include "cm_client_handle_msg.h"

#include <atomic>

#include "cm_client_bootstrap.h"
#include "cm_client_dbg_msg.h"
#include "cm_client_manager.h"
#include "cm_client_report_req.h"
#include "cm_client_role_cmd.h"
#include "cm_local_service.h"
#include "common/cm_log.h"

using torvo::cm::client::cm_get_client_instance_by_srv_lsid;
using torvo::cm::client::local_service;

namespace {

std::atomic<s32> g_common_init{0};

constexpr cm_flow_ctrl_param_s kCtrlFlow = {1, CM_MSG_DROP_NEW, 20, 5};

// The types whose handlers are built; rows join as their handlers do.
cm_msg_reg_info_s g_cm_client_msg_reg_info[] = {
    {CM_MSG_TYPE_HB_EX_ACK, "CM_MSG_TYPE_HB_EX_ACK", cm_client_handle_hb_ex_ack_fn, CM_MSG_HB,
     {1, CM_MSG_DROP_OLD, 500, 50}, cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_VERSION_DISMATCH, "CM_MSG_TYPE_VERSION_DISMATCH", cm_handle_version_dismatch, CM_MSG_CTRL, kCtrlFlow,
     cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_RESET_LASTHB_TIME, "CM_MSG_TYPE_RESET_LASTHB_TIME", cm_client_handle_reset_lasthb_fn, CM_MSG_HB,
     kCtrlFlow, cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_CMC_BOOTSTRAP_ACK, "CM_MSG_TYPE_CMC_BOOTSTRAP_ACK", cm_client_handle_bootstrap_ack_fn, CM_MSG_CTRL,
     kCtrlFlow, cm_flow_ctrl_add, nullptr},
    {MA_CMD_TYPE_PRUV, "MA_CMD_TYPE_PRUV", cm_msg_mgr_handle_pruv, CM_MSG_REQ, {1, CM_MSG_DROP_NEW, 200, 10},
     cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_ROLE_SWITCH_TO_SLAVE, "CM_MSG_TYPE_ROLE_SWITCH_TO_SLAVE", cm_client_drop_ls_fn, CM_MSG_CTRL, kCtrlFlow,
     cm_flow_ctrl_add, cm_client_msg_check_sno},
    {CM_MSG_TYPE_ROLE_SWITCH_TO_MASTER, "CM_MSG_TYPE_ROLE_SWITCH_TO_MASTER", cm_client_rise_ls_fn, CM_MSG_CTRL,
     kCtrlFlow, cm_flow_ctrl_add, cm_client_msg_check_sno},
    {CM_MSG_TYPE_CMC_REPORT_BUSINESS_STATE, "CM_MSG_TYPE_CMC_REPORT_BUSINESS_STATE", cm_client_report_state_fn,
     CM_MSG_CTRL, kCtrlFlow, cm_flow_ctrl_add, cm_client_msg_check_session},
    {CM_MSG_TYPE_DBG_START_CMC_HB, "CM_MSG_TYPE_DBG_START_CMC_HB", cm_client_dbg_start_hb_fn, CM_MSG_CTRL, kCtrlFlow,
     cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_DBG_STOP_CMC_HB, "CM_MSG_TYPE_DBG_STOP_CMC_HB", cm_client_dbg_stop_hb_fn, CM_MSG_CTRL, kCtrlFlow,
     cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_DBG_SET_CMC_RISE_STATE, "CM_MSG_TYPE_DBG_SET_CMC_RISE_STATE", cm_client_dbg_set_rise_state_fn,
     CM_MSG_CTRL, kCtrlFlow, cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_DBG_SET_CMC_DROP_STATE, "CM_MSG_TYPE_DBG_SET_CMC_DROP_STATE", cm_client_dbg_set_drop_state_fn,
     CM_MSG_CTRL, kCtrlFlow, cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_DBG_REPORT_CMC_STATE, "CM_MSG_TYPE_DBG_REPORT_CMC_STATE", cm_client_dbg_report_state_fn, CM_MSG_CTRL,
     kCtrlFlow, cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_DBG_SET_CMC_RESTART, "CM_MSG_TYPE_DBG_SET_CMC_RESTART", cm_client_dbg_restart_fn, CM_MSG_CTRL,
     kCtrlFlow, cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_DBG_MUTIL_REPORT_STATE, "CM_MSG_TYPE_DBG_MUTIL_REPORT_STATE", cm_client_dbg_mutil_report_fn,
     CM_MSG_CTRL, kCtrlFlow, cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_DBG_CMC_SUBSCRIBE, "CM_MSG_TYPE_DBG_CMC_SUBSCRIBE", cm_client_dbg_subscribe_fn, CM_MSG_CTRL, kCtrlFlow,
     cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_DBG_CMC_UNSUBSCRIBE, "CM_MSG_TYPE_DBG_CMC_UNSUBSCRIBE", cm_client_dbg_unsubscribe_fn, CM_MSG_CTRL,
     kCtrlFlow, cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_DBG_REPORT_DS_STATE, "CM_MSG_TYPE_DBG_REPORT_DS_STATE", cm_client_dbg_report_ds_state_fn, CM_MSG_CTRL,
     kCtrlFlow, cm_flow_ctrl_add, nullptr},
    {CM_MSG_TYPE_DBG_CMC_OPEN, "CM_MSG_TYPE_DBG_CMC_OPEN", cm_dbgOpenClient, CM_MSG_CTRL, kCtrlFlow, cm_flow_ctrl_add,
     nullptr},
    {CM_MSG_TYPE_DBG_CMC_CLOSE, "CM_MSG_TYPE_DBG_CMC_CLOSE", cm_dbgCloseClient, CM_MSG_CTRL, kCtrlFlow,
     cm_flow_ctrl_add, nullptr},
    {MA_CMD_TYPE_DBG_GET_LSVIEW, "MA_CMD_TYPE_DBG_GET_LSVIEW", cm_client_dbg_get_lsview_fn, CM_MSG_REQ, kCtrlFlow,
     cm_flow_ctrl_add, nullptr},
};

constexpr u32 kRows = sizeof(g_cm_client_msg_reg_info) / sizeof(g_cm_client_msg_reg_info[0]);

}  // namespace

s32 cm_client_reg_msg_handle(void) { return cm_regMsgHandleFn(g_cm_client_msg_reg_info, kRows); }

const cm_msg_reg_info_s *cm_client_msg_rows(u32 *num) {
  *num = kRows;
  return g_cm_client_msg_reg_info;
}

s32 is_client_common_init(void) { return g_common_init.load(std::memory_order_acquire); }

void cm_client_set_common_init(s32 inited) { g_common_init.store(inited != 0 ? 1 : 0, std::memory_order_release); }

s32 cm_client_update_msg_no(u32 src_ls_id, u32 dst_ls_id, u64 session_id, u64 snd_no, u64 op_code, u32 check_sno) {
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "g_common_start_flag failed.");
    return 1;
  }
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_srv_lsid(src_ls_id, CM_DEFAULT_GROUP_NAME, dst_ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_WARN, "srv ls[%u], local ls[%u] is remove.", src_ls_id, dst_ls_id);
    return CM_MSG_NO_INVALID;
  }
  return ls->update_communicate_info(src_ls_id, session_id, snd_no, op_code, check_sno);
}

s32 cm_client_msg_check_session(u32 src_ls_id, u32 dst_ls_id, u64 session_id, u64 snd_no, u64 op_code, u64,
                                tvuc_eid_t, u8) {
  return cm_client_update_msg_no(src_ls_id, dst_ls_id, session_id, snd_no, op_code, 0);
}

s32 cm_client_msg_check_sno(u32 src_ls_id, u32 dst_ls_id, u64 session_id, u64 snd_no, u64 op_code, u64, tvuc_eid_t,
                            u8) {
  return cm_client_update_msg_no(src_ls_id, dst_ls_id, session_id, snd_no, op_code, 1);
}
