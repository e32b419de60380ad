// The run log: lines are formatted in the caller's thread, appended to one 32 KiB block under
// oru_log_lock and written out by the log tick (oru_log_tick.cpp).
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"
#include "utility/oru_version.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_dir.h"
#include "utility/oru_log_flood.h"
#include "utility/oru_log_inner.h"
#include "utility/oru_log_tick.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_util.h"

// The values are positional, so their order must follow the declaration of norvane_agent_log_t.
// The three buffer pointers start null: until oru_log_run_log_init sets them, buf_append_line and
// buf_put find no block and drop what they are given.
norvane_agent_log_t norvane_agent_logger = {
    ORU_LOG_INFO, 0, 500, 0, 15 * 60 * 1000, 0, PTHREAD_MUTEX_INITIALIZER, {nullptr, nullptr, nullptr},
    nullptr};
// Decides what buf_append_line does with a line that no longer fits: at 1 the line is dropped and
// a marker left in the buffer, at 0 the logging thread itself writes the block out. Read and
// written atomically, since threads log while start-up sets it.
int g_flow_control = 1;
// Both locks are ready before anything can log; start-up only has to allocate the blocks.
pthread_mutex_t g_log_print_lock = PTHREAD_MUTEX_INITIALIZER;
// The copy block of move_buffer_to_file, as large as the run log's own block so that any fill
// level fits. Its contents belong to whoever holds g_log_write_mutex, not oru_log_lock.
char *g_log_tmp_buff = nullptr;

