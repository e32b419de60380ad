/*
 * Runs check_dido_path_exist against a sandboxed script and checks the flag it leaves: a scripted
 * result of 3 must give 1, the default success 0.
 */
#include "disk/agent_dido.h"

#include <string>

#include <gtest/gtest.h>

#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

// The script's result decides the flag; the check itself always reports 0.
TEST(SmartDataPathCheck, ScriptResultSetsTheFlag) {
  oru_test::SandboxRoot sandbox;
  ASSERT_TRUE(sandbox.laid());
  (void)oru_dir_init();
  struct Case {
    const char *reply;  // null: the stand-in's default answer (success)
    int flag;
  };
  const Case cases[] = {
      {"norvane_agent_handle.sh ko_operate* result=3;value=missing;", 1},
      {nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply != nullptr ? c.reply : "default");
    if (c.reply != nullptr) sandbox.AddReply(c.reply);
    // Starts from the opposite of the expected value, so a check that stored nothing would fail.
    g_smartdata_ko_path_exist = 1 - c.flag;
    EXPECT_EQ(check_dido_path_exist(), 0);
    EXPECT_EQ(g_smartdata_ko_path_exist, c.flag);
    // Drops the canned reply, which would otherwise answer the default case too.
    oru_test::WriteFile(sandbox.Path("/replies"), "");
  }
  EXPECT_NE(sandbox.Calls().find("norvane_agent_handle.sh [ko_operate] [check_smartdata_path_exist]\n"),
            std::string::npos);
}

}  // namespace
