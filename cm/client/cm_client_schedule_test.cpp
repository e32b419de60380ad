// The heartbeat time-out pass and thread on the clock hook, and the heartbeat defaults' setters.
#include "cm_client_schedule.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cm_client_test_util.h"
#include "tvax_await.h"

using namespace cmc_test;

namespace {

// A guard against a hang, never a timing: what the cases wait for takes milliseconds.
constexpr std::chrono::seconds kGuard{20};

// The clock stands still unless a case moves it: each schedule thread makes one pass and parks on
// it, and the heartbeat time-out comes only when a case lets that much time pass. On a clock that
// runs free, every sleep of a thread moves it, and a thread starved on a loaded machine could find
// the others had run the session into its time-out first.
class CmClientSchedule : public OneService {
 protected:
  void SetUp() override {
    OneService::SetUp();
    ls_->communicate_info.SetClientHbTimeout(5000000);
  }
  void TearDown() override {
    stop_threads();
    OneService::TearDown();
  }
  // "cmckhb", "cmSendHb" and "cmQueryPt".
  static constexpr size_t kThreads = 3;
  // Starts them and waits until each has made its first pass and sleeps.
  void start_threads() {
    ASSERT_EQ(0, cm_client_schedule_init());
    await_passes();
  }
  // Waits until each thread has made the passes due at the clock's time and sleeps again.
  void await_passes() {
    ASSERT_TRUE(clock_.wait_sleepers(kThreads, kGuard))
        << clock_.sleepers() << " of the " << kThreads << " schedule threads sleep after their passes";
  }
  // A sleeping thread sees the cleared run flag only once the clock lets it wake.
  void stop_threads() {
    clock_.run_free();
    cm_client_schedule_finit();
  }
  void set_state(u32 state) {
    BigLock lock;
    ls_->get_hb_inst()->state = state;
  }
  // A session whose last heartbeat lies age_us back.
  void session_aged(uint64 age_us) {
    ls_->set_session_id(0x42);
    ls_->communicate_info.SetLastHbTime(clock_.now_ns() / 1000);
    clock_.advance_us(age_us);
  }

  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
};

TEST_F(CmClientSchedule, OnlyAConnectedServicePastItsTimeOutLosesItsSession) {
  const struct {
    u32 state;
    uint64 age_us;
    bool lost;
  } cases[] = {
      {CM_CLIENT_HB_STATE_WORK, 5000000, false},       {CM_CLIENT_HB_STATE_WORK, 5000001, true},
      {CM_CLIENT_HB_STATE_CONNECT, 6000000, true},     {CM_CLIENT_HB_STATE_IDLE, 60000000, false},
      {CM_CLIENT_HB_STATE_WAIT, 60000000, false},      {CM_CLIENT_HB_STATE_DISCONNECT, 60000000, false},
      {CM_CLIENT_HB_STATE_DEPART, 60000000, false},
  };
  cm_test::CmLog log;
  size_t lost = 0;
  for (const auto &c : cases) {
    fsm_test::Engine::drain_all();  // the previous case's time-out event must not move this case's state
    set_state(c.state);
    session_aged(c.age_us);
    cm_client_check_all_hb();
    EXPECT_EQ(c.lost ? UINT64_MAX : 0x42u, ls_->get_session_id()) << c.state << " " << c.age_us;
    lost += c.lost;
  }
  EXPECT_EQ(lost, log.count("Set session to invalid value"));
}

TEST_F(CmClientSchedule, CheckThreadFindsTheTimeOutAndStopsAtFinit) {
  set_state(CM_CLIENT_HB_STATE_WORK);
  session_aged(5000001);
  ASSERT_NO_FATAL_FAILURE(start_threads());
  EXPECT_EQ(UINT64_MAX, ls_->get_session_id()) << "the first pass finds the time-out";
  // The machine took the time-out: WORK -> DISCONNECT. Back in WORK once its queue is empty.
  u32 state = 0;
  ASSERT_TRUE(tvax_test::await(
      [&] {
        BigLock lock;
        state = ls_->get_hb_fsm_state();
        return ls_->get_hb_inst()->eventQueue.count == 0 && state == CM_CLIENT_HB_STATE_DISCONNECT;
      },
      kGuard))
      << "the heartbeat machine is in state " << state;
  stop_threads();  // joins: returns only once the threads have left their loops
  set_state(CM_CLIENT_HB_STATE_WORK);
  ls_->set_session_id(0x43);
  cm_client_check_all_hb();  // the pass alone still finds it
  EXPECT_EQ(UINT64_MAX, ls_->get_session_id());
}

TEST_F(CmClientSchedule, SendPassHeartbeatsEachConnectedServiceAtItsInterval) {
  ls_->set_session_id(0x42);
  ls_->communicate_info.SetClientHbInterval(500000);
  ls_->communicate_info.SetLastSendTime(cm_get_cur_time());
  set_state(CM_CLIENT_HB_STATE_WORK);
  cm_client_send_all_hb();
  EXPECT_EQ(0u, msg_.sent().size()) << "not yet due";
  clock_.advance_us(500000);
  cm_client_send_all_hb();
  EXPECT_EQ(3u, msg_.sent().size()) << "one request per server";
  set_state(CM_CLIENT_HB_STATE_IDLE);
  clock_.advance_us(500000);
  cm_client_send_all_hb();
  EXPECT_EQ(3u, msg_.sent().size()) << "an idle service bootstraps instead";
}

TEST_F(CmClientSchedule, SendThreadHeartbeatsAndStopsAtFinit) {
  ls_->set_session_id(0x42);
  ls_->communicate_info.SetLastHbTime(cm_get_cur_time());
  set_state(CM_CLIENT_HB_STATE_WORK);
  ASSERT_NO_FATAL_FAILURE(start_threads());
  EXPECT_EQ(3u, msg_.sent().size()) << "the first pass heartbeats each server";
  clock_.advance_us(ls_->communicate_info.GetClientHbInterval());
  ASSERT_NO_FATAL_FAILURE(await_passes());
  EXPECT_EQ(6u, msg_.sent().size()) << "and again one interval later";
  EXPECT_EQ(0x42u, ls_->get_session_id()) << "the session is within its time-out";
  stop_threads();
  const size_t sent = msg_.sent().size();
  ls_->communicate_info.SetLastSendTime(0);
  EXPECT_EQ(sent, msg_.sent().size()) << "no loop runs after finit";
}

TEST_F(CmClientSchedule, DefaultsReachEveryService) {
  cm_test::CmLog log;
  const u64 old_timeout = cm_client_get_hb_timeout();
  const u64 old_interval = cm_client_get_hb_interval();
  cm_client_set_hb_timeout(3);
  cm_client_set_hb_internal(200);
  EXPECT_EQ(3000000u, cm_client_get_hb_timeout());
  EXPECT_EQ(200000u, cm_client_get_hb_interval());
  EXPECT_EQ(3000000u, ls_->communicate_info.GetClientHbTimeout());
  EXPECT_EQ(200000u, ls_->communicate_info.GetClientHbInterval());
  EXPECT_EQ(1u, log.count("CMC: set hb_timeout success, old HB=" + std::to_string(old_timeout) + ", new HB=3000000"));
  EXPECT_EQ(1u, log.count("CMC: set hb_interval success, old HB=" + std::to_string(old_interval) + ", new HB=200000"));
  cm_client_set_hb_timeout(static_cast<uint32_t>(old_timeout / 1000000));
  cm_client_set_hb_internal(old_interval / 1000);
}

}  // namespace