namespace {

// Serialises "copy the buffer out, write the copy" between the tick and oru_log_buf_to_file, so that
// the copy block is never overwritten while being written and the file keeps the lines' order.
pthread_mutex_t g_log_write_mutex = PTHREAD_MUTEX_INITIALIZER;
// Set by oru_log_exit, cleared by oru_log_init (oru_log_inner::run_log_closed).
std::atomic<bool> g_log_closed{false};
// How long oru_log_exit waits for a write-out or separation in flight: far beyond a write and a
// rename, short enough that a thread stuck in one does not hold up the end of the process.
constexpr int kExitWriteWaitMs = 1000;

// oru_log takes the first two variadic arguments as a const char * and an int when a format begins
// with these seven characters, so a format of this form must be given exactly those two first.
constexpr const char *kLineConvention = "[%s,%d]";  // every ORU_LOG format begins so
constexpr size_t kLineConventionLen = 7;

// The failure reason watched after oru_log_reason_reset(), for the thread that reset it.
pthread_mutex_t g_reason_lock = PTHREAD_MUTEX_INITIALIZER;
bool g_reason_armed = false;  // read without the lock first, so unwatched lines cost one load
int g_reason_tid = 0;
// True from a kept error until the watched thread's next info line, so the first error of a run is
// the one kept. Errors A and B, an info line, then error C: A is stored, B ignored, and C replaces
// A.
bool g_reason_in_run = false;
bool g_reason_held = false;
char g_reason[ORU_LOG_LINE_MAX + 1];

thread_local int t_tid = 0;
// Tells oru_log that this thread is inside the run log's lock, so that a message logged during a
// flush is appended directly instead of waiting for a mutex its own thread holds. Set by run_lock
// and run_lock_bounded, not by a plain lock_bounded.
thread_local bool t_run_lock_held = false;
thread_local time_t t_date_sec = -1;
thread_local char t_date_text[32];
thread_local size_t t_date_len = 0;

// The child's one thread inherits the forking thread's cached id, which is the parent's; zero
// makes tid() ask the kernel again.
void forget_tid_in_child() { t_tid = 0; }


// Runs inside buf_append_line with the run log's lock held, so other logging threads wait, up to
// their bound, while the block goes to the file.
void run_log_flush_full(const char *text, size_t len, int fsync_flag) {
  oru_log_buf_to_file_inner(text, len, fsync_flag);
}

// Goes to syslog because the run log has just refused the line, even with an empty block.
void run_log_too_long() {
  char path[ORU_LOG_PATH_LEN];
  (void)oru_log_inner::rooted(ORU_LOG_RUN_FILE, path, sizeof(path));
  oru_syslog(LOG_INFO, "printf log to file failed,logfile=%s", path);
}

// Under oru_log_lock: counts the site and tells whether its line is to be dropped.
bool site_suppressed(const char *file, int line) {
  // Without a statistics map nothing is counted, so no line is dropped for its call site.
  if (norvane_agent_logger.log_statistics_map == nullptr) return false;
  (void)log_statistics_add_record(file, line);
  return log_statistics_exceeded(file, line) == 1;
}

// message: a finished line from after its level and thread; has_site: the call site comes first.
void watch_reason(int level, const char *message, bool has_site) {
  // Keeps an error's text as the failure reason. This first check is only a shortcut: the flag and
  // the thread are tested again under the lock, because another thread may reset the watch in
  // between.
  if (!__atomic_load_n(&g_reason_armed, __ATOMIC_ACQUIRE)) return;
  // Warnings and debug lines neither become the reason nor end a run of errors.
  if (level != ORU_LOG_ERROR && level != ORU_LOG_INFO) return;
  pthread_mutex_lock(&g_reason_lock);
  if (g_reason_armed && g_reason_tid == oru_log_inner::tid()) {
    if (level == ORU_LOG_INFO) {
      g_reason_in_run = false;
    } else if (!g_reason_in_run) {
      if (has_site) {
        // "[file,line] function:" comes first; the message follows the first ':' after the call site.
        const char *close = strstr(message, "] ");
        const char *colon = close != nullptr ? strchr(close + 2, ':') : nullptr;
        if (colon != nullptr) message = colon + 1;
      }
      size_t len = strcspn(message, "\n");
      if (len > ORU_LOG_LINE_MAX) len = ORU_LOG_LINE_MAX;
      memcpy(g_reason, message, len);
      g_reason[len] = '\0';
      g_reason_held = true;
      g_reason_in_run = true;
    }
  }
  pthread_mutex_unlock(&g_reason_lock);
}

// Reads the three settings, puts the blocks in place, writes the version line as the buffer's
// first text and starts the tick. Returns 1 when the path, a block or the tick can't be had; a
// missing or refused setting only falls back to its default.
int oru_log_run_log_init() {
  char conf[ORU_DIR_LEN];
  if (DumpNorvaneAgentLogConfFilePath(conf, sizeof(conf)) != 0) return 1;
  constexpr OruSettingRange kInt = OruSettingRange::Of<int>();
  int value = 0;
  // Only result 1 (no value found) needs handling here: on a refused value conf_number has already
  // reported it and stored the default.
  if (oru_log_inner::conf_number(conf, "oru_log_level", kInt, ORU_LOG_INFO, &value) == 1) {
    oru_syslog(LOG_INFO, "Can't get log level from %s file,set default log level is info", conf);
    value = ORU_LOG_INFO;
  }
  __atomic_store_n(&norvane_agent_logger.oru_log_level, value, __ATOMIC_RELAXED);  // threads log meanwhile
  if (oru_log_inner::conf_number(conf, "oru_log_back_up_switch", kInt, 0, &value) == 1) {
    oru_syslog(LOG_INFO, "Can't get back up switch from %s file,set default switch off", conf);
    value = 0;
  }
  norvane_agent_logger.oru_log_back_up_switch = value;
  if (oru_log_inner::conf_number(conf, "flow_control", kInt, 1, &value) == 1) {
    oru_syslog(LOG_INFO, "Can't get flow switch from %s file,set default switch on", conf);
    value = 1;
  }
  __atomic_store_n(&g_flow_control, value != 0 ? 1 : 0, __ATOMIC_RELAXED);

  oru_log_init_interval();

  // A second start (after oru_log_exit) keeps the blocks of the first.
  const bool reused = norvane_agent_logger.oru_log_in_buf.begin != nullptr && g_log_tmp_buff != nullptr;
  // Both blocks are reused or both are allocated, never one of each. A null tmp below therefore
  // means that block is new too, and freeing it can't take a block still in use.
  char *block = reused ? norvane_agent_logger.oru_log_in_buf.begin : static_cast<char *>(malloc(ORU_LOG_BUF_SIZE));
  if (block == nullptr) {
    oru_syslog(LOG_INFO, "oru_log_init:malloc for log failed\n");
    return 1;
  }
  char *tmp = reused ? g_log_tmp_buff : static_cast<char *>(malloc(ORU_LOG_BUF_SIZE));
  if (tmp == nullptr) {
    oru_syslog(LOG_INFO, "oru_log_init:malloc for tmp log failed\n");
    free(block);
    return 1;
  }
  memset(tmp, 0, ORU_LOG_BUF_SIZE);

  // Threads may already be logging, so the pointers change under the lock they read them with.
  // Buffer and copy block are set together.
  oru_log_inner::run_lock();
  position_log_t &buf = norvane_agent_logger.oru_log_in_buf;
  buf.begin = block;
  buf.end = block + ORU_LOG_BUF_SIZE;
  g_log_tmp_buff = tmp;
  oru_log_reset_buf(&buf);
  char version[256];
  size_t vlen = oru_log_inner::version_line(version, sizeof(version));
  (void)oru_log_inner::buf_put(&buf, version, vlen);
  oru_log_inner::run_unlock();

  // Cleared before the tick starts, as a tick that finds the log closed would not do its work
  // after a second start.
  g_log_closed.store(false);
  if (oru_log_tick_start() != 0) {
    // The pointers are nulled under the lock before the blocks are freed, so a thread that logs
    // meanwhile finds no buffer and drops its line. Reused blocks go too, and the next start
    // allocates afresh.
    oru_log_inner::run_lock();
    buf.begin = buf.tail = buf.end = nullptr;
    g_log_tmp_buff = nullptr;
    oru_log_inner::run_unlock();
    free(block);
    free(tmp);
    return 1;
  }
  oru_log_start_write_out_arm();
  // A fork handler can't be taken back, so a second start must not register it again.
  static pthread_once_t atfork_once = PTHREAD_ONCE_INIT;
  pthread_once(&atfork_once, [] { pthread_atfork(nullptr, nullptr, forget_tid_in_child); });
  return 0;
}

// Formats the hex dump of mem after the prefix; stops when the next byte no longer fits.
size_t oru_log_memory_2_hex(char *out, size_t used, size_t limit, const unsigned char *mem, int mem_len) {
  // Each byte takes three characters, two digits and a separator: a space, a tab after the eighth
  // byte of a row, a newline after the sixteenth. A full row is 48 characters, and a byte is
  // written whole or not at all.
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < mem_len; ++i) {
    if (used + 3 > limit) break;
    out[used++] = kDigits[mem[i] >> 4];
    out[used++] = kDigits[mem[i] & 0xF];
    int n = i + 1;
    out[used++] = (n % 16 == 0) ? '\n' : (n % 8 == 0) ? '\t' : ' ';
  }
  return used;
}

}  // namespace

