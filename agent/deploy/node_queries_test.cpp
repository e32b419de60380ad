#include "node_queries.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "deploy_test_support.h"
#include "client_pool/agent_sync_service.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"

namespace {

using node_deploy_test::DeployTest;
using nrv_test::FakeStorage;
using nrv_test::StorageReply;

class NodeQueries : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    g_agent_sys_val.cluster_ip_family = IP_FAMILY_IPV4;
    g_agent_sys_val.cluster_ip_num = 1;
  }
  static void MdcPort(int port) {
    std::string file = root_->Path("/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg");
    ASSERT_EQ(write_profile_string("NRV_MID_MDC", "mdc_port", std::to_string(port).c_str(), file.c_str()), 0);
  }
};

StorageReply Raw(const std::string &body) {
  StorageReply r;
  r.raw = true;
  r.body = body;
  return r;
}

// The local MDC names its master in either answer form; the answer is as wide as the version's
// addresses.
TEST_F(NodeQueries, PrimaryMdcInBothFormsAndWidths) {
  query_mdc_master_res_t v4{};
  v4.ips[0] = htonl(0x0A010203);
  query_mdc_master_res_ipv6_t multi{};
  snprintf(multi.ips[0].ip_addr, sizeof(multi.ips[0].ip_addr), "10.9.8.7");
  const struct {
    const char *name;
    int cluster_ips;
    std::string body;
    uint8_t version;
    uint32_t width;
    const char *addr;
  } cases[] = {
      {"ipv4 form, 16", 1, std::string(reinterpret_cast<const char *>(&v4), sizeof(v4)), 0, 16, "10.1.2.3"},
      {"ipv4 form, 64", 1, std::string(reinterpret_cast<const char *>(&v4), sizeof(v4)), 42, 64, "10.1.2.3"},
      {"address form, 64", 2, std::string(reinterpret_cast<const char *>(&multi), sizeof(multi)), 52, 64, "10.9.8.7"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_agent_sys_val.cluster_ip_num = c.cluster_ips;
    FakeStorage mdc;
    ASSERT_TRUE(mdc.ok());
    mdc.SetReply(Raw(c.body));
    MdcPort(mdc.port());
    norvane_agent_req_hdr req{0x5, 0, c.version, nullptr};
    norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
    EXPECT_EQ(norvane_agent_inquiry_primary_mdc(&req, &rsp), 0);
    EXPECT_EQ(rsp.status, 0);
    ASSERT_EQ(rsp.length, c.width);
    ASSERT_NE(rsp.value, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp.value), c.width),
              std::string(c.addr) + std::string(c.width - strlen(c.addr), '\0'));
    free(rsp.value);
  }
}

TEST_F(NodeQueries, PrimaryMdcUnreachable) {
  NrvRefusedPort mdc;  // not a fake stopped: its port let go could be another program's fake meanwhile
  ASSERT_GT(mdc.port(), 0);
  MdcPort(mdc.port());
  norvane_agent_req_hdr req{0x5, 0, 0, nullptr};
  norvane_agent_rsp_hdr rsp{0, 0, nullptr};
  EXPECT_EQ(norvane_agent_inquiry_primary_mdc(&req, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_QRY_PRIMARY_MDC);
  EXPECT_EQ(rsp.length, 0u);
  EXPECT_EQ(rsp.value, nullptr);
}

TEST_F(NodeQueries, NodeEnvironmentFlags) {
  snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "%s", "10.0.0.9");
  Link("ZK", "zkdisk");
  Link("OSD", "sn3a", 3);
  for (uint8_t version : {0, 42}) {
    SCOPED_TRACE(version);
    norvane_agent_req_hdr req{0x2F, 0, version, nullptr};
    norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
    ASSERT_EQ(norvane_agent_query_node_env_info(&req, &rsp), 0);
    uint32_t width = version == 0 ? 16 : 64;
    ASSERT_EQ(rsp.length, width + 20);
    EXPECT_STREQ(reinterpret_cast<char *>(rsp.value), "10.0.0.9");
    uint32_t flags[5];
    memcpy(flags, rsp.value + width, sizeof(flags));
    EXPECT_EQ(flags[0], 0u);  // MDC
    EXPECT_EQ(flags[1], 1u);  // ZooKeeper
    EXPECT_EQ(flags[2], 1u);  // OSD
    EXPECT_EQ(flags[3], 0u);  // VBS
    EXPECT_EQ(flags[4], 0u);  // KVS
    free(rsp.value);
  }
}

}  // namespace
