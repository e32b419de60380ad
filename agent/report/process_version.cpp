// Process dynamic-information reports: the decision, the 0x3010 body and the ini of reported versions.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/oru_ini.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "report/process_version.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

// Maps a process type to its name. The same string is the section name in the release file and in
// the ini of reported versions, and the processName sent in the report, so changing one here
// changes all three.
struct ProcessName2Type {
  char processName[128];
  ProcessType processType;
};
const ProcessName2Type g_processName2Type[] = {
    {"dpc", PROCESS_TYPE_DPC},
    {"vbs", PROCESS_TYPE_VBS},
    {"oam-agent", PROCESS_TYPE_AGENT},
};

// Set by a request for a report and cleared when ProcessDynamicInfoPass picks it up. It is a flag
// and not a counter, so several requests between two passes lead to one report. Read and write it
// under g_immediatelyReportFlagMutex.
bool g_isImmediatelyReportProcessDynamicInfo = false;
std::mutex g_immediatelyReportFlagMutex;
// Filled by pthread_create. The thread detaches itself at its start, so this handle must not be
// joined.
pthread_t g_reportProcessDynamicInfo2UviThread;
CmClientInfo g_cmClientInfo;

// Buffer size for a version with its terminating zero, so at most 127 characters fit. It equals
// the size of SingleProcessDynamicInfo::version.
constexpr int kVersionLen = 128;

// Returns "" for a type without a row, never null. Callers test the first character before they
// use the name as a section.
const char *ProcessName(int type) {
  for (const auto &row : g_processName2Type) {
    if (row.processType == type) return row.processName;
  }
  return "";
}

// The out buffer must hold kVersionLen bytes, because that size is passed on whatever the caller's
// array is.
int ReadVersion(const char *section, const std::string &file, char *out) {
  return read_profile_string(section, "version", out, kVersionLen, "", file.c_str());
}

// Decides by comparing the installed version with the one last reported. When in doubt it answers
// true: without an ini, or with a version that cannot be read, a report is due. A missing release
// file answers false, since there would be no version to send.
bool isNeedReportNodeVersion(bool hasRole, int processType) {
  if (!hasRole) return false;
  std::string release = nrv_rooted(NUBIX_RELEASE_FILE);
  std::string reported = nrv_rooted(REPORTED_VERSION_FILE);
  if (access(release.c_str(), F_OK) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s file is not exist.", release.c_str());
    return false;
  }
  if (access(reported.c_str(), F_OK) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s file is not exist.", reported.c_str());
    return true;
  }
  const char *name = ProcessName(processType);
  if (name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "convert process type(%d) to process component name fail.", processType);
    return false;
  }
  char old_version[kVersionLen] = {0};
  char new_version[kVersionLen] = {0};
  int rc = ReadVersion(name, reported, old_version);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get componet(name %s) item(%s) conf from file(%s) fail(%d).", name, "version",
            reported.c_str(), rc);
    return true;
  }
  // If this read fails, true is still returned. GetProcessVersion then reads the same entry, and
  // if that fails too the whole report fails and is asked for again.
  rc = ReadVersion(name, release, new_version);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get componet(name %s) item(%s) conf from file(%s) fail(%d).", name, "version",
            release.c_str(), rc);
    return true;
  }
  // Any difference counts, not just a higher version: "8.1.0" against "8.2.0" is due, and so is
  // the "--" that notifyUpdateProcessDynamicInfo writes.
  return strncmp(old_version, new_version, kVersionLen) != 0;
}

bool isNeedDoReport(int processType, int dynamicType) {
  if (dynamicType != PROCESS_DYNAMIC_TYPE_VERSION) {
    ORU_LOG(ORU_LOG_WARN, "input dynamc info type(%d) is invalid.", dynamicType);
    return false;
  }
  // A VBS entry is never due on its own. A VBS compute node reports just the agent, while a DPC
  // compute node can report both "dpc" and the agent.
  switch (processType) {
    case PROCESS_TYPE_VBS:
      return false;
    case PROCESS_TYPE_DPC:
      return isNeedReportNodeVersion(g_nodeRoleIsDpcCompute, processType);
    case PROCESS_TYPE_AGENT:
      return isNeedReportNodeVersion(g_nodeRoleIsDpcCompute || g_nodeRoleIsVbsCompute, processType);
    default:
      ORU_LOG(ORU_LOG_WARN, "input procee type(%d) is invalid.", processType);
      return false;
  }
}

