#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/agent_epoll.h"
#include "core/agent_intake.h"
#include "core/agent_intake_wait.h"
#include "core/core_settings.h"

namespace {

// Requests of a burst larger than a ring go through the real routing (a common-command code goes to
// the asynchronous queue); nothing consumes the ring unless the case takes from it.
class IntakeWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_ = g_agent_core_hooks;
    g_agent_core_hooks.norvane_agent_common_cmd_is_have_code = [](uint32_t) { return 0; };
    loop_ = g_p_event_loop;
    g_p_event_loop = nullptr;
    agent_pending_msg_que_init(&g_async_msg_que);
    agent_pending_msg_que_init(&g_pending_msg_que);
    reqs_.resize(nrv_core::kIntakeMaxWaiting + 2 * PENDING_MSG_QUE_SIZE);
    for (auto &r : reqs_) r = {0x55, 16, 0, nullptr};
  }
  void TearDown() override {
    // Whatever still waits is taken out (the requests are the fixture's).
    while (nrv_core::intake_waiting() > 0) {
      agent_pending_msg_que_init(&g_async_msg_que);
      agent_pending_msg_que_init(&g_pending_msg_que);
      (void)nrv_core::intake_wait_feed();
    }
    agent_pending_msg_que_init(&g_async_msg_que);
    agent_pending_msg_que_init(&g_pending_msg_que);
    nrv_core::TEST_set_rx_held_max_bytes(128u << 20);
    g_p_event_loop = loop_;
    g_agent_core_hooks = hooks_;
  }
  // The i-th request of the burst, its descriptor number i.
  int Send(int i) {
    pending_msg_t m = {i, nullptr, &reqs_[static_cast<size_t>(i)], {0, 0}};
    return HandleAsyncAndSdiRequest(&reqs_[static_cast<size_t>(i)], &m);
  }
  static int Take(pending_msg_que_t *que) {
    pending_msg_t out{};
    EXPECT_EQ(get_request_msg_from_que(&out, que, "test"), 0);
    return out.fd;
  }

  agent_core_hooks_t hooks_{};
  ev_loop_t *loop_ = nullptr;
  std::vector<norvane_agent_req_hdr> reqs_;
};

TEST_F(IntakeWaitTest, BurstBeyondTheRingIsKeptAndArrivesInOrder) {
  // 200 at once: the ring takes 127, the other 73 used to be dropped with their connections.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Send(i), 0) << i;
  EXPECT_EQ(nrv_core::intake_waiting(), 73u);
  int next = 0;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Take(&g_async_msg_que), next++);
  // A request that comes while others wait goes behind them, even with room in the ring.
  ASSERT_EQ(Send(200), 0);
  EXPECT_EQ(nrv_core::intake_waiting(), 74u);
  EXPECT_EQ(nrv_core::intake_wait_feed(), 50u);
  EXPECT_EQ(nrv_core::intake_waiting(), 24u);
  while (next <= 200) {
    if (nrv_core::intake_waiting() > 0) (void)nrv_core::intake_wait_feed();
    ASSERT_EQ(Take(&g_async_msg_que), next) << "out of order";
    ++next;
  }
  EXPECT_EQ(nrv_core::intake_waiting(), 0u);
}

TEST_F(IntakeWaitTest, AFullQueueHoldsUpNoOtherQueue) {
  for (int i = 0; i < 130; ++i) ASSERT_EQ(Send(i), 0);
  ASSERT_EQ(nrv_core::intake_waiting(), 3u);
  norvane_agent_req_hdr other = {0x10, 0, 0, nullptr};
  pending_msg_t m = {500, nullptr, &other, {0, 0}};
  ASSERT_EQ(nrv_core::intake_enqueue(&m, &g_pending_msg_que, "recv", "pending"), 0);
  EXPECT_EQ(nrv_core::intake_waiting(), 3u);
  EXPECT_EQ(Take(&g_pending_msg_que), 500);
}

TEST_F(IntakeWaitTest, BeyondItsBoundsARequestIsRefusedAndStaysWithTheCaller) {
  struct Case {
    const char *what;
    size_t held_max;  // bytes waiting requests may hold
    size_t waiting;   // requests that wait before the refusal
  };
  const Case cases[] = {
      {"bytes: four 16-byte bodies", 64, 4},
      {"count", 128u << 20, nrv_core::kIntakeMaxWaiting},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    nrv_core::TEST_set_rx_held_max_bytes(c.held_max);
    const int ring = PENDING_MSG_QUE_SIZE - 1;
    for (int i = 0; i < ring + static_cast<int>(c.waiting); ++i) ASSERT_EQ(Send(i), 0) << i;
    EXPECT_EQ(nrv_core::intake_waiting(), c.waiting);
    pending_msg_t m = {9999, nullptr, &reqs_.back(), {0, 0}};
    EXPECT_EQ(nrv_core::intake_enqueue(&m, &g_async_msg_que, "recv", "async"), 1);
    EXPECT_EQ(nrv_core::intake_waiting(), c.waiting);
  }
}

TEST_F(IntakeWaitTest, TheLoopFeedsWaitingRequestsAsTheQueueThreadTakes) {
  ev_loop_t *evlp = ev_loop_init();
  ASSERT_NE(evlp, nullptr);
  g_p_event_loop = evlp;
  constexpr int kBurst = 300;
  for (int i = 0; i < kBurst; ++i) ASSERT_EQ(Send(i), 0);
  ASSERT_GT(nrv_core::intake_waiting(), 0u);
  std::vector<int> got;
  std::thread consumer([&] {
    for (;;) {
      int fd = Take(&g_async_msg_que);
      if (fd < 0) return;  // the case's end mark
      got.push_back(fd);
      if (static_cast<int>(got.size()) == kBurst) ev_loop_stop(evlp);
    }
  });
  // Stops the loop should the feed never come (the case then fails below instead of hanging).
  ASSERT_EQ(ev_timer_add(evlp, 20000, [](ev_time_t *, int, void *d) { ev_loop_stop(static_cast<ev_loop_t *>(d)); },
                         evlp),
            0);
  ev_loop_dispatch(evlp);
  norvane_agent_req_hdr end = {0x55, 0, 0, nullptr};
  pending_msg_t mark = {-1, nullptr, &end, {0, 0}};
  EXPECT_EQ(try_set_request_msg_to_que(&mark, &g_async_msg_que), 0);
  consumer.join();
  ASSERT_EQ(static_cast<int>(got.size()), kBurst);
  for (int i = 0; i < kBurst; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i);
  g_p_event_loop = nullptr;
  ev_loop_del(evlp);
}

}  // namespace
