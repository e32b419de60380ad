// The configuration client's call layer over the local RPC library: the registered opcodes, the own
// endpoint bound on first use, and three ways to call a local service. Every started call reaches its
// reply callback exactly once (answer, error or time-out), before the library ends the call.
//
//   asyncNotifyCfgObjHandle   0: the callback will run once; non-zero: it will not
//   notifyCfgObjHandle        every outcome, local failures included, reaches the callback
//   syncNotifyCfgObjHandle    waits for the callback; the call's time-out bounds the wait
//   daz_syncNotifyCfgObjHandle  asynchronous, answering a management request from the reply
//
// Reply data belongs to the library and is valid only during the callback.
#pragma once

#include <stdint.h>

#include <atomic>

#include "core/agent_async_answer.h"
#include "tvax.h"
#include "utility/nrv_req.h"

#define CFG_OBJ_RPC_ENTRY_NUM 27u
#define CFG_OBJ_DEFAULT_TIMEOUT_MS 60000u
#define CFG_CMD_GET_SCALE_PROGRESS 3
#define CFG_SCALE_PROGRESS_REPLY_MIN 1032u
#define CFG_SCALE_PROGRESS_POOL_MAX 128u

// (caller's context, result, reply data or null, reply length)
typedef void (*CFG_OBJ_CALLBACK_FN)(void *context, int32_t result, void *data, uint32_t dataLen);

struct CFG_OBJ_RPC_CONTEXT_S {
  CFG_OBJ_CALLBACK_FN callback;
  void *context;
  uint64_t dstEid;
};

struct SYNC_CFG_OBJ_CONTEXT_S {
  tvax_sem_t sem;
  int32_t result;
  uint32_t dataLen;
  void *data;
};

// 1 once the own endpoint is bound.
extern std::atomic<int> g_src_setted;

// Registers the 27 opcodes with the library. 0 or the registration's status.
int initCfgObjHandle();
// The agent's endpoint: module 198, LS id of the client (all ones if the maker writes nothing).
uint64_t getLocalCfgClientEid();
// Binds the own endpoint to "<loop-back>:55555". 0, -1 for a formatting failure, or the library's status.
int SetSrcAddr();

void notifyCfgObjHandle(uint64_t dstEid, const char *serverAddr, uint64_t rpcOpcode, const void *cfgObjInfo,
                        uint32_t objInfoLen, CFG_OBJ_CALLBACK_FN callback, void *context, uint32_t timeoutMs);
int asyncNotifyCfgObjHandle(uint64_t dstEid, const char *serverAddr, uint64_t rpcOpcode, const void *cfgObjInfo,
                            uint32_t objInfoLen, CFG_OBJ_CALLBACK_FN callback, void *context, uint32_t timeoutMs);
// The RPC result, -1 on a local failure. Destination endpoint: module 996, lsId.
int syncNotifyCfgObjHandle(uint32_t lsId, const char *serverAddr, uint64_t rpcOpcode, const void *cfgObjInfo,
                           uint32_t objInfoLen, uint32_t timeoutMs);
void syncNotifyCfgObjCallback(void *context, int32_t result, void *data, uint32_t dataLen);
// As asyncNotifyCfgObjHandle with daz_syncNotifyCfgObjCallback answering the request context;
// -1 for a missing address or message.
int daz_syncNotifyCfgObjHandle(async_cfg_obj_cont_s *context, uint32_t lsId, const char *serverAddr,
                               uint64_t rpcOpcode, const void *cfgObjInfo, uint32_t objInfoLen, uint32_t timeoutMs);
void daz_syncNotifyCfgObjCallback(void *context, int32_t result, void *data, uint32_t dataLen);
void daz_processEbsCtrlMsg(norvane_agent_rsp_hdr *resp, const void *data, uint32_t dataLen);
void daz_processEbsCtrlScaleProgressMsg(norvane_agent_rsp_hdr *resp, const void *data, uint32_t dataLen);
// The source handler of every registered opcode.
void defaultCfgObjSrcHandle(void *rpcCall, void *rpcContext);

// Queues the answer of an asynchronous request; when no answer record could be had, answers the
// status alone at once (500013) and releases the request, so no request stays unanswered.
void cfgClientQueueAnswer(async_cfg_obj_cont_s *context, norvane_agent_rsp_hdr *resp);
// A zeroed answer record (null when memory runs out).
norvane_agent_rsp_hdr *cfgClientNewAnswer();
// The request type of a context (0 when it has no request).
uint32_t cfgClientReqType(const async_cfg_obj_cont_s *context);

// Test hook: the next `count` answer allocations of this layer fail.
void TEST_cfgobj_fail_allocs(int count);
