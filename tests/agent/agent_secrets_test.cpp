// Secrets in configuration requests against the running agent: a password setting whose script fails
// reaches the script, yet shows in no log at the most verbose level (run log, audit log) and not in the
// stand-ins' calls file, neither as text nor as a hex dump of the request body; nor does a password in the
// index service transport's JSON body.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent_harness.h"

namespace agent_prog {
namespace {

constexpr uint32_t kCommonChange = 0x446;
constexpr uint32_t kIndexTransport = 0x783;
constexpr int32_t kInnerError = 500000;
constexpr int32_t kNotifyFailed = 543014;

void PutLe16(std::string *out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}


// "common parameter change" body: manager address, pool and list length, one record.
std::string ChangeBody(const std::string &key, const std::string &value) {
  std::string rec;
  PutLe16(&rec, 1);  // process type
  rec += Field(key, 48) + Field("global", 16);
  PutLe16(&rec, static_cast<uint16_t>(value.size() + 1));
  rec += value + std::string(1, '\0');
  std::string body = Field("10.0.0.1", 16);
  PutLe16(&body, 65535);
  PutLe16(&body, static_cast<uint16_t>(rec.size()));
  return body + rec;
}


std::string WithoutBlanks(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') out.push_back(c);
  }
  return out;
}

struct SecretCase {
  const char *name;
  const char *key;
  const char *secret;
  const char *reply;  // added to the reply table; "%s" stands for the secret
  int32_t status;
};

class AgentSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    std::string why;
    int port = PickPortPair();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(box_.Lay(port, &why)) << why;
    box_.SetLogConf("oru_log_level", "0");  // debug
    // On a slow machine the periodic scripts' lines can pass the flood control's per-site count and
    // drop the very lines this test reads.
    box_.SetLogConf("log_statistics_exceed", "1000000");
    ASSERT_TRUE(agent_.Start(&why)) << why;
    client_ = std::make_unique<Client>(box_);
  }
  void TearDown() override {
    ExpectNoSanitizerReport(box_);
  }
  // The audit log with the files the log tick separated from it (one may be cut during the test).
  std::string AuditLog() const {
    const std::string dir = box_.Path("/var/log/oam/uvo/audit");
    std::vector<std::string> separated;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("log-UVO-oru_audit.log.", 0) == 0) separated.push_back(name);
      }
      closedir(d);
    }
    std::sort(separated.begin(), separated.end());
    std::string text;
    for (const std::string &name : separated) text += ReadFile(dir + "/" + name);
    return text + ReadFile(dir + "/oru_audit.log");
  }

  Sandbox box_;
  AgentProcess agent_{&box_};
  std::unique_ptr<Client> client_;
};

// About 15 s: laying the root and starting the agent take most of it.
TEST_F(AgentSecrets, FailingScriptsShowNoPasswordInAnyLog) {
  // The value goes to the script on its standard input, so each reply is chosen by the key.
  const SecretCase cases[] = {
      {"script refuses the value", "wqv_passwd", "Hunter2-Refused", "result=1;value=refused;", kInnerError},
      {"script echoes the value in its reply", "secret", "Hunter2-Echoed", "exit=1 result=3;value=wrong %s;",
       kInnerError},
      {"script prints no reply", "token", "Hunter2-Unreplied", "exit=2 %s is not accepted", kInnerError},
      {"script takes it, the notification fails", "admin_pwd", "Hunter2-Notified", "result=0;value=ok;",
       kNotifyFailed},
  };
  for (const SecretCase &c : cases) {
    std::string reply = c.reply;
    size_t at = reply.find("%s");
    if (at != std::string::npos) reply.replace(at, 2, c.secret);
    box_.AddReply(std::string("multi_pool_oper.sh refresh_config_file*") + c.key + "* " + reply);
  }
  box_.AddReply("multi_pool_oper.sh notify_process* result=1;value=busy;");
  for (const SecretCase &c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = client_->Tls(Frame(kCommonChange, 0, ChangeBody(c.key, c.secret)));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status());
  }
  // The index service's transport (0x783): its JSON body and each parsed member are logged, every value by
  // its length alone; no index service listens, so the call fails after them.
  const std::string transport = R"({"ServerIpPort":"3:1","timeout":"2000",)"
                                R"("RpcOpCode":{"type":"0","pid":"821","seg":"0","subCode":"80"},)"
                                R"("password":"Hunter2-Index","blob":"{\"pwd\":\"Hunter2-Blob\"}",)"
                                R"("Message":{"user":"u","password":"Hunter2-Member","user_pass":"Hunter2-UserPass"}})";
  Reply index = client_->Tls(Frame(kIndexTransport, 0, transport + std::string(1, '\0')));
  ASSERT_TRUE(index.Answered()) << index.Describe();
  EXPECT_NE(0, index.status());
  // The last answer is in the audit log and the last script line in the run log before they are read.
  EXPECT_TRUE(WaitFor([&] { return AuditLog().find("[Status: 543014]") != std::string::npos; }, 20s)) << AuditLog();
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("notify_process"); }, 20s));
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("[user_pass]: [****************]"); }, 20s));
  std::string run_log = box_.RunLog();
  std::string audit = AuditLog();
  std::string calls = ReadFile(box_.Path("/calls"));
  for (const SecretCase &c : cases) {
    EXPECT_NE(std::string::npos, calls.find(std::string("[") + c.key + "] [] [65535] [global] [1] [value_on_stdin] stdin=***"))
        << calls;
  }
  // The enciphered TLS key password the agent fetched at start (a debug-level reply line once showed it).
  std::string tls_password = ReadFile(box_.Path("/opt/kelvane/agent/conf/ssl/uvo_ssl_password"));
  while (!tls_password.empty() && tls_password.back() == '\n') tls_password.pop_back();
  ASSERT_FALSE(tls_password.empty());
  EXPECT_EQ(std::string::npos, run_log.find(tls_password)) << "TLS key password in the run log";
  std::string run_log_hex = WithoutBlanks(run_log);
  for (const SecretCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string::npos, run_log.find(c.secret));
    EXPECT_EQ(std::string::npos, run_log_hex.find(Hex(c.secret))) << "hex dump of the secret";
    EXPECT_EQ(std::string::npos, audit.find(c.secret));
    EXPECT_EQ(std::string::npos, calls.find(c.secret));
  }
  for (const char *secret : {"Hunter2-Index", "Hunter2-Blob", "Hunter2-Member", "Hunter2-UserPass"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(std::string::npos, run_log.find(secret));
    EXPECT_EQ(std::string::npos, run_log_hex.find(Hex(secret))) << "hex dump of the body";
    EXPECT_EQ(std::string::npos, audit.find(secret));
  }
  EXPECT_NE(std::string::npos, run_log.find(R"("password":"*************")")) << "the body's line";
}

}  // namespace
}  // namespace agent_prog
