#include "core/agent_start.h"

#include <fcntl.h>
#include <limits.h>
#include <getopt.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/oru_op_log.h"
#include "core/agent_epoll.h"
#include "core/agent_node.h"
#include "nrv_journal.h"
#include "nrv_root.h"
#include "nrv_root_start.h"
#include "root_limits.h"
#include "bbox/bbox.h"
#include "utility/oru_child.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_timer.h"
#include "utility/oru_version.h"


const int agent_exp_exit_signals[6] = {SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXFSZ, SIGSYS};

namespace {

constexpr const char *kCoreDir = "/var/log/oam/uvo/core";
constexpr const char *kCoreFile = "/var/log/oam/uvo/core/bbox-agent.core.gz";
constexpr const char *kNvmeConf = "/opt/kelvane/persistence_layer/conf/nvme.conf.in";
constexpr const char *kRunLogFile = "/var/log/oam/uvo/run/norvane_agent.log";

// The fatal-signal handler runs on its own stack so that a stack overflow still leaves a core.
constexpr size_t kAltStackSize = 256 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void log_errno(int err) {
  char text[512] = {0};
  const char *msg = strerror_r(err, text, sizeof text);
  ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, msg);
}

// The daemon lets go of the standard streams it was started with, so that a caller reading them (a pipe,
// a terminal) sees their end once the launcher has returned: input from /dev/null; output and errors
// (child scripts' errors among them) to agent.out of the sandbox root when one is set, else /dev/null.
void detach_standard_streams() {
  std::fflush(nullptr);
  int in = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (in < 0) {
    log_errno(errno);
    ORU_LOG(ORU_LOG_ERROR, "open /dev/null failed, the standard streams stay as inherited");
    return;
  }
  int out = -1;
  if (nrv_root()[0] != '\0') {
    std::string path = nrv_rooted("/agent.out");
    out = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) {
      log_errno(errno);
      ORU_LOG(ORU_LOG_ERROR, "open %s failed, output goes to /dev/null", path.c_str());
    }
  }
  const int target[3] = {in, out >= 0 ? out : in, out >= 0 ? out : in};
  for (int fd = 0; fd < 3; ++fd) {
    if (dup2(target[fd], fd) < 0) {
      log_errno(errno);
      ORU_LOG(ORU_LOG_ERROR, "dup2 onto standard stream %d failed", fd);
    }
  }
  close(in);
  if (out >= 0) close(out);
}

// The daemon's end of the launcher's wait for the verdict on the start steps; -1 before the daemon
// detached and after the verdict.
int g_verdict_fd = -1;
// A refusal said in the daemon, handed to the launcher once the logs are closed.
std::string g_refusal;

// What the daemon tells the launcher first: the start went through, or a refusal whose line follows.
constexpr char kVerdictStarted = 'S';
constexpr char kVerdictRefused = 'R';

