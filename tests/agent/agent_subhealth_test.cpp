// Network sub-health in a whole agent: once the storage IP family is confirmed, the "NetSubHealth" step
// starts the device monitor, connects to its loop-back port and delivers the eight switches in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

class AgentSubhealth : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    port_ = PickPortPair();
    ASSERT_GT(port_, 0);
    std::string why;
    ASSERT_TRUE(box_.Lay(port_, &why)) << why;
  }
  void TearDown() override {
    agent_.Kill();
    ExpectNoSanitizerReport(box_);
  }
  std::string SubHealthLog() const {
    std::string all;
    for (const auto &e : std::filesystem::directory_iterator(box_.Path("/var/log/oam/uvo/run"))) {
      if (e.path().filename().string().find("norvane_agent_subhealth.log") != std::string::npos) {
        all += ReadFile(e.path().string());
      }
    }
    return all;
  }
  Sandbox box_;
  AgentProcess agent_{&box_};
  int port_ = 0;
};

TEST_F(AgentSubhealth, SwitchesReachTheDeviceMonitorInOrder) {
  // The device monitor on a port of this test's own, and the storage IP family confirmed.
  int devmon_port = PickPortPair();
  ASSERT_GT(devmon_port, 0);
  std::ofstream(box_.Path("/opt/kelvane/agent/conf/devmon.conf")) << "devmon_port=" << devmon_port << "\n";
  std::string cfg = ReadFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"));
  size_t at = cfg.find("notify_storage_ip_family_flag=0");
  ASSERT_NE(at, std::string::npos);
  cfg.replace(at, std::string("notify_storage_ip_family_flag=0").size(), "notify_storage_ip_family_flag=1");
  std::ofstream(box_.Path("/opt/kelvane/agent/conf/network.cfg")) << cfg;
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});  // the start-up thread's 30 s pause lasts 300 ms

  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("NetSubHealth) successed"); }, 60s)) << box_.RunLog();
  const char *order[] = {"set sub_health switch, value(1)",  "set udp_check switch, value(1)",
                         "set conn_detect switch, value(1)", "set pfc_storm switch, value(1)",
                         "set pause_storm switch, value(1)", "set local_drop switch, value(1)",
                         "set nic_down switch, value(1)",    "set speed_down switch, value(1)"};
  EXPECT_TRUE(WaitFor([&] { return SubHealthLog().find(order[7]) != std::string::npos; }, 60s)) << SubHealthLog();
  std::string log = SubHealthLog();
  size_t last = 0;
  for (const char *line : order) {
    size_t pos = log.find(line, last);
    EXPECT_NE(pos, std::string::npos) << line;
    if (pos != std::string::npos) last = pos;
  }
  EXPECT_NE(log.find("connect to dev_mon success"), std::string::npos);
}

}  // namespace
}  // namespace agent_prog
