/*
 * Runs GetUvoServerType() in sandbox roots where canned script replies stand in for the real
 * answers, then checks its return value and the file it leaves its trace in. The first test reads
 * the alarm journal, the second the run log. Each table row lays a root of its own, and
 * oru_dir_init() must follow the laying and come before the step. The replies too are added before
 * the step that asks for them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config/oru_sys_val.h"
#include "core/agent_intake.h"
#include "core/agent_node.h"
#include "fml/fml.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_test_sandbox.h"
#include "utility/oru_timer.h"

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
  // The x86 row has the same not-ready reply waiting as the first, so an alarm there would mean
  // the step asked about SDI without an SDI type.
  constexpr Case cases[] = {
      {"sdi card, environment not ready", "Aarch64-SDI", "result=3;value=not ready;", true},
      {"sdi card, environment ready", "Aarch64-SDI", "result=0;value=ready;", false},
      {"x86 server never asks", "X86-Server", "result=3;value=not ready;", false},
  };
  agent_sys_val saved = g_agent_sys_val;
  // The alarm's location field is expected to carry this address.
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
      // The id is wider than 32 bits: cut to 32 it would print as 0xEA640004(3932422148) and not
      // match. The blanks around a field pin its whole value, so cause=890 would not pass for 89.
      for (const char *want : {" type=raise(0) id=0x1EA640004(8227389444) ", " cause=89 ", " moc=\"SDI\"",
                               " resource=\"SDI\"", " location=\"192.0.2.10\""}) {
        EXPECT_NE(journal.find(want), std::string::npos) << want << " not in " << journal;
      }
    } else {
      // Compared whole, so an alarm of another kind fails the row too.
      EXPECT_EQ(journal, "");
    }
  }
  g_agent_sys_val = saved;
  (void)oru_dir_init();
}

// The step takes a type only as the inquiry spells it, with nothing trimmed or folded, and a failed
// inquiry refuses too; each refusal says why in the run log. That a refusal ends start-up, with the log
// written, is the whole-program lifecycle case's.
TEST(ServerTypeStep, RefusesATypeNotSpeltAsAKnownOneAndAFailedInquiry) {
  struct Case {
    const char *what;
    const char *reply;
    const char *line;
  };
  // The last row names a type the step accepts, which leaves result=1 as the only ground for
  // refusing it. The expected line of the trailing-blank row ends in that blank, so a type trimmed
  // before logging fails.
  constexpr Case cases[] = {
      {"unknown type", "result=0;value=Bogus;", "unsupport server type, type=Bogus"},
      {"trailing blank", "result=0;value=Aarch64-Server ;", "unsupport server type, type=Aarch64-Server "},
      {"other case", "result=0;value=x86-server;", "unsupport server type, type=x86-server"},
      {"script failed", "result=1;value=X86-Server;", "get server type failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oru_test::SandboxRoot root({"10-tree.sh", "20-scripts.sh", "22-core-scripts.sh", "32-log-conf.sh"});
    ASSERT_TRUE(root.laid());
    ASSERT_EQ(oru_dir_init(), 0);
    oru_test::WriteFile(root.Path("/opt/kelvane/agent/conf/log.cfg"), "oru_log_level=0\nflow_control=0\n", 0600);
    std::filesystem::create_directories(root.Path("/var/log/oam/uvo/audit/bak"));
    ASSERT_EQ(agent_nrv_timer_initialize(), 0);
    ASSERT_EQ(oru_log_init(), 0);
    root.AddReply(std::string("norvane_inqury_server_type.sh * ") + c.reply);
    EXPECT_NE(GetUvoServerType(), 0);
    oru_log_buf_to_file();
    std::string log = oru_test::ReadFile(root.Path("/var/log/oam/uvo/run/norvane_agent.log"));
    EXPECT_NE(log.find(c.line), std::string::npos) << c.line << " not in\n" << log;
    // Catches a step that logs its refusal and then carries on to report success.
    EXPECT_EQ(log.find("get server type success"), std::string::npos) << log;
    // Log and timer end in the reverse order of their start, within the row, so that the next row
    // starts both on its own root.
    oru_log_exit();
    agent_nrv_timer_exit();
  }
  (void)oru_dir_init();
}

}  // namespace
