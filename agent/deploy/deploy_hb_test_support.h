// Test support of the deployment starts: the deployment fixture with the monitor thread's epoll set
// made for each case, the heartbeat writer process, and a hook that writes start records into a
// real FIFO at a chosen virtual poll and drains them with the monitor's own drain step.
#pragma once

#include <sys/epoll.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "deploy_test_support.h"
#include "supervision/heartbeat_test_support.h"

namespace node_deploy_test {

// One start record for a FIFO: process name, parameter, writer options.
struct StartRecord {
  std::string name, para, opts;
};

class StartTest : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    if (g_monitor_epoll_fd >= 0) close(g_monitor_epoll_fd);  // a case table sets up again
    g_monitor_epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(g_monitor_epoll_fd, 0);
    init_joined_osd_instances();
    set_joined_osd_fifo_fd(-1);
    start_process_status_tbl_init();
    TEST_set_joined_osd_pause_ms(0);
  }
  void TearDown() override {
    nrv_wait_clock_on_sleep(nullptr);
    close(g_monitor_epoll_fd);
    g_monitor_epoll_fd = -1;
    DeployTest::TearDown();
  }
  static std::string FifoPath(const std::string &file) { return root_->Path("/opt/kelvane/agent/fifo/" + file); }
  // Lines of ROOT/calls holding text.
  static int CallsWith(const std::string &text) {
    int n = 0;
    for (const std::string &l : CallLines()) n += l.find(text) != std::string::npos;
    return n;
  }
  // Before the virtual poll p (from 1) reads, the writer puts each record of poll p into fifo
  // (name, para, options) and the drain step reads them.
  void FeedAtPolls(const std::string &fifo, std::map<int, std::vector<StartRecord>> by_poll) {
    nrv_wait_clock_on_sleep([this, fifo, by_poll, poll = 0](unsigned long) mutable {
      auto it = by_poll.find(++poll);
      if (it == by_poll.end()) return;
      // Drained record by record: a FIFO holds some 440 records.
      for (const StartRecord &r : it->second) {
        EXPECT_EQ(writer_.Write(FifoPath(fifo), r.name, r.para, r.opts), "ok");
        while (monitor_wait_and_drain() > 0) {
        }
      }
    });
  }
  supervision_test::HbWriter writer_;
};

}  // namespace node_deploy_test
