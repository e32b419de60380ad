#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/agent_start.h"
#include "core/agent_threads.h"
#include "utility/oru_test_support.h"

namespace {

int g_calls[4];
int step_ok_0() { return ++g_calls[0], 0; }
int step_ok_2() { return ++g_calls[2], 0; }
int step_fail_3() { return ++g_calls[3], 7; }

TEST(StartSteps, EmptyRowsAreLoggedAsSkippedAndTheFirstFailureStopsTheTable) {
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
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: Init uvo module step (1:Empty) skipped, not built."));
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: Init uvo module step (2:Third) start."));
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: Init uvo module step (3:Fourth) failed."));
  EXPECT_EQ(std::string::npos, text.find("NeverRun"));
}

// A start that belongs to an unbuilt subsystem is logged as not built and counts for nothing; a failing
// start stops the rest.
TEST(ThreadStarts, UnbuiltStartsAreLoggedAndAFailureStops) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  const agent_thread_start_t starts[] = {
      {step_ok_0, "first_start"},
      {nullptr, "unbuilt_start"},
      {step_fail_3, "failing_start"},
      {step_ok_2, "never_start"},
  };
  std::fill(std::begin(g_calls), std::end(g_calls), 0);
  EXPECT_EQ(1, run_thread_starts(starts, std::size(starts)));
  EXPECT_EQ(1, g_calls[0]);
  EXPECT_EQ(1, g_calls[3]);
  EXPECT_EQ(0, g_calls[2]);
  std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("UVO_INIT: unbuilt_start not built, nothing started."));
  EXPECT_EQ(std::string::npos, text.find("first_start not built"));

  const agent_thread_start_t only_unbuilt[] = {{nullptr, "a"}, {nullptr, "b"}};
  std::fill(std::begin(g_calls), std::end(g_calls), 0);
  EXPECT_EQ(0, run_thread_starts(only_unbuilt, std::size(only_unbuilt)));
}

TEST(UpgradeFlag, AMissingFileIsToldOnceWithItsNameAndAgainOnlyAfterItCameBack) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  const std::string path = root.path() + AGENT_UPGRADE_STATUS_FILE;
  const std::string told = "get_upgrade_flag failed, retVal(1), file name = " + path;
  auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Readable first, whatever an earlier case left behind.
  root.Write(AGENT_UPGRADE_STATUS_FILE, "in_upgrade_or_rollback=true\n");
  ASSERT_EQ(1, IsUpgrading());
  std::remove(path.c_str());
  for (int refresh = 0; refresh < 3; ++refresh) EXPECT_EQ(0, IsUpgrading());
  std::string text = log.Text();
  EXPECT_EQ(1u, count(text, told)) << text;
  size_t at = text.find(told);
  ASSERT_NE(std::string::npos, at);
  size_t begin = text.rfind('\n', at) + 1;  // the version line comes first, so there is one
  EXPECT_NE(std::string::npos, text.substr(begin, at - begin).find(" [WARN] ")) << text;
  // No file is the usual state of a node, not a failure of the reader.
  EXPECT_EQ(0u, count(text, "error number = ")) << text;

  root.Write(AGENT_UPGRADE_STATUS_FILE, "in_upgrade_or_rollback=true\n");
  EXPECT_EQ(1, IsUpgrading());
  std::remove(path.c_str());
  EXPECT_EQ(0, IsUpgrading());
  EXPECT_EQ(0, IsUpgrading());
  EXPECT_EQ(2u, count(log.Text(), told));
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
