// The ring queue, the blocking queue and the spin-locked list.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "cm_queue.h"
#include "cm_test_util.h"
#include "cm_thread.h"

namespace {

// Drives the ring, the blocking queue and the spin-locked list with integers cast to pointers, so
// items are compared but not dereferenced and need no memory. The ring tests call it from one
// thread and also read its head, tail and flag directly. The blocking queue tests run a real
// consumer thread, whose callbacks write what they got into a QueueSeen passed as ctx. Flags in
// that struct can hold the consumer inside its handler, which makes a full ring or a busy stop
// happen on demand rather than by timing. The list tests link stack nodes and check order and
// count together.
void *qitem(uintptr_t n) { return reinterpret_cast<void *>(n); }

TEST(CmRingQueue, FullEmptyOrderAndWrap) {
  auto q = std::make_unique<CM_RING_QUEUE_S>();
  ASSERT_EQ(0, cm_ring_queue_init(q.get()));
  EXPECT_EQ(2048u, q->capacity);
  EXPECT_EQ(1, cm_ring_queue_empty(q.get()));
  EXPECT_EQ(nullptr, cm_ring_queue_front(q.get()));
  // Popping an empty ring must leave head alone; if it moved, head and tail would no longer meet
  // and the ring would report entries it does not have.
  cm_ring_queue_pop_front(q.get());
  EXPECT_EQ(0u, q->head);
  // The last of these puts moves the tail from 2047 back to 0, where it meets the head, so from
  // here on only the flag tells full from empty.
  for (uintptr_t i = 1; i <= 2048; ++i) ASSERT_EQ(0, cm_ring_queue_put(q.get(), qitem(i)));
  // The refusal comes before the slot is written; otherwise 9999 would replace item 1 in slot 0
  // and the order check below would fail.
  EXPECT_EQ(-1, cm_ring_queue_put(q.get(), qitem(9999)));
  EXPECT_EQ(2048u, cm_ring_queue_size(q.get()));
  EXPECT_EQ(1, cm_ring_queue_full(q.get()));
  void *out = nullptr;
  ASSERT_EQ(0, cm_ring_queue_take(q.get(), &out));
  EXPECT_EQ(qitem(1), out);
  EXPECT_EQ(nullptr, q->array[0]) << "a taken slot reads null";
  // The tail is 0 and the head 1, so this takes the wrapped branch of the size: 2048 + 0 - 1 =
  // 2047.
  EXPECT_EQ(2047u, cm_ring_queue_size(q.get()));
  EXPECT_EQ(0, cm_ring_queue_full(q.get()));
  EXPECT_EQ(0, cm_ring_queue_empty(q.get()));
  for (uintptr_t i = 2; i <= 2048; ++i) {
    ASSERT_EQ(0, cm_ring_queue_take(q.get(), &out));
    ASSERT_EQ(qitem(i), out);
  }
  // The last take brought the head from 2047 round to 0, onto the tail, and that meeting clears
  // the flag.
  EXPECT_EQ(0u, q->flag);
  EXPECT_EQ(1, cm_ring_queue_empty(q.get()));
  EXPECT_EQ(-1, cm_ring_queue_take(q.get(), &out));

  // Wrap-around: 2000 in and out, then 100 more end at tail 52.
  cm_ring_queue_clear(q.get());
  for (uintptr_t i = 0; i < 2000; ++i) cm_ring_queue_put(q.get(), qitem(i + 1));
  for (uintptr_t i = 0; i < 2000; ++i) cm_ring_queue_pop_front(q.get());
  for (uintptr_t i = 0; i < 100; ++i) ASSERT_EQ(0, cm_ring_queue_put(q.get(), qitem(i + 1)));
  // The clear put both indexes at 0, so 2000 pops leave the head at 2000, and the 2100 puts in
  // total leave the tail at 2100 % 2048 = 52.
  EXPECT_EQ(2000u, q->head);
  EXPECT_EQ(52u, q->tail);
  EXPECT_EQ(100u, cm_ring_queue_size(q.get()));
  EXPECT_EQ(qitem(1), cm_ring_queue_front(q.get()));
  // A null item is stored like any other.
  ASSERT_EQ(0, cm_ring_queue_put(q.get(), nullptr));
  // Since null is a valid item, a null from the front call does not prove the ring empty; the size
  // or the empty call has to decide that.
  EXPECT_EQ(101u, cm_ring_queue_size(q.get()));
}

TEST(CmRingQueue, NullQueue) {
  void *out = nullptr;
  EXPECT_EQ(-1, cm_ring_queue_init(nullptr));
  // A null queue reads as both empty and full, so a caller that tests either one before taking or
  // putting backs off.
  EXPECT_EQ(1, cm_ring_queue_empty(nullptr));
  EXPECT_EQ(1, cm_ring_queue_full(nullptr));
  EXPECT_EQ(0u, cm_ring_queue_size(nullptr));
  EXPECT_EQ(-1, cm_ring_queue_put(nullptr, qitem(1)));
  EXPECT_EQ(-1, cm_ring_queue_take(nullptr, &out));
  EXPECT_EQ(nullptr, cm_ring_queue_front(nullptr));
  cm_ring_queue_clear(nullptr);
  cm_ring_queue_pop_front(nullptr);
  CM_RING_QUEUE_S q;
  cm_ring_queue_init(&q);
  EXPECT_EQ(-1, cm_ring_queue_take(&q, nullptr));
}

// What a blocking queue's callbacks saw.
struct QueueSeen {
  // Guards the two vectors, which the consumer appends to while a test may be reading them. The
  // flags below are atomics and are used without it.
  std::mutex mu;
  std::vector<uintptr_t> handled, freed;
  // Set before the first put to hold one handler call; the handler clears it as it enters, so
  // later items pass straight through.
  std::atomic<bool> block_first{false};
  std::atomic<bool> first_entered{false};
  std::atomic<bool> release_first{false};
};

// Runs on the consumer thread. The exchange both tests and clears block_first, so one call is held
// until release_first is set. The item is recorded after the wait and the mutex is not held during
// it, so a test can look at the vectors meanwhile.
s32 queue_handle(void *it, void *ctx) {
  auto *s = static_cast<QueueSeen *>(ctx);
  if (s->block_first.exchange(false)) {
    s->first_entered = true;
    while (!s->release_first) std::this_thread::yield();
  }
  std::lock_guard<std::mutex> g(s->mu);
  s->handled.push_back(reinterpret_cast<uintptr_t>(it));
  return 0;
}

void queue_free(void *it, void *ctx) {
  auto *s = static_cast<QueueSeen *>(ctx);
  std::lock_guard<std::mutex> g(s->mu);
  s->freed.push_back(reinterpret_cast<uintptr_t>(it));
}

// The queue is declared last and so destroyed first, while the QueueSeen its ctx points at still
// exists.
class CmBlockingQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    q_ = std::make_unique<CM_BLOCKING_QUEUE_S>();
    ASSERT_EQ(0, cm_blocking_queue_init(q_.get(), queue_handle, queue_free));
    // Both callbacks cast ctx and use it without a null check, so it has to be set before the
    // queue is started.
    q_->ctx = &seen_;
  }
  cm_test::FreshClock clock_;  // the stop's 100 ms polls pass at once
  QueueSeen seen_;
  std::unique_ptr<CM_BLOCKING_QUEUE_S> q_;
};

