// The CMS address update of the open OM client instances and the name-service path of the CMS
// addresses.
#include <stdio.h>
#include <string.h>

#include "client/cm_host_list.h"
#include "cm_om_internal.h"
#include "common/cm_log.h"

namespace {

CM_CLIENT_CMS_ADDRESS_INFO_S s_omCmsAddressInfo;

constexpr const char *kRootPathFormat = "/QuendalOS/cm/cmoam_address/%s";
constexpr const char *kRootPathZone = "DAZ";

// Per instance, under the OM lock and the table mutex.
int32 cm_omCmcUpdateCmsAddressFn(void *record) {
  auto *client = static_cast<CM_CLIENT_FOR_OM_S *>(record);
  if (s_omCmsAddressInfo.cm_num == 0) {
    CM_LOG(CM_LOG_ERR, "s_omCmsAddressInfo.cm_num=%d less than 0", static_cast<int>(s_omCmsAddressInfo.cm_num));
    return 1;
  }
  memcpy(client->serverIpArray, s_omCmsAddressInfo.server_ip,
         sizeof(cm_server_ip_info_s) * s_omCmsAddressInfo.cm_num);
  client->serverIpNum = s_omCmsAddressInfo.cm_num;
  return 0;
}

}  // namespace

int32 cm_omCmcUpdateCmsAddressCb(const char *hosts, void *) {
  if (hosts == nullptr) {
    CM_LOG(CM_LOG_ERR, "input hosts is null, udpate fail");
    return -1;
  }
  CM_OM_LOCK();
  const s32 ret = cm_get_ip_info(hosts, s_omCmsAddressInfo.server_ip, &s_omCmsAddressInfo.cm_num);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "update cms list = %s failed", hosts);
  } else {
    CM_LOG(CM_LOG_DEBUG, "update cms list = %s success", hosts);
    // Before the first open there is no table: only the process-wide list changes.
    if (CmOmcGetInit()->isInitGlobal == 1) {
      CM_OM_CMC_GLOBAL_S *g = CmOmcGetOmCmcGlobal();
      tvax_mtx_lock(&g->lock);
      (void)cm_hash_for_each(&g->clientHt, cm_omCmcUpdateCmsAddressFn, false);
      tvax_mtx_unlock(&g->lock);
    }
  }
  CM_OM_UNLOCK();
  return ret;
}

int32 CM_updateOAMAddress(const char *hosts) { return cm_omCmcUpdateCmsAddressCb(hosts, nullptr); }

int32 CM_getManagerIPRootPath(char *path) {
  char work[CM_OM_ROOT_PATH_LEN] = {};
  if (snprintf(work, sizeof(work), kRootPathFormat, kRootPathZone) < 0) CM_LOG(CM_LOG_ERR, "Safe function return error.");
  CM_LOG(CM_LOG_INFO, "get cm_address path=%s", work);
  if (path == nullptr) {
    CM_LOG(CM_LOG_ERR, "Safe function return error.");
    return 0;
  }
  memcpy(path, work, sizeof(work));
  return 0;
}

const CM_CLIENT_CMS_ADDRESS_INFO_S *CmOmcGetCmsAddressInfo(void) { return &s_omCmsAddressInfo; }
