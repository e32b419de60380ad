// Child-process runner: one child per command, output on a pipe, wait with a time-out, process-group
// kill. Children are started with posix_spawn, which glibc implements with a vfork-style clone, so the
// agent's large address space is never copied; glibc also hands an exec failure back to the caller,
// which lets the script road fall back to bash.
#include "utility/oru_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rootpath/nrv_root.h"
#include "safemem/safemem.h"
#include "utility/oru_child_inner.h"
#include "utility/oru_cmd_mask.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

extern char **environ;

namespace {

constexpr uint64_t kPollPeriodMs = 100;
constexpr uint64_t kKillGraceMs = 1000;
constexpr uint64_t kSlowStartMs = 1000;
constexpr size_t kScratchSize = 16 * 1024;
constexpr uint64_t kNoDeadline = UINT64_MAX;

const char *ErrText(int err, char *buf, size_t len) {
  if (oru_strerror(err, buf, len) != 0) snprintf(buf, len, "errno %d", err);
  return buf;
}

void CloseFd(int &fd) {
  if (fd > 0) OruCloseFd(fd, __func__, __LINE__);
  fd = -1;
}

// Moves a descriptor that landed on 1 or 2 (the agent's standard streams were closed) above 2, so the
// child's dup2 onto its own standard streams never collides with it. Descriptor 0 stays occupied.
int LiftFd(int fd) {
  if (fd > 2) return fd;
  int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return fd;
  if (fd != 0) close(fd);
  return lifted;
}

uint64_t DeadlineOf(uint64_t start, uint32_t timeout) {
  return timeout == 0 ? kNoDeadline : start + static_cast<uint64_t>(timeout) * 1000U;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    return LiftFd(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// Characters a word may hold unquoted and still mean itself to the shell.
bool IsPlainChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return strchr("/._+=:,@%^-", c) != nullptr && c != '\0';
}

// The spawn set-up every child gets: default SIGQUIT, SIGCHLD and SIGINT, an empty signal mask, a new
// process group.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  bool ok = false;
  SpawnSetup() {
    if (posix_spawnattr_init(&attr) != 0) return;
    if (posix_spawn_file_actions_init(&fa) != 0) {
      posix_spawnattr_destroy(&attr);
      return;
    }
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGQUIT);
    sigaddset(&def, SIGCHLD);
    sigaddset(&def, SIGINT);
    sigset_t none;
    sigemptyset(&none);
    ok = posix_spawnattr_setsigdefault(&attr, &def) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
         posix_spawnattr_setpgroup(&attr, 0) == 0 &&
         posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                             POSIX_SPAWN_SETPGROUP) == 0;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;
};

int SpawnBash(pid_t *pid, const SpawnSetup &setup, const std::string &line) {
  char arg0[] = "bash";
  char arg1[] = "-c";
  char *argv[] = {arg0, arg1, const_cast<char *>(line.c_str()), nullptr};
  return posix_spawn(pid, "/bin/bash", &setup.fa, &setup.attr, argv, environ);
}

// The script road: a line of a script path and words is executed directly, which spares the start of a
// shell. A script that can't be executed so (no exec bit, no interpreter line, gone) goes to bash as
// before, which runs it or reports the failure with the shell's exit code. Returns the spawn error.
int SpawnLine(pid_t *pid, const SpawnSetup &setup, const std::string &line, const std::string &shown) {
  std::vector<std::string> words;
  if (OmSplitPlainLine(line, &words)) {
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int err = words[0][0] == '/' ? posix_spawn(pid, words[0].c_str(), &setup.fa, &setup.attr, argv.data(), environ)
                                 : posix_spawnp(pid, words[0].c_str(), &setup.fa, &setup.attr, argv.data(), environ);
    if (err == 0) return 0;
    char eb[128];
    ORU_LOG(ORU_LOG_DEBUG, "direct start of (%s) failed(errinfo:%s), running it through bash.", shown.c_str(),
            ErrText(err, eb, sizeof(eb)));
  }
  return SpawnBash(pid, setup, line);
}

}  // namespace

