// The configuration client's management commands: configuration objects, the power-off action, the
// forwarding of pool and scale requests to the DAZ operations, and the REST forwarding.
#include "cfgclient/cfg_adapter.h"

#include <cjson/cJSON.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cfgclient/cfgclient_config.h"
#include "cfgclient/cfgclient_service.h"
#include "cfgclient/daz_ops.h"
#include "client_pool/agent_vbs_cmd.h"
#include "config/agent_ip.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

uint32_t read_be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t read_be64(const uint8_t *p) { return (uint64_t{read_be32(p)} << 32) | read_be32(p + 4); }

// A zeroed context that carries the request and its connection.
async_cfg_obj_cont_s *new_context(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user) {
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(calloc(1, sizeof(async_cfg_obj_cont_s)));
  if (ctx != nullptr) {
    ctx->fd = fd;
    ctx->req = req;
    ctx->p_user_data = user;
  }
  return ctx;
}

// Drops the management IP field (64 or 16 bytes by the message version). 0 or -1.
int drop_manager_ip(norvane_agent_req_hdr *req) {
  return op_request_del_manger_ip(req, is_new_ip_struct_version(req->version) ? 64u : 16u);
}

using DazOperation = int (*)(async_cfg_obj_cont_s *cont);

// One row of the forwarding family.
struct ForwardRow {
  uint32_t minBody;    // shorter bodies are refused with 0x3000003
  int allocFail;       // status when no context can be had
  DazOperation op;
  bool opStatus;       // answer the operation's own status on failure
  int failStatus;      // else this one
};

int forward(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data, const ForwardRow &row) {
  if (p_req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "p_req");
    return DA_ERR_PARA;
  }
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "p_req->value");
    return DA_ERR_PARA;
  }
  if (p_req->length < row.minBody) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth invalid p_req->length=%d", static_cast<int>(p_req->length));
    return DA_ERR_PARA;
  }
  async_cfg_obj_cont_s *ctx = new_context(p_req, fd, p_user_data);
  if (ctx == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Alloc memory  fail.");
    return row.allocFail;
  }
  int ret = row.op(ctx);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "handle request type 0x%x failed %d", static_cast<uint32_t>(p_req->type), ret);
    free(ctx);
    return row.opStatus ? ret : row.failStatus;
  }
  return 0;
}

// Splits params at '&' into non-empty tokens.
template <typename Fn>
bool for_each_token(const char *params, Fn fn) {
  const char *p = params;
  while (*p != '\0') {
    const char *end = strchr(p, '&');
    const size_t n = end == nullptr ? strlen(p) : static_cast<size_t>(end - p);
    if (n > 0 && !fn(std::string(p, n))) return false;
    if (end == nullptr) break;
    p = end + 1;
  }
  return true;
}

// Appends " <word>" quoted as one argument; false when refused or out of room.
bool append_word(char *buffer, size_t size, size_t *used, const std::string &word) {
  if (command_parameter_check(word.c_str()) != 0) return false;
  std::string quoted = OruShellQuote(word);
  if (quoted.empty()) return false;
  if (*used + 1 + quoted.size() + 1 > size) return false;
  buffer[(*used)++] = ' ';
  memcpy(buffer + *used, quoted.data(), quoted.size());
  *used += quoted.size();
  buffer[*used] = '\0';
  return true;
}

// A parameter "name=value" whose name says it holds a secret.
bool secret_param(const std::string &token) { return nrv_secret_name(token.substr(0, token.find('='))); }

// A script's answer as a log line may show it: each secret parameter's value (of "a=b&c=d") and every
// secret-named field as stars.
std::string masked_echo(std::string_view text, const std::string &secrets) {
  std::string out(text);
  for_each_token(secrets.c_str(), [&](const std::string &t) {
    const std::string v = t.substr(t.find('=') == std::string::npos ? 0 : t.find('=') + 1);
    for (size_t at = v.empty() ? std::string::npos : out.find(v); at != std::string::npos; at = out.find(v, at + 5)) {
      out.replace(at, v.size(), NRV_SECRET_SHOWN);
    }
    return true;
  });
  return nrv_mask_secret_fields(out);
}