namespace oru_log_inner {

const char *tag(int level) {
  static const char *const kTags[] = {"[DEBUG]", "[INFO]", "[WARN]", "[ERROR]"};
  // Levels outside the table are pulled to its ends, so the index stays within the four tags.
  if (level < ORU_LOG_DEBUG) level = ORU_LOG_DEBUG;
  if (level > ORU_LOG_ERROR) level = ORU_LOG_ERROR;
  return kTags[level];
}

int tid() {
  if (t_tid == 0) t_tid = static_cast<int>(syscall(SYS_gettid));
  return t_tid;
}

// Gives the stamp without milliseconds or closing bracket, which the caller adds, and returns its
// length, 0 on failure. The text is cached per thread for the current second, so a burst of lines
// pays for localtime_r and strftime once.
size_t date_text(const struct timeval &tv, char *buf, size_t len) {
  if (t_date_sec != tv.tv_sec) {
    struct tm tm_now;
    time_t sec = tv.tv_sec;
    if (localtime_r(&sec, &tm_now) == nullptr) return 0;
    size_t n = strftime(t_date_text, sizeof(t_date_text), "[%F %H:%M:%S", &tm_now);
    if (n == 0) return 0;
    t_date_len = n;
    t_date_sec = tv.tv_sec;
  }
  // The extra byte is the terminating NUL, which is copied along.
  if (t_date_len + 1 > len) return 0;
  memcpy(buf, t_date_text, t_date_len + 1);
  return t_date_len;
}

size_t end_line(char *text, size_t n, const char *format, va_list ap) {
  // n must be below ORU_LOG_LINE_MAX, or the unsigned size wraps round. vsnprintf returns the
  // length it wanted, not what it kept: with a maximum of 100 and n at 40, a message of 80 gives k
  // = 80 but only 59 characters are there, hence the min below.
  int k = vsnprintf(text + n, ORU_LOG_LINE_MAX - n, format, ap);
  if (k < 0) return 0;
  // The message formatted in place is its own body (what vsnprintf kept of it).
  return end_line_text(text, n, std::string_view(text + n, std::min<size_t>(static_cast<size_t>(k), ORU_LOG_LINE_MAX - 1 - n)));
}

// Appends body at n and ends the line. text needs ORU_LOG_LINE_MAX + 1 bytes and n at most
// ORU_LOG_LINE_MAX - 1: a message cut to fit puts the newline at index ORU_LOG_LINE_MAX - 1 and
// the NUL right after it. body may be text + n itself, since each character is then written onto
// its own place.
size_t end_line_text(char *text, size_t n, std::string_view body) {
  const size_t room = n < ORU_LOG_LINE_MAX - 1 ? ORU_LOG_LINE_MAX - 1 - n : 0;
  const size_t k = std::min(body.size(), room);
  for (size_t i = 0; i < k; ++i) {
    const char c = body[i];
    // Line breaks become tabs so that a message stays one line of the file: "a\r\nb" is written as
    // "a", two tabs, "b".
    text[n++] = c == '\r' || c == '\n' ? '\t' : c;
  }
  text[n++] = '\n';
  text[n] = '\0';
  return n;
}

size_t version_line(char *buf, size_t len) {
  int n = g_agent_revision_text[0] != '\0'
              ? snprintf(buf, len, "Norvane Agent: version=%s; svn_revision=%s; build_time:%s\n",
                         g_agent_version_text, g_agent_revision_text, g_agent_build_time_text)
              : snprintf(buf, len, "Norvane Agent: version=%s; build_time:%s\n", g_agent_version_text,
                         g_agent_build_time_text);
  if (n < 0) return 0;
  // snprintf returns the wanted length, so a cut line counts as len - 1 characters, without its
  // newline. len must not be 0.
  return static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len - 1;
}

void syslog_errno(int err, const char *path) {
  char text[512];
  const char *sep = path != nullptr ? ", file name = " : "";
  if (path == nullptr) path = "";
  if (oru_strerror(err, text, sizeof(text)) == 0) {
    oru_syslog(LOG_INFO, "error number = %d, error string = %s%s%s", err, text, sep, path);
  } else {
    oru_syslog(LOG_INFO, "error number = %d, no errno despcrition(call strerror_r failed)%s%s", err, sep, path);
  }
}

// Same text as syslog_errno, but as a run log error, so it passes through oru_log and can become
// the failure reason.
void runlog_errno(int err, const char *path) {
  char text[512];
  const char *sep = path != nullptr ? ", file name = " : "";
  if (path == nullptr) path = "";
  if (oru_strerror(err, text, sizeof(text)) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s%s%s", err, text, sep, path);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, no errno despcrition(call strerror_r failed)%s%s", err, sep, path);
  }
}

