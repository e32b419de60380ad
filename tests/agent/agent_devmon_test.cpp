// The device monitor in a whole agent: its start-up step's table over the sandbox's device tree, a
// start-up that stops when the table cannot be built, the late start on a RoCE node, link and storm
// watches over a veth pair, and an active-backup bond's member roles.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <string.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "monitor_port.h"
#include "own_network.h"
#include "manager/stand_in_manager.h"
#include "peer_node/fake_peer_node.h"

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
  // The sub-health log's files, separated ones included, read as the harness reads them: the agent's
  // first log tick renames the file while the case runs, and a listing read before the rename and a
  // file opened after it hold none of its lines.
  std::string SubHealthLog() const { return box_.SubHealthLog(); }
  // How often text stands in the sub-health log (a line repeated per event counts once each time).
  size_t SubHealthCount(const std::string &text) const {
    std::string log = SubHealthLog();
    size_t n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }
  // The device monitor and its UDP echo server on ports of the case's own, the monitor's held by the
  // case until its late start, at the call of the case's planes (monitor_port.h), is about to bind it,
  // and the storage IP family confirmed, so that the late start follows the agent's start.
  void LateStartAtOnce(const char *held = kHoldPlaneTypes) {
    std::string why;
    ASSERT_TRUE(devmon_.Take(box_, &why, held)) << why;
    echo_port_ = PickUdpPort();
    ASSERT_GT(echo_port_, 0);
    AppendFile(box_.Path("/opt/kelvane/agent/conf/devmon.conf"),
               "devmon_echo_port=" + std::to_string(echo_port_) + "\n");
    std::string cfg = ReadFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"));
    const std::string unconfirmed = "notify_storage_ip_family_flag=0";
    size_t at = cfg.find(unconfirmed);
    ASSERT_NE(at, std::string::npos);
    WriteFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"),
              cfg.replace(at, unconfirmed.size(), "notify_storage_ip_family_flag=1"));
  }
  // Once the late start waits at the gate, lets go of the monitor's port for its bind.
  void HandOverMonitorPort() {
    ASSERT_TRUE(devmon_.HandOver()) << "the device monitor's start never came to its gate\n" << SubHealthLog();
  }
  // Starts the stand-in management service and points the agent at it (127.0.0.2).
  void UseManager(nrv_test::StandInManager *manager) {
    nrv_test::ManagerOptions mopt;
    mopt.cert_file = box_.Path("/manager/manager.crt");
    mopt.key_file = box_.Path("/manager/manager.key");
    ASSERT_TRUE(manager->Start(mopt)) << manager->Error();
    std::string ini = ReadFile(box_.Path("/opt/network/network_config.ini"));
    size_t at = ini.find("service_float_ip=127.0.0.1");
    ASSERT_NE(at, std::string::npos) << ini;
    ini.replace(at, std::string("service_float_ip=127.0.0.1").size(), "service_float_ip=127.0.0.2");
    WriteFile(box_.Path("/opt/network/network_config.ini"), ini);
    std::string conf_path = box_.Path("/opt/kelvane/agent/conf/norvane_agent_conf");
    std::string conf = ReadFile(conf_path);
    size_t port_at = conf.find("\nnorvane_manager_port=");
    ASSERT_NE(port_at, std::string::npos) << conf;
    size_t port_end = conf.find('\n', port_at + 1);
    conf.replace(port_at, port_end - port_at, "\nnorvane_manager_port=" + std::to_string(manager->port()));
    WriteFile(conf_path, conf);
  }
  // The agent's inet sockets, one "table address:port" a line.
  std::string Sockets() const {
    std::string all;
    for (const AgentProcess::InetSocket &so : agent_.InetSockets()) {
      all += so.table + " " + so.address + ":" + std::to_string(so.port) + "\n";
    }
    return all;
  }
  // A sandbox binds loop-back addresses only: every inet socket of the agent is on 127.0.0.0/8 or ::1,
  // whatever the plan or the scripts named, among them the UDP echo server on its port.
  void ExpectOnLoopBackOnly() {
    const std::vector<AgentProcess::InetSocket> sockets = agent_.InetSockets();
    const std::string listed = Sockets();
    EXPECT_FALSE(sockets.empty());
    bool echo = false;
    for (const AgentProcess::InetSocket &so : sockets) {
      EXPECT_TRUE(so.address.rfind("127.", 0) == 0 || so.address == "::1") << so.address << " in\n" << listed;
      echo = echo || (so.table == "udp" && so.address == "127.0.0.1" && so.port == echo_port_);
    }
    EXPECT_TRUE(echo) << "no echo server on 127.0.0.1:" << echo_port_ << " in\n" << listed;
    EXPECT_EQ(SubHealthCount("start_udp_server fail"), 0u) << SubHealthLog();
  }
  Sandbox box_;
  AgentProcess agent_{&box_};
  int port_ = 0;
  OwnMonitorPort devmon_;  // LateStartAtOnce's, or a case's own
  int echo_port_ = 0;      // LateStartAtOnce's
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
  const int status = agent_.Launch();
  EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  // The launcher's status comes once the start's lines are written: it ended there, no later step ran.
  EXPECT_TRUE(box_.RunLogHas("(18:DevMonPre) failed.")) << box_.RunLog();
  EXPECT_FALSE(box_.RunLogHas("step (19:UpgradeFlag)"));
}

