// The request and response records as they travel inside the agent, and the flow-trace record of the
// thread working on a request. Every layer that handles requests uses them; reading and writing them on
// a connection is the core's (core/agent_frame.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct ssl_st SSL;

// One frame in memory. After a read `reserved` is the type, after `length` the body (length + 1 bytes,
// the last one 0); when writing `reserved` is the status.
struct uvi_agent_comm_struct {
  int32_t reserved;
  uint32_t length;
  uint8_t *value;
};

#pragma pack(push, 1)
// A request as it travels inside the agent. Owns `value` (null when length is 0).
struct norvane_agent_req_hdr {
  int32_t type;
  uint32_t length;
  uint8_t version;
  uint8_t *value;
};

// One accepted management connection: plain (openssl_flag 0, p_ssl null) or TLS.
struct ev_user_data_t {
  int openssl_flag;
  SSL *p_ssl;
  // The peer's socket address as accept gave it, so that the audit lines of the request and of its
  // answer need not ask the socket again; peer_len 0 when not known.
  uint8_t peer_len = 0;
  uint8_t peer[28] = {};
  // The same address as text, converted once at the accept; "" when not known.
  char peer_text[46] = {};
};
#pragma pack(pop)

// A handler's answer; the first 8 bytes are written as the response header. The body is the
// handler's, freed by whoever sends the answer.
struct norvane_agent_rsp_hdr {
  int32_t status;
  uint32_t length;
  uint8_t *value;
};
static_assert(offsetof(norvane_agent_rsp_hdr, length) == 4, "response header is {status, length}");

// The flow-trace identity of the request the current thread works on; flowId all ones means none.
struct FlowLogInfo_S {
  uint64_t flowId;
  uint64_t parentSeqId;
};

struct tagFlowLogTraceInfo {
  const char *token;
  const char *desc;
  const char *param1;
  const char *param2;
  int64_t errorCode;
  uint64_t outTraceSeqId;
  const char *callFunName;
  int lineNo;
};

using FlsHook = int (*)(...);
// The trace hook is called through its own type: a call through the variadic type is not a call of the
// function that was installed.
using FlsTraceLogHook = int (*)(const FlowLogInfo_S *, tagFlowLogTraceInfo *, int, int);
struct FLS_INTERFACE_S {
  void *soHandle;
  FlsHook flsInit;
  FlsHook flsStart;
  FlsHook flsEnd;
  FlsTraceLogHook flsTraceLog;
  FlsHook flsQueryFlow;
  FlsHook flsQueryTraceByFlow;
};
extern FLS_INTERFACE_S g_flsGlobl;

// The calling thread's flow record (thread-local).
FlowLogInfo_S *FlsGetFlowLogInfo();
void FlsLoadInterface(void *handle);

// Free the body and the record; null is ignored.
void norvane_agent_req_free(norvane_agent_req_hdr *req);
void norvane_agent_rsp_free(norvane_agent_rsp_hdr *rsp);
