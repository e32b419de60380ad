// Base directories and path getters. Every path has the sandbox root in front (nrv_root.h).
#include "utility/oru_dir.h"

#include "nrv_root.h"
#include "safemem.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

// Builds the product paths in two independent ways. oru_dir_init fills these four shared arrays
// once, and they are empty strings until then. The getters do not read them: each puts its path
// together from the root and a constant base in the caller's buffer, so they also work before
// oru_dir_init has run. Both ways report failure as DA_ERR_INNER_ERROR.
char g_uvi_agent_dir[ORU_DIR_LEN];
char g_vbs_dir[ORU_DIR_LEN];
char g_uvo_p_dir[ORU_DIR_LEN];
char g_infrastructure_dir[ORU_DIR_LEN];

namespace {

// root + base + tail into buf; the caller's failure line on truncation.
int dump_path(char *buf, size_t bufSize, const char *base, const char *tail, const char *failure) {
  // bufSize is tested first because bufSize - 1 would wrap around at zero. Only a positive count
  // is success, so a failed format and an empty result both go to the failure branch.
  if (buf != nullptr && bufSize > 0 && snprintf_s(buf, bufSize, bufSize - 1, "%s%s%s", nrv_root(), base, tail) > 0) {
    return DA_OK;
  }
  // Leaves an empty string instead of part of a path for a caller that ignores the return code.
  if (buf != nullptr && bufSize > 0) buf[0] = '\0';
  ORU_LOG(ORU_LOG_ERROR, "%s", failure);
  return DA_ERR_INNER_ERROR;
}

}  // namespace

// Writes the shared arrays without a lock, so it has to finish before other threads read them.
int oru_dir_init(void) {
  // The row carries no size; every array listed must hold ORU_DIR_LEN bytes, the length passed
  // below.
  struct Row {
    char *dir;
    const char *path;
  };
  const Row rows[] = {{g_uvi_agent_dir, ORU_AGENT_DIR},
                      {g_vbs_dir, ORU_VBS_DIR},
                      {g_uvo_p_dir, ORU_UVO_P_DIR},
                      {g_infrastructure_dir, ORU_INFRASTRUCTURE_DIR}};
  int ret = DA_OK;
  for (const Row &row : rows) {
    // A failure does not end the loop, so the remaining directories are still filled; one failed
    // row is enough for an error result.
    if (nrv_root_path(row.path, row.dir, ORU_DIR_LEN) != 0) ret = DA_ERR_INNER_ERROR;
  }
  return ret;
}

// The result ends in '/', so a file name can be appended directly.
int DumpOruScriptDirPath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_AGENT_DIR, "/script/", "dump script path failed");
}

// Logs the same failure text as DumpOruScriptDirPath, so that log line alone does not tell which
// of the two failed.
int DumpOruScriptHandlerPath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_AGENT_DIR, "/script/norvane_agent_handle.sh", "dump script path failed");
}

int DumpOruConfigDirPath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_AGENT_DIR, "/conf/", "dump agent config directory path failed");
}

// Gives the same path as DumpNorvaneAgentConfFilePath, with another failure text; a change of the
// file name has to be made in both.
int DumpOruConfigFilePath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_AGENT_DIR, "/conf/norvane_agent_conf", "dump agent config file path failed");
}

int DumpOruConfClusterInfoFilePath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_AGENT_DIR, "/conf/norvane_cluster_info",
                   "dump agent cluster info config file path failed");
}

int DumpOruConfMonitorFilePath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_AGENT_DIR, "/conf/agentMonitor", "dump agent monitor file path failed");
}

int DumpOruConfServiceDriverInfoFilePath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_AGENT_DIR, "/conf/componentConfig/service_driver_info.cfg",
                   "dump agent service driver info config file path failed");
}

int DumpOruConfComponentDeployFilePath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_AGENT_DIR, "/conf/componentConfig/component_deploy.cfg",
                   "dump agent component deploy config file path failed");
}

int DumpOruScriptSubHealthDirPath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_AGENT_DIR, "/script/net_sub_health/",
                   "dump agent subhealth script dir path failed");
}

// Based on ORU_UVO_P_DIR, not on the agent directory as the getters above.
int DumpMdcConfigFilePath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_UVO_P_DIR, "/mdc/conf/mdc_conf.cfg", "dump mdc config file path failed");
}

// Has no tail to add, so it calls nrv_root_path directly. Its code appears only in the log;
// callers see DA_ERR_INNER_ERROR.
int DumpVbsDirPath(char *buf, size_t bufSize) {
  int ret = nrv_root_path(ORU_VBS_DIR, buf, bufSize);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "dump vbs dir path failed %d", ret);
    return DA_ERR_INNER_ERROR;
  }
  return DA_OK;
}

// Yields a directory with a trailing '/', under ORU_INFRASTRUCTURE_DIR.
int DazCcdbScriptCachePath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_INFRASTRUCTURE_DIR, "/ccdb/ccdb_server/script/cache/",
                   "daz ccdb script cache health file path failed");
}

int DumpNorvaneAgentConfFilePath(char *buf, size_t bufSize) {
  return dump_path(buf, bufSize, ORU_AGENT_DIR, "/conf/norvane_agent_conf",
                   "dump norvane agent config file path failed");
}
