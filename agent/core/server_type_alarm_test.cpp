#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/oru_sys_val.h"
#include "core/agent_intake.h"
#include "core/agent_node.h"
#include "fml/fml.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

// The server-type step on an SDI card raises the SDI environment alarm when the card's environment
// isn't ready, and starts anyway.
TEST(ServerTypeSdiAlarm, RaisedOnlyWhenTheSdiEnvironmentIsNotReady) {
  struct Case {
    const char *what;
    const char *server_type;
    const char *sdi_env_reply;
    bool alarm;
  };
  constexpr Case cases[] = {
      {"sdi card, environment not ready", "Aarch64-SDI", "result=3;value=not ready;", true},
      {"sdi card, environment ready", "Aarch64-SDI", "result=0;value=ready;", false},
      {"x86 server never asks", "X86-Server", "result=3;value=not ready;", false},
  };
  agent_sys_val saved = g_agent_sys_val;
  std::strcpy(g_agent_sys_val.node_manager_ip, "192.0.2.10");
  g_agent_sys_val.manager_ip_family = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oru_test::SandboxRoot root({"10-tree.sh", "20-scripts.sh", "22-core-scripts.sh", "32-log-conf.sh"});
    ASSERT_TRUE(root.laid());
    ASSERT_EQ(oru_dir_init(), 0);
    root.AddReply(std::string("norvane_inqury_server_type.sh * result=0;value=") + c.server_type + ";");
    root.AddReply(std::string("norvane_handle_sdi_platform.sh check_sdi_env ") + c.sdi_env_reply);
    EXPECT_EQ(GetUvoServerType(), 0);
    EXPECT_STREQ(g_agent_server_flag.str_server_type, c.server_type);
    std::string journal = oru_test::ReadFile(root.Path(FML_ALARM_JOURNAL));
    if (c.alarm) {
      for (const char *want : {" type=raise(0) id=0x1EA640004(8227389444) ", " cause=89 ", " moc=\"SDI\"",
                               " resource=\"SDI\"", " location=\"192.0.2.10\""}) {
        EXPECT_NE(journal.find(want), std::string::npos) << want << " not in " << journal;
      }
    } else {
      EXPECT_EQ(journal, "");
    }
  }
  g_agent_sys_val = saved;
  (void)oru_dir_init();
}

}  // namespace
