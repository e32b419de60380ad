// The OM loop: dispatch by type with every message released once, the time-out segment check, the
// slow-message warning, the reload after a batch and the exit signal; a timer of module 19 runs its
// callback on the loop's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_timer.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_test_log.h"
#include "om/nrv_om_loop.h"
#include "om/nrv_om_timeout.h"

using namespace nrv_frm;

namespace om_loop_test {

std::vector<std::string> g_calls;
// Counts released segments; msg_of gives each message exactly one, so this equals the number of
// messages released.
std::atomic<int> g_released{0};
// Lets hooks without captures, which are plain function pointers, reach the fixture's clock.
tvax_test::FakeClock *g_clock = nullptr;
// How many polls of the exit signal still answer -1. With 1, the first poll gives -1 and the later
// ones give 15.
int g_exit_after = 0;

void seg_free(void *p) {
  free(p);
  ++g_released;
}
void *mem_alloc(nrv_u8, nrv_u32 size) { return calloc(1, size); }
void *mem_heap(nrv_u8, nrv_u32 size) { return calloc(1, size); }

const nrv_om_loop_hooks_t kHooks = {
    [](nrv_message_block_t *) { g_calls.push_back("io_trace"); },
    [](nrv_message_block_t *) { g_calls.push_back("inner_hb_redirect"); },
    [](nrv_message_block_t *m) { g_calls.push_back("inner_hb " + std::to_string(m->head.cmd_type)); },
    [](nrv_message_block_t *) { g_calls.push_back("dmp_cb"); },
    [] { return g_exit_after-- > 0 ? -1 : 15; },
    [](int signo) { g_calls.push_back("safe_exit " + std::to_string(signo)); },
    [] { g_calls.push_back("reload"); },
};

// A message of that type with one segment of len bytes (released through seg_free).
nrv_message_block_t *msg_of(nrv_u32 type, nrv_u32 len = 4) {
  nrv_message_block_t *m = nrv_message_alloc(NRV_MID_OM);
  m->head.cmd_type = type;
  m->head.dst_mid = NRV_MID_OM;
  m->head.seg_num = 1;
  m->head.seg_desc[0].length = len;
  // At least 24 bytes are allocated even when the length says less, so the 23-byte case can fill
  // in a whole time-out record and differs only in its declared length.
  m->seg_buf[0] = static_cast<char *>(calloc(1, len < 24 ? 24 : len));
  return m;
}

void mark(void *data) { g_calls.push_back(static_cast<const char *>(data)); }

// Each test starts with an empty queue and zeroed counters. The hooks are process-wide, so
// TearDown clears them to keep later tests from calling into this fixture's state.
class OmLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nrv_om_msg_queue_init(), 0);
    nrv_om_set_loop_hooks(&kHooks);
    nrv_message_set_segment_release(seg_free);
    g_calls.clear();
    g_released = 0;
    g_clock = &log_.clock();
    log_.fresh();
  }
  void TearDown() override {
    nrv_om_set_loop_hooks(nullptr);
    nrv_message_set_segment_release(nullptr);
    nrv_om_update_dgw_conf_func = nullptr;
    g_clock = nullptr;
  }
  nrv_frm_test::FrmLog log_;
};

TEST_F(OmLoop, EachTypeReachesItsRowAndEveryMessageIsReleasedOnce) {
  struct Case {
    nrv_u32 type;
    const char *call;  // "" for none
  } cases[] = {
      {14, "io_trace"}, {21, "inner_hb_redirect"}, {22, "inner_hb 22"}, {26, "inner_hb 26"}, {270, "inner_hb 270"},
      {0x29500093u, "dmp_cb"}, {0x2950020Fu, "dmp_cb"}, {0x60000052u, ""}, {27, ""}, {23, "inner_hb 23"},
  };
  // All ten are queued before the single turn, so the comparison below also proves that they are
  // handled in arrival order. 23 lies inside the heartbeat range and 27 just past it; 0x60000052
  // makes no call because its function pointer is null here.
  for (const Case &c : cases) ASSERT_EQ(om_m_msg_handler(msg_of(c.type)), 0);
  nrv_om_run_once();
  std::vector<std::string> want;
  for (const Case &c : cases) {
    if (*c.call != '\0') want.push_back(c.call);
  }
  EXPECT_EQ(g_calls, want);
  // Ten releases against eight calls: the two messages that reached no handler are released as
  // well.
  EXPECT_EQ(g_released.load(), static_cast<int>(std::size(cases)));
  EXPECT_EQ(om_m_msg_handler(nullptr), -1);
}

TEST_F(OmLoop, TheDataGatewayHookTakesItsMessageWhenSet) {
  nrv_om_update_dgw_conf_func = [](nrv_message_block_t *) { g_calls.push_back("dgw"); };
  ASSERT_EQ(om_m_msg_handler(msg_of(0x60000052u)), 0);
  nrv_om_run_once();
  EXPECT_EQ(g_calls, std::vector<std::string>{"dgw"});
  EXPECT_EQ(g_released.load(), 1);
}

