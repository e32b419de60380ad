// The device monitor in a whole agent: its start-up step's table over the sandbox's device tree, a
// start-up that stops when the table cannot be built, the late start on a RoCE node, link and storm
// watches over a veth pair, and an active-backup bond's member roles.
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
// other end down is seen by the device monitor, which sends NIC down-fast after its threshold, NIC down
// after its own, and, once the port is up again, the down-fast recovery; all reach the sub-health
// manager as NIC records. Three ups in one flapping window raise flapping, which then holds back NIC
// down but not NIC down-fast. In the same run the pause-storm monitor of eth0 (an Ethernet node) sees
// its state go to 2, turns flow control off once and raises the storm, then clears it at state 1.
// Thresholds are shortened through conf/devmon.conf (1 s, 200 ms; the flapping window is made long so
// that no window ends within the case). NIC down's recovery (at least 60 s) is left to the unit cases,
// and so are the protocol counters of an active bond member (their rings take tens of intervals); the
// bond member-role message has its own case below. The agent's start and sub-health start-up take most
// of the case's 30 to 60 s.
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
                "\nnic_down_fast_threshold=200\nnic_down_fast_recover_threshold=200\nnic_down_threshold=1\n"
                "nic_flash_window_interval=600\n");
  std::string cfg = ReadFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"));
  const std::string unconfirmed = "notify_storage_ip_family_flag=0";
  size_t at = cfg.find(unconfirmed);
  ASSERT_NE(at, std::string::npos);
  WriteFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"),
            cfg.replace(at, unconfirmed.size(), "notify_storage_ip_family_flag=1"));
  box_.AddReply("sub_health_handler.sh query_need_monitor_port result=0;value=eth0;");  // watched: eth0
  // Both planes Ethernet: the pause-storm monitor runs over the ports of its list, eth0 alone.
  box_.AddReply("network_command.sh get_network_type?* result=0;value=Ethernet;");
  box_.AddReply("network_command.sh net_op?get_storage_phy_port?1 result=0;value=eth0=1;");
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});  // the sub-health thread's 30 s pause lasts 300 ms
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_TRUE(WaitFor([&] { return SubHealthLog().find("connect to dev_mon success") != std::string::npos; }, 60s))
      << SubHealthLog();
  ASSERT_TRUE(WaitFor([&] { return SubHealthLog().find("set nic_down switch, value(1)") != std::string::npos; }, 60s))
      << SubHealthLog();
  auto count = [&](const std::string &what) {
    std::string log = SubHealthLog();
    size_t n = 0;
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  };
  const std::string down_fast_sent = "[nic_down_fast][down_event] eth0 nic down send";
  const std::string down_sent = "[nic_down] eth0 nic down send";
  const std::string link_down = "nic eth0: link down", link_up = "nic eth0: link up";
  // Takes the peer down or up and waits until the device monitor has taken the change.
  auto peer = [&](bool up) {
    size_t seen = count(up ? link_up : link_down);
    std::string cmd = std::string("ip link set nrvpeer0 ") + (up ? "up" : "down");
    if (system(cmd.c_str()) != 0) return false;
    return WaitFor([&] { return count(up ? link_up : link_down) > seen; }, 30s);
  };

  ASSERT_TRUE(peer(false)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return count(down_fast_sent) > 0; }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return count("[nic_down_fast_merge]eth0") > 0; }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return count(down_sent) > 0; }, 30s)) << SubHealthLog();
  // The sub-health manager holds both marks in its record of eth0.
  EXPECT_TRUE(WaitFor([&] {
    return count("nic_down=0x80000001,nic_down_fast=0x80000001") > 0;
  }, 30s)) << SubHealthLog();
  ASSERT_TRUE(peer(true)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] {
    return count("[nic_down_fast][up_event] eth0 nic down recover send") > 0;
  }, 30s)) << SubHealthLog();
  // A port coming up is written down for the free-ARP sender.
  EXPECT_NE(ReadFile(box_.Path("/opt/kelvane/agent/tmp/down_device")).find("eth0 "), std::string::npos);

  // Two more bounces: the third up in the window is flapping, which reaches the manager.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(peer(false)) << SubHealthLog();
    ASSERT_TRUE(peer(true)) << SubHealthLog();
  }
  EXPECT_TRUE(WaitFor([&] { return count("[nic_flash]nic eth0 flash") > 0; }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return count("nic_flash=0x80000001") > 0; }, 30s)) << SubHealthLog();
  // While flapping, a down port is sent as down-fast again (once each pass), but no more as down.
  ASSERT_TRUE(peer(false)) << SubHealthLog();
  size_t downs = count(down_sent), fast = count(down_fast_sent);
  EXPECT_TRUE(WaitFor([&] { return count(down_fast_sent) >= fast + 2; }, 30s)) << SubHealthLog();
  EXPECT_EQ(count(down_sent), downs) << SubHealthLog();
  ASSERT_TRUE(peer(true)) << SubHealthLog();

  // A pause storm on eth0: state 2 turns its flow control off once and raises the storm; state 1
  // clears it.
  std::filesystem::create_directories(box_.Path("/run/qorlin/pause_storm"));
  WriteFile(box_.Path("/run/qorlin/pause_storm/eth0"), "2\n");
  const std::string off = "network_command.sh [net_op] [disable_phy_port_pfc] [eth0=1] [1]\n";
  EXPECT_TRUE(WaitFor([&] {
    return count("SEND PFC STORM EVENT PACK. nic=eth0 pfc_flag=1, type=1") > 0;
  }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return count("pause_storm=0xc0000000") > 0; }, 30s)) << SubHealthLog();
  size_t cleared = count("pause_storm=0x80000000");
  WriteFile(box_.Path("/run/qorlin/pause_storm/eth0"), "1\n");
  EXPECT_TRUE(WaitFor([&] {
    return count("SEND PFC STORM EVENT PACK. nic=eth0 pfc_flag=0, type=1") > 0;
  }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return count("pause_storm=0x80000000") > cleared; }, 30s)) << SubHealthLog();
  std::string calls = ReadFile(box_.Path("/calls"));
  size_t offs = 0;
  for (size_t p = calls.find(off); p != std::string::npos; p = calls.find(off, p + 1)) ++offs;
  EXPECT_EQ(offs, 1u) << calls;
}

