// Full-duplex runner: a command's standard input fed from a text, its standard output collected.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

#include "root_log.h"
#include "root_shell.h"
#include "safemem.h"
#include "vemra_service.h"

namespace {

// Writes the text in full, looping because a pipe may take only part of it at a time. The text
// "ab" goes out as 4 bytes: a, b, a line feed and a zero. A null input writes nothing, so the
// child sees end of file once the caller closes the pipe.
void WriteInput(int fd, const char *input) {
  if (input == nullptr) return;
  size_t len = strlen(input);
  // The input goes with a closing line feed when it has none, and always with its terminating zero.
  bool addLf = len == 0 || input[len - 1] != '\n';
  size_t total = len + (addLf ? 1 : 0) + 1;
  char *buf = static_cast<char *>(malloc(total));
  // Without a filled copy the loop below still sends the caller's own text and its terminating
  // zero, just without an added line feed.
  const char *data = input;
  size_t size = len + 1;
  if (buf == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to malloc(%d).", (int)total);
  } else {
    errno_t e = memcpy_s(buf, total, input, len);
    if (e != EOK) {
      ROOT_LogText(ROOT_LOG_ERROR, "Failed to memcpy_s, ret code=%d.", e);
    } else {
      if (addLf) buf[len] = '\n';
      buf[total - 1] = '\0';
      data = buf;
      size = total;
    }
  }
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int err = errno;
      ROOT_LogText(ROOT_LOG_ERROR, "Failed to write - err number = %d, err string = %s", err, Root_ErrText(err));
      break;
    }
    data += w;
    size -= (size_t)w;
  }
  free(buf);
}

// No time-out: read the output while waiting so the child never blocks on a full pipe.
int WaitWithoutLimit(OM_EXEC_PARAMS_S *p, int readFd) {
  size_t fill = 0;
  char scratch[512];
  if (p->output != nullptr && p->outSize > 0) p->output[0] = '\0';
  int result = 0;
  bool open = true;
  for (;;) {
    int status = 0;
    // Asking before draining matters: whatever the child wrote before it ended is already in the
    // pipe, so a last drain that does not wait still collects it.
    pid_t r = waitpid(p->childPid, &status, WNOHANG);
    bool ended = r == p->childPid;
    if (r < 0 && errno != EINTR) return ROOT_CHILD_WAIT_FAILED;
    while (open) {
      struct pollfd pfd = {readFd, POLLIN, 0};
      int n = poll(&pfd, 1, ended ? 0 : 10);
      if (n <= 0) break;
      char *dst = scratch;
      size_t room = sizeof(scratch);
      // One byte stays reserved for the terminating zero: outSize 8 keeps 7 bytes. Once that is
      // full, output goes to scratch and is dropped, so the child can go on writing.
      if (p->output != nullptr && p->outSize > 1 && fill < p->outSize - 1) {
        dst = p->output + fill;
        room = p->outSize - 1 - fill;
      }
      ssize_t got = read(readFd, dst, room);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        int e = errno;
        ROOT_LogText(ROOT_LOG_ERROR, "Failed to read - err number = %d, err string = %s", e, Root_ErrText(e));
        // A read failure ends the reading, not the waiting: the child is still waited for before
        // -1 is returned.
        result = -1;
        open = false;
        break;
      }
      if (got == 0) {
        open = false;
        break;
      }
      if (dst != scratch) {
        fill += (size_t)got;
        p->output[fill] = '\0';
      }
    }
    if (ended) {
      int code = -1;
      int rc = OM_GetExitStatus(status, &code);
      p->scriptRet = rc == ROOT_CHILD_EXITED ? code : -1;
      return result != 0 ? result : rc;
    }
    // With the output closed, poll no longer paces the loop, so this pause keeps it from spinning.
    if (!open) TM_Delay(10);
  }
}

}  // namespace

int Root_ExecFullDuplex(OM_EXEC_PARAMS_S *params) {
  if (params == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "(ASSERTION FAILURE) params is False, return(RET_ERR)!");
    return -1;
  }
  if (params->cmd == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "(ASSERTION FAILURE) params->cmd is False, return(RET_ERR)!");
    return -1;
  }
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (Root_CreatePipe(in) != 0 || Root_CreatePipe(out) != 0) {
    int e = errno;
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to create pipe - err number = %d, err string = %s", e, Root_ErrText(e));
    // Both pairs start at -1, so only the ends that exist are closed when a pipe could not be
    // made.
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) close(fd);
    }
    return -1;
  }
  pid_t pid = vfork();
  if (pid == 0) {
    // OM_ChildProc: system calls only until exec.
    Root_ChildResetSignals();
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // This closes the child's copies of the pipe ends too; a leftover in[1] would keep the child
    // from seeing end of file on its own input.
    close_range(3, ~0U, 0);
    if (params->argv != nullptr) {
      execv(params->cmd, params->argv);
    } else {
      execl("/bin/sh", "sh", "-c", params->cmd, (char *)nullptr);
    }
    // _exit skips exit handlers and stdio flushing, which after vfork would act on the parent's
    // memory.
    _exit(127);
  }
  if (pid < 0) {
    int e = errno;
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to vfork - err number = %d, err string = %s", e, Root_ErrText(e));
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    return -1;
  }
  // If out[1] stayed open here, the parent itself would count as a writer and the end of the
  // output would never show.
  close(in[0]);
  close(out[1]);
  params->childPid = pid;
  // A child that does not read its input must not kill the daemon with SIGPIPE: block it on this thread
  // for the write and take a pending one away before unblocking.
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  WriteInput(in[1], params->input);
  struct timespec zero = {0, 0};
  while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  // Ends the child's input, and has to come before the wait: a command that reads to the end would
  // otherwise not finish.
  close(in[1]);
  int rc;
  if (params->timeout != 0) {
    int code = -1;
    rc = OM_WaitChild(pid, &out[0], params->timeout, &code, params->output, params->outSize, nullptr, nullptr);
    params->scriptRet = rc == ROOT_CHILD_EXITED ? code : -1;
  } else {
    rc = WaitWithoutLimit(params, out[0]);
  }
  close(out[0]);
  return rc;
}
