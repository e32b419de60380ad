// The drop and rise reports a client sends its CM master once the process's command handler has
// carried the change out (commands 46 and 48).
#pragma once

#include "common/cm_types.h"

// Report retcode for the client's DS name from LS srcLsId to master dstLsId, as a response on the
// LS's message object pMsgObj. An encode failure sends nothing; the send's result is not looked at.
void cm_sendDropRspComm(u32 srcLsId, u32 dstLsId, const void *pMsgObj, int32 retcode, u64 serialNum,
                        const char *ds_name);
void cm_sendRiseRspComm(u32 srcLsId, u32 dstLsId, const void *pMsgObj, int32 retcode, u64 serialNum,
                        const char *ds_name);