bool OmSplitPlainLine(std::string_view line, std::vector<std::string> *out) {
  out->clear();
  std::vector<std::string> split;
  std::vector<std::string> *words = &split;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string word;
    while (i < n && line[i] != ' ' && line[i] != '\t') {
      char c = line[i];
      if (c == '\'') {
        size_t close = line.find('\'', i + 1);
        if (close == std::string_view::npos) return false;
        word.append(line.substr(i + 1, close - i - 1));
        i = close + 1;
      } else if (c == '"') {
        size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        std::string_view inner = line.substr(i + 1, close - i - 1);
        if (inner.find_first_of("$`\\!") != std::string_view::npos) return false;
        word.append(inner);
        i = close + 1;
      } else if (IsPlainChar(c)) {
        word.push_back(c);
        ++i;
      } else {
        return false;
      }
    }
    words->push_back(std::move(word));
  }
  if (words->empty()) return false;
  const std::string &first = words->front();
  // The command word itself must have been written plainly: a quoted one could be anything.
  std::string_view head = line.substr(line.find_first_not_of(" \t"), first.size());
  if (head != first) return false;
  if (first[0] != '/' && first != "sudo") return false;
  *out = std::move(split);
  return true;
}

void OM_CreateListen(pid_t pid, int read_fd, OmListen *listen) {
  listen->pipe_fd = read_fd;
  listen->child_fd = PidfdOpen(pid);
}

void OM_DestoryListen(OmListen *listen) {
  if (listen->child_fd >= 0) close(listen->child_fd);
  listen->child_fd = -1;
  listen->pipe_fd = -1;
}

