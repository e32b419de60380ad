// The once-a-second work of the three logs on the agent timer: flush at the flush period, separate at
// the separation period, back up after a separation.
#include "utility/oru_log_tick.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "utility/oru_audit_log.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_log_flood.h"
#include "utility/oru_log_inner.h"
#include "utility/oru_upcalls.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_timer.h"

namespace {

constexpr int kDefaultFlushMs = 500;
constexpr int kMaxFlushMs = 30000;
constexpr int kDefaultSeparateMin = 15;
constexpr int kMaxSeparateMin = 60;
constexpr int kMsPerMinute = 60000;
constexpr int kTickBackupTimeoutS = 600;
constexpr int kDefaultCapacityThreshold = 80;

// The tick's timer is a one-shot armed for the next second at which the tick has something to do: a
// buffered line to write out (each second, as before), the flood table's sweep (every tenth second
// while the table holds entries) or the separation. The seconds slept through are counted when it
// fires, as the ticks would have counted them, so the flushes, sweeps and separations fall on the same
// seconds. A line written while the span is longer than a second ends it at the next second.
std::mutex g_span_mutex;
nrv_second_span_t g_span = {0, 1, 0, false};
// Set before the buffers are looked at and read after a line is put in, so that a line is either seen
// by the planning or ends the span it planned.
std::atomic<bool> g_span_long{false};
// A line logged from inside the timer service cannot end a span (see oru_log_tick_line_came): the
// longest span bounds how late such a line is written.
constexpr nrv_u32 kLongestSpanS = 10;

// g_span_mutex held by this thread: a line it logs meanwhile (the timer service's own errors) must not
// try the lock again.
thread_local bool t_span_held = false;
class SpanLock {
 public:
  SpanLock() : lock_(g_span_mutex) { t_span_held = true; }
  explicit SpanLock(std::try_to_lock_t) : lock_(g_span_mutex, std::try_to_lock) { t_span_held = lock_.owns_lock(); }
  ~SpanLock() { t_span_held = false; }
  bool owns() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

// The start's write-out (oru_log_tick.h): armed from oru_log_init until the tick first runs.
std::atomic<bool> g_start_write_out{false};
std::atomic<long long> g_last_write_out_ms{0};
std::atomic<long long (*)()> g_start_clock{nullptr};

long long start_clock_ms() {
  if (long long (*now)() = g_start_clock.load(); now != nullptr) return now();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void oru_log_init_interval() {
  char conf[ORU_DIR_LEN];
  if (DumpNorvaneAgentLogConfFilePath(conf, sizeof(conf)) != 0) conf[0] = '\0';
  // A value that can't be taken (no whole number, or out of its range) is named in one line with the
  // default it gives way to; a missing one has its own line.
  int v = 0;
  int rc = oru_log_inner::conf_number(conf, "ds_log_fflush_interval", {1, kMaxFlushMs}, kDefaultFlushMs, &v);
  if (rc == 1) {
    oru_syslog(LOG_INFO, "Can't get fflush file interval from %s file,set default values =%d.", conf, kDefaultFlushMs);
    v = kDefaultFlushMs;
  } else if (rc == 0) {
    v = (v + kDefaultFlushMs - 1) / kDefaultFlushMs * kDefaultFlushMs;
  }
  norvane_agent_logger.oru_log_fflush_interval = v;

  int minutes = 0;
  if (oru_log_inner::conf_number(conf, "ds_log_separate_inerval", {1, kMaxSeparateMin}, kDefaultSeparateMin,
                                 &minutes) == 1) {
    oru_syslog(LOG_INFO, "Can't get separate file interval from %s file,set default  values =%d.", conf,
               kDefaultSeparateMin);
    minutes = kDefaultSeparateMin;
  }

  char agent_conf[ORU_DIR_LEN];
  if (DumpNorvaneAgentConfFilePath(agent_conf, sizeof(agent_conf)) != 0) agent_conf[0] = '\0';
  int backup = 0;
  if (oru_log_inner::conf_number(agent_conf, "server_log_backup_interval", {1, kMaxSeparateMin}, 0, &backup) == 1) {
    oru_syslog(LOG_INFO, "Can't get service separate file interval from %s file,set default values=%d.", agent_conf,
               kDefaultSeparateMin);
    backup = 0;
  }
  // The service logs are backed up at their own period; the agent's separation must fall on it.
  if (backup == 0 || minutes % backup != 0) {
    minutes = kDefaultSeparateMin;
    oru_syslog(LOG_INFO, "log interval illegal");
  }
  norvane_agent_logger.oru_log_separate_interval = minutes * kMsPerMinute;
}

namespace {

bool BufferEmpty(pthread_mutex_t *lock, const position_log_t &buf) {
  if (oru_log_inner::lock_bounded(lock) != 0) return false;  // busy: look again next second
  const bool empty = buf.tail == buf.begin;
  pthread_mutex_unlock(lock);
  return empty;
}

// Seconds from the last tick to the next one with something to do (1: the next second).
nrv_u32 NextDueSecond() {
  g_span_long.store(true);
  if (oru_log_inner::run_lock_bounded() != 0) return 1;
  const norvane_agent_log_t &log = norvane_agent_logger;
  const bool run_empty = log.oru_log_in_buf.tail == log.oru_log_in_buf.begin;
  const nrv_u32 sweep = log_statistics_calls_to_sweep();
  const int separate_left = log.oru_log_separate_interval - log.oru_log_serparate_time;
  oru_log_inner::run_unlock();
  if (!run_empty || !BufferEmpty(&g_oru_sub_health_logger.oru_sub_health_log_lock, g_oru_sub_health_logger.oru_log_in_buf) ||
      !BufferEmpty(&oru_audit_logger.oru_audit_log_lock, oru_audit_logger.oru_log_in_buf)) {
    return 1;
  }
  nrv_u32 seconds = separate_left <= ORU_LOG_TICK_MS ? 1 : (separate_left + ORU_LOG_TICK_MS - 1) / ORU_LOG_TICK_MS;
  if (sweep != 0) seconds = std::min(seconds, sweep);
  return std::clamp<nrv_u32>(seconds, 1, kLongestSpanS);
}

// A tick's start: the write lock and the run log's lock taken, the flood table swept. False, with
// nothing held, when the run log's lock cannot be had in time or the run log has been closed (a tick
// that fired before the close and got here after it).
bool BeginTick() {
  oru_log_inner::write_lock();
  if (oru_log_inner::run_log_closed() || oru_log_inner::run_lock_bounded() != 0) {
    oru_log_inner::write_unlock();
    return false;
  }
  log_statistics_del_record();
  return true;
}

// A second slept through: the tick's counters move as a tick with nothing buffered moved them.
void CountQuietSecond() {
  if (!BeginTick()) return;
  norvane_agent_log_t &log = norvane_agent_logger;
  log.oru_log_fflush_time += ORU_LOG_TICK_MS;
  if (log.oru_log_fflush_time >= log.oru_log_fflush_interval) log.oru_log_fflush_time = 0;
  log.oru_log_serparate_time += ORU_LOG_TICK_MS;  // a span ends at the separation, never past it
  oru_log_inner::run_unlock();
  oru_log_inner::write_unlock();
}

void LogTick(const void *);

// Under g_span_mutex. False when no timer could be made.
bool ArmSpan(nrv_u32 seconds) {
  if (seconds == 1) g_span_long.store(false);
  return nrv_second_span_arm(&g_span, LogTick, seconds);
}

void LogTick(const void *) {
  nrv_u32 quiet = 0;
  {
    SpanLock lock;
    if (!g_span.armed) return;  // stopped
    quiet = g_span.seconds - 1;
    g_span.seconds = 1;  // fired: a line now waits for the planning below, not for this span
    g_span_long.store(false);
  }
  for (nrv_u32 i = 0; i < quiet; ++i) CountQuietSecond();
  oru_log_flush_file_check(nullptr);
  SpanLock lock;
  if (!g_span.armed) return;
  if (!ArmSpan(NextDueSecond())) {
    g_span_long.store(false);
    oru_syslog(LOG_INFO, "init log_timer failed\n");
  }
}

}  // namespace

int oru_log_tick_start() {
  norvane_agent_logger.oru_log_serparate_time = norvane_agent_logger.oru_log_separate_interval;
  SpanLock lock;
  if (!ArmSpan(1)) {
    oru_syslog(LOG_INFO, "init log_timer failed\n");
    return 1;
  }
  return 0;
}

void oru_log_tick_stop() {
  SpanLock lock;
  g_span_long.store(false);
  nrv_second_span_stop(&g_span);
}

void oru_log_tick_line_came() {
  if (!g_span_long.load() || t_span_held || agent_nrv_timer_caller_inside()) return;
  // Never waits: a thread that plans or fires the tick holds the lock, and that one sees the line.
  SpanLock lock(std::try_to_lock);
  if (!lock.owns() || !g_span.armed || g_span.seconds == 1 || !g_span_long.load()) return;
  g_span_long.store(false);
  // The span now ends at the next second; its seconds before are counted when it fires. A fired one's
  // tick, waiting for the lock, plans anew.
  if (nrv_second_span_end_next_second(&g_span, LogTick) < 0) oru_syslog(LOG_INFO, "init log_timer failed\n");
}

int oru_log_change_file(const char *time) {
  char path[ORU_LOG_PATH_LEN];
  char name[ORU_LOG_PATH_LEN];
  if (oru_log_inner::rooted(ORU_LOG_RUN_FILE, path, sizeof(path)) != 0 ||
      oru_log_inner::separate_name(ORU_LOG_RUN_DIR, "norvane_agent.log", time, name, sizeof(name)) != 0) {
    return -1;
  }
  if (rename(path, name) != 0) {
    oru_log_inner::syslog_errno(errno, path);
    oru_syslog(LOG_INFO, "rename failed.oldname=%s,newname=%s\n", path, name);
    return -1;
  }
  return 0;
}

int oru_log_backup(const char *time) {
  char dir[ORU_DIR_LEN];
  if (time == nullptr || DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  auto setting = OruGetUpcalls().log_capacity_threshold;
  int threshold = setting != nullptr ? setting() : kDefaultCapacityThreshold;
  char cmd[1024];
  int n = snprintf(cmd, sizeof(cmd), "%s%s %s %s %d", dir, "norvane_agent_handle.sh", "log_backup", time, threshold);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(cmd)) return 1;
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, kTickBackupTimeoutS);
  return rsp.status != 0 ? 1 : 0;
}

void oru_log_start_write_out_arm() {
  g_last_write_out_ms.store(start_clock_ms());
  g_start_write_out.store(true);
}

void oru_log_start_write_out_end() { g_start_write_out.store(false); }

void oru_log_start_write_out_check() {
  if (!g_start_write_out.load(std::memory_order_relaxed)) return;
  const long long period =
      std::max(ORU_LOG_TICK_MS, __atomic_load_n(&norvane_agent_logger.oru_log_fflush_interval, __ATOMIC_RELAXED));
  const long long now = start_clock_ms();
  long long last = g_last_write_out_ms.load();
  if (now - last < period) return;
  // Of the writers that find the period over, the one that moves the mark writes the buffer out.
  if (!g_last_write_out_ms.compare_exchange_strong(last, now)) return;
  (void)oru_log_inner::try_write_out(0);
}

void oru_log_start_write_out_TEST_set_clock(long long (*now_ms)()) { g_start_clock.store(now_ms); }

void oru_log_flush_file_check(const void *) {
  // The tick runs: the writers' stand-in for it during the start ends.
  oru_log_start_write_out_end();
  struct timeval tv;
  struct tm now;
  if (gettimeofday(&tv, nullptr) != 0 || localtime_r(&tv.tv_sec, &now) == nullptr) return;
  char time_text[64];
  if (strftime(time_text, sizeof(time_text), "%F_%H-%M-%S", &now) == 0) {
    oru_syslog(LOG_INFO, "strftime failed.\n");
    return;
  }

  if (!BeginTick()) return;
  norvane_agent_log_t &log = norvane_agent_logger;
  bool flush = false;
  bool separate = false;
  log.oru_log_fflush_time += ORU_LOG_TICK_MS;
  if (log.oru_log_fflush_time >= log.oru_log_fflush_interval) {
    flush = true;
    log.oru_log_fflush_time = 0;
  }
  log.oru_log_serparate_time += ORU_LOG_TICK_MS;
  if (log.oru_log_serparate_time >= log.oru_log_separate_interval) {
    separate = true;
    log.oru_log_serparate_time = 0;
  }
  size_t len = 0;
  position_log_t &buf = log.oru_log_in_buf;
  if (flush && buf.begin != nullptr && g_log_tmp_buff != nullptr) {
    len = static_cast<size_t>(buf.tail - buf.begin);
    memcpy(g_log_tmp_buff, buf.begin, len);
    oru_log_reset_buf(&buf);
  }
  oru_log_inner::run_unlock();

  if (flush && len > 0) {
    oru_log_buf_to_file_inner(g_log_tmp_buff, len, 1);
    memset(g_log_tmp_buff, 0, len);
  }
  // The run log is separated under the write lock too, so that oru_log_exit waits for the rename as
  // for the write.
  bool version_put = true;
  if (separate) {
    (void)oru_log_change_file(time_text);
    version_put = oru_log_inner::run_lock_bounded() == 0;
    if (version_put) {
      char version[256];
      size_t vlen = oru_log_inner::version_line(version, sizeof(version));
      (void)oru_log_inner::buf_put(&buf, version, vlen);
      oru_log_inner::run_unlock();
    }
  }
  oru_log_inner::write_unlock();
  if (!version_put) return;
  if (flush) {
    oru_write_sub_health_log_to_file();
    oru_write_audit_log_to_file();
  }
  if (separate) {
    oru_audit_log_separate_file(time_text);
    oru_sub_health_log_separate_file(time_text);
    if (__atomic_load_n(&log.oru_log_back_up_switch, __ATOMIC_RELAXED) != 0) (void)oru_log_backup(time_text);
    oru_audit_log_backup(time_text);
    tzset();
  }
}
