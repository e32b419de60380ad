// Heartbeat records, time stamps, scheduling statistics, time counts, splitting, the debug-command echo
// and exit, on the fake clock.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "cm_test_util.h"
#include "cm_util.h"
#include "dbg.h"
#include "tvax_time.h"

namespace cm_util_test {

// Builds the expected text through localtime_r, so the tests hold in any time zone. Microseconds
// are cut, not rounded: 45678 gives ".045".
std::string stamp(time_t secs, long usec) {
  struct tm tmv {};
  localtime_r(&secs, &tmv);
  char buf[64];
  strftime(buf, sizeof(buf), "[%F %H:%M:%S", &tmv);
  char ms[32];
  snprintf(ms, sizeof(ms), ".%03ld]", usec / 1000);
  return std::string(buf) + ms;
}

TEST(CmUtilTime, ConvertTime) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  char buf[32];
  struct timeval tv = {1700000000, 45678};
  ASSERT_EQ(buf, cm_convert_time(buf, sizeof(buf), &tv));
  EXPECT_EQ(stamp(1700000000, 45678), buf);
  // 20 characters up to the seconds and 5 for ".045]". With the terminator that takes 26 bytes:
  // the 32-byte buffer is enough, the 20 bytes offered next are not.
  EXPECT_EQ(25u, strlen(buf));
  EXPECT_EQ(nullptr, cm_convert_time(buf, 20, &tv)) << "no room for the milliseconds";
  EXPECT_EQ(nullptr, cm_convert_time(buf, sizeof(buf), nullptr));
  EXPECT_EQ(nullptr, cm_convert_time(nullptr, 32, &tv));
  EXPECT_EQ(1u, log.count("timeVal is NULL."));
  EXPECT_EQ(1u, log.count("pBuf is NULL."));
  // The wall clock follows the platform clock.
  const s64 a = cm_get_usec();
  clock.advance_us(1234);
  EXPECT_EQ(a + 1234, cm_get_usec());
}

// The map is a ring of 50 slots, and cur_counter names both the next slot to write and the oldest
// record, where printing starts.
TEST(CmUtilHbRecord, FiftyOneRecordsPrintTwoToFiftyOneOldestFirst) {
  cm_test::FreshClock clock;
  hb_record_s rec;
  CmInitHbRecord(&rec);
  {
    cm_test::CmLog log;
    cm_printRecvHbRecord(&rec);
    const std::vector<std::string> lines = log.texts();
    ASSERT_EQ(52u, lines.size()) << "start, 50 records, end";
    // The line number belongs to the implementation, so it is taken from the output itself and
    // only the rest is compared.
    EXPECT_EQ("ls_id=0, session_id[0]=0, time=" + stamp(0, 0) +
                  ", client_send_time=0, func=cm_printRecvHbRecord, line=" + lines[1].substr(lines[1].rfind('=') + 1),
              lines[1])
        << "a fresh map: zeros and the epoch";
  }
  for (u64 i = 1; i <= 51; ++i) {
    clock.advance_us(1000);
    cm_addRecvHbRecord(&rec, 7, i, 100 + i);
  }
  // 51 records from slot 0 wrap once: 51 % 50 = 1, and record 1 is overwritten.
  EXPECT_EQ(1u, rec.cur_counter) << "the 51st went to slot 0";
  cm_test::CmLog log;
  // Filled by the receive function and printed by the send one: both work on the same record
  // layout, and the heading tells them apart.
  cm_printSendHbRecord(&rec);
  const std::vector<std::string> lines = log.texts();
  ASSERT_EQ(52u, lines.size());
  EXPECT_EQ("start: print recent send hb record.", lines[0]);
  EXPECT_EQ("end: print recent send hb record.", lines[51]);
  // Printing starts at slot 1 with session 2. For n = 48 that is slot 49 with session 50, and n =
  // 49 wraps to slot 0 with session 51.
  for (u32 n = 0; n < 50; ++n) {
    const u64 id = n + 2;
    const u32 slot = (n + 1) % 50;
    const std::string head = "ls_id=7, session_id[" + std::to_string(slot) + "]=" + std::to_string(id) + ", time=";
    EXPECT_EQ(0u, lines[n + 1].rfind(head, 0)) << lines[n + 1];
    EXPECT_NE(std::string::npos, lines[n + 1].find(", client_send_time=" + std::to_string(100 + id) + ", func="));
  }
  CmFinitHbRecord(&rec);
}

