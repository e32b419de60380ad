#include "root_shell.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "root_log.h"
#include "safemem.h"

const unsigned g_WaitChildIntervalMsTbl[13] = {0, 0, 0, 0, 0, 1, 2, 3, 10, 20, 30, 50, 100};

namespace {

constexpr char kForbidden[] = "|;&$><`\\!\n";
constexpr size_t kScratchLen = 511;

// One read step: up to 1 ms for data, then everything already waiting into the buffer or, once it is
// full, through a scratch area, so that a talkative child is never held up by the back-off pauses.
// Returns the last read(2) result, 0 at end of file, -2 when nothing arrived in time.
ssize_t ReadStep(int epollFd, int fd, char *output, size_t outputSize, size_t *fill) {
  ssize_t last = -2;
  for (int wait = 1;; wait = 0) {
    struct epoll_event ev;
    int n = epoll_wait(epollFd, &ev, 1, wait);
    if (n <= 0) return last;
    char scratch[kScratchLen];
    if (output != nullptr && outputSize > 1 && *fill < outputSize - 1) {
      last = read(fd, output + *fill, outputSize - 1 - *fill);
      if (last > 0) {
        *fill += (size_t)last;
        output[*fill] = '\0';
      }
    } else {
      last = read(fd, scratch, sizeof(scratch));
    }
    if (last <= 0) return last;
  }
}

int CreateEpollFor(int readFd) {
  if (readFd <= 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to watch child output, readFd=%d.", readFd);
    return -1;
  }
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd == 0) {
    int again = epoll_create1(EPOLL_CLOEXEC);
    ROOT_LogText(ROOT_LOG_ERROR, "find fd=0, new fd=%d", again);
    close(0);
    epollFd = again;
  }
  if (epollFd < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to watch child output, errno=%d.", errno);
    return -1;
  }
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = readFd;
  if (epoll_ctl(epollFd, EPOLL_CTL_ADD, readFd, &ev) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to watch child output, epollFd=%d,readFd=%d,errno=%d.", epollFd, readFd,
                 errno);
    close(epollFd);
    return -1;
  }
  return epollFd;
}

// After the child ended: read what is left until end of file, a full buffer, an error or the end of
// the remaining time (no limit when limitMs is 0).
void DrainPipe(int epollFd, int fd, char *output, size_t outputSize, size_t *fill, unsigned long long startMs,
               unsigned long long limitMs) {
  for (;;) {
    if (output == nullptr || outputSize <= 1 || *fill >= outputSize - 1) return;
    struct epoll_event ev;
    int n = epoll_wait(epollFd, &ev, 1, 1);
    if (n < 0 && errno != EINTR) {
      ROOT_LogText(ROOT_LOG_ERROR, "Failed to wait readable, epollFd=%d,v_iFd=%d,errno(%d).", epollFd, fd, errno);
      return;
    }
    if (n > 0) {
      ssize_t r = read(fd, output + *fill, outputSize - 1 - *fill);
      if (r == 0) return;
      if (r < 0) {
        if (errno == EINTR) continue;
        ROOT_LogText(ROOT_LOG_ERROR, "Failed to read pipe, v_iFd=%d, errno(%d).", fd, errno);
        return;
      }
      *fill += (size_t)r;
      output[*fill] = '\0';
      continue;
    }
    if (limitMs != 0 && Root_GetMilliSecond() - startMs >= limitMs) return;
    TM_Delay(100);
  }
}

}  // namespace

const char *Root_ErrText(int err) {
  const char *t = strerrordesc_np(err);
  return t != nullptr ? t : "no errno despcrition";
}

int InitRootShellExecutor() { return 0; }

unsigned long long Root_GetMilliSecond() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    TM_Delay(1);
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
      ROOT_LogText(ROOT_LOG_ERROR, "Failed to get system time, errno=%d.", errno);
      return 0;
    }
  }
  return (unsigned long long)ts.tv_sec * 1000ULL + (unsigned long long)ts.tv_nsec / 1000000ULL;
}

void TM_Delay(unsigned ms) {
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  (void)select(0, nullptr, nullptr, nullptr, &tv);
}

int RootCheckShellCmdByBlackList(const char *cmd) {
  if (cmd == nullptr || *cmd == '\0') return 0;
  const char *bad = strpbrk(cmd, kForbidden);
  const char *cr = strchr(cmd, '\r');
  if (bad == nullptr && cr == nullptr) return 0;
  // The line names the first of the listed characters, or the first carriage return when none is there.
  unsigned char c = (unsigned char)(bad != nullptr ? *bad : *cr);
  ROOT_LogText(ROOT_LOG_ERROR, "command [%s] contains injection char 0x%02x", cmd, c);
  return -1;
}

