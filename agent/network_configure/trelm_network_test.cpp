#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "network_configure/net_cfg_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using net_cfg_test::g_record;

// A CFG_TRELM_NETWORK_INFO with every field set to a recognisable text; tests change single fields.
CFG_TRELM_NETWORK_INFO Full() {
  CFG_TRELM_NETWORK_INFO m{};
  auto set = [](char(&f)[64], const char *v) { strncpy(f, v, sizeof(f)); };
  set(m.frontIp, "10.0.1.5"), set(m.frontMask, "24"), set(m.frontGateway, "10.0.1.1"), set(m.frontPortName, "eth1");
  set(m.backendIp, "10.0.2.5"), set(m.backendMask, "24"), set(m.backendGateway, "10.0.2.1");
  set(m.backendPortName, "eth2");
  set(m.managementIp, "10.0.0.5"), set(m.managementMask, "24"), set(m.managementGateway, "10.0.0.1");
  set(m.managementPortName, "eth0");
  set(m.trelmIp, "10.0.3.5"), set(m.trelmMask, "24"), set(m.trelmGateway, "10.0.3.1"), set(m.trelmPortName, "eth3");
  set(m.secondTrelmIp, "10.0.4.5"), set(m.secondTrelmMask, "24"), set(m.secondTrelmGateway, "10.0.4.1");
  set(m.secondTrelmPortName, "eth4");
  set(m.trelmRepIp, "10.0.5.5"), set(m.trelmRepMask, "24"), set(m.trelmRepGateway, "10.0.5.1");
  set(m.trelmRepPortName, "eth5");
  return m;
}
template <typename T>
std::string Bytes(const T &m) {
  return std::string(reinterpret_cast<const char *>(&m), sizeof(m));
}

class TrelmNetwork : public net_cfg_test::NetCfg {
 protected:
  void SetUp() override {
    NetCfg::SetUp();
    root_->Write("/etc/nubix/network.ini", kOld);
    g_agent_sys_val.node_trelm_ip[0] = '\0';
  }
  static std::string File() { return root_->Read("/etc/nubix/network.ini"); }
  static std::string Key(const char *key) {
    char v[128] = {};
    int r = read_profile_string("node", key, v, sizeof(v), "<absent>", root_->Path("/etc/nubix/network.ini").c_str());
    return r == 0 ? v : "<absent>";
  }
  static constexpr const char *kOld = "[node]\nom_ip=192.168.0.9\nexternal_ip=192.168.9.9\n[other]\nkept=1\n";
};

TEST_F(TrelmNetwork, FullWriteReplacesTheFileWhole) {
  CFG_TRELM_NETWORK_INFO m = Full();
  m.frontGateway[0] = '\0';
  m.secondTrelmIp[0] = '\0';
  m.trelmRepMask[0] = '\0';
  EXPECT_EQ(Run(processNetworkConfigTrelmNetworkMsg, Bytes(m)), 0);
  struct Want {
    const char *key;
    const char *value;
  };
  const Want wants[] = {
      {"om_ip", "10.0.0.5"}, {"om_network_name", "eth0"}, {"om_gateway", "10.0.0.1"}, {"om_netmask", "24"},
      {"paxos_ip", "10.0.1.5"}, {"paxos_network_name", "eth1"}, {"paxos_gateway", "no_information"},
      {"paxos_netmask", "24"}, {"internal_ip", "10.0.2.5"}, {"internal_network_name", "eth2"},
      {"internal_gateway", "10.0.2.1"}, {"internal_netmask", "24"}, {"external_ip", "10.0.3.5"},
      {"external_network_name", "eth3"}, {"external_gateway", "10.0.3.1"}, {"external_netmask", "24"},
      {"2nd_external_ip", "no_information"}, {"2nd_external_network_name", "eth4"},
      {"2nd_external_gateway", "10.0.4.1"}, {"2nd_external_netmask", "24"}, {"trelm_replication_ip", "10.0.5.5"},
      {"trelm_replication_network_name", "eth5"}, {"trelm_replication_gateway", "10.0.5.1"},
      {"trelm_replication_netmask", "no_information"},
  };
  for (const Want &w : wants) EXPECT_EQ(Key(w.key), w.value) << w.key;
  EXPECT_EQ(File().find("[other]"), std::string::npos) << File();
  ASSERT_EQ(g_record.resubscribed.size(), 1u);
  EXPECT_EQ(g_record.resubscribed[0], "10.0.3.5");
}

TEST_F(TrelmNetwork, ReplicationOnlyLeavesTheOtherKeys) {
  CFG_TRELM_NETWORK_INFO m = Full();
  m.onlyAddRepFlag = 1;
  m.trelmRepGateway[0] = '\0';
  EXPECT_EQ(Run(processNetworkConfigTrelmNetworkMsg, Bytes(m)), 0);
  EXPECT_EQ(Key("trelm_replication_ip"), "10.0.5.5");
  EXPECT_EQ(Key("trelm_replication_gateway"), "no_information");
  EXPECT_EQ(Key("om_ip"), "192.168.0.9");
  EXPECT_EQ(Key("external_ip"), "192.168.9.9");
  EXPECT_NE(File().find("[other]\nkept=1\n"), std::string::npos) << File();
  EXPECT_TRUE(g_record.resubscribed.empty());
}

