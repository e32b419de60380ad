#include "root_log.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "root_path.h"
#include "safemem.h"

RootLogStru g_rootLogger = {ROOT_LOG_INFO, PTHREAD_MUTEX_INITIALIZER};
RootLogStru g_alarmLogger = {ROOT_LOG_DEBUG, PTHREAD_MUTEX_INITIALIZER};

namespace {

const char *LevelTag(int level) {
  switch (level) {
    case ROOT_LOG_DEBUG: return "[DEBUG]";
    case ROOT_LOG_INFO: return "[INFO]";
    case ROOT_LOG_WARN: return "[WARN]";
    default: return "[ERROR]";
  }
}

// Prefix and message into a 1024-byte line; false when the message does not fit.
bool BuildLine(char *line, size_t size, int level, const char *format, va_list ap) {
  AppendTimeToLogInfo(line, size, level);
  size_t used = strlen(line);
  size_t room = size - used;
  // A text that fills the buffer gets its line feed in the last byte (the caller keeps one more byte
  // for the terminating zero).
  if (room < 2) return false;
  if (vsnprintf_s(line + used, room, room - 1, format, ap) < 0) return false;
  AppendEnterToLogEnd(line, size);
  return true;
}

void WriteRunLogLine(const char *line) {
  std::string path = RootRooted(ROOT_RUN_LOG_FILE);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size > ROOT_LOG_MAX_FILE_SIZE) unlink(path.c_str());
  mode_t old = umask(077);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  umask(old);
  if (fd < 0) return;
  ssize_t n = write(fd, line, strlen(line));
  (void)n;
  fsync(fd);
  close(fd);
}

}  // namespace

int InitRootLog() {
  std::string dir = RootRooted(ROOT_RUN_LOG_DIR);
  (void)mkdir(dir.c_str(), 0700);
  g_rootLogger.logLevel = ROOT_LOG_INFO;
  return 0;
}

void AppendTimeToLogInfo(char *buffer, size_t size, int level) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = '\0';
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return;
  struct tm local;
  size_t used = 0;
  time_t secs = tv.tv_sec;
  if (localtime_r(&secs, &local) != nullptr) used = strftime(buffer, size, "[%F %H:%M:%S", &local);
  if (used >= size) used = 0;
  buffer[used] = '\0';
  if (snprintf_s(buffer + used, size - used, size - used - 1, ":%03d] %7s [%u] ", (int)(tv.tv_usec / 1000),
                 LevelTag(level), (unsigned)syscall(SYS_gettid)) < 0) {
    buffer[used] = '\0';
  }
}

void AppendEnterToLogEnd(char *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  size_t len = strnlen(buffer, size);
  for (size_t i = 0; i < len; ++i) {
    if (buffer[i] == '\r' || buffer[i] == '\n') buffer[i] = '\t';
  }
  if (len + 1 < size) {
    buffer[len] = '\n';
    buffer[len + 1] = '\0';
  } else {
    buffer[size - 1] = '\n';
  }
}

void ROOT_LogText(int level, const char *format, ...) {
  if (level < g_rootLogger.logLevel || format == nullptr) return;
  char line[ROOT_LOG_LINE_LEN + 1] = {0};  // the extra byte keeps a full 1024-byte line terminated
  va_list ap;
  va_start(ap, format);
  bool ok = BuildLine(line, ROOT_LOG_LINE_LEN, level, format, ap);
  va_end(ap);
  if (!ok) return;
  if (pthread_mutex_trylock(&g_rootLogger.rootLogLock) != 0) return;
  WriteRunLogLine(line);
  pthread_mutex_unlock(&g_rootLogger.rootLogLock);
}

void AlarmLog(int level, const char *format, ...) {
  if (format == nullptr) return;
  char line[ROOT_LOG_LINE_LEN + 1] = {0};
  va_list ap;
  va_start(ap, format);
  bool ok = BuildLine(line, ROOT_LOG_LINE_LEN, level, format, ap);
  va_end(ap);
  if (!ok) return;
  if (pthread_mutex_trylock(&g_alarmLogger.rootLogLock) != 0) return;
  std::string path = RootRooted(ROOT_ALARM_LOG_FILE);
  FILE *fp = fopen(path.c_str(), "ae");
  if (fp == nullptr) {
    pthread_mutex_unlock(&g_alarmLogger.rootLogLock);
    ROOT_LogText(ROOT_LOG_ERROR, "open file failed");
    return;
  }
  size_t len = strlen(line);
  bool written = fwrite(line, 1, len, fp) == len;
  written = (fclose(fp) == 0) && written;
  pthread_mutex_unlock(&g_alarmLogger.rootLogLock);
  if (!written) ROOT_LogText(ROOT_LOG_ERROR, "write alarm log failed");
}
