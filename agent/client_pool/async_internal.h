// The channel's pending list (not part of the folder's public face).
#pragma once

#include <stdint.h>

#include <list>
#include <mutex>

#include "client_pool/agent_async_ev.h"

struct ev_async_entry {
  async_north_req_body *north_body;
  async_south_snd_body *south_body;
  int south_socket;
  uint32_t timer_internal;
  uint32_t timers;  // ticks since registration
  FlowLogInfo_S logInfo;
};

// Lock order: async_lock before the south queue's mutex.
struct async_event_mgn {
  std::mutex async_lock;
  std::list<ev_async_entry *> entries;  // submission order
};

extern async_event_mgn async_mgn;

// Records a flow-trace point for flow when a flow is traced (flowId set) and a trace library is loaded.
void async_flow_trace(const FlowLogInfo_S *flow, const char *token, int south_socket, int north_socket,
                      int64_t error_code, const char *fun, int line);
extern pending_msg_que_t south_msg_que;
