// The audit log: request and response lines of management commands, buffered and written through a
// stream that stays open between separations.
#include "utility/oru_audit_log.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include "safemem/safemem.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log_inner.h"
#include "utility/oru_log_tick.h"
#include "utility/oru_upcalls.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

// Turns management requests and their answers into audit lines, gathers them in memory and writes
// them to a file. A request's address and command name come from get_audit_log_info, AuditBody
// joins the text, and audit_text stamps it and puts it in the buffer. oru_write_audit_log_to_file
// later moves the buffer to the stream. The switch, stream, lock and buffer sit in
// oru_audit_logger, and the stream and buffer change under its lock. oru_audit_log_init comes
// first, as it reads the switch, opens the stream and allocates the buffer.
norvane_agent_request_log_t oru_audit_logger = {1, nullptr, PTHREAD_MUTEX_INITIALIZER, {nullptr, nullptr, nullptr}};
// 1 leaves commands with a read-only name out of the audit log, 0 records them too. Read and
// written with relaxed atomics, as no other data depends on it.
int g_filter_flag = 1;
// Compared as case-sensitive prefixes of the command name, not as whole words.
const char *const g_read_only_word[4] = {"query", "search", "inquiry", "get"};

namespace {

constexpr int kReadOnlyWordMax = 10;
constexpr int kBackupTimeoutS = 600;
constexpr size_t kBackupCmdLen = 512;
constexpr int kTraceKind = 9;
constexpr int kTraceLevel = 2;
constexpr uint64_t kNoFlow = ~0ULL;

// The thread's flow record when a flow is traced, else null.
FlowLogInfo_S *traced_flow() {
  FlowLogInfo_S *info = FlsGetFlowLogInfo();
  return info != nullptr && info->flowId != kNoFlow ? info : nullptr;
}

void audit_trace(const char *token, const char *ip, const char *name, int64_t error_code, const char *fun, int line) {
  FlowLogInfo_S *info = traced_flow();
  // Both tests are needed: a thread may carry a flow while no trace hook is installed.
  if (info == nullptr || g_flsGlobl.flsTraceLog == nullptr) return;
  tagFlowLogTraceInfo trace = {token, nullptr, ip, name, error_code, 0, fun, line};
  (void)g_flsGlobl.flsTraceLog(info, &trace, kTraceKind, kTraceLevel);
}

// The command's row decides; without the program's rows every command is recorded.
bool audited(const norvane_agent_req_hdr *req) {
  auto check = OruGetUpcalls().audited;
  return check == nullptr || check(static_cast<uint32_t>(req->type));
}

// 0 selects IPv4 and 1 IPv6; with any other value the audit line's address stays empty. Without
// the upcall the answer is 0.
int manager_ip_family() {
  auto family = OruGetUpcalls().manager_ip_family;
  return family != nullptr ? family() : 0;
}

void make_dir(const char *abs_dir) {
  char dir[ORU_LOG_PATH_LEN];
  if (oru_log_inner::rooted(abs_dir, dir, sizeof(dir)) != 0) return;
  // mkdir makes one level only, so the parent must exist; a directory that is already there counts
  // as success.
  if (mkdir(dir, ORU_LOG_DIR_MODE) != 0 && errno != EEXIST) {
    // Kept before the logging calls, which may change errno.
    int err = errno;
    oru_log_inner::runlog_errno(err, dir);
    ORU_LOG(ORU_LOG_ERROR, "Failed to create directory [ %s].", dir);
  }
}

// Caller holds oru_audit_log_lock (or runs before any writer).
void oru_audit_log_open_file() {
  char path[ORU_LOG_PATH_LEN];
  // Returns without touching fp. The callers have closed the old stream and set fp to null by
  // then, so they still see that nothing is open.
  if (oru_log_inner::rooted(ORU_LOG_AUDIT_FILE, path, sizeof(path)) != 0) return;
  // Append mode keeps the earlier lines when the agent starts again, and "e" closes the descriptor
  // on exec, so that child programs do not inherit it.
  FILE *fp = fopen(path, "a+e");
  if (fp == nullptr) {
    int err = errno;
    oru_log_inner::runlog_errno(err, path);
    ORU_LOG(ORU_LOG_ERROR, "Failed to open oru audit log file %s", path);
    oru_audit_logger.fp = nullptr;
    return;
  }
  // Written at each open, so a file that is opened again holds more than one version line.
  char version[256];
  size_t vlen = oru_log_inner::version_line(version, sizeof(version));
  (void)fwrite(version, 1, vlen, fp);
  (void)fflush(fp);
  oru_audit_logger.fp = fp;
}

// Caller holds oru_audit_log_lock.
void write_buffer_to_stream() {
  // The callers have checked that fp is not null. The buffer is emptied under the same lock as the
  // write, so no line put in by another thread falls between the two.
  position_log_t &buf = oru_audit_logger.oru_log_in_buf;
  if (buf.begin == nullptr || buf.tail == buf.begin) return;
  (void)fwrite(buf.begin, 1, static_cast<size_t>(buf.tail - buf.begin), oru_audit_logger.fp);
  (void)fflush(oru_audit_logger.fp);
  oru_log_reset_buf(&buf);
}

void oru_audit_log_to_buf(const char *line, size_t len) {
  // A request thread waits for the lock only within a bound; if it does not get it, this line is
  // given up and the run log says so.
  if (oru_log_inner::lock_bounded(&oru_audit_logger.oru_audit_log_lock) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "try to lock fail");
    return;
  }
  (void)oru_log_inner::buf_put(&oru_audit_logger.oru_log_in_buf, line, len);  // full: dropped
  pthread_mutex_unlock(&oru_audit_logger.oru_audit_log_lock);
  // Runs after the unlock, and also when the buffer was full and the line was dropped.
  oru_log_tick_line_came();
}

