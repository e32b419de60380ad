// nrv_om_log: the line is formatted outside the lock; flow control and the append happen under it.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_task.h"
#include "core/nrv_timer.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_file_id.h"
#include "om/nrv_om_log_buf.h"
#include "om/nrv_om_log_file.h"

namespace nrv_frm {

void nrv_om_log_release_items(void);

nrv_om_log_buf_t g_om_log_buf_A;
nrv_om_log_buf_t g_om_log_buf_B;
// Lines are appended to the current buffer, while the backup one is either empty or waiting to be
// flushed. switch_log_buf swaps the two pointers, so A and B take turns in both roles. A null
// current pointer means the log is not ready or has been cleared.
nrv_om_log_buf_t *g_om_log_cur_buf_p = nullptr;
nrv_om_log_buf_t *g_om_log_backup_buf_p = nullptr;
std::mutex g_om_log_mutex;
// Lets code further down the same thread find out that the mutex is already held; std::mutex can't
// be asked, and locking it twice on one thread is undefined.
thread_local bool t_holds_om_log_mutex = false;

namespace {

std::atomic<nrv_u32> s_nrv_log_buf_init{0};
std::atomic<nrv_u32> s_nrv_log_init{0};
nrv_u32 log_timer_id = 0;

// Null means the line is not to be logged: its level is below the threshold or outside 0 to 4.
// With a threshold of 2, level 1 gives null and nrv_om_log returns 0. The threshold is read
// atomically as it may change while other threads log.
const char *get_log_str_level(int level) {
  static const char *const kNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "ERROR"};
  if (level < __atomic_load_n(&g_log_level, __ATOMIC_RELAXED) || level < 0 || level > 4) return nullptr;
  return kNames[level];
}

bool buf_alloc(nrv_om_log_buf_t *b) {
  b->buf_p = new (std::nothrow) char[NRV_OM_LOG_BUF_SIZE];
  if (b->buf_p == nullptr) return false;
  b->buf_end = b->buf_p + NRV_OM_LOG_BUF_SIZE;
  reset_buf(b);
  return true;
}

void buf_free(nrv_om_log_buf_t *b) {
  // Deleting a null pointer does nothing, and the reset below leaves null behind, so this may run
  // on a buffer that was never allocated or was already freed.
  delete[] b->buf_p;
  *b = nrv_om_log_buf_t{};
}

class LogLock {
 public:
  LogLock() : lock_(g_om_log_mutex) { t_holds_om_log_mutex = true; }
  // The body of the destructor runs before the members are destroyed, so the flag is cleared while
  // the mutex is still held.
  ~LogLock() { t_holds_om_log_mutex = false; }

 private:
  std::lock_guard<std::mutex> lock_;
};

}  // namespace

nrv_int switch_log_buf(void) {
  nrv_om_log_buf_t *backup = g_om_log_backup_buf_p;
  // A backup that is still marked full holds lines not yet flushed; swapping it in would mix new
  // lines into them, so nothing is changed.
  if (__atomic_load_n(&backup->is_full, __ATOMIC_SEQ_CST) != 0) return -1;
  nrv_om_log_buf_t *old = g_om_log_cur_buf_p;
  g_om_log_cur_buf_p = backup;
  g_om_log_backup_buf_p = old;
  // The mark is set last, when the old buffer has already become the backup that the flush is to
  // write.
  __atomic_exchange_n(&old->is_full, 1, __ATOMIC_SEQ_CST);
  return 0;
}

bool nrv_write_log_to_buf(const char *text, size_t len) {
  nrv_om_log_buf_t *cur = g_om_log_cur_buf_p;
  // Text that fits exactly is still taken: with 100 bytes left, 100 go in and 101 cause a switch.
  if (static_cast<size_t>(cur->buf_end - cur->log_tail) < len) {
    if (switch_log_buf() != 0) {
      NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "switch log buf error. current log: \"%s\"has been losted", text);
      // This line is lost, but the flush is asked for again so that a later one can find an empty
      // backup.
      nrv_om_log_flush_backup_buf();
      return false;
    }
    nrv_om_log_flush_backup_buf();
    // Must be read again: the switch has moved the pointer, and the old one leads to the buffer
    // now being flushed. The room is not measured again, as a line has at most 1023 bytes and a
    // buffer 262,144.
    cur = g_om_log_cur_buf_p;
  }
  memcpy(cur->log_tail, text, len);
  cur->log_tail += len;
  return true;
}