int RootCheckShellCmdForSafe(const char *cmd) {
  if (RootCheckShellCmdByBlackList(cmd) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "invalid shell command[%s] to be executed", cmd);
    return -1;
  }
  return 0;
}

void Root_ChildResetSignals() {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGQUIT, &dfl, nullptr);
  sigaction(SIGCHLD, &dfl, nullptr);
  sigaction(SIGINT, &dfl, nullptr);
  setpgid(0, 0);
}

int Root_CreatePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (fds[0] != 0 && fds[1] != 0) return 0;
  int tmp[2] = {-1, -1};
  int rc = pipe2(tmp, O_CLOEXEC);
  ROOT_LogText(ROOT_LOG_INFO, "pipe fd invalid pdes[2]=%d, %d, fdTemp[2]=%d, %d.", fds[0], fds[1], tmp[0], tmp[1]);
  if (fds[0] != 0) close(fds[0]);
  if (fds[1] != 0) close(fds[1]);
  if (rc != 0) return -1;
  fds[0] = tmp[0];
  fds[1] = tmp[1];
  return 0;
}

int OM_GetExitStatus(int status, int *exitCode) {
  if (WIFSIGNALED(status)) {
    ROOT_LogText(ROOT_LOG_WARN, "The child was killed by signal %d.", WTERMSIG(status));
    return ROOT_CHILD_SIGNALED;
  }
  if ((status & 0x7f) == 0x7f) {
    ROOT_LogText(ROOT_LOG_WARN, "The child was exited abnormal. ret=%d.", status);
    return ROOT_CHILD_SIGNALED;
  }
  if (exitCode != nullptr) *exitCode = (status >> 8) & 0xff;
  return ROOT_CHILD_EXITED;
}

int OM_GetProcessState(pid_t pid, char *state) {
  char path[64];
  if (snprintf_s(path, sizeof(path), sizeof(path) - 1, "/proc/%d/stat", (int)pid) < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Assemble proc file for %d failed.", (int)pid);
    return -1;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    ROOT_LogText(ROOT_LOG_ERROR, "Open file (%s) failed, return %d - err number = %d, err string = %s", path, fd, e,
                 Root_ErrText(e));
    return -1;
  }
  char buf[288] = {0};
  ssize_t n = read(fd, buf, 287);
  int e = errno;
  close(fd);
  if (n <= 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Read file (%s) failed, return %d - err number = %d, err string = %s", path, (int)n,
                 e, Root_ErrText(e));
    return -1;
  }
  const char *paren = strrchr(buf, ')');
  if (paren == nullptr || paren[1] == '\0' || paren[2] == '\0') {
    ROOT_LogText(ROOT_LOG_ERROR, "Fetch process state in (%s) failed.", path);
    return -1;
  }
  *state = paren[2];
  return 0;
}

void OM_KillChild(pid_t childPid) {
  if (childPid <= 0) return;
  (void)kill(-childPid, SIGTERM);
  TM_Delay(1000);
  (void)kill(-childPid, SIGKILL);
  int status = 0;
  if (waitpid(childPid, &status, WNOHANG) == childPid) return;
  char state = 0;
  if (OM_GetProcessState(childPid, &state) == 0) {
    if (state == 'D') ROOT_LogText(ROOT_LOG_WARN, "The child process(%d) is in uninterruptible status.", childPid);
  } else if (waitpid(childPid, &status, WNOHANG) == childPid) {
    return;
  }
  // SIGKILL is pending: the child goes as soon as it leaves the kernel, so waiting here leaves no zombie.
  while (waitpid(childPid, &status, 0) < 0 && errno == EINTR) {
  }
}

