// Jiffies through the clock hook, the UTC calendar, and the thread start with default attributes.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "tvax_fake_clock.h"
#include "tvax_jiffies.h"
#include "tvax_thread.h"

namespace {

// Checks the tick count against a fake clock, the calendar split against gmtime_r, and the detach
// state that two ways of starting a thread produce. The thread test gets its answer through
// g_detached, which the started thread writes; a detached thread cannot be joined, so that flag is
// how the test learns it has run.
TEST(TvaxJiffies, CountTensOfMillisecondsOfTheHookedClock) {
  // The clock starts one nanosecond short of a tick: 5,009,999,999 / 10,000,000 truncates to 500,
  // and the next nanosecond makes it 501. Adding 830 ms gives 5,840,000,000 ns, tick 584.
  tvax_test::FakeClock clock(5 * 1000000000ull + 9999999ull);
  EXPECT_EQ(500u, tvax_get_jiffies());
  clock.advance_ns(1);
  EXPECT_EQ(501u, tvax_get_jiffies());
  clock.advance_ns(830 * 1000000ull);
  EXPECT_EQ(584u, tvax_get_jiffies());
}

TEST(TvaxGmtime, AgreesWithTheCLibraryAcrossLeapYearsAndCenturies) {
  EXPECT_EQ(-1, tvax_time_gmtime(0, nullptr));
  struct tm out;
  EXPECT_EQ(-1, tvax_time_gmtime(-1, &out));
  // 4107456000 and 4107542400 are one day apart yet fall on 28 February and 1 March, because 2100
  // is divisible by 100 but not by 400.
  const time_t samples[] = {0,          59,         86399,      86400,      951782400 /* 2000-02-29 */,
                            951868800,  1709164800 /* 2024-02-29 */,       1735689599, 4107542400 /* 2100-03-01 */,
                            4107456000, 253402300799 /* 9999-12-31 23:59:59 */};
  for (time_t t : samples) {
    SCOPED_TRACE(t);
    struct tm want;
    ASSERT_NE(nullptr, gmtime_r(&t, &want));
    ASSERT_EQ(0, tvax_time_gmtime(t, &out));
    EXPECT_EQ(want.tm_year, out.tm_year);
    EXPECT_EQ(want.tm_mon, out.tm_mon);
    EXPECT_EQ(want.tm_mday, out.tm_mday);
    EXPECT_EQ(want.tm_hour, out.tm_hour);
    EXPECT_EQ(want.tm_min, out.tm_min);
    EXPECT_EQ(want.tm_sec, out.tm_sec);
    EXPECT_EQ(want.tm_wday, out.tm_wday);
    EXPECT_EQ(want.tm_yday, out.tm_yday);
  }
}

// The detach state the thread finds itself in: 1 detached, 0 joinable.
std::atomic<int> g_detached{-1};
int32_t note_detach_state(void *arg) {
  pthread_attr_t attr;
  int state = -1;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getdetachstate(&attr, &state);
    pthread_attr_destroy(&attr);
  }
  g_detached = state == PTHREAD_CREATE_DETACHED ? 1 : 0;
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
}

TEST(TvaxThread, TheDefaultStartIsJoinableAndAnAttributeStartHonoursDetach) {
  tvax_pthread_t tid;
  ASSERT_EQ(0, tvax_thrd_create(note_detach_state, reinterpret_cast<void *>(7), &tid));
  int32_t ret = 0;
  ASSERT_EQ(0, tvax_thrd_join(tid, &ret));
  EXPECT_EQ(7, ret);
  EXPECT_EQ(0, g_detached);
  // Back to -1 before the second start; the 0 left by the joinable thread would otherwise end the
  // wait loop below at once.
  g_detached = -1;
  tvax_thrd_attr_t attr;
  ASSERT_EQ(0, tvax_thrd_attr_init(&attr));
  ASSERT_EQ(0, pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED));
  tvax_pthread_t detached;
  ASSERT_EQ(0, tvax_thrd_create_attr(note_detach_state, nullptr, &detached, &attr));
  tvax_thrd_attr_destroy(&attr);
  while (g_detached == -1) std::this_thread::yield();  // awaited: the thread reports once
  EXPECT_EQ(1, g_detached);
  EXPECT_EQ(EINVAL, tvax_thrd_create(nullptr, nullptr, &tid));
}

}  // namespace