int OM_WaitReadable(const OmListen &listen, int wait_ms, bool *pipe_ready) {
  pollfd fds[2];
  nfds_t n = 0;
  int pipe_idx = -1;
  if (listen.pipe_fd >= 0) {
    pipe_idx = static_cast<int>(n);
    fds[n++] = {listen.pipe_fd, POLLIN, 0};
  }
  if (listen.child_fd >= 0) fds[n++] = {listen.child_fd, POLLIN, 0};
  int pr = poll(fds, n, wait_ms);
  *pipe_ready = pr > 0 && pipe_idx >= 0 && (fds[pipe_idx].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return pr;
}

bool OM_CheckReadBuf(int fd, char *output, size_t output_len, size_t *offset) {
  char scratch[kScratchSize];
  char *dst = scratch;
  size_t room = sizeof(scratch);
  bool storing = output != nullptr && output_len > 0 && *offset + 1 < output_len;
  if (storing) {
    dst = output + *offset;
    room = output_len - 1 - *offset;
  }
  ssize_t n = read(fd, dst, room);
  if (n > 0) {
    if (storing) *offset += static_cast<size_t>(n);
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n < 0) ORU_LOG(ORU_LOG_DEBUG, "Failed to read fd(%d), errno(%d).", fd, errno);
  return false;
}

void OM_WaitPipeClose(int fd, char *output, size_t output_len, size_t *offset, uint64_t deadline) {
  for (;;) {
    uint64_t now = OM_GetMilliSecond();
    if (now >= deadline) break;
    pollfd p{fd, POLLIN, 0};
    int pr = poll(&p, 1, static_cast<int>(std::min(deadline - now, kPollPeriodMs)));
    if (pr < 0 && errno != EINTR) {
      ORU_LOG(ORU_LOG_ERROR, "Failed to wait readable, v_iFd=%d,errno(%d).", fd, errno);
      break;
    }
    if (pr > 0) {
      if (!OM_CheckReadBuf(fd, output, output_len, offset)) break;
      if (*offset + 1 >= output_len) break;
    }
  }
}

int OM_ChildCloseHandles(posix_spawn_file_actions_t *fa, int stdin_fd, int stdout_fd) {
  // Without an input of its own the child reads /dev/null, not the agent's standard input: before the
  // daemon detaches that is its caller's (a terminal).
  int err = stdin_fd >= 0 ? posix_spawn_file_actions_adddup2(fa, stdin_fd, STDIN_FILENO)
                          : posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (err == 0) err = posix_spawn_file_actions_adddup2(fa, stdout_fd, STDOUT_FILENO);
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(fa, 3);
  return err;
}

// Wakes on output, on the child's end or every poll period, and drains the pipe after the child's end.
OmWaitResult _OM_WaitChild(pid_t pid, int rfd, uint64_t start, uint32_t timeout, char *output, size_t output_len) {
  const uint64_t deadline = DeadlineOf(start, timeout);
  OmListen listen;
  OM_CreateListen(pid, rfd, &listen);
  size_t offset = 0;
  uint64_t idle_ms = 1;  // back-off while neither a pidfd nor an open pipe can wake us
  OmWaitResult res{OmWaitEnd::kTimeout, 0, 0};
  for (;;) {
    uint64_t now = OM_GetMilliSecond();
    uint64_t left = deadline > now ? deadline - now : 0;
    uint64_t cap = (listen.child_fd >= 0 || listen.pipe_fd >= 0) ? kPollPeriodMs : idle_ms;
    idle_ms = std::min<uint64_t>(idle_ms * 2, kPollPeriodMs);
    bool pipe_ready = false;
    (void)OM_WaitReadable(listen, static_cast<int>(std::min(left, cap)), &pipe_ready);
    if (pipe_ready && !OM_CheckReadBuf(rfd, output, output_len, &offset)) listen.pipe_fd = -1;
    pid_t w = waitpid(pid, &res.status, WNOHANG);
    if (w == pid) {
      res.end = OmWaitEnd::kReaped;
      break;
    }
    if (w < 0 && errno != EINTR) {
      res.end = OmWaitEnd::kWaitFailed;
      res.wait_errno = errno;
      break;
    }
    if (OM_GetMilliSecond() >= deadline) {
      res.end = OmWaitEnd::kTimeout;
      break;
    }
  }
  bool pipe_open = listen.pipe_fd >= 0;
  OM_DestoryListen(&listen);
  // Drain only what is wanted: a background grandchild that holds the pipe keeps us here until the
  // deadline, so without an output buffer we stop at once.
  if (res.end == OmWaitEnd::kReaped && pipe_open && output != nullptr && offset + 1 < output_len) {
    OM_WaitPipeClose(rfd, output, output_len, &offset, deadline);
  }
  if (output != nullptr && output_len > 0) output[std::min(offset, output_len - 1)] = '\0';
  return res;
}

char _OM_GetProcessState(pid_t pid) {
  char path[64];
  if (snprintf_s(path, sizeof(path), sizeof(path) - 1, "/proc/%d/stat", pid) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "Assemble proc file for %d failed, return %d.", pid, -1);
    return '\0';
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    char eb[128];
    ORU_LOG(ORU_LOG_ERROR, "Open file (%s) failed, return %d, errinfo:(%s).", path, fd,
            ErrText(errno, eb, sizeof(eb)));
    return '\0';
  }
  char buf[288] = {0};
  ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  if (n <= 0) {
    char eb[128];
    ORU_LOG(ORU_LOG_ERROR, "Read file (%s) failed, return %d, errinfo:(%s).", path, static_cast<int>(n),
            ErrText(errno, eb, sizeof(eb)));
    return '\0';
  }
  const char *paren = strrchr(buf, ')');
  if (paren == nullptr || paren[1] == '\0' || paren[2] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "Fetch process state in (%s) failed.", path);
    return '\0';
  }
  return paren[2];
}