// The parameters as a log line may show them: a secret parameter's value as stars.
std::string shown_params(const char *params) {
  std::string shown;
  for_each_token(params, [&](const std::string &t) {
    shown += (shown.empty() ? "" : "&") + (secret_param(t) ? t.substr(0, t.find('=')) + "=" NRV_SECRET_SHOWN : t);
    return true;
  });
  return shown;
}

}  // namespace

int initCfgObjReq(const norvane_agent_req_hdr *req, CfgObjReq *out) {
  if (req == nullptr || req->value == nullptr || out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter null");
    return 1;
  }
  memset(out, 0, sizeof(*out));
  const uint32_t len = req->length;
  if (len <= CFG_SERVER_TEXT_LEN + 3) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length %u", len);
    return 1;
  }
  const uint8_t *body = req->value;
  memcpy(out->cmServerIp, body, CFG_SERVER_TEXT_LEN);
  out->cmServerIp[CFG_SERVER_TEXT_LEN - 1] = '\0';
  const uint32_t objLen = read_be32(body + CFG_SERVER_TEXT_LEN);
  const uint64_t need = uint64_t{objLen} + CFG_OBJ_FIXED_LEN;
  if (len != need) {
    ORU_LOG(ORU_LOG_ERROR, "UVO_CFG: Obj total length(%u) mismatch need length(%u).", len,
            static_cast<uint32_t>(need));
    return 1;
  }
  if (objLen > CFG_OBJ_INFO_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "Obj info len(%u) is illegal, too large.", objLen);
    return 1;
  }
  out->cfgObjInfo = malloc(objLen == 0 ? 1 : objLen);
  if (out->cfgObjInfo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc mem(%u) fail.", objLen);
    return 1;
  }
  if (objLen > 0) memcpy(out->cfgObjInfo, body + CFG_SERVER_TEXT_LEN + 4, objLen);
  out->objInfoLen = objLen;
  out->opCode = read_be64(body + CFG_SERVER_TEXT_LEN + 4 + objLen);
  out->rpcOpcde = read_be64(body + CFG_SERVER_TEXT_LEN + 12 + objLen);
  return 0;
}

void destroyCfgObjReq(CfgObjReq *out) {
  if (out == nullptr) return;
  free(out->cfgObjInfo);
  out->cfgObjInfo = nullptr;
  out->objInfoLen = 0;
}

int asyncHandleCfgMsg(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  if (p_req == nullptr || p_user_data == nullptr || fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "asyncHandleCfgMsg input para failed");
    return 1;
  }
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "asyncHandleCfgMsg input value failed");
    return 1;
  }
  if (drop_manager_ip(p_req) == -1) {
    ORU_LOG(ORU_LOG_ERROR, "op_request_del_manger_ip fail, req->type(0x%x).", static_cast<uint32_t>(p_req->type));
    return DA_ERR_INNER_ERROR;
  }
  async_cfg_obj_cont_s *ctx = new_context(p_req, fd, p_user_data);
  if (ctx == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Alloc memory  fail.");
    return 1;
  }
  CfgObjReq obj;
  if (initCfgObjReq(p_req, &obj) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Init cfg obj req fail. req->type(0x%x)", static_cast<uint32_t>(p_req->type));
    free(ctx);
    return DA_ERR_INNER_ERROR;
  }
  ORU_LOG(ORU_LOG_INFO, "cfg obj request: server %s, op code %#llx, rpc opcode %#llx, object len %u", obj.cmServerIp,
          static_cast<unsigned long long>(obj.opCode), static_cast<unsigned long long>(obj.rpcOpcde), obj.objInfoLen);
  int ret = asyncDoCfgObjHandle(ctx, obj.opCode, obj.rpcOpcde, obj.cmServerIp, obj.cfgObjInfo, obj.objInfoLen);
  destroyCfgObjReq(&obj);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "asyncHandleCfgMsg end error! type =0x%x", static_cast<uint32_t>(p_req->type));
    free(ctx);
    return ret;
  }
  return 0;
}