void send_verdict(const char *bytes, size_t len) {
  while (len > 0) {
    // MSG_NOSIGNAL: a launcher that is gone must not end the daemon through SIGPIPE.
    ssize_t n = send(g_verdict_fd, bytes, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    len -= static_cast<size_t>(n);
  }
}

// The launcher's side: waits for the daemon's verdict and ends with it, the refusal's line on its own
// standard error; a daemon that ended without one is named by how it ended.
[[noreturn]] void await_verdict(int fd, pid_t daemon_pid) {
  // The verdict decides as soon as it is whole: a child the daemon started may still hold the link.
  std::string said;
  char buf[1024];
  for (;;) {
    if (!said.empty() && said[0] == kVerdictStarted) agent_stop_launcher_end(0, "");
    if (!said.empty() && said[0] == kVerdictRefused && said.back() == '\n') break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  if (!said.empty() && said[0] == kVerdictRefused) {
    agent_stop_launcher_end(1, said.c_str() + 1);
  }
  int status = 0;
  pid_t got = -1;
  while ((got = waitpid(daemon_pid, &status, 0)) < 0 && errno == EINTR) {
  }
  char how[64] = "without a verdict";
  if (got == daemon_pid && WIFSIGNALED(status)) {
    std::snprintf(how, sizeof how, "by signal %d", WTERMSIG(status));
  } else if (got == daemon_pid && WIFEXITED(status)) {
    std::snprintf(how, sizeof how, "with status %d", WEXITSTATUS(status));
  }
  const std::string line = std::string("norvane_agent: not started: the agent ended during its start ") + how +
                           " (run log " + nrv_rooted(kRunLogFile) + ")\n";
  agent_stop_launcher_end(1, line.c_str());
}

}  // namespace

void agent_start_say(const char *format, ...) {
  char line[2 * ORU_LOG_LINE_MAX + 1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = std::min(static_cast<size_t>(n), sizeof line - 1);
  if (len == 0 || line[len - 1] != '\n') {
    // The line feed ends the refusal for the launcher, also on a line cut to the buffer.
    if (len == sizeof line - 1) --len;
    line[len++] = '\n';
    line[len] = '\0';
  }
  if (g_verdict_fd < 0) {
    std::fputs(line, stderr);
    std::fflush(stderr);
    return;
  }
  if (g_refusal.empty()) g_refusal.assign(line, len);
}

void agent_start_say_caught(int sig) {
  agent_start_say("norvane_agent: not started: caught signal %d during the start (run log %s)\n", sig,
                  nrv_rooted(kRunLogFile).c_str());
}

void agent_start_done() {
  if (g_verdict_fd < 0 || !g_refusal.empty()) return;
  // Written out first: whoever reads the run log once the launcher has returned finds the start's
  // lines there, not still in the buffer until the next tick.
  oru_log_buf_to_file();
  send_verdict(&kVerdictStarted, 1);
  close(g_verdict_fd);
  g_verdict_fd = -1;
}

void agent_start_refused() {
  norvane_agent_exit();
  if (g_verdict_fd < 0) return;
  if (!g_refusal.empty()) {
    send_verdict(&kVerdictRefused, 1);
    send_verdict(g_refusal.data(), g_refusal.size());
  }
  close(g_verdict_fd);
  g_verdict_fd = -1;
}

void agent_start_TEST_set_verdict_fd(int fd) {
  g_verdict_fd = fd;
  g_refusal.clear();
}

[[noreturn]] void usage(int status) {
  if (status == 0) {
    std::printf("Usage:\n");
    std::printf("        norvane_agent, version \"%s\"\n", g_agent_version_text);
    std::printf("        \n");
    std::printf("          --help : help.\n");
    std::printf("          --version : query version info.\n");
    std::printf("        \n");
    std::printf("        Without arguments it starts as a daemon. NORVANE_ROOT unset: it runs on the node's real paths\n");
    std::printf("        (/opt/kelvane/agent, /var/log/oam/uvo, /etc, ...); set but empty: refused. NORVANE_ROOT=DIR:\n");
    std::printf("        every such path is taken under DIR instead (a sandbox root laid by sandbox/lay DIR PORT).\n");
    std::exit(0);
  }
  if (std::fprintf(stderr, "Try `norvane_agent --help' for more information.\n") < 0) {
    std::printf("system fprintf error");
  }
  std::exit(22);
}

[[noreturn]] void version() {
  std::printf("version=%s\n", g_agent_version_text);
  if (strnlen(g_agent_revision_text, 128) != 0) std::printf("svn_version=%s\n", g_agent_revision_text);
  std::printf("build_time=%s\n", g_agent_build_time_text);
  std::exit(0);
}

void set_version(int argc, char **argv) {
  static const struct option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'v'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 1;
  int opt = getopt_long(argc, argv, "hvo:m:l:", kLongOptions, nullptr);
  switch (opt) {
    case 'h':
      usage(0);
    case 'v':
      version();
    case -1:
      if (argc == 1) return;
      // A word that is no option ("--" ends the options, so it may be the one left).
      std::fprintf(stderr, "norvane_agent: argument '%s' refused: the agent takes no arguments\n",
                   optind < argc ? argv[optind] : argv[argc - 1]);
      usage(1);
    case 'o':
    case 'm':
    case 'l':
      std::fprintf(stderr,
                   "norvane_agent: option '-%c' refused: the agent takes no options but --help and --version\n", opt);
      usage(1);
    default:
      // The parser has named the option it refused.
      usage(1);
  }
}

int dido_is_enable_libstorage() { return access(nrv_rooted(kNvmeConf).c_str(), F_OK) == 0 ? 1 : 0; }

std::string agent_start_judge_program_dir(const char *exe_link) {
  std::string target(PATH_MAX + 1, '\0');
  ssize_t n = readlink(exe_link, target.data(), target.size());
  // Not read whole: the configuration client's own step says so in the run log.
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return "";
  target.resize(static_cast<size_t>(n));
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos || slash <= kNrvBinDirMaxLen) return "";
  const std::string dir = target.substr(0, slash);
  std::string shown;
  if (nrv_root_refused_char(dir) == std::string::npos) {
    shown = dir;
  } else {
    nrv_journal_quote(shown, dir);
  }
  return "norvane_agent: not started: its program's folder " + shown + " is " + std::to_string(dir.size()) +
         " bytes long, over the " + std::to_string(kNrvBinDirMaxLen) +
         " the configuration client's channel file name can hold (<folder>/../conf/lumo_conf.xml): run it from "
         "a shorter folder";
}

int agent_start_settle_root() {
  static constexpr NrvRootStart kAgentRoot = {
      "norvane_agent: not started",
      "unset it to run on the node's real paths, or set it to a sandbox root laid by sandbox/lay ROOT PORT", true};
  if (nrv_root_settle(kAgentRoot) != 0) return 1;
  // Said here, at once, rather than by the configuration client's step, deep in the start and in the
  // run log only.
  if (std::string refusal = agent_start_judge_program_dir("/proc/self/exe"); !refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 1;
  }
  // The root's fixed folders, from the settled root (its length is bounded by the settle).
  if (oru_dir_init() != 0) {
    std::fprintf(stderr, "norvane_agent: not started: the agent's folders under the sandbox root %s do not fit\n",
                 nrv_root());
    return 1;
  }
  return 0;
}

int InitUvoPreHandle() {
  if (om_set_ldlibrarypath() != 0) {
    std::fprintf(stderr, "norvane_agent: not started: the library search path could not be set\n");
    return 1;
  }
  // Said at once to whoever started the agent (the run log is not open yet), and in the run log below.
  std::string left_out = om_ldlibrarypath_left_out();
  if (!left_out.empty()) {
    const char separator = left_out[left_out.find_first_of(":;")];
    left_out = "the product's library folder " + left_out + " holds '" + separator +
               "', the library search path's list separator: left out of LD_LIBRARY_PATH, the programs the agent "
               "runs do not look for libraries there";
    std::fprintf(stderr, "norvane_agent: warning: %s\n", left_out.c_str());
  }
  umask(077);
  if (agent_nrv_timer_initialize() != 0) {
    oru_syslog(6, "timer init failed.");
    std::fprintf(stderr, "norvane_agent: not started: timer init failed.\n");
    return 1;
  }
  if (InitUvoOpLog() != 0) {
    std::fprintf(stderr, "norvane_agent: not started: the run log %s could not be set up (see the system log)\n",
                 nrv_rooted(kRunLogFile).c_str());
    return 1;
  }
  if (!left_out.empty()) ORU_LOG(ORU_LOG_WARN, "%s", left_out.c_str());
  ORU_LOG(ORU_LOG_INFO, "dido_is_enable_libstorage switch(%d)", dido_is_enable_libstorage());
  return 0;
}

int run_uvo_step_table(const UVO_MODULE_FUNC_S *rows, size_t count, const char *kind) {
  for (size_t i = 0; i < count; ++i) {
    const UVO_MODULE_FUNC_S &row = rows[i];
    if (row.funcModuleInit == nullptr) {
      ORU_LOG(ORU_LOG_INFO, "UVO_INIT: Init uvo %s step (%zu:%s) skipped, nothing to run.", kind, i, row.desc);
      continue;
    }
    // One info line per step (its result): the start fits the run log's flow control. The start line
    // names a step that hangs, at the debug level.
    ORU_LOG(ORU_LOG_DEBUG, "UVO_INIT: Init uvo %s step (%zu:%s) start.", kind, i, row.desc);
    long long start = now_ms();
    oru_log_reason_reset();
    if (row.funcModuleInit() != 0) {
      char reason[ORU_LOG_LINE_MAX + 1];
      bool have_reason = oru_log_reason(reason, sizeof reason);
      ORU_LOG(ORU_LOG_ERROR, "UVO_INIT: Init uvo %s step (%zu:%s) failed.", kind, i, row.desc);
      // The person who started the agent sees why on standard error, as one line, not only in the run log.
      agent_start_say("norvane_agent: not started: UVO_INIT: Init uvo %s step (%zu:%s) failed.%s%s (run log %s)\n",
                      kind, i, row.desc, have_reason ? " " : "", have_reason ? reason : "",
                      nrv_rooted(kRunLogFile).c_str());
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "UVO_INIT: Init uvo %s step (%zu:%s) successed(time:%lld ms).", kind, i, row.desc,
            now_ms() - start);
  }
  return 0;
}

void check_electronic_label() {
  ORU_LOG(ORU_LOG_INFO, "Start calling check electronic tag script...");
  std::string script = nrv_rooted("/opt/kelvane/agent/script/modify_electronic_label.py");
  char quoted[1024] = {0};
  if (OruShellQuoteArg(script.c_str(), quoted, sizeof quoted) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Fail to call script.");
    return;
  }
  for (const char *domain : {"product_domain", "system_domain"}) {
    std::string cmd = std::string("python ") + quoted + " \"" + domain + "\" >/dev/null 2>&1 &";
    FILE *fp = popen(cmd.c_str(), "r");
    if (fp == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "Fail to call script.");
      return;
    }
    pclose(fp);
  }
  ORU_LOG(ORU_LOG_INFO, "Start calling check electronic tag script end.");
}