bool audit_on() { return __atomic_load_n(&oru_audit_logger.oru_audit_log_switch, __ATOMIC_RELAXED) != 0; }

}  // namespace

namespace {

// The line's stamp, "[date:mmm]", into text (ORU_LOG_LINE_MAX + 1 bytes); its length, 0 on failure.
size_t audit_stamp(char *text, size_t cap) {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    int err = errno;
    oru_log_inner::runlog_errno(err);
    ORU_LOG(ORU_LOG_ERROR, "gettimeofday failed");
    return 0;
  }
  size_t n = oru_log_inner::date_text(tv, text, cap);
  const int ms = static_cast<int>(tv.tv_usec / 1000);
  // Six more bytes are needed: the colon, three digits, the closing bracket and the final 0.
  if (n == 0 || n + 6 > cap) return 0;
  text[n++] = ':';
  // Always three digits, padded with zeros: 47891 microseconds give ms 47, written as 0, 4 and 7,
  // so the stamp ends in ":047]".
  text[n++] = static_cast<char>('0' + ms / 100);
  text[n++] = static_cast<char>('0' + ms / 10 % 10);
  text[n++] = static_cast<char>('0' + ms % 10);
  text[n++] = ']';
  text[n] = '\0';
  return n;
}

// The body of a request's or an answer's line, put together without printf: each request writes two.
class AuditBody {
 public:
  AuditBody &add(std::string_view s) {
    // Text that does not fit is cut at the end of the buffer; once it is full, k is 0 and further
    // calls add nothing.
    const size_t k = std::min(s.size(), sizeof(buf_) - n_);
    memcpy(buf_ + n_, s.data(), k);
    n_ += k;
    return *this;
  }
  // Unsigned on purpose: to_chars writes a negative int with a minus sign, while a type of -1
  // passed as unsigned gives "ffffffff", as %x would.
  AuditBody &hex(unsigned v) { return number(v, 16); }
  AuditBody &dec(int v) { return number(v, 10); }
  // The view points into buf_ and carries its length, as no final 0 is stored. It is valid only
  // while the body lives and is not added to.
  std::string_view text() const { return {buf_, n_}; }

 private:
  // to_chars either writes the whole number or reports an error. On an error n_ stays put, so a
  // number that does not fit is left out entirely and never cut to a wrong value.
  template <typename T>
  AuditBody &number(T v, int base) {
    auto r = std::to_chars(buf_ + n_, buf_ + sizeof(buf_), v, base);
    if (r.ec == std::errc()) n_ = static_cast<size_t>(r.ptr - buf_);
    return *this;
  }
  // Not initialised; only the first n_ bytes hold text.
  char buf_[ORU_LOG_LINE_MAX];
  size_t n_ = 0;
};

