// Network sub-health in a whole agent: once the storage IP family is confirmed, the "NetSubHealth" step
// starts the device monitor, connects to its loop-back port, delivers the eight switches in order,
// runs the management cycle and answers the resource-state query.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "devmon_fake/fake_devmon.h"
#include "grpc_manager/grpc_stand_in.h"
#include "manager/stand_in_manager.h"
#include "monitor_port.h"

namespace agent_prog {
namespace {

// Whether this process, and so the agent it starts, may open an ICMP socket: raw ICMP needs
// CAP_NET_RAW, the datagram form a group in net.ipv4.ping_group_range.
bool IcmpSocketAllowed() {
  for (int type : {SOCK_RAW, SOCK_DGRAM}) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
      close(fd);
      return true;
    }
  }
  return false;
}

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
  // The sub-health log's files, separated ones included, read as the harness reads them: the agent's
  // first log tick renames the file while the case runs, and a listing read before the rename and a
  // file opened after it hold none of its lines.
  std::string SubHealthLog() const { return box_.SubHealthLog(); }
  // The storage IP family confirmed in conf/network.cfg, so that sub-health starts at once.
  void ConfirmStorageFamily() {
    std::string path = box_.Path("/opt/kelvane/agent/conf/network.cfg");
    std::string cfg = ReadFile(path);
    size_t at = cfg.find("notify_storage_ip_family_flag=0");
    ASSERT_NE(at, std::string::npos);
    cfg.replace(at, std::string("notify_storage_ip_family_flag=0").size(), "notify_storage_ip_family_flag=1");
    WriteFile(path, cfg);
  }
  // Replaces key=value in the agent configuration.
  void SetConf(const std::string &key, const std::string &value) {
    std::string path = box_.Path("/opt/kelvane/agent/conf/norvane_agent_conf");
    std::string text = ReadFile(path), out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      if (line.rfind(key + "=", 0) != 0) out += line + "\n";
      pos = end + 1;
    }
    WriteFile(path, out + key + "=" + value + "\n");
  }
  Sandbox box_;
  AgentProcess agent_{&box_};
  int port_ = 0;
};

// The switch commands in delivery order, and those a new connection sends again.
const uint32_t kSwitchCommands[] = {0x2c, 0x54, 0x56, 0x3a, 0x3b, 0x3c, 0x3e, 0x50};
const std::set<uint32_t> kResent = {0x2c, 0x54, 0x3a, 0x3c, 0x3e, 0x50};

// Switch messages (4-byte bodies of a switch command) among msgs from index `from` on.
std::vector<uint32_t> SwitchesFrom(const std::vector<nrv_test::DevmonMessage> &msgs, size_t from) {
  std::vector<uint32_t> out;
  for (size_t i = from; i < msgs.size(); ++i) {
    for (uint32_t c : kSwitchCommands) {
      if (msgs[i].cmd_type == c && msgs[i].body.size() == 4) out.push_back(c);
    }
  }
  return out;
}


// A ping-check list: version, then one entry for src_ip of the given plane type with one peer.
std::string CheckList(const std::string &version, uint32_t entries, const std::string &src_ip, uint8_t net_type,
                      const std::string &peer) {
  std::string list(52, '\0');
  memcpy(list.data(), version.data(), version.size());
  memcpy(list.data() + 16, &entries, 4);
  for (uint32_t i = 0; i < entries; ++i) {
    std::string e(100, '\0');
    memcpy(e.data(), src_ip.data(), src_ip.size());
    uint32_t ip_num = 1;
    memcpy(e.data() + 64, &ip_num, 4);
    e[68] = static_cast<char>(net_type);
    std::string p(64, '\0');
    memcpy(p.data(), peer.data(), peer.size());
    list += e + p;
  }
  return list;
}

