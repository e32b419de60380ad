// The asynchronous request channel: forwards a management request to a storage process without
// holding a thread, and answers the management connection with the process's status and body, or
// DA_ERR_REC_TIMEOUT (543015) when the process stays silent past the request's ticks (100 ms each),
// or DA_ERR_TYPE (500001) with a 4-byte body when the process does not know the command.
//
// Every registered request ends exactly once: the first answer or time-out message dispatched for its
// request id ends it; later ones find no entry and are dropped. The answer is read on the main event
// loop; handlers, the notice to the management service and the answer run on the channel's queue
// thread (watchdog slot 14). A request's storage socket leaves the loop before it is closed, and the
// close itself runs on the loop's thread, so it never overlaps a read of that socket.
#pragma once

#include <stdint.h>

#include "core/agent_frame.h"
#include "core/agent_queue.h"
#include "utility/nrv_req.h"

typedef void (*south_msg_callback_f)(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, void *args);

struct async_north_req_body {
  ev_user_data_t *user_data;       // null for internal queries
  int north_socket;                // -1 for internal queries
  norvane_agent_req_hdr *north_req;  // value: 98-byte storage head, then the body
};

struct async_south_snd_body {
  south_msg_callback_f func;  // may be null
  void *args;                 // freed by the channel (free()) when the request ends
  uint32_t timer_internal;    // ticks of 100 ms
  uint64_t request_id;
};

// Status values of the channel's messages.
#define ASYNC_EV_KEEP_ALIVE 1349

// Submission. On 0 the channel owns req, the management connection and its data, args, and the agent
// node id written into the head; on failure they stay with the caller (the storage socket a sender
// opened is closed and its node id released).
int async_ev_send_msg_2vbs(norvane_agent_req_hdr *req, uint32_t cmd_code, int north_socket,
                           ev_user_data_t *north_user_data, uint32_t time_out, south_msg_callback_f handler,
                           void *args, const char *uvi_ip);
int async_ev_send_msg_2vfs(norvane_agent_req_hdr *req, uint32_t cmd_code, int north_socket,
                           ev_user_data_t *north_user_data, uint32_t time_out, south_msg_callback_f handler,
                           const char *uvi_ip);
int async_ev_send_msg_2kvs(norvane_agent_req_hdr *req, uint32_t cmd_code, int north_socket,
                           ev_user_data_t *north_user_data, uint32_t time_out, south_msg_callback_f handler,
                           const char *uvi_ip);
int async_ev_send_msg_2mdc(norvane_agent_req_hdr *req, uint32_t cmd_code, int north_socket,
                           ev_user_data_t *north_user_data, uint32_t time_out, south_msg_callback_f handler);
// The common tail for a filled head and a negotiated socket. On failure everything, the socket too,
// stays with the caller.
int async_ev_snd_msg(norvane_agent_req_hdr *req, int north_socket, ev_user_data_t *north_user_data,
                     uint32_t time_out, south_msg_callback_f handler, void *args, int south_socket);
// Fresh zeroed records: 0; DA_ERR_PARA; DA_ERR_MALLOC_FAIL.
int async_ev_alloc_snd_body(async_south_snd_body **south_body, async_north_req_body **north_body);
// Registers a request already written: 0; DA_ERR_MALLOC_FAIL; 1 (request id 0); -1 (event loop).
int async_ev_save_req(async_south_snd_body *south_body, async_north_req_body *north_body, int south_socket);

// 1 for the management codes whose success (or time-out) the management service is told about.
int is_need_notify_uvi(int32_t type);

// The start-up step "AsyncMsgQueue": the 100 ms time-out scan and the queue thread. 0 / 1.
int InitAsyncEv();

// Pending requests now (tests and diagnostics).
size_t async_ev_pending_count();
