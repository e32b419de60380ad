// The sends of the requests the client makes through the request adapter (partition-view queries,
// subscriptions). Tests put a stand-in in its place; null restores msg_adapter_send_req.
#pragma once

#include "msg/cm_msg_adapter.h"

typedef s32 (*cmc_adapter_send_fn)(msg_adapter_send_req_s *req, const void *msg_obj);
void cmc_set_adapter_send(cmc_adapter_send_fn fn);
// An asynchronous send without retry or forwarding: 0 when the adapter took it (its callback then
// runs exactly once), else non-zero and no callback.
s32 cmc_adapter_send(msg_adapter_send_req_s *req, const void *msg_obj);
// The same with resending and forwarding to a new master (reports); the same stand-in.
s32 cmc_adapter_send_resend(msg_adapter_send_req_s *req, const void *msg_obj);
// With resending and forwarding as the caller says (LS-view gets). A stand-in of its own when set,
// else the plain stand-in.
typedef s32 (*cmc_adapter_send_flags_fn)(msg_adapter_send_req_s *req, const void *msg_obj, bool need_retry,
                                         bool need_forward);
void cmc_set_adapter_send_flags(cmc_adapter_send_flags_fn fn);
s32 cmc_adapter_send_flags(msg_adapter_send_req_s *req, const void *msg_obj, bool need_retry, bool need_forward);
