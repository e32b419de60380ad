/*
 * Keeps a fixed table of log slots and moves text from callers through two buffer halves to the
 * slot's file. Creation returns the slot's index, which the other calls take as the log's
 * descriptor. Writers format lines into the current half under log_mutex; the flush swaps the
 * halves under that lock and writes the retired one under log_backup_mutex, so writers need not
 * wait for the file. Once the slots are written, oversized files are renamed and a script is
 * started through the shell.
 */
#include "om/nrv_user_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "core/nrv_sysinfo.h"
#include "nrv_root.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_log_file.h"
#include "tvmm.h"

namespace nrv_frm {

nrv_user_log_manager_t g_user_log_manager[NRV_USER_LOG_NUM];
off_t g_user_log_default_size = 83886080;

namespace {

// Serialises creation and reset over the whole table. Where both are needed it is taken before a
// slot's log_mutex; keep that order, or two threads can deadlock.
std::mutex g_user_log_mutex;
nrv_u8 g_user_log_mid[NRV_USER_LOG_NUM];  // whose memory the slot's buffers are

// With at most 112 characters kept, the longest file name is 4 ("user") + 112 + 1 + 5 digits + 4
// (".log") = 126, which fits file_name[128] with its terminator.
constexpr size_t kFixedNameMax = 113;
// Room for the quoted arguments (each up to 255 characters) and the sandbox root in front of the script.
constexpr size_t kCmdMax = 1024;
constexpr nrv_u32 kMaxModuleId = 200;

bool in_use(const nrv_user_log_manager_t &s) { return s.log_name[0] != '\0'; }

// For a thread that did not create the slot: the name that marks it in use is written last, under the
// slot's log_mutex, so only under it does a set name mean the rest is there too.
bool in_use_seen(nrv_user_log_manager_t &s) {
  std::lock_guard<std::mutex> g(s.log_mutex);
  return in_use(s);
}

nrv_user_log_manager_t *slot_of(nrv_int fd) {
  if (fd < 0 || fd >= NRV_USER_LOG_NUM || !in_use(g_user_log_manager[fd])) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "log file id is invalid.");
    return nullptr;
  }
  return &g_user_log_manager[fd];
}

// Head and tail both at the start mean no text; the room left for writers is buf_end - log_tail,
// here the full len.
void buf_empty(nrv_om_log_buf_t *b, char *mem, size_t len) {
  b->buf_p = b->log_head = b->log_tail = mem;
  b->buf_end = mem + len;
  b->is_full = 0;
}

// One argument for /bin/sh: in single quotes, each quote inside closed, escaped and reopened.
std::string shell_quoted(const std::string &s) {
  // For example it's becomes 'it'\''s', which the shell reads back as the single word it's;
  // spaces, $ and backquotes inside the quotes stay literal.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Largest slot whose name is free; -1 (logged) for a name in use or no free slot. Under g_user_log_mutex.
nrv_int nrv_user_logname_to_fileid(const char *name) {
  // The scan does not stop at the first free slot, because the same name may sit at a higher
  // index. Later free slots overwrite earlier ones, so an empty table yields 15.
  nrv_int free_slot = -1;
  for (nrv_int i = 0; i < NRV_USER_LOG_NUM; ++i) {
    if (in_use(g_user_log_manager[i])) {
      if (strncmp(g_user_log_manager[i].log_name, name, sizeof(g_user_log_manager[i].log_name)) == 0) {
        NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "log file already exists.");
        return -1;
      }
    } else {
      free_slot = i;
    }
  }
  if (free_slot < 0) NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "can not create log file more.");
  return free_slot;
}

// Locks each slot's log_mutex in turn through in_use_seen, so the caller must not hold one:
// std::mutex cannot be locked twice by one thread.
void nrv_manager_info_show(void) {
  for (nrv_u32 i = 0; i < NRV_USER_LOG_NUM; ++i) {
    nrv_user_log_manager_t &s = g_user_log_manager[i];
    if (!in_use_seen(s)) continue;
    NRV_FRM_LOG_PLAIN(NRV_FRM_INFO, "Nrv log manager, index(%u), name(%s), path(%s), log_size(%u), backup_num(%u).", i,
                      s.log_name, s.log_path_and_name, static_cast<unsigned>(s.log_size), s.backup_num);
  }
}