// The agent's start and its sub-health start-up (pauses shortened by the test clock) take 20 to 40 s.
TEST_F(AgentSubhealth, SwitchesReachTheDeviceMonitorInOrder) {
  // The device monitor on a port of this test's own, held by the test until the monitor binds it, and
  // the storage IP family confirmed.
  OwnMonitorPort devmon;
  std::string why;
  ASSERT_TRUE(devmon.Take(box_, &why)) << why;
  std::string cfg = ReadFile(box_.Path("/opt/kelvane/agent/conf/network.cfg"));
  size_t at = cfg.find("notify_storage_ip_family_flag=0");
  ASSERT_NE(at, std::string::npos);
  cfg.replace(at, std::string("notify_storage_ip_family_flag=0").size(), "notify_storage_ip_family_flag=1");
  // Two back-end addresses, so that a ping event of the service names the address's own NIC; the
  // management cycle loads the address of eth9 from the handler script.
  at = cfg.find("storage_port_number=\"1\"");
  ASSERT_NE(at, std::string::npos);
  cfg.replace(at, std::string("storage_port_number=\"1\"").size(), "storage_port_number=\"2\"");
  std::ofstream(box_.Path("/opt/kelvane/agent/conf/network.cfg")) << cfg;
  box_.AddReply("sub_health_handler.sh query_storage_ip_and_ondev_by_type?0 result=0;value=10.1.2.3=eth9=4=eth9;");
  // The start-up thread's 30 s pause lasts 300 ms, and the 210-s boot window of ping events 2.1 s.
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});

  ASSERT_TRUE(agent_.Start(&why)) << why;
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("NetSubHealth) successed"); }, 60s)) << box_.RunLog();
  ASSERT_TRUE(devmon.HandOver()) << "the device monitor's start never came to its gate\n" << SubHealthLog();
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
  // The management cycle runs: its first 10-second step rebuilds the bond list through the handler
  // script, and its alarm step counts down the start wait.
  std::string calls_file = box_.Path("/calls");
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(calls_file).find("sub_health_handler.sh [query_storage_bond_and_type]") != std::string::npos;
  }, 60s));
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthLog().find("G_SYS_DEV_MAP waiting for the latest dev stat") != std::string::npos;
  }, 60s)) << SubHealthLog();
  // The resource state: nothing over its threshold and no plane judged yet, in the 36-byte answer.
  RunResult stat = MgmtOverTls(box_, "0xF17");
  ASSERT_TRUE(stat.Exited(0)) << stat.out << stat.err;
  EXPECT_EQ(stat.out, "status=0 length=36\nbody=" + std::string(72, '0') + "\n");

  // A whole ping event of the service (104 bytes: a drop fault on the back-end address) is taken once
  // the agent is past its boot window, and its NIC record reaches the stat map. Until the cycle has
  // loaded the address and the window has passed, the event is refused: asked again meanwhile.
  std::string event(104, '\0');
  memcpy(event.data(), "10.1.2.3", 8);
  uint32_t drop = 0xC0000005u;
  memcpy(event.data() + 64, &drop, 4);
  event[72] = 0;  // back end
  const std::string taken = "status=0 length=32\nbody=" + Hex(std::string(32, '\0')) + "\n";
  RunResult ping;
  EXPECT_TRUE(WaitFor([&] {
    ping = MgmtOverTls(box_, "0xF16", {"--body-hex", Hex(event)});
    return ping.out == taken;
  }, 30s)) << ping.out << ping.err << SubHealthLog();
  EXPECT_TRUE(WaitFor([&] {
    return SubHealthLog().find("[uvi_ping_ev]nic(eth9) stat saved nic_drop=0xc0000005 nic_lat=0x0") !=
           std::string::npos;
  }, 30s)) << SubHealthLog();
}

