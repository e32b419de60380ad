// Test support: a network namespace of the test process's own with its loop-back up, so that a test
// may bind the device monitor's fixed port (and, through pick_port.h, a UDP port of a case's own); and
// the device monitor's loop-back server driven by a dispatch pump thread of the test.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_ctrl.h"
#include "peerowner/peer_owner_fixture.h"
#include "pick_port.h"

namespace devmon_test {

using peer_test::OwnNetworkNamespace;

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
