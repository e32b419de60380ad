// The sub-health log: the run log's line layout and overflow policy with its own file, block and lock.
#include "utility/oru_sub_health_log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "utility/nrv_schedule_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log_inner.h"
#include "utility/oru_log_tick.h"
#include "utility/oru_util.h"

// Level and lock are usable before oru_sub_health_log_init runs; the null begin tells the flush
// and the exit that there is no buffer yet.
norvane_agent_sub_health_log_t g_oru_sub_health_logger = {ORU_LOG_INFO, PTHREAD_MUTEX_INITIALIZER,
                                                          {nullptr, nullptr, nullptr}};
char *g_sub_health_log_buff = nullptr;

namespace {

// Handed to buf_append_line while the buffer lock is held, so it must use the writer that takes no
// lock; oru_write_sub_health_log_to_file would lock the same mutex again and hang.
void flush_full(const char *text, size_t len, int fsync_flag) {
  oru_write_sub_health_log_to_file_inner(text, len, fsync_flag);
}

void too_long() {
  char path[ORU_LOG_PATH_LEN];
  (void)oru_log_inner::rooted(ORU_LOG_SUB_HEALTH_FILE, path, sizeof(path));
  ORU_LOG(ORU_LOG_ERROR, "printf log to file failed,logfile=%s", path);
}

}  // namespace

void oru_sub_health_log(int level, const char *format, ...) {
  // Read without the lock, so a line below the level is dropped before any formatting is done.
  if (format == nullptr || level < __atomic_load_n(&g_oru_sub_health_logger.oru_log_level, __ATOMIC_RELAXED)) return;
  // Levels above error pass the filter and are then tagged as errors.
  if (level > ORU_LOG_ERROR) level = ORU_LOG_ERROR;
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    oru_log_inner::syslog_errno(errno);
    ORU_LOG(ORU_LOG_ERROR, "gettimeofday failed");
    return;
  }
  // The prefix and message take at most ORU_LOG_LINE_MAX - 1 bytes; the line feed takes one more
  // and the NUL uses the extra byte.
  char text[ORU_LOG_LINE_MAX + 1];
  size_t n = oru_log_inner::date_text(tv, text, sizeof(text));
  // A failed date is folded into snprintf's own error value, so one check covers both.
  // Microseconds become three digits: 45678 prints as 045.
  int m = n == 0 ? -1
                 : snprintf(text + n, sizeof(text) - n, ":%03d] %7s [%u] ", static_cast<int>(tv.tv_usec / 1000),
                            oru_log_inner::tag(level), static_cast<unsigned>(oru_log_inner::tid()));
  if (m < 0) {
    ORU_LOG(ORU_LOG_ERROR, "generate sub health log time failed");
    return;
  }
  n += static_cast<size_t>(m);
  va_list ap;
  va_start(ap, format);
  int k = vsnprintf(text + n, ORU_LOG_LINE_MAX - n, format, ap);
  va_end(ap);
  // A line that doesn't fit is dropped, not cut.
  if (k < 0 || n + static_cast<size_t>(k) > ORU_LOG_LINE_MAX - 1) {
    ORU_LOG(ORU_LOG_ERROR, "generate log content failed");
    return;
  }
  n += static_cast<size_t>(k);
  (void)replase_chars_in_string(text, "\r\n", '\t');
  // Added after the message's own CR and LF were turned into tabs, so that one call is always one
  // line in the file.
  text[n++] = '\n';
  text[n] = '\0';
  // The wait is limited: when the lock can't be had the line is lost, and the calling thread goes
  // on.
  if (oru_log_inner::lock_bounded(&g_oru_sub_health_logger.oru_sub_health_log_lock) != 0) return;
  oru_log_inner::buf_append_line(&g_oru_sub_health_logger.oru_log_in_buf, text, n, flush_full, too_long);
  pthread_mutex_unlock(&g_oru_sub_health_logger.oru_sub_health_log_lock);
  oru_log_tick_line_came();
}

void modify_sub_health_log_level(int level) {
  __atomic_store_n(&g_oru_sub_health_logger.oru_log_level, level, __ATOMIC_RELAXED);
  // The level must be stored first, or a woken thread could still see the old one and go back to
  // sleep.
  nrv_schedule_wake_sleepers();  // a thread whose lines this level lets through looks again
}

int oru_sub_health_log_level() { return __atomic_load_n(&g_oru_sub_health_logger.oru_log_level, __ATOMIC_RELAXED); }

// Failures are reported only to the run log and no result is returned, so callers treat the text
// as gone either way.
void oru_write_sub_health_log_to_file_inner(const char *text, size_t length, int fsync_flag) {
  char path[ORU_LOG_PATH_LEN];
  if (oru_log_inner::rooted(ORU_LOG_SUB_HEALTH_FILE, path, sizeof(path)) != 0) return;
  size_t written = 0;
  int rc = oru_log_inner::write_file(path, text, length, fsync_flag, &written);
  if (rc == -1) {
    ORU_LOG(ORU_LOG_ERROR, "open log_file handle failed\n");
  } else if (rc == -2) {
    ORU_LOG(ORU_LOG_ERROR, "write file fail.(len=%u,write_num=%u)", static_cast<unsigned>(length),
            static_cast<unsigned>(written));
  }
}

