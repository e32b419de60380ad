#include <stdio.h>
#include <unistd.h>

#include <map>

#include <google/protobuf/descriptor.h>

#include "heartbeat_message.grpc.pb.h"
#include "node_info_report.grpc.pb.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// Every field the management service reads, as the schemas must carry it.
struct FieldRow {
  const char *message;
  const char *field;
  int number;
  FieldDescriptor::Type type;
  bool repeated;
  const char *message_type;  // for message fields
};

constexpr auto S = FieldDescriptor::TYPE_STRING;
constexpr auto U32 = FieldDescriptor::TYPE_UINT32;
constexpr auto I32 = FieldDescriptor::TYPE_INT32;
constexpr auto U64 = FieldDescriptor::TYPE_UINT64;
constexpr auto B = FieldDescriptor::TYPE_BOOL;
constexpr auto M = FieldDescriptor::TYPE_MESSAGE;

const FieldRow kFields[] = {
    {"com.zentho.base.cmd.HeartBeatRequest", "manage_ip", 1, S, false, nullptr},
    {"com.zentho.base.cmd.HeartBeatRequest", "ping_corpus_version", 2, S, false, nullptr},
    {"com.zentho.base.cmd.HeartBeatRequest", "agent_reboot_flag", 3, B, false, nullptr},
    {"com.zentho.base.cmd.PingCorpus", "ping_corpus_version", 1, S, false, nullptr},
    {"com.zentho.base.cmd.PingCorpus", "check_entrys", 2, M, true, "com.zentho.base.cmd.PingCorpus.CheckEntry"},
    {"com.zentho.base.cmd.PingCorpus.CheckEntry", "ip", 1, S, false, nullptr},
    {"com.zentho.base.cmd.PingCorpus.CheckEntry", "lid", 2, U32, false, nullptr},
    {"com.zentho.base.cmd.PingCorpus.CheckEntry", "storage_net_type", 3, I32, false, nullptr},
    {"com.zentho.base.cmd.PingCorpus.CheckEntry", "plane_idx", 4, U32, false, nullptr},
    {"com.zentho.base.cmd.PingCorpus.CheckEntry", "peer_ips", 5, S, true, nullptr},
    {"com.zentho.base.cmd.PingCorpus.CheckEntry", "peer_lids", 6, U32, true, nullptr},
    {"com.zentho.base.cmd.HeartBeatResponse", "msg_version", 1, U32, false, nullptr},
    {"com.zentho.base.cmd.HeartBeatResponse", "manager_float_ip", 2, S, false, nullptr},
    {"com.zentho.base.cmd.HeartBeatResponse", "cluster_esn", 3, S, false, nullptr},
    {"com.zentho.base.cmd.HeartBeatResponse", "ping_corpus", 4, M, false, "com.zentho.base.cmd.PingCorpus"},
    {"com.zentho.base.cmd.HeartBeatResponse", "reboot_flag", 5, B, false, nullptr},
    {"com.zentho.base.cmd.StorageIpNetmaskRequest", "manage_ip", 1, S, false, nullptr},
    {"com.zentho.base.cmd.StorageIpNetmaskRequest", "src_netmask_info", 2, M, true,
     "com.zentho.base.cmd.StorageIpNetmaskRequest.SrcNetmaskIp"},
    {"com.zentho.base.cmd.StorageIpNetmaskRequest.SrcNetmaskIp", "src_ip", 1, S, false, nullptr},
    {"com.zentho.base.cmd.StorageIpNetmaskRequest.SrcNetmaskIp", "net_mask", 2, S, false, nullptr},
    {"com.zentho.uvi.cache.UVIResponse", "responseMessage", 1, S, false, nullptr},
    {"com.zentho.uvi.cache.NodeInfo", "ip", 1, S, false, nullptr},
    {"com.zentho.uvi.cache.NodeInfo", "networkInfo", 2, M, false, "com.zentho.uvi.cache.ServerNetworkInfo"},
    {"com.zentho.uvi.cache.ServerNetworkInfo", "physical_ports", 1, M, true, "com.zentho.uvi.cache.PhysicalPortInfo"},
    {"com.zentho.uvi.cache.ServerNetworkInfo", "bond_list", 2, M, true, "com.zentho.uvi.cache.BondInfo"},
    {"com.zentho.uvi.cache.ServerNetworkInfo", "vlan_list", 3, M, true, "com.zentho.uvi.cache.VlanInfo"},
    {"com.zentho.uvi.cache.ServerNetworkInfo", "ip_address_list", 4, M, true, "com.zentho.uvi.cache.IpAddressInfo"},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "transfer_protocol", 1, S, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "port_name", 2, S, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "nic_sn", 3, S, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "port_switch", 4, S, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "link_status", 5, S, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "mac_address", 6, S, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "id", 7, S, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "mtu", 8, U32, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "pcie_decelerate_status", 9, U32, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "current_speed", 10, S, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "max_speed", 11, S, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "roce_priority", 12, I32, false, nullptr},
    {"com.zentho.uvi.cache.PhysicalPortInfo", "port_sn", 13, S, false, nullptr},
    {"com.zentho.uvi.cache.BondInfo", "bond_name", 1, S, false, nullptr},
    {"com.zentho.uvi.cache.BondInfo", "bond_mode", 2, S, false, nullptr},
    {"com.zentho.uvi.cache.BondInfo", "physical_ports", 3, M, true, "com.zentho.uvi.cache.PortName"},
    {"com.zentho.uvi.cache.BondInfo", "port_switch", 4, S, false, nullptr},
    {"com.zentho.uvi.cache.BondInfo", "link_status", 5, S, false, nullptr},
    {"com.zentho.uvi.cache.BondInfo", "mtu", 6, U32, false, nullptr},
    {"com.zentho.uvi.cache.BondInfo", "speed", 7, S, false, nullptr},
    {"com.zentho.uvi.cache.PortName", "port_name", 1, S, false, nullptr},
    {"com.zentho.uvi.cache.PortName", "port_role", 2, S, false, nullptr},
    {"com.zentho.uvi.cache.VlanInfo", "vlan_name", 1, S, false, nullptr},
    {"com.zentho.uvi.cache.VlanInfo", "vlan_tag", 2, U64, false, nullptr},
    {"com.zentho.uvi.cache.VlanInfo", "port_type", 3, S, false, nullptr},
    {"com.zentho.uvi.cache.VlanInfo", "port_name", 4, S, false, nullptr},
    {"com.zentho.uvi.cache.VlanInfo", "port_switch", 5, S, false, nullptr},
    {"com.zentho.uvi.cache.VlanInfo", "link_status", 6, S, false, nullptr},
    {"com.zentho.uvi.cache.VlanInfo", "mtu", 7, U32, false, nullptr},
    {"com.zentho.uvi.cache.VlanInfo", "roce_priority", 8, I32, false, nullptr},
    {"com.zentho.uvi.cache.VlanInfo", "speed", 9, S, false, nullptr},
    {"com.zentho.uvi.cache.IpAddressInfo", "ip_address", 1, S, false, nullptr},
    {"com.zentho.uvi.cache.IpAddressInfo", "subnet_prefix", 2, S, false, nullptr},
    {"com.zentho.uvi.cache.IpAddressInfo", "default_gateway", 3, S, false, nullptr},
    {"com.zentho.uvi.cache.IpAddressInfo", "ip_usage", 4, S, false, nullptr},
    {"com.zentho.uvi.cache.IpAddressInfo", "port_name", 5, S, false, nullptr},
};

