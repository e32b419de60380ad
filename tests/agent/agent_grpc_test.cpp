// The agent's gRPC reports as a whole program: the heartbeat to a stand-in of the management service's
// gRPC side over mutual TLS with the sandbox's certificates, beating every second.
#include <gtest/gtest.h>

#include <string>

#include "agent_harness.h"
#include "grpc_manager/grpc_stand_in.h"
#include "pick_port.h"

namespace agent_prog {
namespace {

class AgentGrpc : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    port_ = PickPortPair();
    ASSERT_GT(port_, 0);
    std::string why;
    ASSERT_TRUE(box_.Lay(port_, &why)) << why;
    SetConf("heartbeat_report_period", "1");
  }
  void TearDown() override {
    agent_.Kill();
    server_.Stop();
    ExpectNoSanitizerReport(box_);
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
  void StartServer() {
    nrv_test::GrpcStandInOptions options;
    options.bind_ip = "127.0.0.1";
    options.cert_file = box_.Path("/manager/grpc_server.crt");
    options.key_file = box_.Path("/manager/grpc_server.key");
    options.client_ca_file = box_.Path("/client/ca.crt");
    ASSERT_TRUE(server_.Start(options)) << server_.Error();
    SetConf("grpc_server_port", std::to_string(server_.port()));
  }
  void Start() {
    std::string why;
    ASSERT_TRUE(agent_.Start(&why)) << why;
  }

  Sandbox box_;
  AgentProcess agent_{&box_};
  nrv_test::GrpcStandIn server_;
  // A stopped service's port, never listened on, held until the agent is gone: a stand-in's port let go
  // could be another program's server meanwhile, which would get the heartbeats.
  NrvRefusedPort stopped_;
  int port_ = 0;
};

TEST_F(AgentGrpc, RebootFlagUntilOneAnswerAndANewConnectionAfterAFailure) {
  StartServer();
  server_.SetHeartBeatAnswer({}, {14, "not yet"}, 1);  // only the first beat is refused
  Start();
  ASSERT_TRUE(server_.WaitForCalls("UpdateHeartBeat", 4, 60s)) << box_.RunLog();
  auto beats = server_.HeartBeats();
  EXPECT_TRUE(beats[0].agent_reboot_flag());
  EXPECT_TRUE(beats[1].agent_reboot_flag());  // the first one got no usable answer
  EXPECT_FALSE(beats[2].agent_reboot_flag());
  EXPECT_FALSE(beats[3].agent_reboot_flag());
  EXPECT_EQ(beats[0].manage_ip(), "127.0.0.1");
  EXPECT_EQ(beats[0].ping_corpus_version(), "0");
  // The refused beat dropped the channel: the next one came on a new connection, kept since.
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  EXPECT_FALSE(box_.RunLogHas("BEGIN")) << "key material in the run log";
}

TEST_F(AgentGrpc, StoppedServiceNeverStallsStartUp) {
  ASSERT_GT(stopped_.port(), 0);
  SetConf("grpc_server_port", std::to_string(stopped_.port()));
  Start();
  Client client(box_);
  EXPECT_TRUE(client.Tls(Frame(0x7777)).Answered());
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("send heartbeat to uvi by grpc failed"); }, 60s)) << box_.RunLog();
}

TEST_F(AgentGrpc, ComputeOnlyNodeSendsNoHeartbeat) {
  WriteFile(box_.Path("/opt/network/network_config.ini"),
            "om_ip=127.0.0.1\nservice_float_ip=127.0.0.1\nrole=dpc_compute\n");
  StartServer();
  Start();
  // Start-up has ended once the agent answers; a beat would have been the first thing after it.
  Client client(box_);
  ASSERT_TRUE(client.Tls(Frame(0x7777)).Answered());
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("Start norvane agent end"); }, 30s));
  EXPECT_FALSE(server_.WaitForCalls("UpdateHeartBeat", 1, 3s));
  EXPECT_FALSE(box_.RunLogHas("agent heartbeat service start"));
}