// The late start (sub-health confirms the storage family) on a node whose back end is RoCE and whose
// front end is Ethernet: the NIC plugin's error timer starts and the automatic QoS set-up hands the
// back-end ports to the ping-mesh library, which records the call in the sandbox. The sockets the late
// start opened keep to loop-back however the plan and the scripts name the node's addresses: the front
// end's UDP echo server, for which the script names the unspecified address, on the sandbox's echo port
// at once (no retry of the late start), and the ping-mesh responder of the back end's storage address,
// a host's own. The agent answers.
TEST_F(AgentDevmon, LateStartOnRoceStartsTheNicPluginAndSetsUpQos) {
  // The responder binds the ping mesh's fixed port, which another run's case (or the ping mesh's unit
  // cases) on this machine binds too.
  if (const std::string shared = NrvOwnNetwork(); !shared.empty()) std::cerr << "runs in " << shared << "\n";
  ASSERT_NO_FATAL_FAILURE(LateStartAtOnce(kHoldRoceBackEndSource));
  std::filesystem::create_directories(box_.Path("/etc"));
  WriteFile(box_.Path("/etc/infra_ostrinos"), "");  // a storage node's system
  WriteFile(box_.Path("/opt/kelvane/agent/conf/node_storage_ip"), "node_storage_ip=192.0.2.20\n");
  box_.AddReply("sub_health_handler.sh get_net_type?FE_NET result=0;value=Ethernet;");
  box_.AddReply("sub_health_handler.sh get_net_type?BE_NET result=0;value=RoCE=0;");
  box_.AddReply("sub_health_handler.sh query_local_storage_ip_by_type?1 result=0;value=0.0.0.0;");
  box_.AddReply("network_command.sh net_op?get_storage_phy_port?0 result=0;value=eth1=100GE@eth2=100GE;");
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});  // the sub-health thread's 30 s pause lasts 300 ms

  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_NO_FATAL_FAILURE(HandOverMonitorPort());
  EXPECT_TRUE(WaitFor([&] { return SubHealthLog().find("nic_plugin: error timer") != std::string::npos; }, 60s))
      << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(box_.Path("/calls")).find("autoqos_heuristic_main [eth1=0] [eth2=0]\n") != std::string::npos;
  }, 60s)) << SubHealthLog();
  EXPECT_EQ(SubHealthLog().find("autoqos_heuristic_main failed"), std::string::npos);

  EXPECT_TRUE(SubHealthCount("start udpserver for ping successful") > 0) << SubHealthLog();
  ASSERT_TRUE(WaitFor([&] { return SubHealthCount("[RoCE_SHM_INIT] roce_ping_init success!") > 0; }, 60s))
      << SubHealthLog();
  ExpectOnLoopBackOnly();
  EXPECT_NE(Sockets().find("udp 127.0.0.1:10950\n"), std::string::npos) << Sockets();  // the responder
  RunResult answer = MgmtOverTls(box_, "0xF4C", {});
  EXPECT_TRUE(answer.Exited(0) && answer.out.rfind("status=0 ", 0) == 0) << answer.out << answer.err;
}

