// The JSON transport to the index service and the reverse conversion of its reply.
#include "cfgclient/cfg_json_transport.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cfgclient/cfgclient_config.h"
#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgobj_handle.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Copies a text of at most 19 characters into a 20-byte field.
bool copy_field(char (&to)[INDEX_CLI_PARAM_LEN], const char *from) {
  if (from == nullptr) return false;
  const size_t n = strnlen(from, INDEX_CLI_PARAM_LEN);
  if (n >= INDEX_CLI_PARAM_LEN) return false;
  memcpy(to, from, n + 1);
  return true;
}

// A value of the message as the log shows it: by its length alone. The message is handed whole to another
// service, so no name rule can tell which member holds a secret.
std::string stars_of(const char *value) { return std::string(value == nullptr ? 0 : strlen(value), '*'); }

// A text field of the reply, read within its 20 bytes.
std::string field_text(const char (&f)[INDEX_CLI_PARAM_LEN]) { return std::string(f, strnlen(f, INDEX_CLI_PARAM_LEN)); }

// The timeout member: a decimal text or a number, truncated; a positive count of milliseconds.
int parse_timeout(const cJSON *item, int32_t *timeout) {
  long v = 0;
  if (cJSON_IsString(item) && item->valuestring != nullptr) {
    v = strtol(item->valuestring, nullptr, 10);
  } else if (cJSON_IsNumber(item)) {
    const double d = item->valuedouble;
    v = d > 0 && d < static_cast<double>(INT_MAX) + 1.0 ? static_cast<long>(d) : 0;
  } else {
    return DA_ERR_PARA;
  }
  // Zero or less would be an unbounded wait on a silent service.
  if (v <= 0 || v > INT_MAX) return DA_ERR_PARA;
  *timeout = static_cast<int32_t>(v);
  return 0;
}

}  // namespace

int oru_parse_daz_server_addr(const cJSON *item, uint32_t *lsid, char *addr, size_t addrLen) {
  if (!cJSON_IsString(item) || item->valuestring == nullptr || lsid == nullptr || addr == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "extract server ip and port failed");
    return DA_ERR_PARA;
  }
  unsigned id = 0, port = 0;
  if (sscanf(item->valuestring, "%u:%u", &id, &port) < 2) {
    ORU_LOG(ORU_LOG_ERROR, "invalid server ip and port[%s]", stars_of(item->valuestring).c_str());
    return DA_ERR_PARA;
  }
  int n = snprintf(addr, addrLen, "%s:%u", getClusterLoopIp(), port);
  if (n <= 0 || static_cast<size_t>(n) >= addrLen) {
    ORU_LOG(ORU_LOG_ERROR, "format server address failed");
    return DA_ERR_PARA;
  }
  *lsid = id;
  return 0;
}

int oru_build_rpc_op_code_by_json_req(const cJSON *item, int64_t *opCode) {
  if (!cJSON_IsObject(item) || opCode == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null or invalid type of rpc op code");
    return DA_ERR_PARA;
  }
  const char *names[4] = {"type", "pid", "seg", "subCode"};
  long parts[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const cJSON *p = cJSON_GetObjectItemCaseSensitive(item, names[i]);
    if (!cJSON_IsString(p) || p->valuestring == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "extract %s failed", names[i]);
      return DA_ERR_PARA;
    }
    parts[i] = strtol(p->valuestring, nullptr, 10);
  }
  int ret = oru_build_rpc_opcode(parts[0], parts[1], parts[2], parts[3], opCode);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "build rpc op code failed : %d", ret);
    return DA_ERR_PARA;
  }
  return 0;
}

int oru_parse_transport_msg(const cJSON *item, INDEX_CLI_RPC_INFO_S **msg, size_t *len) {
  if (item == nullptr || msg == nullptr || len == nullptr) return DA_ERR_PARA;
  auto *rec = static_cast<INDEX_CLI_RPC_INFO_S *>(ORU_ZMALLOC(sizeof(INDEX_CLI_RPC_INFO_S)));
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc transport message failed");
    return DA_ERR_MALLOC_FAIL;
  }
  const int num = cJSON_GetArraySize(item);
  // The record holds 11 parameters: more would be written past it.
  if (num < 1 || num > INDEX_CLI_PARAM_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "invalid parameter num %d", num);
    free(rec);
    return DA_ERR_PARA;
  }
  int i = 0;
  for (const cJSON *child = item->child; i < num; child = child->next, ++i) {
    if (child == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get null child from the message object");
      free(rec);
      return DA_ERR_PARA;
    }
    if (!copy_field(rec->params[i].name, child->string) || !cJSON_IsString(child) ||
        !copy_field(rec->params[i].value, child->valuestring)) {
      ORU_LOG(ORU_LOG_ERROR, "strcpy_s failed %d", -1);
      free(rec);
      return DA_ERR_PARA;
    }
  }
  rec->paramNum = num;
  ORU_LOG(ORU_LOG_INFO, "construct transport message with %d parameters to be send to DAZ success:", num);
  for (int k = 0; k < num; ++k) {
    const auto &p = rec->params[k];
    ORU_LOG(ORU_LOG_INFO, "\t[%s]: [%s]", p.name, stars_of(p.value).c_str());
  }
  *msg = rec;
  *len = sizeof(INDEX_CLI_RPC_INFO_S);
  return 0;
}