int rooted(const char *abs_path, char *buf, size_t len) { return nrv_root_path(abs_path, buf, len); }

// Returns 0 with the mutex held, non-zero when the wait ran out. It doesn't mark the run log's
// lock as held by this thread; code that may log while holding that lock goes through
// run_lock_bounded.
int lock_bounded(pthread_mutex_t *mutex) {
  // A short spin first: the holders keep the lock for a copy only, so most waits end within
  // microseconds and need not pay the 1 ms sleep of the bounded try-lock.
  for (int i = 0; i < 64; ++i) {
    if (pthread_mutex_trylock(mutex) == 0) return 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  return util_mutex_trylock_milliseconds(mutex, ORU_LOG_LOCK_WAIT_MS);
}

int run_lock_bounded() {
  if (lock_bounded(&norvane_agent_logger.oru_log_lock) != 0) return -1;
  t_run_lock_held = true;
  return 0;
}

void run_lock() {
  pthread_mutex_lock(&norvane_agent_logger.oru_log_lock);
  t_run_lock_held = true;
}

void run_unlock() {
  // Cleared while the mutex is still held, so the flag never claims a lock already given up.
  t_run_lock_held = false;
  pthread_mutex_unlock(&norvane_agent_logger.oru_log_lock);
}

bool run_lock_held_here() { return t_run_lock_held; }

// Lock order: this mutex first, then oru_log_lock, as move_buffer_to_file and oru_log_exit do. A
// thread that holds oru_log_lock must not wait here, or the two could block each other.
void write_lock() { pthread_mutex_lock(&g_log_write_mutex); }
void write_unlock() { pthread_mutex_unlock(&g_log_write_mutex); }
bool run_log_closed() { return g_log_closed.load(); }

// All or nothing: text that doesn't fit leaves the buffer untouched, so no half line is stored.
// The caller holds the buffer's lock.
bool buf_put(position_log_t *buf, const char *text, size_t len) {
  if (buf->begin == nullptr) return false;
  if (static_cast<size_t>(buf->end - buf->tail) < len) return false;
  memcpy(buf->tail, text, len);
  buf->tail += len;
  return true;
}

// The caller holds the buffer's lock. An ordinary line must leave space for the flow marker: with
// a marker of 20 bytes and 100 free, a line of 80 goes in and one of 81 does not.
void buf_append_line(position_log_t *buf, const char *line, size_t len,
                     void (*flush_full)(const char *text, size_t len, int fsync_flag), void (*too_long)()) {
  if (buf->begin == nullptr) return;
  size_t room = static_cast<size_t>(buf->end - buf->tail);
  if (room >= len + ORU_LOG_FLOW_MARKER_LEN) {
    (void)buf_put(buf, line, len);
    return;
  }
  if (__atomic_load_n(&g_flow_control, __ATOMIC_RELAXED) == 1) {
    // The marker takes the reserved space and shows the reader where lines were lost. Once less
    // than a marker is free, further lines vanish without another one.
    if (room >= ORU_LOG_FLOW_MARKER_LEN) (void)buf_put(buf, ORU_LOG_FLOW_MARKER, ORU_LOG_FLOW_MARKER_LEN);
    return;
  }
  // A flush that fails logs why; that line lands here with the buffer still full. It is dropped:
  // flushing again from inside the flush would recurse until the stack runs out.
  thread_local bool flushing = false;
  if (flushing) return;
  flushing = true;
  flush_full(buf->begin, static_cast<size_t>(buf->tail - buf->begin), 0);
  flushing = false;
  // The block is emptied whether or not the flush reached the file, so a failed write loses its
  // text instead of blocking the log for good.
  oru_log_reset_buf(buf);
  if (static_cast<size_t>(buf->end - buf->tail) < len + ORU_LOG_FLOW_MARKER_LEN) {
    too_long();
    return;
  }
  (void)buf_put(buf, line, len);
}

// Returns 0 when all was written, -1 when the file couldn't be opened and -2 after a short write.
// written is set only once the file was open, so callers preset it.
int write_file(const char *path, const char *text, size_t len, int fsync_flag, size_t *written) {
  int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, text + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    // Any other error, or a write of nothing, ends the loop; going on could spin forever on a full
    // disk.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  if (fsync_flag) (void)fsync(fd);
  (void)OruCloseFd(fd, __func__, __LINE__);
  return done == len ? 0 : -2;
}

// dir must bring its trailing slash, as none is put between it and the prefix. A name that would
// be cut is refused with -1, since a shortened one could name another file.
int separate_name(const char *dir, const char *base, const char *time, char *buf, size_t len) {
  char path[ORU_LOG_PATH_LEN];
  int n = snprintf(path, sizeof(path), "%s%s-%s.%s", dir, ORU_LOG_SEPARATE_PREFIX, base, time);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(path)) return -1;
  return rooted(path, buf, len);
}

