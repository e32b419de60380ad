// Whether a thread of this process sleeps in a futex wait (on a lock another thread holds, or on a
// condition), read from /proc: for cases that must know a thread is blocked before they go on.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <fstream>
#include <string>

inline bool nrv_thread_waits_in_futex(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  in >> nr;  // "running" when it is in no system call
  return nr == SYS_futex;
}