// One audit line of a body as oru_audit_log would write it from a format.
void audit_text(std::string_view body) {
  if (!audit_on()) {
    ORU_LOG(ORU_LOG_INFO, "Audit log is turned off, no need to record audit log.");
    return;
  }
  char text[ORU_LOG_LINE_MAX + 1];
  size_t n = audit_stamp(text, sizeof(text));
  if (n == 0) return;
  // The body is appended behind the stamp, at offset n, and the result is the length of the whole
  // line.
  n = oru_log_inner::end_line_text(text, n, body);
  oru_audit_log_to_buf(text, n);
}

}  // namespace

// Takes the same path as audit_text but formats its text printf-style. The switch is tested first,
// so a disabled log costs no formatting; a null format, a failed stamp or an empty result puts
// nothing in the buffer.
void oru_audit_log(const char *format, ...) {
  if (!audit_on()) {
    ORU_LOG(ORU_LOG_INFO, "Audit log is turned off, no need to record audit log.");
    return;
  }
  if (format == nullptr) return;
  char text[ORU_LOG_LINE_MAX + 1];
  size_t n = audit_stamp(text, sizeof(text));
  if (n == 0) return;
  va_list ap;
  va_start(ap, format);
  n = oru_log_inner::end_line(text, n, format, ap);
  va_end(ap);
  if (n == 0) return;
  oru_audit_log_to_buf(text, n);
}

// Returns 1 for a read command. "getVolume" matches "get" in its first three characters, while
// "target" does not, since only the start is compared. A null name counts as a read, so the filter
// would leave it out.
int command_is_read_attr(const char *name) {
  if (name == nullptr) return 1;
  for (const char *word : g_read_only_word) {
    size_t len = strnlen(word, kReadOnlyWordMax);
    if (strncmp(name, word, len) == 0) return 1;
  }
  return 0;
}

int oru_audit_filter_switch(nrv_u32 value) {
  if (value != 0 && value != 1) {
    ORU_LOG(ORU_LOG_ERROR, "invalid log filter switch value %u", value);
    return DA_ERR_PARA;
  }
  // Holds from the next get_audit_log_info call on; lines already in the buffer stay.
  __atomic_store_n(&g_filter_flag, static_cast<int>(value), __ATOMIC_RELAXED);
  return DA_OK;
}

namespace {

// The peer's address of sockfd: the one the connection record carries from the accept, else the
// socket's own (getpeername). `len` holds the buffer's size on entry, as for getpeername.
int peer_address(int sockfd, const ev_user_data_t *conn, sockaddr_storage *addr, socklen_t *len) {
  if (conn == nullptr || conn->peer_len == 0) return getpeername(sockfd, reinterpret_cast<sockaddr *>(addr), len);
  // Bounded by the smaller length: a 28-byte IPv6 address copied for a 16-byte IPv4 request fills
  // only 16 bytes. The family field lies within them, so the caller can still compare it.
  memcpy(addr, conn->peer, std::min<size_t>(*len, conn->peer_len));
  *len = conn->peer_len;
  return 0;
}

// The text of addr's address for the audit line; false (logged) when it cannot be converted.
bool peer_text(int family, sockaddr_storage &addr, char *peerIP, int sockfd, const norvane_agent_req_hdr *req) {
  const void *ip = family == 0 ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(&addr)->sin_addr)
                               : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_addr);
  // The size given to inet_ntop must not exceed the caller's buffer, which holds
  // ORU_AUDIT_NAME_LEN bytes.
  socklen_t text_len = family == 0 ? INET_ADDRSTRLEN : ORU_AUDIT_NAME_LEN;
  if (inet_ntop(family == 0 ? AF_INET : AF_INET6, ip, peerIP, text_len) != nullptr) return true;
  peerIP[0] = '\0';
  ORU_LOG(ORU_LOG_ERROR, "Failed to inet ntop [ sockfd = %dm ,type = 0x%x].", sockfd, static_cast<unsigned>(req->type));
  return false;
}

}  // namespace

