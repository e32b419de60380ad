/*
 * Sends inventory records through NotifyNetInfo to a gRPC server run inside the test and compares
 * what arrives with what was put in. FullRecord fills a record with recognisable values, the
 * fixture starts the server and points the client at it, and the server keeps the messages it
 * received for the test to read. The cases cover a full record, a record whose counts are all
 * zero, and the result codes. In the last one the steps depend on each other, because they share
 * one server and one channel and take them down as they go.
 */
#include <string.h>

#include "node_info_report.pb.h"
#include "pick_port.h"
#include "report/node_info_report.h"
#include "report/report_test_support.h"

namespace {

using report_test::ChannelFixture;

// Cuts the text to N - 1 characters and always ends it with a NUL, so the fields set here are
// terminated strings. N is deduced from the array, as in the code under test.
template <size_t N>
void Put(char (&field)[N], const std::string &text) {
  snprintf(field, N, "%s", text.c_str());
}

// Every text distinct: "<slot>.<field>", so a field sent to the wrong place shows.
std::unique_ptr<SERVER_NETWORK_INFO> FullRecord() {
  auto info = std::make_unique<SERVER_NETWORK_INFO>();
  // Zeroing makes the counts 0 and the texts empty, so what a test sees in a message comes from
  // the lines below.
  memset(info.get(), 0, sizeof(*info));
  info->physical_ports_num = 1;
  PHYSICAL_PORT_INFO &p = info->physical_ports[0];
  Put(p.port_type, "p.type");
  Put(p.port_name, "p.name");
  Put(p.nic_net_card, "p.nic");
  Put(p.port_net_card, "p.portsn");
  Put(p.interface_status, "p.if");
  Put(p.cable_status, "p.cable");
  Put(p.mac_address, "p.mac");
  Put(p.host_id, "p.host");
  p.mtu = 9000;
  p.pcie_decelerate_status = 3;
  Put(p.speed, "p.speed");
  Put(p.max_speed, "p.max");
  p.roce_priority = 0xFFFFFFFF;  // sent as the int32 -1
  info->bond_num = 1;
  BOND_INFO &b = info->bond_ports[0];
  Put(b.bond_name, "b.name");
  Put(b.bond_mode, "b.mode");
  // All 16 member slots are filled although just 2 are announced, so code that ignored port_num
  // would send 16 members and fail the size check.
  b.port_num = 2;
  for (int i = 0; i < 16; ++i) {
    Put(b.port_info[i].port_name, "b.m" + std::to_string(i));
    Put(b.port_info[i].port_role, "b.r" + std::to_string(i));
  }
  Put(b.interface_status, "b.if");
  Put(b.cable_status, "b.cable");
  b.mtu = 1500;
  Put(b.speed, "b.speed");
  info->vlan_num = 1;
  VLAN_INFO &v = info->vlan_info[0];
  Put(v.vlan_name, "v.name");
  v.vlan_tag = 4094;
  Put(v.port_type, "v.type");
  Put(v.port_name, "v.port");
  Put(v.interface_status, "v.if");
  Put(v.cable_status, "v.cable");
  v.mtu = 1400;
  v.roce_priority = 5;
  Put(v.speed, "v.speed");
  // Two entries with different texts let the test look at index 1, which would show a conversion
  // that keeps reading slot 0.
  info->ip_address_num = 2;
  for (int i = 0; i < 2; ++i) {
    IP_ADDRESS_INFO &a = info->ip_address_list[i];
    std::string n = "a" + std::to_string(i);
    Put(a.ip_address, n + ".ip");
    Put(a.subnet_prefix, n + ".prefix");
    Put(a.default_gateway, n + ".gw");
    Put(a.ip_usage, n + ".usage");
    Put(a.port_name, n + ".port");
  }
  return info;
}

class NodeInfoReportTest : public ChannelFixture {};

// Follows the record's values field by field to their message fields. A new field needs a value in
// FullRecord and a line here, or a wrong mapping goes unnoticed.
TEST_F(NodeInfoReportTest, EveryFieldReachesTheService) {
  auto &server = StartServer();
  Target(server);
  auto info = FullRecord();
  ASSERT_EQ(NotifyNetInfo(info.get(), "10.2.2.2"), UVO_GRPC_OK);
  auto calls = server.NodeInfos();
  // ASSERT, not EXPECT: the next line indexes the list, so the test has to stop here if nothing
  // arrived. The size checks on the repeated fields below serve the same purpose.
  ASSERT_EQ(calls.size(), 1u);
  const auto &node = calls[0];
  EXPECT_EQ(node.ip(), "10.2.2.2");
  const auto &net = node.networkinfo();
  ASSERT_EQ(net.physical_ports_size(), 1);
  const auto &p = net.physical_ports(0);
  EXPECT_EQ(p.transfer_protocol(), "p.type");
  EXPECT_EQ(p.port_name(), "p.name");
  EXPECT_EQ(p.nic_sn(), "p.nic");
  EXPECT_EQ(p.port_sn(), "p.portsn");
  EXPECT_EQ(p.port_switch(), "p.if");
  EXPECT_EQ(p.link_status(), "p.cable");
  EXPECT_EQ(p.mac_address(), "p.mac");
  EXPECT_EQ(p.id(), "p.host");
  EXPECT_EQ(p.mtu(), 9000u);
  EXPECT_EQ(p.pcie_decelerate_status(), 3u);
  EXPECT_EQ(p.current_speed(), "p.speed");
  EXPECT_EQ(p.max_speed(), "p.max");
  // The record held 0xFFFFFFFF, and the cast to the signed message field turns it into -1.
  EXPECT_EQ(p.roce_priority(), -1);
  ASSERT_EQ(net.bond_list_size(), 1);
  const auto &b = net.bond_list(0);
  EXPECT_EQ(b.bond_name(), "b.name");
  EXPECT_EQ(b.bond_mode(), "b.mode");
  ASSERT_EQ(b.physical_ports_size(), 2);  // port_num, not the 16 slots
  // The second member is the one checked, which also proves that the inner loop moves on through
  // the slots.
  EXPECT_EQ(b.physical_ports(1).port_name(), "b.m1");
  EXPECT_EQ(b.physical_ports(1).port_role(), "b.r1");
  EXPECT_EQ(b.port_switch(), "b.if");
  EXPECT_EQ(b.link_status(), "b.cable");
  EXPECT_EQ(b.mtu(), 1500u);
  EXPECT_EQ(b.speed(), "b.speed");
  ASSERT_EQ(net.vlan_list_size(), 1);
  const auto &v = net.vlan_list(0);
  EXPECT_EQ(v.vlan_name(), "v.name");
  EXPECT_EQ(v.vlan_tag(), 4094u);
  EXPECT_EQ(v.port_type(), "v.type");
  EXPECT_EQ(v.port_name(), "v.port");
  EXPECT_EQ(v.port_switch(), "v.if");
  EXPECT_EQ(v.link_status(), "v.cable");
  EXPECT_EQ(v.mtu(), 1400u);
  EXPECT_EQ(v.roce_priority(), 5);
  EXPECT_EQ(v.speed(), "v.speed");
  ASSERT_EQ(net.ip_address_list_size(), 2);
  const auto &a = net.ip_address_list(1);
  EXPECT_EQ(a.ip_address(), "a1.ip");
  EXPECT_EQ(a.subnet_prefix(), "a1.prefix");
  EXPECT_EQ(a.default_gateway(), "a1.gw");
  EXPECT_EQ(a.ip_usage(), "a1.usage");
  EXPECT_EQ(a.port_name(), "a1.port");
}

TEST_F(NodeInfoReportTest, EmptyRecordSendsAnEmptyInventory) {
  auto &server = StartServer();
  Target(server);
  auto info = FullRecord();
  // The slots keep their texts from FullRecord and just the counts go to zero, so a conversion
  // that looked at the texts instead of the counts would still send entries.
  info->physical_ports_num = info->bond_num = info->vlan_num = info->ip_address_num = 0;
  ASSERT_EQ(NotifyNetInfo(info.get(), "10.2.2.2"), UVO_GRPC_OK);
  auto calls = server.NodeInfos();
  ASSERT_EQ(calls.size(), 1u);
  // The two checks differ: the inventory submessage must be present, and it must serialize to zero
  // bytes. An inventory left unset would pass the second check alone.
  EXPECT_TRUE(calls[0].has_networkinfo());
  EXPECT_EQ(calls[0].networkinfo().ByteSizeLong(), 0u);
}

// Runs as one sequence: argument errors, an error answered by the service, the deadline, a stopped
// service, and finally no channel. Moving a step changes the state the later ones rely on.
TEST_F(NodeInfoReportTest, ResultCodes) {
  auto info = FullRecord();
  // The service's port held for the case, shared with the server: once it stops, nothing listens there
  // and no one else gets the port (let go, it could be another program's server, which would answer).
  NrvRefusedPort held("127.0.0.1", true);
  ASSERT_GT(held.port(), 0);
  auto &server = StartServer("127.0.0.1", held.port());
  Target(server);
  // These three calls are refused before a channel is requested, so they would give the same
  // result with no server running.
  EXPECT_EQ(NotifyNetInfo(info.get(), ""), UVO_GRPC_INVALID_ARGS);
  EXPECT_EQ(NotifyNetInfo(info.get(), nullptr), UVO_GRPC_INVALID_ARGS);
  EXPECT_EQ(NotifyNetInfo(nullptr, "10.2.2.2"), UVO_GRPC_INVALID_ARGS);
  server.SetNodeInfoAnswer({3, "bad"});
  // The service answers with gRPC code 3, INVALID_ARGUMENT, which reaches the caller as 3001 + 3 =
  // 3004.
  EXPECT_EQ(NotifyNetInfo(info.get(), "10.2.2.2"), UVO_GRPC_FRAMEWORK_BASE + 3);
  // The report's deadline is fixed at 5 seconds: this case waits it out once.
  server.SetNodeInfoAnswer({0, "", std::chrono::seconds(8)});
  // An answer set for 8 seconds lies beyond the 5-second deadline, so the client gives up with
  // DEADLINE_EXCEEDED (4): 3001 + 4 = 3005.
  EXPECT_EQ(NotifyNetInfo(info.get(), "10.2.2.2"), 3005);
  // A report failure keeps the channel: with the service gone the call itself is refused.
  server.Stop();
  // The call fails with UNAVAILABLE (14), so 3001 + 14 = 3015. A 1002 here would mean that the
  // channel had been dropped.
  EXPECT_EQ(NotifyNetInfo(info.get(), "10.2.2.2"), 3015);
  // With the channels destroyed, the next report has to connect again. Nothing listens on the held
  // port, so no channel comes back and the result is 1002 instead of a gRPC code. The shorter wait
  // keeps this step quick.
  destroy_client_channels();
  grpc_channel_TEST_set_connect_wait_ms(300);
  EXPECT_EQ(NotifyNetInfo(info.get(), "10.2.2.2"), UVO_GRPC_INVALID_TOKEN);
}

}  // namespace
