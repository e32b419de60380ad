// Request time-outs on the real "cm_timer" thread over the fake clock.
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/cm_adapter.h"
#include "cm_client_instance.h"
#include "cm_client_timer_out.h"
#include "common/cm_test_util.h"
#include "common/cm_thread.h"
#include "tvax_fake_clock.h"

namespace {

// Six records hold the five forms at once, yet are few enough for a test to use up the pool and
// see the seventh request refused.
constexpr u32 kPoolMax = 6;

// One callback as it was heard. What a form does not deliver is filled with 0 or false, so a
// single loop can compare the same fields for all five forms.
struct Call {
  std::string form;
  void *ctx;
  int32 result;
  bool null_view;
  u64 version;
  u32 handle;
  std::string thread;
};

// The callbacks run on the timer thread while the test thread reads, so g_calls is only touched
// under g_mu.
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Call> g_calls;

// Runs on the thread that makes the callback, so the name read here tells which thread that was.
// 16 bytes hold the longest Linux thread name, 15 characters and the terminator.
void Heard(Call c) {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  c.thread = name;
  std::lock_guard<std::mutex> g(g_mu);
  g_calls.push_back(c);
  g_cv.notify_all();
}

size_t Calls() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_calls.size();
}

void OnResult(void *ctx, int32_t r) { Heard({"result", ctx, r, false, 0, 0, {}}); }
void OnData(void *ctx, CM_OP_RESULT_S *d) { Heard({"data", ctx, d->result, false, d->stat.lsviewVersion, 0, {}}); }
void OnView(void *ctx, CM_LS_VIEW_S *v) { Heard({"view", ctx, 0, v == nullptr, 0, 0, {}}); }
void OnResultView(void *ctx, int32_t r, CM_LS_VIEW_S *v) { Heard({"result_view", ctx, r, v == nullptr, 0, 0, {}}); }
void OnSeq(void *ctx, int32 r, CM_SEQ_HANDLE h) { Heard({"seq", ctx, r, false, 0, h, {}}); }
// Arms another time-out from inside its own: no lock of the table may be held around a callback.
void OnResultRearm(void *ctx, int32_t r) {
  // Recorded before the new time-out is armed, and g_mu is free again once Heard returns, so
  // "rearm" stands ahead of "result" in g_calls.
  Heard({"rearm", ctx, r, false, 0, 0, {}});
  cm_client_setup_timer_out_result(OnResult, ctx);
}

class CmcTimerOut : public ::testing::Test {
 protected:
  // The order matters: g_calls is a global that outlives a test and is emptied before a timer
  // thread exists; the thread must be asleep on the fake clock before a test moves it; the table
  // needs the running timer module.
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_calls.clear();
    }
    ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
    ASSERT_TRUE(clock_.wait_sleepers(1));
    ASSERT_EQ(0, cm_client_timer_out_ht_init());
  }
  // The table goes while the timer module still runs, since its records hold timers. The clock is
  // then let go, so that the timer thread is not left sleeping on a time nobody moves when
  // cm_timer_exit stops it.
  void TearDown() override {
    EXPECT_EQ(0, cm_client_timer_out_ht_finit());
    clock_.run_free();
    EXPECT_EQ(0, cm_timer_exit());
  }
  // Moves the clock by us in timer periods, letting the timer thread finish each pass.
  void Advance(u64 us) {
    // Whole periods only: a distance that is no multiple of the period is rounded up to the next
    // one.
    for (u64 done = 0; done < us; done += CM_TIMER_PERIOD_US) {
      clock_.advance_us(CM_TIMER_PERIOD_US);
      ASSERT_TRUE(clock_.wait_sleepers(1));
    }
  }
  // Gives up after 100 periods, so a callback that never comes fails the test instead of hanging
  // it.
  bool AwaitCalls(size_t n) {
    for (int i = 0; i < 100 && Calls() < n; ++i) Advance(CM_TIMER_PERIOD_US);
    return Calls() >= n;
  }
  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
  cm_test::CmMemory mem_{{cm_test::pool(CM_MPOOL_cmc_timer_out_cb_s, "CM_MPOOL_cmc_timer_out_cb_s",
                                        sizeof(CM_CLIENT_TIMER_OUT_CB_S), 1, kPoolMax)}};
};

