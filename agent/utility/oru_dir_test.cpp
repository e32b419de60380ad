#include "utility/oru_dir.h"

#include <gtest/gtest.h>

#include <string>

#include "utility/norvane_agent_err.h"
#include "utility/oru_test_support.h"

namespace {

struct Getter {
  const char *name;
  int (*fn)(char *, size_t);
  const char *path;  // without the root
  const char *failure;
};

constexpr Getter kGetters[] = {
    {"script dir", DumpOruScriptDirPath, "/opt/kelvane/agent/script/", "dump script path failed"},
    {"handler", DumpOruScriptHandlerPath, "/opt/kelvane/agent/script/norvane_agent_handle.sh",
     "dump script path failed"},
    {"conf dir", DumpOruConfigDirPath, "/opt/kelvane/agent/conf/", "dump agent config directory path failed"},
    {"conf file", DumpOruConfigFilePath, "/opt/kelvane/agent/conf/norvane_agent_conf",
     "dump agent config file path failed"},
    {"cluster info", DumpOruConfClusterInfoFilePath, "/opt/kelvane/agent/conf/norvane_cluster_info",
     "dump agent cluster info config file path failed"},
    {"monitor", DumpOruConfMonitorFilePath, "/opt/kelvane/agent/conf/agentMonitor",
     "dump agent monitor file path failed"},
    {"service driver", DumpOruConfServiceDriverInfoFilePath,
     "/opt/kelvane/agent/conf/componentConfig/service_driver_info.cfg",
     "dump agent service driver info config file path failed"},
    {"component deploy", DumpOruConfComponentDeployFilePath,
     "/opt/kelvane/agent/conf/componentConfig/component_deploy.cfg",
     "dump agent component deploy config file path failed"},
    {"sub-health scripts", DumpOruScriptSubHealthDirPath, "/opt/kelvane/agent/script/net_sub_health/",
     "dump agent subhealth script dir path failed"},
    {"mdc conf", DumpMdcConfigFilePath, "/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg",
     "dump mdc config file path failed"},
    {"vbs dir", DumpVbsDirPath, "/opt/norvane/vbs", "dump vbs dir path failed"},
    {"ccdb cache", DazCcdbScriptCachePath, "/opt/norvane/infrastructure/ccdb/ccdb_server/script/cache/",
     "daz ccdb script cache health file path failed"},
    {"agent conf", DumpNorvaneAgentConfFilePath, "/opt/kelvane/agent/conf/norvane_agent_conf",
     "dump norvane agent config file path failed"},
};

TEST(OruDir, GettersPutTheRootInFront) {
  nrv_test::TempRoot root;
  for (const Getter &g : kGetters) {
    SCOPED_TRACE(g.name);
    char buf[256];
    ASSERT_EQ(g.fn(buf, sizeof(buf)), DA_OK);
    EXPECT_EQ(std::string(buf), root.path() + g.path);
  }
  EXPECT_EQ(std::string(g_uvi_agent_dir), root.path() + "/opt/kelvane/agent");
  EXPECT_EQ(std::string(g_vbs_dir), root.path() + "/opt/norvane/vbs");
  EXPECT_EQ(std::string(g_uvo_p_dir), root.path() + "/opt/kelvane/persistence_layer");
  EXPECT_EQ(std::string(g_infrastructure_dir), root.path() + "/opt/norvane/infrastructure");
}

TEST(OruDir, TooSmallBufferFailsWithTheGettersLine) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  for (const Getter &g : kGetters) {
    SCOPED_TRACE(g.name);
    std::string full = root.path() + g.path;
    std::string buf(full.size(), 'x');  // one byte short of the NUL
    EXPECT_EQ(g.fn(buf.data(), buf.size()), DA_ERR_INNER_ERROR);
    EXPECT_EQ(buf[0], '\0');  // nothing half-written is left
    EXPECT_NE(log.Text().find(g.failure), std::string::npos);
    std::string exact(full.size() + 1, 'x');
    EXPECT_EQ(g.fn(exact.data(), exact.size()), DA_OK);
  }
}

TEST(OruDir, ScriptCommandHasNoDoubleSlash) {
  nrv_test::TempRoot root;
  char dir[256];
  char handler[256];
  ASSERT_EQ(DumpOruScriptDirPath(dir, sizeof(dir)), DA_OK);
  ASSERT_EQ(DumpOruScriptHandlerPath(handler, sizeof(handler)), DA_OK);
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh";
  EXPECT_EQ(cmd, handler);
  EXPECT_EQ(cmd.find("//"), std::string::npos);
}

TEST(OruDir, RealRootWhenUnset) {
  unsetenv("NORVANE_ROOT");
  ASSERT_EQ(oru_dir_init(), DA_OK);
  EXPECT_STREQ(g_uvi_agent_dir, "/opt/kelvane/agent");
  char buf[256];
  ASSERT_EQ(DumpVbsDirPath(buf, sizeof(buf)), DA_OK);
  EXPECT_STREQ(buf, "/opt/norvane/vbs");
}

}  // namespace