TEST_F(TrelmNetwork, FailedWriteLeavesTheOldFileIdentical) {
  struct Case {
    const char *name;
    void (*change)(CFG_TRELM_NETWORK_INFO &);
    const char *reply;
  };
  const Case cases[] = {
      {"; in the management address", [](CFG_TRELM_NETWORK_INFO &m) { strcpy(m.managementIp, "1.1.1.1;x"); }, nullptr},
      {"line feed in the back-end mask", [](CFG_TRELM_NETWORK_INFO &m) { strcpy(m.backendMask, "24\nx=1"); }, nullptr},
      {"empty object-service address", [](CFG_TRELM_NETWORK_INFO &m) { m.trelmIp[0] = '\0'; }, nullptr},
      {"the move fails", [](CFG_TRELM_NETWORK_INFO &) {}, "agent_operate_sys.sh mv_file* result=1;value=no;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.reply != nullptr) Reply(c.reply);
    CFG_TRELM_NETWORK_INFO m = Full();
    c.change(m);
    EXPECT_EQ(Run(processNetworkConfigTrelmNetworkMsg, Bytes(m)), DA_ERR_WRITE_NORVANE_FILE);
    EXPECT_EQ(File(), kOld);
    EXPECT_TRUE(g_record.resubscribed.empty());
    TearDown();
  }
  // Replication only: a refused value answers the same status.
  SetUp();
  CFG_TRELM_NETWORK_INFO m = Full();
  m.onlyAddRepFlag = 1;
  strcpy(m.trelmRepIp, "1.1.1.1|x");
  EXPECT_EQ(Run(processNetworkConfigTrelmNetworkMsg, Bytes(m)), DA_ERR_WRITE_NORVANE_FILE);
  EXPECT_EQ(File(), kOld);
}

TEST_F(TrelmNetwork, BodyRefusals) {
  EXPECT_EQ(Run(processNetworkConfigTrelmNetworkMsg, ""), DA_ERR_PARA);
  EXPECT_EQ(Run(processNetworkConfigTrelmNetworkMsg, Bytes(Full()).substr(0, 1536)), DA_ERR_PARA);
  EXPECT_EQ(Run(processNetworkSecondTrelmBusinessIp, ""), DA_ERR_PARA);
  EXPECT_EQ(Run(processNetworkSecondTrelmBusinessIp, std::string(255, 'a')), DA_ERR_PARA);
  EXPECT_EQ(File(), kOld);
}

TEST_F(TrelmNetwork, SubhealthFollowsOnlyANewObjectServiceAddress) {
  struct Case {
    const char *name;
    void (*change)(CFG_TRELM_NETWORK_INFO &);
    const char *registered;
    bool resubscribed;
  };
  const Case cases[] = {
      {"new address", [](CFG_TRELM_NETWORK_INFO &) {}, "", true},
      {"another address registered", [](CFG_TRELM_NETWORK_INFO &) {}, "10.0.3.6", true},
      {"already registered", [](CFG_TRELM_NETWORK_INFO &) {}, "10.0.3.5", false},
      {"same as front end", [](CFG_TRELM_NETWORK_INFO &m) { strcpy(m.frontIp, "10.0.3.5"); }, "", false},
      {"same as back end", [](CFG_TRELM_NETWORK_INFO &m) { strcpy(m.backendIp, "10.0.3.5"); }, "", false},
      {"same as management", [](CFG_TRELM_NETWORK_INFO &m) { strcpy(m.managementIp, "10.0.3.5"); }, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    strcpy(g_agent_sys_val.node_trelm_ip, c.registered);
    CFG_TRELM_NETWORK_INFO m = Full();
    c.change(m);
    EXPECT_EQ(Run(processNetworkConfigTrelmNetworkMsg, Bytes(m)), 0);
    EXPECT_EQ(g_record.resubscribed.size(), c.resubscribed ? 1u : 0u);
    TearDown();
  }
  g_agent_sys_val.node_trelm_ip[0] = '\0';
}

TEST_F(TrelmNetwork, SecondAddressKeys) {
  CFG_SECOND_TRELM_BUSINESS_IP_INFO m{};
  strcpy(m.secondTrelmIp, "10.0.4.5");
  strcpy(m.secondTrelmMask, "24");
  strcpy(m.secondTrelmPortName, "eth4");
  EXPECT_EQ(Run(processNetworkSecondTrelmBusinessIp, Bytes(m)), 0);
  EXPECT_EQ(Key("2nd_external_ip"), "10.0.4.5");
  EXPECT_EQ(Key("2nd_external_gateway"), "no_information");
  EXPECT_EQ(Key("2nd_external_network_name"), "eth4");
  EXPECT_EQ(Key("2nd_external_netmask"), "24");
  EXPECT_EQ(Key("om_ip"), "192.168.0.9");
  EXPECT_NE(File().find("[other]\nkept=1\n"), std::string::npos);

  // The ini writer takes no empty value: an empty address is a failed write.
  SetUp();
  m.secondTrelmIp[0] = '\0';
  EXPECT_EQ(Run(processNetworkSecondTrelmBusinessIp, Bytes(m)), DA_ERR_WRITE_NORVANE_FILE);
  EXPECT_EQ(File(), kOld);
}

}  // namespace