TEST(GrpcSchemaTest, FieldsAsTheManagementServiceReadsThem) {
  // Linking the generated services registers their files with the generated pool.
  (void)com::zentho::base::cmd::HeartBeatService::service_full_name();
  (void)com::zentho::uvi::cache::NodeInfoReportService::service_full_name();
  const DescriptorPool *pool = DescriptorPool::generated_pool();
  for (const FieldRow &row : kFields) {
    SCOPED_TRACE(std::string(row.message) + "." + row.field);
    const auto *message = pool->FindMessageTypeByName(row.message);
    ASSERT_NE(message, nullptr);
    const FieldDescriptor *field = message->FindFieldByName(row.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->number(), row.number);
    EXPECT_EQ(field->type(), row.type);
    EXPECT_EQ(field->is_repeated(), row.repeated);
    if (row.message_type != nullptr) {
      EXPECT_EQ(field->message_type()->full_name(), row.message_type);
    }
  }
  // No field beyond the table: count each message's fields in the table.
  std::map<std::string, int> per_message;
  for (const FieldRow &row : kFields) ++per_message[row.message];
  for (const auto &[name, n] : per_message) {
    EXPECT_EQ(pool->FindMessageTypeByName(name)->field_count(), n) << name;
  }
  EXPECT_EQ(pool->FindMessageTypeByName("com.zentho.base.cmd.StorageIpNetmaskResponse")->field_count(), 0);
}

