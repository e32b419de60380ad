#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/agent_queue.h"

namespace {

TEST(PendingQueue, RingHolds127AndKeepsOrder) {
  pending_msg_que_t que;
  agent_pending_msg_que_init(&que);
  std::vector<norvane_agent_req_hdr> reqs(128);
  for (int i = 0; i < 127; ++i) {
    pending_msg_t m = {i, nullptr, &reqs[i], {0, 0}};
    ASSERT_EQ(set_request_msg_to_que(&m, &que), 0) << i;
  }
  pending_msg_t extra = {127, nullptr, &reqs[127], {0, 0}};
  EXPECT_EQ(set_request_msg_to_que(&extra, &que), 1);
  pending_msg_t none = {1, nullptr, nullptr, {0, 0}};
  EXPECT_EQ(set_request_msg_to_que(&none, &que), 1);
  for (int i = 0; i < 127; ++i) {
    pending_msg_t out;
    ASSERT_EQ(get_request_msg_from_que(&out, &que, "test"), 0);
    EXPECT_EQ(out.fd, i);
    EXPECT_EQ(out.msg, &reqs[i]);
  }
  EXPECT_EQ(set_request_msg_to_que(&extra, &que), 0);  // room again after the drain
}


// Consumers that sleep on an empty ring are woken by producers on other threads: every entry is taken
// once, none is left with a consumer asleep (a lost wake-up would leave the count short).
TEST(PendingQueue, SleepingConsumersTakeEveryEntry) {
  constexpr int kProducers = 2, kConsumers = 2, kEach = 3000;
  pending_msg_que_t que;
  agent_pending_msg_que_init(&que);
  norvane_agent_req_hdr req{};
  std::mutex mu;
  std::multiset<int> taken;
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      for (;;) {
        pending_msg_t out;
        ASSERT_EQ(get_request_msg_from_que(&out, &que, "test"), 0);
        if (out.fd < 0) return;  // the end marker
        std::lock_guard<std::mutex> lk(mu);
        taken.insert(out.fd);
        ++count;
      }
    });
  }
  auto put = [&](int fd) {
    pending_msg_t m = {fd, nullptr, &req, {0, 0}};
    while (set_request_msg_to_que(&m, &que) != 0) std::this_thread::yield();  // full: the consumers drain it
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard
  auto consumers_wait = [&] {
    while (std::chrono::steady_clock::now() < deadline) {
      pthread_mutex_lock(&que.pending_msg_que_lock);
      const bool asleep = que.HeadOffset == que.TailOffset && que.cond.waiters > 0;
      pthread_mutex_unlock(&que.pending_msg_que_lock);
      if (asleep) return;
      std::this_thread::yield();
    }
  };
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        put(p * kEach + i);
        // Now and then let the consumers run dry and wait, so that the next entry has one to wake.
        if (i % 64 == 0) consumers_wait();
      }
    });
  }
  for (auto &t : producers) t.join();
  // Only a lost wake-up reaches the guard.
  while (count.load() < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(count.load(), kProducers * kEach);
  for (int c = 0; c < kConsumers; ++c) put(-1);
  for (auto &t : threads) t.join();
  ASSERT_EQ(taken.size(), static_cast<size_t>(kProducers * kEach));
  int expect = 0;
  for (int fd : taken) EXPECT_EQ(fd, expect++);
}


// Awaits a state of the queue read under its lock; false past a hang guard.
template <typename Pred>
bool await_queue(pending_msg_que_t *que, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pthread_mutex_lock(&que->pending_msg_que_lock);
    const bool ok = pred(*que);
    pthread_mutex_unlock(&que->pending_msg_que_lock);
    if (ok) return true;
    std::this_thread::yield();
  }
  return false;
}

bool asleep(const pending_msg_que_t &q, int n) { return q.HeadOffset == q.TailOffset && q.cond.waiters == n; }

// Entries queued back to back for a consumer asleep on the empty ring: the first wakes it, the next
// ones find it woken (it takes them when it comes back for its next entry) and make no call of their
// own. So there are never more wake calls than times a consumer went to sleep; waking on every entry
// made about two calls a sleep here.
TEST(PendingQueue, WakeCallsNeverOutnumberTheSleeps) {
  constexpr int kRounds = 200, kBurst = 3;
  pending_msg_que_t que;
  agent_pending_msg_que_init(&que);
  norvane_agent_req_hdr req{};
  std::atomic<int> taken{0};
  std::thread consumer([&] {
    for (;;) {
      pending_msg_t out;
      ASSERT_EQ(get_request_msg_from_que(&out, &que, "test"), 0);
      if (out.fd < 0) return;
      ++taken;
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    ASSERT_TRUE(await_queue(&que, [](const pending_msg_que_t &q) { return asleep(q, 1); })) << r;
    for (int i = 0; i < kBurst; ++i) {
      pending_msg_t m = {kBurst * r + i, nullptr, &req, {0, 0}};
      ASSERT_EQ(set_request_msg_to_que(&m, &que), 0);
    }
    ASSERT_TRUE(await_queue(&que, [&](const pending_msg_que_t &) { return taken.load() == kBurst * (r + 1); })) << r;
  }
  pthread_mutex_lock(&que.pending_msg_que_lock);
  const uint32_t waits = que.cond.waits, wakes = que.cond.wakes;
  pthread_mutex_unlock(&que.pending_msg_que_lock);
  EXPECT_GE(wakes, static_cast<uint32_t>(kRounds));  // each round's first entry found it asleep
  EXPECT_LE(wakes, waits);
  pending_msg_t end = {-1, nullptr, &req, {0, 0}};
  ASSERT_EQ(set_request_msg_to_que(&end, &que), 0);
  consumer.join();
}

// Two consumers asleep, two entries: the first consumer woken holds on to its entry (a long handler),
// so the second entry must wake the other one, not count on the first to come back for it.
TEST(PendingQueue, SecondEntryWakesTheOtherSleeperWhileTheFirstIsBusy) {
  pending_msg_que_t que;
  agent_pending_msg_que_init(&que);
  norvane_agent_req_hdr req{};
  std::atomic<bool> release{false};
  std::atomic<int> busy{0}, done{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 2; ++c) {
    consumers.emplace_back([&] {
      for (;;) {
        pending_msg_t out;
        ASSERT_EQ(get_request_msg_from_que(&out, &que, "test"), 0);
        if (out.fd < 0) return;
        ++busy;
        while (!release.load()) std::this_thread::yield();  // held until both entries are taken
        ++done;
      }
    });
  }
  ASSERT_TRUE(await_queue(&que, [](const pending_msg_que_t &q) { return asleep(q, 2); }));
  pending_msg_t a = {1, nullptr, &req, {0, 0}};
  pending_msg_t b = {2, nullptr, &req, {0, 0}};
  ASSERT_EQ(set_request_msg_to_que(&a, &que), 0);
  ASSERT_EQ(set_request_msg_to_que(&b, &que), 0);
  // A stranded second entry would keep busy at 1 until the guard.
  EXPECT_TRUE(await_queue(&que, [&](const pending_msg_que_t &) { return busy.load() == 2; }));
  release = true;
  for (int c = 0; c < 2; ++c) {
    pending_msg_t end = {-1, nullptr, &req, {0, 0}};
    ASSERT_EQ(set_request_msg_to_que(&end, &que), 0);
  }
  for (auto &t : consumers) t.join();
  EXPECT_EQ(done.load(), 2);
}

}  // namespace
