// The configuration client in the running agent: its start-up step finds the local RPC channel file in
// ../conf beside the executable's folder (an agent whose ../conf lacks it does not start), and a
// management request reaches a local service through it and is answered once, also on a time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "agent_harness.h"
#include "ls_fake/fake_local_service.h"

namespace agent_prog {
namespace {

namespace fs = std::filesystem;

class AgentCfgClient : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    port_ = PickPortPair();
    ASSERT_GT(port_, 0);
    std::string why;
    ASSERT_TRUE(box_.Lay(port_, &why)) << why;
  }
  void TearDown() override {
    agent_.Kill();
    ExpectNoSanitizerReport(box_);
  }

  Sandbox box_;
  AgentProcess agent_{&box_};
  int port_ = 0;
};

// The step fails after the launcher has detached the daemon: the launcher waits for the daemon's verdict
// and says why, naming the file, and the daemon ends with status 1 (no abort from threads the earlier
// steps started, no core). Its start passes the components' port's step (26) first: the port the
// harness picked, taken here by another listener as a machine running other tests may, is picked again
// rather than ending the start there.
TEST_F(AgentCfgClient, CopyWithoutChannelFileDoesNotStartAndTheLauncherSaysWhy) {
  std::string why;
  const int held = box_.HoldServicePort(&why);
  ASSERT_GE(held, 0) << why;
  const int taken = box_.service_port();
  // The same program laid in a folder whose ../conf has no channel file.
  const std::string bin = box_.dir() + "/copy/bin";
  fs::create_directories(bin);
  std::error_code ec;
  fs::create_hard_link(BinDir() + "/norvane_agent", bin + "/norvane_agent", ec);
  if (ec) fs::copy_file(BinDir() + "/norvane_agent", bin + "/norvane_agent");
  const char *saved = getenv("NRV_BIN_DIR");
  const std::string old = saved == nullptr ? "" : saved;
  setenv("NRV_BIN_DIR", bin.c_str(), 1);
  const int launched = agent_.LaunchPastComponentsPort();
  close(held);
  EXPECT_NE(taken, box_.service_port());
  if (saved == nullptr) {
    unsetenv("NRV_BIN_DIR");
  } else {
    setenv("NRV_BIN_DIR", old.c_str(), 1);
  }
  // The launcher's standard error is agent.out here (the daemon's output follows it there).
  const std::string said = box_.AgentOutput();
  EXPECT_TRUE(WIFEXITED(launched) && WEXITSTATUS(launched) == 1) << "wait status " << launched << "\n" << said;
  EXPECT_NE(said.find("norvane_agent: not started: UVO_INIT: Init uvo service step (27:CfgClient) failed. "
                      "lumo config file " + bin + "/../conf/lumo_conf.xml does not exist (run log "),
            std::string::npos)
      << said;
  EXPECT_TRUE(box_.RunLogHas("initCfgClient failed"));
  EXPECT_FALSE(box_.RunLogHas(":SyncPerfMonCfg)"));
  const std::string module_log = ReadFile(box_.Path("/var/log/oam/uvo/mod_198.log"));
  EXPECT_NE(module_log.find("/copy/bin/../conf/lumo_conf.xml"), std::string::npos) << module_log;
  // The daemon (ours once the launcher ended, see BecomeSubreaper) ends with the refusal's status.
  const std::string log = box_.RunLog();
  const size_t at = log.find("Gone daemon,pid=");
  ASSERT_NE(at, std::string::npos) << log;
  const pid_t daemon = static_cast<pid_t>(atoi(log.c_str() + at + 16));
  ASSERT_GT(daemon, 0);
  int status = -1;
  EXPECT_TRUE(WaitFor([&] { return waitpid(daemon, &status, WNOHANG) == daemon; }, 60s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  EXPECT_TRUE(box_.CoreFiles().empty());
  EXPECT_EQ(box_.AgentOutput().find("terminate called"), std::string::npos) << box_.AgentOutput();
}

// One agent run: the step passes with the channel file beside bin, then requests go through it.
TEST_F(AgentCfgClient, StepPassesWithTheChannelFileBesideBinAndAnObjectCallIsAnsweredOnce) {
  ls_fake::FakeLocalService svc(0x64000);
  ASSERT_TRUE(svc.ok());
  svc.SetRule(0x1F200073, {ls_fake::Mode::kAnswer, 0, "done", 0});
  svc.SetRule(0x19A80050, {ls_fake::Mode::kNever, 0, "", 0});
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas(":CfgClient) successed"); })) << box_.RunLog();
  EXPECT_TRUE(fs::exists(box_.Path("/var/log/oam/uvo/mod_198.log")));
  Client client(box_);

  // 0x700: IP field, server text in 640 bytes, object length (big-endian), object, two 64-bit codes.
  std::string server = svc.endpoint();
  server.resize(640, '\0');
  const std::string obj = "object bytes";
  const std::string body = std::string(16, '\0') + server + Be32(static_cast<uint32_t>(obj.size())) + obj +
                           Be32(0) + Be32(7) + Be32(0) + Be32(0x1F200073);
  Reply r = client.Tls(Frame(0x700, 0, body));
  ASSERT_TRUE(r.Answered()) << r.Describe() << box_.RunLog();
  EXPECT_EQ(r.status(), 0);
  EXPECT_EQ(r.length(), 8u);
  EXPECT_EQ(r.body().substr(4), "done");
  EXPECT_TRUE(r.eof);
  ASSERT_EQ(svc.Calls().size(), 1u);
  EXPECT_EQ(svc.Calls()[0].body, obj);

  // 0x783 to a service that never replies: the call's own time-out (300 ms) is the answer.
  const std::string json = R"({"ServerIpPort":")" + std::to_string(svc.ls_id()) + ":" + std::to_string(svc.port()) +
                           R"(","timeout":"300","RpcOpCode":{"type":"0","pid":"821","seg":"0","subCode":"80"}})";
  r = client.Tls(Frame(0x783, 0, json + std::string(1, '\0')));
  ASSERT_TRUE(r.Answered()) << r.Describe() << box_.RunLog();
  EXPECT_EQ(r.status(), 0x2E000008);  // the local channel's time-out
  EXPECT_EQ(r.length(), 0u);
  EXPECT_TRUE(r.eof);
  EXPECT_EQ(svc.Calls().size(), 2u);
}

}  // namespace
}  // namespace agent_prog
