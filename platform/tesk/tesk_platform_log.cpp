// The adapter's log file: component lines at level 2 and above, every adapter line.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "rootpath/nrv_root.h"
#include "tesk_platform.h"

// Formats each log line in a buffer on the caller's stack and appends it to a file named after a
// process. APP_WriLog and KL_TESK_Wrilog filter by level, build the prefix and text piece by
// piece, and pass the result to WriteLine, which resolves the file name once and then writes, all
// under g_log_mu. Callers get no word of a dropped line.
pid_t g_tesk_pid = 0;
int g_tesk_node_type = 0;
const int g_tesk_log_level = ULSEC_LOG_ERROR;
const int g_api_log_level = ULSEC_LOG_INFO;

namespace {

constexpr size_t kLineBuf = 1024;
constexpr size_t kMaxLine = 1022;

// Guards g_log_name and logInitFlag, and keeps the threads of this process from writing at the
// same time.
std::mutex g_log_mu;
char g_log_name[512];
bool logInitFlag = false;

// The kernel's thread id, the one listed under /proc, rather than the pthread handle.
long gettid_() { return syscall(SYS_gettid); }

// The word after "Name:" in the first line of the process's status file.
bool get_name_by_pid(pid_t pid, char *name, size_t size) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (f == nullptr) return false;
  char line[600];
  bool ok = fgets(line, sizeof(line), f) != nullptr;
  fclose(f);
  if (!ok || strncmp(line, "Name:", 5) != 0) return false;
  const char *p = line + 5;
  while (*p == ' ' || *p == '\t') ++p;
  size_t n = strcspn(p, "\r\n");
  if (n == 0) return false;
  if (n > 511) n = 511;
  // Leaves room for the terminator when the caller's buffer is smaller than the 511-character cap.
  if (n >= size) n = size - 1;
  memcpy(name, p, n);
  name[n] = '\0';
  return true;
}

// Fixes the log file name on the first line that can; false while it cannot yet.
bool init_log_file() {
  // The caller must hold g_log_mu, because the name and the flag are changed here.
  if (logInitFlag) return true;
  static const char *const kPaths[] = {nullptr, "/var/log/oam/uvo/run/uvo_tesk_%s.log.0",
                                       "/var/log/oam/uvi/manager/run/uvi_tesk_%s.log.0",
                                       "/var/log/oam/uvi/manager/run/uvi_client_tesk_%s.log.0"};
  // Besides holding lines back until both values are set, this keeps the index inside kPaths and
  // away from its null entry 0. The flag stays false, so the next line tries again.
  if (g_tesk_pid == 0 || g_tesk_node_type < 1 || g_tesk_node_type > 3) return false;
  char name[512];
  if (!get_name_by_pid(g_tesk_pid, name, sizeof(name))) return false;
  char path[1100];
  snprintf(path, sizeof(path), kPaths[g_tesk_node_type], name);
  if (nrv_root_path(path, g_log_name, sizeof(g_log_name)) != 0) return false;
  logInitFlag = true;
  return true;
}

// Appends one formatted piece; false (the line is dropped) when it fails or does not fit.
bool Append(char *line, size_t &len, const char *format, ...) __attribute__((format(printf, 3, 4)));
// vsnprintf returns the length it wanted, even when it cut the text, so the sum shows an overflow.
// With len at 1000, a piece of 22 makes 1022 and is kept, while one of 23 is refused and len stays
// 1000.
bool Append(char *line, size_t &len, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line + len, kLineBuf - len, format, ap);
  va_end(ap);
  if (n < 0 || len + static_cast<size_t>(n) > kMaxLine) return false;
  len += static_cast<size_t>(n);
  return true;
}

bool AppendV(char *line, size_t &len, const char *format, va_list ap) {
  int n = vsnprintf(line + len, kLineBuf - len, format, ap);
  if (n < 0 || len + static_cast<size_t>(n) > kMaxLine) return false;
  len += static_cast<size_t>(n);
  return true;
}

// Any level other than warning or error is labelled INFO.
const char *LevelName(int level) {
  switch (level) {
    case ULSEC_LOG_WARN: return "WARN";
    case ULSEC_LOG_ERROR: return "ERROR";
    default: return "INFO";
  }
}

// Nothing called under this lock may log through KL_TESK_LOG: the mutex is not recursive, so the
// thread would block on itself.
void WriteLine(const char *line, size_t len) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  if (!init_log_file()) return;
  // Opening the file anew for each line means that a removed or renamed file is created again by
  // the next one. O_APPEND places every write at the current end, also when another process writes
  // to the same file.
  int fd = open(g_log_name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t n = write(fd, line, len);
  (void)n;
  close(fd);
}

const char *BaseName(const char *file) {
  if (file == nullptr) return "";
  const char *slash = strrchr(file, '/');
  return slash == nullptr ? file : slash + 1;
}

}  // namespace

void TEST_KL_TESK_ResetLogName(void) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  logInitFlag = false;
  g_log_name[0] = '\0';
}

void APP_WriLog(int level, const char *module, const char *file, int line, const char *text) {
  if (level < g_tesk_log_level || text == nullptr) return;
  char buf[kLineBuf];
  size_t len = 0;
  buf[0] = '\0';
  // The text goes through "%s", so a percent sign in it is not read as a format. It gets no line
  // ending here and must bring its own.
  if (!Append(buf, len, "[%-5s] ", LevelName(level)) ||
      !Append(buf, len, "[%-15s %06d] ", BaseName(file), line) ||
      !Append(buf, len, "[%06ld] ", gettid_()) ||
      !Append(buf, len, "[%-5s] ", module == nullptr ? "" : module) || !Append(buf, len, "%s", text)) {
    return;
  }
  WriteLine(buf, len);
}

void KL_TESK_Wrilog(int line, const char *file, int level, const char *format, ...) {
  if (level < g_api_log_level || format == nullptr) return;
  struct tm now;
  time_t t = time(nullptr);
  if (gmtime_r(&t, &now) == nullptr) return;
  char buf[kLineBuf];
  size_t len = 0;
  buf[0] = '\0';
  // The tm fields count years from 1900 and months from 0, so 126 and 0 print as 2026-01.
  if (!Append(buf, len, "[%-5s] ", LevelName(level)) ||
      !Append(buf, len, "[%-15s %06ld] ", BaseName(file), static_cast<long>(line)) ||
      !Append(buf, len, "[%06ld] ", gettid_()) || !Append(buf, len, "[%-5s] ", "KLTESK") ||
      !Append(buf, len, "(UTC) %04u-%02u-%02u %02u:%02u:%02u ", static_cast<unsigned>(now.tm_year + 1900),
              static_cast<unsigned>(now.tm_mon + 1), static_cast<unsigned>(now.tm_mday),
              static_cast<unsigned>(now.tm_hour), static_cast<unsigned>(now.tm_min),
              static_cast<unsigned>(now.tm_sec))) {
    return;
  }
  va_list ap;
  va_start(ap, format);
  bool ok = AppendV(buf, len, format, ap);
  va_end(ap);
  if (ok) WriteLine(buf, len);
}
