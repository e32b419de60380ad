#include "handlers/agent_upgrade.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meet_rounds.h"
#include "utility/oru_log.h"
#include "utility/oru_test_support.h"

namespace {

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

TEST(UpgradeFlag, TheTimersRefreshMeetsAQueueThreadsCheck) {
  // The timer's thread refreshes the flag while a queue thread checks a refused command against it: a
  // refresh that reads the word the last one read leaves the check its answer; one that reads another
  // gives it the old answer or the new one.
  nrv_test::TempRoot root;
  // No debug lines: the run log's lock would order the two threads for ThreadSanitizer, which then
  // would not see the flag written and read unordered.
  const int level = __atomic_load_n(&norvane_agent_logger.oru_log_level, __ATOMIC_RELAXED);
  __atomic_store_n(&norvane_agent_logger.oru_log_level, ORU_LOG_INFO, __ATOMIC_RELAXED);
  const bool words[] = {true, true, false, false, true, false, true, true};  // what each round's refresh reads
  constexpr int kRounds = sizeof(words) / sizeof(words[0]);
  root.Write(AGENT_UPGRADE_STATUS_FILE, "in_upgrade_or_rollback=false\n");
  interval_get_upgrade_flag(nullptr);
  std::vector<int> answers(kRounds);
  nrv_meet_in_rounds(
      kRounds,
      {[](int) { interval_get_upgrade_flag(nullptr); },
       [&](int r) { answers[r] = checkUpgradeMode(static_cast<int>(0xFFFFFFFFu)); }},
      [&](int r) {
        const char *word = words[r] ? "true" : "false";
        root.Write(AGENT_UPGRADE_STATUS_FILE, std::string("in_upgrade_or_rollback=") + word + "\n");
      });
  __atomic_store_n(&norvane_agent_logger.oru_log_level, level, __ATOMIC_RELAXED);
  auto answer = [](bool upgrading) { return upgrading ? AGENT_UPGRADE_REFUSED : 0; };
  for (int r = 0; r < kRounds; ++r) {
    const bool before = r > 0 && words[r - 1];
    if (before == words[r]) EXPECT_EQ(answer(before), answers[r]) << "round " << r;  // else old or new
  }
  EXPECT_EQ(answer(words[kRounds - 1]), checkUpgradeMode(static_cast<int>(0xFFFFFFFFu)));
}

}  // namespace
