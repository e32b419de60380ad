// The disk health watch in a running agent: the system-disk SMART monitor's thread starts with the
// agent, checks the laid node's system disks and raises the SMART alarm of a failing one.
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

  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_ = std::make_unique<AgentProcess>(&box_);
};

// Laying and starting take seconds; the monitor runs every second here (its period set in the disk
// monitor file) and its disks come from the system-disk record, which the metadisk thread refreshes
// every 10 seconds: the waits allow a few of those.
TEST_F(AgentDiskHealth, SystemDiskSmartMonitorRaisesTheAlarmOfAFailingDisk) {
  ASSERT_EQ("", LayAndStart(box_, *agent_, [&] {
              AppendFile(box_.Path("/opt/kelvane/agent/conf/disk_monitor.cfg"), "sys_smart_check_period=1\n");
              std::string net = ReadFile(box_.Path("/opt/network/network_config.ini"));
              size_t at = net.find("om_ip=127.0.0.1");
              ASSERT_NE(at, std::string::npos);
              net.replace(at, 15, "om_ip=127.0.0.2");  // alarms are not sent from a loop-back manager address
              WriteFile(box_.Path("/opt/network/network_config.ini"), net);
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

}  // namespace
}  // namespace agent_prog
