// The block client's deployment test through the stand-in agent script.
#include "vbs_deploy.h"

#include <string>

#include "config/oru_sys_val.h"
#include "supervision_test_support.h"

namespace {

using supervision_test::SupervisionTest;

class VbsDeploy : public SupervisionTest {};

TEST_F(VbsDeploy, ScriptStatuses) {
  snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "%s", "SN42");
  struct Case {
    const char *name;
    const char *reply;
    int want;
  } cases[] = {
      {"deployed", "result=0;value=http://vbs;", 0},
      {"not deployed", "result=1;value=no;", 1},
      {"other status passed on", "result=7;value=busy;", 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    AddReply(std::string("norvane_agent_handle.sh is_node_deploy_vbs* ") + c.reply);
    EXPECT_EQ(is_node_deploy_vbs("192.0.2.1"), c.want);
    std::string calls = Calls();
    EXPECT_NE(calls.find("norvane_agent_handle.sh [is_node_deploy_vbs] ["), std::string::npos) << calls;
    EXPECT_NE(calls.find("/opt/norvane/vbs] [/conf/vbs_SN42_config.cfg]\n"), std::string::npos) << calls;
  }
}

}  // namespace
