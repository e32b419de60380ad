// Requests from component processes to the agent's replication endpoint: taken off the library's
// thread into the component queue, dispatched by the core, and answered back over the library.
#pragma once

#include "net_adapter/comm_session.h"
#include "rep/component_request.h"
#include "tvuc.h"
#include "utility/nrv_types.h"

struct pending_msg_t;

// The request context kept as a queued component request's user data.
struct component_net_data {
  nrv_u64 d_eid;
  nrv_u64 tvuc_request_id;
  nrv_u32 cmd_type;
  nrv_u32 magic;
  nrv_u32 version;
  nrv_u32 serialId;
  nrv_s32 req_type;  // the dispatched request's type, for the wipe of a key-decoding answer
};


int handle_component_request_msg_to_que(TvucMsg *msg);
int init_pending_msg_by_tvuc(pending_msg_t *pending, TvucMsg *msg);
int rep_alarm_flow_control(const pending_msg_t *pending);
void add_rep_alarm(const pending_msg_t *pending);
// Core hooks: the answer of a dispatched component request (the response's object is wiped and
// destroyed here, its value cleared), and the release of a queued request.
int component_response_handle(norvane_agent_rsp_hdr *rsp, void *user_data, int *context);
void free_component_request(pending_msg_t *entry);
int send_component_response_without_data(nrv_u16 opcode, nrv_u64 request_id, nrv_u64 dst_eid, nrv_s32 result,
                                         nrv_u32 *context);
int send_component_response_with_data(const void *data, nrv_u32 len, const component_net_data *net,
                                      nrv_u32 *context, nrv_s32 result);
void send_component_msg_response(TvucMsg *msg, nrv_s32 result);
void send_response_callback(nrv_s32 result, TvucMsg *msg, void *context);
void tesk_code_handle_before_free(void *obj);