void _OM_KillChild(pid_t pid) {
  (void)killpg(pid, SIGTERM);
  TM_Delay(static_cast<uint32_t>(kKillGraceMs));
  (void)killpg(pid, SIGKILL);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return;
  char state = _OM_GetProcessState(pid);
  if (state == '\0') {
    (void)waitpid(pid, &status, WNOHANG);
    return;
  }
  if (state == 'D') ORU_LOG(ORU_LOG_WARN, "The child process(%d) is in uninterruptible status.", pid);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int32_t _OM_GetExitStatus(int status, int32_t *exit_code) {
  if (WIFEXITED(status)) {
    if (exit_code != nullptr) *exit_code = WEXITSTATUS(status);
    return OM_RUN_OK;
  }
  if (WIFSIGNALED(status)) {
    ORU_LOG(ORU_LOG_WARN, "The child was killed by signal %d.", WTERMSIG(status));
    return OM_RUN_ABNORMAL;
  }
  ORU_LOG(ORU_LOG_WARN, "The child was exited abnormal. ret=%d.", status);
  return OM_RUN_ABNORMAL;
}

int32_t _OM_ProcessEnd(pid_t pid, const OmWaitResult &res, uint64_t start, uint32_t timeout, int32_t *exit_code) {
  switch (res.end) {
    case OmWaitEnd::kWaitFailed: {
      char eb[128];
      ORU_LOG(ORU_LOG_ERROR, "Wait child %d failed(errinfo:(%s)).", pid, ErrText(res.wait_errno, eb, sizeof(eb)));
      _OM_KillChild(pid);
      return OM_RUN_WAIT_FAIL;
    }
    case OmWaitEnd::kTimeout:
      ORU_LOG(ORU_LOG_ERROR, "The child %d executes timeout(settime:%llu s, usedtime:%llu ms).", pid,
              static_cast<unsigned long long>(timeout),
              static_cast<unsigned long long>(OM_GetMilliSecond() - start));
      _OM_KillChild(pid);
      return OM_RUN_TIMEOUT;
    case OmWaitEnd::kReaped:
      break;
  }
  return _OM_GetExitStatus(res.status, exit_code);
}

// The write end is non-blocking and SIGPIPE is held back for this thread, so a child that never reads
// or has already ended can neither block nor kill the agent.
void OM_ProcessInput(int wfd, const char *input) {
  if (input == nullptr) return;
  std::string text(input);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  text.push_back('\0');
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = write(wfd, text.data(), text.size());
  int err = errno;
  if (n < 0 && err == EPIPE) {
    timespec zero{0, 0};
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) (void)sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The text may be a secret: it is wiped, never logged.
  explicit_bzero(text.data(), text.size());
  if (n < 0 || static_cast<size_t>(n) != text.size()) {
    char eb[128];
    ORU_LOG(ORU_LOG_WARN, "Failed to write, err(%s).", n < 0 ? ErrText(err, eb, sizeof(eb)) : "short write");
  }
}

void OM_LongTimePrint(uint64_t start) {
  uint64_t used = OM_GetMilliSecond() - start;
  if (used > kSlowStartMs) ORU_LOG(ORU_LOG_WARN, "call vfork use time: %llu.", static_cast<unsigned long long>(used));
}

static int OmInvokePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (fds[0] == 0 || fds[1] == 0) {
    int tmp[2];
    int ret = pipe2(tmp, O_CLOEXEC);
    ORU_LOG(ORU_LOG_INFO, "pipe fd invalid pdes[2]=%d, %d, fdTemp[2]=%d, %d.", fds[0], fds[1], tmp[0], tmp[1]);
    if (fds[0] != 0) close(fds[0]);
    if (fds[1] != 0) close(fds[1]);
    if (ret != 0) return -1;
    fds[0] = tmp[0];
    fds[1] = tmp[1];
  }
  fds[0] = LiftFd(fds[0]);
  fds[1] = LiftFd(fds[1]);
  return 0;
}

// A secret word marked on a command line (oru_cmd_mask.h) would stand in /proc/PID/cmdline, which every
// account reads: such a line is never run. True (logged, masked) when cmd holds one.
static bool OmRefusedSecretLine(const char *cmd) {
  if (!OruCmdHasSecret(cmd)) return false;
  ORU_LOG(ORU_LOG_ERROR, "a secret word on the command line (%s) refused: a secret goes on standard input",
          OruCmdLogText(cmd).c_str());
  return true;
}

// The line as it is executed; in a sandbox root the user switch goes to the sandbox's own sudo.
static std::string OmSandboxCmd(const char *cmd) {
  std::string line = cmd;
  const char *root = nrv_root();
  if (root[0] != '\0' && line.compare(0, 5, "sudo ") == 0) return nrv_rooted("/usr/bin/sudo") + line.substr(4);
  return line;
}

