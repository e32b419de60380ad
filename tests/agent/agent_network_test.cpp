// The network configuration commands of a sandboxed agent: what the stand-in scripts were asked, one
// request field per argument, and what came back. One agent for the suite; each case sets its own
// script answers and reads the calls it caused.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <sstream>
#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

constexpr int32_t kDaErrPara = 0x3000003;

class AgentNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BecomeSubreaper();
    box_ = std::make_unique<Sandbox>();
    agent_ = std::make_unique<AgentProcess>(box_.get());
    std::string why;
    int port = PickPortPair();
    if (port < 0) {
      failure_ = "no free port pair";
    } else if (!box_->Lay(port, &why) || !agent_->Start(&why)) {
      failure_ = why.empty() ? "agent did not start" : why;
    }
  }
  static void TearDownTestSuite() {
    agent_.reset();  // kills and reaps the daemon
    box_.reset();
  }
  void SetUp() override {
    ASSERT_EQ("", failure_);
    WriteFile(box_->Path("/calls"), "");
    WriteFile(box_->Path("/replies"), "");
    client_ = std::make_unique<Client>(*box_);
  }
  void TearDown() override {
    ExpectNoSanitizerReport(*box_);
  }
  std::string Calls() const { return ReadFile(box_->Path("/calls")); }
  // The calls less what background work runs at any moment beside the command under test: the
  // device-information collection's inventory queries (its timer, and the refresh a network command
  // asks for), the audit log's backup, the report channel's password fetch when it reconnects, and the
  // disk threads' media scan (driver state, system and coordination disks: at start and then about
  // every 10 s, so at no fixed point of a case), and the electronic-label check the start-up leaves
  // running in the background (late on a loaded machine). No network command runs a disk script.
  std::string CommandCalls() const {
    static const char *const kBackground[] = {
        "network_command.sh [query_all_bond_mode_and_port_list]",
        "query_network_info.sh [query_all_",
        "norvane_agent_handle.sh [oru_audit_log_backup]",
        "norvane_agent_handle.sh [get_ssl_passwd]",
        "norvane_agent_handle.sh [ko_operate]",
        "norvane_agent_handle.sh [check_dido_state]",
        "norvane_agent_handle.sh [check_dr_ccdb_server_exist]",
        "norvane_agent_handle_inquiry_disk.sh [inquiry_disk]",
        "modify_electronic_label.py [",
    };
    std::istringstream in(Calls());
    std::string line, out;
    while (std::getline(in, line)) {
      bool background = false;
      for (const char *prefix : kBackground) background = background || line.rfind(prefix, 0) == 0;
      if (!background) out += line + "\n";
    }
    return out;
  }

  static std::unique_ptr<Sandbox> box_;
  static std::unique_ptr<AgentProcess> agent_;
  static std::string failure_;
  std::unique_ptr<Client> client_;
};

std::unique_ptr<Sandbox> AgentNetwork::box_;
std::unique_ptr<AgentProcess> AgentNetwork::agent_;
std::string AgentNetwork::failure_;


TEST_F(AgentNetwork, InventoryQueryAnswersTheRecordByteForByte) {
  box_->AddReply(
      "network_command.sh query_all_bond_mode_and_port_list "
      "result=0;value=bond0=1=up=connected=MASTEReth0,SLAVEeth1=1500=10000Mb/s;");
  box_->AddReply(
      "query_network_info.sh query_all_physical_port_name_and_protocol_type "
      "result=0;value=eth0=ETH=nicA=portA=up=connected=aa:bb:cc:00:11:22=host1=1500=10000Mb/s=25000Mb/s=1;");
  box_->AddReply("query_network_info.sh query_all_vlan_port_info result=0;value=bond0.7=bond0=up=connected=7=9000=2=1G;");
  box_->AddReply("query_network_info.sh query_all_ip_info* result=0;value=10.0.0.5=24=10.0.0.1=eth0=storage_frontend;");
  // No type name, one segment, and the byte after it that makes the segment count.
  std::string body = std::string("\0\1", 2) + Field("10.0.0.1", 64) + Field("10.0.0.9", 64) + std::string(1, '\0');
  Reply r = client_->Tls(Frame(0xF85, 0, body));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  ASSERT_EQ(0, r.status()) << r.Describe() << box_->RunLog();
  ASSERT_EQ(101220u, r.length());

  // Written by hand from the record's offsets, little-endian integers.
  std::string want(101220, '\0');
  auto text = [&](size_t off, const std::string &t) { want.replace(off, t.size(), t); };
  auto u32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) want[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  want[0] = 1;  // one physical port at 1
  text(1, "ETH");
  text(33, "eth0");
  text(97, "nicA");
  text(129, "portA");
  text(161, "up");
  text(177, "connected");
  text(193, "aa:bb:cc:00:11:22");
  text(321, "host1");
  u32(385, 1500);
  u32(389, 1);
  text(393, "10000Mb/s");
  text(425, "25000Mb/s");
  want[14721] = 1;  // one bond at 14722
  text(14722, "bond0");
  text(14786, "1");
  want[14818] = 2;
  text(14819, "eth0");
  text(14883, "MASTER");
  text(14915, "eth1");
  text(14979, "SLAVE");
  text(16355, "up");
  text(16371, "connected");
  u32(16387, 1500);
  text(16391, "10000Mb/s");
  want[69154] = 1;  // one VLAN at 69155
  text(69155, "bond0.7");
  want[69219] = 7;
  text(69253, "bond0");
  text(69317, "up");
  text(69333, "connected");
  u32(69349, 9000);
  u32(69353, 2);
  text(69357, "1G");
  want[76643] = 1;  // one address at 76644
  text(76644, "10.0.0.5");
  text(76708, "24");
  text(76772, "10.0.0.1");
  text(76836, "storage_frontend");
  text(76964, "eth0");
  EXPECT_TRUE(r.body() == want) << "the inventory differs from the hand-made record";
  EXPECT_NE(std::string::npos, Calls().find("query_network_info.sh [query_all_ip_info] [10.0.0.1-10.0.0.9]\n"))
      << Calls();
}