int OM_WaitChild(pid_t childPid, int *readFd, unsigned timeoutSec, int *exitCode, char *output, size_t outputSize,
                 OM_ChildCheckFn checkFn, void *checkArg) {
  unsigned long long limitMs = (unsigned long long)timeoutSec * 1000ULL;
  unsigned long long startMs = Root_GetMilliSecond();
  int epollFd = readFd != nullptr ? CreateEpollFor(*readFd) : -1;
  size_t fill = 0;
  if (output != nullptr && outputSize > 0) output[0] = '\0';

  int status = 0;
  bool ended = false;
  bool reapFailed = false;
  int reapErr = 0;
  bool eof = false;
  for (unsigned pass = 0;; ++pass) {
    if (epollFd >= 0 && !eof && ReadStep(epollFd, *readFd, output, outputSize, &fill) == 0) {
      // End of output: the child is exiting, so the back-off starts again from its short pauses.
      eof = true;
      pass = 0;
    }
    pid_t r = waitpid(childPid, &status, WNOHANG);
    if (r == childPid || r < 0) {
      if (r < 0) {
        if (errno == EINTR) continue;
        reapFailed = true;
        reapErr = errno;
      } else {
        ended = true;
      }
      if (epollFd >= 0) (void)ReadStep(epollFd, *readFd, output, outputSize, &fill);
      break;
    }
    if (limitMs != 0 && Root_GetMilliSecond() - startMs >= limitMs) break;
    if (checkFn != nullptr && checkFn(childPid, checkArg) != 0) break;
    // The pause ends early when the child writes or closes its output (it usually does so as it exits),
    // so a short script is collected without waiting out the back-off.
    unsigned pause = g_WaitChildIntervalMsTbl[pass < 12 ? pass : 12];
    struct epoll_event ev;
    if (epollFd >= 0 && !eof && pause > 0) {
      (void)epoll_wait(epollFd, &ev, 1, (int)pause);
    } else {
      TM_Delay(pause);
    }
  }
  unsigned long long usedMs = Root_GetMilliSecond() - startMs;
  if (epollFd >= 0) {
    if (limitMs == 0 || usedMs < limitMs) DrainPipe(epollFd, *readFd, output, outputSize, &fill, startMs, limitMs);
    (void)epoll_ctl(epollFd, EPOLL_CTL_DEL, *readFd, nullptr);
    close(epollFd);
  }
  if (reapFailed) {
    ROOT_LogText(ROOT_LOG_ERROR, "Wait child %d failed - err number = %d, err string = %s", childPid, reapErr,
                 Root_ErrText(reapErr));
    OM_KillChild(childPid);
    return ROOT_CHILD_WAIT_FAILED;
  }
  if (!ended) {
    ROOT_LogText(ROOT_LOG_ERROR, "The child %d executes timeout(settime:%llu ms, usedtime:%llu ms).", childPid,
                 limitMs, usedMs);
    OM_KillChild(childPid);
    return ROOT_CHILD_TIMEOUT;
  }
  return OM_GetExitStatus(status, exitCode);
}

int Root_ReadBufByCmd(const char *cmd, unsigned timeoutSec, char *output, size_t outputSize, int *exitCode) {
  if (cmd == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "(ASSERTION FAILURE) v_pcCmd is False, return(RET_ERR)!");
    return ROOT_CHILD_NOT_STARTED;
  }
  int fds[2] = {-1, -1};
  if (Root_CreatePipe(fds) != 0) {
    int e = errno;
    ROOT_LogText(ROOT_LOG_ERROR, "Create child process failed - err number = %d, err string = %s", e, Root_ErrText(e));
    return ROOT_CHILD_NOT_STARTED;
  }
  unsigned long long before = Root_GetMilliSecond();
  pid_t pid = vfork();
  if (pid == 0) {
    // The child shares the parent's memory until exec: only system calls here, no lock, no allocation,
    // no log line.
    Root_ChildResetSignals();
    int w = fds[1];
    if (fds[0] < 3 && fds[0] != w) close(fds[0]);
    if (w > 3) close_range(3, (unsigned)w - 1, 0);
    close_range((unsigned)(w < 3 ? 3 : w + 1), ~0U, 0);
    if (w != STDOUT_FILENO) {
      dup2(w, STDOUT_FILENO);  // dup2 clears close-on-exec on the copy
      close(w);
    } else {
      fcntl(w, F_SETFD, 0);
    }
    execl("/bin/bash", "bash", "-c", cmd, (char *)nullptr);
    _exit(127);
  }
  if (pid < 0) {
    int e = errno;
    ROOT_LogText(ROOT_LOG_ERROR, "Create child process failed - err number = %d, err string = %s", e, Root_ErrText(e));
    close(fds[0]);
    close(fds[1]);
    return ROOT_CHILD_NOT_STARTED;
  }
  unsigned long long used = Root_GetMilliSecond() - before;
  if (used > 1000) ROOT_LogText(ROOT_LOG_WARN, "call vfork use time: %llu.", used);
  close(fds[1]);
  int code = -1;
  int rc = OM_WaitChild(pid, &fds[0], timeoutSec, &code, output, outputSize, nullptr, nullptr);
  close(fds[0]);
  if (exitCode != nullptr) *exitCode = rc == ROOT_CHILD_EXITED ? code : -1;
  if (rc == ROOT_CHILD_EXITED && code == 0) return 0;
  ROOT_LogText(ROOT_LOG_ERROR, "The child %d executes (%s) failed, return(%d,%d).", pid, cmd, rc,
               rc == ROOT_CHILD_EXITED ? code : -1);
  return rc != ROOT_CHILD_EXITED ? rc : code;
}