TEST_F(CmBlockingQueue, RefusesPutsUntilStartedAndAfterStop) {
  cm_test::CmLog log;
  EXPECT_EQ(-1, cm_blocking_queue_put(q_.get(), qitem(1)));
  EXPECT_EQ(1u, log.count("CM: blocking queue is stoped"));
  EXPECT_EQ(1, cm_blocking_queue_stoped(q_.get()));
  ASSERT_EQ(0, cm_blocking_queue_start(q_.get(), CM_THREAD_CREATE_WITH_MIN_SIZE));
  EXPECT_EQ(0, cm_blocking_queue_stoped(q_.get()));
  // Fifty items are far below the ring's 2048 slots, so no put can be refused however slowly the
  // consumer runs.
  for (uintptr_t i = 1; i <= 50; ++i) ASSERT_EQ(0, cm_blocking_queue_put(q_.get(), qitem(i)));
  // Await the consumer: every item reaches the handler, in order, once.
  while (true) {
    // The guard ends with each pass of the loop, which gives the consumer its chance to take the
    // mutex and append.
    std::lock_guard<std::mutex> g(seen_.mu);
    if (seen_.handled.size() == 50) break;
  }
  cm_blocking_queue_stop(q_.get());
  EXPECT_EQ(1, cm_blocking_queue_is_destroyed(q_.get()));
  std::vector<uintptr_t> want;
  for (uintptr_t i = 1; i <= 50; ++i) want.push_back(i);
  // Read without the mutex, because the stop has already waited for the consumer to finish.
  EXPECT_EQ(want, seen_.handled);
  EXPECT_TRUE(seen_.freed.empty());
  EXPECT_EQ(1u, log.count("CM: cm_blocking_queue start, pid="));
  EXPECT_EQ(1u, log.count("CM: cm_blocking_queue stopped, pid="));
}

