// The configuration client's start-up step in the running agent: it finds the local RPC channel file
// in ../conf beside the executable's folder, and an agent whose ../conf lacks it does not start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "agent_harness.h"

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

TEST_F(AgentCfgClient, StepPassesWithTheChannelFileBesideBin) {
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas(":CfgClient) successed"); })) << box_.RunLog();
  EXPECT_TRUE(fs::exists(box_.Path("/var/log/oam/uvo/mod_198.log")));
}

TEST_F(AgentCfgClient, CopyWithoutChannelFileDoesNotStart) {
  // The same program laid in a folder whose ../conf has no channel file.
  const std::string bin = box_.dir() + "/copy/bin";
  fs::create_directories(bin);
  std::error_code ec;
  fs::create_hard_link(BinDir() + "/norvane_agent", bin + "/norvane_agent", ec);
  if (ec) fs::copy_file(BinDir() + "/norvane_agent", bin + "/norvane_agent");
  const char *saved = getenv("NRV_BIN_DIR");
  const std::string old = saved == nullptr ? "" : saved;
  setenv("NRV_BIN_DIR", bin.c_str(), 1);
  (void)agent_.Launch();
  if (saved == nullptr) {
    unsetenv("NRV_BIN_DIR");
  } else {
    setenv("NRV_BIN_DIR", old.c_str(), 1);
  }
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas(":CfgClient) failed."); }, 30s)) << box_.RunLog();
  EXPECT_TRUE(box_.RunLogHas("initCfgClient failed"));
  EXPECT_FALSE(box_.RunLogHas(":SyncPerfMonCfg) start."));
  const std::string module_log = ReadFile(box_.Path("/var/log/oam/uvo/mod_198.log"));
  EXPECT_NE(module_log.find("/copy/bin/../conf/lumo_conf.xml"), std::string::npos) << module_log;
}

}  // namespace
}  // namespace agent_prog