TEST_F(OmLoop, ATimeoutSegmentOf24BytesRunsItsCallbackAnd23IsRefused) {
  // The accepted length goes first, then the one a byte short; both wait for the same turn.
  for (nrv_u32 len : {24u, 23u}) {
    nrv_message_block_t *m = msg_of(NRV_CMD_TIMEOUT, len);
    auto *p = reinterpret_cast<nrv_timeout_msg_t *>(m->seg_buf[0]);
    p->usr_data = {mark, const_cast<char *>("fired")};
    ASSERT_EQ(om_m_msg_handler(m), 0);
  }
  log_.clear();
  nrv_om_run_once();
  EXPECT_EQ(g_calls, std::vector<std::string>{"fired"});
  EXPECT_EQ(log_.count("Input para msg->head.seg_desc[0].length, 23, 24."), 1u);
  // The refused message is released too, so refusal does not leak it.
  EXPECT_EQ(g_released.load(), 2);
  nrv_message_block_t *bare = nrv_message_alloc(NRV_MID_OM);
  // Called directly with a message that has no segment. It never passes through the queue, so the
  // test must release it itself.
  om_timeout_msg_proc(bare);
  EXPECT_EQ(log_.count("Input para frm_msg->seg_buf[0] = NULL."), 1u);
  nrv_message_free(bare);
}

// The handler moves the fake clock instead of sleeping. Advancing by whole seconds makes the
// measured cost exact: 5 is not above the limit of 5, 6 is.
TEST_F(OmLoop, AHandlerOverFiveSecondsIsReported) {
  struct Case {
    uint64_t sec;
    size_t lines;
  } cases[] = {{5, 0}, {6, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sec);
    // Static because the hook below cannot capture a local. It is assigned separately, as a static
    // initialiser would run only in the first round.
    static uint64_t cost;
    cost = c.sec;
    nrv_om_loop_hooks_t slow = kHooks;
    slow.io_trace_print = [](nrv_message_block_t *) { g_clock->advance_ns(cost * 1000000000ull); };
    nrv_om_set_loop_hooks(&slow);
    log_.clear();
    ASSERT_EQ(om_m_msg_handler(msg_of(14)), 0);
    nrv_om_run_once();
    EXPECT_EQ(log_.count("costs"), c.lines);
    if (c.lines != 0) {
      EXPECT_EQ(log_.count("msg[14] costs 6 sec."), 1u);
    }
  }
}

TEST_F(OmLoop, AReloadRequestedInABatchRunsOnceAfterIt) {
  nrv_om_loop_hooks_t h = kHooks;
  h.io_trace_print = [](nrv_message_block_t *) {
    g_calls.push_back("io_trace");
    // Raised by both trace messages, yet one reload is expected: the flag holds no count. The
    // reload also comes after the heartbeat message, which was queued behind them.
    om_reload_config_file(1);
  };
  nrv_om_set_loop_hooks(&h);
  ASSERT_EQ(om_m_msg_handler(msg_of(14)), 0);
  ASSERT_EQ(om_m_msg_handler(msg_of(14)), 0);
  ASSERT_EQ(om_m_msg_handler(msg_of(21)), 0);
  nrv_om_run_once();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"io_trace", "io_trace", "inner_hb_redirect", "reload"}));
  EXPECT_EQ(nrv_om_reload_pending(), 0);
}

TEST_F(OmLoop, TheLoopEndsOnTheExitSignalAndHandsItToTheSafeExit) {
  g_exit_after = 1;
  ASSERT_EQ(om_m_msg_handler(msg_of(14)), 0);
  ASSERT_EQ(om_m_msg_handler(msg_of(21)), 0);
  std::thread producer([] { ASSERT_EQ(om_m_msg_handler(msg_of(22)), 0); });
  // Joining before the loop starts guarantees that the third message is queued, so one turn is
  // enough for all three.
  producer.join();
  nrv_om_do_run();  // one turn drains all three, then the signal ends the loop
  // Three handler calls plus the safe exit.
  ASSERT_GE(g_calls.size(), 4u);
  EXPECT_EQ(g_calls.back(), "safe_exit 15");
  EXPECT_EQ(g_released.load(), 3);
}

TEST_F(OmLoop, ATimerOfModule19RunsOnTheLoopThread) {
  const nrv_module_mem_hook_t mem = {mem_alloc, mem_heap, seg_free};
  nrv_frm_set_module_mem_hook(&mem);
  // Routes the module's messages into the loop's queue, which is how the timer's expiry gets to
  // the thread running the turns below.
  nrv_message_set_module_entry(NRV_MID_OM, om_m_msg_handler);
  g_timer_m_confs_single = {0, 4, 100};
  ASSERT_EQ(nrv_timer_initialize(), 0);
  // A default-constructed id stands for no thread, so it doubles as the mark that the callback has
  // not run yet.
  static std::thread::id ran_on;
  nrv_u32 id = 0;
  ASSERT_EQ(nrv_timer_create(NRV_MID_OM, {[](void *) { ran_on = std::this_thread::get_id(); }, nullptr}, 100, 1, &id), 0);
  tick_trig(1);
  // Bounds the wait, so a lost expiry fails the test instead of hanging it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ran_on == std::thread::id() && std::chrono::steady_clock::now() < limit) nrv_om_run_once();
  // Also catches the timeout: ran_on would still be the empty id, which equals no running thread.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  nrv_message_set_module_entry(NRV_MID_OM, nullptr);
  nrv_frm_set_module_mem_hook(nullptr);
  free(g_timer_matrixs_single);
  free(g_timer_actives_single);
  free(g_timer_maps_single);
  g_timer_maps_single = nullptr;
}

}  // namespace om_loop_test