// Returns 0 when the request is to be recorded and 1 when it is not: a null argument, no peer
// address, no command name, or a read command under the filter. Both output buffers must hold
// ORU_AUDIT_NAME_LEN bytes.
int get_audit_log_info(int sockfd, norvane_agent_req_hdr *req, char *peerIP, char *code_meaning,
                       const ev_user_data_t *conn) {
  if (req == nullptr || peerIP == nullptr || code_meaning == nullptr) return 1;
  // Both texts are emptied before anything can fail, because response_write_aduit_log passes them
  // to the trace even when the result is 1.
  peerIP[0] = '\0';
  code_meaning[0] = '\0';
  int family = manager_ip_family();
  if (family == 0 || family == 1) {
    struct sockaddr_storage addr;
    memset(&addr, 0, sizeof(addr));
    socklen_t addr_len = family == 0 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (peer_address(sockfd, conn, &addr, &addr_len) != 0) {
      ORU_LOG(family == 0 ? ORU_LOG_DEBUG : ORU_LOG_ERROR, "Failed to get peer name [ sockfd = %dm ,type = 0x%x].",
              sockfd, static_cast<unsigned>(req->type));
      return 1;
    }
    // The accept's text of the same address, when the connection carries it.
    const int af = family == 0 ? AF_INET : AF_INET6;
    const size_t cap = family == 0 ? INET_ADDRSTRLEN : ORU_AUDIT_NAME_LEN;
    // The text made at the accept is used only if the address is of the configured family and the
    // text fits; otherwise the address is converted again below.
    const bool carried = conn != nullptr && conn->peer_text[0] != '\0' &&
                         reinterpret_cast<sockaddr *>(&addr)->sa_family == af &&
                         strncpy_s(peerIP, cap, conn->peer_text, sizeof(conn->peer_text) - 1) == EOK;
    if (!carried && !peer_text(family, addr, peerIP, sockfd, req)) {
      return 1;
    }
  }
  const OruUpcalls &up = OruGetUpcalls();
  // The common command table is asked by type first; op_name, which gets the whole request, is
  // asked only when that yields no name.
  bool named = up.common_cmd_name != nullptr &&
               up.common_cmd_name(req->type, code_meaning, ORU_AUDIT_NAME_LEN, nullptr) == 0;
  if (!named) named = up.op_name != nullptr && up.op_name(req, code_meaning, ORU_AUDIT_NAME_LEN) == 0;
  if (!named) {
    code_meaning[0] = '\0';
    ORU_LOG(ORU_LOG_ERROR, "Failed to get code meaning");
    return 1;
  }
  // The name was filled in by a callback, so its end is ensured here before it is compared and
  // joined into a line.
  code_meaning[ORU_AUDIT_NAME_LEN - 1] = '\0';
  // Comes last because it needs the name. Address and name are already filled in, so a filtered
  // command still has both for the answer's trace.
  if (__atomic_load_n(&g_filter_flag, __ATOMIC_RELAXED) == 1 && command_is_read_attr(code_meaning) == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "Request cmd is read attr.");
    return 1;
  }
  return 0;
}

void request_write_audit_log(int sockfd, norvane_agent_req_hdr *req, const ev_user_data_t *conn) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return;
  }
  // The flow starts before the audited check, so requests that leave no audit line are traced as
  // well.
  if (g_flsGlobl.flsStart != nullptr) {
    char type_text[24];
    char len_text[24];
    char ver_text[24];
    snprintf(type_text, sizeof(type_text), "%lld", static_cast<long long>(req->type));
    snprintf(len_text, sizeof(len_text), "%lld", static_cast<long long>(req->length));
    snprintf(ver_text, sizeof(ver_text), "%lld", static_cast<long long>(req->version));
    (void)g_flsGlobl.flsStart(FlsGetFlowLogInfo(), 0, type_text, len_text, ver_text);
  }
  if (!audited(req)) return;
  char ip[ORU_AUDIT_NAME_LEN];
  char name[ORU_AUDIT_NAME_LEN];
  if (get_audit_log_info(sockfd, req, ip, name, conn) != 0) return;
  audit_trace("recevie user request!", ip, name, 0, __func__, __LINE__);
  // " [ Request ] [Type: 0x%x]   [Name: %s]  [IP: %s]"
  AuditBody body;
  // audit_text copies the body into the line before it returns, so the local AuditBody may end
  // with this function.
  audit_text(body.add(" [ Request ] [Type: 0x").hex(static_cast<unsigned>(req->type)).add("]   [Name: ").add(name)
                 .add("]  [IP: ").add(ip).add("]").text());
  ORU_LOG(ORU_LOG_DEBUG, "~~~~~~~~~~~~~~~~~~~~~~ Type: 0x%x, Version: %hhu ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~",
          static_cast<unsigned>(req->type), req->version);
}

