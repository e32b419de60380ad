#include "mdc_start.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "deploy_hb_test_support.h"
#include "handlers/cluster_info_entries.h"
#include "supervision/heartbeat_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

class MdcStart : public node_deploy_test::StartTest {
 protected:
  static std::string MdcFifo() { return FifoPath("_MDC"); }
  void SetUp() override {
    StartTest::SetUp();
    // The entry starts at 0, so a later "1" can only come from the start under test.
    ASSERT_EQ(set_norvane_cluster_mdc_info(0), 0);
  }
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
    // Turns the row into what FeedAtPolls takes: a list of records per poll number, each with
    // "flag=0 " put before the row's text.
    std::map<int, std::vector<node_deploy_test::StartRecord>> feed;
    for (const auto &[poll, opts] : c.records) feed[poll].push_back({"MDC", "", "flag=0 " + opts});
    FeedAtPolls("_MDC", feed);
    EXPECT_EQ(start_add_mdc_monitor(), c.status);
    // One poll costs 2000 ms of virtual time, so a start seen at poll 3 gives 6000 and a full
    // timeout 30 * 2000 = 60000. A failed start command returns before the first wait and gives 0.
    EXPECT_EQ(nrv_wait_clock_ms(), c.waited_ms);
    EXPECT_EQ(CallsWith("[add_mdc]"), c.starts) << Calls();
    // The start FIFO is deleted; a supervised MDC has the monitor's own again.
    EXPECT_EQ(access(MdcFifo().c_str(), F_OK), c.status == 0 ? 0 : -1);
    process_node_s *node = nullptr;
    // The monitor record exists exactly when the start succeeded; a failed start must leave
    // neither the record nor the cluster entry.
    EXPECT_EQ(check_process_in_memory_no_safe("MDC", "", &node) == 0, c.status == 0);
    EXPECT_EQ(ClusterKey("mdc_status"), c.status == 0 ? "1" : "0");
    // Without a heartbeat each of the 30 polls falls back to the status script, and a script that
    // reports a running MDC still does not count as started.
    if (c.records.empty() && c.status == DA_ERR_START_PROCESS_TIMEOUT) {
      EXPECT_EQ(CallsWith("[monitor_process] [mdc_status]"), 30);
    }
    TearDown();
  }
}

TEST_F(MdcStart, SuccessRunsTheStartThenSupervisesAndBacksUp) {
  FeedAtPolls("_MDC", {{1, {{"MDC", "", "flag=0 retcode=0 detail=0"}}}});
  ASSERT_EQ(start_add_mdc_monitor(), 0);
  std::vector<std::string> order;
  // Keeps just the start command and the backups, since the calls in between are not part of the
  // order being checked.
  for (const std::string &l : CallLines()) {
    if (l.find("[add_mdc]") != std::string::npos || l.find("refresh_usb") != std::string::npos) order.push_back(l);
  }
  // The monitor file is backed up before the cluster information file, and both come after the
  // start.
  const std::vector<std::string> want = {
      "norvane_agent_handle.sh [add_mdc] [/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg] [0]",
      node_deploy_test::kUsbMon, node_deploy_test::kUsbInfo};
  EXPECT_EQ(order, want) << Calls();
  EXPECT_NE(File().find("MDC"), std::string::npos) << File();
}

}  // namespace