int32_t OM_ReadBufByCmd(const char *cmd, uint32_t timeout, char *output, uint32_t output_len, int32_t *script_ret) {
  if (cmd == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "(ASSERTION FAILURE) v_pcCmd is False, return(RET_ERR)!");
    return OM_RUN_SETUP_FAIL;
  }
  int32_t exit_code = -1;
  if (script_ret != nullptr) *script_ret = -1;
  if (OmRefusedSecretLine(cmd)) return OM_RUN_SETUP_FAIL;
  const std::string shown = OruCmdLogText(cmd);
  ORU_LOG(ORU_LOG_DEBUG, "v_pcCmd:%s", shown.c_str());
  std::string line = OmSandboxCmd(cmd);
  int fds[2];
  if (OmInvokePipe(fds) != 0) {
    char eb[128];
    ORU_LOG(ORU_LOG_ERROR, "Create child process failed(errinfo:%s).", ErrText(errno, eb, sizeof(eb)));
    return OM_RUN_SETUP_FAIL;
  }
  int rfd = fds[0];
  int wfd = fds[1];
  SpawnSetup setup;
  pid_t pid = -1;
  uint64_t start = OM_GetMilliSecond();
  int err = ENOMEM;
  if (setup.ok && OM_ChildCloseHandles(&setup.fa, -1, wfd) == 0) err = SpawnLine(&pid, setup, line, shown);
  explicit_bzero(line.data(), line.size());
  if (err != 0) {
    char eb[128];
    ORU_LOG(ORU_LOG_ERROR, "Create child process failed(errinfo:%s).", ErrText(err, eb, sizeof(eb)));
    CloseFd(rfd);
    CloseFd(wfd);
    return OM_RUN_SETUP_FAIL;
  }
  OM_LongTimePrint(start);
  CloseFd(wfd);
  OmWaitResult res = _OM_WaitChild(pid, rfd, start, timeout, output, output == nullptr ? 0 : output_len);
  CloseFd(rfd);
  int32_t rc = _OM_ProcessEnd(pid, res, start, timeout, &exit_code);
  if (script_ret != nullptr) *script_ret = exit_code;
  if (rc != OM_RUN_OK || exit_code != 0) {
    ORU_LOG(ORU_LOG_ERROR, "The child %d executes (%s) failed, return(%d,%d).", pid, shown.c_str(), rc, exit_code);
  }
  return rc;
}

int32_t OM_ExecFullDuplex(OM_EXEC_PARAMS_S *params) {
  if (params == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "(ASSERTION FAILURE) params is False, return(RET_ERR)!");
    return OM_RUN_SETUP_FAIL;
  }
  if (params->cmd == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "(ASSERTION FAILURE) params->cmd is False, return(RET_ERR)!");
    return OM_RUN_SETUP_FAIL;
  }
  if (OmRefusedSecretLine(params->cmd)) return OM_RUN_SETUP_FAIL;
  int in[2];
  int out[2];
  if (OmInvokePipe(in) != 0) {
    char eb[128];
    ORU_LOG(ORU_LOG_ERROR, "Failed to create pipe, err(%s).", ErrText(errno, eb, sizeof(eb)));
    return OM_RUN_SETUP_FAIL;
  }
  if (OmInvokePipe(out) != 0) {
    char eb[128];
    ORU_LOG(ORU_LOG_ERROR, "Failed to create pipe, err(%s).", ErrText(errno, eb, sizeof(eb)));
    CloseFd(in[0]);
    CloseFd(in[1]);
    return OM_RUN_SETUP_FAIL;
  }
  std::string line = params->argv != nullptr ? std::string(params->cmd) : OmSandboxCmd(params->cmd);
  SpawnSetup setup;
  pid_t pid = -1;
  uint64_t start = OM_GetMilliSecond();
  int err = ENOMEM;
  if (setup.ok && OM_ChildCloseHandles(&setup.fa, in[0], out[1]) == 0) {
    if (params->argv != nullptr) {
      err = posix_spawn(&pid, line.c_str(), &setup.fa, &setup.attr, params->argv, environ);
    } else {
      char arg0[] = "sh";
      char arg1[] = "-c";
      char *argv[] = {arg0, arg1, const_cast<char *>(line.c_str()), nullptr};
      err = posix_spawn(&pid, "/bin/sh", &setup.fa, &setup.attr, argv, environ);
    }
  }
  explicit_bzero(line.data(), line.size());
  if (err != 0) {
    char eb[128];
    ORU_LOG(ORU_LOG_ERROR, "Failed to vfork, err(%s).", ErrText(err, eb, sizeof(eb)));
    CloseFd(in[0]);
    CloseFd(in[1]);
    CloseFd(out[0]);
    CloseFd(out[1]);
    return OM_RUN_SETUP_FAIL;
  }
  params->childPid = pid;
  OM_LongTimePrint(start);
  CloseFd(in[0]);
  CloseFd(out[1]);
  (void)fcntl(in[1], F_SETFL, O_NONBLOCK);
  OM_ProcessInput(in[1], params->input);
  // Reading while waiting also with no time-out: a child that prints more than a pipe holds must not
  // block on it.
  size_t out_len = params->output != nullptr && params->outSize > 0 ? static_cast<size_t>(params->outSize) : 0;
  OmWaitResult res =
      _OM_WaitChild(pid, out[0], start, params->timeout, out_len > 0 ? params->output : nullptr, out_len);
  int32_t exit_code = params->scriptRet;
  int32_t rc = _OM_ProcessEnd(pid, res, start, params->timeout, &exit_code);
  params->scriptRet = exit_code;
  CloseFd(in[1]);
  CloseFd(out[0]);
  return rc;
}