// An open descriptor that closes itself.
class LogFd {
 public:
  // Takes ownership of fd; a negative value is allowed and means there is nothing to close.
  explicit LogFd(int fd) : fd_(fd) {}
  ~LogFd() {
    if (fd_ >= 0) close(fd_);
  }
  LogFd(const LogFd &) = delete;
  LogFd &operator=(const LogFd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The user log at path, opened when it is a regular file of that very name. The log folder is open to
// every user: a symbolic link or another kind of file planted under a user log's name is not ours to
// size, move or change the mode of, so it is never followed (-1).
int open_own_log(const char *path) {
  // O_NOFOLLOW makes the open fail on a symbolic link, O_NONBLOCK keeps it from waiting for a
  // FIFO's writer, and O_CLOEXEC keeps the descriptor out of the shell started later.
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // The type is asked of the open descriptor, not the path, so a name swapped after the open
  // cannot change the answer.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// An absent or refused file counts as 0 bytes, so it stays below the backup limit.
off_t nrv_log_file_size_get(const char *path) {
  LogFd fd(open_own_log(path));
  struct stat st;
  return fd.get() >= 0 && fstat(fd.get(), &st) == 0 ? st.st_size : 0;
}

// The trailing & lets the shell exit without waiting for the script, so a flush is not held up by
// it. The status checked below therefore tells whether the shell was started, not how the script
// ended.
void nrv_log_backup_limit(const nrv_user_log_manager_t &slot, const char *backup) {
  const std::string dir = std::string(slot.log_path) + "/";
  char cmd[kCmdMax];
  const int n = snprintf(cmd, sizeof(cmd), "%s -s %s -d %s -l %u -p %s backupcntlimit 2>/dev/null &",
                         shell_quoted(nrv_rooted(NRV_LOG_BACKUP_SCRIPT)).c_str(), shell_quoted(backup).c_str(),
                         shell_quoted(dir).c_str(), slot.backup_num, shell_quoted(slot.log_name).c_str());
  // A command cut off at kCmdMax is not run, since a lost closing quote or argument would change
  // its meaning; it is reported with ret -1.
  const int ret = (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) ? -1 : nrv_log_system(cmd);
  if (ret != 0) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "Nrv log backup cmd sprintf failed, ret(%d), errno(%d), cmd(%s).", ret, errno,
                      cmd);
  }
}

void nrv_log_backup_operate(void) {
  for (nrv_user_log_manager_t &s : g_user_log_manager) {
    if (!in_use_seen(s)) continue;
    // Held over both the size check and the rename, so the flush's write to this slot cannot fall
    // between them.
    std::lock_guard<std::mutex> g(s.log_backup_mutex);
    if (nrv_log_file_size_get(s.log_path_and_name) > NRV_USER_LOG_BACKUP_SIZE) nrv_log_backup_logfile(&s);
  }
}

}  // namespace

