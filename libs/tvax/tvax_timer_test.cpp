// The platform timer on the fake clock: one shot at its deadline and not before, re-arming from the
// callback, deadline order on the one thread, disarming, and the refusals of unusable records.
#include "tvax_timer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tvax_fake_clock.h"

namespace {

constexpr uint64_t kMs = 1000000ull;

// What fired, in order, and a wait for the n-th firing.
struct TimerFired {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> names;
  void add(const char *name) {
    std::lock_guard<std::mutex> g(mu);
    names.emplace_back(name);
    cv.notify_all();
  }
  bool await(size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(60), [&] { return names.size() >= n; });
  }
  std::vector<std::string> got() {
    std::lock_guard<std::mutex> g(mu);
    return names;
  }
};

struct TimerRec {
  tvax_timer_s timer;
  TimerFired *fired;
  uint64_t rearm_ms;  // re-armed from the callback when not 0
  int rearms_left;
};

void timer_on_fire(uint64_t data) {
  TimerRec *r = reinterpret_cast<TimerRec *>(data);
  r->fired->add(r->timer.name);
  if (r->rearm_ms != 0 && r->rearms_left-- > 0) (void)tvax_timer_modify(&r->timer, r->rearm_ms);
}

class TimerFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    for (TimerRec *r : recs_) (void)tvax_timer_del(&r->timer);
    clock_.run_free();
    tvax_timer_thread_stop();
  }
  TimerRec *make(const char *name, uint64_t ms, uint64_t rearm_ms = 0, int rearms = 0) {
    TimerRec *r = &store_[recs_.size()];
    *r = TimerRec{{}, &fired_, rearm_ms, rearms};
    EXPECT_EQ(0, tvax_timer_init(&r->timer));
    EXPECT_EQ(0, tvax_timer_set_raw(&r->timer, ms, reinterpret_cast<uint64_t>(r), timer_on_fire, name));
    recs_.push_back(r);
    return r;
  }
  // Moves the clock once the timer thread waits on it.
  void advance_ms(uint64_t ms) {
    ASSERT_TRUE(clock_.wait_sleepers(1));
    clock_.advance_ns(ms * kMs);
  }

  tvax_test::FakeClock clock_;
  TimerFired fired_;
  TimerRec store_[4];
  std::vector<TimerRec *> recs_;
};

TEST_F(TimerFixture, FiresOnceAtItsDeadlineAndNotBefore) {
  TimerRec *r = make("once", 1000);
  ASSERT_EQ(0, tvax_timer_add(&r->timer));
  EXPECT_EQ(-1, tvax_timer_add(&r->timer));  // already armed
  advance_ms(999);
  advance_ms(1);  // the thread parked again: 999 ms were not enough
  EXPECT_TRUE(fired_.await(1));
  EXPECT_EQ(0u, r->timer.armed);
  // A later sentinel firing shows that the one-shot did not fire a second time before it.
  TimerRec *s = make("sentinel", 5000);
  ASSERT_EQ(0, tvax_timer_add(&s->timer));
  advance_ms(5000);
  EXPECT_TRUE(fired_.await(2));
  EXPECT_EQ((std::vector<std::string>{"once", "sentinel"}), fired_.got());
}

TEST_F(TimerFixture, CallbackReArmsForAnotherInterval) {
  TimerRec *r = make("tick", 1000, 1000, 2);
  ASSERT_EQ(0, tvax_timer_add(&r->timer));
  for (size_t n = 1; n <= 3; ++n) {
    advance_ms(1000);
    ASSERT_TRUE(fired_.await(n));
  }
  EXPECT_EQ(0u, r->timer.armed);  // the third run did not re-arm
}

TEST_F(TimerFixture, OneThreadRunsDueTimersInDeadlineOrder) {
  TimerRec *late = make("late", 300);
  TimerRec *early = make("early", 100);
  TimerRec *gone = make("gone", 200);
  ASSERT_EQ(0, tvax_timer_add(&late->timer));
  ASSERT_EQ(0, tvax_timer_add(&early->timer));
  ASSERT_EQ(0, tvax_timer_add(&gone->timer));
  ASSERT_EQ(0, tvax_timer_del(&gone->timer));
  advance_ms(1000);
  ASSERT_TRUE(fired_.await(2));
  EXPECT_EQ((std::vector<std::string>{"early", "late"}), fired_.got());
}

TEST_F(TimerFixture, ModifyMovesAnArmedDeadline) {
  TimerRec *r = make("moved", 100);
  TimerRec *s = make("sentinel", 400);
  ASSERT_EQ(0, tvax_timer_add(&r->timer));
  ASSERT_EQ(0, tvax_timer_add(&s->timer));
  ASSERT_EQ(0, tvax_timer_modify(&r->timer, 500));
  advance_ms(450);
  ASSERT_TRUE(fired_.await(1));
  advance_ms(100);
  ASSERT_TRUE(fired_.await(2));
  EXPECT_EQ((std::vector<std::string>{"sentinel", "moved"}), fired_.got());
}

TEST(TimerRecord, UnusableRecordsAreRefused) {
  tvax_timer_s t{};
  EXPECT_EQ(-1, tvax_timer_set_raw(&t, 10, 0, timer_on_fire, "x"));  // not initialised
  EXPECT_EQ(-1, tvax_timer_add(&t));
  EXPECT_EQ(-1, tvax_timer_init(nullptr));
  ASSERT_EQ(0, tvax_timer_init(&t));
  EXPECT_EQ(-1, tvax_timer_add(&t));  // no callback yet
  EXPECT_EQ(-1, tvax_timer_modify(&t, 10));
  EXPECT_EQ(-1, tvax_timer_set_raw(&t, 10, 0, nullptr, "x"));
  EXPECT_EQ(-1, tvax_timer_set_raw(&t, 0, 0, timer_on_fire, "x"));
  ASSERT_EQ(0, tvax_timer_set_raw(&t, 10, 0, timer_on_fire, "a_name_longer_than_thirty_one_characters"));
  EXPECT_EQ(31u, strlen(t.name));
  EXPECT_EQ(-1, tvax_timer_modify(&t, 0));
}

}  // namespace