TEST(GrpcSchemaTest, MethodPaths) {
  struct Row {
    const char *service, *method, *path, *in, *out;
  };
  const Row rows[] = {
      {"com.zentho.base.cmd.HeartBeatService", "UpdateHeartBeat", "/com.zentho.base.cmd.HeartBeatService/UpdateHeartBeat",
       "com.zentho.base.cmd.HeartBeatRequest", "com.zentho.base.cmd.HeartBeatResponse"},
      {"com.zentho.base.cmd.HeartBeatService", "UpdateStorageIpNetmask",
       "/com.zentho.base.cmd.HeartBeatService/UpdateStorageIpNetmask", "com.zentho.base.cmd.StorageIpNetmaskRequest",
       "com.zentho.base.cmd.StorageIpNetmaskResponse"},
      {"com.zentho.uvi.cache.NodeInfoReportService", "ReportNodeInfoToUVI",
       "/com.zentho.uvi.cache.NodeInfoReportService/ReportNodeInfoToUVI", "com.zentho.uvi.cache.NodeInfo",
       "com.zentho.uvi.cache.UVIResponse"},
  };
  const DescriptorPool *pool = DescriptorPool::generated_pool();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path);
    const auto *service = pool->FindServiceByName(row.service);
    ASSERT_NE(service, nullptr);
    const auto *method = service->FindMethodByName(row.method);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ("/" + service->full_name() + "/" + method->name(), row.path);
    EXPECT_EQ(method->input_type()->full_name(), row.in);
    EXPECT_EQ(method->output_type()->full_name(), row.out);
  }
}

// The bytes on the wire, read by protoc without the schema, carry the numbers of the table.
TEST(GrpcSchemaTest, WireNumbersByDecodeRaw) {
  com::zentho::base::cmd::HeartBeatResponse response;
  response.set_msg_version(43);
  response.set_manager_float_ip("10.0.0.7");
  response.set_cluster_esn("ESN");
  response.set_reboot_flag(true);
  auto *entry = response.mutable_ping_corpus()->add_check_entrys();
  entry->set_ip("10.0.0.8");
  entry->set_lid(9);
  entry->add_peer_ips("10.0.0.9");
  entry->add_peer_lids(11);
  std::string bytes = response.SerializeAsString();
  const std::string path = NrvMakeTempFile("hb_", ".bin");
  ASSERT_NE(path, "");
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  std::string cmd = "protoc --decode_raw < '" + path + "'";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof(buf), p) != nullptr) text += buf;
  EXPECT_EQ(pclose(p), 0);
  unlink(path.c_str());
  EXPECT_EQ(text,
            "1: 43\n"
            "2: \"10.0.0.7\"\n"
            "3: \"ESN\"\n"
            "4 {\n"
            "  2 {\n"
            "    1: \"10.0.0.8\"\n"
            "    2: 9\n"
            "    5: \"10.0.0.9\"\n"
            "    6: \"\\013\"\n"  // repeated numbers travel packed
            "  }\n"
            "}\n"
            "5: 1\n");
}

}  // namespace
