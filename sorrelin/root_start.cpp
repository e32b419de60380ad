#include "root_start.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "nrv_root_start.h"
#include "root_log.h"
#include "root_path.h"
#include "start_fds.h"

namespace {

constexpr int kBadUsage = 2;
constexpr int kRefused = 1;

}  // namespace

int RootCheckStart(int argc) {
  if (argc > 1) {
    fprintf(stderr, "usage: sorrelin (takes no arguments; runs as root as a daemon; NORVANE_ROOT=DIR sorrelin runs "
                    "it in the sandbox root DIR)\n");
    return kBadUsage;
  }
  // As the agent: an empty variable meant to name a root must not start the daemon on the real paths,
  // and a root is used by its real path (the daemon works from "/", and the root scripts' command lines
  // carry it).
  static constexpr NrvRootStart kSorrelinRoot = {
      "sorrelin", "unset it to run on the node's real paths (as root), or set it to a sandbox root", true};
  if (nrv_root_settle(kSorrelinRoot) != 0) return kRefused;
  if (RootIsSandboxed()) return 0;
  if (geteuid() != 0) {
    fprintf(stderr, "sorrelin: must be started by root on the node's real paths (running as uid %u); "
                    "NORVANE_ROOT=DIR runs it in a sandbox root\n", (unsigned)geteuid());
    return kRefused;
  }
  return 0;
}

std::string RootPidFilePath() { return RootRooted(ROOT_RUN_LOG_DIR "/sorrelin.pid"); }

int RootLockPidFile() {
  const std::string path = RootPidFilePath();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    fprintf(stderr, "sorrelin: pid file %s: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    char pid[32] = {0};
    ssize_t n = pread(fd, pid, sizeof(pid) - 1, 0);
    pid[n > 0 ? n : 0] = '\0';
    pid[strcspn(pid, "\n")] = '\0';
    if (e == EWOULDBLOCK) {
      fprintf(stderr, "sorrelin: already running in this root: pid %s holds %s\n", pid[0] != '\0' ? pid : "(unknown)",
              path.c_str());
    } else {
      fprintf(stderr, "sorrelin: pid file %s: %s\n", path.c_str(), strerror(e));
    }
    close(fd);
    return -1;
  }
  // Kept across the daemon's fork, closed by nothing but the daemon's end.
  fcntl(fd, F_SETFD, 0);
  return fd;
}

int RootDetach(int pidFd) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child > 0) {
    char text[32];
    int n = snprintf(text, sizeof(text), "%d\n", (int)child);
    if (ftruncate(pidFd, 0) != 0 || pwrite(pidFd, text, (size_t)n, 0) != n) {
      fprintf(stderr, "sorrelin: writing pid file %s: %s\n", RootPidFilePath().c_str(), strerror(errno));
    }
    fprintf(stderr, "sorrelin: started as pid %d, logging to %s\n", (int)child, RootRooted(ROOT_RUN_LOG_FILE).c_str());
    _exit(0);
  }
  // As daemon(0, 0): a session of its own, "/" as working folder, no stream of whoever started it.
  (void)setsid();
  if (chdir("/") != 0) return -1;
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) (void)dup2(null, fd);
    if (null > 2) close(null);
  }
  const int closed = nrv_start_close_inherited_fds();
  if (closed > 0) {
    ROOT_LogText(ROOT_LOG_INFO, "descriptors sorrelin was started with above standard error, closed: %d", closed);
  }
  return 0;
}
