// The timer manager on the fake clock: the real "cm_timer" thread is parked inside a handler, so that
// the test drives passes one by one; and the thread itself running timers, users and the hang check.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm_test_util.h"
#include "cm_thread.h"
#include "cm_timer.h"
#include "dbg.h"
#include "tvax_fake_clock.h"

namespace {

// Equal to CM_TIMER_PERIOD_US, the grid cm_timer_create insists on. Due times are tested strictly,
// so the tests step to exactly a due time and then 1 us further.
constexpr u64 kPeriod = 100000;  // us

// A one-shot gate: the handler that reaches it waits until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, open = false;
  // Sets entered before waiting, so await_entered can return while the handler is still held. The
  // wait gives up mu, which lets release take it. Because the wait tests open, a release that
  // comes first is not lost: pass then returns at once.
  void pass() {
    std::unique_lock<std::mutex> g(mu);
    entered = true;
    cv.notify_all();
    cv.wait(g, [&] { return open; });
  }
  // Returning means the handler has got as far as pass, so whatever it did before that call is
  // finished.
  void await_entered() {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return entered; });
  }
  // open changes under mu, so a waiter cannot test it, miss the notification and then sleep for
  // good. Nothing sets it back to false.
  void release() {
    std::lock_guard<std::mutex> g(mu);
    open = true;
    cv.notify_all();
  }
};

std::vector<std::string> g_ran;  // handler names in run order (test thread or timer thread, never both)
std::mutex g_ran_mu;

// The timer's arg must be a null-terminated string, since a std::string is built from it. Tests
// that pass nullptr as arg must therefore delete their timer, or have it refused, before a pass
// can run it.
void record(void *arg) {
  std::lock_guard<std::mutex> g(g_ran_mu);
  g_ran.push_back(static_cast<const char *>(arg));
}

// Returns a copy taken under the lock, so callers compare it without racing a handler on the timer
// thread.
std::vector<std::string> ran() {
  std::lock_guard<std::mutex> g(g_ran_mu);
  return g_ran;
}

// Runs the real manager with its thread free: the thread sleeps on the fake clock and makes passes
// only as a test moves that clock.
class CmTimerManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    {
      // g_ran is a global and keeps the names of the previous test. It is emptied before the
      // manager starts, so no handler can be adding to it.
      std::lock_guard<std::mutex> g(g_ran_mu);
      g_ran.clear();
    }
    ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
    // Waits until the timer thread is parked on the fake clock. From there a test's advance is
    // what wakes it, so the number of passes does not depend on thread scheduling.
    ASSERT_TRUE(clock_.wait_sleepers(1));
  }
  void TearDown() override {
    // Must precede the exit: the last cm_timer_exit joins the thread, and a thread parked on a
    // clock that nobody moves would never see the stop flag.
    clock_.run_free();
    EXPECT_EQ(0, cm_timer_exit());
  }
  // Declared before mem_, so it is constructed first and destroyed last.
  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
  cm_test::CmMemory mem_;
};

// The manager with its thread held inside a handler that deleted its own timer: the busy list is the
// test's, and only cm_timer_proc runs passes.
class CmTimerPasses : public CmTimerManager {
 protected:
  void SetUp() override {
    CmTimerManager::SetUp();
    // Read from the manager instead of assuming 88888, because ids go on counting across the
    // manager runs of one process. The tests state their expected ids relative to it.
    first_id_ = cm_get_timer_mgr()->timer_id;
    EXPECT_LE(CM_TIMER_FIRST_ID, first_id_);
    // Interval 0 makes the blocker due as soon as the clock moves, so the single advance below is
    // enough to bring the thread into park.
    ASSERT_EQ(0, cm_timer_create(&blocker_, "blocker", &CmTimerPasses::park, this, CM_TIMER_ONE_SHOT, 0));
    EXPECT_EQ(first_id_, blocker_.id);
    clock_.advance_us(kPeriod);
    gate_.await_entered();
    // Holds only after await_entered: park deletes the blocker before it enters the gate, so by
    // now its copy has left the busy list.
    ASSERT_EQ(0, cm_get_timer_mgr()->num_busy);
  }
  // The gate opens first. In the other order cm_timer_exit would join a thread still waiting
  // inside park, and the teardown would hang.
  void TearDown() override {
    gate_.release();
    CmTimerManager::TearDown();
  }
  // Runs on the timer thread. Deleting before waiting empties the busy list for the test. The wait
  // is outside the manager's mutex, so the test can still create timers and call cm_timer_proc
  // meanwhile.
  static void park(void *arg) {
    auto *self = static_cast<CmTimerPasses *>(arg);
    cm_timer_delete(&self->blocker_);
    self->gate_.pass();
  }
  CM_TIMER_S blocker_{};
  cm_timer_id first_id_ = 0;
  // Used by the timer thread until park returns. The base TearDown joins that thread before the
  // fixture's members are destroyed.
  Gate gate_;
};

