// A DS description of the OM interface in the log and in the debug shell.
#include <algorithm>

#include "cm_om_ds.h"
#include "common/cm_kv_shown.h"
#include "common/cm_log.h"

namespace {

// The bytes of a value in use, within its field.
int value_len(const CM_KV_S &kv) { return static_cast<int>(std::min<uint32>(kv.valueLen, CM_KV_VALUE_LEN)); }

}  // namespace

extern "C" {

// The first log line gives cfgNum as it came, while the loop stops at CM_DS_CFG_NUM, so an
// oversized count shows in the log without a read past the array.
void cm_omCmcLogCfgArray(char *dsName, CM_KV_S *cfgArray, uint32 cfgNum) {
  CM_LOG(CM_LOG_INFO, "dsName=%s, cfgNum=%u", dsName, cfgNum);
  for (uint32 i = 0; i < std::min<uint32>(cfgNum, CM_DS_CFG_NUM); ++i) {
    const CM_KV_S &kv = cfgArray[i];
    // The precision bounds the key to its field, so a key that fills it without a terminator still
    // prints. valueLen is logged unclamped next to a value cut by value_len.
    CM_LOG(CM_LOG_INFO, "cfg(%u):key=%.*s, value=%s, valueLen=%u", i, CM_KV_KEY_LEN, kv.key,
           cm_kv_shown(kv.key, kv.value, value_len(kv)).c_str(), kv.valueLen);
  }
}

// Only the pairs inside an entry are bounded here. deployInfoNum is taken at its word, so the
// array must really hold that many entries.
void cm_omCmcLogDeployArray(char *dsName, CM_LS_DEPLOY_INFO_S *deployInfoArray, uint32 deployInfoNum) {
  CM_LOG(CM_LOG_INFO, "dsName=%s, deployInfoNum=%u", dsName, deployInfoNum);
  for (uint32 i = 0; i < deployInfoNum; ++i) {
    const CM_LS_DEPLOY_INFO_S &d = deployInfoArray[i];
    CM_LOG(CM_LOG_INFO, "deploy(%u):lsId=%u, kvNum=%u", i, d.lsId, d.kvNum);
    for (uint32 j = 0; j < std::min<uint32>(d.kvNum, CM_LS_KV_NUM); ++j) {
      const CM_KV_S &kv = d.kvArray[j];
      CM_LOG(CM_LOG_INFO, "kv(%u):key=%.*s, value=%s, valueLen=%u", j, CM_KV_KEY_LEN, kv.key,
             cm_kv_shown(kv.key, kv.value, value_len(kv)).c_str(), kv.valueLen);
    }
  }
}

void cm_omCmcLogDs(CM_DS_S *ds) {
  cm_omCmcLogCfgArray(ds->dsName, ds->cfgArray, ds->cfgNum);
  cm_omCmcLogDeployArray(ds->dsName, ds->deployInfoArray, ds->deployInfoNum);
}

// print takes a printf-style format, and the whole view goes through it rather than the log.
void cm_omCmcPrintDsInDiag(CM_DS_S *ds, void (*print)(const char *fmt, ...)) {
  print("dsName     : %s \n", ds->dsName);
  print("cfgNum     : %u \n", ds->cfgNum);
  print("deployNum  : %u \n", ds->deployInfoNum);
  print("------------------------------------ \n");
  print("cfg        : \n");
  // The KV printer shows at most 8 pairs a call; the configuration has up to 64.
  const uint32 cfgNum = std::min<uint32>(ds->cfgNum, CM_DS_CFG_NUM);
  // Steps through the configuration in slices of CM_LS_KV_NUM: 20 pairs go out as 8, 8 and 4.
  for (uint32 i = 0; i < cfgNum; i += CM_LS_KV_NUM) {
    cm_printLsViewKv(&ds->cfgArray[i], std::min<uint32>(cfgNum - i, CM_LS_KV_NUM), print);
  }
  for (uint32 i = 0; i < ds->deployInfoNum; ++i) {
    const CM_LS_DEPLOY_INFO_S &d = ds->deployInfoArray[i];
    print("------------------------------------ \n");
    print("lsId        : %u \n", d.lsId);
    print("kvNum       : %u \n", d.kvNum);
    cm_printLsViewKv(d.kvArray, d.kvNum, print);
  }
}

}  // extern "C"
