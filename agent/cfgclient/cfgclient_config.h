// The configuration client's identity on the node's local RPC channel: the agent's LS id, the cluster's
// IP family and the loop-back text every local service address is built from, and the folder of the
// running executable that the channel file is found beside.
//
// Threads: the LS id is set once during start-up and only read afterwards.
#pragma once

#include <stdint.h>

#define CFG_CLIENT_LS_ID 0x90000u
#define CFG_CLIENT_MODULE_ID 198u  // the client's module number (log module, own endpoint)
#define CFG_CLIENT_RPC_PORT 55555u

struct RpcPara {
  uint32_t lsId;
};
extern RpcPara g_s_rpcPara;

// g_s_rpcPara.lsId = 0x90000.
void initRpcPara();
// 0 until initRpcPara has run.
uint32_t getLocalCfgClientLsId();
// cluster_ip_family of the agent settings: 0 IPv4, 1 IPv6.
int getClusterIpFamily();
// "127.0.0.1" or "[::1]" by the cluster family; owned by the address-family table.
const char *getClusterLoopIp();

// The folder of the file the link `path` names (the link read whole, up to PATH_MAX), without its
// closing slash, into dir (dirBufSize bytes, terminated). 0, or -1 when the link cannot be read or does
// not fit, its text holds no '/' after its first character, or the folder does not fit with its end.
int getSelfExeDir(const char *path, char *dir, uint32_t dirBufSize);

// The start-up step "CfgClient": 0, or 1 (the agent does not start).
int InitCfgClientModule();
// Logging library, thread runtime, RPC library with its channel file, own LS id, the back-data queue
// and the 27 opcodes, in that order. 0, or the status of the first failing call.
int initCfgClient();
// Starts the RPC library with "<folder of the executable>/../conf/lumo_conf.xml". 0 or the status.
int initRpcModule();
// initRpcModule with the executable's link given (tests).
int initRpcModuleFrom(const char *exeLink);