// Against a fake device monitor on the port the agent's settings name (the agent's own monitor then
// cannot take that port): a dropped connection is made again with six switches sent anew, a free-ARP
// reply (0x46) reaches the management service as type 6, and a check list is applied, refused, and
// its version reported by the heartbeat until the connection drops. Sleeps are shortened by the test
// clock (a second lasts 10 ms); the agent's start and the heartbeat period make this case 10 to 30 s.
TEST_F(AgentSubhealth, DeviceMonitorLinkReconnectsRelaysAndKeepsTheListVersion) {
  nrv_test::FakeDevmon devmon;
  ASSERT_GT(devmon.port(), 0);
  WriteFile(box_.Path("/opt/kelvane/agent/conf/devmon.conf"), "devmon_port=" + std::to_string(devmon.port()) + "\n");
  ConfirmStorageFamily();

  nrv_test::StandInManager manager;
  nrv_test::ManagerOptions mopt;
  mopt.cert_file = box_.Path("/manager/manager.crt");
  mopt.key_file = box_.Path("/manager/manager.key");
  ASSERT_TRUE(manager.Start(mopt)) << manager.Error();
  // The agent takes the service's address from the node's network file at start.
  std::string ini = ReadFile(box_.Path("/opt/network/network_config.ini"));
  size_t at = ini.find("service_float_ip=127.0.0.1");
  ASSERT_NE(at, std::string::npos) << ini;
  ini.replace(at, std::string("service_float_ip=127.0.0.1").size(), "service_float_ip=127.0.0.2");
  WriteFile(box_.Path("/opt/network/network_config.ini"), ini);
  SetConf("norvane_manager_port", std::to_string(manager.port()));

  nrv_test::GrpcStandIn grpc;
  nrv_test::GrpcStandInOptions gopt;
  gopt.bind_ip = "127.0.0.2";  // the heartbeat goes to the service's address too
  gopt.cert_file = box_.Path("/manager/grpc_server.crt");
  gopt.key_file = box_.Path("/manager/grpc_server.key");
  gopt.client_ca_file = box_.Path("/client/ca.crt");
  ASSERT_TRUE(grpc.Start(gopt)) << grpc.Error();
  SetConf("grpc_server_port", std::to_string(grpc.port()));
  SetConf("heartbeat_report_period", "1");

  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;

  // The first connection: all eight switches in order.
  ASSERT_TRUE(devmon.wait_accepted(1, 60s)) << SubHealthLog();
  ASSERT_TRUE(WaitFor([&] { return SwitchesFrom(devmon.messages(), 0).size() >= 8; }, 60s)) << SubHealthLog();
  EXPECT_EQ(SwitchesFrom(devmon.messages(), 0),
            std::vector<uint32_t>(std::begin(kSwitchCommands), std::end(kSwitchCommands)));

  // A check list on the live connection is applied; its version goes out with the next beats.
  std::string list = CheckList("v7", 1, "127.0.0.1", 0, "127.0.0.3");
  RunResult applied = MgmtOverTls(box_, "0xF15", {"--version", "22", "--body-hex", Hex(list)});
  ASSERT_TRUE(applied.Exited(0)) << applied.out << applied.err;
  EXPECT_EQ(applied.out.rfind("status=0 length=0", 0), 0u) << applied.out << SubHealthLog();
  auto beat_lines = [&] {
    std::string log = box_.RunLog(), out;
    for (size_t at = 0; at < log.size();) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(at, end - at);
      if (line.find("heart") != std::string::npos) out += line + "\n";
      at = end + 1;
    }
    return std::to_string(grpc.HeartBeats().size()) + " beats\n" + out;
  };
  auto last_version = [&] {
    auto beats = grpc.HeartBeats();
    return beats.empty() ? std::string() : beats.back().ping_corpus_version();
  };
  EXPECT_TRUE(WaitFor([&] { return last_version() == "v7"; }, 30s)) << last_version() << beat_lines();
  // Refused lists keep the version: no entry, and a short one.
  struct Refused {
    const char *what;
    std::string body;
    const char *status;
  } refused[] = {
      {"no entry", CheckList("v8", 0, "", 0, ""), "status=50331651"},
      {"51 bytes", std::string(51, '\0'), "status=50331651"},
      {"entry past the end", CheckList("v8", 2, "127.0.0.1", 0, "127.0.0.3").substr(0, 52 + 164 + 100), "status=50331651"},
  };
  for (const Refused &r : refused) {
    RunResult got = MgmtOverTls(box_, "0xF15", {"--version", "22", "--body-hex", Hex(r.body)});
    EXPECT_EQ(got.out.rfind(r.status, 0), 0u) << r.what << ": " << got.out << got.err;
  }

  // A free-ARP result from the monitor reaches the management service as request type 6.
  std::vector<uint8_t> arp(64, 0);
  memcpy(arp.data(), "127.0.0.9", 9);
  ASSERT_TRUE(devmon.reply(0x46, 1, arp));
  auto arp_requests = [&] {
    size_t n = 0;
    for (const auto &r : manager.Requests()) n += r.type == 6 && r.body == arp;
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return arp_requests() == 1; }, 30s)) << SubHealthLog() << box_.RunLog();

  // The monitor goes away: the version falls back to "0", and a list is refused meanwhile.
  size_t before = devmon.messages().size();
  devmon.close_connection();
  ASSERT_TRUE(WaitFor([&] { return last_version() == "0"; }, 30s)) << last_version() << beat_lines();
  // The connection is made again (5 s of the test clock) and six switches follow, in table order.
  ASSERT_TRUE(devmon.wait_accepted(2, 30s)) << SubHealthLog();
  ASSERT_TRUE(WaitFor([&] { return SwitchesFrom(devmon.messages(), before).size() >= 6; }, 30s)) << SubHealthLog();
  std::vector<uint32_t> again = SwitchesFrom(devmon.messages(), before);
  EXPECT_EQ(again, std::vector<uint32_t>({0x2c, 0x54, 0x3a, 0x3c, 0x3e, 0x50}));
  for (uint32_t c : again) EXPECT_TRUE(kResent.count(c)) << c;
}

