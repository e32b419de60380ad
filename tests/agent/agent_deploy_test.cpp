// Deployment requests in the running agent: the clear-node request (0xF00) by its body lengths and
// message versions, the node environment query (0x2F) and the OpenSM add (0x43), through the
// management client, and the clear of the whole node.
#include <gtest/gtest.h>

#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

// The clear-node body: manager address, type, pool (big-endian), side, cluster serial and, in the
// long form, the ZooKeeper type; as hex for the client.
std::string ClearBodyHex(size_t len, const std::string &type, const std::string &serial, const std::string &zk_type) {
  std::string body(len, '\0');
  body.replace(0, 9, "127.0.0.1");
  body.replace(64, type.size(), type);
  body[80] = '\xFF';
  body[81] = '\xFF';
  body[82] = 1;
  if (len >= 115) body.replace(83, serial.size(), serial);
  if (len >= 179) body.replace(115, zk_type.size(), zk_type);
  return Hex(body);
}

const std::string kOwnSerial = "2102351SANDBOX0000001";

class AgentDeploy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The node's cluster serial, as the deployment script reports it.
    ASSERT_EQ("", LayAndStart(box_, agent_, [&] {
                box_.AddReply("norvane_agent_handle.sh query_cluster_sn result=0;value=" + kOwnSerial + ";");
              }));
  }
  void TearDown() override { ExpectNoSanitizerReport(box_); }
  RunResult Send(const std::string &type, int version, const std::string &hex) {
    std::vector<std::string> more = {"--version", std::to_string(version)};
    if (!hex.empty()) more.insert(more.end(), {"--body-hex", hex});
    return MgmtOverTls(box_, type, more);
  }

  Sandbox box_;
  AgentProcess agent_{&box_};
};

// Lays a sandbox, starts the agent and runs the client seven times: up to a minute on a busy machine.
TEST_F(AgentDeploy, ClearNodeBodiesAndVersions) {
  const struct {
    const char *name;
    size_t len;
    int version;
    const char *serial;
    const char *zk_type;
    const char *status;  // the start of the client's answer line
    const char *script;  // the clear command the agent must have run, or nullptr for none
  } cases[] = {
      {"116 bytes", 116, 43, "2102351SANDBOX0000001", "", "status=50331651 ", nullptr},
      // Version 43 compares the cluster serial, version 42 does not.
      {"foreign serial, 43", 115, 43, "OTHERCLUSTER", "", "status=580001 ", nullptr},
      {"foreign serial, 42", 115, 42, "OTHERCLUSTER", "", "status=0 ", "norvane_agent_handle.sh [clear_zk]\n"},
      {"own serial, zk type", 179, 43, "2102351SANDBOX0000001", "m2_disk", "status=0 ",
       "norvane_agent_handle.sh [clear_zk] [m2_disk]\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(box_.Path("/calls"), "");
    RunResult r = Send("0xF00", c.version, ClearBodyHex(c.len, "zk", c.serial, c.zk_type));
    ASSERT_TRUE(r.Exited(0)) << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.rfind(c.status, 0), 0u) << r.out;
    std::string calls = ReadFile(box_.Path("/calls"));
    if (c.script == nullptr) {
      EXPECT_EQ(calls.find("[clear_zk]"), std::string::npos) << calls;
    } else {
      EXPECT_NE(calls.find(c.script), std::string::npos) << calls;
    }
  }
  EXPECT_NE(ReadFile(box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info")).find("zk_status=0"), std::string::npos);

  // The node environment: the management address and five flags.
  RunResult env = Send("0x2F", 0, "");
  ASSERT_TRUE(env.Exited(0)) << env.status << "\n" << env.out << env.err;
  EXPECT_EQ(env.out.rfind("status=0 length=36\n", 0), 0u) << env.out;

  // OpenSM on two InfiniBand NICs, recorded as ib0 and ib1.
  WriteFile(box_.Path("/replies"), ReadFile(box_.Path("/replies")) +
                                       "network_command.sh get_index_by_opensm_nic_name?ibp1 result=0;value=ib0;\n"
                                       "network_command.sh get_index_by_opensm_nic_name?ibp2 result=0;value=ib1;\n");
  WriteFile(box_.Path("/calls"), "");
  std::string ports = "00000002" + std::string("69627031") + std::string(24, '0') + "69627032" + std::string(24, '0');
  RunResult sm = Send("0x43", 0, ports);
  ASSERT_TRUE(sm.Exited(0)) << sm.status << "\n" << sm.out << sm.err;
  EXPECT_EQ(sm.out.rfind("status=0 ", 0), 0u) << sm.out;
  std::string calls = ReadFile(box_.Path("/calls"));
  size_t first = calls.find("network_command.sh [opensm_op] [add_opensm] [ibp1]");
  EXPECT_NE(first, std::string::npos) << calls;
  EXPECT_GT(calls.find("network_command.sh [opensm_op] [add_opensm] [ibp2]"), first) << calls;
  std::string info = ReadFile(box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info"));
  EXPECT_NE(info.find("opensm_ib0_status=1"), std::string::npos) << info;
  EXPECT_NE(info.find("opensm_ib1_status=1"), std::string::npos) << info;
  EXPECT_NE(ReadFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor")).find("ibp2"), std::string::npos);

  // The whole node ("all"): the statuses drop and the OpenSM instances are cleared, then the clear
  // script runs and the cluster information goes to the backup medium.
  WriteFile(box_.Path("/calls"), "");
  RunResult all = Send("0xF00", 43, ClearBodyHex(115, "all", kOwnSerial, ""));
  ASSERT_TRUE(all.Exited(0)) << all.status << "\n" << all.out << all.err;
  EXPECT_EQ(all.out.rfind("status=0 ", 0), 0u) << all.out;
  calls = ReadFile(box_.Path("/calls"));
  size_t opensm = calls.find("network_command.sh [opensm_op] [clear_opensm]");
  size_t clear = calls.find("norvane_agent_handle.sh [clear_node] [127.0.0.1]");
  EXPECT_NE(opensm, std::string::npos) << calls;
  EXPECT_NE(clear, std::string::npos) << calls;
  EXPECT_GT(clear, opensm) << calls;
  EXPECT_GT(calls.find("norvane_agent_handle.sh [refresh_usb]", clear), clear) << calls;
  info = ReadFile(box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info"));
  EXPECT_NE(info.find("zk_status=0"), std::string::npos) << info;
  EXPECT_NE(info.find("mdc_status=0"), std::string::npos) << info;
  EXPECT_EQ(info.find("opensm_ib0_status=1"), std::string::npos) << info;
  EXPECT_TRUE(agent_.Alive());
}

}  // namespace
}  // namespace agent_prog
