// The disk health watch in a running agent: the system-disk SMART monitor's thread starts with the
// agent, checks the laid node's system disks and raises the SMART alarm of a failing one; the CPU and
// inlet temperature thread of a baseboard-7 storage node powers the node off after three level-two
// readings.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

class AgentDiskHealth : public ::testing::Test {
 protected:
  void TearDown() override {
    agent_.reset();
    ExpectNoSanitizerReport(box_);
  }
  std::string Journal() const { return ReadFile(box_.Path("/var/log/alarm_journal")); }
  std::string Calls() const { return ReadFile(box_.Path("/calls")); }
  // Lines of the calls file that are exactly line.
  size_t CountCalls(const std::string &line) const {
    std::string calls = "\n" + Calls();
    size_t n = 0;
    for (size_t at = calls.find("\n" + line + "\n"); at != std::string::npos; at = calls.find("\n" + line + "\n", at + 1)) ++n;
    return n;
  }
  // Before the start: a disk health setting, and a manager address alarms are sent from (not loop-back).
  void Prepare(const std::string &monitor_setting) {
    AppendFile(box_.Path("/opt/kelvane/agent/conf/disk_monitor.cfg"), monitor_setting + "\n");
    std::string net = ReadFile(box_.Path("/opt/network/network_config.ini"));
    size_t at = net.find("om_ip=127.0.0.1");
    ASSERT_NE(at, std::string::npos);
    net.replace(at, 15, "om_ip=127.0.0.2");
    WriteFile(box_.Path("/opt/network/network_config.ini"), net);
  }

  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_ = std::make_unique<AgentProcess>(&box_);
};

// Laying and starting take seconds; the monitor runs every second here (its period set in the disk
// monitor file) and its disks come from the system-disk record, which the metadisk thread refreshes
// every 10 seconds: the waits allow a few of those.
TEST_F(AgentDiskHealth, SystemDiskSmartMonitorRaisesTheAlarmOfAFailingDisk) {
  ASSERT_EQ("", LayAndStart(box_, *agent_, [&] {
              Prepare("sys_smart_check_period=1");
              box_.AddReply("norvane_agent_handle.sh sysSmartCheck?/dev/sda result=0;value=2;");
              box_.AddReply("norvane_agent_handle.sh sysSmartCheck?/dev/sdb result=0;value=0;");
            }));
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("create smart system disk monitor service thread success"); }))
      << box_.RunLog();
  const std::string raise_a = "location=\"127.0.0.2;/dev/sda;smart exceed\"";
  const std::string clear_b = "location=\"127.0.0.2;/dev/sdb;smart exceed\"";
  EXPECT_TRUE(WaitFor([&] {
    std::string j = Journal();
    return j.find(raise_a) != std::string::npos && j.find(clear_b) != std::string::npos;
  }, 60s)) << Journal() << box_.RunLog();
  std::string journal = Journal();
  size_t a = journal.find(raise_a);
  ASSERT_NE(a, std::string::npos);
  size_t line = journal.rfind('\n', a);
  std::string raised = journal.substr(line == std::string::npos ? 0 : line + 1, journal.find('\n', a) - line);
  EXPECT_NE(raised.find("type=raise"), std::string::npos) << raised;
  EXPECT_NE(Calls().find("norvane_agent_handle.sh [sysSmartCheck] [/dev/sda]"), std::string::npos) << Calls();
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("send alarm success, disk name: /dev/sda"); })) << box_.RunLog();
}

// Laying and starting take seconds; the readings come every second here (the period set in the disk
// monitor file), and the window needs three of them.
TEST_F(AgentDiskHealth, ThreeLevelTwoReadingsPowerTheNodeOff) {
  ASSERT_EQ("", LayAndStart(box_, *agent_, [&] {
              Prepare("cpu_temp_check_period=1");
              WriteFile(box_.Path("/etc/infra_ostrinos"), "");  // a storage operating system
              box_.AddReply("norvane_agent_handle.sh load_baseboard_type* result=0;value=7;");
              box_.AddReply("norvane_agent_handle.sh getEnvTemp result=0;value=200@200;");
            }));
  EXPECT_TRUE(WaitFor([&] { return CountCalls("norvane_shutdown_node.sh") > 0; }, 60s)) << Calls() << box_.RunLog();
  EXPECT_GE(CountCalls("norvane_agent_handle.sh [getEnvTemp]"), 3u) << Calls();
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("send second level high temperature alarm."); })) << box_.RunLog();
  std::string journal = ReadFile(box_.Path("/var/log/alarm_journal"));
  EXPECT_NE(journal.find("type=raise(0) id=0x1001EA670001("), std::string::npos) << journal;
  // The loop flag is down: the temperature thread takes no further reading and shuts down only once.
  EXPECT_EQ(CountCalls("norvane_shutdown_node.sh"), 1u) << Calls();
}

}  // namespace
}  // namespace agent_prog
