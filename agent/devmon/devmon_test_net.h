// Test support: a network namespace of the test process's own with its loop-back up, so that a test
// may bind the device monitor's fixed port; and the device monitor's loop-back server driven by a
// dispatch pump thread of the test.
#pragma once

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_ctrl.h"
#include "peerowner/sock_diag.h"

namespace devmon_test {

// Moves the process (its calling thread and the threads it starts later) into a new network
// namespace with "lo" up. False when the kernel refuses (not root).
inline bool OwnNetworkNamespace() {
  static int done = -1;
  if (done != -1) return done == 1;
  done = 0;
  if (unshare(CLONE_NEWNET) != 0) return false;
  sock_diag_thread_drop();  // a socket opened before answers for the namespace left behind
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  strcpy(ifr.ifr_name, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  done = ok ? 1 : 0;
  return ok;
}

inline void RaiseFileLimit(rlim_t want) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < want) {
    rl.rlim_cur = want < rl.rlim_max ? want : rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

class Pump {
 public:
  void Start() {
    stop_ = false;
    thread_ = std::thread([this] {
      while (!stop_.load()) nrv_dev_mon_dispatch(10);
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~Pump() { Stop(); }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace devmon_test
