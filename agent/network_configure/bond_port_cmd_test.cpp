#include <gtest/gtest.h>

#include <string>

#include "network_configure/net_cfg_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using net_cfg_test::Field;
using net_cfg_test::g_record;
using net_cfg_test::Handler;

std::string CreateBody(const std::string &bond, const std::vector<std::string> &ports, const std::string &tail = "",
                       int port_num = -1) {
  std::string b = Field(bond, 64) + Field("4", 32) + Field("TCP", 32);
  b += static_cast<char>(port_num < 0 ? ports.size() : port_num);
  for (const std::string &p : ports) b += Field(p, 64);
  return b + tail;
}
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
std::string Addr(const std::string &ip, const std::string &prefix = "24", const std::string &gw = "10.0.0.1",
                 const std::string &proto = "TCP", const std::string &usage = "storage_frontend") {
  return Field(ip, 64) + Field(prefix, 64) + Field(gw, 64) + Field(proto, 32) + Field(usage, 128);
}
std::string CfgBody(const std::string &name, const std::vector<std::string> &addrs, int ip_num = -1) {
  std::string b = Field(name, 64) + static_cast<char>(ip_num < 0 ? addrs.size() : ip_num);
  for (const std::string &a : addrs) b += a;
  return b;
}
std::string ModifyBody(const std::string &port, const std::string &ip = "10.0.0.5", const std::string &nip = "10.0.0.6") {
  return Field(port, 64) + Field(ip, 64) + Field(nip, 64) + Field("24", 64) + Field("10.0.0.1", 64);
}

class BondPortCmd : public net_cfg_test::NetCfg {};

