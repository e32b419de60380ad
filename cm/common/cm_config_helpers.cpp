// Configuration helpers: a file opened by its real path, the local IP check and the application scenario.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "cm_log.h"
#include "cm_mem.h"
#include "cm_setup.h"
#include "nrv_root.h"
#include "tvax_cfg.h"

CM_APP_SCENARIO_MGR_S g_cmAppScenario;

namespace {

constexpr size_t kCmPathBufLen = 4096;
static_assert(kCmPathBufLen >= PATH_MAX, "realpath writes up to PATH_MAX bytes");

}  // namespace

FILE *cm_get_file_fp(const char *file_path) {
  if (file_path == nullptr) {
    CM_LOG(CM_LOG_ERR, "invalid file_path:%p", static_cast<const void *>(file_path));
    return nullptr;
  }
  auto *real = static_cast<char *>(cm_malloc_os(kCmPathBufLen));
  if (real == nullptr) return nullptr;
  memset(real, 0, kCmPathBufLen);
  if (realpath(file_path, real) == nullptr) {
    CM_LOG(CM_LOG_ERR, "get realpath failed (%s), errno:%d.", file_path, errno);
    cm_free_os(real);
    return nullptr;
  }
  FILE *fp = fopen(real, "r");
  if (fp == nullptr) CM_LOG(CM_LOG_ERR, "fopen failed (%s).", file_path);
  cm_free_os(real);
  return fp;
}

s32 cm_checkLocalIp(const char *localIp, u64 ipLength) {
  if (localIp == nullptr) {
    CM_LOG(CM_LOG_INFO, "we couldn't support policy-based routing without local ip.");
    return 0;
  }
  const u64 len = strnlen(localIp, ipLength);
  if (len >= ipLength) {
    CM_LOG(CM_LOG_ERR, "local ip invaild, length[%lu].", static_cast<u64>(strlen(localIp)));
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "local ip(%s).", localIp);
  return 0;
}

void CmParseAppScenarioFromConfig(const char *confPath) {
  const s32 ret = confPath == nullptr ? -1 : tvax_cfg_init(confPath);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Init cfg (%s) failed (%d)", confPath != nullptr ? confPath : "", ret);
    return;
  }
  const s32 got = tvax_cfg_getItemValue_ex(confPath, "GLOBAL", "solution_scenario", g_cmAppScenario.productAppScenario,
                                           sizeof(g_cmAppScenario.productAppScenario));
  (void)tvax_cfg_destroy_ex(confPath);
  CM_LOG(CM_LOG_WARN, "CM read product app scene from (%s), result(%d).", confPath, got);
}

s32 CmInitProductAppScenario(void) {
  const std::string path = nrv_rooted(CM_NETWORK_CONFIG_FILE);
  CmParseAppScenarioFromConfig(path.c_str());
  g_cmAppScenario.isSurveillanceScenario =
      strncmp(g_cmAppScenario.productAppScenario, CM_SURVEILLANCE_SCENARIO, sizeof(g_cmAppScenario.productAppScenario)) == 0
          ? 1
          : 0;
  CM_LOG(CM_LOG_INFO, "CM read product app scene (%s), ovt (%d).", g_cmAppScenario.productAppScenario,
         static_cast<s32>(g_cmAppScenario.isSurveillanceScenario));
  return 0;
}

s32 CmIsSurveillanceScenario(void) { return g_cmAppScenario.isSurveillanceScenario != 0 ? 1 : 0; }
const char *CmGetProductAppScenario(void) { return g_cmAppScenario.productAppScenario; }