// A sample is filed by the time since the previous one. The steps sit on the bucket limits: 999 us
// falls in bucket 0 and 1000 us in bucket 1, so a lower limit belongs to its own bucket.
TEST(CmUtilSchedStat, IntervalBucketsAndTheTenMinuteWindow) {
  cm_test::FreshClock clock;
  cm_test::DebugLevel debug;
  cm_test::CmLog log;
  CM_SCHED_STAT_S st{};
  cm_recordStat(&st, 3);  // the first sample closes the empty first window at once
  EXPECT_EQ(1u, log.count("SCHED STAT:statId=3,"));
  EXPECT_EQ(0u, st.sum);
  struct Step {
    u64 us;
    u32 bucket;
  } steps[] = {{999, 0}, {1000, 1}, {99999, 1}, {100000, 2}, {199999, 2}, {200000, 3}, {999999, 4},
               {1000000, 5}, {4999999, 5}, {5000000, 6}};
  u32 expect[CM_SCHED_STAT_BUCKETS] = {0};
  // The steps add up to about 12.6 s, far inside the ten-minute window, so the counts build up
  // without a reset.
  for (const Step &s : steps) {
    clock.advance_us(s.us);
    cm_recordStat(&st, 3);
    expect[s.bucket] += 1;
    // Compares all ten buckets after each step, so a sample that lands in the wrong one shows at
    // once.
    for (u32 b = 0; b < CM_SCHED_STAT_BUCKETS; ++b) EXPECT_EQ(expect[b], st.statArray[b]) << s.us << " bucket " << b;
  }
  EXPECT_EQ(10u, st.sum);
  log.clear();
  cm_printSchedStat(&st, 3);
  EXPECT_EQ(1u, log.count(",[0]=1,[1]=2,[2]=2,[3]=1,[4]=1,[5]=2,[6]=1"));
  EXPECT_EQ(10u, st.sum) << "printing changes nothing";
  log.clear();
  // The sample after this step closes the window: it prints the statistics, clears them and is not
  // itself counted, which leaves the sum at 0.
  clock.advance_us(CM_SCHED_STAT_WINDOW_US);
  cm_recordStat(&st, 3);
  EXPECT_EQ(1u, log.count("SCHED STAT:statId=3,")) << "the window closed";
  EXPECT_EQ(0u, st.sum);
  for (u32 b : st.statArray) EXPECT_EQ(0u, b);
  // Ids run from 0 to 9, so this is the first one out of range and must not touch the array.
  cm_schedStat(CM_SCHED_STAT_NUM);  // ignored
}

// Time counts keep their records for the process's life: each case uses keys of its own.
u32 fresh_node() {
  static u32 next = 1000;
  return next++;
}

// Returns the lines that end in a newline; a tail without one is dropped.
std::vector<std::string> print_lines(u32 type, u32 node, u32 proc) {
  dbg::OutputCapture out;
  cm_dbgPrintTimeCount(type, node, proc);
  std::vector<std::string> lines;
  size_t start = 0;
  const std::string &t = out.text();
  for (size_t at; (at = t.find('\n', start)) != std::string::npos; start = at + 1) lines.push_back(t.substr(start, at - start));
  return lines;
}

// A delay counts once, under the largest threshold it reaches: 1000 ms in the first column, 999 ms
// under 500 ms and 10 ms under 10 ms.
TEST(CmUtilTimeCount, DelaysCountAtTheirThresholds) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  const u32 node = fresh_node();
  const u64 now = tvax_time_getnanosec();
  cm_addTimeCount(CM_DBG_TIME_COUNT_TYPE_FETCH, node, 9, now - 1000000000ull);
  cm_addTimeCount(CM_DBG_TIME_COUNT_TYPE_FETCH, node, 9, now - 999000000ull);
  cm_addTimeCount(CM_DBG_TIME_COUNT_TYPE_FETCH, node, 9, now - 500000ull);  // 0.5 ms: counted nowhere
  cm_addTimeCount(CM_DBG_TIME_COUNT_TYPE_FETCH, node, 9, now - 10000000ull);
  // A start 1 ns in the future would give a negative delay; it is logged and not counted.
  cm_addTimeCount(CM_DBG_TIME_COUNT_TYPE_FETCH, node, 9, now + 1);
  // The BUTT value is one past the last type, so it is refused before it can index the managers.
  cm_addTimeCount(CM_DBG_TIME_COUNT_TYPE_BUTT, node, 9, now);
  EXPECT_EQ(1u, log.count("Time Wrong, timeStamp="));
  EXPECT_EQ(1u, log.count("type=5 wrong"));
  const std::vector<std::string> lines = print_lines(CM_DBG_TIME_COUNT_TYPE_FETCH, node, 9);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("TimeStamp count: [hour] 1000ms  500ms  100ms   10ms    1ms", lines[0]);
  // The first number is the hour, 0 for the newest record. The other five are the counts from 1000
  // ms down to 1 ms.
  EXPECT_EQ("TimeStamp count:    0      1      1      0      1      0", lines[1]);
  EXPECT_EQ((std::vector<std::string>{"type=5 wrong"}), print_lines(CM_DBG_TIME_COUNT_TYPE_BUTT, node, 9));
}

