// The flush a crash path may call: no lock, no allocation, only atomics and fdatasync.
//
// Every line is handed to the kernel (fflush) before the library's lock is released, so what a signal
// handler can still do for the files is to push the kernel's pages to the disk. The descriptors live in
// a fixed table of atomics beside the lock-held map of tvlog.cpp.
#include <unistd.h>

#include <atomic>

#include "tvlog.h"
#include "tvlog_fds.h"

namespace {

constexpr int kFdSlots = 64;  // module files at once; more are written, only not synced here
std::atomic<int> g_fd_plus_one[kFdSlots];  // 0: empty (zero-initialised, so usable before any constructor)

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the table");

}  // namespace

void tvlog_fds_track(int fd) {
  if (fd < 0) return;
  for (std::atomic<int> &slot : g_fd_plus_one) {
    int empty = 0;
    if (slot.compare_exchange_strong(empty, fd + 1)) return;
  }
}

void tvlog_fds_untrack(int fd) {
  for (std::atomic<int> &slot : g_fd_plus_one) {
    int mine = fd + 1;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

int tvlog_flush_signal_safe(void) {
  int synced = 0;
  for (std::atomic<int> &slot : g_fd_plus_one) {
    const int v = slot.load();
    if (v != 0 && fdatasync(v - 1) == 0) ++synced;
  }
  return synced;
}