// Puts the three logs back to their state without buffers. The tick and the start write-out are
// ended first, before the blocks they work on are freed. The closed flag stays as it is; the next
// init clears it.
void TEST_reset() {
  oru_log_tick_stop();
  oru_log_start_write_out_end();
  run_lock();
  log_statistics_TEST_reset();
  free(norvane_agent_logger.oru_log_in_buf.begin);
  free(g_log_tmp_buff);
  norvane_agent_logger.oru_log_in_buf = {nullptr, nullptr, nullptr};
  g_log_tmp_buff = nullptr;
  __atomic_store_n(&norvane_agent_logger.oru_log_level, ORU_LOG_INFO, __ATOMIC_RELAXED);
  norvane_agent_logger.oru_log_back_up_switch = 0;
  norvane_agent_logger.oru_log_fflush_time = 0;
  norvane_agent_logger.oru_log_serparate_time = 0;
  __atomic_store_n(&g_flow_control, 1, __ATOMIC_RELAXED);
  run_unlock();

  pthread_mutex_lock(&g_oru_sub_health_logger.oru_sub_health_log_lock);
  free(g_oru_sub_health_logger.oru_log_in_buf.begin);
  free(g_sub_health_log_buff);
  g_oru_sub_health_logger.oru_log_in_buf = {nullptr, nullptr, nullptr};
  g_sub_health_log_buff = nullptr;
  __atomic_store_n(&g_oru_sub_health_logger.oru_log_level, ORU_LOG_INFO, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&g_oru_sub_health_logger.oru_sub_health_log_lock);

  pthread_mutex_lock(&oru_audit_logger.oru_audit_log_lock);
  if (oru_audit_logger.fp != nullptr) fclose(oru_audit_logger.fp);
  oru_audit_logger.fp = nullptr;
  free(oru_audit_logger.oru_log_in_buf.begin);
  oru_audit_logger.oru_log_in_buf = {nullptr, nullptr, nullptr};
  oru_audit_logger.oru_audit_log_switch = 1;
  g_filter_flag = 1;
  pthread_mutex_unlock(&oru_audit_logger.oru_audit_log_lock);
}

}  // namespace oru_log_inner

// Needs the buffer's lock. Zeroes the whole block, not just the used part, and does nothing when
// there is no block.
void oru_log_reset_buf(position_log_t *buf) {
  if (buf->begin == nullptr) return;
  memset(buf->begin, 0, static_cast<size_t>(buf->end - buf->begin));
  buf->tail = buf->begin;
}

// Takes no lock, so the caller must hold the run log's. The line goes in as given and needs its
// own newline.
void oru_write_log_to_buf(const char *line) {
  if (line == nullptr) return;
  oru_log_inner::buf_append_line(&norvane_agent_logger.oru_log_in_buf, line, strlen(line), run_log_flush_full,
                                 run_log_too_long);
  oru_log_tick_line_came();
}

namespace {

// Appends a finished line to the run log's buffer: straight away when this thread already holds the
// run log's lock (the log module's own messages), else under the lock; dropped when it can't be had.
void append_run_line(const char *text, size_t len, bool held_here) {
  if (held_here) {
    oru_log_inner::buf_append_line(&norvane_agent_logger.oru_log_in_buf, text, len, run_log_flush_full,
                                   run_log_too_long);
    return;
  }
  if (oru_log_inner::run_lock_bounded() != 0) return;
  oru_log_inner::buf_append_line(&norvane_agent_logger.oru_log_in_buf, text, len, run_log_flush_full,
                                 run_log_too_long);
  oru_log_inner::run_unlock();
}

}  // namespace