// A record lasts until the end of the clock hour in which it was made, not for an hour from its
// creation.
TEST(CmUtilTimeCount, AnHourCrossingOpensASecondRecord) {
  cm_test::FreshClock clock;
  const u32 node = fresh_node();
  cm_addTimeCount(CM_DBG_TIME_COUNT_TYPE_QUERY_SLAVE, node, 1, tvax_time_getnanosec() - 2000000ull);
  CM_DBG_TIME_COUNT_S *first = cm_findTimeCount(CM_DBG_TIME_COUNT_TYPE_QUERY_SLAVE, node, 1);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0u, first->expireTime % 3600000000000ull) << "the end of the clock hour";
  // The end is exclusive: at exactly expireTime the old record no longer matches, and the lookup
  // makes a new one.
  clock.set_ns(first->expireTime);
  cm_addTimeCount(CM_DBG_TIME_COUNT_TYPE_QUERY_SLAVE, node, 1, tvax_time_getnanosec() - 20000000ull);
  EXPECT_NE(first, cm_findTimeCount(CM_DBG_TIME_COUNT_TYPE_QUERY_SLAVE, node, 1));
  const std::vector<std::string> lines = print_lines(CM_DBG_TIME_COUNT_TYPE_QUERY_SLAVE, node, 1);
  ASSERT_EQ(3u, lines.size());
  // Newest first: the 20 ms delay of the new hour is hour 0, and the 2 ms delay of the earlier
  // record follows as hour 1.
  EXPECT_EQ("TimeStamp count:    0      0      0      0      1      0", lines[1]);
  EXPECT_EQ("TimeStamp count:    1      0      0      0      0      1", lines[2]);
}

TEST(CmUtilTimeCount, AHundredRecordsAreReusedOldestFirst) {
  cm_test::FreshClock clock;
  // No other test in this file takes records of this type, so its count of 100 starts from zero
  // here.
  const u32 type = CM_DBG_TIME_COUNT_TYPE_BOOTSTRAP;
  // Leaves room for 101 consecutive node ids that cannot meet the small ones fresh_node gives to
  // other cases.
  const u32 base = fresh_node() * 1000;
  std::vector<CM_DBG_TIME_COUNT_S *> recs;
  // A lookup of an unknown key takes a record for it, so these calls use up the pool.
  for (u32 i = 0; i < CM_DBG_TIME_COUNT_RECORDS; ++i) recs.push_back(cm_findTimeCount(type, base + i, 0));
  EXPECT_EQ(CM_DBG_TIME_COUNT_RECORDS, g_timeCountMgr[type].recordNum);
  // The 101st key gets the oldest record, rewritten for the new node. Pointers returned earlier
  // stay usable but may then describe another key, so they should not be kept.
  CM_DBG_TIME_COUNT_S *reused = cm_findTimeCount(type, base + 100, 0);
  EXPECT_EQ(recs[0], reused) << "the oldest record";
  EXPECT_EQ(base + 100, reused->nodeId);
  u32 listed = 0;
  list_head *pos;
  // The reused record moves within the list and is not linked a second time, so the length stays
  // at 100.
  tvax_list_for_each(pos, &g_timeCountMgr[type].listHead) ++listed;
  EXPECT_EQ(CM_DBG_TIME_COUNT_RECORDS, listed);
  EXPECT_EQ(recs[1], cm_findTimeCount(type, base, 0)) << "the first key, gone, takes the next oldest";
}

TEST(CmUtilText, SplitAndDebugCommandEcho) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  // An array and not a literal, because the split writes the terminator into the text itself.
  char text[] = "10.0.0.1:80:x";
  char *a = nullptr, *b = nullptr;
  cm_splitByChar(text, &a, &b, ':');
  EXPECT_STREQ("10.0.0.1", a);
  EXPECT_STREQ("80:x", b);
  char plain[] = "plain";
  // b still points into the first text here, so the null below shows that it is cleared when there
  // is no splitter.
  cm_splitByChar(plain, &a, &b, ':');
  EXPECT_STREQ("plain", a);
  EXPECT_EQ(nullptr, b);
  cm_splitByChar(nullptr, &a, &b, ':');
  EXPECT_EQ(1u, log.count("input param is invalid"));

  cm_printDbgCmd(0, nullptr);
  // The 200 characters fit on the echo line, but the next 100 do not. The echo stops there, so the
  // short "z" after them is not printed either.
  std::string big(200, 'x');
  std::string more(100, 'y');
  char *argv[] = {const_cast<char *>("cm"), const_cast<char *>("fsm"), big.data(), more.data(),
                  const_cast<char *>("z")};
  cm_printDbgCmd(5, argv);
  const std::vector<std::string> lines = log.texts();
  // The first line is the refused split; the two echoes follow, and the one without arguments is
  // just the prefix.
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("diagnose cmd:", lines[1]);
  EXPECT_EQ("diagnose cmd:cm fsm " + big + " ", lines[2]) << "the argument that does not fit ends the line";
}

TEST(CmUtilExit, ExitEndsTheProcessWithOne) {
  // The call does not return, so it runs in a child process whose exit code is checked.
  EXPECT_EXIT(cm_exit_by_user(), ::testing::ExitedWithCode(1), "") << "through cmExit";
  // The clients' open/close lock is usable without an initialisation call.
  tvax_spinlock_lock(&g_cmc_ns_client_lock);
  tvax_spinlock_unlock(&g_cmc_ns_client_lock);
}

}  // namespace cm_util_test
