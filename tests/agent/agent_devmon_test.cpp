// The device monitor in a whole agent: its start-up step's table over the sandbox's device tree, a
// start-up that stops when the table cannot be built, and the late start on a RoCE node.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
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

// The late start (sub-health confirms the storage family) on a node whose back end is RoCE: the NIC
// plugin's error timer starts and the automatic QoS set-up hands the back-end ports to the ping-mesh
// library, which records the call in the sandbox.
TEST_F(AgentDevmon, LateStartOnRoceStartsTheNicPluginAndSetsUpQos) {
  int devmon_port = PickPortPair();
  ASSERT_GT(devmon_port, 0);
  WriteFile(box_.Path("/opt/kelvane/agent/conf/devmon.conf"), "devmon_port=" + std::to_string(devmon_port) + "\n");
  std::string cfg = ReadFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"));
  const std::string unconfirmed = "notify_storage_ip_family_flag=0";
  size_t at = cfg.find(unconfirmed);
  ASSERT_NE(at, std::string::npos);
  WriteFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"),
            cfg.replace(at, unconfirmed.size(), "notify_storage_ip_family_flag=1"));
  std::filesystem::create_directories(box_.Path("/etc"));
  WriteFile(box_.Path("/etc/infra_ostrinos"), "");  // a storage node's system
  box_.AddReply("sub_health_handler.sh get_net_type?BE_NET result=0;value=RoCE=0;");
  box_.AddReply("network_command.sh net_op?get_storage_phy_port?0 result=0;value=eth1=100GE@eth2=100GE;");
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});  // the sub-health thread's 30 s pause lasts 300 ms

  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  EXPECT_TRUE(WaitFor([&] { return SubHealthLog().find("nic_plugin: error timer") != std::string::npos; }, 60s))
      << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(box_.Path("/calls")).find("autoqos_heuristic_main [eth1=0] [eth2=0]\n") != std::string::npos;
  }, 60s)) << SubHealthLog();
  EXPECT_EQ(SubHealthLog().find("autoqos_heuristic_main failed"), std::string::npos);
}

// A watched port's carrier, for real: the test process (and so the agent it starts) enters a network
// namespace of its own in which the sandbox's front-end port eth0 is one end of a veth pair. Taking the
// other end down is seen by the device monitor, which sends NIC down-fast after its threshold and, once
// the port is up again, the recovery; both reach the sub-health manager as NIC records. Thresholds are
// shortened through conf/devmon.conf (200 ms); the agent's start and sub-health start-up take most of the
// case's 20 to 40 s.
TEST_F(AgentDevmon, VethCarrierLossReachesTheSubHealthManagerAsNicDownFast) {
  // A veth pair needs a network namespace of our own, which only root may make: CI runs as root.
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root for a network namespace";
  ASSERT_EQ(system("ip link set lo up && ip link add eth0 type veth peer name nrvpeer0 && ip link set eth0 up && "
                   "ip link set nrvpeer0 up"),
            0);
  int devmon_port = PickPortPair();
  ASSERT_GT(devmon_port, 0);
  WriteFile(box_.Path("/opt/kelvane/agent/conf/devmon.conf"),
            "devmon_port=" + std::to_string(devmon_port) +
                "\nnic_down_fast_threshold=200\nnic_down_fast_recover_threshold=200\n");
  std::string cfg = ReadFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"));
  const std::string unconfirmed = "notify_storage_ip_family_flag=0";
  size_t at = cfg.find(unconfirmed);
  ASSERT_NE(at, std::string::npos);
  WriteFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"),
            cfg.replace(at, unconfirmed.size(), "notify_storage_ip_family_flag=1"));
  box_.AddReply("sub_health_handler.sh query_need_monitor_port result=0;value=eth0;");  // watched: eth0
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});  // the sub-health thread's 30 s pause lasts 300 ms
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_TRUE(WaitFor([&] { return SubHealthLog().find("connect to dev_mon success") != std::string::npos; }, 60s))
      << SubHealthLog();
  ASSERT_TRUE(WaitFor([&] { return SubHealthLog().find("set nic_down switch, value(1)") != std::string::npos; }, 60s))
      << SubHealthLog();
  ASSERT_EQ(system("ip link set nrvpeer0 down"), 0);
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthLog().find("[nic_down_fast][down_event] eth0 nic down send") != std::string::npos;
  }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthLog().find("[nic_down_fast_merge]eth0") != std::string::npos;
  }, 30s)) << SubHealthLog();
  ASSERT_EQ(system("ip link set nrvpeer0 up"), 0);
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthLog().find("[nic_down_fast][up_event] eth0 nic down recover send") != std::string::npos;
  }, 30s)) << SubHealthLog();
}

}  // namespace
}  // namespace agent_prog
