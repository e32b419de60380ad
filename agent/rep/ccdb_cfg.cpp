#include "rep/ccdb_cfg.h"

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

// The CCDB disk lists need the metadata volume store, which this build does not hold: refuse, never
// pretend the keys were written.
int write_cfg_for_ccdb(const char *section, const char *, const char *file) {
  ORU_LOG(ORU_LOG_ERROR, "ccdb disk info not supported, section=%s file=%s", section ? section : "", file ? file : "");
  return DA_ERR_NOT_SUPPORT_FUNCTION;
}

int write_daz_cfg_for_ccdb(const char *section, const char *key, const char *, const char *file) {
  ORU_LOG(ORU_LOG_ERROR, "daz ccdb disk info not supported, section=%s key=%s file=%s", section ? section : "",
          key ? key : "", file ? file : "");
  return DA_ERR_NOT_SUPPORT_FUNCTION;
}

int write_cfg_for_ccdb_esn(const char *section, const char *key, const char *, const char *file) {
  ORU_LOG(ORU_LOG_ERROR, "ccdb esn not supported, section=%s key=%s file=%s", section ? section : "",
          key ? key : "", file ? file : "");
  return DA_ERR_NOT_SUPPORT_FUNCTION;
}