int handleCfgMsgToRestServer(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : p_rsp == nullptr ? "p_rsp" : "p_req->value");
    return DA_ERR_PARA;
  }
  *p_rsp = norvane_agent_rsp_hdr{0, 0, nullptr};
  if (drop_manager_ip(p_req) == -1) {
    ORU_LOG(ORU_LOG_ERROR, "op_request_del_manger_ip fail, req->type:0x%x.", static_cast<uint32_t>(p_req->type));
    p_rsp->status = DA_ERR_INNER_ERROR;
    return DA_ERR_INNER_ERROR;
  }
  CfgObjReq obj;
  if (initCfgObjReq(p_req, &obj) != 0) {
    p_rsp->status = DA_ERR_INNER_ERROR;
    return DA_ERR_INNER_ERROR;
  }
  int ret = sendToRestServer(obj.cfgObjInfo, obj.objInfoLen, p_rsp);
  destroyCfgObjReq(&obj);
  if (ret != 0) p_rsp->status = ret;
  return ret;
}

int sendToRestServer(const void *object, uint32_t length, norvane_agent_rsp_hdr *p_rsp) {
  // Parsed within its own bytes: the object need not end in a NUL.
  cJSON *json = object == nullptr ? nullptr : cJSON_ParseWithLength(static_cast<const char *>(object), length);
  if (json == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc pJson failed.");
    return DA_ERR_MALLOC_FAIL;
  }
  struct Member {
    const char *key;
    const char *shown;
  } members[] = {{"method", "methodJson"}, {"uri_resources", "uriResoucesJson"}, {"uri_params", "uriParamsJson"}};
  const char *texts[3] = {nullptr, nullptr, nullptr};
  for (size_t i = 0; i < 3; ++i) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(json, members[i].key);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "invalid string json object %s", members[i].shown);
      cJSON_Delete(json);
      return 1;
    }
    texts[i] = item->valuestring;
  }
  std::string resources = texts[1];
  std::string params = texts[2];
  cJSON_Delete(json);
  return callCurlWithGetMethod(getClusterLoopIp(), CFG_REST_PORT, resources.c_str(), params.c_str(), p_rsp);
}

int constuctRestCmdOfGet(char *buffer, size_t size, const char *ip, uint32_t port, const char *resources,
                         const char *params) {
  if (buffer == nullptr || size == 0 || ip == nullptr || resources == nullptr || params == nullptr) return 1;
  buffer[0] = '\0';
  char dir[512] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "generate cmd fail:%d, resouce:%s, param:%s.", -1, resources, shown_params(params).c_str());
    return 1;
  }
  int n = snprintf(buffer, size, "sh %s%s %s:%u GET", dir, CFG_REST_SCRIPT, ip, port);
  if (n <= 0 || static_cast<size_t>(n) >= size) {
    ORU_LOG(ORU_LOG_ERROR, "generate cmd fail:%d, resouce:%s, param:%s.", n, resources, shown_params(params).c_str());
    buffer[0] = '\0';
    return 1;
  }
  size_t used = static_cast<size_t>(n);
  // The manager's texts reach the script as one argument each: no blank, quote or glob reshapes them. A
  // secret parameter stays off the line (restSecretParams); the word that says so must fit too.
  bool secrets = false;
  bool ok = append_word(buffer, size, &used, resources) && for_each_token(params, [&](const std::string &t) {
              if (!secret_param(t)) return append_word(buffer, size, &used, t);
              secrets = true;
              return command_parameter_check(t.c_str()) == 0;
            });
  ok = ok && (!secrets || used + strlen(" " ORU_VALUE_ON_STDIN) < size);
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "generate cmd fail, cmd:%s, resouce:%s, param:%s.", buffer,
            resources, shown_params(params).c_str());
    buffer[0] = '\0';
    return 1;
  }
  return 0;
}

std::string restSecretParams(const char *params) {
  std::string secrets;
  if (params == nullptr) return secrets;
  for_each_token(params, [&](const std::string &t) {
    if (secret_param(t)) secrets += (secrets.empty() ? "" : "&") + t;
    return true;
  });
  return secrets;
}

