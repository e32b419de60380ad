// RPC library of the node's local services, with its channel module (lumo) and its light-weight
// thread runtime (WENDO).
//
// On one machine a call is one TCP connection to the destination's loop-back address: the request
// frame goes out, one reply frame comes back (tressel_frame.h). The caller's side registers source
// handlers per opcode; every started call completes exactly once on a runtime thread (answer, refused
// or lost connection, time-out) by running the opcode's source handler, whose reply stays valid until
// endRpcCall. The own endpoint is only recorded: this side never listens.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results of the library; a service's own non-zero reply status is passed through as it stands.
#define TRESSEL_OK 0
#define TRESSEL_ERR_PARA 0x2E000001      // missing or malformed argument
#define TRESSEL_ERR_NOT_INIT 0x2E000002  // rpcInitWork has not succeeded
#define TRESSEL_ERR_CONF 0x2E000003      // channel file missing or malformed
#define TRESSEL_ERR_NO_ENTRY 0x2E000004  // opcode not registered
#define TRESSEL_ERR_NO_DST 0x2E000005    // destination endpoint without an address
#define TRESSEL_ERR_BUSY 0x2E000006      // too many calls under way
#define TRESSEL_ERR_CONNECT 0x2E000007   // connection refused or failed
#define TRESSEL_ERR_TIMEOUT 0x2E000008   // no whole reply within the time-out
#define TRESSEL_ERR_CLOSED 0x2E000009    // the service closed the connection before its reply
#define TRESSEL_ERR_PROTO 0x2E00000A     // the reply is not a valid frame
#define TRESSEL_ERR_RESOURCE 0x2E00000B  // thread or memory could not be had

// The source handler of an opcode: the library's call context and the caller's context of the start.
typedef void (*RPC_PROC_FN)(void *rpcContext, void *userContext);

typedef struct tagRPC_PROC_ENTRY_S {
  uint32_t opCode;
  RPC_PROC_FN rpcDstHandle;  // calls arriving at this side: never used here
  RPC_PROC_FN rpcSrcHandle;  // run when a call this side started completes
  char entryName[128];
  const void *pReqTlvDesc;
  const void *pRspTlvDesc;
} RPC_PROC_ENTRY_S;

// Reads the channel file and readies the library. A later call reads the file again; its failure
// leaves the library as it was.
int rpcInitWork(const char *cfgPath);
// Registers the source handlers of count rows under a module. A row with a destination handler or
// without a source handler, or an opcode already registered, refuses the whole set.
int regSrcRpcEntrySet(const char *name, const RPC_PROC_ENTRY_S *entries, uint32_t count, uint32_t module,
                      int32_t flags);
// Starts a call of a registered opcode to eids[0] (eidNum must be 1). The message is copied: the
// caller may free it as soon as this returns. 0: exactly one completion follows; else none.
int startRpcCallWithEid(uint32_t opcode, const uint64_t *eids, uint32_t eidNum, const void *msg, uint32_t len,
                        uint32_t timeoutMs, void *userContext, uint32_t flags, const char *caller, int line);
// In a source handler: 0 when the destination answered with status 0, else the failure or its status.
int getRpcResult(void *rpcContext);
// In a source handler: the reply of eid (null and 0 for an empty reply). 0, or an error.
int getNodeRpcData(uint64_t eid, void **data, uint32_t *len, void *rpcContext);
// Ends the call: its reply is freed. Once per completion; a handler that does not end its call has it
// ended when it returns.
void endRpcCall(int result, void *rpcContext);

// Channel module. Addresses are "<IPv4>:<port>" or "[<IPv6>]:<port>" on the loop-back address;
// family 0 IPv4, 1 IPv6, matching the address.
int lumoSetSrcEidAddr(uint64_t eid, const char *addr, int family);
int lumoSetDstEidAddr(uint64_t eid, const char *addr, int family);
// The recorded own endpoint: 0 and its address text (addrLen bytes), or TRESSEL_ERR_NO_DST.
int lumoGetSrcEidAddr(uint64_t *eid, char *addr, uint32_t addrLen);

// Light-weight thread runtime: the threads that run completions.
typedef struct tagWENDO_INIT_PARAM_S {
  uint64_t cpuMask;     // processors the threads may run on, with cpuAffinity set
  int32_t cpuAffinity;  // 0: no binding
  uint32_t stackCount;  // tasks queued or running at most
  uint32_t stackSize;   // per-task stack budget; at least 4096
  uint32_t frameCount;
  uint32_t threadNum;  // 1..64
} WENDO_INIT_PARAM_S;

int WENDO_ParamInit(WENDO_INIT_PARAM_S *param);
// Takes the parameters for the next WENDO_Init; refused while running.
int WENDO_ConfigLwtParam(const WENDO_INIT_PARAM_S *param);
// Starts the threads. 0 (also when already running), or an error.
int WENDO_Init(void);
// Runs fn(arg) on a runtime thread. 0, or TRESSEL_ERR_NOT_INIT / TRESSEL_ERR_BUSY (fn not run).
int WENDO_Post(void (*fn)(void *), void *arg);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// The connect of a call's new connection and the check before its request is sent on it:
// connect(fd, dest, dest_len, connect_ms, wait_ms) connects fd (non-blocking, not connected yet) to dest
// within connect_ms and judges who took it within wait_ms in all (what the call's time-out leaves, the
// longest the check may wait for a service that accepts late, or for a connect to one whose accept queue is
// full); false closes it and ends the call with TRESSEL_ERR_CONNECT (TRESSEL_ERR_TIMEOUT once the call's
// time-out has passed), nothing sent. Null (the default): outbound_connect_check's, a connection to this
// node itself to be accepted by root or by this process's user.
void tressel_link_check_set(bool (*connect)(int fd, const struct sockaddr *dest, socklen_t dest_len,
                                            uint32_t connect_ms, uint32_t wait_ms));
// Calls started and not yet finished (their handler not yet returned).
uint32_t tressel_calls_in_flight(void);
// Waits until no call is under way: 0, or -1 after timeout_ms.
int tressel_wait_idle(uint32_t timeout_ms);
#ifdef __cplusplus
}
#endif
