/*
 * Checks the run log's per-site counting by logging through oru_log or calling the table functions
 * directly, then reading the log text or the table's size. The fixture tests run on a fake clock
 * that moves only when a test changes g_now, so expiry needs no waiting. The usual path is Init, a
 * burst of lines from one site, a clock step past the clear time, Sweep, and a look at what was
 * written. Sweep takes the run-log lock itself, so a test that holds it must let go first.
 */
#include "utility/oru_log_flood.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "utility/oru_log_test_fixture.h"

namespace {

std::atomic<time_t> g_now{1700000000};
time_t fake_now() { return g_now.load(); }

class FloodTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    g_now = 1700000000;
    // log_statistics_TEST_reset clears this hook, so it has to be set after any reset.
    log_statistics_TEST_set_clock(fake_now);
  }
  // Ten ticks' worth of sweeps (the sweep acts on every tenth).
  static void Sweep() {
    oru_log_inner::run_lock();
    // Ten calls in a row contain exactly one multiple of ten, whatever the counter stood at, so
    // one Sweep acts once.
    for (int i = 0; i < LOG_STATISTICS_SWEEP_TICKS; ++i) log_statistics_del_record();
    oru_log_inner::run_unlock();
  }
  static int CountOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static void Site(int n) {
    // File and line are fixed, so all n lines count for the key "loop.cpp [10]"; i tells which of
    // them reached the log.
    for (int i = 0; i < n; ++i) oru_log(ORU_LOG_ERROR, "[%s,%d] %s:flood %d", "loop.cpp", 10, "spin", i);
  }
};

TEST_F(FloodTest, SiteOverThresholdIsSilencedAndSummarisedAtExpiry) {
  Init();
  Site(200);
  std::string text = FlushedRunLog();
  EXPECT_EQ(CountOf(text, "spin:flood "), 128);
  EXPECT_NE(text.find("spin:flood 127"), std::string::npos);
  EXPECT_EQ(text.find("spin:flood 128"), std::string::npos);

  // One second past the clear time of 300, as an age of exactly 300 does not expire.
  g_now += 301;
  Sweep();
  std::string after = FlushedRunLog();
  // The count of 200 includes the 72 lines that were suppressed.
  EXPECT_TRUE(Like(after, "*\n" LOG_STAMP " [log entry]\nloop.cpp [10] 200\n*")) << after;

  // Expired: the site starts a new window.
  Site(1);
  EXPECT_NE(FlushedRunLog().find("spin:flood 0"), std::string::npos);
}

TEST_F(FloodTest, ExactlyThresholdIsNeitherSilencedNorSummarisedButListed) {
  Init();
  Site(128);
  EXPECT_EQ(CountOf(FlushedRunLog(), "spin:flood "), 128);
  ASSERT_EQ(log_statistics_print_entry(0), 0);
  std::string listed = FlushedRunLog();
  EXPECT_NE(listed.find("log position[loop.cpp [10]] trigger times[128]\n"), std::string::npos) << listed;
  g_now += 301;
  Sweep();
  // The header written by the print above is followed by "log position[", so this pattern can
  // match only a sweep's summary.
  EXPECT_EQ(FlushedRunLog().find("[log entry]\nloop.cpp"), std::string::npos);
}

TEST_F(FloodTest, PrintListsQuietSitesOnlyWhenAskedForAll) {
  Init();
  oru_log(ORU_LOG_ERROR, "[%s,%d] %s:once", "quiet.cpp", 5, "f");
  ASSERT_EQ(log_statistics_print_entry(0), 0);
  std::string some = FlushedRunLog();
  EXPECT_NE(some.find("[log entry]"), std::string::npos);
  EXPECT_EQ(some.find("log position[quiet.cpp [5]]"), std::string::npos);
  ASSERT_EQ(log_statistics_print_entry(1), 0);
  EXPECT_NE(FlushedRunLog().find("log position[quiet.cpp [5]] trigger times[1]"), std::string::npos);
}

TEST_F(FloodTest, FlowControlOffSilencesNothingButStillSummarises) {
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "flow_control=0\n");
  Init();
  Site(200);
  // The switch matters only to log_statistics_exceeded; counting goes on, so all 200 lines are
  // written and the summary still comes.
  EXPECT_EQ(CountOf(FlushedRunLog(), "spin:flood "), 200);
  g_now += 301;
  Sweep();
  EXPECT_NE(FlushedRunLog().find("[log entry]\nloop.cpp [10] 200\n"), std::string::npos);
}

TEST_F(FloodTest, NullSiteIsNeverCounted) {
  Init();
  // volatile keeps the compiler from knowing that the %s argument is null.
  const char *volatile no_file = nullptr;
  for (int i = 0; i < 200; ++i) oru_log(ORU_LOG_ERROR, "[%s,%d] %s:anon %d", no_file, 1, "f", i);
  std::string text = FlushedRunLog();
  EXPECT_EQ(CountOf(text, "f:anon "), 200);
  ASSERT_EQ(log_statistics_print_entry(1), 0);
  EXPECT_EQ(FlushedRunLog().find("log position["), std::string::npos);
}