// Request 0xF111: a storage IP's network comes from the network script; a short body and a failing
// script are failures, answered without a body.
// A version-"0" check list starts a one-click check instead of changing the links: the agent's own
// device monitor carries the ICMP probes (bond mode 1 on a plane that is neither back nor front end),
// the kernel answers the loop-back peer, and the unreachable peer is reported to the management service
// in one type-5 event for the local address. The run's ticks and pause follow the test clock (a second
// lasts 10 ms): about a second of probing; the agent's start and the device monitor's late start make
// up the rest of the case's 10 to 50 s.
TEST_F(AgentSubhealth, OneClickListRunsAShortCheckAndReportsTheDroppingPeer) {
  // Skipped where this user may open neither a raw nor a datagram ICMP socket (not root, and outside
  // net.ipv4.ping_group_range): the device monitor's probes could not leave, so no peer could drop.
  if (!IcmpSocketAllowed()) GTEST_SKIP() << "no ICMP socket for this user: the probes cannot go out";
  // The device monitor on a port of this test's own, held by the test until the monitor binds it.
  OwnMonitorPort devmon;
  std::string why;
  ASSERT_TRUE(devmon.Take(box_, &why)) << why;
  ConfirmStorageFamily();
  nrv_test::StandInManager manager;
  nrv_test::ManagerOptions mopt;
  mopt.cert_file = box_.Path("/manager/manager.crt");
  mopt.key_file = box_.Path("/manager/manager.key");
  ASSERT_TRUE(manager.Start(mopt)) << manager.Error();
  std::string ini = ReadFile(box_.Path("/opt/network/network_config.ini"));
  size_t at = ini.find("service_float_ip=127.0.0.1");
  ASSERT_NE(at, std::string::npos) << ini;
  ini.replace(at, std::string("service_float_ip=127.0.0.1").size(), "service_float_ip=127.0.0.2");
  WriteFile(box_.Path("/opt/network/network_config.ini"), ini);
  SetConf("norvane_manager_port", std::to_string(manager.port()));
  agent_.SetEnv({"NORVANE_TEST_SECOND_MS=10"});
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_TRUE(devmon.HandOver()) << "the device monitor's start never came to its gate\n" << SubHealthLog();
  ASSERT_TRUE(WaitFor([&] { return SubHealthLog().find("set speed_down switch, value(1)") != std::string::npos; }, 60s))
      << SubHealthLog();

  std::string list = CheckList("0", 1, "127.0.0.1", 2, "127.0.0.3");
  // A second peer that never answers: TEST-NET-1 has no host.
  uint32_t two = 2;
  memcpy(list.data() + 52 + 64, &two, 4);
  std::string peer(64, '\0');
  memcpy(peer.data(), "192.0.2.1", 9);
  list += peer;
  RunResult taken = MgmtOverTls(box_, "0xF15", {"--version", "22", "--body-hex", Hex(list)});
  ASSERT_TRUE(taken.Exited(0)) << taken.out << taken.err;
  ASSERT_EQ(taken.out.rfind("status=0 length=0", 0), 0u) << taken.out << SubHealthLog();
  auto events = [&] {
    std::vector<nrv_test::ManagerRequest> out;
    for (const auto &r : manager.Requests()) {
      if (r.type == 5) out.push_back(r);
    }
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return !events().empty(); }, 60s)) << SubHealthLog();
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  ASSERT_EQ(ev[0].body.size(), 100u + 76u) << SubHealthLog();
  EXPECT_STREQ(reinterpret_cast<const char *>(ev[0].body.data()), "127.0.0.1");
  EXPECT_STREQ(reinterpret_cast<const char *>(ev[0].body.data() + 100), "192.0.2.1");
  uint32_t drop = 0;
  memcpy(&drop, ev[0].body.data() + 164, 4);
  EXPECT_EQ(drop, 0xC0000064u);  // every probe lost
  EXPECT_TRUE(WaitFor([&] { return SubHealthLog().find("[one_click]close fd[0][0]") != std::string::npos; }, 30s));
}