// Copies the installed version from the release file into buffer. Returns 0, the read's own error
// code, or 1 for bad arguments or a version that does not fit.
int GetProcessVersion(int processType, char *buffer, int size) {
  if (processType < 0 || processType >= PROCESS_TYPE_BUTT) {
    ORU_LOG(ORU_LOG_ERROR, "input process type(%d) is invalid.", processType);
    return 1;
  }
  if (buffer == nullptr || size <= 0) {
    ORU_LOG(ORU_LOG_WARN, "input version pointer is null or length(%d) less then zero.", size);
    return 1;
  }
  std::string release = nrv_rooted(NUBIX_RELEASE_FILE);
  char version[kVersionLen] = {0};
  int rc = ReadVersion(ProcessName(processType), release, version);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read profile string process(name %s) from file(%s), result(%d).", ProcessName(processType),
            release.c_str(), rc);
    return rc;
  }
  // Uses >= to leave room for the terminating zero: with size 128 a version of 127 characters
  // passes and a longer one is refused instead of being cut.
  if (strlen(version) >= static_cast<size_t>(size)) {
    ORU_LOG(ORU_LOG_ERROR, "string copy new version(%s) to output buffer(len %d) fail(%d).", version, size, -1);
    return 1;
  }
  snprintf(buffer, static_cast<size_t>(size), "%s", version);
  buffer[size - 1] = '\0';
  return 0;
}

// Records a version as reported. Failures are logged and not returned: the ini then keeps its old
// content, so a later comparison can find the version due again.
void SaveProcessVersion(const char *section, const char *version) {
  if (section == nullptr || version == nullptr) {
    ORU_LOG(ORU_LOG_WARN, "input process componet name or version is null.");
    return;
  }
  std::string dir = nrv_rooted(REPORTED_VERSION_DIR);
  if (access(dir.c_str(), F_OK) != 0) {
    ORU_LOG(ORU_LOG_INFO, "dir(%s) not exist, need to create.", dir.c_str());
    // mkdir makes the last directory level only, so the parent must exist. EEXIST is accepted
    // because another thread may have created the directory since the access check.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      int err = errno;
      char text[128] = "";
      (void)oru_strerror(err, text, sizeof(text));
      ORU_LOG(ORU_LOG_ERROR, "errno %d, %s", err, text);
      ORU_LOG(ORU_LOG_ERROR, "Failed to create directory [%s].", dir.c_str());
      return;
    }
  }
  std::string file = nrv_rooted(REPORTED_VERSION_FILE);
  int rc = write_profile_string(section, "version", version, file.c_str());
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write process componet(name %s) item(%s) to file(%s) fail(%d).", section, "version",
            file.c_str(), rc);
  }
}

// Fills the report body. The caller provides zeroed memory with room for n entries, where n is the
// number of flagged types. The first type that fails ends the filling, so a partly filled report
// is not sent.
int GetProcessDynamicInfo(const ProcessReportFlags flags, ProcessDynamicInfo *info, uint32_t n) {
  if (strlen(g_agent_sys_val.node_manager_ip) >= sizeof(info->nodeManagerIp)) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s node manager ip(%s) failed(%d).", g_agent_sys_val.node_manager_ip, -1);
    return 1;
  }
  snprintf(info->nodeManagerIp, sizeof(info->nodeManagerIp), "%s", g_agent_sys_val.node_manager_ip);
  info->processNum = n;
  uint32_t i = 0;
  // The entry index i advances for flagged types only, so entries lie without gaps. With DPC and
  // the agent flagged, types 0 and 2 become entries 0 and 1.
  for (int type = 0; type < PROCESS_TYPE_BUTT && i < n; ++type) {
    if (!flags[type][PROCESS_DYNAMIC_TYPE_VERSION]) continue;
    SingleProcessDynamicInfo &entry = info->singleProcessDynamicInfo[i++];
    const char *name = ProcessName(type);
    if (name[0] == '\0') {
      ORU_LOG(ORU_LOG_ERROR, "convert process type(%d) to name(%s) failed.", type, name);
      return 1;
    }
    snprintf(entry.processName, sizeof(entry.processName), "%s", name);
    int rc = GetProcessVersion(type, entry.version, sizeof(entry.version));
    if (rc != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get process(%s) version failed(%d).", name, rc);
      return rc;
    }
    ORU_LOG(ORU_LOG_INFO, "Get process(%s) dynamic info(type %d, version %s).", name, type, entry.version);
  }
  return 0;
}

