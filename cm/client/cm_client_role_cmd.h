// Role commands: the master's rise and drop notices, the role changes the role machine posts for the
// client's command runner, the runner's results, and the command-log rule.
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "cm_command_runner.h"
#include "msg/cm_communicate.h"

namespace torvo::cm::client {
class cm_client;
}

// Notices 42 (drop) and 44 (rise), on the CTRL manager's thread under the big lock.
void cm_client_drop_ls_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_rise_ls_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
// Inner messages 65 (rise), 66 (drop) and 73 (a command's result), on the ASYNC manager's thread under
// the big lock.
void cm_client_set_ls_rise_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_set_ls_drop_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_handle_command_result_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);

void cm_client_handle_rise_command_result(const std::shared_ptr<torvo::cm::client::cm_client> &client, int32 retval);
void cm_client_handle_drop_command_result(const std::shared_ptr<torvo::cm::client::cm_client> &client, int32 retval);

// A command of the client's (cm_path, ls id, DS name) that cannot start or whose result cannot be
// posted: its role machine takes the failure event, the runner's mark is cleared and the next cached
// command runs. Takes the big lock.
void cmc_command_failed(const char *cm_path, u32 ls_id, const char *ds_name, CM_LS_COMMAND_TYPE_E type);

// Whether a command's log line is written: always for 200 ms or more; else the first of a run of equal
// outcomes of a DS and every 120th after, for the first 7 DS names of the process.
bool cmc_isNeedPrintCommandLog(const char *dsName, CM_LS_COMMAND_TYPE_E type, u32 retval, u64 timeIntval);
