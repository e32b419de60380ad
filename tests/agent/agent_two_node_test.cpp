// The service-node monitor step and the two-node isolation step of a started agent, and the isolation
// switch's tool commands on a board that supports it. Each case has its own agent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

class AgentTwoNode : public ::testing::Test {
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
  std::string Journal() const { return ReadFile(box_.Path("/var/log/alarm_journal")); }

  Sandbox box_;
  AgentProcess agent_{&box_};
  int port_ = 0;
};

// Board 4 with the switch off: the step clears the isolation alarm; 0x531 answers "off", 0x532 "on"
// turns it on and 0x531 then answers "on".
TEST_F(AgentTwoNode, IsolationStepAndSwitchCommands) {
  box_.AddReply("norvane_agent_handle.sh load_baseboard_type* result=0;value=4;");
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  EXPECT_TRUE(WaitFor([&] { return Journal().find("id=0x1EA62009E") != std::string::npos; }))
      << "no isolation alarm: " << Journal();
  EXPECT_NE(Journal().find("type=clear(1) id=0x1EA62009E"), std::string::npos) << Journal();

  RunResult off = MgmtOverTls(box_, "0x531");
  ASSERT_TRUE(off.Exited(0)) << off.out << off.err;
  EXPECT_EQ(off.out.rfind("status=0 length=4", 0), 0u) << off.out;
  EXPECT_NE(off.out.find("body=6f666600"), std::string::npos) << off.out;
  RunResult set = MgmtOverTls(box_, "0x532", {"--body-text", "on"});
  ASSERT_TRUE(set.Exited(0)) << set.out << set.err;
  EXPECT_EQ(set.out.rfind("status=0 length=0", 0), 0u) << set.out;
  RunResult on = MgmtOverTls(box_, "0x531");
  EXPECT_NE(on.out.find("body=6f6e00"), std::string::npos) << on.out;
  EXPECT_NE(ReadFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_conf")).find("2node_isolate_switch=1"),
            std::string::npos);
}

// A refused service-node monitor ends start-up at its step (a service step: in the daemon, whose
// verdict the launcher waits for and ends with); no later step runs.
TEST_F(AgentTwoNode, RefusedMonitorEndsStartUp) {
  mkdir(box_.Path("/var/run/olm").c_str(), 0755);
  WriteFile(box_.Path("/var/run/olm/init_fail"), "");
  const int status = agent_.Launch();
  EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  // The launcher's status comes once the start's lines are written.
  EXPECT_TRUE(box_.RunLogHas("UVO_INIT: Init uvo service step (3:UvoOlm) failed.")) << box_.RunLog();
  EXPECT_FALSE(box_.RunLogHas("step (4:StoragePoolConf)")) << box_.RunLog();
}

}  // namespace
}  // namespace agent_prog