// Runs a pass, then sleeps 30 seconds, until a pass returns false. A request may therefore wait
// about 30 seconds before it is seen. The retry count lives on this thread's stack and carries
// over from pass to pass.
void *ReportProcessDynamicInfoService(void *) {
  pthread_setname_np(pthread_self(), "proc_info_rpt");
  pthread_detach(pthread_self());
  ORU_LOG(ORU_LOG_INFO, "starting service report process version service thread....");
  uint32_t retry = 0;
  while (ProcessDynamicInfoPass(&retry)) sleep(30);
  return nullptr;
}

}  // namespace

void InitCmClientInfo() {
  std::lock_guard<std::mutex> lock(g_cmClientInfo.lock);
  g_cmClientInfo.cmClientId = 0xFFFFFFFF;
  g_cmClientInfo.initFlag = false;
}

// Hands out the one static record, which the caller must not free. Its fields are guarded by the
// record's own lock.
CmClientInfo *GetCmClientInfo() { return &g_cmClientInfo; }

void SetImmediatelyReportFlag() {
  std::lock_guard<std::mutex> lock(g_immediatelyReportFlagMutex);
  g_isImmediatelyReportProcessDynamicInfo = true;
}

bool process_version_TEST_flag() {
  std::lock_guard<std::mutex> lock(g_immediatelyReportFlagMutex);
  return g_isImmediatelyReportProcessDynamicInfo;
}

// Other names, and null, are ignored. The "--" entries must be written before the flag is set;
// otherwise a pass could run in between, find the versions equal and use up the request without
// reporting.
void notifyUpdateProcessDynamicInfo(const char *processName) {
  if (processName == nullptr || (strncmp(processName, "dpc", 3) != 0 && strncmp(processName, "vbs", 3) != 0)) return;
  ORU_LOG(ORU_LOG_INFO, "notify to update process(type %s) dynamic info.", processName);
  SaveProcessVersion(processName, "--");
  SaveProcessVersion("oam-agent", "--");
  SetImmediatelyReportFlag();
}

void GetProcessDynamicReportInfoFlag(ProcessReportFlags flags) {
  for (int type = 0; type < PROCESS_TYPE_BUTT; ++type) {
    flags[type][PROCESS_DYNAMIC_TYPE_VERSION] = isNeedDoReport(type, PROCESS_DYNAMIC_TYPE_VERSION);
  }
}