int RootReadShellAnswer(const char *answer, char *value, size_t size, int *result) {
  if (answer == nullptr || value == nullptr || size < 2 || result == nullptr) return -1;
  char pattern[64] = {0};
  if (snprintf_s(pattern, sizeof(pattern), sizeof(pattern) - 1, "result=%%lld;value=%%%zu[^;]s", size - 1) < 0) return -1;
  long long number = 0;
  value[0] = '\0';
  int fields = sscanf_s(answer, pattern, &number, value, size);
  // A result beyond an int must not wrap to 0, which reads as success.
  if (fields == 2) *result = number >= INT_MIN && number <= INT_MAX ? (int)number : -1;
  return fields;
}

int RootShellOperateFixedCmd(int *scriptRet, char *respValue, size_t respBufSize, unsigned timeoutSec,
                             const char *cmd) {
  if (cmd == nullptr || *cmd == '\0' || respValue == nullptr || respBufSize == 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "invalid input param");
    return -1;
  }
  if (RootCheckShellCmdForSafe(cmd) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "invalid command[%s] to be executed", cmd);
    return -1;
  }
  size_t outSize = respBufSize + ROOT_SHELL_RESP_EXTRA;
  std::unique_ptr<char[]> out(new (std::nothrow) char[outSize]());
  if (!out) {
    ROOT_LogText(ROOT_LOG_ERROR, "malloc for shell receive buffer failed");
    return -1;
  }
  int exitCode = -1;
  int rc = Root_ReadBufByCmd(cmd, timeoutSec, out.get(), outSize, &exitCode);
  if (rc != ROOT_CHILD_NOT_STARTED && scriptRet != nullptr) *scriptRet = exitCode;
  if (rc != 0) return -1;

  if (respBufSize < 2) {
    ROOT_LogText(ROOT_LOG_ERROR, "constract shell scanf format failed: %d, buf size: %zu", -1, respBufSize);
    return -1;
  }
  int answered = 0;
  int fields = RootReadShellAnswer(out.get(), respValue, respBufSize, &answered);
  if (fields != 2) {
    ROOT_LogText(ROOT_LOG_ERROR, "sacnf shell resp failed: %d, command: %s, response: %s", fields, cmd, out.get());
    return -1;
  }
  if (scriptRet != nullptr) *scriptRet = answered;
  if (answered == 0) return 0;
  ROOT_LogText(ROOT_LOG_ERROR, "run shell command failed: %d, command: %s, response: %s", answered, cmd, out.get());
  return answered;
}

int RootShellOperateCmdArgList(int *scriptRet, char *respValue, size_t respBufSize, unsigned timeoutSec,
                               const char *cmdFmt, ...) {
  if (cmdFmt == nullptr || *cmdFmt == '\0') {
    ROOT_LogText(ROOT_LOG_ERROR, "Invalid input param");
    return -1;
  }
  std::unique_ptr<char[]> cmd(new (std::nothrow) char[ROOT_SHELL_CMD_LEN]());
  if (!cmd) {
    ROOT_LogText(ROOT_LOG_ERROR, "Allocate memory for command failed");
    return -1;
  }
  va_list ap;
  va_start(ap, cmdFmt);
  int n = vsnprintf_s(cmd.get(), ROOT_SHELL_CMD_LEN, ROOT_SHELL_CMD_LEN - 1, cmdFmt, ap);
  va_end(ap);
  if (n <= 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Constract command failed");
    return -1;
  }
  int rc = RootShellOperateFixedCmd(scriptRet, respValue, respBufSize, timeoutSec, cmd.get());
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Scanf the response failed: %d, cmd: %s, response: %s", rc, cmd.get(),
                 respValue != nullptr ? respValue : "null");
    return -1;
  }
  return 0;
}
