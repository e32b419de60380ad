// The microsecond wall clock, printable time stamps, string splitting, the debug-command echo and exit.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "cm_log.h"
#include "cm_util.h"
#include "safemem.h"
#include "tvax_time.h"

tvax_spinlock_t g_cmc_ns_client_lock = {0, TVAX_SPINLOCK_MAGIC, 0xFFFFFFFFu, ~0ull};

namespace {

constexpr u32 kDbgCmdLen = 256;

}  // namespace

s64 cm_get_usec(void) {
  // The real-time clock once, then the platform clock's steps (its hook included).
  static std::once_flag once;
  static s64 wallAnchorUs;
  static u64 monoAnchorNs;
  std::call_once(once, [] {
    struct timeval tv {};
    (void)gettimeofday(&tv, nullptr);
    wallAnchorUs = static_cast<s64>(tv.tv_sec) * 1000000 + tv.tv_usec;
    monoAnchorNs = tvax_time_getnanosec();
  });
  const s64 stepNs = static_cast<s64>(tvax_time_getnanosec() - monoAnchorNs);
  return wallAnchorUs + stepNs / 1000;
}

char *cm_convert_time(char *pBuf, u32 bufSize, const struct timeval *timeVal) {
  if (timeVal == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is NULL.", "timeVal");
    return nullptr;
  }
  if (pBuf == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is NULL.", "pBuf");
    return nullptr;
  }
  struct tm tmv {};
  const time_t secs = timeVal->tv_sec;
  if (localtime_r(&secs, &tmv) == nullptr) return nullptr;
  const size_t len = strftime(pBuf, bufSize, "[%F %H:%M:%S", &tmv);
  if (len == 0) return nullptr;
  if (snprintf_s(pBuf + len, bufSize - len, bufSize - len - 1, ".%03d]",
                 static_cast<int>(timeVal->tv_usec / 1000)) < 0) {
    return nullptr;
  }
  return pBuf;
}

void cm_splitByChar(char *srcStr, char **str1, char **str2, char spliter) {
  if (srcStr == nullptr || str1 == nullptr || str2 == nullptr) {
    CM_LOG(CM_LOG_ERR, "input param is invalid");
    return;
  }
  *str1 = srcStr;
  *str2 = nullptr;
  char *at = strchr(srcStr, spliter);
  if (at == nullptr || spliter == '\0') return;
  *at = '\0';
  *str2 = at + 1;
}

void cm_printDbgCmd(s32 argc, char **argv) {
  char buf[kDbgCmdLen] = {0};
  size_t used = 0;
  for (s32 i = 0; i < argc && argv != nullptr; ++i) {
    if (argv[i] == nullptr) break;
    const int n = snprintf_s(buf + used, sizeof(buf) - used, sizeof(buf) - used - 1, "%s ", argv[i]);
    if (n < 0) {
      buf[used] = '\0';  // the argument that does not fit ends the line
      break;
    }
    used += static_cast<size_t>(n);
  }
  CM_LOG(CM_LOG_INFO, "diagnose cmd:%s", buf);
}

void cmExit(void) {
  tvax_log_destroy();
  exit(1);
}

void cm_exit_by_user(void) { cmExit(); }