// The node's network inventory, as the network scripts of the sandbox answer it, reaches the service
// field for field through the device-information report.
TEST_F(AgentGrpc, NetworkInventoryReachesTheServiceFieldForField) {
  SetConf("devinfo_max_delay_start", "1");
  SetConf("devinfo_collect_period", "1");
  SetConf("devinfo_timer_period", "1");
  box_.AddReply("network_command.sh query_all_bond_mode_and_port_list result=0;value="
                "bond0=1=up=connected=MASTEReth0,SLAVEeth1=1500=10000Mb/s;");
  box_.AddReply("query_network_info.sh query_all_physical_port_name_and_protocol_type result=0;value="
                "eth0=ETH=nicA=portA=up=connected=aa:bb:cc:00:11:22=host1=9000=10000Mb/s=25000Mb/s=1;");
  box_.AddReply("query_network_info.sh query_all_vlan_port_info result=0;value="
                "bond0.100=bond0=up=connected=4094=1400=3=10000Mb/s;");
  box_.AddReply("query_network_info.sh query_all_ip_info* result=0;value="
                "10.0.0.5=24=10.0.0.1=eth0=storage_frontend@fd00::5=64=fd00::1=bond0.100=storage_backend;");
  StartServer();
  Start();
  ASSERT_TRUE(server_.WaitForCalls("ReportNodeInfoToUVI", 1, 60s)) << box_.RunLog();
  const auto node = server_.NodeInfos().at(0);
  EXPECT_EQ(node.ip(), "127.0.0.1");
  const auto &net = node.networkinfo();
  ASSERT_EQ(net.physical_ports_size(), 1);
  const auto &p = net.physical_ports(0);
  EXPECT_EQ(p.port_name(), "eth0");
  EXPECT_EQ(p.transfer_protocol(), "ETH");
  EXPECT_EQ(p.nic_sn(), "nicA");
  EXPECT_EQ(p.port_sn(), "portA");
  EXPECT_EQ(p.port_switch(), "up");
  EXPECT_EQ(p.link_status(), "connected");
  EXPECT_EQ(p.mac_address(), "aa:bb:cc:00:11:22");
  EXPECT_EQ(p.id(), "host1");
  EXPECT_EQ(p.mtu(), 9000u);
  EXPECT_EQ(p.current_speed(), "10000Mb/s");
  EXPECT_EQ(p.max_speed(), "25000Mb/s");
  EXPECT_EQ(p.pcie_decelerate_status(), 1u);
  ASSERT_EQ(net.bond_list_size(), 1);
  const auto &b = net.bond_list(0);
  EXPECT_EQ(b.bond_name(), "bond0");
  EXPECT_EQ(b.bond_mode(), "1");
  ASSERT_EQ(b.physical_ports_size(), 2);
  EXPECT_EQ(b.physical_ports(0).port_name(), "eth0");
  EXPECT_EQ(b.physical_ports(0).port_role(), "MASTER");
  EXPECT_EQ(b.physical_ports(1).port_name(), "eth1");
  EXPECT_EQ(b.physical_ports(1).port_role(), "SLAVE");
  EXPECT_EQ(b.port_switch(), "up");
  EXPECT_EQ(b.link_status(), "connected");
  EXPECT_EQ(b.mtu(), 1500u);
  EXPECT_EQ(b.speed(), "10000Mb/s");
  ASSERT_EQ(net.vlan_list_size(), 1);
  const auto &v = net.vlan_list(0);
  EXPECT_EQ(v.vlan_name(), "bond0.100");
  EXPECT_EQ(v.port_name(), "bond0");
  EXPECT_EQ(v.vlan_tag(), 4094u);
  EXPECT_EQ(v.mtu(), 1400u);
  EXPECT_EQ(v.roce_priority(), 3);
  EXPECT_EQ(v.speed(), "10000Mb/s");
  ASSERT_EQ(net.ip_address_list_size(), 2);
  const auto &a = net.ip_address_list(1);
  EXPECT_EQ(a.ip_address(), "fd00::5");
  EXPECT_EQ(a.subnet_prefix(), "64");
  EXPECT_EQ(a.default_gateway(), "fd00::1");
  EXPECT_EQ(a.port_name(), "bond0.100");
  EXPECT_EQ(a.ip_usage(), "storage_backend");
  EXPECT_EQ(net.ip_address_list(0).ip_address(), "10.0.0.5");
}

}  // namespace
}  // namespace agent_prog