// A watched port's carrier, for real: the test process (and so the agent it starts) enters a network
// namespace of its own in which the sandbox's front-end port eth0 is one end of a veth pair. Taking the
// other end down is seen by the device monitor, which sends NIC down-fast after its threshold, NIC down
// after its own, and, once the port is up again, the down-fast recovery; all reach the sub-health
// manager as NIC records. Three ups in one flapping window raise flapping, which then holds back NIC
// down but not NIC down-fast. In the same run the pause-storm monitor of eth0 (an Ethernet node) sees
// its state go to 2, turns flow control off once and raises the storm, then clears it at state 1.
// Thresholds are shortened through conf/devmon.conf (1 s, 200 ms; the flapping window is the longest
// allowed, 600 checks). NIC down's recovery (at least 60 s) is left to the unit cases,
// and so are the protocol counters of an active bond member (their rings take tens of intervals); the
// bond member-role message has its own case below. The agent's start and sub-health start-up take most
// of the case's 30 to 60 s.
TEST_F(AgentDevmon, VethCarrierLossReachesTheSubHealthManagerAsNicDownFast) {
  // A veth pair needs a network namespace of our own, which only root may make: CI runs as root.
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root for a network namespace";
  ASSERT_EQ(system("ip link set lo up && ip link add eth0 type veth peer name nrvpeer0 && ip link set eth0 up && "
                   "ip link set nrvpeer0 up"),
            0);
  std::string why;
  ASSERT_TRUE(devmon_.Take(box_, &why)) << why;
  AppendFile(box_.Path("/opt/kelvane/agent/conf/devmon.conf"),
             "nic_down_fast_threshold=200\nnic_down_fast_recover_threshold=200\nnic_down_threshold=1\n"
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
  // A second of 30 ms: the sub-health thread's 30 s pause lasts 0.9 s, and a flapping window of 600
  // checks 18 s, so that three bounces fit in one even on a loaded machine (they took 8 s there).
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=30"});
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_NO_FATAL_FAILURE(HandOverMonitorPort());
  ASSERT_TRUE(WaitFor([&] { return SubHealthLog().find("connect to dev_mon success") != std::string::npos; }, 60s))
      << SubHealthLog();
  ASSERT_TRUE(WaitFor([&] { return SubHealthLog().find("set nic_down switch, value(1)") != std::string::npos; }, 60s))
      << SubHealthLog();
  const std::string down_fast_sent = "[nic_down_fast][down_event] eth0 nic down send";
  const std::string down_sent = "[nic_down] eth0 nic down send";
  const std::string link_down = "nic eth0: link down", link_up = "nic eth0: link up";
  // Takes the peer down or up and waits until the device monitor has taken the change.
  auto peer = [&](bool up) {
    size_t seen = SubHealthCount(up ? link_up : link_down);
    std::string cmd = std::string("ip link set nrvpeer0 ") + (up ? "up" : "down");
    if (system(cmd.c_str()) != 0) return false;
    return WaitFor([&] { return SubHealthCount(up ? link_up : link_down) > seen; }, 30s);
  };

  ASSERT_TRUE(peer(false)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return SubHealthCount(down_fast_sent) > 0; }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return SubHealthCount("[nic_down_fast_merge]eth0") > 0; }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return SubHealthCount(down_sent) > 0; }, 30s)) << SubHealthLog();
  // The sub-health manager holds both marks in its record of eth0.
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthCount("nic_down=0x80000001,nic_down_fast=0x80000001") > 0;
  }, 30s)) << SubHealthLog();
  ASSERT_TRUE(peer(true)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthCount("[nic_down_fast][up_event] eth0 nic down recover send") > 0;
  }, 30s)) << SubHealthLog();
  // A port coming up is written down for the free-ARP sender.
  EXPECT_NE(ReadFile(box_.Path("/opt/kelvane/agent/tmp/down_device")).find("eth0 "), std::string::npos);

  // More bounces: the third up in one window is flapping, which reaches the manager. The windows are
  // fixed spans of checks (every 600th check starts one), so a window may end between two ups; the
  // ups after it count in the next window, and the bouncing goes on until flapping is seen. The short
  // wait only decides whether to bounce once more: a late flapping line after an extra bounce is the same.
  for (int i = 0; i < 8 && SubHealthCount("[nic_flash]nic eth0 flash") == 0; ++i) {
    ASSERT_TRUE(peer(false)) << SubHealthLog();
    ASSERT_TRUE(peer(true)) << SubHealthLog();
    if (i >= 1) (void)WaitFor([&] { return SubHealthCount("[nic_flash]nic eth0 flash") > 0; }, 2s);
  }
  EXPECT_TRUE(WaitFor([&] { return SubHealthCount("[nic_flash]nic eth0 flash") > 0; }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return SubHealthCount("nic_flash=0x80000001") > 0; }, 30s)) << SubHealthLog();
  // While flapping, a down port is sent as down-fast again (once each pass), but no more as down.
  ASSERT_TRUE(peer(false)) << SubHealthLog();
  size_t downs = SubHealthCount(down_sent), fast = SubHealthCount(down_fast_sent);
  EXPECT_TRUE(WaitFor([&] { return SubHealthCount(down_fast_sent) >= fast + 2; }, 30s)) << SubHealthLog();
  EXPECT_EQ(SubHealthCount(down_sent), downs) << SubHealthLog();
  ASSERT_TRUE(peer(true)) << SubHealthLog();

  // A pause storm on eth0: state 2 turns its flow control off once and raises the storm; state 1
  // clears it.
  std::filesystem::create_directories(box_.Path("/run/qorlin/pause_storm"));
  WriteFile(box_.Path("/run/qorlin/pause_storm/eth0"), "2\n");
  const std::string off = "network_command.sh [net_op] [disable_phy_port_pfc] [eth0=1] [1]\n";
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthCount("SEND PFC STORM EVENT PACK. nic=eth0 pfc_flag=1, type=1") > 0;
  }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return SubHealthCount("pause_storm=0xc0000000") > 0; }, 30s)) << SubHealthLog();
  size_t cleared = SubHealthCount("pause_storm=0x80000000");
  WriteFile(box_.Path("/run/qorlin/pause_storm/eth0"), "1\n");
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthCount("SEND PFC STORM EVENT PACK. nic=eth0 pfc_flag=0, type=1") > 0;
  }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return SubHealthCount("pause_storm=0x80000000") > cleared; }, 30s)) << SubHealthLog();
  // Flow control is turned off once per change of the port's state to 2 (the sub-health log's
  // "old_stat=…, new_stat=2"): once here, unless a port recovery or a rebuilt port list after the
  // flapping above started the port's state anew, as seen once on a loaded machine.
  std::string calls = ReadFile(box_.Path("/calls"));
  size_t offs = 0;
  for (size_t p = calls.find(off); p != std::string::npos; p = calls.find(off, p + 1)) ++offs;
  const std::string to_fault = "[pfc_storm] nic=eth0, type=1, old_stat=";
  size_t faults = SubHealthCount(to_fault + "0, new_stat=2") + SubHealthCount(to_fault + "1, new_stat=2");
  EXPECT_GE(offs, 1u) << calls;
  EXPECT_EQ(offs, faults) << calls << SubHealthLog();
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
  ASSERT_NO_FATAL_FAILURE(LateStartAtOnce());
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
  ASSERT_NO_FATAL_FAILURE(HandOverMonitorPort());
  auto seen = [&](const std::string &what) { return SubHealthLog().find(what) != std::string::npos; };
  EXPECT_TRUE(WaitFor([&] { return seen("bond(bond0) active_port=eth0"); }, 90s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return seen("bond(bond0) nic(eth0) role(1)(0 slave 1 active)"); }, 30s)) << SubHealthLog();
  WriteFile(box_.Path("/sys/class/net/bond0/bonding/active_slave"), "eth1\n");
  EXPECT_TRUE(WaitFor([&] { return seen("bond(bond0) active_port=eth1"); }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return seen("bond(bond0) nic(eth1) role(1)(0 slave 1 active)"); }, 30s)) << SubHealthLog();
  EXPECT_TRUE(seen("bond(bond0) nic(eth0) role(0)(0 slave 1 active)")) << SubHealthLog();
}