nrv_int nrv_om_log(nrv_u8 flow_ctrl, int level, nrv_u16 file_id, nrv_u16 line_number, const char *format, ...) {
  const char *name = get_log_str_level(level);
  if (name == nullptr) return 0;
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "nrv_om_log: get time failed. errno[%d]", errno);
    return -1;
  }
  struct tm local;
  const time_t secs = tv.tv_sec;
  if (localtime_r(&secs, &local) == nullptr) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "nrv_om_log: get local time failed.");
    return -1;
  }
  char line[NRV_OM_LOG_LINE_MAX];
  size_t len = strftime(line, sizeof(line), "[%m-%d %H:%M:%S]", &local);
  if (len == 0) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "nrv_om_log: format time failed.");
    return -1;
  }
  char thread_name[32] = {0};
  nrv_get_thread_name(thread_name);
  int n = snprintf(line + len, sizeof(line) - len, " [%c] [%s]", name[0], thread_name);
  // snprintf returns the length it would have needed, so a value equal to or above the room left
  // means a cut line. Such a line is refused as a whole, here and after the caller's text.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(line) - len) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "nrv_om_log: get pid, tid faild.");
    return -1;
  }
  len += static_cast<size_t>(n);
  va_list ap;
  va_start(ap, format);
  n = vsnprintf(line + len, sizeof(line) - len, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(line) - len) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "nrv_om_log: get format para faild.");
    return -1;
  }
  len += static_cast<size_t>(n);
  // Room is needed for the newline and the final zero. At most 1022 bytes pass, giving a newline
  // at index 1022 and the zero at 1023.
  if (len + 1 >= sizeof(line)) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "nrv_om_log: add end of log faild.");
    return -1;
  }
  line[len++] = '\n';
  line[len] = '\0';

  LogLock lock;
  // Under the lock: the buffers are switched under it, and dropped under it at the clear.
  if (g_om_log_cur_buf_p == nullptr) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "nrv_om_log: The log module has not been initialized.");
    return -1;
  }
  // Starts as write, so a line goes out unchecked while the system is still starting, when
  // flow_ctrl is not 1, or when no record could be had for its pair.
  nrv_om_log_verdict verdict = nrv_om_log_verdict::write;
  if (nrv_frm_is_sys_init_finished() && flow_ctrl == 1)
    nrv_om_log_add_item(nrv_om_log_map_key_t{file_id, line_number}, nrv_timer_get_ticks(), nrv_timer_get_precision(),
                        &verdict);
  switch (verdict) {
    case nrv_om_log_verdict::write:
      // A line dropped for want of room is a failure, not a written line.
      return nrv_write_log_to_buf(line, len) ? static_cast<nrv_int>(len) : -1;
    case nrv_om_log_verdict::note: {
      char note[NRV_OM_LOG_LINE_MAX];
      const char *file = nrv_om_get_file_name(file_id);
      const int m = snprintf(note, sizeof(note), "The log is being flow controlled. file name(%s), line(%d)\n",
                             file != nullptr ? file : "", static_cast<int>(line_number));
      // A note that was cut reports its full length, which is capped here at the 1023 bytes really
      // in the array. The caller still gets -1, because the note stands in for its own line.
      if (m > 0) nrv_write_log_to_buf(note, static_cast<size_t>(m) < sizeof(note) ? m : sizeof(note) - 1);
      return -1;
    }
    case nrv_om_log_verdict::drop:
      break;
  }
  return -1;
}

nrv_int nrv_om_log_init_buf(void) {
  nrv_u32 expected = 0;
  if (!s_nrv_log_buf_init.compare_exchange_strong(expected, 1)) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_INFO, "NRV om log buf is already init.");
    return 0;
  }
  // When A fails, B is not tried; freeing both is still right, since buf_free accepts an empty
  // one.
  if (!buf_alloc(&g_om_log_buf_A) || !buf_alloc(&g_om_log_buf_B)) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "nrv_om_log_init_buf: no enough memory.");
    buf_free(&g_om_log_buf_A);
    buf_free(&g_om_log_buf_B);
    return -1;
  }
  if (log_init_free_item_list() != 0) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "init free item list failed.");
    buf_free(&g_om_log_buf_A);
    buf_free(&g_om_log_buf_B);
    return -1;
  }
  // The current pointer is set after the backup one because nrv_om_log takes it alone as the sign
  // that the log is ready. The flush hook follows once both buffers are in place.
  g_om_log_backup_buf_p = &g_om_log_buf_B;
  g_om_log_cur_buf_p = &g_om_log_buf_A;
  nrv_frm_set_om_log_flush_hook(nrv_om_log_flush);
  return 0;
}

void nrv_om_log_del_stale_item(void *) {
  // The sweep walks the same records that nrv_om_log looks up, so it needs the mutex too.
  LogLock lock;
  nrv_om_log_sweep_stale(nrv_timer_get_ticks());
}

// Starts the periodic sweep of stale records. When the timer can't be made, it also takes down
// what nrv_om_log_init_buf built, so logging then ends in -1.
nrv_int nrv_om_log_init(void) {
  nrv_u32 expected = 0;
  if (!s_nrv_log_init.compare_exchange_strong(expected, 1)) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_INFO, "NRV om log is already init.");
    return 0;
  }
  const nrv_timeout_usrdata_t sweep = {nrv_om_log_del_stale_item, nullptr};
  if (nrv_timer_create(19, sweep, g_om_m_conf.log_check_stale_time, 0, &log_timer_id) != 0) {
    log_timer_id = 0;
    {
      LogLock lock;
      // The pointers go to null under the lock and the buffers are freed after it: a thread
      // waiting for the mutex then finds null and returns instead of writing to freed memory.
      g_om_log_cur_buf_p = g_om_log_backup_buf_p = nullptr;
      log_free_item_block();
    }
    buf_free(&g_om_log_buf_A);
    buf_free(&g_om_log_buf_B);
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "nrv_om_log_init: timer init failed!");
    return -1;
  }
  return 0;
}

nrv_int nrv_om_log_clear(void) {
  // Has to come first: once the pointers are dropped, lines still in the buffers could no longer
  // reach the file.
  nrv_om_log_flush();
  nrv_frm_set_om_log_flush_hook(nullptr);
  {
    LogLock lock;
    g_om_log_cur_buf_p = g_om_log_backup_buf_p = nullptr;
    // The records in use belong to the block freed next, so they are released while it still
    // exists.
    nrv_om_log_release_items();
    log_free_item_block();
  }
  buf_free(&g_om_log_buf_A);
  buf_free(&g_om_log_buf_B);
  // An id of 0 stands for no timer, either never made or failed in nrv_om_log_init.
  if (log_timer_id != 0) nrv_timer_delete(log_timer_id);
  return 0;
}

}  // namespace nrv_frm