TEST_F(CmcTimerOut, EachFormFiresOnceTwoSecondsLaterWithItsArguments) {
  int ctx[5];
  ASSERT_EQ(0, cm_client_setup_timer_out_result(OnResult, &ctx[0]));
  ASSERT_EQ(0, CmcSetupTimeoutResultData(OnData, &ctx[1]));
  ASSERT_EQ(0, cm_client_setup_timer_out_view(OnView, &ctx[2]));
  ASSERT_EQ(0, cm_client_setup_timer_out_result_view(OnResultView, &ctx[3]));
  ASSERT_EQ(0, cm_client_setup_timer_out_seq(OnSeq, &ctx[4]));
  EXPECT_EQ(5u, cm_client_timer_out_pending());
  Advance(CM_CLIENT_TIMER_OUT_US - CM_TIMER_PERIOD_US);
  EXPECT_EQ(0u, Calls()) << "fired before its 2 s";
  ASSERT_TRUE(AwaitCalls(5));
  Advance(10 * CM_TIMER_PERIOD_US);  // none fires twice

  struct Want {
    const char *form;
    int32 result;
    bool null_view;
    u32 handle;
  };
  // A plain view callback carries no result, hence 0 and a null view. The handle 4294967295 is
  // CM_SEQ_HANDLE_INVALID, 0xFFFFFFFF.
  const Want want[] = {
      {"result", CM_ERROR_CODE_TIMEOUT, false, 0},
      {"data", CM_ERROR_CODE_TIMEOUT, false, 0},
      {"view", 0, true, 0},
      {"result_view", CM_ERROR_CODE_TIMEOUT, true, 0},
      {"seq", CM_ERROR_CODE_TIMEOUT, false, 4294967295u},
  };
  std::lock_guard<std::mutex> g(g_mu);
  ASSERT_EQ(5u, g_calls.size());
  // Matching by index also checks that time-outs armed in a row fire in the order they were armed.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].form);
    EXPECT_EQ(want[i].form, g_calls[i].form);
    EXPECT_EQ(&ctx[i], g_calls[i].ctx);
    EXPECT_EQ(want[i].result, g_calls[i].result);
    EXPECT_EQ(want[i].null_view, g_calls[i].null_view);
    EXPECT_EQ(want[i].handle, g_calls[i].handle);
    EXPECT_EQ(0u, g_calls[i].version);
    EXPECT_EQ("cm_timer", g_calls[i].thread);
  }
  EXPECT_EQ(0u, cm_client_timer_out_pending());
}

TEST_F(CmcTimerOut, CallbackMayArmAgain) {
  int ctx;
  ASSERT_EQ(0, cm_client_setup_timer_out_result(OnResultRearm, &ctx));
  // The second call is due 2 s after the first, as it is armed only when the first fires.
  ASSERT_TRUE(AwaitCalls(2));
  std::lock_guard<std::mutex> g(g_mu);
  EXPECT_EQ("rearm", g_calls[0].form);
  EXPECT_EQ("result", g_calls[1].form);
}

TEST_F(CmcTimerOut, NothingArmedWithoutCallbackOrRecord) {
  EXPECT_EQ(1, cm_client_setup_timer_out_result(nullptr, nullptr));
  EXPECT_EQ(1, cm_client_setup_timer_out_seq(nullptr, nullptr));
  EXPECT_EQ(0u, cm_client_timer_out_pending());
  int ctx;
  for (u32 i = 0; i < kPoolMax; ++i) ASSERT_EQ(0, cm_client_setup_timer_out_view(OnView, &ctx));
  EXPECT_EQ(1, cm_client_setup_timer_out_view(OnView, &ctx)) << "pool exhausted";
  EXPECT_EQ(kPoolMax, cm_client_timer_out_pending());
  ASSERT_TRUE(AwaitCalls(kPoolMax));
  Advance(CM_CLIENT_TIMER_OUT_US);
  EXPECT_EQ(kPoolMax, Calls()) << "the refused one never calls back";
  // Fired records went back to the pool.
  for (u32 i = 0; i < kPoolMax; ++i) EXPECT_EQ(0, cm_client_setup_timer_out_view(OnView, &ctx));
}

TEST_F(CmcTimerOut, TearDownFreesPendingRecordsAndTheirTimers) {
  int ctx;
  for (u32 i = 0; i < kPoolMax; ++i) ASSERT_EQ(0, cm_client_setup_timer_out_result(OnResult, &ctx));
  // Each pending record holds one busy timer, so the count falls from 6 to 0 with the table. A
  // timer left behind would fire into a freed record during the advance below.
  EXPECT_EQ(kPoolMax, static_cast<u32>(cm_get_timer_mgr()->num_busy));
  ASSERT_EQ(0, cm_client_timer_out_ht_finit());
  EXPECT_EQ(0, cm_get_timer_mgr()->num_busy);
  Advance(CM_CLIENT_TIMER_OUT_US + 5 * CM_TIMER_PERIOD_US);
  EXPECT_EQ(0u, Calls());
  // A table made again has every record back.
  ASSERT_EQ(0, cm_client_timer_out_ht_init());
  for (u32 i = 0; i < kPoolMax; ++i) EXPECT_EQ(0, cm_client_setup_timer_out_result(OnResult, &ctx));
}

}  // namespace

namespace {

TEST_F(CmcTimerOut, NoMemoryResultArmsTheCallersTimeOut) {
  int ctx[2];
  // The out-of-memory code is not handed to the callback: the call returns 0, and the callback
  // hears CM_ERROR_CODE_TIMEOUT later from the timer.
  EXPECT_EQ(0, cm_client_deal_err_code(OnResult, &ctx[0], CM_ERR_MALLOC_FAIL));
  EXPECT_EQ(0, CmcDealErrCodeWithData(OnData, &ctx[1], CM_ERR_MALLOC_FAIL));
  ASSERT_TRUE(AwaitCalls(2));
  std::lock_guard<std::mutex> g(g_mu);
  EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, g_calls[0].result);
  EXPECT_EQ(&ctx[1], g_calls[1].ctx);
}

}  // namespace
