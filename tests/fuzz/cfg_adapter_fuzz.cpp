// The configuration client's object bodies on any bytes: the configuration object (0x700) and the REST
// request (0x83B), each after the manager's address of its message version, and the power-off body
// (0x702). The first byte picks the request, the second is the message version, the rest is the body
// in a heap block of exactly its length. The sends are stand-ins that check what reaches them (an
// endpoint text ended within its 640 bytes, an object of the announced length read whole) and refuse,
// so each handler frees its context; no shell is run.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cfgclient/cfg_adapter.h"
#include "cfgclient/cfgclient_service.h"
#include "cfgclient/daz_ops.h"
#include "utility/oru_dir.h"
#include "utility/oru_shell.h"

// The address helpers beside the version rules read no configuration here.
char g_uvi_agent_dir[ORU_DIR_LEN];
int get_conf_var(const char *, const char *, char **) { return 1; }

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void read_whole(const void *p, uint32_t len) {
  unsigned sum = 0;
  for (uint32_t i = 0; i < len; ++i) sum += static_cast<const unsigned char *>(p)[i];
  asm volatile("" : : "r"(sum));
}

bool terminated(const char *text, size_t room) { return text != nullptr && strnlen(text, room) < room; }

}  // namespace

const char *getClusterLoopIp() { return "127.0.0.1"; }
int DumpOruScriptDirPath(char *buf, size_t size) {
  if (buf == nullptr || size < 4) return 1;
  memcpy(buf, "/s/", 4);
  return 0;
}
int createCfgObjInfo(uint64_t, uint64_t, void **msg, uint32_t *len) {
  *msg = calloc(1, 8);
  *len = 8;
  return *msg == nullptr ? -1 : 0;
}
int asyncDoCfgObjHandle(async_cfg_obj_cont_s *ctx, uint64_t, uint64_t, char *server, const void *obj, uint32_t len) {
  check(ctx != nullptr && ctx->req != nullptr && terminated(server, CFG_SERVER_TEXT_LEN));
  check(len <= CFG_OBJ_INFO_MAX && ctx->req->length == uint64_t{len} + CFG_OBJ_FIXED_LEN);
  read_whole(obj, len);
  return 1;
}
int async_daz_doAction(async_cfg_obj_cont_s *ctx, char *server, const void *obj, uint32_t len) {
  check(ctx != nullptr && ctx->req != nullptr && ctx->req->length >= CFG_SERVER_TEXT_LEN);
  check(terminated(server, CFG_SERVER_TEXT_LEN));
  read_whole(obj, len);
  return 1;
}
void shell_operate_with_size(const char *cmd, nrv_s32 *status, char *value, size_t size, int) {
  check(terminated(cmd, CFG_REST_CMD_LEN) && size > 2);
  memcpy(value, "{}", 3);
  *status = 0;
}
// A REST call whose secret parameters go on standard input answers as the plain one.
void shell_operate_value_on_stdin(const char *cmd, const char *secret, nrv_s32 *status, char *value, size_t size,
                                  int) {
  check(terminated(cmd, CFG_REST_CMD_LEN) && secret[0] != '\0' && size > 2);
  memcpy(value, "{}", 3);
  *status = 0;
}
// The DAZ operations have a target of their own; none is picked here.
int daz_handleCreatePoolInDaz(async_cfg_obj_cont_s *) { __builtin_trap(); }
int daz_handleDeletePoolInDaz(async_cfg_obj_cont_s *) { __builtin_trap(); }
int daz_handleModifyPoolInDaz(async_cfg_obj_cont_s *) { __builtin_trap(); }
int daz_handleDsmLeakScanConf(async_cfg_obj_cont_s *) { __builtin_trap(); }
int daz_handleAbnomalDazProcess(async_cfg_obj_cont_s *) { __builtin_trap(); }
int daz_handleEbsCtrlMsg(async_cfg_obj_cont_s *) { __builtin_trap(); }
int daz_handleScaleOutInDaz(async_cfg_obj_cont_s *) { __builtin_trap(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 0x40000) return 0;
  const uint8_t pick = data[0] % 3;
  const size_t len = size - 2;
  // Owned by the request: dropping the address field gives it back and takes a new one.
  auto *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (body == nullptr) return 0;
  if (len != 0) memcpy(body, data + 2, len);
  norvane_agent_req_hdr req{0, static_cast<uint32_t>(len), data[1], body};
  alignas(16) static unsigned char user[64];
  auto *user_data = reinterpret_cast<ev_user_data_t *>(user);
  switch (pick) {
    case 0:
      req.type = 0x700;
      check(asyncHandleCfgMsg(&req, 0, user_data) != 0);
      break;
    case 1: {
      req.type = 0x83B;
      norvane_agent_rsp_hdr rsp{};
      if (handleCfgMsgToRestServer(&req, &rsp) == 0) {
        check(rsp.status == 0 && rsp.length == 6 && rsp.value != nullptr && memcmp(rsp.value + 4, "{}", 2) == 0);
      }
      free(rsp.value);
      break;
    }
    default:
      req.type = 0x702;
      check(asyncHandleDazPoweroff(&req, 0, user_data) != 0);
      break;
  }
  free(req.value);
  return 0;
}
