#include "deploy/node_ip_queries.h"

#include <gtest/gtest.h>

#include <string>

#include "config/oru_sys_val.h"
#include "deploy/deploy_test_support.h"
#include "disk/node_ip.h"
#include "handlers/handler_call_test_support.h"
#include "supervision/presence.h"
#include "utility/norvane_agent_err.h"

namespace {

using handler_test::Answer;
using handler_test::Bytes;
using handler_test::Call;
using handler_test::Text;

class NodeIpQueries : public node_deploy_test::DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    TEST_forget_insight_storage_ip();
  }
  static void Ips(const char *plane, const std::string &value) {
    AddReply(std::string("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_") + plane +
             "_ip_and_type result=0;value=" + value + ";");
  }
};

std::string IpEntry(const std::string &ip, const std::string &type) { return Text(ip, 64) + Text(type, 16); }

TEST_F(NodeIpQueries, StorageAndClusterAddressLists) {
  struct Case {
    const char *name;
    const char *plane;
    handler_test::Handler handler;
    std::string value;
    int status;
    std::string body;
  } cases[] = {
      {"two storage", "storage", norvane_agent_query_storage_ip, "10.0.0.1=4@10.0.0.2=4", 0,
       Bytes(uint16_t{2}) + IpEntry("10.0.0.1", "4") + IpEntry("10.0.0.2", "4")},
      {"five cluster: four kept", "cluster", norvane_agent_query_cluster_ip, "a=4@b=4@c=4@d=4@e=4", 0,
       Bytes(uint16_t{4}) + IpEntry("a", "4") + IpEntry("b", "4") + IpEntry("c", "4") + IpEntry("d", "4")},
      {"empty value", "storage", norvane_agent_query_storage_ip, "", DA_ERR_GET_NODE_IP, ""},
      {"item without =", "cluster", norvane_agent_query_cluster_ip, "10.0.0.1", DA_ERR_GET_NODE_IP, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ips(c.plane, c.value);
    Answer a = Call(c.handler, std::string());
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.body, a.body);
  }
}

TEST_F(NodeIpQueries, ToolStorageAddressIsKeptOnlyAfterSuccess) {
  Ips("storage", "");
  EXPECT_EQ(DA_ERR_GET_NODE_IP, Call(norvane_insight_query_storage_ip, std::string()).status);
  Ips("storage", "10.0.0.7=4");
  EXPECT_EQ(Text("10.0.0.7", 16), Call(norvane_insight_query_storage_ip, std::string()).body);
  Ips("storage", "10.9.9.9=4");
  EXPECT_EQ(Text("10.0.0.7", 64), Call(norvane_insight_query_storage_ip, std::string(), 42).body)
      << "the first address stays";
}

TEST_F(NodeIpQueries, ProcessInfoByManagerAddress) {
  auto body = [](const std::string &ip, const std::string &kind, size_t width = 16) {
    return Text(ip, width) + Text(kind, 8);
  };
  // Supervision answers only for this node's management service.
  snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "%s", "10.0.0.9");
  process_node_s *zk = Link("ZK", "zkdisk-0123456789-0123456789-0123456789");
  zk->process.pid = 42;
  zk->process.status = 0;
  Answer a = Call(norvane_agent_query_progress_info, body("10.0.0.9", "ZK"));
  ASSERT_EQ(0, a.status);
  process_info_new want{};
  strcpy(want.name, "ZK");
  memcpy(want.para, "zkdisk-0123456789-0123456789-0123456789", 32);
  strcpy(want.status, "OK");
  want.pid = 42;
  EXPECT_EQ(Bytes(uint32_t{1}) + Bytes(want), a.body);
  struct Case {
    const char *name;
    std::string body;
    uint8_t version;
  } bad[] = {
      {"dollar in the address", body("10.0.0.9$", "ZK"), 0},
      {"one byte short", body("10.0.0.9", "ZK").substr(0, 23), 0},
      {"narrow body at version 42", body("10.0.0.9", "ZK"), 42},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_query_progress_info, c.body, c.version).status);
  }
  EXPECT_EQ(0, Call(norvane_agent_query_progress_info, body("10.0.0.9", "ZK", 64), 42).status);
  EXPECT_EQ(Bytes(uint32_t{0}), Call(norvane_agent_query_progress_info, body("10.0.0.8", "ZK")).body)
      << "another manager's query gets nothing";
  memset(g_agent_sys_val.manager_ip, 0, sizeof(g_agent_sys_val.manager_ip));
}

TEST_F(NodeIpQueries, CheckNodeBodyLength) {
  auto body = [](const std::string &type, uint16_t pool, size_t width = 16) {
    return Text("10.0.0.9", width) + Text(type, 16) + std::string(1, static_cast<char>(pool >> 8)) +
           std::string(1, static_cast<char>(pool));
  };
  Link("OSD", "osd-3", 3);
  EXPECT_EQ(NRV_ERROR_OSD_EXIST, Call(norvane_agent_check_node, body("osd", 3)).status) << "34 bytes, pool 3";
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_check_node, body("osd", 3).substr(0, 33)).status);
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_check_node, body("osd", 3), 42).status);
  EXPECT_EQ(NRV_ERROR_OSD_EXIST, Call(norvane_agent_check_node, body("osd", 3, 64), 42).status);
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_check_node, nullptr).status);
}

}  // namespace