// The steps run from cheap to costly: level, call site count, formatting, append. Formatting
// happens on the stack without the lock, which is taken briefly for the count and again for the
// append. A thread that already holds it skips the count, because locking a second time would only
// run into the bound.
void oru_log(int level, const char *format, ...) {
  if (format == nullptr || level < __atomic_load_n(&norvane_agent_logger.oru_log_level, __ATOMIC_RELAXED)) return;
  if (level > ORU_LOG_ERROR) level = ORU_LOG_ERROR;
  const bool held_here = oru_log_inner::run_lock_held_here();
  if (!held_here) oru_log_fold_before_line(level);

  va_list ap;
  va_start(ap, format);
  // The call site is read from the first two arguments only when the format says they are there.
  if (!held_here && strncmp(format, kLineConvention, kLineConventionLen) == 0) {
    va_list site;
    // Reading from a copy leaves ap at the first argument, which the formatting below needs again
    // for the file and line.
    va_copy(site, ap);
    const char *file = va_arg(site, const char *);
    int line = va_arg(site, int);
    va_end(site);
    if (file != nullptr) {
      // When the lock can't be had in time the line is given up, not written uncounted.
      if (oru_log_inner::run_lock_bounded() != 0) {
        va_end(ap);
        return;
      }
      bool drop = site_suppressed(file, line);
      oru_log_inner::run_unlock();
      if (drop) {
        va_end(ap);
        oru_log_tick_line_came();  // the site was counted: the table's sweep is due again
        return;
      }
    }
  }

  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    oru_log_inner::syslog_errno(errno);
    oru_syslog(LOG_INFO, "gettimeofday failed");
    va_end(ap);
    return;
  }
  char text[ORU_LOG_LINE_MAX + 1];
  size_t n = oru_log_inner::date_text(tv, text, sizeof(text));
  if (n == 0) {
    va_end(ap);
    return;
  }
  // Completes the stamp: 45678 microseconds give ":045]", and the tag is padded to seven
  // characters so that "[INFO]" and "[ERROR]" line up.
  int m = snprintf(text + n, sizeof(text) - n, ":%03d] %7s [%d] ", static_cast<int>(tv.tv_usec / 1000),
                   oru_log_inner::tag(level), oru_log_inner::tid());
  if (m < 0) {
    va_end(ap);
    return;
  }
  const size_t message_at = n + static_cast<size_t>(m);
  n = oru_log_inner::end_line(text, message_at, format, ap);
  va_end(ap);
  if (n == 0) return;
  append_run_line(text, n, held_here);
  oru_log_tick_line_came();
  if (!held_here) oru_log_start_write_out_check();
  // Comes after the append and doesn't depend on it: an error that found no buffer or no lock
  // there still counts as the reason. One dropped for its call site has returned earlier and does
  // not.
  watch_reason(level, text + message_at, strncmp(format, kLineConvention, kLineConventionLen) == 0);
}

// Makes the calling thread the watched one; a reset by another thread takes the watch over and
// discards the reason held. The flag is set last, with release order, and stays set from then on.
void oru_log_reason_reset() {
  pthread_mutex_lock(&g_reason_lock);
  g_reason_tid = oru_log_inner::tid();
  g_reason_in_run = false;
  g_reason_held = false;
  g_reason[0] = '\0';
  __atomic_store_n(&g_reason_armed, true, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&g_reason_lock);
}

// Any thread may ask. buf becomes an empty string when no error was kept, and a longer reason is
// cut to len - 1 characters.
bool oru_log_reason(char *buf, size_t len) {
  if (buf == nullptr || len == 0) return false;
  pthread_mutex_lock(&g_reason_lock);
  bool held = g_reason_held;
  snprintf(buf, len, "%s", held ? g_reason : "");
  pthread_mutex_unlock(&g_reason_lock);
  return held;
}

// Builds its line without end_line, which would turn the dump's row breaks into tabs. It goes
// through neither the call site count nor the reason watch.
void oru_hex_log(int level, const char *file, int line, const char *function_name, void *mem, int mem_len) {
  if (level < __atomic_load_n(&norvane_agent_logger.oru_log_level, __ATOMIC_RELAXED)) return;
  if (level > ORU_LOG_ERROR) level = ORU_LOG_ERROR;
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return;
  char text[ORU_LOG_LINE_MAX + 1];
  size_t n = oru_log_inner::date_text(tv, text, sizeof(text));
  if (n == 0) return;
  int m = snprintf(text + n, sizeof(text) - n, ":%d] %s  [%d] [%s,%d] %s:\n", static_cast<int>(tv.tv_usec / 1000),
                   oru_log_inner::tag(level), oru_log_inner::tid(), file != nullptr ? file : "",
                   line, function_name != nullptr ? function_name : "");
  if (m < 0) return;
  n += static_cast<size_t>(m);
  // snprintf returns the wanted length, so a long file or function name could put n beyond the
  // text. The clamp leaves two bytes for the final newline and NUL.
  if (n > ORU_LOG_LINE_MAX - 1) n = ORU_LOG_LINE_MAX - 1;
  if (mem != nullptr && mem_len > 0) {
    n = oru_log_memory_2_hex(text, n, ORU_LOG_LINE_MAX - 1, static_cast<const unsigned char *>(mem), mem_len);
  }
  text[n++] = '\n';
  text[n] = '\0';
  const bool held_here = oru_log_inner::run_lock_held_here();
  append_run_line(text, n, held_here);
  if (!held_here) oru_log_start_write_out_check();
}

