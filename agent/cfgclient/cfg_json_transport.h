// The JSON transport (0x783): a small name/value message from the management service to a local
// service (the index service), packed into a fixed record and sent over the local RPC channel; the
// service's reply record comes back as a JSON object.
//
// Request body (a JSON text ending within the body):
//   {"ServerIpPort": "<LS id>:<port>", "timeout": "<ms>" | <ms> (optional, default 60,000),
//    "RpcOpCode": {"type": "..", "pid": "..", "seg": "..", "subCode": ".."},
//    "Message": {"<name>": "<value>", ...} (optional, 1 to 11 members, names and values under 20 chars)}
#pragma once

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#include "core/agent_async_answer.h"

#define INDEX_CLI_PARAM_LEN 20
#define INDEX_CLI_PARAM_MAX 11
#define INDEX_CLI_DEFAULT_TIMEOUT_MS 60000

typedef struct tagINDEX_CLI_PARAM_S {
  char name[INDEX_CLI_PARAM_LEN];
  char value[INDEX_CLI_PARAM_LEN];
} INDEX_CLI_PARAM_S;

typedef struct tagINDEX_CLI_RPC_INFO_S {
  int32_t paramNum;
  INDEX_CLI_PARAM_S params[INDEX_CLI_PARAM_MAX];
} INDEX_CLI_RPC_INFO_S;
static_assert(sizeof(INDEX_CLI_PARAM_S) == 40 && sizeof(INDEX_CLI_RPC_INFO_S) == 444);

typedef struct {
  uint32_t server_lsid;
  int32_t timeout;  // milliseconds
  int64_t op_code;
  uint64_t eid;
  char server_addr[256];
  size_t msg_len;
  INDEX_CLI_RPC_INFO_S *msg;  // malloc'ed, or null without "Message"
} rpc_call_param_t;

// The handler of 0x783: 0 when the call has been started.
int oru_async_transport_msg_handler(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int oru_async_transport_msg_by_rpc(async_cfg_obj_cont_s *cont);
// 0 or 0x3000003 (500013 when the message record cannot be had); param zeroed first.
int oru_parse_rpc_param_from_json_req(const cJSON *req, rpc_call_param_t *param);
int oru_parse_daz_server_addr(const cJSON *item, uint32_t *lsid, char *addr, size_t addrLen);
int oru_build_rpc_op_code_by_json_req(const cJSON *item, int64_t *opCode);
int oru_parse_transport_msg(const cJSON *item, INDEX_CLI_RPC_INFO_S **msg, size_t *len);
// A reply record as an unformatted JSON object text (malloc'ed): at most 11 entries are read, each
// name and value within its 20 bytes. 0, or non-zero and no text.
int oru_trans_struct_to_json_text(void *data, uint32_t len, char **text);