TEST_F(CmBlockingQueue, LeftoversAtStopGoToFreeOnceAndAFullQueueRefuses) {
  seen_.block_first = true;
  ASSERT_EQ(0, cm_blocking_queue_start(q_.get(), CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
  ASSERT_EQ(0, cm_blocking_queue_put(q_.get(), qitem(1)));
  while (!seen_.first_entered) std::this_thread::yield();
  // The consumer is held in the handler of item 1: fill the ring behind it.
  for (uintptr_t i = 2; i <= 2049; ++i) ASSERT_EQ(0, cm_blocking_queue_put(q_.get(), qitem(i))) << i;
  cm_test::CmLog log;
  // Item 1 has left the ring for the handler, so items 2 to 2049 fill the 2048 slots exactly and
  // this put is the first to find no room.
  EXPECT_EQ(-1, cm_blocking_queue_put(q_.get(), qitem(5000)));
  EXPECT_EQ(1u, log.count("CM: block queue is full"));

  // The stop waits for the handler, and this thread is the one that will release it; stopping from
  // here would wait forever.
  std::thread stopper([&] { cm_blocking_queue_stop(q_.get()); });
  // While the handler is busy, the stop waits and says so.
  while (log.count("CM: waiting blockQ thread stop") == 0) std::this_thread::yield();
  EXPECT_EQ(0, cm_blocking_queue_is_destroyed(q_.get()));
  // Released only once the stop has logged that it is waiting. Earlier, the consumer could go on
  // to items 2, 3 and so on, and the leftovers would no longer be exactly 2048.
  seen_.release_first = true;
  stopper.join();
  EXPECT_EQ(1, cm_blocking_queue_is_destroyed(q_.get()));
  EXPECT_EQ(std::vector<uintptr_t>{1}, seen_.handled) << "a taken item is still handled";
  ASSERT_EQ(2048u, seen_.freed.size());
  // Leftovers are freed in queue order: freed[0] is item 2 and freed[2047] is item 2049.
  for (uintptr_t i = 0; i < 2048; ++i) ASSERT_EQ(i + 2, seen_.freed[i]);
}

TEST_F(CmBlockingQueue, ANeverStartedQueueStopsAtOnce) {
  cm_test::CmLog log;
  cm_blocking_queue_stop(q_.get());
  EXPECT_EQ(0u, log.count("waiting blockQ thread stop"));
  EXPECT_TRUE(seen_.freed.empty());
  // Without a free callback, leftovers are dropped; a restart after a new init works again.
  ASSERT_EQ(0, cm_blocking_queue_init(q_.get(), queue_handle, nullptr));
  q_->ctx = &seen_;
  // The other two flags are still false, since no handler has run in this test yet.
  seen_.block_first = true;
  ASSERT_EQ(0, cm_blocking_queue_start(q_.get(), CM_THREAD_CREATE_SCHED_RR));
  ASSERT_EQ(0, cm_blocking_queue_put(q_.get(), qitem(1)));
  while (!seen_.first_entered) std::this_thread::yield();
  // The consumer is held with item 1, so item 2 stays in the ring and becomes the leftover the
  // stop has to deal with.
  ASSERT_EQ(0, cm_blocking_queue_put(q_.get(), qitem(2)));
  std::thread stopper([&] { cm_blocking_queue_stop(q_.get()); });
  while (log.count("CM: waiting blockQ thread stop") == 0) std::this_thread::yield();
  seen_.release_first = true;
  stopper.join();
  EXPECT_EQ(std::vector<uintptr_t>{1}, seen_.handled);
  EXPECT_TRUE(seen_.freed.empty());
}

TEST(CmBlockingQueueArgs, NullQueues) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  EXPECT_EQ(-1, cm_blocking_queue_init(nullptr, queue_handle, queue_free));
  EXPECT_EQ(-1, cm_blocking_queue_start(nullptr, 0));
  EXPECT_EQ(-1, cm_blocking_queue_routine(nullptr));
  EXPECT_EQ(1, cm_blocking_queue_stoped(nullptr));
  EXPECT_EQ(1, cm_blocking_queue_is_destroyed(nullptr));
  cm_blocking_queue_stop(nullptr);
  cm_blocking_queue_clear(nullptr);
  EXPECT_EQ(1u, log.count("CM: input queue is NULL, invalid param"));
  EXPECT_EQ(1u, log.count("CM: input bqueue is NULL, invalid param"));
  // The count matches parts of a line, so this shorter text also finds the "invalid param" line
  // counted just above.
  EXPECT_EQ(2u, log.count("CM: input bqueue is NULL"));  // the start's line and the consumer's
}

// The link is embedded in the node, so the list allocates nothing; a filter gets back from the
// link to the value with tvax_list_entry.
struct ListNode {
  list_head link;
  int value;
};

s32 is_even(const list_head *n, const void *) {
  return tvax_list_entry(n, const ListNode, link)->value % 2 == 0;
}

TEST(CmSpinLockList, CountsFiltersAndOrder) {
  cm_test::FreshClock clock;
  cm_spinlock_list_t list;
  CmSpinLockListInit(&list);
  EXPECT_EQ(nullptr, CmSpinLockListDelFirst(&list));
  EXPECT_EQ(0, CmSpinLockListCount(&list));
  EXPECT_EQ(nullptr, CmSpinLockListGetFirstIf(&list, is_even, nullptr));
  EXPECT_EQ(0u, CmSpinLockListCountIf(&list, is_even, nullptr));
  EXPECT_EQ(1, CmSpinLockListEmpty(&list));

  ListNode n[4] = {{{}, 2}, {{}, 3}, {{}, 4}, {{}, 6}};
  for (ListNode &x : n) CmSpinLockListAddTail(&x.link, &list);
  EXPECT_EQ(4, CmSpinLockListCount(&list));
  EXPECT_EQ(3u, CmSpinLockListCountIf(&list, is_even, nullptr));
  // The call tests the first node and looks no further; it succeeds here because n[0] holds 2,
  // which is even.
  EXPECT_EQ(&n[0].link, CmSpinLockListGetFirstIf(&list, is_even, nullptr));
  EXPECT_EQ(4, CmSpinLockListCount(&list)) << "the node stays linked";
  CmSpinLockListDel(&n[1].link, &list);
  EXPECT_EQ(TVAX_LIST_POISON1, n[1].link.next);
  CmSpinLockListLock(&list);
  // Moves a node to the tail as one step under a single hold of the lock. The count goes 3, 2, 3
  // and the order becomes 2, 6, 4, which the removals below follow.
  CmSpinLockListDelNoLock(&n[2].link, &list);
  CmSpinLockListAddTailNoLock(&n[2].link, &list);
  CmSpinLockListUnLock(&list);
  EXPECT_EQ(&n[0].link, CmSpinLockListDelFirst(&list));
  EXPECT_EQ(&n[3].link, CmSpinLockListDelFirst(&list));
  // A filter that refuses the first node yields null even though n[2] is still linked, as the next
  // removal shows.
  EXPECT_EQ(nullptr, CmSpinLockListGetFirstIf(&list, [](const list_head *, const void *) -> s32 { return 0; }, nullptr));
  EXPECT_EQ(&n[2].link, CmSpinLockListDelFirst(&list));
  EXPECT_EQ(0, CmSpinLockListCount(&list));

  // A count driven below zero (a node unlinked behind the list's back) is reported.
  cm_test::CmLog log;
  CmSpinLockListAddTail(&n[0].link, &list);
  // One node is linked while the count says 0, so removing it gives -1. The node is still
  // returned; the mismatch is only logged.
  list.count = 0;
  EXPECT_EQ(&n[0].link, CmSpinLockListDelFirst(&list));
  EXPECT_EQ(1u, log.count("List count is invalid (-1)."));
}

}  // namespace
