// The per-statement limiter of the CM log statement and its suppressed-count notice.
#include <gtest/gtest.h>

#include "cm_log.h"
#include "cm_test_util.h"
#include "tvax_fake_clock.h"

namespace {

constexpr uint64_t kTickNs = 1024ull * 1000000ull;  // one limiter tick

struct Call {
  uint64_t tick;  // limiter tick of the call
  bool printed;
  uint32_t notice;  // the suppressed count announced before it (0: none)
};

struct LimiterRun {
  const char *name;
  uint64_t interval, rate;
  bool continuous;
  std::vector<Call> calls;
};

std::vector<Call> burst(uint64_t tick, int printed, int dropped) {
  std::vector<Call> out;
  for (int i = 0; i < printed; ++i) out.push_back({tick, true, 0});
  for (int i = 0; i < dropped; ++i) out.push_back({tick, false, 0});
  return out;
}

std::vector<Call> concat(std::initializer_list<std::vector<Call>> parts) {
  std::vector<Call> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CmLogLimiter, RunsOfTheSettings) {
  const LimiterRun runs[] = {
      // 11 lines within a second print 10; the bucket refills only a full interval after the last
      // refill, and the first line then announces the drop.
      {"common: burst of 11, then 59 and 60 ticks on", 60, 10, false,
       concat({burst(1000, 10, 1), {{1059, false, 0}, {1060, true, 2}, {1060, true, 0}}})},
      {"common: a refill never exceeds the bucket", 60, 10, false,
       concat({burst(1000, 10, 0), {{1100, true, 0}}, burst(1100, 9, 3), {{1160, true, 3}}})},
      {"timer exec ok: 2 per 120, continuous", 120, 2, true,
       concat({burst(1000, 2, 1), {{1059, false, 0}, {1060, true, 2}, {1119, false, 0}, {1120, true, 1}}})},
      {"adapter: 3 per 120, continuous", 120, 3, true,
       concat({burst(1000, 3, 2), {{1040, true, 2}, {1040, false, 0}, {1080, true, 1}}})},
      {"flow control: 1 per 30, continuous", 30, 1, true,
       {{1000, true, 0}, {1000, false, 0}, {1029, false, 0}, {1030, true, 2}, {1030, false, 0}}},
      {"heartbeat records: 60 per 60, continuous", 60, 60, true,
       concat({burst(1000, 60, 1), {{1001, true, 1}, {1001, false, 0}}})},
      {"stale timeout: 1 per 600, continuous", 600, 1, true,
       {{1000, true, 0}, {1599, false, 0}, {1600, true, 1}}},
  };
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  uint64_t offset = clock.now_ns() / kTickNs;  // the clock never goes back: each run starts later
  for (const LimiterRun &run : runs) {
    SCOPED_TRACE(run.name);
    offset += 10000;
    CM_LOG_LIMIT_S st = CM_LOG_LIMIT_INIT(run.interval, run.rate);
    cm_test::CmLog log;
    for (size_t i = 0; i < run.calls.size(); ++i) {
      const Call &c = run.calls[i];
      SCOPED_TRACE("call " + std::to_string(i));
      clock.set_ns((offset + c.tick) * kTickNs);
      log.clear();
      EXPECT_EQ(c.printed, cm_log_limit_pass(&st, run.interval, run.rate, run.continuous, 4, "f.cpp", 77, "site_fn"));
      if (c.notice == 0) {
        EXPECT_EQ(0u, log.lines().size());
      } else {
        ASSERT_EQ(1u, log.lines().size());
        EXPECT_EQ("print: " + std::to_string(c.notice) + " messages suppressed.site_fn,line=77.", log.lines()[0].text);
        EXPECT_EQ(4, log.lines()[0].level);
      }
    }
  }
}

void limited_site(int n) {
  for (int i = 0; i < n; ++i) CM_LOG(CM_LOG_DEBUG, "debug line %d", i);
}

TEST(CmLogLimiter, EachStatementHasItsOwnBucketAndAnOffLevelStillSpends) {
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  cm_test::CmLog log;
  // Level 7 is off: 11 calls write nothing but spend the bucket.
  limited_site(11);
  EXPECT_EQ(0u, log.lines().size());
  for (int i = 0; i < 3; ++i) CM_LOG(CM_LOG_WARN, "other site %d", i);  // its own full bucket
  EXPECT_EQ(3u, log.count("other site"));
  cm_test::DebugLevel on;
  limited_site(1);
  EXPECT_EQ(0u, log.count("debug line"));  // still empty
  clock.advance_ns(60 * kTickNs);
  limited_site(1);
  ASSERT_EQ(5u, log.lines().size());
  EXPECT_EQ(0u, log.lines()[3].text.rfind("print: 2 messages suppressed.limited_site,line=", 0));
  EXPECT_EQ("debug line 0", log.lines()[4].text);
}

}  // namespace
