// The receive and send-result functions the two endpoints register with the message library.
#pragma once

#include "tvuc.h"
#include "utility/nrv_types.h"

// Requests from component processes to the replication endpoint.
nrv_s32 norvane_agent_recv_func(TvucMsg *msg, nrv_u32 *free_mode);
// Requests from the key-management service are not taken: logged only.
nrv_s32 kms_norvane_agent_recv_func(TvucMsg *msg, nrv_u32 *free_mode);
nrv_s32 rsp_recvfunc(nrv_s32 result, TvucMsg *msg, void *context, nrv_u32 *free_mode);
nrv_s32 kms_rsp_recvfunc(nrv_s32 result, TvucMsg *msg, void *context, nrv_u32 *free_mode);
void send_callback(nrv_s32 result, TvucMsg *msg, void *context);
void kms_send_callback(nrv_s32 result, TvucMsg *msg, void *context);
