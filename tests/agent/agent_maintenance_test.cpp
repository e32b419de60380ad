// Maintenance requests and the alarm collection wired into a running agent: the serial check of the
// management service and the node serial answer, with the collection thread started at start-up; the
// stop flag through the asynchronous table and the global key query through its registered hook; the
// system parameter command, the node version and the highest message version through their rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

using namespace std::chrono_literals;

// Lines of text that begin with prefix.
size_t CountLines(const std::string &text, const std::string &prefix) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    at = end + 1;
  }
  return n;
}

class AgentMaintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = std::make_unique<AgentProcess>(&box_);
    ASSERT_EQ("", LayAndStart(box_, *agent_,
                              [&] { box_.AddReply("norvane_agent_handle.sh query_cluster_sn result=0;value=SN-OWN;"); }));
    client_ = std::make_unique<Client>(box_);
  }
  void TearDown() override {
    agent_.reset();
    ExpectNoSanitizerReport(box_);
  }

  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<Client> client_;
};

TEST_F(AgentMaintenance, SerialCheckAndAnswer) {
  struct Case {
    const char *what;
    std::string esn;
    int32_t status;
  } cases[] = {
      {"own serial", std::string("SN-OWN") + std::string(26, '\0'), 0},
      {"foreign serial", std::string("SN-FOREIGN") + std::string(22, '\0'), 33605910},
      {"31 bytes", std::string(31, 'S'), 0x3000003},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = client_->Tls(Frame(0xA11, 0, c.esn));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status());
    EXPECT_EQ(0u, r.length());
  }
  Reply sn = client_->Tls(Frame(0x555));
  ASSERT_TRUE(sn.Answered()) << sn.Describe();
  EXPECT_EQ(0, sn.status());
  ASSERT_EQ(64u, sn.body().size());
  EXPECT_EQ(std::string(4, '\0') + "SN-OWN", sn.body().substr(0, 10));
  // The step "AsyncThread" started the alarm collection.
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("start to handle alarm."); }, 30s)) << box_.RunLog();
}

// The stop flag goes through the asynchronous table: any failure reaches the manager as 1.
TEST_F(AgentMaintenance, StopSendAlarmFlagThroughTheAsynchronousRow) {
  auto s32 = [](int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
  box_.AddReply("stopSendAlarm.sh create result=1;value=;");
  struct Case {
    const char *what;
    std::string body;
    int32_t status;
    std::string call;  // the stand-in's line, "" for none
  } cases[] = {
      {"isDelete 2 removes the flag", s32(2), 0, "stopSendAlarm.sh [delete]"},
      {"a failing creation", s32(0), 1, "stopSendAlarm.sh [create]"},
      {"8 bytes", s32(1) + s32(1), 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = CountLines(ReadFile(box_.Path("/calls")), "stopSendAlarm.sh");
    Reply r = client_->Tls(Frame(0xFFC, 0, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status());
    EXPECT_EQ(0u, r.length());
    std::string calls = ReadFile(box_.Path("/calls"));
    EXPECT_EQ(CountLines(calls, "stopSendAlarm.sh"), before + (c.call.empty() ? 0 : 1));
    if (!c.call.empty()) {
      EXPECT_NE(calls.find(c.call), std::string::npos);
    }
  }
  // The global key query reaches supervision's lists through the hook the program registers.
  Reply key = client_->Tls(Frame(0xF76, 42, std::string(64, '\0') + "g_any" + std::string(91, '\0')));
  ASSERT_TRUE(key.Answered()) << key.Describe();
  EXPECT_FALSE(box_.RunLogHas("process lists not reachable")) << box_.RunLog();
}

// A system parameter list reaches the handle script one key and one value per argument, whatever
// blanks and quotes they hold; the node version comes from the file installed with the product.
TEST_F(AgentMaintenance, SystemParametersAndNodeVersion) {
  auto record = [](const std::string &key, const std::string &value) {
    std::string r = key + std::string(48 - key.size(), '\0');
    uint16_t len = static_cast<uint16_t>(value.size() + 1);
    r += static_cast<char>(len >> 8);
    r += static_cast<char>(len & 0xFF);
    return r + value + '\0';
  };
  std::string area = record("some key", "a b'c \"d\"") + record("vsc_merge_block_size", "64 k");
  std::string body;
  body += static_cast<char>(area.size() >> 8);
  body += static_cast<char>(area.size() & 0xFF);
  body += area;
  Reply set = client_->Tls(Frame(0xF01, 0, body));
  ASSERT_TRUE(set.Answered()) << set.Describe();
  EXPECT_EQ(0, set.status()) << box_.RunLog();
  EXPECT_EQ(0u, set.length());
  std::string calls = ReadFile(box_.Path("/calls"));
  EXPECT_EQ(1u, CountLines(calls, "norvane_agent_handle.sh [set_sys_para] [some key] [a b'c \"d\"]")) << calls;
  EXPECT_EQ(1u, CountLines(calls, "norvane_agent_handle.sh [set_sys_para] [vsc_merge_block_size] [64 k]")) << calls;

  Reply version = client_->Tls(Frame(0x9));
  ASSERT_TRUE(version.Answered()) << version.Describe();
  EXPECT_EQ(0, version.status());
  EXPECT_EQ(std::string("8.2.0.SANDBOX") + '\0', version.body());

  Reply max = client_->Tls(Frame(0xB1B));
  ASSERT_TRUE(max.Answered()) << max.Describe();
  EXPECT_EQ(0, max.status());
  int32_t v = 52;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&v), 4), max.body());
}

}  // namespace
}  // namespace agent_prog
