// DS registration over the synchronous OM operations: whether a DS exists, an empty DS, one LS added
// with retries, and the three as one registration.
#include <stdio.h>
#include <string.h>

#include "cm_om_internal.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "tvax_time.h"

namespace {

constexpr uint32 kExpandAttempts = 30;
constexpr uint64 kExpandPauseMs = 1000;

}  // namespace

int32 CM_checkDsExist(uint32 clientId, const char *ds_name) {
  CM_DS_S *ds = nullptr;
  const int32 ret = CM_getDs(clientId, ds_name, &ds);
  if (ret != 0) return ret;
  if (ds == nullptr) return CM_ERROR_CODE_NOT_EXIST;
  (void)CM_freeDs(ds);
  return 0;
}

int32 CM_createEmptyDs(uint32 clientId, const char *dsName) {
  auto *ds = static_cast<CM_DS_S *>(cm_mem_malloc_lv(sizeof(CM_DS_S)));
  if (ds == nullptr) {
    CM_LOG(CM_LOG_ERR, "create CM_DS_S failed, memory not enough");
    return CM_ERROR_CODE_FAIL;
  }
  memset(ds, 0, sizeof(*ds));
  if (snprintf(ds->dsName, sizeof(ds->dsName), "%s", dsName == nullptr ? "" : dsName) < 0) {
    CM_LOG(CM_LOG_ERR, "Safe function return error.");
  }
  const int32 ret = CM_createDs(clientId, ds);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_create failed ds_name=%s, ret=%d", ds->dsName, ret);
  } else {
    CM_LOG(CM_LOG_INFO, "CM_create ds_name=%s success", ds->dsName);
  }
  cm_mem_free_lv(ds);
  return ret;
}

// The pause follows every failure, the last one included.
int32 CM_expandSingleInstance(uint32 clientId, const char *dsName, CM_LS_DEPLOY_INFO_S *deploy_info) {
  const uint32 lsId = deploy_info == nullptr ? 0 : deploy_info->lsId;
  int32 ret = CM_ERROR_CODE_FAIL;
  for (uint32 attempt = 0; attempt < kExpandAttempts; ++attempt) {
    ret = CM_expandDs(clientId, dsName, 1, deploy_info);
    if (ret == 0) {
      CM_LOG(CM_LOG_INFO, "CM_expandDs success ds_name=%s lsid=%u", dsName, lsId);
      return 0;
    }
    CM_LOG(CM_LOG_ERR, "CM_expandDs failed ds_name=%s lsid=%u ret=%d", dsName == nullptr ? "" : dsName, lsId, ret);
    tvax_msleep(kExpandPauseMs);
  }
  return ret;
}

int32 CM_registClientWithOM(uint32 clientId, const char *dsName, CM_LS_DEPLOY_INFO_S *deploy_info) {
  if (CM_checkDsExist(clientId, dsName) != 0 && CM_createEmptyDs(clientId, dsName) != 0) {
    // A DS that really is missing makes the expansion below fail and retry.
    CM_LOG(CM_LOG_ERR, "CM_registerClientForLs createEmptyDs failed");
  }
  const int32 ret = CM_expandSingleInstance(clientId, dsName, deploy_info);
  if (ret != 0) return ret;
  CM_LOG(CM_LOG_INFO, "register client success, ds_name=%s lsid=%d", dsName,
         static_cast<int>(deploy_info->lsId));
  return 0;
}