TEST_F(FloodTest, ThresholdAndClearTimeFromConf) {
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "log_statistics_exceed=3\nlog_entry_clear_time=10\n");
  Init();
  EXPECT_EQ(g_log_statistics_exceed, 3);
  EXPECT_EQ(g_log_entry_clear_time, 10);
  // The fourth and fifth lines are over the threshold of 3 and are dropped, yet the summary below
  // counts all 5.
  Site(5);
  EXPECT_EQ(CountOf(FlushedRunLog(), "spin:flood "), 3);
  g_now += 11;
  Sweep();
  EXPECT_NE(FlushedRunLog().find("loop.cpp [10] 5\n"), std::string::npos);
}

TEST_F(FloodTest, NonPositiveConfValuesTakeDefaults) {
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "log_statistics_exceed=0\nlog_entry_clear_time=-4\n");
  Init();
  EXPECT_EQ(g_log_statistics_exceed, 128);
  EXPECT_EQ(g_log_entry_clear_time, 300);
}

TEST_F(FloodTest, ConfValuesNotWholeTakeDefaults) {
  // 4294967306 is 2^32 + 10: cut to 32 bits it would pass as 10, so the default shows that it was
  // rejected.
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "log_statistics_exceed=3x\nlog_entry_clear_time=4294967306\n");
  Init();
  EXPECT_EQ(g_log_statistics_exceed, 128);
  EXPECT_EQ(g_log_entry_clear_time, 300);
}

TEST_F(FloodTest, SweepRemovesAtMost512EntriesPerRun) {
  Init();
  oru_log_inner::run_lock();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(log_statistics_add_record("site.cpp", i), 0);
  auto *map = static_cast<log_statistics_map_t *>(norvane_agent_logger.log_statistics_map);
  EXPECT_EQ(map->size, 1000);
  oru_log_inner::run_unlock();
  g_now += 301;
  Sweep();
  // 1000 less the 512 of one sweep leaves 488 for the next.
  EXPECT_EQ(map->size, 488);
  Sweep();
  EXPECT_EQ(map->size, 0);
}

TEST_F(FloodTest, EntriesFromTheFutureExpireToo) {
  Init();
  oru_log_inner::run_lock();
  ASSERT_EQ(log_statistics_add_record("clock.cpp", 1), 0);
  oru_log_inner::run_unlock();
  // The entry's age is now -301, which only the test for negative ages catches.
  g_now -= 301;  // the clock went back
  Sweep();
  EXPECT_EQ(static_cast<log_statistics_map_t *>(norvane_agent_logger.log_statistics_map)->size, 0);
}

TEST_F(FloodTest, SweepActsOnEveryTenthTick) {
  Init();
  // Held over all ten calls, so that a log tick can't add a call of its own and shift the count.
  oru_log_inner::run_lock();
  ASSERT_EQ(log_statistics_add_record("tick.cpp", 1), 0);
  g_now += 301;
  for (int i = 0; i < LOG_STATISTICS_SWEEP_TICKS - 1; ++i) log_statistics_del_record();
  auto *map = static_cast<log_statistics_map_t *>(norvane_agent_logger.log_statistics_map);
  EXPECT_EQ(map->size, 1);
  log_statistics_del_record();
  EXPECT_EQ(map->size, 0);
  oru_log_inner::run_unlock();
}

TEST_F(FloodTest, KeyTooLongIsNotCounted) {
  Init();
  std::string file(140, 'f');
  oru_log_inner::run_lock();
  // 140 characters and " [1]" make 144, over the limit of 127; without an entry the site can't be
  // silenced either.
  EXPECT_EQ(log_statistics_add_record(file.c_str(), 1), 1);
  EXPECT_EQ(log_statistics_exceeded(file.c_str(), 1), 0);
  oru_log_inner::run_unlock();
}

// Reference: FNV-1a in 64 bits, the magnitude taken in 128-bit arithmetic, low 32 bits as signed.
int ReferenceHash(const std::string &key) {
  unsigned long long h = 0x811C9DC5ULL;
  for (size_t i = 0; i < key.size() && i < 256; ++i) {
    h ^= static_cast<unsigned char>(key[i]);
    h *= 16777619ULL;
  }
  // In 128 bits the negation has room for 2^63, which a long long can't hold, so this reaches the
  // magnitude by another route than hash_str_f.
  __int128 s = static_cast<long long>(h);
  if (s < 0) s = -s;
  return static_cast<int>(static_cast<unsigned>(static_cast<unsigned long long>(s)));
}

TEST(FloodHashTest, MatchesReferenceAcrossSignsAndLengths) {
  int negatives = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string key = "file_" + std::to_string(i) + ".cpp [" + std::to_string(i * 7) + "]";
    SCOPED_TRACE(key);
    int h = hash_str_f(key.c_str());
    ASSERT_EQ(h, ReferenceHash(key));
    if (h < 0) ++negatives;
  }
  EXPECT_GT(negatives, 0);  // the sign fold is exercised
  std::string longer(300, 'k');
  EXPECT_EQ(hash_str_f(longer.c_str()), ReferenceHash(longer.substr(0, 256)));
  // The two texts differ only after byte 256, where the comparison no longer looks.
  EXPECT_TRUE(equal_str_f(longer.c_str(), (longer.substr(0, 256) + "other").c_str()));
  EXPECT_FALSE(equal_str_f("a [1]", "a [2]"));
}

}  // namespace