// Storage links probed by a whole agent: in a network namespace of its own, the node's storage address
// 10.201.0.1 on its loop-back device and the fake peer node on loop-back addresses, answering ICMP at
// 127.0.0.2 (kernel) and UDP at 127.0.0.3 (its echo, on the sandbox's echo port). A check list names both
// from 10.201.0.1: on the front-end plane (an active-backup bond, stand-in) ICMP, on the back-end plane
// (an 802.3ad bond) UDP from the eight source ports. A sandbox binds loop-back addresses only: the probe
// controls of 10.201.0.1 are on 127.0.0.1, and so is the one echo server of both planes, for which the
// script names the unspecified address and 10.201.0.1. The new links pass detection and are probed on
// the 80-s schedule; silencing the peer gives type-5 events of 100 % for both at the stand-in management
// service, and restoring it returns them from detection to probing. Versions v2 (the UDP peer omitted)
// and v3 (no peer) drop the links, and with none left the controls close. The device monitor's ticks and
// detection waits run on the test clock (a second lasts 10 ms): the 80-s windows take under a second;
// the agent's start and the late start take most of the case's 20 to 60 s.
TEST_F(AgentDevmon, SilencedPeerIsReportedAsTotalDropAndComesBackFromDetection) {
  // The fixed probe ports and the peer's ICMP switch need a network namespace of our own, which only
  // root may make: CI runs as root.
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root for a network namespace";
  ASSERT_EQ(system("ip link set lo up && ip addr add 10.201.0.1/32 dev lo"), 0);
  ASSERT_NO_FATAL_FAILURE(LateStartAtOnce(kHoldBackEndEcho));
  nrv_test::FakePeerNode peer;
  ASSERT_TRUE(peer.StartHere(BinDir() + "/nrv_fake_peer", "127.0.0.3", echo_port_)) << peer.Error();
  box_.AddReply("sub_health_handler.sh query_local_storage_ip_by_type?1 result=0;value=0.0.0.0;");
  box_.AddReply("sub_health_handler.sh query_local_storage_ip_by_type?0 result=0;value=10.201.0.1;");

  std::string cfg = ReadFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"));
  // Two addresses a plane: a plane's ping events reach the management service only when its storage
  // port is not a single one.
  for (const char *key : {"cluster_port_number=\"", "storage_port_number=\""}) {
    size_t n = cfg.find(key);
    ASSERT_NE(n, std::string::npos) << key;
    cfg[n + strlen(key)] = '2';
  }
  WriteFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"), cfg);
  box_.AddReply("sub_health_handler.sh get_net_type?* result=0;value=Ethernet;");  // both planes TCP
  // Both ports are bonds (stand-in): eth0 (front end) active-backup, whose links are probed over ICMP,
  // eth1 (back end) 802.3ad, whose links are probed over UDP.
  std::filesystem::create_directories(box_.Path("/proc/net/bonding"));
  WriteFile(box_.Path("/proc/net/bonding/eth0"), "");
  WriteFile(box_.Path("/proc/net/bonding/eth1"), "");
  box_.AddReply("sub_health_handler.sh query_bond_detail_info?eth0 "
                "eth0@3.7.1@fault-tolerance (active-backup)@layer2@2@eth0a@eth0b");
  box_.AddReply("sub_health_handler.sh query_bond_detail_info?eth1 "
                "eth1@3.7.1@IEEE 802.3ad Dynamic link aggregation@layer3+4@2@eth1a@eth1b");

  nrv_test::StandInManager manager;
  ASSERT_NO_FATAL_FAILURE(UseManager(&manager));

  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_NO_FATAL_FAILURE(HandOverMonitorPort());
  ASSERT_TRUE(WaitFor([&] { return SubHealthLog().find("set speed_down switch, value(1)") != std::string::npos; }, 60s))
      << SubHealthLog();

  // A check list of entries from 10.201.0.1: a plane and its peer (none for an empty peer).
  struct Entry {
    uint8_t plane;
    const char *peer;
  };
  auto apply = [&](const char *version, const std::vector<Entry> &entries) {
    std::string list(52, '\0');
    memcpy(list.data(), version, strlen(version));
    uint32_t n = static_cast<uint32_t>(entries.size());
    memcpy(list.data() + 16, &n, 4);
    for (const Entry &e : entries) {
      std::string head(100, '\0'), remote(64, '\0');
      memcpy(head.data(), "10.201.0.1", 10);
      uint32_t peers = e.peer[0] != '\0' ? 1 : 0;
      memcpy(head.data() + 64, &peers, 4);
      head[68] = static_cast<char>(e.plane);
      memcpy(remote.data(), e.peer, strlen(e.peer));
      list += peers != 0 ? head + remote : head;
    }
    std::string hex;
    for (unsigned char c : list) {
      static const char *d = "0123456789abcdef";
      hex += d[c >> 4];
      hex += d[c & 15];
    }
    RunResult taken = MgmtOverTls(box_, "0xF15", {"--version", "22", "--body-hex", hex});
    return taken.Exited(0) && taken.out.rfind("status=0 length=0", 0) == 0;
  };
  ASSERT_TRUE(apply("v1", {{1, "127.0.0.2"}, {0, "127.0.0.3"}})) << SubHealthLog();

  // UDP probes the peer answered, and ICMP echo replies this namespace (the agent's) received.
  auto answered = [&] {
    std::string a = peer.Ask("answered");
    return a.rfind("ok ", 0) == 0 ? std::stol(a.substr(3)) : -1L;
  };
  auto echo_replies = [] {
    std::string snmp = ReadFile("/proc/net/snmp");
    size_t names = snmp.find("Icmp: "), values = snmp.find("Icmp: ", names + 1);
    if (names == std::string::npos || values == std::string::npos) return -1L;
    std::istringstream n(snmp.substr(names, snmp.find('\n', names) - names));
    std::istringstream v(snmp.substr(values, snmp.find('\n', values) - values));
    std::string name, value;
    while (n >> name && v >> value) {
      if (name == "InEchoReps") return std::stol(value);
    }
    return -1L;
  };
  // Both links probed: the peer's UDP answers and the echo replies keep growing.
  auto both_probed = [&](const char *when) {
    long udp = answered(), icmp = echo_replies();
    EXPECT_TRUE(WaitFor([&] { return answered() > udp + 200 && echo_replies() > icmp + 20; }, 60s))
        << when << ": " << answered() << " UDP, " << echo_replies() << " ICMP\n" << SubHealthLog();
  };
  const std::string back_icmp = "[conn_detect] local=10.201.0.1 recv remote=127.0.0.2 pkt";
  const std::string back_udp = "[conn_detect] local=10.201.0.1 recv remote=127.0.0.3 pkt";
  // New links are answered in detection and then probed over several 80-s windows.
  ASSERT_TRUE(WaitFor([&] { return SubHealthCount(back_icmp) > 0 && SubHealthCount(back_udp) > 0; }, 60s))
      << SubHealthLog();
  ASSERT_NO_FATAL_FAILURE(both_probed("new links"));

  // Items of type-5 events at the management service: remote address and drop value.
  auto drops = [&](const std::string &remote) {
    std::vector<uint32_t> out;
    for (const auto &r : manager.Requests()) {
      if (r.type != 5 || r.body.size() < 100) continue;
      for (size_t i = 100; i + 76 <= r.body.size(); i += 76) {
        if (strncmp(reinterpret_cast<const char *>(r.body.data() + i), remote.c_str(), 64) != 0) continue;
        uint32_t drop = 0;
        memcpy(&drop, r.body.data() + i + 64, 4);
        out.push_back(drop);
      }
    }
    return out;
  };
  auto total_drop = [&](const std::string &remote) {
    for (uint32_t d : drops(remote)) {
      if (d == 0xC0000064u) return true;  // reported, every probe lost
    }
    return false;
  };
  EXPECT_FALSE(total_drop("127.0.0.2"));
  EXPECT_FALSE(total_drop("127.0.0.3"));

  // Silence: both links are reported at 100 % and handed to detection.
  ASSERT_EQ(peer.Ask("stop"), "ok");
  EXPECT_TRUE(WaitFor([&] { return total_drop("127.0.0.2") && total_drop("127.0.0.3"); }, 60s)) << SubHealthLog();
  size_t icmp_back = SubHealthCount(back_icmp), udp_back = SubHealthCount(back_udp);

  // Restored: detection's requests are answered and both links return to probing.
  ASSERT_EQ(peer.Ask("start"), "ok");
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthCount(back_icmp) > icmp_back && SubHealthCount(back_udp) > udp_back;
  }, 60s)) << SubHealthLog();
  both_probed("restored");

  // The agent's sockets of the probe controls of 10.201.0.1, bound on loop-back: the UDP one on 10902
  // and the ICMP one.
  auto controls = [&] {
    bool udp = false, icmp = false;
    for (const AgentProcess::InetSocket &so : agent_.InetSockets()) {
      if (so.address != "127.0.0.1") continue;
      udp = udp || (so.table == "udp" && so.port == 10902);
      icmp = icmp || so.table == "raw" || so.table == "icmp";
    }
    return std::make_pair(udp, icmp);
  };
  EXPECT_EQ(controls(), std::make_pair(true, true)) << Sockets();
  ExpectOnLoopBackOnly();
  // Version v2 omits the UDP link, which goes; the ICMP link is still probed.
  ASSERT_TRUE(apply("v2", {{1, "127.0.0.2"}})) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return SubHealthCount("[uvi_ping_ls]del link remote=127.0.0.3") > 0; }, 30s))
      << SubHealthLog();
  long icmp = echo_replies();
  EXPECT_TRUE(WaitFor([&] { return echo_replies() > icmp + 20; }, 60s)) << echo_replies() << SubHealthLog();
  EXPECT_EQ(controls(), std::make_pair(true, true));  // a link is left: the controls stay
  // Version v3 names no peer: with no link left, every control closes.
  ASSERT_TRUE(apply("v3", {{1, ""}})) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return controls() == std::make_pair(false, false); }, 30s)) << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] { return SubHealthCount("[uvi_ping_ls]del link remote=127.0.0.2") > 0; }, 30s))
      << SubHealthLog();
}