// Copies the buffered text out under the lock and writes it after the unlock, so that logging
// threads don't wait for the disk. The copy block is used outside the lock, so calls must not
// overlap.
void oru_write_sub_health_log_to_file() {
  position_log_t &buf = g_oru_sub_health_logger.oru_log_in_buf;
  if (buf.begin == nullptr || g_sub_health_log_buff == nullptr) return;
  pthread_mutex_lock(&g_oru_sub_health_logger.oru_sub_health_log_lock);
  // Taken under the lock and kept, because the reset and later lines move tail.
  size_t len = static_cast<size_t>(buf.tail - buf.begin);
  if (len > 0) {
    memcpy(g_sub_health_log_buff, buf.begin, len);
    oru_log_reset_buf(&buf);
  }
  pthread_mutex_unlock(&g_oru_sub_health_logger.oru_sub_health_log_lock);
  if (len == 0) return;
  oru_write_sub_health_log_to_file_inner(g_sub_health_log_buff, len, 1);
  memset(g_sub_health_log_buff, 0, len);
}

// Renames the current file to a name that carries time. Text still in the buffer isn't flushed
// first; it goes to the file that the next write creates.
void oru_sub_health_log_separate_file(const char *time) {
  char name[ORU_LOG_PATH_LEN];
  char path[ORU_LOG_PATH_LEN];
  if (time == nullptr || oru_log_inner::separate_name(ORU_LOG_RUN_DIR, "norvane_agent_subhealth.log", time, name,
                                                       sizeof(name)) != 0 ||
      oru_log_inner::rooted(ORU_LOG_SUB_HEALTH_FILE, path, sizeof(path)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "generate backup file name failed");
    return;
  }
  // flush_full runs under this lock too, so a full buffer isn't written in the middle of the
  // rename.
  pthread_mutex_lock(&g_oru_sub_health_logger.oru_sub_health_log_lock);
  // No file yet (nothing was logged since the last separation): nothing to separate.
  if (rename(path, name) != 0 && errno != ENOENT) {
    int err = errno;
    oru_log_inner::runlog_errno(err, path);
    ORU_LOG(ORU_LOG_ERROR, "Failed to rename oldname=%s to newname=%s.", path, name);
  }
  pthread_mutex_unlock(&g_oru_sub_health_logger.oru_sub_health_log_lock);
}

// Reads the level, then obtains both blocks before touching the shared buffer, so a failed
// allocation leaves the buffer fields as they were.
int oru_sub_health_log_init() {
  char conf[ORU_DIR_LEN];
  int level = ORU_LOG_INFO;
  if (DumpNorvaneAgentLogConfFilePath(conf, sizeof(conf)) != 0 ||
      oru_log_inner::conf_number(conf, "oru_log_level", OruSettingRange::Of<int>(), ORU_LOG_INFO, &level) == 1) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get log level from %s file,set default log level is info", conf);
  }
  __atomic_store_n(&g_oru_sub_health_logger.oru_log_level, level, __ATOMIC_RELAXED);
  // A second start (after the exit) keeps the blocks of the first.
  const bool reused = g_oru_sub_health_logger.oru_log_in_buf.begin != nullptr && g_sub_health_log_buff != nullptr;
  char *block = reused ? g_oru_sub_health_logger.oru_log_in_buf.begin : static_cast<char *>(malloc(ORU_LOG_BUF_SIZE));
  if (block == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "oru_log_init:malloc for log failed\n");
    return -1;
  }
  char *tmp = reused ? g_sub_health_log_buff : static_cast<char *>(calloc(1, ORU_LOG_BUF_SIZE));
  if (tmp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "oru_log_init:malloc for tmp log failed\n");
    // Reached only with a newly allocated block: when the blocks are reused, tmp is not null, so
    // the live buffer is never freed here.
    free(block);
    return -1;
  }
  // The fields change together under the lock, so a thread adding a line can't see a new begin
  // with an old end.
  pthread_mutex_lock(&g_oru_sub_health_logger.oru_sub_health_log_lock);
  position_log_t &buf = g_oru_sub_health_logger.oru_log_in_buf;
  buf.begin = block;
  buf.end = block + ORU_LOG_BUF_SIZE;
  oru_log_reset_buf(&buf);
  g_sub_health_log_buff = tmp;
  pthread_mutex_unlock(&g_oru_sub_health_logger.oru_sub_health_log_lock);
  return 0;
}

// Writes what is left and keeps both blocks, which a later oru_sub_health_log_init takes up again.
void oru_sub_health_log_exit() {
  // Bounded, so that a writer stuck with the lock can't hold up the exit; written either way.
  bool locked = oru_log_inner::lock_bounded(&g_oru_sub_health_logger.oru_sub_health_log_lock) == 0;
  position_log_t &buf = g_oru_sub_health_logger.oru_log_in_buf;
  if (buf.begin != nullptr && buf.tail > buf.begin) {
    // Written straight from the buffer, since oru_write_sub_health_log_to_file would wait for the
    // lock without limit.
    oru_write_sub_health_log_to_file_inner(buf.begin, static_cast<size_t>(buf.tail - buf.begin), 1);
    oru_log_reset_buf(&buf);
  }
  // Unlocking is allowed only when the bounded wait got the lock.
  if (locked) pthread_mutex_unlock(&g_oru_sub_health_logger.oru_sub_health_log_lock);
}