// Returns the slot index, or -1 with a logged reason. Arguments and names are checked before the
// lock; choosing the slot, allocating and filling it then happen in one hold of g_user_log_mutex,
// so two creators cannot take the same slot or name.
nrv_int nrv_user_log_create(const char *log_name, off_t log_size, nrv_u8 mid, nrv_u32 buffer_len, nrv_int mode) {
  if (log_name == nullptr || strlen(log_name) >= 124) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "log file name is invalid.");
    return -1;
  }
  if (mid > kMaxModuleId) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "mid is invalid.");
    return -1;
  }
  if (buffer_len == 0) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "buffer length is 0.");
    return -1;
  }
  if (log_size == 0) log_size = g_user_log_default_size;
  // Everything from the first ".log" on is dropped: "trace.log.1" keeps "trace" and, on node
  // number 3, becomes "usertrace_3.log".
  const char *dot_log = strstr(log_name, ".log");
  const size_t fixed_len = dot_log != nullptr ? static_cast<size_t>(dot_log - log_name) : strlen(log_name);
  if (fixed_len >= kFixedNameMax) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "function nrv_strncpy_s error, retval:%d", -1);
    return -1;
  }
  char file_name[128];
  const int n = snprintf(file_name, sizeof(file_name), "user%.*s_%hu.log", static_cast<int>(fixed_len), log_name,
                         nrv_node_get_nno_by_nid(nrv_node_get_current_nid()));
  if (n < 0 || static_cast<size_t>(n) >= sizeof(file_name)) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "general user log file name failed.");
    return -1;
  }
  char path_and_name[256];
  // Beside the OM log: the log folder under the sandbox root when one is set.
  char log_dir[256];
  const int dn = snprintf(log_dir, sizeof(log_dir), "%s%s", nrv_root(), g_custom_log_file_path);
  const int pn = dn < 0 || static_cast<size_t>(dn) >= sizeof(log_dir)
                     ? -1
                     : snprintf(path_and_name, sizeof(path_and_name), "%s%s", log_dir, file_name);
  if (pn < 0 || static_cast<size_t>(pn) >= sizeof(path_and_name)) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "general user log file name failed.");
    return -1;
  }

  std::unique_lock<std::mutex> g(g_user_log_mutex);
  const nrv_int fd = nrv_user_logname_to_fileid(file_name);
  if (fd < 0) return -1;
  // One block serves both halves. It is released through buffer_a.buf_p with the mid recorded
  // below, so that pointer must keep the block's start.
  auto *mem = static_cast<char *>(tvmm_malloc(buffer_len, mid, "nrv_user_log"));
  if (mem == nullptr) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "Allocate %uB of heap from mid:%d failed.", buffer_len, mid);
    return -1;
  }
  nrv_user_log_manager_t &s = g_user_log_manager[fd];
  // An odd length leaves its last byte unused: 4097 gives two halves of 2048.
  const size_t half = buffer_len / 2;
  {
    // The flush examines slots without g_user_log_mutex, so filling one also needs its log_mutex.
    std::lock_guard<std::mutex> lg(s.log_mutex);
    snprintf(s.log_path_and_name, sizeof(s.log_path_and_name), "%s", path_and_name);
    snprintf(s.log_path, sizeof(s.log_path), "%s", log_dir);
    s.log_size = log_size;
    s.viewid.store(0);
    buf_empty(&s.buffer_a, mem, half);
    buf_empty(&s.buffer_b, mem + half, half);
    s.buf_curr = &s.buffer_a;
    s.buf_backup = &s.buffer_b;
    s.access_flag.store(0);
    s.rename_mode = mode;
    s.backup_num = NRV_USER_LOG_BACKUP_NUM;
    g_user_log_mid[fd] = mid;
    // The name last: it marks the slot in use.
    snprintf(s.log_name, sizeof(s.log_name), "%s", file_name);
  }
  g.unlock();
  NRV_FRM_LOG_PLAIN(NRV_FRM_INFO, "Nrv log manager, fileid(%u), name(%s), path(%s), log_size(%u), buffer_len(%u), mod(%d).",
                    static_cast<unsigned>(fd), s.log_name, s.log_path_and_name, static_cast<unsigned>(s.log_size),
                    buffer_len, mode);
  nrv_manager_info_show();
  return fd;
}

// Returns the bytes added including the newline, 0 for a level filtered out, or -1 when the line
// was not stored.
nrv_int nrv_user_log_by_logfd(nrv_int log_fd, int level, nrv_u16, nrv_u16, const char *format, ...) {
  nrv_user_log_manager_t *s = slot_of(log_fd);
  if (s == nullptr) return -1;
  if (level < __atomic_load_n(&g_log_level, __ATOMIC_RELAXED) || level < 0 || level > 4) return 0;
  const time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "get current time failed.");
    return -1;
  }
  struct tm lt;
  if (localtime_r(&now, &lt) == nullptr) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "get local time failed.");
    return -1;
  }
  std::lock_guard<std::mutex> g(s->log_mutex);
  nrv_om_log_buf_t *b = s->buf_curr;
  size_t room = static_cast<size_t>(b->buf_end - b->log_tail);
  if (room == 0) return -1;
  // Text is formatted directly behind log_tail, which moves only once the line is complete; a line
  // that fails part way leaves the buffer's contents as they were.
  size_t len = strftime(b->log_tail, room, "[%F %H:%M:%S]", &lt);
  if (len == 0) return -1;
  va_list ap;
  va_start(ap, format);
  const int m = vsnprintf(b->log_tail + len, room - len, format, ap);
  va_end(ap);
  // vsnprintf needs a byte for its terminator, and the newline later takes that byte. In a 32-byte
  // half the stamp uses 21, so 10 characters of text still fit: 21 + 10 + 1 = 32.
  if (m < 0 || static_cast<size_t>(m) >= room - len) return -1;
  len += static_cast<size_t>(m);
  if (len + 1 > room) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "add end of log faild.");
    return -1;
  }
  b->log_tail[len++] = '\n';
  b->log_tail += len;
  return static_cast<nrv_int>(len);
}

