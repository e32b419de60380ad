// A test process that starts daemons (the agent, sorrelin) and is told to end from outside: Ctrl-C on a
// test run (SIGINT), a time limit that ends it (SIGTERM). The daemons are the process's children (it is
// a child subreaper), and the signal's default action would end the process alone, leaving them running
// with no one to stop them. With this, the signal kills the process's children first, then ends it by
// the same signal (its waiter sees it killed, as before).
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nrv_test {

namespace end_signal_internal {

inline std::atomic<pid_t> owner{0};  // the process the handler and its thread belong to
inline std::atomic<int> wake_fd{-1};  // the pipe's write end, written by the handler
inline std::atomic<bool> ending{false};

// Only what is safe in a handler: the work is the thread's. A child forked and not yet exec'd has the
// handler too; it takes the default action instead.
inline void OnSignal(int sig) {
  const int saved = errno;
  if (getpid() != owner.load()) {
    signal(sig, SIG_DFL);
    raise(sig);
  } else {
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!write(wake_fd.load(), &byte, 1);
  }
  errno = saved;
}

// The pids whose parent is this process (field 4 of /proc/PID/stat), zombies included.
inline std::vector<pid_t> Children() {
  std::vector<pid_t> kids;
  const pid_t self = getpid();
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return kids;
  while (dirent *e = readdir(proc)) {
    const pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    // Read plainly: a process that ends between the open and the read fails the read (ESRCH), which a
    // stream would throw for.
    char buf[512];
    ssize_t got = -1;
    const int fd = open((std::string("/proc/") + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      got = read(fd, buf, sizeof buf);
      close(fd);
    }
    const std::string stat(buf, got > 0 ? static_cast<size_t>(got) : 0);
    const size_t close_paren = stat.rfind(')');  // "<pid> (comm) <state> <ppid> ..."
    if (close_paren != std::string::npos && stat.size() > close_paren + 4 &&
        atoi(stat.c_str() + close_paren + 4) == self) {
      kids.push_back(pid);
    }
  }
  closedir(proc);
  return kids;
}

// Kills and reaps every child, again while there are any (a killed child's own children come to us,
// the subreaper).
inline void KillAndReapChildren() {
  for (int round = 0; round < 100; ++round) {
    const std::vector<pid_t> kids = Children();
    if (kids.empty()) break;
    for (pid_t kid : kids) kill(kid, SIGKILL);
    // Another thread may reap one first: its waitpid then fails at once.
    for (pid_t kid : kids) waitpid(kid, nullptr, 0);
  }
}

// KillAndReapChildren, then ends the process by sig.
inline void StopChildrenAndEnd(int sig) {
  ending = true;
  KillAndReapChildren();
  signal(sig, SIG_DFL);
  kill(getpid(), sig);
}

inline void Watch(int fd) {
  pthread_setname_np(pthread_self(), "end_signal");
  unsigned char byte = 0;
  ssize_t n;
  while ((n = read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (n == 1) StopChildrenAndEnd(byte);
}

}  // namespace end_signal_internal

// Makes the calling process the reaper of its orphaned descendants (a daemon it starts becomes its
// child) and has SIGINT and SIGTERM kill its children before they end it; a signal the process was
// started with ignored stays ignored. Idempotent per process: a child forked afterwards that calls it
// gets its own. Call it before starting any daemon.
inline void ReapChildrenOnEndSignal() {
  namespace in = end_signal_internal;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (in::owner.load() == getpid()) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  in::wake_fd = fds[1];
  in::ending = false;
  in::owner = getpid();
  std::thread(in::Watch, fds[0]).detach();
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = in::OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

// Kills and reaps every child of the calling process and, as it is their reaper, the children those
// leave (a killed daemon's scripts), so that none of them writes into a folder the test removes next.
inline void KillAndReapChildren() { end_signal_internal::KillAndReapChildren(); }

// True once SIGINT or SIGTERM came to a process set up by ReapChildrenOnEndSignal: start no more
// children, they would be left behind.
inline bool EndSignalled() { return end_signal_internal::ending.load(); }

}  // namespace nrv_test
