// The BMC account wired into a running agent: a pushed password (0xb21) lands enciphered in the account
// file, and the chassis query (0xb19) then hands the REST script the account on standard input only,
// never in a command line or a log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {


// Lines of text that begin with prefix, joined.
std::string LinesOf(const std::string &text, const std::string &prefix) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) out += text.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return out;
}

class AgentBmc : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = std::make_unique<AgentProcess>(&box_);
    ASSERT_EQ("", LayAndStart(box_, *agent_, [&] {
                box_.SetLogConf("oru_log_level", "0");  // debug: the password must not show even there
                box_.AddReply("norvane_send_rest_to_rest_server.sh *ChassisId result=0;value=4711;");
              }));
    client_ = std::make_unique<Client>(box_);
  }
  void TearDown() override {
    agent_.reset();
    ExpectNoSanitizerReport(box_);
  }
  std::string Encrypt(const std::string &plain) {
    RunResult r = RunProgram({BinDir() + "/teska_tool", "encrypt",
                              box_.Path("/opt/norvane/agent/conf/tesk/conf/primary_ks.key"), "50"},
                             plain + "\n");
    EXPECT_TRUE(r.Exited(0)) << r.err;
    std::string c = r.out;
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
  }

  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<Client> client_;
};

// Lays a whole sandbox and starts the agent: tens of seconds on a loaded machine.
TEST_F(AgentBmc, PushedPasswordServesTheChassisQuery) {
  const std::string plain = "Bmc#Secret42";
  Reply before = client_->Tls(Frame(0xB19));
  ASSERT_TRUE(before.Answered()) << before.Describe();
  EXPECT_EQ(before.status(), 33701001);  // no account yet

  const std::string cipher = Encrypt(plain);
  ASSERT_FALSE(cipher.empty());
  Reply pushed = client_->Tls(Frame(0xB21, 0, Field("Administrator", 64) + Field(cipher, 256)));
  ASSERT_TRUE(pushed.Answered()) << pushed.Describe();
  EXPECT_EQ(pushed.status(), 0);
  EXPECT_EQ(ReadFile(box_.Path("/opt/kelvane/agent/conf/bmc_accout.cfg")),
            "accout=Administrator\npassword=" + cipher + "\nstatus=0\n");

  Reply chassis = client_->Tls(Frame(0xB19));
  ASSERT_TRUE(chassis.Answered()) << chassis.Describe();
  EXPECT_EQ(chassis.status(), 0);
  ASSERT_EQ(chassis.length(), 16u);
  EXPECT_EQ(chassis.body(), Field("4711", 16));
  EXPECT_EQ(LinesOf(ReadFile(box_.Path("/calls")), "norvane_send_rest_to_rest_server.sh "),
            "norvane_send_rest_to_rest_server.sh [[fe80::9e7d:a3ff:fe28:6ffb%veth]] [ChassisId] stdin=***\n");
  EXPECT_EQ(box_.RunLog().find(plain), std::string::npos);
  EXPECT_EQ(ReadFile(box_.Path("/calls")).find(plain), std::string::npos);
}

}  // namespace
}  // namespace agent_prog