namespace {
std::string g_ldlibrarypath_left_out;  // pre-start only, on the main thread
}  // namespace

const char *om_ldlibrarypath_left_out(void) { return g_ldlibrarypath_left_out.c_str(); }

int om_set_ldlibrarypath(void) {
  static constexpr std::string_view kFront = "/usr/lib64:";
  static constexpr size_t kMaxValue = 511;
  const char *old = getenv("LD_LIBRARY_PATH");
  std::string value;
  g_ldlibrarypath_left_out.clear();
  if (old == nullptr) {
    // The product's own folder is the root's in a sandbox, as every fixed path of the product is; the
    // system's is the machine's. The loader splits the list at ':' and ';': a root whose name holds one
    // would make two folders of it, one of them relative to whatever folder a program runs in. The run
    // log does not exist yet: the caller says it.
    const std::string own = nrv_rooted("/opt/kelvane/agent/lib");
    if (own.find_first_of(":;") != std::string::npos) {
      g_ldlibrarypath_left_out = own;
      value = "/usr/lib64";
    } else {
      value = std::string(kFront) + own;
    }
  } else if (std::string_view(old).substr(0, kFront.size()) == kFront) {
    return 0;
  } else {
    value = std::string(kFront) + old;
  }
  if (value.size() > kMaxValue) {
    ORU_LOG(ORU_LOG_ERROR, "LD_LIBRARY_PATH of %zu characters is longer than %zu.", value.size(), kMaxValue);
    return 1;
  }
  return setenv("LD_LIBRARY_PATH", value.c_str(), 1) == 0 ? 0 : 1;
}

void close_file_descript(void) {
  long max = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < max; ++fd) OruCloseFd(static_cast<int>(fd), __func__, __LINE__);
}

void TM_Delay(uint32_t ms) {
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  (void)select(0, nullptr, nullptr, nullptr, &tv);
}

uint64_t OM_GetMilliSecond(void) {
  timespec ts{0, 0};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    TM_Delay(1);
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "Failed to get system time, errno=%d.", errno);
      ts = {0, 0};
    }
  }
  return static_cast<uint64_t>(ts.tv_sec) * 1000U + static_cast<uint64_t>(ts.tv_nsec) / 1000000U;
}

int OM_WaitReadableWithSelect(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) {
    ORU_LOG(ORU_LOG_ERROR, "select fd = %d error", fd);
    return 1;
  }
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval tv{0, 100};
  int r = select(fd + 1, &set, nullptr, nullptr, &tv);
  if (r < 0) return r;
  return r > 0 && FD_ISSET(fd, &set) ? 1 : 0;
}
