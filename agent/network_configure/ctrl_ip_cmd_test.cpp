#include <gtest/gtest.h>

#include <string>

#include "config/oru_sys_val.h"
#include "network_configure/net_cfg_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using net_cfg_test::Field;
using net_cfg_test::g_record;

std::string CtrlBody(const std::string &ip, const std::string &prefix, const std::string &gw,
                     const std::string &ports) {
  return Field(ip, 64) + Field(prefix, 64) + Field(gw, 64) + Field(ports, 128);
}

class CtrlIpCmd : public net_cfg_test::NetCfg {
 protected:
  static std::string CtrlFile() { return root_->Conf("node_ctrl_ip_info"); }
  void TearDown() override {
    unlink(CtrlFile().c_str());
    NetCfg::TearDown();
  }
};

TEST_F(CtrlIpCmd, ConfigureControlAddress) {
  EXPECT_EQ(Run(processNetworkConfigCtrlIp, CtrlBody("10.1.0.5", "24", "10.1.0.1", "eth0 eth1*")), 0);
  EXPECT_EQ(Calls(), "network_command.sh [config_ctrl_ip_info] [10.1.0.5] [24] [10.1.0.1] [eth0 eth1*]\n");
  EXPECT_EQ(g_record.dev_info, 1);

  SetUp();
  Reply("network_command.sh config_ctrl_ip_info* result=113;value=");
  EXPECT_EQ(Run(processNetworkConfigCtrlIp, CtrlBody("10.1.0.5", "24", "", "eth0")), DA_ERR_NETWORK_IP_CONFLICT);
  EXPECT_EQ(Calls(), "network_command.sh [config_ctrl_ip_info] [10.1.0.5] [24] [] [eth0]\n");
  EXPECT_EQ(g_record.dev_info, 1);  // after the run, whatever its result
}

TEST_F(CtrlIpCmd, ConfigureControlAddressRefusals) {
  struct Case {
    const char *name;
    std::string body;
  };
  const Case cases[] = {
      {"no body", ""},
      {"319 bytes", CtrlBody("10.1.0.5", "24", "10.1.0.1", "eth0").substr(0, 319)},
      {"321 bytes", CtrlBody("10.1.0.5", "24", "10.1.0.1", "eth0") + "x"},
      {"& in the port list", CtrlBody("10.1.0.5", "24", "10.1.0.1", "eth0&eth1")},
      {"; in the address", CtrlBody("10.1.0.5;reboot", "24", "10.1.0.1", "eth0")},
      {"line feed in the gateway", CtrlBody("10.1.0.5", "24", "10.1.0.1\nx", "eth0")},
      {"$ in the prefix", CtrlBody("10.1.0.5", "$(id)", "10.1.0.1", "eth0")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(Run(processNetworkConfigCtrlIp, c.body), DA_ERR_PARA);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(g_record.dev_info, 0);
    TearDown();
  }
}

TEST_F(CtrlIpCmd, QueryControlAddress) {
  EXPECT_EQ(Run(processNetworkQueryCtrlIp, ""), 0);
  EXPECT_EQ(rsp_.length, 0u);
  EXPECT_EQ(rsp_.value, nullptr);

  std::string ports(140, 'p');
  conf_test::WriteFile(CtrlFile(), "node_ctrl_ip=10.1.0.5\nnode_ctrl_prefix=24\nnode_ctrl_gateway=10.1.0.1\n"
                                   "node_ctrl_port_list=" + ports + "\n");
  EXPECT_EQ(Run(processNetworkQueryCtrlIp, ""), 0);
  ASSERT_EQ(rsp_.length, 320u);
  EXPECT_EQ(Body(), CtrlBody("10.1.0.5", "24", "10.1.0.1", std::string(127, 'p')));

  conf_test::WriteFile(CtrlFile(), "node_ctrl_ip=10.1.0.5\nnode_ctrl_prefix=24\nnode_ctrl_port_list=eth0\n");
  EXPECT_EQ(Run(processNetworkQueryCtrlIp, ""), 0);
  EXPECT_EQ(rsp_.length, 0u);
  EXPECT_EQ(rsp_.value, nullptr);
}

TEST_F(CtrlIpCmd, ControlPlaneGateway) {
  struct Case {
    const char *name;
    uint8_t version;
    std::string body;
    int status;
    const char *call;
  };
  const Case cases[] = {
      {"version 41: 16 bytes, cut to 15", 41, "1234567890123456", 0,
       "network_command.sh [net_op] [set_control_net_gateway] [123456789012345]\n"},
      {"version 50: 16 bytes", 50, Field("10.2.0.1", 16), 0,
       "network_command.sh [net_op] [set_control_net_gateway] [10.2.0.1]\n"},
      {"version 42: 64 bytes", 42, Field("fd00::1", 64), 0,
       "network_command.sh [net_op] [set_control_net_gateway] [fd00::1]\n"},
      {"version 42: 63 characters kept", 42, std::string(64, 'g'), 0, nullptr},
      {"blank and star: one argument", 41, Field("10.2.0.1 *", 16), 0,
       "network_command.sh [net_op] [set_control_net_gateway] [10.2.0.1 *]\n"},
      {"version 42 with 16 bytes", 42, Field("10.2.0.1", 16), DA_FAIL, ""},
      {"no body", 41, "", DA_FAIL, ""},
      {"; in the gateway", 41, Field("1.1.1.1;reboot", 16), DA_ERR_PARA, ""},
      {"line feed in the gateway", 42, Field("1.1.1.1\nreboot", 64), DA_ERR_PARA, ""},
      {"backquote in the gateway", 42, Field("`id`", 64), DA_ERR_PARA, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(Run(SetControlNetGateway, c.body, c.version), c.status);
    std::string want = c.call != nullptr
                           ? c.call
                           : "network_command.sh [net_op] [set_control_net_gateway] [" + std::string(63, 'g') + "]\n";
    EXPECT_EQ(Calls(), want);
    EXPECT_EQ(rsp_.length, 0u);
    TearDown();
  }
  Reply("network_command.sh net_op*set_control_net_gateway* result=134;value=");
  EXPECT_EQ(Run(SetControlNetGateway, Field("10.2.0.1", 16), 41), DA_ERR_UNREACHABLE_FROM_IP_TO_GATEWAY);
}

TEST_F(CtrlIpCmd, RefreshAsksForTheInventory) {
  EXPECT_EQ(Run(RefreshNetworkConfig, ""), 0);
  EXPECT_EQ(g_record.dev_info, 1);
  EXPECT_EQ(Calls(), "");
}

TEST_F(CtrlIpCmd, NicDsmSupportIsZeroOrOne) {
  // A limit no stand-in reaches on a busy machine, where even a quick script can take over a second.
  g_agent_sys_val.nic_dsm_query_timeout = 60;
  EXPECT_EQ(Run(query_cluster_nic_support_dsm, ""), 0);
  EXPECT_EQ(Calls(), "network_command.sh [net_op] [query_cluster_nic_support_dsm]\n");

  SetUp();
  Reply("network_command.sh net_op* result=113;value=");
  EXPECT_EQ(Run(query_cluster_nic_support_dsm, ""), DA_FAIL);

  // A stand-in slower than the lowered limit (1 s) answers 1: the test waits that one second.
  g_agent_sys_val.nic_dsm_query_timeout = 1;
  SetUp();
  Reply("network_command.sh net_op* sleep=4 result=0;value=");
  EXPECT_EQ(Run(query_cluster_nic_support_dsm, ""), DA_FAIL);
  g_agent_sys_val.nic_dsm_query_timeout = 0;
}

}  // namespace