// With T as the creation time, zero is due at T, a and c at T+100000 and b at T+200000. A timer
// runs only when the clock is past its due time. The ids are consecutive from first_id_+1, as the
// blocker took first_id_.
TEST_F(CmTimerPasses, OneHandlerPerPassInCreationOrder) {
  CM_TIMER_S a{}, b{}, c{}, zero{};
  ASSERT_EQ(0, cm_timer_create(&a, "a", record, const_cast<char *>("a"), CM_TIMER_ONE_SHOT, kPeriod));
  ASSERT_EQ(0, cm_timer_create(&b, "b", record, const_cast<char *>("b"), 1, 2 * kPeriod));
  ASSERT_EQ(0, cm_timer_create(&c, "c", record, const_cast<char *>("c"), CM_TIMER_ONE_SHOT, kPeriod));
  EXPECT_EQ(first_id_ + 1, a.id);
  EXPECT_EQ(first_id_ + 3, c.id);
  ASSERT_EQ(0, cm_timer_create(&zero, "zero", record, const_cast<char *>("zero"), CM_TIMER_ONE_SHOT, 0));
  const u64 execs = cm_get_timer_mgr()->exec_total_num;  // the statistics outlive a restart

  EXPECT_EQ(0, cm_timer_proc()) << "an interval of 0 is due once the clock moved on";
  clock_.advance_us(1);
  EXPECT_EQ(1, cm_timer_proc());
  EXPECT_EQ((std::vector<std::string>{"zero"}), ran());
  clock_.advance_us(kPeriod - 1);
  EXPECT_EQ(0, cm_timer_proc()) << "exactly due is not yet due";
  clock_.advance_us(1);
  EXPECT_EQ(1, cm_timer_proc());
  // a and c are due at the same moment, but a pass ends after one handler, so c needs a pass of
  // its own and the third pass finds nothing.
  EXPECT_EQ(1, cm_timer_proc());
  EXPECT_EQ(0, cm_timer_proc());
  EXPECT_EQ((std::vector<std::string>{"zero", "a", "c"}), ran());
  // A one-shot's copy leaves the busy list once it has run, while the periodic b stays and keeps
  // its id.
  EXPECT_EQ(0, CmCheckTimerIsRunningById(a.id));
  EXPECT_EQ(1, CmCheckTimerIsRunningById(b.id));

  // Periodic: due again a whole interval after the end of its run.
  clock_.advance_us(kPeriod);
  EXPECT_EQ(1, cm_timer_proc());
  // b ran at T+200001 and counts again from there, so it is due at T+400001. This step lands
  // exactly on that time and runs nothing; the next microsecond does.
  clock_.advance_us(2 * kPeriod);
  EXPECT_EQ(0, cm_timer_proc());
  clock_.advance_us(1);
  EXPECT_EQ(1, cm_timer_proc());
  EXPECT_EQ((std::vector<std::string>{"zero", "a", "c", "b", "b"}), ran());
  EXPECT_EQ(1, cm_get_timer_mgr()->num_busy);
  // Five runs: zero, a, c and b twice. Passes that found nothing due add nothing.
  EXPECT_EQ(execs + 5, cm_get_timer_mgr()->exec_total_num);
  // b is periodic and would otherwise still be live when TearDown lets the parked thread make
  // passes again.
  cm_timer_delete(&b);
}

// Refusals at both limits: 150000 us is off the 100000 us grid, and a name of 30 characters passes
// where one of 31 fails. A null line in the table means that no message is checked.
TEST_F(CmTimerPasses, CreationRefusals) {
  cm_test::CmLog log;
  CM_TIMER_S t{};
  struct Case {
    const char *name;
    u64 interval;
    s32 want;
    const char *line;
  } cases[] = {
      {"ok", kPeriod, 0, nullptr},
      {"half", kPeriod + kPeriod / 2, -1, "useconds param error, interval_us: 150000, timer_period:100000."},
      {"123456789012345678901234567890", kPeriod, 0, nullptr},
      {"1234567890123456789012345678901", kPeriod, -1, "name length error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_EQ(c.want, cm_timer_create(&t, c.name, record, nullptr, 0, c.interval));
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log.count(c.line));
    }
    // Puts the handle's id back to 0 after a successful case. Without it the next create would be
    // a restart of a live timer instead of a first start.
    cm_timer_delete(&t);
  }
  log.clear();
  EXPECT_EQ(-1, cm_timer_create(nullptr, "n", record, nullptr, 0, 0));
  EXPECT_EQ(-1, cm_timer_create(&t, nullptr, record, nullptr, 0, 0));
  EXPECT_EQ(-1, cm_timer_create(&t, "n", nullptr, nullptr, 0, 0));
  EXPECT_EQ(3u, log.count("param null"));
  cm_timer_delete(nullptr);
  EXPECT_EQ(1u, log.count("timer is NULL."));
}