// Uses neither the run log's buffer nor its locks, so it can report the run log's own failures,
// even from inside a flush.
void oru_syslog(int priority, const char *format, ...) {
  if (format == nullptr) return;
  va_list ap;
  va_start(ap, format);
  vsyslog(priority, format, ap);
  va_end(ap);
}

// Writes straight to the file through its own descriptor; lines still in the buffer are not
// written first, so they may follow the signal's line although they are older. If the interrupted
// thread holds the run log's lock, the bounded wait runs out and nothing is written.
void oru_log_in_signal_handler(int signo) {
  if (signo < 0) return;
  char path[ORU_LOG_PATH_LEN];
  if (oru_log_inner::rooted(ORU_LOG_RUN_FILE, path, sizeof(path)) != 0) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return;
  if (oru_log_inner::lock_bounded(&norvane_agent_logger.oru_log_lock) != 0) {
    close(fd);
    return;
  }
  // Only async-signal-safe work from here: a hand-made number and raw writes.
  char line[48] = "Signal captured: ";
  size_t n = strlen(line);
  char digits[16];
  size_t d = 0;
  unsigned v = static_cast<unsigned>(signo);
  // The digits come out lowest first and are copied back in reverse: 15 is stored as '5', '1'. The
  // do-while gives signal 0 its one digit.
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (d > 0) line[n++] = digits[--d];
  line[n++] = '\n';
  if (write(fd, line, n) == static_cast<ssize_t>(n)) {
    void *frames[256];
    int depth = backtrace(frames, 256);
    // Writes the frames directly to the descriptor, where backtrace_symbols would allocate memory.
    backtrace_symbols_fd(frames, depth, fd);
    (void)fsync(fd);
  }
  close(fd);
  pthread_mutex_unlock(&norvane_agent_logger.oru_log_lock);
}

void oru_log_buf_to_file_inner(const char *text, size_t length, int fsync_flag) {
  char path[ORU_LOG_PATH_LEN];
  if (oru_log_inner::rooted(ORU_LOG_RUN_FILE, path, sizeof(path)) != 0) return;
  size_t written = 0;
  int rc = oru_log_inner::write_file(path, text, length, fsync_flag, &written);
  if (rc == -1) {
    oru_syslog(LOG_INFO, "open log_file handle failed\n");
    char dir[ORU_LOG_PATH_LEN];
    if (oru_log_inner::rooted(ORU_LOG_RUN_DIR, dir, sizeof(dir)) != 0) return;
    // A directory that already exists is no failure: another thread may have made it, or the open
    // failed for another reason. Only the last level of the path is created, and the write is then
    // tried once more.
    if (mkdir(dir, ORU_LOG_DIR_MODE) != 0 && errno != EEXIST) {
      // Saved at once, because the calls that report it may change errno.
      int err = errno;
      oru_log_inner::runlog_errno(err, dir);
      ORU_LOG(ORU_LOG_ERROR, "Failed to create directory [ %s].", dir);
      return;
    }
    rc = oru_log_inner::write_file(path, text, length, fsync_flag, &written);
    if (rc == -1) {
      oru_syslog(LOG_INFO, "file exit but open log_file handle failed\n");
      return;
    }
  }
  if (rc == -2) {
    oru_syslog(LOG_INFO, "write file fail.(len=%u,write_num=%u)", static_cast<unsigned>(length),
               static_cast<unsigned>(written));
  }
}

namespace {

// With the write lock held: the buffered text moved into g_log_tmp_buff under the run log's lock (with
// the bound or without), then written. False when the bounded lock was not had in time.
bool move_buffer_to_file(bool bounded, int fsync_flag) {
  if (!bounded) {
    oru_log_inner::run_lock();
  } else if (oru_log_inner::run_lock_bounded() != 0) {
    return false;
  }
  position_log_t &buf = norvane_agent_logger.oru_log_in_buf;
  size_t len = 0;
  if (buf.begin != nullptr && g_log_tmp_buff != nullptr) {
    len = static_cast<size_t>(buf.tail - buf.begin);
    memcpy(g_log_tmp_buff, buf.begin, len);
    // Emptied before the copy is written, so new lines collect while the disk is busy. If the
    // write then fails, the copied text is not put back.
    oru_log_reset_buf(&buf);
  }
  // Released before the file is touched, so a slow disk holds up the next write-out but not the
  // logging threads.
  oru_log_inner::run_unlock();
  if (len > 0) {
    oru_log_buf_to_file_inner(g_log_tmp_buff, len, fsync_flag);
    memset(g_log_tmp_buff, 0, len);
  }
  return true;
}

}  // namespace

// Never waits for another writer: false means one was at work or the run log's lock was not had in
// time, and the text stays buffered. True also covers an empty buffer and a write that failed.
bool oru_log_inner::try_write_out(int fsync_flag) {
  if (pthread_mutex_trylock(&g_log_write_mutex) != 0) return false;
  const bool done = move_buffer_to_file(true, fsync_flag);
  write_unlock();
  return done;
}

