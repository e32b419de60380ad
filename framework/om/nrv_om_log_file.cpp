// Writing the buffered log to its files. The log folder is world-writable, so a log file is never
// opened through a symbolic link: someone else's link would redirect the process's writes.
#include "om/nrv_om_log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_log_ids.h"
#include "om/nrv_user_log.h"
#include "om/nrv_om_module.h"
#include "nrv_root.h"
#include "tvax_jiffies.h"

namespace nrv_frm {

extern std::mutex g_om_log_mutex;
extern thread_local bool t_holds_om_log_mutex;

char g_custom_log_file_path[NRV_LOG_PATH_MAX] = "/var/log/norvane/";
char g_tmp_log_file_path[NRV_LOG_PATH_MAX] = "";
const char *g_nrv_core_version = "1.0.0";
const char *g_nrv_core_svn_version = "1.0.0";
const char *g_nrv_core_buildtime = __DATE__ " " __TIME__;
const char *g_nrv_git_commit_id = "commit id: unknown";
volatile int log_flush_flag = 0;

namespace {

constexpr int kLogFileMode = 0640;
// The log folder, where it is missing, is made writable by none but this process's user: under a
// daemon's umask 0 (nrv_boot_daemonize) a folder made 0777 would be every account's, which could then
// put files and links of its own under the logs' names.
constexpr int kLogDirMode = 0755;

int build_header(char *out, size_t size) {
  if (g_nrv_core_version == nullptr || g_nrv_core_svn_version == nullptr || g_nrv_core_buildtime == nullptr)
    return snprintf(out, size, "Version Info Error!.\n");
  return snprintf(out, size, "version:%s\tbuildtime:%s\n%s\n", g_nrv_core_version, g_nrv_core_buildtime,
                  g_nrv_git_commit_id != nullptr ? g_nrv_git_commit_id : "");
}

// The node-type part of the temporary log file's name.
int ntype_name(char *out, size_t size) {
  switch (nrv_node_get_node_type()) {
    case 0: return snprintf(out, size, "MDC");
    case 1: return snprintf(out, size, "OSD-%s", nrv_node_get_esn());
    case 2: return snprintf(out, size, "VBS-%u", nrv_om_get_log_vbs_id());
    case 3: return snprintf(out, size, "VFS-%u", nrv_om_get_log_vfs_id());
    case 4: return snprintf(out, size, "LIBCLIENT-%u", nrv_om_get_log_libclient_id());
    case 12: return snprintf(out, size, "KVS-%u", nrv_om_get_log_kvs_id());
    case 13: return snprintf(out, size, "DGW");
    case 14: return snprintf(out, size, "PLOGCLIENT-%u", nrv_om_get_log_vbs_id());
    default: return snprintf(out, size, "Unkown-%u", 65535u);
  }
}

// Writes all of a crash-time text; nothing on failure.
bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The crash line is built without the formatted-output functions, which are not async-signal-safe.
struct SignalLine {
  char buf[256];
  size_t len = 0;
  SignalLine &text(const char *t) {
    while (*t != '\0' && len < sizeof(buf)) buf[len++] = *t++;
    return *this;
  }
  SignalLine &num(long long v) {
    char digits[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0 && len < sizeof(buf)) buf[len++] = '-';
    while (n > 0 && len < sizeof(buf)) buf[len++] = digits[--n];
    return *this;
  }
};

bool buf_full(const nrv_om_log_buf_t *b) { return __atomic_load_n(&b->is_full, __ATOMIC_SEQ_CST) != 0; }

}  // namespace

nrv_int nrv_log_set_path(const char *log_path) {
  if (log_path == nullptr) {
    syslog(LOG_INFO, "NRV_LOG [%s,%d] illegal args! log_file_path = %p", __func__, __LINE__,
           static_cast<const void *>(log_path));
    return -1;
  }
  if (access(log_path, F_OK) != 0) {
    syslog(LOG_INFO, "NRV_LOG [%s,%d] log path is not exist! log_file_path = %s, errno %d", __func__, __LINE__,
           log_path, errno);
    return -1;
  }
  char path[NRV_LOG_PATH_MAX];
  const int len = snprintf(path, sizeof(path), "%s/", log_path);
  if (len < 0 || len >= static_cast<int>(sizeof(path))) {
    syslog(LOG_INFO, "NRV_LOG [%s,%d] snprintf_s faild!. log_len = %d, size = %d", __func__, __LINE__, len,
           static_cast<int>(sizeof(path)));
    return -1;
  }
  memcpy(g_custom_log_file_path, path, static_cast<size_t>(len) + 1);
  syslog(LOG_INFO, "NRV_LOG [%s,%d] Nrv log set path success, path(%s).", __func__, __LINE__, path);
  return 0;
}

nrv_int nrv_log_init_tmp_file_path(void) {
  char path[NRV_LOG_PATH_MAX];
  // Under the sandbox root when one is set.
  const int len = snprintf(path, sizeof(path), "%s%stmg-", nrv_root(), g_custom_log_file_path);
  if (len < 0 || len >= static_cast<int>(sizeof(path))) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "snprintf_s faild!. log_len = %d, size = %d", len,
                      static_cast<int>(sizeof(path)));
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "create temp file path failed!");
    return -1;
  }
  const size_t room = sizeof(path) - static_cast<size_t>(len);
  const int n = ntype_name(path + len, room);
  if (n < 0 || static_cast<size_t>(n) >= room) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "set ntype name failed.");
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "create temp file path failed!");
    return -1;
  }
  memcpy(g_tmp_log_file_path, path, sizeof(path));
  return 0;
}