// Covers the three states of a handle: never started (id 0), started but already run out, and
// live.
TEST_F(CmTimerPasses, DeletesAndRestarts) {
  cm_test::CmLog log;
  CM_TIMER_S never{};
  cm_timer_delete(&never);
  cm_timer_delete(&never);
  EXPECT_EQ(0u, log.lines().size()) << "a handle never started is ignored silently";

  CM_TIMER_S once{};
  ASSERT_EQ(0, cm_timer_create(&once, "once", record, const_cast<char *>("once"), CM_TIMER_ONE_SHOT, 0));
  const cm_timer_id id = once.id;
  clock_.advance_us(1);
  ASSERT_EQ(1, cm_timer_proc());
  // The one-shot has run and its copy is gone, but the caller's handle still carries the id. The
  // delete looks the id up, logs that it is missing and clears it.
  cm_timer_delete(&once);
  EXPECT_EQ(1u, log.count("timer not found, id " + std::to_string(id)));
  EXPECT_EQ(0u, once.id);
  // With the id now 0 the call returns without a message, so the count stays at 1.
  cm_timer_delete(&once);
  EXPECT_EQ(1u, log.count("timer not found"));

  CM_TIMER_S live{};
  ASSERT_EQ(0, cm_timer_create(&live, "live", record, const_cast<char *>("first"), 1, kPeriod));
  const cm_timer_id old_id = live.id;
  // A create on a live handle drops the old copy and makes a new one with a new id, interval and
  // arg. The names in g_ran come from arg, so seeing "second" later proves that arg was replaced
  // too.
  ASSERT_EQ(0, cm_timer_create(&live, "live", record, const_cast<char *>("second"), 1, 3 * kPeriod));
  EXPECT_EQ(old_id + 1, live.id);
  EXPECT_EQ(0, CmCheckTimerIsRunningById(old_id));
  EXPECT_EQ(1, cm_get_timer_mgr()->num_busy) << "the restart replaced the live timer";
  // At T+100001 the old interval of 100000 us would have fired. The new one is due at T+300000,
  // which the next advance passes by 1 us.
  clock_.advance_us(kPeriod + 1);
  EXPECT_EQ(0, cm_timer_proc()) << "the new interval counts";
  clock_.advance_us(2 * kPeriod);
  EXPECT_EQ(1, cm_timer_proc());
  EXPECT_EQ((std::vector<std::string>{"once", "second"}), ran());
  cm_timer_delete(&live);
  EXPECT_EQ(0, cm_get_timer_mgr()->num_busy);
}

// Shared by the test and the handler. spawn_ret starts at -5, which is not a documented result of
// cm_timer_create, so a 0 afterwards must come from the handler's call.
struct SelfDeleting {
  CM_TIMER_S timer{};
  CM_TIMER_S spawned{};
  int runs = 0;
  s32 spawn_ret = -5;
};

// Creates a second timer and then deletes the one whose handler is running. After the return the
// manager finds no copy with that id and skips the bookkeeping for it.
void delete_own_and_spawn(void *arg) {
  auto *s = static_cast<SelfDeleting *>(arg);
  ++s->runs;
  // Outside the manager's mutex: creating and deleting from a handler does not deadlock.
  s->spawn_ret = cm_timer_create(&s->spawned, "spawned", record, const_cast<char *>("spawned"), 0, kPeriod);
  cm_timer_delete(&s->timer);
}

