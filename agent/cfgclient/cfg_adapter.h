// The management commands of the configuration client: the handlers of the agent core's dispatch
// tables that carry a request to a local data service (asynchronous: the answer comes from the reply
// callback) and the REST forwarding (synchronous).
//
// An asynchronous handler returns 0 when the call has been started; then the context, the request and
// the connection belong to the call. Any other result: the handler has freed its context and the agent
// core answers that status.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "core/agent_async_answer.h"
#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define CFG_SERVER_TEXT_LEN 640u
#define CFG_OBJ_INFO_MAX 0x4000000u  // 64 MiB
#define CFG_OBJ_FIXED_LEN 660u       // server text, object length and the two 64-bit codes
#define CFG_REST_PORT 5080u
#define CFG_REST_CMD_LEN 1024u
#define CFG_REST_VALUE_LEN 4096u
#define CFG_REST_TIMEOUT_S 300
#define CFG_REST_SCRIPT "norvane_send_rest_to_rest_server.sh"

// A parsed configuration-object request.
typedef struct tagCfgObjReq {
  int32_t srvLsId;
  char cmServerIp[CFG_SERVER_TEXT_LEN];
  char serverAddr[64];
  uint64_t opCode;
  uint64_t rpcOpcde;
  uint32_t objInfoLen;
  void *cfgObjInfo;  // malloc'ed copy of the object; destroyCfgObjReq frees it
} CfgObjReq;
// 0x702's body is the server text alone.
static_assert(BodyLayoutSize(kDazPoweroffBody, 0) == CFG_SERVER_TEXT_LEN &&
              BodyFieldSize(kDazPoweroffFields[0], 0) == sizeof(CfgObjReq::cmServerIp));

// Body (after the management IP field): server text[640], u32 L big-endian, L object bytes, two u64
// big-endian codes; exactly L + 660 bytes, L at most 64 MiB. 0 or 1.
int initCfgObjReq(const norvane_agent_req_hdr *req, CfgObjReq *out);
void destroyCfgObjReq(CfgObjReq *out);

// 0x700: the object is the RPC message to the named service.
int asyncHandleCfgMsg(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
// 0x83B: the object is a JSON REST request run by the REST script; answer u32 n and the n value bytes.
int handleCfgMsgToRestServer(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// 0x702: the power-off action to the service the first 640 bytes name.
int asyncHandleDazPoweroff(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
// The forwarding family: each checks its minimum body and hands the context to its operation.
int asyncHandleScaleOutInDazMsg(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncHandleCreatePoolInDazMsg(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncHandleDeletePoolInDazMsg(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncHandleModifyPoolInDazMsg(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncHandleQueryScaleStatus(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncHandleAbnomalDazProcess(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncHandleDsmLeakScanConf(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);

// The REST object {"method", "uri_resources", "uri_params"} of `length` bytes (parsed within them),
// sent as GET to the loop-back REST server. The answer's status and body, or the status returned.
int sendToRestServer(const void *object, uint32_t length, norvane_agent_rsp_hdr *p_rsp);
int callCurlWithGetMethod(const char *ip, uint32_t port, const char *resources, const char *params,
                          norvane_agent_rsp_hdr *p_rsp);
// "sh <scripts>norvane_send_rest_to_rest_server.sh <ip>:<port> GET <resource> [<token> ...]", each
// outside word checked and quoted as one argument, empty '&' tokens skipped. A secret parameter (its
// name says so, nrv_secret_name) stays off the line, which every account reads: the call then ends in
// the word value_on_stdin, which the runner adds, and the script reads those parameters on its standard
// input (restSecretParams, docs/scripts.md). 0, or 1 when a word is refused or the line with that word
// does not fit in size bytes.
int constuctRestCmdOfGet(char *buffer, size_t size, const char *ip, uint32_t port, const char *resources,
                         const char *params);
// The secret parameters of params in their order, joined by '&'; "" when there are none.
std::string restSecretParams(const char *params);