// A changed LID in a whole agent on an InfiniBand back end (stand-ins: the plane's type, eth1 an
// InfiniBand port, its port record): the sub-health start-up loads LID 13; once the record says 14, the
// device monitor's port reload (every 120th tick of its InfiniBand timer, a minute) sends the 80-byte
// 2113 notice with the node's management address to the management service. The timer follows the test
// clock (a second lasts 10 ms); the agent's start and the late start make up most of the case's 20 to
// 60 s. A case of its own: its back end is InfiniBand, the silenced-peer case's an Ethernet bond.
TEST_F(AgentDevmon, ChangedInfiniBandLidReachesTheManagementService) {
  ASSERT_NO_FATAL_FAILURE(LateStartAtOnce(kHoldFrontEndEcho));
  nrv_test::StandInManager manager;
  ASSERT_NO_FATAL_FAILURE(UseManager(&manager));
  box_.AddReply("sub_health_handler.sh get_net_type?FE_NET result=0;value=Ethernet;");
  box_.AddReply("sub_health_handler.sh get_net_type?BE_NET result=0;value=InfiniBand;");
  box_.AddReply("sub_health_handler.sh query_nic_link_type?eth1 result=0;value=InfiniBand;");
  const std::string port = "ib_sub_health_check.sh load_ib_port_info result=0;value=ca_name=mlx0,node_guid=a1,lid=";
  box_.AddReply(port + "13,netdev=eth1,port=1,port_guid=b2,port_type=0;");
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_NO_FATAL_FAILURE(HandOverMonitorPort());
  ASSERT_TRUE(WaitFor([&] { return SubHealthLog().find("new-lid:13,") != std::string::npos; }, 60s))
      << SubHealthLog();
  auto notices = [&] {
    std::vector<nrv_test::ManagerRequest> out;
    for (const auto &r : manager.Requests()) {
      if (r.type == 2113) out.push_back(r);
    }
    return out;
  };
  // The first reload (the LID as loaded) has run when the pool-ready gate let the timer through.
  EXPECT_TRUE(notices().empty());

  box_.AddReply(port + "14,netdev=eth1,port=1,port_guid=b2,port_type=0;");
  ASSERT_TRUE(WaitFor([&] { return !notices().empty(); }, 60s)) << SubHealthLog();
  auto got = notices();
  ASSERT_EQ(got[0].body.size(), 80u);
  EXPECT_STREQ(reinterpret_cast<const char *>(got[0].body.data()), "127.0.0.1");  // /etc/node_manager_ip
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthLog().find("ib name:eth1, old-lid:13, new-lid:14,") != std::string::npos;
  }, 30s)) << SubHealthLog();
}

}  // namespace
}  // namespace agent_prog