TEST_F(CmTimerPasses, AHandlerMayDeleteItsOwnTimer) {
  cm_test::DebugLevel debug;
  cm_test::CmLog log;
  SelfDeleting s;
  // Periodic on purpose: a one-shot would be gone after its run anyway, so the check of the id
  // would prove nothing.
  ASSERT_EQ(0, cm_timer_create(&s.timer, "self", delete_own_and_spawn, &s, 1, 0));
  const cm_timer_id id = s.timer.id;
  const u64 execs = cm_get_timer_mgr()->exec_total_num;
  clock_.advance_us(1);
  ASSERT_EQ(1, cm_timer_proc());
  EXPECT_EQ(1, s.runs);
  EXPECT_EQ(0, s.spawn_ret);
  EXPECT_EQ(0, CmCheckTimerIsRunningById(id)) << "no periodic restart of a deleted timer";
  EXPECT_EQ(execs, cm_get_timer_mgr()->exec_total_num) << "nor statistics";
  EXPECT_EQ(1u, log.count("timer " + std::to_string(id) + " has been deleted."));
  // Only the spawned timer is left.
  EXPECT_EQ(1, cm_get_timer_mgr()->num_busy);
  cm_timer_delete(&s.spawned);
}

// A pass walks the list in creation order and gives up at the 301st timer that is not due. A due
// timer behind that many waits until the ones before it go.
TEST_F(CmTimerPasses, FourHundredTimersNotDueBreakAfter301) {
  // The sized constructor zeroes the handles, so each create below is a first start and not a
  // restart.
  std::vector<CM_TIMER_S> timers(400);
  for (CM_TIMER_S &t : timers) ASSERT_EQ(0, cm_timer_create(&t, "idle", record, nullptr, 0, 10 * kPeriod));
  CM_TIMER_S late{};
  ASSERT_EQ(0, cm_timer_create(&late, "late", record, const_cast<char *>("late"), 0, 0));
  cm_test::CmLog log;
  clock_.advance_us(1);
  EXPECT_EQ(0, cm_timer_proc()) << "the due timer lies behind 400 that are not due";
  EXPECT_EQ(1u, log.count("num 301 exceed break"));
  EXPECT_EQ(401, cm_get_timer_mgr()->num_busy);
  EXPECT_LE(401u, cm_get_timer_mgr()->max_timers);
  // Brings "late" to the head of the list, so the next pass reaches it. It also removes the timers
  // whose null arg record could not take.
  for (CM_TIMER_S &t : timers) cm_timer_delete(&t);
  EXPECT_EQ(1, cm_timer_proc());
  EXPECT_EQ((std::vector<std::string>{"late"}), ran());
}

TEST_F(CmTimerPasses, LatenessAndTheListing) {
  CM_TIMER_S t{};
  ASSERT_EQ(0, cm_timer_create(&t, "slowpoke", record, const_cast<char *>("slowpoke"), 1, kPeriod));
  cm_test::CmLog log;
  // The timer is due at T+100000 and runs at T+500000, which makes it 400000 us late.
  clock_.advance_us(kPeriod + 400000);
  ASSERT_EQ(1, cm_timer_proc());
  EXPECT_EQ(1u, log.count("exec diff 400000 us"));
  EXPECT_LE(400000u, cm_get_timer_mgr()->max_diff);  // the statistics outlive a restart

  // The run moved the periodic timer's start time to the present and the clock has not moved
  // since, so this is the start[ms] value the listing must show.
  const u64 now_ms = cm_get_cur_time() / 1000;
  dbg::OutputCapture out;
  cm_timer_show();
  char row[160];
  // Index 0, mode 1, and the interval of 100000 us shown as 100 ms.
  snprintf(row, sizeof(row), "%03u  %30s %4u  %16lu  %16lu %10lu\n", 0u, "slowpoke", 1u, now_ms, 100ul, t.id);
  const std::string text = out.text();
  EXPECT_EQ(0u, text.find("current busy num 1, exec "));
  EXPECT_NE(std::string::npos, text.find("idx  name                           mode          start[ms]      "
                                          "interval[ms]        id\n" + std::string(row)));
  EXPECT_NE(std::string::npos,
            text.find("max exec diff " + std::to_string(cm_get_timer_mgr()->max_diff) + "\nmax timer num "));
  cm_timer_delete(&t);
}

// The thread is held in its handler and finishes no pass, so thread_last_run stands still while
// the clock moves.
TEST_F(CmTimerPasses, HangAfterSixtySecondsWithoutAPass) {
  const u64 last = cm_get_timer_mgr()->thread_last_run;
  const u64 now = cm_get_cur_time();
  cm_test::CmLog log;
  // Moves the clock to exactly last + 60000000, whatever has already elapsed: if now is 100000 us
  // after last, the step is 59900000. The limit itself is not yet a hang.
  clock_.advance_us(last + 60000000 - now);
  EXPECT_EQ(0, cm_timer_check_hang()) << "exactly 60 s";
  clock_.advance_us(1);
  EXPECT_EQ(-1, cm_timer_check_hang());
  EXPECT_EQ(1u, log.count("thread cm_timer hang, cur_time=" + std::to_string(last + 60000001) +
                          " last_time=" + std::to_string(last)));
}