// Builds one body for the flagged types, sends it, and records the versions once the manager has
// accepted them. After a refusal the ini stays as it was, so the next pass still finds them due.
int ReportProcessDynamicInfoByFlag(const ProcessReportFlags flags) {
  uint32_t n = 0;
  for (int type = 0; type < PROCESS_TYPE_BUTT; ++type) n += flags[type][PROCESS_DYNAMIC_TYPE_VERSION] ? 1 : 0;
  if (n == 0) {
    ORU_LOG(ORU_LOG_INFO, "report process dynamic num is zero.");
    return 0;
  }
  // Two flagged types give 100 + 2 * 384 = 868 bytes. The memory comes zeroed, so reserved bytes
  // and unused string tails go out as zeros.
  uint32_t len = static_cast<uint32_t>(sizeof(ProcessDynamicInfo) + sizeof(SingleProcessDynamicInfo) * n);
  auto *info = static_cast<ProcessDynamicInfo *>(calloc(1, len));
  if (info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "agent request malloc size(%u) failed", len);
    return 1;
  }
  int result = GetProcessDynamicInfo(flags, info, n);
  if (result != 0) {
    ORU_LOG(ORU_LOG_WARN, "fill process dynamic info failed(%d).", result);
  } else {
    // The request borrows info, which is still read after the exchange to save the versions, so it
    // is freed at the very end.
    norvane_agent_req_hdr req = {static_cast<int32_t>(PROCESS_DYNAMIC_INFO_REQ), len, 0,
                                 reinterpret_cast<uint8_t *>(info)};
    norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
    int rc = send_req_to_manage(&req, &rsp);
    // The answer's body belongs to this function and is freed on success and failure alike; it
    // starts as null, which free accepts.
    free(rsp.value);
    if (rc != 0 || rsp.status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "send request(type 0x%x) to manage fail(result %d, status %d).", PROCESS_DYNAMIC_INFO_REQ,
              rc, rsp.status);
      // An exchange that failed without a status still fails the report.
      result = rc != 0 ? rc : rsp.status;
      ORU_LOG(ORU_LOG_ERROR, "report process dynamic info(len %u) fail(%d).", len, result);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        const SingleProcessDynamicInfo &entry = info->singleProcessDynamicInfo[i];
        if (entry.version[0] == '\0') {
          ORU_LOG(ORU_LOG_INFO, "version is empty, so no need to save process dynamic info.");
          continue;
        }
        SaveProcessVersion(entry.processName, entry.version);
      }
    }
  }
  free(info);
  return result;
}

// Skips the version comparison by setting the flags itself. Without the DPC role no flag is set
// and the result is 0. A failure is returned to the caller and does not request another report.
int ReportAllProcessVersionInfo() {
  ProcessReportFlags flags = {};
  if (g_nodeRoleIsDpcCompute) {
    flags[PROCESS_TYPE_DPC][PROCESS_DYNAMIC_TYPE_VERSION] = true;
    flags[PROCESS_TYPE_AGENT][PROCESS_DYNAMIC_TYPE_VERSION] = true;
  }
  int rc = ReportProcessDynamicInfoByFlag(flags);
  if (rc != 0) ORU_LOG(ORU_LOG_ERROR, "report process dynamic info fail(%d).", rc);
  return rc;
}

bool ProcessDynamicInfoPass(uint32_t *retry) {
  bool requested;
  {
    // The flag is taken and cleared before the work, so a request arriving during the exchange is
    // kept for the next pass. The lock must be released before the report:
    // SetImmediatelyReportFlag takes it again on failure and would deadlock.
    std::lock_guard<std::mutex> lock(g_immediatelyReportFlagMutex);
    requested = g_isImmediatelyReportProcessDynamicInfo;
    g_isImmediatelyReportProcessDynamicInfo = false;
  }
  if (!requested) return true;
  std::string release = nrv_rooted(NUBIX_RELEASE_FILE);
  if (shell_operate_for_operate_file("modify_nubix_release", release.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Modify the attribute of the nubix-release error");
    return false;
  }
  // Counts attempts since the last success, the first one included. It is used for the log and
  // does not limit the retries.
  ++*retry;
  ProcessReportFlags flags = {};
  GetProcessDynamicReportInfoFlag(flags);
  int rc = ReportProcessDynamicInfoByFlag(flags);
  if (rc != 0) {
    SetImmediatelyReportFlag();
    ORU_LOG(ORU_LOG_INFO, "report process dynamic info fail(%d), retry times(%u).", rc, *retry);
  } else {
    ORU_LOG(ORU_LOG_INFO, "report process version successful.");
    *retry = 0;
  }
  return true;
}

// The client record is initialised before the thread is created. A thread that cannot start gives
// 1, and nothing has to be undone.
int StartProcDynaInfoReportService() {
  InitCmClientInfo();
  int err = pthread_create(&g_reportProcessDynamicInfo2UviThread, nullptr, ReportProcessDynamicInfoService, nullptr);
  if (err != 0) {
    char text[128];
    if (oru_strerror(err, text, sizeof(text)) == 0) {
      ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, text);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "error number = %d, no errno despcrition(call strerror_r failed)", err);
    }
    ORU_LOG(ORU_LOG_ERROR, "failed to create service update dpc info thread");
    return 1;
  }
  return 0;
}
