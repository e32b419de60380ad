// The big lock's wait and hold thresholds, statistics and owner check.
#include <gtest/gtest.h>

#include <thread>

#include "cm_big_lock.h"
#include "cm_test_util.h"
#include "tvax_fake_clock.h"

namespace {

// Drives the lock macros under a fake clock, so that waits and holds have exact lengths without
// real delays. The tests compare the captured log lines and the global statistics with those
// lengths. Because the statistics are process-wide, the fixture resets them before a test and puts
// the saved values back afterwards.
constexpr uint64_t kUs = 1000;

class CmBigLock : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_big_lock_dbg;
    // Zeroes everything except thresh, the fifth field; with 0 there, a wait or hold of a single
    // microsecond would count as over-time.
    g_big_lock_dbg = BIG_LOCK_TIME_DBG{0, 0, 0, 0, CM_BIG_LOCK_THRESH_US, 0, 0, 0, 0, 0};
  }
  void TearDown() override { g_big_lock_dbg = saved_; }
  BIG_LOCK_TIME_DBG saved_;
  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
};

TEST_F(CmBigLock, WaitAndHoldThresholds) {
  struct Case {
    const char *name;
    uint64_t wait_us, hold_us;
    size_t pre_lines, hold_lines;
  } cases[] = {
      {"quick", 0, 5, 0, 0},
      {"wait of exactly the threshold", 100000, 1, 0, 0},
      {"wait one over", 100001, 1, 1, 0},
      {"hold of exactly the threshold", 0, 100000, 0, 0},
      {"hold one over", 0, 100001, 0, 1},
      {"both over", 250000, 300000, 1, 1},
  };
  cm_test::CmLog log;
  // Works in whole microseconds, starting one second past the fake clock's present time, and moves
  // on with each case so that the readings never go back.
  uint64_t t = clock_.now_ns() / kUs + 1000000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // Enter reads the clock before and after taking the lock, leave once.
    clock_.push_readings({t * kUs, (t + c.wait_us) * kUs});
    CM_BIG_LOCK();
    EXPECT_EQ(c.pre_lines, log.count("big_lock_pre [ " + std::to_string(c.wait_us) + " ] us."));
    clock_.push_readings({(t + c.wait_us + c.hold_us) * kUs});
    CM_BIG_UNLOCK();
    EXPECT_EQ(c.hold_lines, log.count("big_lock_time=[ " + std::to_string(c.hold_us) + " ] us."));
    // The total rules out any further line, such as one logged with another duration.
    EXPECT_EQ(c.pre_lines + c.hold_lines, log.lines().size());
    EXPECT_EQ(c.hold_us, g_big_lock_dbg.interval);
    t += c.wait_us + c.hold_us + 10;
  }
  // Both maxima come from the last case, which waits 250000 and holds 300000.
  EXPECT_EQ(300000u, g_big_lock_dbg.max_us);
  EXPECT_EQ(250000u, g_big_lock_dbg.max_us_pre);
  EXPECT_EQ(0u, g_big_lock_dbg.cur_tid);
}

TEST_F(CmBigLock, ZeroHoldsCountInConsumTimeOnly) {
  CM_BIG_LOCK();
  CM_BIG_UNLOCK();  // the same microsecond
  EXPECT_EQ(0u, g_big_lock_dbg.count);
  EXPECT_EQ(0u, g_big_lock_dbg.total_us);
  CM_BIG_LOCK();
  clock_.advance_us(7);
  CM_BIG_UNLOCK();
  EXPECT_EQ(1u, g_big_lock_dbg.count);
  EXPECT_EQ(7u, g_big_lock_dbg.total_us);
  EXPECT_EQ(7u, g_big_lock_dbg.consumTime);
}

TEST_F(CmBigLock, AverageAfter100000HoldsRestartsTheCount) {
  cm_test::DebugLevel debug;
  cm_test::CmLog log;
  // Brings count to 99999, which is not yet above the limit, so no average may appear.
  for (int i = 0; i < 99999; ++i) {
    CM_BIG_LOCK();
    clock_.advance_us(3);
    CM_BIG_UNLOCK();
  }
  EXPECT_EQ(0u, log.count("BIG_LOCK:avg="));
  CM_BIG_LOCK();
  // Chosen to make the average exact, and also 3 over the threshold, so this hold is the longest
  // as well.
  clock_.advance_us(100003);
  CM_BIG_UNLOCK();
  // (99999 x 3 + 100003) / 100000 = 4
  EXPECT_EQ(1u, log.count("BIG_LOCK:avg=4"));
  EXPECT_EQ(0u, g_big_lock_dbg.count);
  EXPECT_EQ(0u, g_big_lock_dbg.consumTime);
  // The restart clears count and consumTime but leaves this sum running.
  EXPECT_EQ(99999u * 3 + 100003, g_big_lock_dbg.total_us);
  EXPECT_EQ(100003u, g_big_lock_dbg.max_us);
}

// Contains a single expansion of the check, so the calls below share one static limiter.
void entry_point(const char *caller, u32 line) { CM_BIG_LOCK_CHECK_OWNER(caller, line); }

TEST_F(CmBigLock, OwnerCheckReportsAndGoesOn) {
  cm_test::CmLog log;
  entry_point("caller_fn", 42);
  ASSERT_EQ(1u, log.count("caller_fn, 42, is not in big lock, cur_tid="));
  EXPECT_EQ(1u, log.count(", big_lock_tid=0."));
  log.clear();
  CM_BIG_LOCK();
  entry_point("caller_fn", 43);
  EXPECT_EQ(0u, log.lines().size());
  // Another thread while this one holds it.
  std::thread([] { entry_point("other_thread_fn", 44); }).join();
  // Comes after the join, so the other thread's check is sure to run while this thread is the
  // holder.
  CM_BIG_UNLOCK();
  EXPECT_EQ(1u, log.count("other_thread_fn, 44, is not in big lock"));
}

}  // namespace
