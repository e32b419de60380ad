// Maintenance requests and the alarm collection wired into a running agent: the serial check of the
// management service and the node serial answer, with the collection thread started at start-up.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

using namespace std::chrono_literals;

class AgentMaintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    int port = PickPortPair();
    ASSERT_GE(port, 0) << "no free port pair";
    std::string why;
    ASSERT_TRUE(box_.Lay(port, &why)) << why;
    box_.AddReply("norvane_agent_handle.sh query_cluster_sn result=0;value=SN-OWN;");
    agent_ = std::make_unique<AgentProcess>(&box_);
    ASSERT_TRUE(agent_->Start(&why)) << why;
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

}  // namespace
}  // namespace agent_prog
