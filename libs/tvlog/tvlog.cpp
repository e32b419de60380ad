// Module log files with numbered backups.
#include "tvlog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "nrv_root.h"
#include "tvlog_fds.h"

namespace {

struct LogState {
  std::mutex mu;
  uint32_t backups = 200;
  size_t max_size = 10u << 20;
  std::string path;         // rooted; empty: not configured
  std::string backup_path;  // rooted
  std::map<uint32_t, FILE *> files;
  tvlog_capture_fn capture = nullptr;
  void *capture_ctx = nullptr;
};

// Level thresholds by module number, read on every log statement without the lock.
constexpr uint32_t kModuleSlots = 4096;
struct Levels {
  Levels() {
    for (auto &l : slot) l.store(TVLOG_LEVEL_INFO, std::memory_order_relaxed);
  }
  std::atomic<int> &operator[](uint32_t module) { return slot[module]; }
  std::array<std::atomic<int>, kModuleSlots> slot;
};
Levels g_levels;

LogState &state() {
  // Never destroyed: its threads may still wait on it while the process exits.
  static LogState *s = new LogState;
  return *s;
}

bool valid_path(const char *p) { return p != nullptr && p[0] == '/' && std::string_view(p).size() < 256; }

void close_all(LogState &s) {
  for (auto &[m, f] : s.files) {
    tvlog_fds_untrack(fileno(f));
    fclose(f);
  }
  s.files.clear();
}

std::string file_name(uint32_t module) { return "mod_" + std::to_string(module) + ".log"; }

// Moves the live file to backup 1, shifting older backups up and dropping the last one.
void rotate(LogState &s, uint32_t module) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string base = s.backup_path + "/" + file_name(module) + ".";
  fs::remove(base + std::to_string(s.backups), ec);
  for (uint32_t i = s.backups; i > 1; --i) fs::rename(base + std::to_string(i - 1), base + std::to_string(i), ec);
  fs::rename(s.path + "/" + file_name(module), base + "1", ec);
}

// The modes of what the log makes, given rather than left to the umask: a daemon's is 0 (the framework's
// boot), under which the folders and files would be every account's to write.
constexpr mode_t kLogDirMode = 0750;
constexpr mode_t kLogFileMode = 0640;

// mkdir -p of path, each folder made kLogDirMode: true when a folder is there at its end.
bool make_dirs(const std::string &path) {
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string dir = path.substr(0, pos);
    if (mkdir(dir.c_str(), kLogDirMode) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FILE *open_module(LogState &s, uint32_t module) {
  auto it = s.files.find(module);
  if (it != s.files.end()) return it->second;
  const int fd = open((s.path + "/" + file_name(module)).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                      kLogFileMode);
  FILE *f = fd < 0 ? nullptr : fdopen(fd, "a");
  if (f == nullptr && fd >= 0) close(fd);
  if (f != nullptr) {
    s.files[module] = f;
    tvlog_fds_track(fileno(f));
  }
  return f;
}

const char *level_name(int level) {
  switch (level) {
    case TVLOG_LEVEL_ERROR: return "ERROR";
    case TVLOG_LEVEL_WARNING: return "WARN";
    case TVLOG_LEVEL_EVENT: return "EVENT";
    case TVLOG_LEVEL_INFO: return "INFO";
    default: return "DEBUG";
  }
}

}  // namespace

int tvlog_set_backup_num(uint32_t num) {
  if (num == 0 || num > TVLOG_MAX_BACKUP) return TVLOG_ERR_PARA;
  std::lock_guard<std::mutex> g(state().mu);
  state().backups = num;
  return TVLOG_OK;
}

int tvlog_set_max_file_size(size_t bytes) {
  if (bytes < 1024) return TVLOG_ERR_PARA;
  std::lock_guard<std::mutex> g(state().mu);
  state().max_size = bytes;
  return TVLOG_OK;
}

int tvlog_set_file_path_ext(const char *path, const char *backup_path) {
  if (!valid_path(path) || !valid_path(backup_path)) return TVLOG_ERR_PARA;
  std::string live = nrv_rooted(path), bak = nrv_rooted(backup_path);
  if (!make_dirs(live) || !make_dirs(bak)) return TVLOG_ERR_IO;
  LogState &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  close_all(s);
  s.path = live;
  s.backup_path = bak;
  return TVLOG_OK;
}

namespace {

void write_line(uint32_t module, int level, const char *file, int line, const char *func, const char *fmt,
                va_list ap) {
  char text[1024];
  vsnprintf(text, sizeof(text), fmt, ap);
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm_buf;
  localtime_r(&ts.tv_sec, &tm_buf);
  char when[32];
  strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &tm_buf);
  const char *base = file == nullptr ? "" : file;
  for (const char *p = base; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  LogState &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.capture != nullptr) s.capture(s.capture_ctx, module, level, base, line, func == nullptr ? "" : func, text);
  if (s.path.empty()) return;
  FILE *f = open_module(s, module);
  if (f == nullptr) return;
  fprintf(f, "%s.%03ld %s [%s:%d %s] %s\n", when, ts.tv_nsec / 1000000, level_name(level), base, line,
          func == nullptr ? "" : func, text);
  fflush(f);
  long size = ftell(f);
  if (size >= 0 && static_cast<size_t>(size) >= s.max_size) {
    tvlog_fds_untrack(fileno(f));
    fclose(f);
    s.files.erase(module);
    rotate(s, module);
  }
}

}  // namespace

void tvlog_write(uint32_t module, int level, const char *file, int line, const char *func, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_line(module, level, file, line, func, fmt, ap);
  va_end(ap);
}

void tvlog(uint32_t module, int level, const char *file, int line, const char *func, uint32_t, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_line(module, level, file, line, func, fmt, ap);
  va_end(ap);
}

int tvlog_level_check(uint32_t module, int level) {
  return level <= g_levels[module % kModuleSlots].load(std::memory_order_relaxed) ? 0 : 1;
}

int tvlog_set_level(uint32_t module, int level) {
  if (level < TVLOG_LEVEL_ERROR || level > TVLOG_LEVEL_DEBUG || module >= kModuleSlots) return TVLOG_ERR_PARA;
  g_levels[module].store(level, std::memory_order_relaxed);
  return TVLOG_OK;
}

void tvlog_set_capture(tvlog_capture_fn fn, void *ctx) {
  LogState &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.capture = fn;
  s.capture_ctx = ctx;
}

int tvax_log_init(void) {
  (void)state();
  return TVLOG_OK;
}

void tvax_log_destroy(void) {
  LogState &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  close_all(s);
  s.path.clear();
  s.backup_path.clear();
}