int lock_log_file(int fd) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &fl);
}

nrv_bool is_file_exist(const char *file_path) { return file_path != nullptr && access(file_path, F_OK) == 0; }

void reset_buf(nrv_om_log_buf_t *tmp_buf_p) {
  tmp_buf_p->log_head = tmp_buf_p->log_tail = tmp_buf_p->buf_p;
  __atomic_exchange_n(&tmp_buf_p->is_full, 0, __ATOMIC_SEQ_CST);
}

nrv_int write_to_file(const char *log_file_path, const nrv_om_log_buf_t *tmp_buf_p) {
  if (log_file_path == nullptr || tmp_buf_p == nullptr) return -1;
  // The file's own folder (under the sandbox root when one is set).
  char dir[NRV_LOG_PATH_MAX];
  const size_t dir_len = strnlen(log_file_path, sizeof(dir) - 1);
  memcpy(dir, log_file_path, dir_len);
  dir[dir_len] = '\0';
  char *slash = strrchr(dir, '/');
  if (slash != nullptr && slash != dir) {
    *slash = '\0';
    if (access(dir, F_OK) != 0 && mkdir(dir, kLogDirMode) != 0) return -1;
  }
  const bool existed = is_file_exist(log_file_path);
  // Not blocking: a FIFO planted under the log's name in the shared folder must not hold the flush.
  const int fd = open(log_file_path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLogFileMode);
  if (fd < 0) {
    NRV_FRM_LOG(NRV_FRM_WARN, "nrv_om_log_flush: file open failed!, errno(%d).", errno);
    return -1;
  }
  if (lock_log_file(fd) != 0) {
    NRV_FRM_LOG(NRV_FRM_WARN, "flush failed, The log file (%s) is being operated.", log_file_path);
    close(fd);
    return -1;
  }
  if (!existed) {
    char header[256];
    const int n = build_header(header, sizeof(header));
    if (n > 0) (void)!write(fd, header, static_cast<size_t>(n) < sizeof(header) ? n : sizeof(header) - 1);
  }
  const ssize_t w = write(fd, tmp_buf_p->log_head, static_cast<size_t>(tmp_buf_p->log_tail - tmp_buf_p->log_head));
  if (w < 0) {
    NRV_FRM_LOG(NRV_FRM_WARN, "write to file failed!");
    close(fd);
    return -1;
  }
  close(fd);
  return 0;
}

nrv_int flush_log_in_buf(nrv_om_log_buf_t *tmp_buf_p) {
  if (tmp_buf_p == nullptr) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "para is NULL.");
    return -1;
  }
  if (tmp_buf_p->log_head == tmp_buf_p->log_tail) {
    reset_buf(tmp_buf_p);
    return -1;
  }
  if (write_to_file(g_tmp_log_file_path, tmp_buf_p) != 0) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "write to file failed!");
    return -1;
  }
  reset_buf(tmp_buf_p);
  return 0;
}

void nrv_om_log_flush(void) {
  nrv_user_flush_all_logfile();
  nrv_om_log_buf_t *backup = g_om_log_backup_buf_p;
  if (backup == nullptr) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "log buf has not been inited.");
    return;
  }
  if (buf_full(backup)) flush_log_in_buf(backup);
  nrv_om_log_buf_t *was_current;
  {
    std::lock_guard<std::mutex> lock(g_om_log_mutex);
    was_current = g_om_log_cur_buf_p;
    if (switch_log_buf() != 0) {
      NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "Error when flush.");
      return;
    }
  }
  flush_log_in_buf(was_current);
}