TEST_F(AgentNetwork, InventoryQueryRefusesAnInjectedSegmentAndRunsNothing) {
  std::string body =
      std::string("\0\1", 2) + Field("10.0.0.1;reboot", 64) + Field("10.0.0.9", 64) + std::string(1, '\0');
  Reply r = client_->Tls(Frame(0xF85, 0, body));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(kDaErrPara, r.status());
  EXPECT_EQ(0u, r.length());
  EXPECT_EQ("", CommandCalls()) << Calls();
  EXPECT_EQ(std::string::npos, Calls().find("reboot")) << Calls();
}

TEST_F(AgentNetwork, HostAndRouteCommandsRunTheirScriptsWithOneArgumentPerField) {
  box_->AddReply("network_command.sh net_op?net_dev_del* result=36;value=gone;");
  struct Case {
    const char *name;
    uint32_t type;
    std::string body;
    int32_t status;
    const char *call;
  };
  const Case cases[] = {
      {"delete bond, mapped status", 0x48, Field("bond 0", 256), 501036,
       "network_command.sh [net_op] [net_dev_del] [bond] [bond 0]\n"},
      {"modify vlan ip", 0x4B, "vlan1 10.0.0.5*", 0, "network_command.sh [net_op] [modify_vlan_ip] [vlan1] [10.0.0.5*]\n"},
      {"dual-port route", 0xF0E,
       Field("eth0", 32) + Field("eth1", 32) + Field("10.0.0.1", 64) + Field("10.1.0.1", 64) + Field("10.0.0.5", 64) +
           Field("10.1.0.5", 64),
       0, "policy_route.sh [set_policy_route] [eth0] [10.0.0.1] [10.0.0.5] [eth1] [10.1.0.1] [10.1.0.5]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(box_->Path("/calls"), "");
    Reply r = client_->Tls(Frame(c.type, 0, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status()) << r.Describe();
    EXPECT_EQ(c.call, CommandCalls()) << Calls();
  }
}

TEST_F(AgentNetwork, QueryNetworkIpAnswersTheScriptsTextOrItsFailure) {
  box_->AddReply("network_command.sh get_netmask_by_storage_ip_v22?10.0.0.5 result=0;value=10.0.0.0/24;");
  box_->AddReply("network_command.sh get_netmask_by_storage_ip_v22?10.0.0.9 result=7;value=no such ip;");
  struct Case {
    const char *name;
    std::string body;
    int32_t status;
    std::string answer;
    const char *call;
  };
  const Case cases[] = {
      {"answered", Field("10.0.0.5", 64), 0, Field("10.0.0.0/24", 64),
       "network_command.sh [get_netmask_by_storage_ip_v22] [10.0.0.5]\n"},
      {"script failure", Field("10.0.0.9", 64), 7, "", "network_command.sh [get_netmask_by_storage_ip_v22] [10.0.0.9]\n"},
      {"short body", Field("10.0.0.5", 63), kDaErrPara, "", ""},
      {"injected text", Field("10.0.0.5;reboot", 64), kDaErrPara, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(box_->Path("/calls"), "");
    Reply r = client_->Tls(Frame(0xF111, 0, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status()) << r.Describe();
    EXPECT_TRUE(r.body() == c.answer) << r.Describe();
    EXPECT_EQ(c.call, CommandCalls()) << Calls();
  }
}

TEST_F(AgentNetwork, InjectedTextsAreRefusedAndRunNothing) {
  struct Case {
    const char *name;
    uint32_t type;
    std::string body;
  };
  const Case cases[] = {
      {"0x4B body", 0x4B, "vlan1;reboot"},
      {"0xF0E gateway", 0xF0E,
       Field("eth0", 32) + Field("eth1", 32) + Field("10.0.0.1;reboot", 64) + Field("g", 64) + Field("s", 64) +
           Field("s", 64)},
      {"0xB20 gateway", 0xB20, Field("1.1.1.1;reboot", 16)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(box_->Path("/calls"), "");
    Reply r = client_->Tls(Frame(c.type, 0, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(kDaErrPara, r.status());
    EXPECT_EQ("", CommandCalls()) << Calls();
  }
}

// Bond, port and plan commands: the first call is the command's own line (a success then has the
// inventory collected, whose queries follow it).
TEST_F(AgentNetwork, ConfigurationCommandsRunTheirScriptsWithOneArgumentPerField) {
  box_->AddReply("query_network_info.sh add_physical_port_ip* result=113;value=");
  struct Case {
    const char *name;
    uint32_t type;
    std::string body;
    int32_t status;
    std::string first_call;
  };
  std::string addr = Field("10.0.0.5", 64) + Field("24", 64) + Field("", 64) + Field("TCP", 32) + Field("a b", 128);
  const Case cases[] = {
      {"create bond", 0xF81, Field("bond 0", 64) + Field("4", 32) + Field("TCP", 32) + '\1' + Field("eth0", 64), 0,
       "query_network_info.sh [create_bond] [bond 0] [4] [eth0] [TCP] [0] [1500]\n"},
      {"port address, mapped status", 0xF80, Field("eth0", 64) + '\1' + addr, 33614605,
       "query_network_info.sh [add_physical_port_ip] [eth0] [10.0.0.5] [24] [] [a b] [TCP]\n"},
      {"control-plane gateway", 0xB20, Field("10.2.0.1 *", 16), 0,
       "network_command.sh [net_op] [set_control_net_gateway] [10.2.0.1 *]\n"},
      {"front-end plan", 0xF84,
       Field("storage_frontend", 128) + Field("TCP", 32) + '\1' + '\0' + '\1' + '\0' + '\0' + Field("10.0.0.5", 64) +
           std::string(128, 't'),
       0, "norvane_agent_handle.sh [set_sys_para] [cluster_port_number] [1]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(box_->Path("/calls"), "");
    // A plan command runs a chain of scripts before it answers (its own line, the plane's type and
    // mark, the address families, the sub-health bond reload), each a shell under the sanitizers: on
    // a loaded two-core machine the front-end plan once went unanswered for the client's usual 20 s.
    Reply r = client_->Tls(Frame(c.type, 0, c.body), 90s);
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status()) << r.Describe();
    EXPECT_EQ(0u, CommandCalls().rfind(c.first_call, 0)) << Calls();
  }
  std::string cfg = ReadFile(box_->Path("/opt/kelvane/agent/conf/network.cfg"));
  EXPECT_NE(std::string::npos, cfg.find("[NRV_MID_NETWORK]\nstorage_frontend=10.0.0.5-10.0.0.5\n")) << cfg;
}

// 0xF8C writes the object-service keys; a refused one leaves the file exactly as it was.
TEST_F(AgentNetwork, ObjectServiceNetworksReplaceThePlatformFileWhole) {
  const char *names[] = {"front", "back", "om", "trelm", "second", "rep"};
  std::string body;
  for (int g = 0; g < 6; ++g) {
    std::string n = names[g];
    body += Field("10.0." + std::to_string(g) + ".5", 64) + Field("24", 64) + Field("", 64) + Field("eth_" + n, 64);
  }
  body += '\0';
  Reply r = client_->Tls(Frame(0xF8C, 0, body));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(0, r.status());
  std::string ini = ReadFile(box_->Path("/etc/nubix/network.ini"));
  for (const char *line : {"om_ip=10.0.2.5\n", "om_gateway=no_information\n", "external_network_name=eth_trelm\n",
                           "paxos_ip=10.0.0.5\n", "trelm_replication_netmask=24\n"}) {
    EXPECT_NE(std::string::npos, ini.find(line)) << line << " in " << ini;
  }
  std::string bad = body;
  memcpy(&bad[64 * 8], "1.1.1.1;x", 9);  // managementIp
  r = client_->Tls(Frame(0xF8C, 0, bad));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(501009, r.status());
  EXPECT_EQ(ini, ReadFile(box_->Path("/etc/nubix/network.ini")));
}

}  // namespace
}  // namespace agent_prog