// Waits for both locks without a bound and syncs the file, so the caller must hold neither.
void oru_log_buf_to_file() {
  oru_log_inner::write_lock();
  (void)move_buffer_to_file(false, 1);
  oru_log_inner::write_unlock();
}

// On 0, *value is a malloc'd string that the caller frees; on 1 it is left untouched. The first
// line with the key decides.
int oru_log_get_conf_var(const char *path, const char *name, char **value) {
  if (path == nullptr || name == nullptr || value == nullptr) {
    oru_syslog(LOG_INFO, "get_conf_var input para is NULL\n");
    return 1;
  }
  FILE *fp = fopen(path, "re");
  if (fp == nullptr) {
    oru_log_inner::syslog_errno(errno, path);
    oru_syslog(LOG_INFO, "Open conf file error, file name = %s", path);
    return 1;
  }
  size_t name_len = strlen(name);
  char line[1024];
  int result = 1;
  while (fgets(line, sizeof(line), fp) != nullptr) {
    // The key must start the line and be followed directly by '=', so "flow_control" doesn't match
    // "flow_control_x=1".
    if (strncmp(line, name, name_len) != 0 || line[name_len] != '=') continue;
    const char *start = line + name_len + 1;
    // The value ends at white space or '#': "flow_control=0 # off" gives "0". A space right after
    // '=' gives an empty string, still returned as found.
    size_t len = strcspn(start, " \t\n\r\v\f#");
    char *copy = static_cast<char *>(malloc(len + 1));
    if (copy != nullptr) {
      memcpy(copy, start, len);
      copy[len] = '\0';
      *value = copy;
      result = 0;
    }
    break;
  }
  fclose(fp);
  if (result != 0) oru_syslog(LOG_INFO, " parameter %s is NULL int norvane_agent_config file\n", name);
  return result;
}

// Returns 0 with the value in *out, 1 when there is none and *out is untouched, and 2 when the
// value was refused and *out holds def.
int oru_log_inner::conf_number(const char *path, const char *key, OruSettingRange range, int def, int *out) {
  char *value = nullptr;
  if (oru_log_get_conf_var(path, key, &value) != 0) return 1;
  std::string refusal;
  const bool taken = OruSettingTake(path, key, value, out, &refusal, range);
  free(value);
  if (taken) return 0;
  oru_syslog(LOG_INFO, "%s, default %d used", refusal.c_str(), def);
  *out = def;
  return 2;
}

int DumpNorvaneAgentLogConfFilePath(char *buf, size_t bufSize) {
  // A null or empty buffer counts as a failed snprintf. On failure a usable buffer is emptied, so
  // no cut path is left to be opened.
  int n = (buf == nullptr || bufSize == 0) ? -1 : snprintf(buf, bufSize, "%s/conf/log.cfg", g_uvi_agent_dir);
  if (n <= 0 || static_cast<size_t>(n) >= bufSize) {
    if (buf != nullptr && bufSize > 0) buf[0] = '\0';
    ORU_LOG(ORU_LOG_ERROR, "dump norvane agent log config file path failed");
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}

// The run log comes first, and the call site statistics only once it is up; their failure is
// ignored and merely leaves lines uncounted. A failure of the audit or sub-health log returns 1
// but doesn't stop the run log again.
int oru_log_init() {
  int ret = oru_log_run_log_init();
  if (ret == 0) (void)log_statistics_init();
  if (ret != 0 || oru_audit_log_init() != 0) {
    oru_syslog(LOG_INFO, "request log init failed");
    return 1;
  }
  if (oru_sub_health_log_init() != 0) {
    oru_syslog(LOG_INFO, "sub health log init failed");
    return 1;
  }
  return 0;
}

void oru_log_exit() {
  oru_log_tick_stop();
  oru_log_start_write_out_end();
  // A tick already past its timer may be writing out or separating the file: the exit's lines follow
  // its lines, and whoever reads the logs once the exit has returned finds them where they stay. A
  // tick that comes later finds the log closed.
  const bool writing = util_mutex_trylock_milliseconds(&g_log_write_mutex, kExitWriteWaitMs) == 0;
  g_log_closed.store(true);
  // A writer stuck while holding the lock must not stop the exit: take it if it comes within the
  // bound, write the buffer either way.
  bool locked = oru_log_inner::lock_bounded(&norvane_agent_logger.oru_log_lock) == 0;
  // Written from the block itself and not through g_log_tmp_buff, which a writer that outlasted
  // the wait above may still be using. The blocks are kept, so threads that still log have a
  // buffer and a later start can reuse them.
  position_log_t &buf = norvane_agent_logger.oru_log_in_buf;
  if (buf.begin != nullptr && buf.tail > buf.begin) {
    oru_log_buf_to_file_inner(buf.begin, static_cast<size_t>(buf.tail - buf.begin), 1);
    oru_log_reset_buf(&buf);
  }
  if (locked) pthread_mutex_unlock(&norvane_agent_logger.oru_log_lock);
  if (writing) oru_log_inner::write_unlock();
}
