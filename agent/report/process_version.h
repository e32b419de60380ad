// Reports of the node's compute-side component versions to the management service (request 0x3010):
// sent when the installed version (release file) differs from the one last reported
// (tmp/reported_version.ini), or at once on request; retried every 30 seconds until it succeeds.
#pragma once

#include <stdint.h>

#include <mutex>

enum ProcessType : int { PROCESS_TYPE_DPC = 0, PROCESS_TYPE_VBS = 1, PROCESS_TYPE_AGENT = 2, PROCESS_TYPE_BUTT = 3 };
enum ProcessDynamicType : int { PROCESS_DYNAMIC_TYPE_VERSION = 0, PROCESS_DYNAMIC_TYPE_BUTT = 1 };

inline constexpr uint32_t PROCESS_DYNAMIC_INFO_REQ = 0x3010;
#define NUBIX_RELEASE_FILE "/etc/nubix/nubix-release"
#define REPORTED_VERSION_DIR "/opt/kelvane/agent/tmp"
#define REPORTED_VERSION_FILE "/opt/kelvane/agent/tmp/reported_version.ini"

#pragma pack(push, 1)
struct SingleProcessDynamicInfo {
  char processName[128];
  char version[128];
  uint8_t reserved[128];
};
static_assert(sizeof(SingleProcessDynamicInfo) == 384);

struct ProcessDynamicInfo {
  char nodeManagerIp[64];
  uint32_t processNum;
  uint8_t reserved[32];
  SingleProcessDynamicInfo singleProcessDynamicInfo[];
};
static_assert(sizeof(ProcessDynamicInfo) == 100);
#pragma pack(pop)

// Which process types and kinds of information a report carries.
using ProcessReportFlags = bool[PROCESS_TYPE_BUTT][PROCESS_DYNAMIC_TYPE_BUTT];

// The metadata LS-view query's OM client record.
struct CmClientInfo {
  uint32_t cmClientId;
  bool initFlag;
  std::mutex lock;
};
void InitCmClientInfo();
CmClientInfo *GetCmClientInfo();

// Service step "ProcInfoReport": the client record, then the thread. 0, or 1 when it cannot start.
int StartProcDynaInfoReportService();
void SetImmediatelyReportFlag();
// For a name beginning with "dpc" or "vbs": "--" as the reported version of it and of "oam-agent", and
// a report requested.
void notifyUpdateProcessDynamicInfo(const char *processName);
// Reports "dpc" and "oam-agent" at once on a DPC compute node (nothing elsewhere). 0 or the failure.
int ReportAllProcessVersionInfo();

// One decision pass into flags.
void GetProcessDynamicReportInfoFlag(ProcessReportFlags flags);
// Reports the flagged types. 0 (also when none is flagged) or the failure.
int ReportProcessDynamicInfoByFlag(const ProcessReportFlags flags);
// One pass of the service thread. False when the thread must end (release-file operation failed).
bool ProcessDynamicInfoPass(uint32_t *retry);
// Whether a report has been requested (read without clearing).
bool process_version_TEST_flag();