int callCurlWithGetMethod(const char *ip, uint32_t port, const char *resources, const char *params,
                          norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  char cmd[CFG_REST_CMD_LEN];
  if (constuctRestCmdOfGet(cmd, sizeof(cmd), ip, port, resources, params) != 0) return 1;
  nrv_s32 status = 0;
  char value[CFG_REST_VALUE_LEN] = {0};
  std::string secrets = restSecretParams(params);
  if (secrets.empty()) {
    shell_operate_with_size(cmd, &status, value, sizeof(value), CFG_REST_TIMEOUT_S);
  } else {
    shell_operate_value_on_stdin(cmd, secrets.c_str(), &status, value, sizeof(value), CFG_REST_TIMEOUT_S);
  }
  if (status != 0) {
    // A failing script may echo what it was given.
    ORU_LOG(ORU_LOG_ERROR, "command fail, status:%d,value:%s.", status, masked_echo(value, secrets).c_str());
  }
  explicit_bzero(secrets.data(), secrets.size());
  if (status != 0) return 1;
  const uint32_t n = static_cast<uint32_t>(strnlen(value, sizeof(value) - 1));
  if (n == 0) {
    ORU_LOG(ORU_LOG_ERROR, "command fail, status:%d, valueLen is zero.", status);
    return 1;
  }
  auto *body = static_cast<uint8_t *>(malloc(n + 4));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alloc mem:%u bytes fail.", n + 4);
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(body, &n, 4);
  memcpy(body + 4, value, n);
  free(p_rsp->value);
  p_rsp->value = body;
  p_rsp->length = n + 4;
  return 0;
}

int asyncHandleDazPoweroff(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  if (p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_req->value");
    return DA_ERR_PARA;
  }
  if (p_req->length < BodyLayoutSize(kDazPoweroffBody, p_req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "Msglenlenth invalid p_req->length=%d", static_cast<int>(p_req->length));
    return DA_ERR_INNER_ERROR;
  }
  void *obj = nullptr;
  uint32_t objLen = 0;
  if (createCfgObjInfo(0, 0, &obj, &objLen) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create cfg obj info error.");
    return DA_ERR_INNER_ERROR;
  }
  async_cfg_obj_cont_s *ctx = new_context(p_req, fd, p_user_data);
  if (ctx == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Alloc memory  fail.");
    free(obj);
    return DA_ERR_MALLOC_FAIL;
  }
  char server[CFG_SERVER_TEXT_LEN];
  memcpy(server, p_req->value, CFG_SERVER_TEXT_LEN);
  server[CFG_SERVER_TEXT_LEN - 1] = '\0';
  int ret = async_daz_doAction(ctx, server, obj, objLen);
  free(obj);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "daz power off failed %d", ret);
    free(ctx);
    return ret;
  }
  return 0;
}

int asyncHandleScaleOutInDazMsg(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return forward(p_req, fd, p_user_data, {4, 1, daz_handleScaleOutInDaz, true, 0});
}

int asyncHandleCreatePoolInDazMsg(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return forward(p_req, fd, p_user_data, {0, DA_ERR_MALLOC_FAIL, daz_handleCreatePoolInDaz, true, 0});
}

int asyncHandleDeletePoolInDazMsg(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return forward(p_req, fd, p_user_data, {8, DA_ERR_MALLOC_FAIL, daz_handleDeletePoolInDaz, false, 1});
}

int asyncHandleModifyPoolInDazMsg(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return forward(p_req, fd, p_user_data, {268, DA_ERR_MALLOC_FAIL, daz_handleModifyPoolInDaz, false, DA_ERR_PARA});
}

int asyncHandleQueryScaleStatus(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return forward(p_req, fd, p_user_data, {0, DA_ERR_MALLOC_FAIL, daz_handleEbsCtrlMsg, false, DA_ERR_PARA});
}

int asyncHandleAbnomalDazProcess(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return forward(p_req, fd, p_user_data, {0, DA_ERR_MALLOC_FAIL, daz_handleAbnomalDazProcess, false, DA_ERR_PARA});
}

int asyncHandleDsmLeakScanConf(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return forward(p_req, fd, p_user_data, {4, 1, daz_handleDsmLeakScanConf, true, 0});
}
