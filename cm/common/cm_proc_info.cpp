// The process kind: a second-level process ("dpc") or a DAZ process ("daz", "java").
#include <string.h>
#include <unistd.h>

#include "cm_log.h"
#include "cm_mem.h"
#include "tvax_sys.h"

CM_CURRENT_PROCESS_INFO_S g_cmCurrProcessInfo = {TVAX_ATOMIC_INIT(0), false, false};

s32 CmInitCurrentProcessInfo(const char *func_name) {
  CM_CURRENT_PROCESS_INFO_S &info = g_cmCurrProcessInfo;
  if (tvax_atomic_inc_return(&info.inited) >= 2) {
    tvax_atomic_dec(&info.inited);
    CM_LOG(CM_LOG_WARN, "Repeat (%s) init cm process info.", func_name);
    return 0;
  }
  char name[32];
  s32 ret = tvax_get_process_exe_name(name, sizeof(name));
  if (ret != 0) {
    CM_LOG(CM_LOG_WARN, "Get process name fail.");
    tvax_atomic_dec(&info.inited);
    return ret;
  }
  CM_LOG(CM_LOG_INFO, "Process name (%s), pid (%d).", name, static_cast<int>(getpid()));
  info.isSecondLevelProc = strcmp(name, "dpc") == 0;
  CM_LOG(CM_LOG_INFO, "Second level proc is %s.", info.isSecondLevelProc ? "true" : "false");
  info.isDazProc = CmIsDazProcessName(name);
  CM_LOG(CM_LOG_INFO, "Daz proc is %s.", info.isDazProc ? "true" : "false");
  return 0;
}

CM_CURRENT_PROCESS_INFO_S *CmGetProcessInfoMgr(void) { return &g_cmCurrProcessInfo; }
bool CmIsSecondLevelProc(void) { return g_cmCurrProcessInfo.isSecondLevelProc; }
bool CmIsDazProc(void) { return g_cmCurrProcessInfo.isDazProc; }

bool CmIsDazProcessName(const char *programName) {
  return programName != nullptr && (strcmp(programName, "daz") == 0 || strcmp(programName, "java") == 0);
}
