// The start-up step: its order of failures and the channel file found beside the executable's folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cfgclient/cfgclient_config.h"
#include "cfgclient/cfgclient_test_support.h"
#include "olm.h"
#include "tressel.h"

namespace {

namespace fs = std::filesystem;

TEST(CfgClientStartUp, RefusedMonitorTableStopsBeforeTheRuntime) {
  ASSERT_EQ(cfgclient_test::StartClient(), 0);
  const std::string fail = cfgclient_test::Root() + OLM_INIT_FAIL_FILE;
  fs::create_directories(fs::path(fail).parent_path());
  std::ofstream(fail) << "refuse\n";
  EXPECT_EQ(initCfgClient(), OLM_ERR_NO_TABLE);
  EXPECT_EQ(InitCfgClientModule(), 1);
  fs::remove(fail);
  const std::string log = cfgclient_test::ModuleLog();
  EXPECT_NE(log.find("DBG_DiagnoseAgentInit failed."), std::string::npos);
  EXPECT_NE(log.find("CfG_SVC: initialize cfg client successfully."), std::string::npos);
  EXPECT_EQ(getLocalCfgClientLsId(), 0x90000u);
}

// An executable laid at <dir>/bin/agent (a link standing for /proc/self/exe) looks for
// <dir>/bin/../conf/lumo_conf.xml.
TEST(CfgClientStartUp, ChannelFileBesideTheExecutable) {
  const std::string base = cfgclient_test::Root() + "/exe";
  struct Case {
    const char *name;
    std::string dir;
    const char *conf;  // null: no channel file
    int want;
  } cases[] = {
      {"present", base + "/a", "<lumo>\n</lumo>\n", 0},
      {"missing", base + "/b", nullptr, TRESSEL_ERR_CONF},
      {"malformed", base + "/c", "<lumo>\n", TRESSEL_ERR_CONF},
      {"path too long for the channel file", base + "/" + std::string(base.size() < 150 ? 150 - base.size() : 1, 'd'), "<lumo>\n</lumo>\n", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.dir + "/bin");
    fs::create_directories(c.dir + "/conf");
    if (c.conf != nullptr) std::ofstream(c.dir + "/conf/lumo_conf.xml") << c.conf;
    const std::string link = c.dir + "/bin/agent_link";
    fs::remove(link);
    fs::create_symlink(c.dir + "/bin/agent", link);
    EXPECT_EQ(initRpcModuleFrom(link.c_str()), c.want);
  }
}

}  // namespace
