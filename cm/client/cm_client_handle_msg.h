// The CM server messages a client process takes: the table that names each type's handler, manager,
// flow limits and check, and the two checks that tie a message to the receiving local service's
// session and, for role commands, to the order and origin of the master's messages.
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "msg/cm_communicate.h"
#include "msg/cmc_server_client_codec.h"

namespace torvo::cm::client {
class local_service;
}

// Registers the table with the dispatcher: 0, or -1 when any row was refused.
s32 cm_client_reg_msg_handle(void);
// The rows, in registration order (for the dispatcher and its tests).
const cm_msg_reg_info_s *cm_client_msg_rows(u32 *num);

// Session only: a message of the current session passes whatever its number.
s32 cm_client_msg_check_session(u32 src_ls_id, u32 dst_ls_id, u64 session_id, u64 snd_no, u64 op_code,
                                u64 send_time, tvuc_eid_t srcEid, u8 isBackEndMsg);
// Session, a send number above every one accepted before, and the current master as sender.
s32 cm_client_msg_check_sno(u32 src_ls_id, u32 dst_ls_id, u64 session_id, u64 snd_no, u64 op_code,
                            u64 send_time, tvuc_eid_t srcEid, u8 isBackEndMsg);
// 1 before the library's common resources are set up (the message is dropped), else the local
// service's verdict (0 or an EN_SESSION_RETCODE); -401 when the LS is gone.
s32 cm_client_update_msg_no(u32 src_ls_id, u32 dst_ls_id, u64 session_id, u64 snd_no, u64 op_code, u32 check_sno);

// Heartbeat answers (type 54), on the HB manager's thread without the big lock: the master's answer
// refreshes the service's session, master, parameters and global clock; a broadcast answer records
// that the server heard the service.
void cm_client_handle_hb_ex_ack_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
// A body and the library's common resources: 0, else -1.
s32 cm_L_client_check_hb_ack(const char *pBuf, u32 buf_len);
// A master answer: it says so, or carries a session or a master version.
bool cm_client_is_master_hb_rsp(const CM_HB_RSP_S *rsp);
void CmHandleMasterHbRsp(const CM_HB_RSP_S *rsp, u32 cm_master_ls_id);
void cm_handleBroadCastHbRsp(const CM_HB_RSP_S *rsp, u32 serverLsId);
// The master's global clock tick to the service and its clients; none, or one below the service's,
// changes nothing.
void cm_updateClockTick(const CM_HB_RSP_S *rsp, const std::shared_ptr<torvo::cm::client::local_service> &ls);

// The common resources of the client library: set by its module start-up once they exist, cleared
// before they go. Read by the checks on the receiving thread.
s32 is_client_common_init(void);
void cm_client_set_common_init(s32 inited);
