// The configuration client's request bodies on any bytes: the DAZ pool and scale requests (0x703 to
// 0x707, 0x709, 0x771 to 0x774, 0x782) and the JSON transport request (0x783), each read within its
// body, and the transport's reply record turned into text. The call layer is a stand-in that checks
// each started message has its fixed size and reads it whole.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cfgclient/cfg_json_transport.h"
#include "cfgclient/cfgclient_config.h"
#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgobj_handle.h"
#include "cfgclient/daz_ops.h"

namespace {

uint32_t g_want = 0;  // size of the message the request must start

void read_whole(const void *msg, uint32_t len) {
  unsigned sum = 0;
  for (uint32_t i = 0; i < len; ++i) sum += static_cast<const unsigned char *>(msg)[i];
  asm volatile("" : : "r"(sum));
}

}  // namespace

const char *getClusterLoopIp() { return "127.0.0.1"; }
uint32_t cfgClientReqType(const async_cfg_obj_cont_s *c) { return c->req == nullptr ? 0 : c->req->type; }
int GetLsidAndSeverAddrInfo(char *cmServerIp, uint32_t *srvLsId, char *addr, uint32_t max, const char *) {
  uint32_t port = 0;
  if (addr == nullptr || getLsidAndPort(cmServerIp, srvLsId, &port) != 0) return -1;
  int n = snprintf(addr, max, "127.0.0.1:%u", port);
  return n > 0 && static_cast<uint32_t>(n) < max ? 0 : -1;
}
int daz_syncNotifyCfgObjHandle(async_cfg_obj_cont_s *, uint32_t, const char *serverAddr, uint64_t, const void *msg,
                               uint32_t len, uint32_t) {
  if (serverAddr == nullptr || msg == nullptr) __builtin_trap();
  if (g_want != 0 && len != g_want) __builtin_trap();
  read_whole(msg, len);
  return 0;
}
int oru_build_rpc_opcode(int64_t type, int64_t pid, int64_t seg, int64_t sub, int64_t *op) {
  *op = type | (pid << 19) | (seg << 16) | sub;
  return 0;
}
int oru_make_eid_by_tvuc(uint32_t lsid, uint64_t *eid) {
  *eid = lsid;
  return 0;
}
int asyncNotifyCfgObjHandle(uint64_t, const char *serverAddr, uint64_t, const void *msg, uint32_t len,
                            CFG_OBJ_CALLBACK_FN, void *, uint32_t timeoutMs) {
  if (serverAddr == nullptr || timeoutMs == 0 || (msg == nullptr) != (len == 0)) __builtin_trap();
  if (msg != nullptr && len != sizeof(INDEX_CLI_RPC_INFO_S)) __builtin_trap();
  if (msg != nullptr) {
    const auto *rec = static_cast<const INDEX_CLI_RPC_INFO_S *>(msg);
    if (rec->paramNum < 1 || rec->paramNum > INDEX_CLI_PARAM_MAX) __builtin_trap();
    for (int i = 0; i < rec->paramNum; ++i) {
      if (strnlen(rec->params[i].name, INDEX_CLI_PARAM_LEN) >= INDEX_CLI_PARAM_LEN ||
          strnlen(rec->params[i].value, INDEX_CLI_PARAM_LEN) >= INDEX_CLI_PARAM_LEN) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
void async_transport_callback(void *, int32_t, void *, uint32_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 0x40000) return 0;
  struct Row {
    int32_t type;
    int (*op)(async_cfg_obj_cont_s *);
    uint32_t msg;  // 0: by sub type
  } rows[] = {
      {0x705, daz_handleCreatePoolInDaz, sizeof(DISKPOOL_PARAM_S)},
      {0x706, daz_handleDeletePoolInDaz, 4},
      {0x707, daz_handleModifyPoolInDaz, 264},
      {0x782, daz_handleDsmLeakScanConf, 12},
      {0x771, daz_handleAbnomalDazProcess, 4},
      {0x772, daz_handleAbnomalDazProcess, 516},
      {0x773, daz_handleAbnomalDazProcess, 4},
      {0x774, daz_handleAbnomalDazProcess, 4},
      {0x709, daz_handleEbsCtrlMsg, 0},
      {0x703, daz_handleScaleOutInDaz, sizeof(CLS_SCALE_OUT_INFO_S)},
      {0x704, daz_handleScaleOutInDaz, sizeof(CLS_SCALE_OUT_INFO_S)},
      {0x783, oru_async_transport_msg_by_rpc, 0},
  };
  const size_t pick = data[0] % (sizeof(rows) / sizeof(rows[0]) + 1);
  // An exact-size copy, so that a read past the body is a read past the allocation.
  std::vector<uint8_t> body(data + 1, data + size);
  if (pick == sizeof(rows) / sizeof(rows[0])) {
    char *text = nullptr;
    if (oru_trans_struct_to_json_text(body.empty() ? nullptr : body.data(), static_cast<uint32_t>(body.size()),
                                      &text) == 0 &&
        text == nullptr) {
      __builtin_trap();
    }
    free(text);
    return 0;
  }
  norvane_agent_req_hdr req = {rows[pick].type, static_cast<uint32_t>(body.size()), 0,
                               body.empty() ? nullptr : body.data()};
  async_cfg_obj_cont_s cont = {-1, &req, nullptr, nullptr};
  g_want = rows[pick].msg;
  (void)rows[pick].op(&cont);
  return 0;
}
