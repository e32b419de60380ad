#include "cfgclient/cfgclient_service.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cfgclient/cfgclient_config.h"
#include "tvuc.h"
#include "utility/oru_log.h"

namespace {

struct RpcOpcodePid {
  uint32_t rpcOpcode;
  uint32_t modPid;
};
constexpr RpcOpcodePid s_rpcOpcodePidRelation[] = {{0x9B80003u, 311u}, {0xAC80000u, DAZ_MODULE_ID}};

}  // namespace

int GetLsidAndSeverAddrInfo(char *cmServerIp, uint32_t *srvLsId, char *serverAddrInfo, uint32_t maxServerAddrInfo,
                            const char *moduleName) {
  const char *mod = moduleName == nullptr ? "" : moduleName;
  uint32_t port = 0;
  if (serverAddrInfo == nullptr || maxServerAddrInfo == 0 || getLsidAndPort(cmServerIp, srvLsId, &port) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[%s]DAL_SRV: Get ebs ctrl lsid  info fail(%s).", mod, cmServerIp == nullptr ? "" : cmServerIp);
    return -1;
  }
  int ret = snprintf(serverAddrInfo, maxServerAddrInfo, "%s:%u", getClusterLoopIp(), port);
  if (ret <= 0 || static_cast<uint32_t>(ret) >= maxServerAddrInfo) {
    ORU_LOG(ORU_LOG_ERROR, "[%s]snprintf_s error(ret: %d).", mod, ret);
    return -1;
  }
  return 0;
}

int oru_build_rpc_opcode(int64_t type, int64_t pid, int64_t seg, int64_t sub_code, int64_t *op_code) {
  const uint32_t p = static_cast<uint32_t>(pid) << 19;
  const uint32_t s = static_cast<uint32_t>(seg) << 16;
  const uint32_t c = static_cast<uint32_t>(sub_code);
  if (op_code != nullptr) {
    *op_code = type | static_cast<int64_t>(static_cast<uint64_t>(p)) | static_cast<int64_t>(static_cast<uint64_t>(s)) |
               static_cast<int64_t>(static_cast<uint64_t>(c));
  }
  return 0;
}

uint32_t getDazRpcOpcode(uint32_t serviceType) { return serviceType == 1 ? RPC_OPCODE_BLOCK_CFG : RPC_OPCODE_NAS_CFG; }

uint32_t getDazDefaultRpcOpcode() { return RPC_OPCODE_BLOCK_CFG; }

uint32_t getRpcOpcodePid(uint64_t rpcOpcode) {
  const uint32_t low = static_cast<uint32_t>(rpcOpcode);
  uint32_t pid = DAZ_MODULE_ID;
  for (const RpcOpcodePid &r : s_rpcOpcodePidRelation) {
    if (r.rpcOpcode == low) {
      pid = r.modPid;
      break;
    }
  }
  ORU_LOG(ORU_LOG_DEBUG, "UVO_CFG: Get modPid(%u) with rpcOpcode(%llu).", pid, static_cast<unsigned long long>(rpcOpcode));
  return pid;
}

int oru_make_eid_by_tvuc(uint32_t server_lsid, uint64_t *eid) {
  if (eid == nullptr) return 0;
  (void)tvuc_eid_make(0, DAZ_MODULE_ID, 0, server_lsid, eid);
  return 0;
}