void InitUvoPostHandle() {
  check_electronic_label();
  (void)ev_thread_batch();
  ev_loop_dispatch(g_p_event_loop);
}

// Both only wake the stop's thread (stop_thread.cpp), which does the stop's work.
void sigterm_handler(int sig) { agent_stop_signal_note(sig); }

void sigpipe_handler(int sig) { agent_stop_signal_note(sig); }

void sigquit_handler(int sig) {
  oru_log_in_signal_handler(sig);
  BBOX_TakeSnapShot(const_cast<char *>(kCoreFile));
}

void agent_exp_exit_signal_captured_function(int sig) {
  oru_log_in_signal_handler(sig);
  BBOX_CreateCoredump(const_cast<char *>(kCoreFile));
  _exit(0);
}

int setup_signal_handlers() {
  struct Row {
    int sig;
    void (*handler)(int);
    const char *failure;
    // The stop's handlers return at once: a call of the thread they land on goes on rather than fail
    // with EINTR.
    int flags;
  };
  // The thread that the SIGTERM and SIGPIPE handlers wake is there before they are.
  if (agent_stop_thread_start() != 0) return 1;
  const Row rows[] = {
      {SIGTERM, sigterm_handler, "Couldn't setup SIGTERM handler", SA_RESTART},
      {SIGPIPE, sigpipe_handler, "Couldn't setup SIGPIPE  handler", SA_RESTART},
      {SIGQUIT, sigquit_handler, "Couldn't setup SIGQUIT handler", 0},
  };
  for (const Row &row : rows) {
    struct sigaction sa {};
    sa.sa_handler = row.handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = row.flags;
    if (sigaction(row.sig, &sa, nullptr) != 0) {
      log_errno(errno);
      ORU_LOG(ORU_LOG_ERROR, "%s", row.failure);
      return 1;
    }
  }
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  bool alt_stack = sigaltstack(&ss, nullptr) == 0;
  for (int sig : agent_exp_exit_signals) {
    struct sigaction sa {};
    sa.sa_handler = agent_exp_exit_signal_captured_function;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = alt_stack ? SA_ONSTACK : 0;
    if (sigaction(sig, &sa, nullptr) != 0) {
      log_errno(errno);
      ORU_LOG(ORU_LOG_ERROR, "Couldn't setup signal %d handler", sig);
      return 1;
    }
  }
  if (BBOX_SetCoredumpPath(const_cast<char *>(kCoreDir)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "bbox set core dump path(%s) failed", kCoreDir);
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

int HandleUvoSetupSignal() {
  if (setup_signal_handlers() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set signal handlers failed.");
    oru_log_buf_to_file();
    return 1;
  }
  return 0;
}

int go_daemon() {
  // daemon(3), except that the launcher waits for the verdict on the start steps (agent_start_done or
  // agent_start_refused): the person who started the agent learns from its status and standard error
  // whether it started, and why not.
  int link[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
    log_errno(errno);
    ORU_LOG(ORU_LOG_ERROR, "failed to go daemon");
    return 1;
  }
  std::fflush(nullptr);
  sigset_t mask;
  agent_stop_hold_for_fork(&mask);
  pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    (void)agent_stop_release_after_fork(-1, &mask);
    log_errno(err);
    ORU_LOG(ORU_LOG_ERROR, "failed to go daemon");
    close(link[0]);
    close(link[1]);
    return 1;
  }
  if (pid > 0) {
    // Its handlers would write the run log that the daemon now owns. SIGTERM keeps its handler: the
    // launcher's stop passes it on to the daemon (stop_thread.cpp).
    for (int sig : {SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
    (void)agent_stop_release_after_fork(pid, &mask);
    close(link[1]);
    await_verdict(link[0], pid);
  }
  if (agent_stop_release_after_fork(0, &mask) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to go daemon");
    return 1;
  }
  close(link[0]);
  g_verdict_fd = link[1];
  if (setsid() < 0 || chdir("/") != 0) {
    log_errno(errno);
    ORU_LOG(ORU_LOG_ERROR, "failed to go daemon");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "Gone daemon,pid=%d", static_cast<int>(getpid()));
  detach_standard_streams();
  agent_start_close_inherited_fds();
  return 0;
}

int SwitchUvoBackgroud() {
  if (go_daemon() != 0) {
    oru_log_buf_to_file();
    return 1;
  }
  return 0;
}

int format_disk(const char *disk_names) {
  if (disk_names == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter error.");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "format disk start...");
  char dir[256] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return 1;
  // The disk names come from a request: each word reaches the script as one argument.
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh format_disk";
  std::string_view names(disk_names);
  while (!names.empty()) {
    size_t end = names.find(' ');
    std::string_view word = names.substr(0, end);
    if (!word.empty()) {
      std::string quoted = OruShellQuote(word);
      if (quoted.empty()) return 1;
      cmd += ' ';
      cmd += quoted;
    }
    names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
  }
  if (cmd.size() > 511) return 1;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  if (rsp.status == 0) return 0;
  ORU_LOG(ORU_LOG_ERROR, "format disk  failed, file is %s", disk_names);
  return 1;
}