TEST_F(BondPortCmd, EachFieldReachesTheScriptAsOneArgument) {
  struct Case {
    const char *name;
    Handler h;
    std::string body;
    std::string call;
  };
  const Case cases[] = {
      {"bond, two ports, MTU", processNetworkBondCreateMsg, CreateBody("bond0", {"eth0", "eth1"}, U32(9000)),
       "query_network_info.sh [create_bond] [bond0] [4] [eth0,eth1] [TCP] [0] [9000]\n"},
      {"bond, fifth byte sets the stack flag", processNetworkBondCreateMsg,
       CreateBody("bond0", {"eth0", "eth1"}, U32(9000) + "\x07"),
       "query_network_info.sh [create_bond] [bond0] [4] [eth0,eth1] [TCP] [1] [9000]\n"},
      {"bond, stack byte 0", processNetworkBondCreateMsg, CreateBody("bond0", {"eth0"}, U32(1400) + std::string(1, '\0')),
       "query_network_info.sh [create_bond] [bond0] [4] [eth0] [TCP] [0] [1400]\n"},
      {"bond of no ports, exactly 129 bytes", processNetworkBondCreateMsg, CreateBody("bond0", {}),
       "query_network_info.sh [create_bond] [bond0] [4] [] [TCP] [0] [1500]\n"},
      {"bond, three bytes after the names: default MTU", processNetworkBondCreateMsg,
       CreateBody("bond0", {"eth0"}, "\1\2\3"), "query_network_info.sh [create_bond] [bond0] [4] [eth0] [TCP] [0] [1500]\n"},
      {"bond name with blank, quote and star", processNetworkBondCreateMsg, CreateBody("b o'n*d", {"eth 0"}),
       "query_network_info.sh [create_bond] [b o'n*d] [4] [eth 0] [TCP] [0] [1500]\n"},
      {"configure bond: no usage", processNetworkBondCfgMsg, CfgBody("bond0", {Addr("10.0.0.5", "24", "", "RoCE")}),
       "query_network_info.sh [config_bond_ip] [bond0] [10.0.0.5] [24] [] [RoCE]\n"},
      {"delete bond", processNetworkBondDeleteMsg, std::string("bond 1") + std::string(1, '\0'),
       "query_network_info.sh [delete_bond] [bond 1]\n"},
      {"one port address", processNetworkPhysicalCfgMsg, CfgBody("eth0", {Addr("fd00::5", "64", "fd00::1")}),
       "query_network_info.sh [add_physical_port_ip] [eth0] [fd00::5] [64] [fd00::1] [storage_frontend] [TCP]\n"},
      {"two port addresses in order", processNetworkPhysicalCfgMsg,
       CfgBody("eth0", {Addr("10.0.0.5"), Addr("10.0.1.5", "24", "", "TCP", "a b")}),
       "query_network_info.sh [add_physical_port_ip] [eth0] [10.0.0.5] [24] [10.0.0.1] [storage_frontend] [TCP]\n"
       "query_network_info.sh [add_physical_port_ip] [eth0] [10.0.1.5] [24] [] [a b] [TCP]\n"},
      {"modify port address", processNetworkModifyPortIp, ModifyBody("eth0"),
       "query_network_info.sh [modify_network_port_ip] [eth0] [10.0.0.5] [10.0.0.6] [24] [10.0.0.1]\n"},
      {"modify, longer body", processNetworkModifyPortIp, ModifyBody("eth0") + "xyz",
       "query_network_info.sh [modify_network_port_ip] [eth0] [10.0.0.5] [10.0.0.6] [24] [10.0.0.1]\n"},
      {"delete port address", processNetworkDeletePortIp, Field("eth0", 64) + Field("10.0.0.5", 64),
       "query_network_info.sh [delete_network_port_ip] [eth0] [10.0.0.5]\n"},
      {"delete, fields without terminator read as 64 characters", processNetworkDeletePortIp,
       std::string(64, 'p') + std::string(64, '1'),
       ("query_network_info.sh [delete_network_port_ip] [" + std::string(64, 'p') + "] [" + std::string(64, '1') +
        "]\n")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(Run(c.h, c.body), 0);
    EXPECT_EQ(Calls(), c.call);
    EXPECT_EQ(g_record.dev_info, 1);
    EXPECT_EQ(getNetSubhealthSwitchValue(), 1);
    TearDown();
  }
}

TEST_F(BondPortCmd, BodyRefusalsRunNothingAndLeaveTheSwitchAlone) {
  std::string name64(64, 'n');
  struct Case {
    const char *name;
    Handler h;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"create: no body", processNetworkBondCreateMsg, "", DA_ERR_PARA},
      {"create: 128 bytes", processNetworkBondCreateMsg, CreateBody("bond0", {}).substr(0, 128), DA_FAIL},
      {"create: 17 ports", processNetworkBondCreateMsg, CreateBody("bond0", std::vector<std::string>(17, "eth0")),
       DA_FAIL},
      {"create: names cut short", processNetworkBondCreateMsg, CreateBody("bond0", {"eth0", "eth1"}).substr(0, 129 + 127),
       DA_FAIL},
      {"create: port name of 64 characters", processNetworkBondCreateMsg, CreateBody("bond0", {name64}), DA_FAIL},
      {"configure: no body", processNetworkBondCfgMsg, "", DA_ERR_PARA},
      {"configure: 64 bytes", processNetworkBondCfgMsg, Field("bond0", 64), DA_ERR_PARA},
      {"configure: two addresses", processNetworkBondCfgMsg, CfgBody("bond0", {Addr("10.0.0.5"), Addr("10.0.0.6")}),
       DA_ERR_PARA},
      {"configure: 416 bytes", processNetworkBondCfgMsg, CfgBody("bond0", {Addr("10.0.0.5")}).substr(0, 416),
       DA_ERR_PARA},
      {"delete bond: no body", processNetworkBondDeleteMsg, "", DA_ERR_PARA},
      {"delete bond: no terminator in 64 bytes", processNetworkBondDeleteMsg, name64 + std::string(1, '\0'),
       DA_ERR_PARA},
      {"delete bond: short body without terminator", processNetworkBondDeleteMsg, "bond0", DA_ERR_PARA},
      {"port: no body", processNetworkPhysicalCfgMsg, "", DA_ERR_PARA},
      {"port: 64 bytes", processNetworkPhysicalCfgMsg, Field("eth0", 64), DA_FAIL},
      {"port: no address", processNetworkPhysicalCfgMsg, CfgBody("eth0", {}), DA_ERR_PARA},
      {"port: second address cut short", processNetworkPhysicalCfgMsg,
       CfgBody("eth0", {Addr("10.0.0.5"), Addr("10.0.0.6")}).substr(0, 65 + 352 + 351), DA_ERR_PARA},
      {"port: count above the records", processNetworkPhysicalCfgMsg, CfgBody("eth0", {Addr("10.0.0.5")}, 3),
       DA_ERR_PARA},
      {"modify: no body", processNetworkModifyPortIp, "", DA_ERR_PARA},
      {"modify: 319 bytes", processNetworkModifyPortIp, ModifyBody("eth0").substr(0, 319), DA_ERR_PARA},
      {"delete address: no body", processNetworkDeletePortIp, "", DA_ERR_PARA},
      {"delete address: 127 bytes", processNetworkDeletePortIp, std::string(127, 'a'), DA_ERR_PARA},
      {"delete address: 129 bytes", processNetworkDeletePortIp, Field("eth0", 64) + Field("10.0.0.5", 65), DA_ERR_PARA},
  };
  for (int saved : {1, 0}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", switch " + std::to_string(saved));
      SetUp();
      ASSERT_EQ(setNetSubhealthSwitchValue(saved), 0);
      EXPECT_EQ(Run(c.h, c.body), c.status);
      EXPECT_EQ(Calls(), "");
      EXPECT_EQ(getNetSubhealthSwitchValue(), saved);
      EXPECT_EQ(g_record.resets, 0);
      EXPECT_EQ(g_record.dev_info, 0);
      TearDown();
    }
  }
}

