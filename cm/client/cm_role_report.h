// The drop and rise reports a client sends its CM master once the process's command handler has
// carried the change out (commands 46 and 48).
#pragma once

#include "common/cm_types.h"

namespace torvo {
namespace cm {
namespace client {
class cm_client;
}  // namespace client
}  // namespace cm
}  // namespace torvo

// Report retcode for the client's DS name from LS srcLsId to master dstLsId, as a response on the
// LS's message object pMsgObj. An encode failure sends nothing; the send's result is not looked at.
void cm_sendDropRspComm(u32 srcLsId, u32 dstLsId, const void *pMsgObj, int32 retcode, u64 serialNum,
                        const char *ds_name);
void cm_sendRiseRspComm(u32 srcLsId, u32 dstLsId, const void *pMsgObj, int32 retcode, u64 serialNum,
                        const char *ds_name);

// The client's answer to its LS's current master (0 success, -1 failure), serial number 0; nothing is sent
// when the client's LS is gone.
void cm_sendRiseRsp(torvo::cm::client::cm_client *client, int32 retcode);
void cm_sendDropRsp(torvo::cm::client::cm_client *client, int32 retcode);