void response_write_aduit_log(int sockfd, norvane_agent_req_hdr *req, nrv_s32 rsp_status,
                              const ev_user_data_t *conn) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return;
  }
  char ip[ORU_AUDIT_NAME_LEN];
  char name[ORU_AUDIT_NAME_LEN];
  // Called before the audited check, unlike for the request, since the trace below needs the
  // address and name for commands that are not audited too.
  int info = get_audit_log_info(sockfd, req, ip, name, conn);
  if (traced_flow() != nullptr && g_flsGlobl.flsTraceLog != nullptr) {  // the token only for a traced flow
    char token[64];
    snprintf(token, sizeof(token), "resp aduit log, type:0x%x, ret=%d", static_cast<unsigned>(req->type), info);
    audit_trace(token, ip, name, rsp_status, __func__, __LINE__);
  }
  // Runs whatever info says, so that a flow begun by flsStart is ended even when no audit line is
  // written.
  if (g_flsGlobl.flsEnd != nullptr) {
    (void)g_flsGlobl.flsEnd(FlsGetFlowLogInfo(), rsp_status);
  }
  // A line needs both: a command marked for auditing and complete, unfiltered details.
  if (audited(req) && info == 0) {
    // " [ Response] [Request Type: 0x%x]  [Name: %s]  [Request IP: %s]  [Status: %d]"
    AuditBody body;
    // The type is hexadecimal and the status a signed decimal: type 31 with status -5 reads "0x1f"
    // and "-5".
    audit_text(body.add(" [ Response] [Request Type: 0x").hex(static_cast<unsigned>(req->type)).add("]  [Name: ")
                   .add(name).add("]  [Request IP: ").add(ip).add("]  [Status: ").dec(rsp_status).add("]").text());
  }
}

void oru_write_audit_log_to_file() {
  if (!audit_on()) return;  // no stream by design: nothing to report
  // Waits as long as needed, whereas the threads that add lines give up after a bound.
  pthread_mutex_lock(&oru_audit_logger.oru_audit_log_lock);
  // Without a stream the buffer is left as it is, so its lines can still be written once a later
  // separation has opened one.
  if (oru_audit_logger.fp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to continue write audit log to file, parameter is wrong.");
  } else {
    write_buffer_to_stream();
  }
  pthread_mutex_unlock(&oru_audit_logger.oru_audit_log_lock);
}

// Moves the current file to a name built from time and goes on in a new one. Both paths are built
// before the lock is taken, so a failure there leaves the open stream alone. Lines still in the
// buffer are not written here and go to the new file.
void oru_audit_log_separate_file(const char *time) {
  if (!audit_on()) {
    ORU_LOG(ORU_LOG_INFO, "Audit log is turned off, no need to separate audit log.");
    return;
  }
  if (time == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Param Time is NULL.");
    return;
  }
  char path[ORU_LOG_PATH_LEN];
  char name[ORU_LOG_PATH_LEN];
  if (oru_log_inner::rooted(ORU_LOG_AUDIT_FILE, path, sizeof(path)) != 0 ||
      oru_log_inner::separate_name(ORU_LOG_AUDIT_DIR, "oru_audit.log", time, name, sizeof(name)) != 0) {
    return;
  }
  pthread_mutex_lock(&oru_audit_logger.oru_audit_log_lock);
  struct stat st;
  // The file is gone from its path, though the stream may still be open on the removed one, where
  // further lines would be lost to a reader. The stream is closed, and the directories are made
  // again in case they went too.
  if (stat(path, &st) != 0) {
    if (oru_audit_logger.fp != nullptr) {
      (void)fclose(oru_audit_logger.fp);
      oru_audit_logger.fp = nullptr;
    }
    make_dir(ORU_LOG_AUDIT_DIR);
    make_dir(ORU_LOG_AUDIT_BAK_DIR);
    oru_audit_log_open_file();
  } else {
    if (oru_audit_logger.fp != nullptr) {
      (void)fflush(oru_audit_logger.fp);
      (void)fclose(oru_audit_logger.fp);
      oru_audit_logger.fp = nullptr;
    }
    // The rename comes between close and open, so the append open creates a fresh file. If it
    // fails, the same open carries on with the old file and no line is refused.
    if (rename(path, name) != 0) {
      int err = errno;
      oru_log_inner::runlog_errno(err, path);
      ORU_LOG(ORU_LOG_ERROR, "Failed to rename oldname=%s to newname=%s.", path, name);
    }
    oru_audit_log_open_file();
    if (oru_audit_logger.fp == nullptr) ORU_LOG(ORU_LOG_ERROR, " Failed to open audit log file. \n");
  }
  pthread_mutex_unlock(&oru_audit_logger.oru_audit_log_lock);
}