void om_log_flush_proc(int flag) {
  if ((flag & 1) != 0) {
    nrv_om_log_buf_t *backup = g_om_log_backup_buf_p;
    if (backup != nullptr && buf_full(backup)) flush_log_in_buf(backup);
    __atomic_and_fetch(&log_flush_flag, ~1, __ATOMIC_SEQ_CST);
  }
  // A logging thread that raised request 1 while holding the log mutex leaves full flushes pending for
  // the next caller: it must not wait for that mutex again.
  if (t_holds_om_log_mutex) return;
  if ((flag & 2) != 0) {
    nrv_om_log_flush();
    __atomic_and_fetch(&log_flush_flag, ~2, __ATOMIC_SEQ_CST);
  }
  if ((flag & 4) != 0) {
    nrv_om_log_flush();
    __atomic_and_fetch(&log_flush_flag, ~4, __ATOMIC_SEQ_CST);
  }
}

// Never destroyed: the flush task waits on them for the process's life, and the safe exit ends the
// process by exit() with the task still running.
std::mutex &g_om_log_flush_mutex = *new std::mutex;
std::condition_variable &g_om_log_flush_cond = *new std::condition_variable;

// Once the system is up the flush task serves the request; before, the requesting thread does.
static void om_log_flush_wake_up(int bit) {
  const int pending = __atomic_or_fetch(&log_flush_flag, bit, __ATOMIC_SEQ_CST);
  if (nrv_om_is_log_init_finished()) {
    g_om_log_flush_cond.notify_one();
    return;
  }
  om_log_flush_proc(pending);
}

void nrv_om_log_flush_backup_buf(void) { om_log_flush_wake_up(1); }
void nrv_om_log_flush_both(void) { om_log_flush_wake_up(2); }
void nrv_om_log_flush_and_rename(void) { om_log_flush_wake_up(4); }

void nrv_om_log_flush_wait(void) {
  for (int i = 0; i < 3; ++i) {
    if (__atomic_load_n(&log_flush_flag, __ATOMIC_SEQ_CST) == 0) return;
    sleep(1);
  }
  NRV_FRM_LOG_PLAIN(NRV_FRM_WARN, "log flush wait too much time: %d(s)", 3);
}

// Crash time: no lock, no allocation; gives up silently.
static nrv_int write_in_signal_handler(nrv_om_log_buf_t *b) {
  const int fd = open(g_tmp_log_file_path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return -1;
  const bool ok = lock_log_file(fd) == 0 && write_all(fd, b->log_head, static_cast<size_t>(b->log_tail - b->log_head));
  close(fd);
  return ok ? 0 : -1;
}

nrv_int nrv_om_log_flush_in_signal_handler(void) {
  nrv_om_log_buf_t *backup = g_om_log_backup_buf_p;
  if (backup == nullptr || g_tmp_log_file_path[0] == '\0') return -1;
  nrv_int rc = 0;
  if (buf_full(backup)) {
    rc = write_in_signal_handler(backup);
    reset_buf(backup);
    if (rc != 0) return -1;
  }
  nrv_om_log_buf_t *was_current = g_om_log_cur_buf_p;
  if (switch_log_buf() != 0) return -1;
  rc = was_current->log_head == was_current->log_tail ? 0 : write_in_signal_handler(was_current);
  reset_buf(was_current);
  return rc;
}

void nrv_om_dump_critical_info(int signo, int fd) {
  const time_t now = time(nullptr);
  struct tm utc = {};
  tvax_time_gmtime(now, &utc);
  SignalLine line;
  line.text("Crital fault signal=").num(signo).text(" in GMT ").num(utc.tm_year + 1900).text("-");
  line.num(utc.tm_mon + 1).text("-").num(utc.tm_mday).text(" ").num(utc.tm_hour).text(":").num(utc.tm_min);
  line.text(":").num(utc.tm_sec).text(" ").num(static_cast<long long>(now)).text("\n");
  write_all(fd, line.buf, line.len);
}

void nrv_om_log_in_signal_handler(int signo) {
  if (signo < 0 || g_tmp_log_file_path[0] == '\0') return;
  const int fd = open(g_tmp_log_file_path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return;
  if (lock_log_file(fd) == 0) nrv_om_dump_critical_info(signo, fd);
  close(fd);
}

}  // namespace nrv_frm
