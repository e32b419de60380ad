#include "cfgclient/cfgclient_config.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "utility/oru_log.h"

RpcPara g_s_rpcPara = {0};

void initRpcPara() { g_s_rpcPara.lsId = CFG_CLIENT_LS_ID; }

uint32_t getLocalCfgClientLsId() { return g_s_rpcPara.lsId; }

int getClusterIpFamily() { return g_agent_sys_val.cluster_ip_family; }

const char *getClusterLoopIp() {
  return g_inet_family[getClusterIpFamily() == IP_FAMILY_IPV6 ? 1 : 0].loop_ip_format;
}

int getSelfExeDir(const char *path, char *dir, uint32_t dirBufSize) {
  if (path == nullptr || dir == nullptr || dirBufSize == 0) return -1;
  // The link is read whole: a cut target would name a wrong folder (and a wrong channel file).
  char target[PATH_MAX + 1] = {0};
  ssize_t n = readlink(path, target, sizeof(target));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(target)) {
    ORU_LOG(ORU_LOG_ERROR, "cannot read link %s whole", path);
    return -1;
  }
  target[n] = '\0';
  const char *slash = strrchr(target, '/');
  if (slash == nullptr || slash == target) {
    ORU_LOG(ORU_LOG_ERROR, "link %s names no folder: %s", path, target);
    return -1;
  }
  const size_t len = static_cast<size_t>(slash - target);
  if (dirBufSize < len) {
    ORU_LOG(ORU_LOG_ERROR, "result_length len:%u,dir len:%zu", dirBufSize, len);
    return -1;
  }
  if (dirBufSize == len) {  // no room for the end
    ORU_LOG(ORU_LOG_ERROR, "failed to copy dir buf, result_length len:%u,dir len:%zu", dirBufSize, len);
    return -1;
  }
  memcpy(dir, target, len);
  dir[len] = '\0';
  dir[dirBufSize - 1] = '\0';
  return 0;
}