TEST_F(CmTimerManager, TheThreadRunsTimersAndTwoUsersShareIt) {
  CM_TIMER_S tick{};
  ASSERT_EQ(0, cm_timer_create(&tick, "tick", record, const_cast<char *>("tick"), 1, kPeriod));
  for (int i = 1; i <= 3; ++i) {
    // The extra microsecond takes the clock past the due time. The tick counts again from its run,
    // so the same step works for each round.
    clock_.advance_us(kPeriod + 1);
    ASSERT_TRUE(clock_.wait_sleepers(1));  // the thread ran its passes and parked again
    EXPECT_EQ(static_cast<size_t>(i), ran().size());
  }
  EXPECT_EQ(0, cm_timer_check_hang());

  // A second user: its exit returns at once and the thread goes on.
  ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_MIN_SIZE));
  // One user from SetUp and one from this test. The exit below only lowers the count to 1, so it
  // needs no clock movement to return.
  EXPECT_EQ(2, tvax_atomic_read(&g_cm_timer_ref_count));
  cm_test::CmLog log;
  EXPECT_EQ(0, cm_timer_exit());
  EXPECT_EQ(1u, log.count("cm timer ref count=1, directly return ok"));
  EXPECT_EQ(1u, cm_get_timer_mgr()->start_flag);
  clock_.advance_us(kPeriod + 1);
  ASSERT_TRUE(clock_.wait_sleepers(1));
  EXPECT_EQ(4u, ran().size());
  // The timer is still live when the last user goes: the exit frees it.
}

// A handle that outlived the manager (a global's, say) still holds its old id after the last exit freed
// its timer: in the next run that id must name nothing, or a start or delete through the handle would
// replace or delete a timer of someone else's.
TEST_F(CmTimerManager, AHandleFromBeforeARestartNamesNoTimerOfTheNext) {
  CM_TIMER_S stale{};
  ASSERT_EQ(0, cm_timer_create(&stale, "stale", record, const_cast<char *>("stale"), CM_TIMER_ONE_SHOT, kPeriod));
  // The last exit joins the thread parked on the clock: the clock moves once the stop is flagged.
  std::thread exiter([] { EXPECT_EQ(0, cm_timer_exit()); });
  while (__atomic_load_n(&cm_get_timer_mgr()->start_flag, __ATOMIC_ACQUIRE) != 0) std::this_thread::yield();
  // Wakes the sleeping thread after start_flag has gone to 0, so that it sees the stop and ends;
  // only then can the join inside cm_timer_exit finish.
  clock_.advance_us(kPeriod);
  exiter.join();
  // Starts a second run and leaves one user again, which the fixture's TearDown removes.
  ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
  ASSERT_TRUE(clock_.wait_sleepers(1));
  CM_TIMER_S fresh{};
  ASSERT_EQ(0, cm_timer_create(&fresh, "fresh", record, const_cast<char *>("fresh"), 1, kPeriod));
  EXPECT_NE(stale.id, fresh.id);

  cm_timer_delete(&stale);
  EXPECT_EQ(1, CmCheckTimerIsRunningById(fresh.id));
  ASSERT_EQ(0, cm_timer_create(&stale, "stale", record, const_cast<char *>("stale"), CM_TIMER_ONE_SHOT, 3 * kPeriod));
  EXPECT_EQ(2, cm_get_timer_mgr()->num_busy) << "the start through the old handle replaced nothing of this run";
  // Past the 100000 us of fresh but short of the 300000 us of stale, so one name is recorded.
  clock_.advance_us(kPeriod + 1);
  ASSERT_TRUE(clock_.wait_sleepers(1));
  EXPECT_EQ((std::vector<std::string>{"fresh"}), ran());
  cm_timer_delete(&stale);
  cm_timer_delete(&fresh);
}

// Uses no fixture, so no manager runs and no user is counted. The id asked for is the first one a
// process hands out, and it names no live timer here.
TEST(CmTimerStopped, RefusesAndIgnores) {
  cm_test::CmLog log;
  CM_TIMER_S t{};
  EXPECT_EQ(-1, cm_timer_create(&t, "t", record, nullptr, 0, 0));
  EXPECT_EQ(1u, log.count("cm_timer start_flag is FALSE"));
  EXPECT_EQ(0, cm_timer_exit()) << "an exit without a user does nothing";
  EXPECT_EQ(0, CmCheckTimerIsRunningById(CM_TIMER_FIRST_ID));
}

}  // namespace