TEST_F(BondPortCmd, HostileTextsAreRefusedBeforeAnyRunAndTheSwitchIsRestored) {
  struct Case {
    const char *name;
    Handler h;
    std::string body;
    int status;
  };
  std::vector<Case> cases;
  for (const char *bad : {";", "&", "\n", "$", "|", "`", ">", "!", "\\"}) {
    std::string t = std::string("x") + bad + "y";
    cases.push_back({"create: bond name", processNetworkBondCreateMsg, CreateBody(t, {"eth0"}), DA_FAIL});
    cases.push_back({"create: port name", processNetworkBondCreateMsg, CreateBody("bond0", {"eth0", t}), DA_FAIL});
    cases.push_back({"configure: gateway", processNetworkBondCfgMsg, CfgBody("bond0", {Addr("10.0.0.5", "24", t)}),
                     DA_ERR_PARA});
    cases.push_back({"delete bond", processNetworkBondDeleteMsg, t + std::string(1, '\0'), DA_ERR_INNER_ERROR});
    cases.push_back({"port: usage", processNetworkPhysicalCfgMsg,
                     CfgBody("eth0", {Addr("10.0.0.5", "24", "", "TCP", t)}), DA_ERR_PARA});
    cases.push_back({"modify: new address", processNetworkModifyPortIp, ModifyBody("eth0", "10.0.0.5", t), DA_ERR_PARA});
    cases.push_back({"delete address: port", processNetworkDeletePortIp, Field(t, 64) + Field("10.0.0.5", 64),
                     DA_ERR_PARA});
  }
  for (int saved : {1, 0}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " [" + c.body.substr(0, 8) + "], switch " + std::to_string(saved));
      SetUp();
      ASSERT_EQ(setNetSubhealthSwitchValue(saved), 0);
      EXPECT_EQ(Run(c.h, c.body), c.status);
      EXPECT_EQ(Calls(), "");
      EXPECT_EQ(getNetSubhealthSwitchValue(), saved);
      EXPECT_EQ(g_record.dev_info, 0);
      TearDown();
    }
  }
}

TEST_F(BondPortCmd, CreateLineOverItsBufferIsRefused) {
  // 16 member names of 63 characters make a line far over 511 characters.
  EXPECT_EQ(Run(processNetworkBondCreateMsg, CreateBody("bond0", std::vector<std::string>(16, std::string(63, 'e')))),
            DA_FAIL);
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(getNetSubhealthSwitchValue(), 1);
}

