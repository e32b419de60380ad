// The resource monitors of a whole agent: the "DfxStatMonitor" step starts the collectors and the
// NIC-load timer, whose evaluation raises the NIC-load alarm for a port over its mark; the
// "MonitorRocState" step runs the RoCE check at once.
#include <gtest/gtest.h>

#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

// The agent's start takes most of the case's few seconds; the NIC-load period is set to 1 s.
TEST(AgentResourceMonitor, NicLoadTimerRaisesTheAlarmOfABusyPort) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  std::string why = LayAndStart(box, agent, [&] {
    // A node address that is not the loop-back text, else no NIC-load alarm may name the node.
    std::string ini_path = box.Path("/opt/network/network_config.ini");
    std::string ini = ReadFile(ini_path);
    size_t om = ini.find("om_ip=127.0.0.1");
    ASSERT_NE(om, std::string::npos) << ini;
    ini.replace(om, std::string("om_ip=127.0.0.1").size(), "om_ip=127.0.0.2");
    WriteFile(ini_path, ini);
    std::string dfx_path = box.Path("/opt/kelvane/agent/conf/norvane_agent_dfx_conf");
    std::string dfx = ReadFile(dfx_path);
    size_t at = dfx.find("net_mon_interval=60");
    ASSERT_NE(at, std::string::npos) << dfx;
    dfx.replace(at, std::string("net_mon_interval=60").size(), "net_mon_interval=1");
    WriteFile(dfx_path, dfx);
    box.AddReply("norvane_agent_handle.sh dfx_operate?check_stat_cmd_exist?sar result=0;value=");
    box.AddReply("norvane_agent_handle.sh dfx_operate?net_stat result=0;value=port_name=eth3@speed_load=950@"
                 "speed_max=1000");
    agent.SetEnv({"NORVANE_TEST_SECOND_MS=10"});  // the pause after stopping the collectors lasts 10 ms
  });
  ASSERT_EQ(why, "");
  std::string journal = box.Path("/var/log/alarm_journal");
  EXPECT_TRUE(WaitFor([&] {
    std::string j = ReadFile(journal);
    return j.find("type=raise(0) id=0xF02320001") != std::string::npos &&
           j.find("location=\"127.0.0.2;eth3;95.00%;80%\"") != std::string::npos;
  })) << ReadFile(journal) << box.RunLog();
  std::string calls = ReadFile(box.Path("/calls"));
  EXPECT_NE(calls.find("norvane_agent_handle.sh [dfx_operate] [start_stat] [net_stat_start] [1]"), std::string::npos)
      << calls;
  EXPECT_NE(calls.find("RoCE_monitor.sh ["), std::string::npos) << calls;
  agent.Kill();
  ExpectNoSanitizerReport(box);
}

}  // namespace
}  // namespace agent_prog