// An active-backup bond in a whole agent: bond0 over eth0 and eth1 (a veth pair in the test's own
// namespace), its status file and its sysfs files under the root (the kernel's slave query reads those
// under a sandbox root). The device monitor's HA thread finds the active member and sends the member
// roles (tag 53) to the sub-health manager, which takes them into its bond record; moving
// active_slave to eth1 sends the new roles. The HA thread waits for the storage pool (5-s steps) and
// the agent's start takes most of the case's 30 to 60 s.
TEST_F(AgentDevmon, NewActiveBondMemberReachesTheSubHealthManager) {
  // A veth pair needs a network namespace of our own, which only root may make: CI runs as root.
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root for a network namespace";
  ASSERT_EQ(system("ip link set lo up && ip link add eth0 type veth peer name eth1 && ip link set eth0 up && "
                   "ip link set eth1 up && ip link add bond0 type veth peer name nrvpeer0 && ip link set bond0 up && "
                   "ip link set nrvpeer0 up"),
            0);
  int devmon_port = PickPortPair();
  ASSERT_GT(devmon_port, 0);
  WriteFile(box_.Path("/opt/kelvane/agent/conf/devmon.conf"), "devmon_port=" + std::to_string(devmon_port) + "\n");
  std::string cfg = ReadFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"));
  const std::string unconfirmed = "notify_storage_ip_family_flag=0";
  size_t at = cfg.find(unconfirmed);
  ASSERT_NE(at, std::string::npos);
  WriteFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"),
            cfg.replace(at, unconfirmed.size(), "notify_storage_ip_family_flag=1"));
  // The bond is a device of the kernel list too.
  std::string dev = ReadFile(box_.Path("/proc/net/dev"));
  WriteFile(box_.Path("/proc/net/dev"),
            dev + " bond0:    4000      40    0    0    0     0          0         0     4000      40    0    0    0     0 "
                  "      0          0\n");
  box_.AddReply("sub_health_handler.sh get_all_net_dev_name result=0;value=eth0@eth1@bond0;");
  box_.AddReply("sub_health_handler.sh query_nic_link_type?bond0 result=0;value=Ethernet;");
  std::filesystem::create_directories(box_.Path("/proc/net/bonding"));
  WriteFile(box_.Path("/proc/net/bonding/bond0"),
            "Bonding Mode: fault-tolerance (active-backup)\nSlave Interface: eth0\nSlave Interface: eth1\n");
  std::filesystem::create_directories(box_.Path("/sys/class/net/bond0/bonding"));
  WriteFile(box_.Path("/sys/class/net/bond0/bonding/slaves"), "eth0 eth1\n");
  WriteFile(box_.Path("/sys/class/net/bond0/bonding/active_slave"), "eth0\n");
  box_.AddReply("sub_health_handler.sh query_need_monitor_port result=0;value=bond0@eth0@eth1;");
  box_.AddReply("sub_health_handler.sh query_bond_detail_info?bond0 bond0@3.7.1@fault-tolerance (active-backup)@layer2@2@eth0@eth1");
  box_.AddReply("sub_health_handler.sh query_storage_bond_and_type result=0;value=bond0=0=0@;");
  box_.AddReply("sub_health_handler.sh query_bond_relation_ip?bond0* result=0;value=127.0.0.1;");
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});  // the sub-health thread's 30 s pause lasts 300 ms
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  auto seen = [&](const std::string &what) { return SubHealthLog().find(what) != std::string::npos; };
  EXPECT_TRUE(WaitFor([&] { return seen("bond(bond0) active_port=eth0"); }, 90s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return seen("bond(bond0) nic(eth0) role(1)(0 slave 1 active)"); }, 30s)) << SubHealthLog();
  WriteFile(box_.Path("/sys/class/net/bond0/bonding/active_slave"), "eth1\n");
  EXPECT_TRUE(WaitFor([&] { return seen("bond(bond0) active_port=eth1"); }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return seen("bond(bond0) nic(eth1) role(1)(0 slave 1 active)"); }, 30s)) << SubHealthLog();
  EXPECT_TRUE(seen("bond(bond0) nic(eth0) role(0)(0 slave 1 active)")) << SubHealthLog();
}

}  // namespace
}  // namespace agent_prog
