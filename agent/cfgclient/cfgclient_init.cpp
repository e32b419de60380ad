// The start-up step of the configuration client.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "cfgclient/cfg_json_transport.h"
#include "cfgclient/cfgclient_config.h"
#include "cfgclient/cfgclient_log.h"
#include "cfgclient/cfgobj_handle.h"
#include "core/agent_async_answer.h"
#include "file_config/oru_outbound_peer.h"
#include "olm.h"
#include "root_limits.h"
#include "tressel.h"
#include "tvlog.h"
#include "utility/oru_log.h"

namespace {

constexpr uint32_t kLogBackups = 200;
constexpr const char *kLogPath = "/var/log/oam/uvo";
constexpr size_t kChannelPathLen = 160;
constexpr const char *kChannelFile = "/../conf/lumo_conf.xml";
// The agent refuses at its start a program folder that this buffer cannot hold with the channel file's
// name after it (agent_start_settle_root), and the scripts read the same limit: the two stay one.
static_assert(kNrvBinDirMaxLen + std::char_traits<char>::length(kChannelFile) == kChannelPathLen - 1,
              "kNrvBinDirMaxLen (root_limits.h) is the longest folder the channel path buffer holds");

// The configuration service's calls carry pool and volume operations: only its users may listen. A
// service busy for a while accepts late: the call waits for that within its own time-out.
bool CfgServiceLinkOk(int fd, const sockaddr *dest, socklen_t dest_len, uint32_t connect_ms, uint32_t wait_ms) {
  return OruOutboundConnect(fd, dest, dest_len, OruLinkPeers::kMapUsers, "configuration service call",
                            std::chrono::milliseconds(wait_ms), nullptr,
                            std::chrono::milliseconds(connect_ms)) == OruConnect::kOk;
}

}  // namespace

int initRpcModuleFrom(const char *exeLink) {
  char path[kChannelPathLen] = {0};
  int ret = getSelfExeDir(exeLink, path, kChannelPathLen);
  if (ret != 0) {
    CFGC_LOG(CFGC_WARN, "CFG_LOG: Failed to get self exe dir, ret[%d]", ret);
    return ret;
  }
  const size_t used = strlen(path);
  if (used + strlen(kChannelFile) > kChannelPathLen - 1) {
    ret = -1;
    CFGC_LOG(CFGC_WARN, "CFG_LOG: Failed to handle config dir, ret[%d]", ret);
    return ret;
  }
  memcpy(path + used, kChannelFile, strlen(kChannelFile) + 1);
  CFGC_LOG(CFGC_EVENT, "CFG_LOG: Lumo config file is '%s'", path);
  tressel_link_check_set(CfgServiceLinkOk);
  ret = rpcInitWork(path);
  if (ret != 0) {
    CFGC_LOG(CFGC_WARN, "CFG_LOG: Init rpc work failed, error code %d.", ret);
    // The run log and a refused start name the file, not only the library's code.
    struct stat st {};
    const int err = stat(path, &st) != 0 ? errno : 0;
    char text[128] = {0};
    const char *why = err == ENOENT             ? "does not exist"
                      : err != 0                ? strerror_r(err, text, sizeof(text))
                      : ret == TRESSEL_ERR_CONF ? "can't be read or is no channel configuration"
                                                : "was refused by the RPC library";
    ORU_LOG(ORU_LOG_ERROR, "lumo config file %s %s", path, why);
    return ret;
  }
  return 0;
}

int initRpcModule() { return initRpcModuleFrom("/proc/self/exe"); }

int initCfgClient() {
  int ret = tvlog_set_backup_num(kLogBackups);
  if (ret != 0) return ret;
  ret = tvlog_set_file_path_ext(kLogPath, kLogPath);
  if (ret != 0) return ret;
  CFGC_LOG(CFGC_EVENT, "CFG_LOG: Initialize cfg client Start!");
  WENDO_INIT_PARAM_S param;
  (void)WENDO_ParamInit(&param);
  param.cpuMask = 12;
  param.cpuAffinity = 0;
  param.stackCount = 1000;
  param.stackSize = 0x8000;
  param.frameCount = 0;
  param.threadNum = 2;
  (void)WENDO_ConfigLwtParam(&param);
  ret = olm_shm_ops_init();
  if (ret != 0) {
    CFGC_LOG(CFGC_EVENT, "DBG_DiagnoseAgentInit failed.");
    return ret;
  }
  ret = WENDO_Init();
  if (ret != 0) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: Initialize wendo failed!");
    tvax_log_destroy();
    return ret;
  }
  ret = initRpcModule();
  if (ret != 0) {
    CFGC_LOG(CFGC_WARN, "CFG_LOG: Init rpc module failed, error code %d.", ret);
    tvax_log_destroy();
    return ret;
  }
  initRpcPara();
  ret = InitAsyncCfgDataDeal();
  if (ret != 0) {
    CFGC_LOG(CFGC_WARN, "CFG_LOG: Init AsynccfgDataDeal service failed, error code %d.", ret);
    tvax_log_destroy();
    return ret;
  }
  ret = initCfgObjHandle();
  if (ret != 0) {
    CFGC_LOG(CFGC_WARN, "CFG_LOG: Init obj configration handle failed, error code %d.", ret);
    tvax_log_destroy();
    return ret;
  }
  g_oru_trans_struct_to_json_text = oru_trans_struct_to_json_text;
  CFGC_LOG(CFGC_EVENT, "CfG_SVC: initialize cfg client successfully.");
  return 0;
}

int InitCfgClientModule() {
  if (initCfgClient() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[%s,%d] %s:initCfgClient failed", __FILE__, __LINE__, __func__);
    return 1;
  }
  return 0;
}
