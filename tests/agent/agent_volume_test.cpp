// Volume attach and detach wired into a running agent: the handle script's device name answered and
// the node's record kept through the refresh script.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

// The 168-byte body of message versions 42 and above: address, volume name, reserved.
std::string VolumeBody(const std::string &ip, const std::string &vol) {
  std::string b(168, '\0');
  b.replace(0, ip.size(), ip);
  b.replace(64, vol.size(), vol);
  return b;
}

class AgentVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = std::make_unique<AgentProcess>(&box_);
    ASSERT_EQ("", LayAndStart(box_, *agent_));
    client_ = std::make_unique<Client>(box_);
  }
  void TearDown() override {
    agent_.reset();
    ExpectNoSanitizerReport(box_);
  }
  std::string Calls() const { return ReadFile(box_.Path("/calls")); }

  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<Client> client_;
};

TEST_F(AgentVolume, AttachAnswersTheDeviceAndRecordsTheState) {
  Reply attach = client_->Tls(Frame(0x89, 42, VolumeBody("127.0.0.1", "vol 1")));
  ASSERT_TRUE(attach.Answered()) << attach.Describe();
  EXPECT_EQ(0, attach.status());
  ASSERT_EQ(140u, attach.length());
  EXPECT_EQ(std::string(4, '\0') + "/dev/sdz" + std::string(128, '\0'), attach.body());
  EXPECT_NE(std::string::npos, Calls().find("norvane_agent_handle.sh [attach_volume] [vol 1] [127.0.0.1]\n")) << Calls();
  EXPECT_NE(std::string::npos, Calls().find("norvane_agent_refresh_volume.sh [127.0.0.1] [vol 1] [2]\n")) << Calls();

  Reply detach = client_->Tls(Frame(0x8B, 42, VolumeBody("127.0.0.1", "vol 1")));
  ASSERT_TRUE(detach.Answered()) << detach.Describe();
  EXPECT_EQ(0, detach.status());
  EXPECT_EQ(0u, detach.length());
  EXPECT_NE(std::string::npos, Calls().find("norvane_agent_refresh_volume.sh [127.0.0.1] [vol 1] [3]\n")) << Calls();

  // The old form's length under a new version is refused before any script runs.
  Reply bad = client_->Tls(Frame(0x89, 42, VolumeBody("127.0.0.1", "vol 2").substr(0, 120)));
  ASSERT_TRUE(bad.Answered()) << bad.Describe();
  EXPECT_EQ(0x3000003, bad.status());
  EXPECT_EQ(std::string::npos, Calls().find("[vol 2]")) << Calls();
}

}  // namespace
}  // namespace agent_prog