void nrv_user_flush_all_logfile(void) {
  for (nrv_user_log_manager_t &s : g_user_log_manager) {
    {
      std::lock_guard<std::mutex> g(s.log_mutex);
      // An empty half is not swapped, so a log without new text causes no write.
      if (!in_use(s) || s.buf_curr->log_tail == s.buf_curr->log_head) continue;
      std::swap(s.buf_curr, s.buf_backup);
    }
    // log_mutex is already released here: writers continue in the other half while this one goes
    // to the file.
    std::lock_guard<std::mutex> g(s.log_backup_mutex);
    if (write_to_file(s.log_path_and_name, s.buf_backup) != 0) {
      NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "write to file failed!, filename:%s", s.log_name);
    }
    // Also reached after a failed write, so the same lines are not offered to the file again.
    reset_buf(s.buf_backup);
  }
  // Runs after the loop so that the sizes checked include the text just written, and with no slot
  // lock held, since it takes both locks itself.
  nrv_log_backup_operate();
}

// View 7 at 345000000 ns past 10:15:02 ends in "_7_2024-05-01_10-15-02.345". On -1 buf may hold a
// partial name and must not be used.
nrv_int nrv_log_backup_name(const char *path, nrv_u64 view, const struct timespec &now, char *buf, size_t len) {
  char view_text[24];
  if (view == ~0ull) {
    snprintf(view_text, sizeof(view_text), "NULL");
  } else {
    snprintf(view_text, sizeof(view_text), "%llu", static_cast<unsigned long long>(view));
  }
  const int n = snprintf(buf, len, "%s_%s_", path, view_text);
  if (n < 0 || static_cast<size_t>(n) >= len) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "sprintf pStrIn<%s> failed, view(%lu).", path, static_cast<unsigned long>(view));
    return -1;
  }
  struct tm lt;
  const time_t sec = now.tv_sec;
  size_t used = static_cast<size_t>(n);
  // t stays 0 both when the local time cannot be had and when the date does not fit; either way
  // the milliseconds are skipped and the call fails.
  const size_t t = localtime_r(&sec, &lt) != nullptr ? strftime(buf + used, len - used, "%F_%H-%M-%S", &lt) : 0;
  const int ms = t == 0 ? -1 : snprintf(buf + used + t, len - used - t, ".%03d", static_cast<int>(now.tv_nsec / 1000000));
  if (t == 0 || ms < 0 || static_cast<size_t>(ms) >= len - used - t) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "Nrv fill timeInfo falied.");
    return -1;
  }
  return 0;
}

// Takes no lock itself: nrv_log_backup_operate already holds log_backup_mutex around the call, and
// locking it again here would deadlock. The backup name extends the log's full path, so the rename
// stays within one folder.
void nrv_log_backup_logfile(nrv_user_log_manager_t *slot) {
  LogFd fd(open_own_log(slot->log_path_and_name));
  if (fd.get() < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  char backup[256];
  if (nrv_log_backup_name(slot->log_path_and_name, slot->viewid.load(), now, backup, sizeof(backup)) != 0) return;
  if (rename(slot->log_path_and_name, backup) != 0) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "Nrv backup rename failed, errno(%d), old(%s), new(%s).", errno,
                      slot->log_path_and_name, backup);
    return;
  }
  // The mode of the file opened above, whatever the name has come to point at since.
  (void)fchmod(fd.get(), 0640);
  nrv_log_backup_limit(*slot, backup);
}