int oru_parse_rpc_param_from_json_req(const cJSON *req, rpc_call_param_t *param) {
  if (param == nullptr) return DA_ERR_PARA;
  memset(param, 0, sizeof(*param));
  if (!cJSON_IsObject(req)) {
    ORU_LOG(ORU_LOG_ERROR, "parse the request value as json format failed");
    return DA_ERR_PARA;
  }
  int ret = oru_parse_daz_server_addr(cJSON_GetObjectItemCaseSensitive(req, "ServerIpPort"), &param->server_lsid,
                                      param->server_addr, sizeof(param->server_addr));
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse server ip failed %d", ret);
    return DA_ERR_PARA;
  }
  param->timeout = INDEX_CLI_DEFAULT_TIMEOUT_MS;
  const cJSON *timeout = cJSON_GetObjectItemCaseSensitive(req, "timeout");
  if (timeout != nullptr && (ret = parse_timeout(timeout, &param->timeout)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse timeout failed %d", ret);
    return DA_ERR_PARA;
  }
  ret = oru_build_rpc_op_code_by_json_req(cJSON_GetObjectItemCaseSensitive(req, "RpcOpCode"), &param->op_code);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "build rpc operation code failed %d", ret);
    return DA_ERR_PARA;
  }
  const cJSON *message = cJSON_GetObjectItemCaseSensitive(req, "Message");
  if (cJSON_IsObject(message)) {
    ret = oru_parse_transport_msg(message, &param->msg, &param->msg_len);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "parse transport message failed %d", ret);
      return ret == DA_ERR_MALLOC_FAIL ? ret : DA_ERR_PARA;
    }
  }
  (void)oru_make_eid_by_tvuc(param->server_lsid, &param->eid);
  return 0;
}

int oru_async_transport_msg_by_rpc(async_cfg_obj_cont_s *cont) {
  if (cont == nullptr || cont->req == nullptr || cont->req->value == nullptr || cont->req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid input parameter(s)");
    return DA_ERR_PARA;
  }
  const norvane_agent_req_hdr *req = cont->req;
  const char *text = reinterpret_cast<const char *>(req->value);
  const size_t textLen = strnlen(text, req->length);
  if (textLen >= req->length) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length %u/%u", static_cast<uint32_t>(textLen), req->length);
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "begin to handle index transport request, type %#x, value [%s], value len %u",
          static_cast<uint32_t>(req->type), nrv_mask_json_values(std::string_view(text, textLen)).c_str(),
          req->length);
  cJSON *json = cJSON_ParseWithLength(text, textLen);
  if (!cJSON_IsObject(json)) {
    ORU_LOG(ORU_LOG_ERROR, "parse the request value as json format failed");
    cJSON_Delete(json);
    return DA_ERR_PARA;
  }
  rpc_call_param_t param;
  int ret = oru_parse_rpc_param_from_json_req(json, &param);
  cJSON_Delete(json);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse parameters for RPC call failed %d", ret);
    return ret == DA_ERR_MALLOC_FAIL ? ret : DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "type %#x, eid %llu, server addr %s, op code %lld, msg len %u", static_cast<uint32_t>(req->type),
          static_cast<unsigned long long>(param.eid), param.server_addr, static_cast<long long>(param.op_code),
          static_cast<uint32_t>(param.msg_len));
  ret = asyncNotifyCfgObjHandle(param.eid, param.server_addr, static_cast<uint64_t>(param.op_code), param.msg,
                                static_cast<uint32_t>(param.msg_len), async_transport_callback, cont,
                                static_cast<uint32_t>(param.timeout));
  free(param.msg);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "async notify cfg object failed %d", ret);
    return ret;
  }
  return 0;
}

int oru_async_transport_msg_handler(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  auto *cont = static_cast<async_cfg_obj_cont_s *>(ORU_ZMALLOC(sizeof(async_cfg_obj_cont_s)));
  if (cont == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc cfg context failed");
    return DA_ERR_MALLOC_FAIL;
  }
  cont->fd = fd;
  cont->req = p_req;
  cont->p_user_data = p_user_data;
  const int32_t type = p_req == nullptr ? 0 : p_req->type;
  const uint32_t len = p_req == nullptr ? 0 : p_req->length;
  int ret = oru_async_transport_msg_by_rpc(cont);
  if (ret == 0) {
    ORU_LOG(ORU_LOG_INFO, "async transport msg to index success, type %#x, len %u", static_cast<uint32_t>(type), len);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "async transport msg to index failed %d, type %#x, len %u", ret, static_cast<uint32_t>(type),
          len);
  free(cont);
  return ret;
}

int oru_trans_struct_to_json_text(void *data, uint32_t len, char **text) {
  if (data == nullptr || len < sizeof(INDEX_CLI_RPC_INFO_S) || text == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "null message to be transport");
    return 1;
  }
  INDEX_CLI_RPC_INFO_S rec;
  memcpy(&rec, data, sizeof(rec));
  if (rec.paramNum <= 0) {
    ORU_LOG(ORU_LOG_INFO, "null message to be transport");
    return 1;
  }
  cJSON *obj = cJSON_CreateObject();
  if (obj == nullptr) return 1;
  const int num = rec.paramNum < INDEX_CLI_PARAM_MAX ? rec.paramNum : INDEX_CLI_PARAM_MAX;
  for (int i = 0; i < num; ++i) {
    // Added, not replaced: a repeated name shows twice, as the service sent it.
    cJSON *value = cJSON_CreateString(field_text(rec.params[i].value).c_str());
    if (value == nullptr || !cJSON_AddItemToObject(obj, field_text(rec.params[i].name).c_str(), value)) {
      cJSON_Delete(value);
      cJSON_Delete(obj);
      return 1;
    }
  }
  char *printed = cJSON_PrintUnformatted(obj);
  cJSON_Delete(obj);
  if (printed == nullptr) return 1;
  *text = printed;
  return 0;
}
