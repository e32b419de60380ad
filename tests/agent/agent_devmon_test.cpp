// The device monitor's start-up step in a whole agent: its table over the sandbox's device tree, and a
// start-up that stops when the table cannot be built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

class AgentDevmon : public ::testing::Test {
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
  // The sub-health log's files, separated ones included.
  std::string SubHealthLog() const {
    std::string all;
    std::string dir = box_.Path("/var/log/oam/uvo/run");
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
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

TEST_F(AgentDevmon, PreStepBuildsTheDeviceTable) {
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("(18:DevMonPre) successed"); }, 30s)) << box_.RunLog();
  // The devices of the sandbox's tree, with their kinds and planes, reach the sub-health log.
  EXPECT_TRUE(WaitFor([&] {
    std::string log = SubHealthLog();
    return log.find("net dev eth0: type 1, link 1, storage_net_type 1") != std::string::npos &&
           log.find("net dev eth1: type 1, link 1, storage_net_type 0") != std::string::npos;
  }, 30s)) << SubHealthLog();
  EXPECT_EQ(std::string::npos, SubHealthLog().find("net dev lo:"));
}

TEST_F(AgentDevmon, StartUpStopsWhenTheTableCannotBeBuilt) {
  ASSERT_EQ(unlink(box_.Path("/proc/net/dev").c_str()), 0);
  agent_.Launch();
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("(18:DevMonPre) failed."); }, 60s)) << box_.RunLog();
  // The daemon ends there: no later step runs.
  if (agent_.Adopt(5s)) {
    EXPECT_TRUE(WaitFor([&] { return !agent_.Alive(); }, 30s));
  }
  EXPECT_FALSE(box_.RunLogHas("(19:UpgradeFlag) start."));
}

}  // namespace
}  // namespace agent_prog