void oru_audit_log_backup(const char *time) {
  if (!audit_on()) {
    ORU_LOG(ORU_LOG_INFO, "Audit log is turned off, no need to backup audit log.");
    return;
  }
  char script[ORU_DIR_LEN];
  char cmd[kBackupCmdLen];
  // The error line below prints cmd, also when a test before script_line fails and nothing has
  // been written to it.
  cmd[0] = '\0';
  auto script_line = OruGetUpcalls().shell_script_line;
  // The tests run from left to right: script must be filled in and script_line be non-null before
  // the call uses them.
  if (time == nullptr || DumpOruScriptHandlerPath(script, sizeof(script)) != 0 || script_line == nullptr ||
      script_line(cmd, static_cast<int>(sizeof(cmd)), script, "%s %s %s", script, "oru_audit_log_backup",
                              time) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "shell cmd =%s, exec error, status is not 0.", cmd);
    return;
  }
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, kBackupTimeoutS);
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "Failed to execute shell.");
}

// Returns 0 on each path, so a failed audit log does not show in the result; the reason goes to
// syslog.
int oru_audit_log_init() {
  char conf[ORU_DIR_LEN];
  // Stays 1, so the log is on, when the configuration path cannot be built.
  int on = 1;
  if (DumpNorvaneAgentLogConfFilePath(conf, sizeof(conf)) != 0 ||
      oru_log_inner::conf_number(conf, "oru_audit_log_switch_on", OruSettingRange::Of<int>(), 1, &on) == 1) {
    oru_syslog(LOG_INFO, "Failed to get audit log switch from %s, set the switch to default value [on].", conf);
  }
  oru_audit_logger.oru_audit_log_switch = on;
  if (on == 0) {
    oru_syslog(LOG_INFO, "Audit log is turned off, no need to record audit log.");
    return 0;
  }
  make_dir(ORU_LOG_AUDIT_DIR);
  make_dir(ORU_LOG_AUDIT_BAK_DIR);
  pthread_mutex_lock(&oru_audit_logger.oru_audit_log_lock);
  if (oru_audit_logger.fp != nullptr) {  // a second start: the first one's stream is still open
    (void)fclose(oru_audit_logger.fp);
    oru_audit_logger.fp = nullptr;
  }
  oru_audit_log_open_file();
  if (oru_audit_logger.fp == nullptr) {
    pthread_mutex_unlock(&oru_audit_logger.oru_audit_log_lock);
    oru_syslog(LOG_INFO, "Failed to open oru audit log file.\n");
    return 0;
  }
  // A second start takes over the first one's block instead of allocating another, which would
  // leak it. The reset below makes the buffer start empty in both cases.
  char *block = oru_audit_logger.oru_log_in_buf.begin != nullptr ? oru_audit_logger.oru_log_in_buf.begin
                                                                  : static_cast<char *>(malloc(ORU_LOG_BUF_SIZE));
  if (block == nullptr) {
    // The stream stays open here, but begin is null, so write_buffer_to_stream returns without
    // writing.
    pthread_mutex_unlock(&oru_audit_logger.oru_audit_log_lock);
    oru_syslog(LOG_INFO, "oru_log_init:malloc for log failed\n");
    return 0;
  }
  position_log_t &buf = oru_audit_logger.oru_log_in_buf;
  buf.begin = block;
  buf.end = block + ORU_LOG_BUF_SIZE;
  oru_log_reset_buf(&buf);
  pthread_mutex_unlock(&oru_audit_logger.oru_audit_log_lock);
  return 0;
}

// Closes the stream but keeps the buffer's block, which a later oru_audit_log_init uses again.
// With fp null, a write after this logs an error instead of using a closed stream, and a second
// call does nothing.
void oru_audit_log_exit() {
  pthread_mutex_lock(&oru_audit_logger.oru_audit_log_lock);
  if (oru_audit_logger.fp != nullptr) {
    // The last requests' records are written too: an audit trail must not lose its end.
    write_buffer_to_stream();
    (void)fflush(oru_audit_logger.fp);
    (void)fclose(oru_audit_logger.fp);
    oru_audit_logger.fp = nullptr;
  }
  pthread_mutex_unlock(&oru_audit_logger.oru_audit_log_lock);
}
