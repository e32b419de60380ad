// The agent's gRPC reports as a whole program: the heartbeat to a stand-in of the management service's
// gRPC side over mutual TLS with the sandbox's certificates, beating every second.
#include <gtest/gtest.h>

#include <string>

#include "agent_harness.h"
#include "grpc_manager/grpc_stand_in.h"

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
    std::string out = box_.AgentOutput();
    EXPECT_EQ(std::string::npos, out.find("AddressSanitizer")) << out;
    EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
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
  StartServer();
  int port = server_.port();
  server_.Stop();
  SetConf("grpc_server_port", std::to_string(port));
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

}  // namespace
}  // namespace agent_prog
