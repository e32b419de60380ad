// Heartbeat timing of a local service on the clock hook: when a heartbeat is due, when the session
// and the master's lease are timed out, and the global clock tick it keeps.
#include <gtest/gtest.h>

#include "cm_client_test_util.h"

using namespace cmc_test;

namespace {

// The limits are nested: a heartbeat is due after 0.5 s, the false time-out starts beyond 2 s and
// the real one beyond 5 s of silence.
class CmLsHeartbeat : public OneService {
 protected:
  void SetUp() override {
    OneService::SetUp();
    info().SetClientHbInterval(500000);
    info().SetClientHbTimeout(5000000);
    info().SetClientHbFalseTimeout(2000000);
  }
  cm_communicate_info &info() { return ls_->communicate_info; }
  // The hook clock counts nanoseconds while the service works in microseconds.
  uint64 now() { return clock_.now_ns() / 1000; }

  cm_test::FreshClock clock_;
};

// The interval is inclusive, so 499999 us is early and 500000 us is due. An event is due even with
// no time elapsed.
TEST_F(CmLsHeartbeat, DueAtTheIntervalOrAtOnceForAnEvent) {
  const uint64 sent = now();
  info().SetLastSendTime(sent);
  const struct {
    uint64 at;
    bool event, due;
  } cases[] = {{sent, false, false}, {sent, true, true}, {sent + 499999, false, false}, {sent + 500000, false, true}};
  for (const auto &c : cases) EXPECT_EQ(c.due, ls_->is_time_to_send_hb_request(c.at, c.event)) << c.at - sent;
}

// Both limits are exclusive: silence of exactly 2 s or 5 s is still within them. A last heartbeat
// ahead of the clock counts as timed out in both senses.
TEST_F(CmLsHeartbeat, TimeOutAndFalseTimeOutBoundaries) {
  struct Case {
    const char *what;
    int64_t last_from_now;  // us
    bool timeout, false_timeout;
  } const cases[] = {
      {"fresh", 0, false, false},
      {"exactly the false time-out", -2000000, false, false},
      {"one us beyond the false time-out", -2000001, false, true},
      {"exactly the time-out", -5000000, false, true},
      {"one us beyond the time-out", -5000001, true, true},
      {"a last time in the future", 1, true, true},
  };
  cm_test::CmLog log;
  for (const Case &c : cases) {
    // The last heartbeat time only rises: each round lies 10 s above the one before.
    const uint64 base = now();
    // The extra microsecond makes up for the advance below, so the age at the check is exactly
    // -last_from_now. For -2000000 the last time is base - 1999999 and the clock reads base + 1,
    // which is 2000000 us.
    info().SetLastHbTime(base + c.last_from_now + 1);
    clock_.advance_us(1);
    EXPECT_EQ(c.timeout, ls_->is_hb_timeout()) << c.what;
    EXPECT_EQ(c.false_timeout, ls_->is_hb_false_timeout()) << c.what;
    clock_.advance_us(10000000);
  }
  // Only the two cases with a real time-out write this line; a false time-out does not.
  EXPECT_EQ(2u, log.count("Hb time out, cur_time="));
}

// Checks that answers from a majority of the servers stand in for a silent master, though with a
// shorter reach than an answer of the master itself.
TEST_F(CmLsHeartbeat, BroadcastAnswersKeepTheLeaseWhileTheMasterIsSilent) {
  const uint64 t0 = now();
  info().SetLastHbTime(t0);
  clock_.advance_us(6000000);
  EXPECT_TRUE(ls_->is_hb_timeout()) << "the master silent for 6 s";
  ls_->updateBroadHbInClientInstance(t0 + 5000000, 999991);
  ls_->updateBroadHbInClientInstance(t0 + 5500000, 999992);
  EXPECT_FALSE(ls_->is_hb_timeout()) << "two of three servers answered 5 s in: last = 5.5 s - 3.5 s";
  // The clock now stands at 7.000001 s and the last heartbeat counts as 2 s, so its age is
  // 5.000001 s, just over the 5 s limit.
  clock_.advance_us(1000001);
  EXPECT_TRUE(ls_->is_hb_timeout()) << "the broadcast lease ends 3.5 s early";
  EXPECT_EQ(t0 + 5000000, ls_->get_lease());
}

TEST_F(CmLsHeartbeat, GlobalClockTakesOnlyGreaterTicks) {
  const struct {
    int64_t in, want;
  } steps[] = {{-1, 0}, {10, 10}, {10, 10}, {9, 10}, {-1, 10}, {11, 11}};
  // The steps share one service, so each wanted value is the greatest tick seen so far, starting
  // from 0.
  for (const auto &s : steps) {
    ls_->update_global_clock(s.in);
    EXPECT_EQ(s.want, ls_->get_global_clock_tick()) << s.in;
  }
  // Clearing takes the tick back down, which an update with a smaller tick cannot do.
  ls_->clear_global_clock();
  EXPECT_EQ(0, ls_->get_global_clock_tick());
}

TEST_F(CmLsHeartbeat, AnswerIntervalIsTakenOnlyOutsideAFalseTimeOut) {
  info().SetLastHbTime(now());
  ls_->update_hb_info(300000, 6000000, 2500000);
  EXPECT_EQ(300000u, info().GetClientHbInterval());
  // One microsecond beyond the 2.5 s false time-out that the first answer set.
  clock_.advance_us(2500001);
  // The silence is judged by the old 2.5 s limit. Under the new 3 s limit the service would not be
  // in a false time-out and would take the 200000, so the check has to come before the limits are
  // replaced. The two limits themselves are taken either way.
  ls_->update_hb_info(200000, 7000000, 3000000);
  EXPECT_EQ(300000u, info().GetClientHbInterval()) << "in false time-out";
  EXPECT_EQ(7000000u, info().GetClientHbTimeout());
  EXPECT_EQ(3000000u, info().GetClientHbFalseTimeout());
}

}  // namespace
