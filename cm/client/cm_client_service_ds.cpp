// The white list of data services and its debug printer.
#include "cm_client_service_ds.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "common/cm_log.h"
#include "dbg.h"

namespace {

// The data services a storage node's processes register with the cluster manager, in the order the
// list is given out.
const char *const g_ds_name[] = {
    "cm_main_virtual_ds", "ns_global",   "mdc_ds",    "osd_ds",     "vbs_ds",
    "zk_ds",              "agent_ds",    "om_ds",     "cfg_ds",     "seq_ds",
    "ptview_ds",          "mdomain_ds",  "rep_ds",    "ebs_ds",     "dsm_ds",
};
constexpr size_t kNames = sizeof(g_ds_name) / sizeof(g_ds_name[0]);
static_assert(kNames == 15, "the white list holds 15 data services");

constexpr u32 kDsListBuf = 9216;

}  // namespace

int32 CM_getServiceDsList(char *service_ds_list, u32 length) {
  if (service_ds_list == nullptr || length == 0) {
    CM_LOG(CM_LOG_ERR, "Input param invalid");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  u32 left = length;
  for (size_t i = 0; i < kNames; ++i) {
    const bool last = i + 1 == kNames;
    const u32 need = static_cast<u32>(strlen(g_ds_name[i])) + 1;  // its comma, or the last one's terminator
    if (need > left) {
      CM_LOG(CM_LOG_ERR, "ds_name_len=%u great than left_length=%u", need, left);
      return CM_ERROR_CODE_PARAM_ERROR;
    }
    const int ret = snprintf(service_ds_list + (length - left), left, last ? "%s" : "%s,", g_ds_name[i]);
    if (ret < 0 || static_cast<u32>(ret) >= left) CM_LOG(CM_LOG_ERR, "Safe function return error.");
    left -= need;
  }
  CM_LOG(CM_LOG_INFO, "service_ds_list=%s", service_ds_list);
  return 0;
}

const char *const *cmc_get_ds_name_array() { return g_ds_name; }

u32 cmc_get_ds_name_array_len() { return static_cast<u32>(kNames); }

void cmc_dbgShowDsListForOm(s32, char **) {
  std::vector<char> list(kDsListBuf, '\0');
  if (CM_getServiceDsList(list.data(), kDsListBuf) != 0) {
    DBG_Print("CM_getServiceDsList failed");
    return;
  }
  DBG_Print("dslist:%s", list.data());
}
