#include <gtest/gtest.h>

#include <string>

#include "core/agent_start.h"
#include "handlers/agent_upgrade.h"
#include "utility/oru_test_support.h"

namespace {

int g_calls[4];
int step_ok_0() { return ++g_calls[0], 0; }
int step_ok_2() { return ++g_calls[2], 0; }
int step_fail_3() { return ++g_calls[3], 7; }

TEST(StartSteps, EmptyRowsAreSkippedAndTheFirstFailureStopsTheTable) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  const UVO_MODULE_FUNC_S rows[] = {
      {step_ok_0, nullptr, "First"},
      {nullptr, nullptr, "Empty"},
      {step_ok_2, nullptr, "Third"},
      {step_fail_3, nullptr, "Fourth"},
      {step_ok_0, nullptr, "NeverRun"},
  };
  std::fill(std::begin(g_calls), std::end(g_calls), 0);
  EXPECT_EQ(1, run_uvo_step_table(rows, std::size(rows), "module"));
  EXPECT_EQ(1, g_calls[0]);  // the row after the failure did not run
  EXPECT_EQ(1, g_calls[2]);
  EXPECT_EQ(1, g_calls[3]);

  std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: Init uvo module step (0:First) successed(time:"));
  EXPECT_EQ(std::string::npos, text.find("Empty"));
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: Init uvo module step (2:Third) start."));
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: Init uvo module step (3:Fourth) failed."));
  EXPECT_EQ(std::string::npos, text.find("NeverRun"));
}

TEST(StartSteps, TablesHoldEveryRowInOrder) {
  ASSERT_EQ(19u, std::size(g_uvoModInitArray));
  ASSERT_EQ(35u, std::size(g_uvoServiceInitArray));
  EXPECT_STREQ("UvoFileMgnt", g_uvoModInitArray[0].desc);
  EXPECT_STREQ("UvoConf", g_uvoModInitArray[4].desc);
  EXPECT_STREQ("UvoEpoll", g_uvoModInitArray[18].desc);
  EXPECT_STREQ("SwitchBackgroud", g_uvoServiceInitArray[0].desc);
  EXPECT_STREQ("UpgradeFlag", g_uvoServiceInitArray[19].desc);
  EXPECT_STREQ("SystemSmartDiskMonitor", g_uvoServiceInitArray[34].desc);
  // Only "UvoOlm" would carry an exit function; every other row has none.
  for (const auto &row : g_uvoModInitArray) EXPECT_EQ(nullptr, row.funcModuleExit) << row.desc;
}

TEST(UpgradeFlag, OnlyTheExactWordTrueCountsAsUpgrading) {
  struct Case {
    const char *file;  // null: no file at all
    int want;
  };
  const Case cases[] = {
      {"in_upgrade_or_rollback=true\n", 1},
      {"in_upgrade_or_rollback=TRUE\n", 0},
      {"in_upgrade_or_rollback=yes\n", 0},
      {"in_upgrade_or_rollback=true # comment\n", 1},
      {"in_upgrade_or_rollback=truest\n", 0},
      {"other=true\n", 0},
      {nullptr, 0},
  };
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file != nullptr ? c.file : "(no file)");
    std::string path = root.path() + AGENT_UPGRADE_STATUS_FILE;
    std::remove(path.c_str());
    if (c.file != nullptr) root.Write(AGENT_UPGRADE_STATUS_FILE, c.file);
    EXPECT_EQ(c.want, IsUpgrading());
    EXPECT_EQ(c.want == 1 ? AGENT_UPGRADE_REFUSED : 0, checkUpgradeMode(static_cast<int>(0xFFFFFFFFu)));
    EXPECT_EQ(0, checkUpgradeMode(0x3020F4C));
  }
}

}  // namespace

#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

TEST(FormatDisk, EachDiskNameReachesTheScriptAsOneArgument) {
  oru_test::SandboxRoot sandbox;
  ASSERT_TRUE(sandbox.laid());
  (void)oru_dir_init();
  EXPECT_EQ(1, format_disk(nullptr));
  EXPECT_EQ(0, format_disk("sdb sdc"));
  // A name carrying shell text stays one argument and runs nothing.
  EXPECT_EQ(0, format_disk("sdd;touch${IFS}/tmp/x 'sde' *"));
  sandbox.AddReply("norvane_agent_handle.sh format_disk* result=1;value=busy;");
  EXPECT_EQ(1, format_disk("sdf"));
  std::string calls = sandbox.Calls();
  EXPECT_NE(std::string::npos, calls.find("norvane_agent_handle.sh [format_disk] [sdb] [sdc]\n"));
  EXPECT_NE(std::string::npos,
            calls.find("norvane_agent_handle.sh [format_disk] [sdd;touch${IFS}/tmp/x] ['sde'] [*]\n"));
  EXPECT_NE(std::string::npos, calls.find("norvane_agent_handle.sh [format_disk] [sdf]\n"));
}

}  // namespace