TEST_F(BondPortCmd, ScriptResultsAreMappedAndTheSwitchHoldsItsValue) {
  struct Case {
    const char *name;
    Handler h;
    std::string body;
    const char *reply;
    int status;
  };
  const Case cases[] = {
      {"create: 112", processNetworkBondCreateMsg, CreateBody("bond0", {"eth0"}), "create_bond* result=112;value=",
       DA_ERR_NETWORK_CREATE_BOND_FAIL},
      {"create: 99 unchanged", processNetworkBondCreateMsg, CreateBody("bond0", {"eth0"}), "* result=99;value=", 99},
      {"configure: 113", processNetworkBondCfgMsg, CfgBody("bond0", {Addr("10.0.0.5")}), "* result=113;value=",
       DA_ERR_NETWORK_IP_CONFLICT},
      {"delete bond: 101", processNetworkBondDeleteMsg, std::string("bond0") + '\0', "* result=101;value=",
       DA_ERR_NETWORK_NO_HAVE_BOND},
      {"modify: 99", processNetworkModifyPortIp, ModifyBody("eth0"), "* result=99;value=", 99},
      {"delete address: 113", processNetworkDeletePortIp, Field("eth0", 64) + Field("10.0.0.5", 64),
       "* result=113;value=", DA_ERR_NETWORK_IP_CONFLICT},
  };
  for (int saved : {1, 0}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", switch " + std::to_string(saved));
      SetUp();
      ASSERT_EQ(setNetSubhealthSwitchValue(saved), 0);
      Reply(std::string("query_network_info.sh ") + c.reply);
      EXPECT_EQ(Run(c.h, c.body), c.status);
      EXPECT_EQ(getNetSubhealthSwitchValue(), saved);
      EXPECT_EQ(g_record.resets, 1);
      EXPECT_EQ(g_record.dev_info, 0);
      TearDown();
    }
  }
}

TEST_F(BondPortCmd, PortAddressesStopAtTheFirstFailure) {
  Reply("query_network_info.sh add_physical_port_ip*10.0.0.6* result=113;value=");
  std::string body = CfgBody("eth0", {Addr("10.0.0.5"), Addr("10.0.0.6"), Addr("10.0.0.7")});
  EXPECT_EQ(Run(processNetworkPhysicalCfgMsg, body), DA_ERR_NETWORK_IP_CONFLICT);
  EXPECT_EQ(Calls(),
            "query_network_info.sh [add_physical_port_ip] [eth0] [10.0.0.5] [24] [10.0.0.1] [storage_frontend] [TCP]\n"
            "query_network_info.sh [add_physical_port_ip] [eth0] [10.0.0.6] [24] [10.0.0.1] [storage_frontend] [TCP]\n");
  EXPECT_EQ(g_record.resets, 2);
  EXPECT_EQ(g_record.dev_info, 0);
  EXPECT_EQ(getNetSubhealthSwitchValue(), 1);

  // A refused second address: the first stays applied, the third is not tried.
  SetUp();
  body = CfgBody("eth0", {Addr("10.0.0.5"), Addr("10.0.0.6;x"), Addr("10.0.0.7")});
  EXPECT_EQ(Run(processNetworkPhysicalCfgMsg, body), DA_ERR_PARA);
  EXPECT_EQ(Calls(),
            "query_network_info.sh [add_physical_port_ip] [eth0] [10.0.0.5] [24] [10.0.0.1] [storage_frontend] [TCP]\n");
  EXPECT_EQ(g_record.resets, 1);
  EXPECT_EQ(getNetSubhealthSwitchValue(), 1);
}

TEST_F(BondPortCmd, SwitchIsOffWhileTheScriptRuns) {
  // The reset double runs right after the script, still inside the bracket.
  static int seen = -1;
  g_net_cfg_hooks.reset_subhealth = [] { return seen = getNetSubhealthSwitchValue(), 0; };
  EXPECT_EQ(Run(processNetworkBondDeleteMsg, std::string("bond0") + '\0'), 0);
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(getNetSubhealthSwitchValue(), 1);
}

}  // namespace
