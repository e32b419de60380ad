#include "mdc_start.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>

#include <map>
#include <string>
#include <vector>

#include "deploy_test_support.h"
#include "handlers/cluster_info_entries.h"
#include "supervision/heartbeat_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using node_deploy_test::DeployTest;

// The MDC's start heartbeats come from the writer process through the real "_MDC" FIFO, drained by the
// monitor thread's own drain step at the virtual poll the case names.
class MdcStart : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    if (g_monitor_epoll_fd >= 0) close(g_monitor_epoll_fd);  // a case table sets up again
    g_monitor_epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(g_monitor_epoll_fd, 0);
    start_process_status_tbl_init();
    ASSERT_EQ(set_norvane_cluster_mdc_info(0), 0);
  }
  void TearDown() override {
    nrv_wait_clock_on_sleep(nullptr);
    close(g_monitor_epoll_fd);
    g_monitor_epoll_fd = -1;
    DeployTest::TearDown();
  }
  static std::string MdcFifo() { return root_->Path("/opt/kelvane/agent/fifo/_MDC"); }
  static int StartCalls() {
    int n = 0;
    for (const std::string &l : CallLines()) n += l.find("[add_mdc]") != std::string::npos;
    return n;
  }
  static int StatusCalls() {
    int n = 0;
    for (const std::string &l : CallLines()) n += l.find("[monitor_process] [mdc_status]") != std::string::npos;
    return n;
  }
  supervision_test::HbWriter writer_;
};

constexpr const char *kRunning = "norvane_agent_handle_monitor_process.sh monitor_process?mdc_status result=0;value=1;";

// Each case waits at most 30 virtual polls, each running the status script when no heartbeat came:
// up to a few seconds on a loaded machine.
TEST_F(MdcStart, StartSequences) {
  struct {
    const char *name;
    std::map<int, std::string> records;  // poll (from 1) -> start record written before it is read
    const char *reply;                   // an extra stand-in reply, or nullptr
    int status;
    int starts;  // runs of the start command
    unsigned long waited_ms;
  } const cases[] = {
      {"started at the third poll", {{3, "retcode=0 detail=0"}}, nullptr, 0, 1, 6000},
      {"started while running without heartbeat before", {{5, "retcode=0 detail=0"}}, kRunning, 0, 1, 10000},
      {"refused with its detail", {{1, "retcode=3 detail=777"}}, nullptr, 777, 1, 2000},
      {"failed with its detail", {{2, "retcode=1 detail=-12"}}, nullptr, -12, 1, 4000},
      {"retcode 4 gives the detail", {{1, "retcode=4 detail=33"}}, nullptr, 33, 1, 2000},
      {"aborted, started again, then started", {{2, "retcode=2 detail=9"}, {4, "retcode=0 detail=0"}}, nullptr, 0, 2, 8000},
      {"running without a heartbeat", {}, kRunning, DA_ERR_START_PROCESS_TIMEOUT, 1, 60000},
      {"never running", {}, nullptr, DA_ERR_START_PROCESS_TIMEOUT, 1, 60000},
      {"start command fails", {}, "norvane_agent_handle.sh add_mdc* result=1;value=failed;", DA_ERR_ADD_MDC, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.reply != nullptr) AddReply(c.reply);
    int poll = 0;
    nrv_wait_clock_on_sleep([&](unsigned long) {
      auto it = c.records.find(++poll);
      if (it == c.records.end()) return;
      EXPECT_EQ(writer_.Write(MdcFifo(), "MDC", "", "flag=0 " + it->second), "ok");
      EXPECT_EQ(monitor_wait_and_drain(), 1);
    });
    EXPECT_EQ(start_add_mdc_monitor(), c.status);
    EXPECT_EQ(nrv_wait_clock_ms(), c.waited_ms);
    EXPECT_EQ(StartCalls(), c.starts) << Calls();
    // The start FIFO is deleted; a supervised MDC has the monitor's own again.
    EXPECT_EQ(access(MdcFifo().c_str(), F_OK), c.status == 0 ? 0 : -1);
    process_node_s *node = nullptr;
    EXPECT_EQ(check_process_in_memory_no_safe("MDC", "", &node) == 0, c.status == 0);
    EXPECT_EQ(ClusterKey("mdc_status"), c.status == 0 ? "1" : "0");
    if (c.records.empty() && c.status == DA_ERR_START_PROCESS_TIMEOUT) {
      EXPECT_EQ(StatusCalls(), 30);
    }
    TearDown();
  }
}

TEST_F(MdcStart, SuccessRunsTheStartThenSupervisesAndBacksUp) {
  nrv_wait_clock_on_sleep([&](unsigned long) {
    EXPECT_EQ(writer_.Write(MdcFifo(), "MDC", "", "flag=0 retcode=0 detail=0"), "ok");
    monitor_wait_and_drain();
  });
  ASSERT_EQ(start_add_mdc_monitor(), 0);
  std::vector<std::string> order;
  for (const std::string &l : CallLines()) {
    if (l.find("[add_mdc]") != std::string::npos || l.find("refresh_usb") != std::string::npos) order.push_back(l);
  }
  const std::vector<std::string> want = {
      "norvane_agent_handle.sh [add_mdc] [/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg] [0]",
      node_deploy_test::kUsbMon, node_deploy_test::kUsbInfo};
  EXPECT_EQ(order, want) << Calls();
  EXPECT_NE(File().find("MDC"), std::string::npos) << File();
}

}  // namespace