nrv_s32 nrv_log_system(const char *cmdstring) {
  if (cmdstring == nullptr) return -22;
  const size_t len = strlen(cmdstring);
  for (size_t i = 0; i < len; ++i) {
    if (cmdstring[i] == ';' && i + 1 < len) return 0;
    // Reading i + 1 stays in bounds: at the last character it yields the terminator.
    if (cmdstring[i] == '|' && cmdstring[i + 1] == '|') return 0;
  }
  // After vfork the child borrows the parent's memory, so it may only exec or leave through _exit;
  // a return or exit() there would disturb the parent.
  const pid_t pid = vfork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmdstring, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait; retrying keeps the child from being left as a zombie.
    if (errno != EINTR) return -1;
  }
  // This is the raw wait status, not the exit code: exit 3 gives 768 (3 << 8), and a shell that
  // could not be executed gives 127 << 8.
  return status;
}

nrv_int nrv_user_log_backup_num(nrv_int log_fd, nrv_u32 backup_num) {
  nrv_user_log_manager_t *s = slot_of(log_fd);
  if (s == nullptr) return -1;
  // Deploy type 0 keeps a single backup whatever number was asked for.
  s->backup_num = nrv_deploy_type() == 0 ? 1 : backup_num;
  NRV_FRM_LOG_PLAIN(NRV_FRM_INFO, "log fd is %d, backup num is %d", log_fd, static_cast<int>(backup_num));
  return 0;
}

// A user log moves to its backup only by size, at a flush: a rename on demand has nothing to do.
nrv_int nrv_user_log_rename_by_logfd(nrv_int) { return 0; }

// True once per quarter hour, at minutes 0, 15, 30 and 45. Calls at 10:15:05 and 10:15:40 give
// true, then false; a call in a minute such as 10:16 clears the flag for the next quarter.
bool nrv_user_log_period_rename_check(void) {
  static bool flag = false;
  const time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "time(NULL) failed.");
  struct tm lt;
  if (localtime_r(&now, &lt) == nullptr) {
    NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "localtime_r(&cur_time, lt) failed.");
    return false;
  }
  if (lt.tm_min % 15 != 0) {
    flag = false;
    return false;
  }
  if (flag) return false;
  flag = true;
  return true;
}

// Call it after the log is created, because creation sets the view back to 0. An index outside the
// table is ignored.
void nrv_user_set_viewid(nrv_int file_id, nrv_u64 view_id) {
  if (file_id >= 0 && file_id < NRV_USER_LOG_NUM) g_user_log_manager[file_id].viewid.exchange(view_id);
}

nrv_u64 nrv_user_get_viewid(nrv_int file_id) {
  return file_id >= 0 && file_id < NRV_USER_LOG_NUM ? g_user_log_manager[file_id].viewid.load() : 0;
}

// Returns the count before this call, while the put below returns the count after it: get, get,
// put from zero yields 0, 1, 1.
nrv_int nrv_user_get_log_access_flag(nrv_int file_id) {
  return file_id >= 0 && file_id < NRV_USER_LOG_NUM ? g_user_log_manager[file_id].access_flag.fetch_add(1) : -1;
}

nrv_int nrv_user_put_log_access_flag(nrv_int file_id) {
  return file_id >= 0 && file_id < NRV_USER_LOG_NUM ? g_user_log_manager[file_id].access_flag.fetch_sub(1) - 1 : -1;
}

void nrv_user_log_init(void) {
  nrv_frm_set_log_file_size_hook([](nrv_u64 bytes) { g_user_log_default_size = static_cast<off_t>(bytes); });
}

void nrv_user_log_reset(void) {
  std::lock_guard<std::mutex> g(g_user_log_mutex);
  for (nrv_int i = 0; i < NRV_USER_LOG_NUM; ++i) {
    nrv_user_log_manager_t &s = g_user_log_manager[i];
    std::lock_guard<std::mutex> lg(s.log_mutex);
    // Frees the block of both halves; buffer_b points into it and must not be freed separately.
    if (in_use(s) && s.buffer_a.buf_p != nullptr) (void)tvmm_free(s.buffer_a.buf_p, g_user_log_mid[i], "nrv_user_log");
    s.log_name[0] = '\0';
    s.buffer_a = s.buffer_b = nrv_om_log_buf_t{};
    s.buf_curr = s.buf_backup = nullptr;
  }
}

}  // namespace nrv_frm