TEST_F(AgentSubhealth, QueryNetworkIpAnswersThroughTheScript) {
  box_.AddReply("network_command.sh get_netmask_by_storage_ip_v22* result=0;value=10.1.2.0/24;");
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  std::string ip(64, '\0');
  memcpy(ip.data(), "10.1.2.3", 8);
  RunResult ok = MgmtOverTls(box_, "0xF111", {"--body-hex", Hex(ip)});
  ASSERT_TRUE(ok.Exited(0)) << ok.out << ok.err;
  std::string want(64, '\0');
  memcpy(want.data(), "10.1.2.0/24", 11);
  EXPECT_EQ(ok.out, "status=0 length=64\nbody=" + Hex(want) + "\ntext=10.1.2.0/24\n");
  std::string calls = ReadFile(box_.Path("/calls"));
  EXPECT_NE(calls.find("network_command.sh [get_netmask_by_storage_ip_v22] [10.1.2.3]"), std::string::npos) << calls;

  RunResult shorter = MgmtOverTls(box_, "0xF111", {"--body-hex", Hex(ip.substr(0, 63))});
  EXPECT_EQ(shorter.out.rfind("status=50331651", 0), 0u) << shorter.out;
  EXPECT_NE(shorter.out.find("length=0"), std::string::npos) << shorter.out;
  EXPECT_EQ(shorter.out.find("body="), std::string::npos) << shorter.out;

  box_.AddReply("network_command.sh get_netmask_by_storage_ip_v22* exit=1 result=1;value=no such address;");
  RunResult failing = MgmtOverTls(box_, "0xF111", {"--body-hex", Hex(ip)});
  EXPECT_EQ(failing.out.find("status=0 "), std::string::npos) << failing.out;
  EXPECT_NE(failing.out.find("length=0"), std::string::npos) << failing.out;
  EXPECT_EQ(failing.out.find("body="), std::string::npos) << failing.out;

  // The same agent answers the service's speed-down and ping events through their dispatch rows (one
  // start serves both checks): a whole speed-down item is taken, a ping event of 103 bytes refused.
  std::string speed(4 + 64, '\0');
  speed[0] = 1;
  memcpy(speed.data() + 4, "eth9", 4);
  RunResult down = MgmtOverTls(box_, "0x839", {"--body-hex", Hex(speed)});
  EXPECT_EQ(down.out, "status=0 length=32\nbody=" + Hex(std::string(32, '\0')) + "\n") << down.out << down.err;
  RunResult ping = MgmtOverTls(box_, "0xF16", {"--body-hex", Hex(std::string(103, '\0'))});
  EXPECT_EQ(ping.out, "status=50331651 (DA_ERR_PARA) length=32\nbody=" + Hex(std::string(32, '\0')) + "\n")
      << ping.out << ping.err;
}

}  // namespace
}  // namespace agent_prog
