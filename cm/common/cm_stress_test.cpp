// Eight threads at once through pool, LV and class memory while timers come and go and blocking
// queues fill, drain and stop: under the sanitizers, no block is shared, lost or freed twice, and every
// queued item reaches its handler or its free callback exactly once.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "cm_queue.h"
#include "cm_test_util.h"
#include "cm_thread.h"
#include "cm_timer.h"
#include "cpp/cm_cpp_mem.h"

namespace {

// Eight threads each hold a changing set of blocks from three allocators, filled with a mark that
// is checked before the block is returned. Alongside, threads with an even number start and delete
// timers, and the others run a blocking queue of their own whose items are allocated blocks. The
// callbacks and threads report through atomic counters. These are compared after the joins, when
// the queues have been stopped and the blocks given back.
constexpr int kThreads = 8;
constexpr int kRounds = 1500;
constexpr size_t kHeld = 24;

// The kind selects the free function that matches the allocation. Only whole 8-byte words are
// marked, so up to 7 bytes at the end of a block go unchecked.
struct Block {
  enum Kind { kPool, kLv, kClass } kind;
  u64 *mem;
  size_t words;
  u64 mark;
};

std::atomic<u64> g_fired{0};
std::atomic<u64> g_handled{0};
std::atomic<u64> g_freed{0};

void fired(void *) { ++g_fired; }

// The handler owns the item and frees it, as does the free callback below. An item given to both
// would be freed twice, and one given to neither would leak.
s32 stress_handle(void *item, void *) {
  ++g_handled;
  cm_mem_free_lv(item);
  return 0;
}

void stress_free(void *item, void *) {
  ++g_freed;
  cm_mem_free_lv(item);
}

// The thread number sits above bit 48, beyond the reach of round and pick, so marks of different
// threads differ. For t=3 and r=2 the caller passes pick 17: 17 % 3 = 2 selects class memory of 8
// + 1649 = 1657 bytes, or 207 words. A failed allocation comes back with a null mem and is left
// unfilled.
Block take(int t, int r, unsigned pick) {
  const u64 mark = static_cast<u64>(t) << 48 | static_cast<u64>(r) << 8 | pick;
  Block b{};
  switch (pick % 3) {
    case 0:
      b = {Block::kPool, static_cast<u64 *>(cm_mem_malloc(CM_MPOOL_cm_kv_s, 64)), 8, mark};
      break;
    case 1: {
      size_t size = 16 + (pick * 131u) % 4000;
      b = {Block::kLv, static_cast<u64 *>(cm_mem_malloc_lv(size)), size / 8, mark};
      break;
    }
    default: {
      size_t size = 8 + (pick * 97u) % 9000;
      b = {Block::kClass, static_cast<u64 *>(CmCommonMalloc(size, "stress")), size / 8, mark};
      break;
    }
  }
  if (b.mem != nullptr) {
    for (size_t i = 0; i < b.words; ++i) b.mem[i] = mark;
  }
  return b;
}

// The mark is checked before the free, since the memory may not be read afterwards. The block must
// have a non-null mem; the test counts failed allocations as missing and does not hold them.
bool give_back(const Block &b) {
  bool intact = true;
  for (size_t i = 0; i < b.words; ++i) intact = intact && b.mem[i] == b.mark;
  switch (b.kind) {
    case Block::kPool:
      cm_mem_free(CM_MPOOL_cm_kv_s, b.mem);
      break;
    case Block::kLv:
      cm_mem_free_lv(b.mem);
      break;
    case Block::kClass:
      CmCommonFree(b.mem, "stress");
      break;
  }
  return intact;
}

TEST(CmStress, MemoryTimersAndQueuesTogether) {
  cm_test::FreshClock clock;  // the timer thread's passes and the stops' polls run without waiting
  cm_test::CmMemory mem({cm_test::pool(CM_MPOOL_cm_kv_s, "cm_kv_s", 64, 64, kThreads * kHeld)});
  ASSERT_TRUE(mem.ok());
  ASSERT_EQ(0, CmInitCppMemPoolForDaz());
  ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
  // The counters are globals, so they are cleared for a repeated run in the same process.
  g_fired = g_handled = g_freed = 0;
  std::atomic<u64> put{0}, refused{0}, corrupt{0}, missing{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Block> held;
      // Sized once and not grown, so the timers keep their addresses while the timer thread may be
      // using them.
      std::vector<CM_TIMER_S> timers(4);
      auto queue = std::make_unique<CM_BLOCKING_QUEUE_S>();
      bool queue_live = false;
      for (int r = 0; r < kRounds; ++r) {
        Block b = take(t, r, static_cast<unsigned>(r * 7 + t));
        if (b.mem == nullptr) {
          ++missing;
        } else {
          held.push_back(b);
        }
        // The new block is added before an old one is returned, so a thread briefly holds 25. The
        // victim's position changes with the round, which mixes blocks of different ages.
        if (held.size() > kHeld) {
          size_t victim = static_cast<size_t>(r) % held.size();
          if (!give_back(held[victim])) ++corrupt;
          held.erase(held.begin() + static_cast<long>(victim));
        }
        if (t % 2 == 0) {
          // Timers: start, restart and delete, one-shot and periodic, some due at once.
          CM_TIMER_S &tm = timers[static_cast<size_t>(r) % timers.size()];
          // With four timers and a delete every fifth round, the create below often meets a timer
          // that was already started, which exercises the restart.
          if (r % 5 == 4) {
            cm_timer_delete(&tm);
          } else {
            (void)cm_timer_create(&tm, "stress", fired, nullptr, static_cast<u32>(r % 2),
                                  static_cast<u64>(r % 3) * 100000);
          }
        } else {
          // Queues: start, fill, and stop with items still queued.
          if (!queue_live) {
            // Done only while no queue is live; clearing it under a running consumer would wipe
            // state that thread is using.
            memset(queue.get(), 0, sizeof(*queue));
            if (cm_blocking_queue_init(queue.get(), stress_handle, stress_free) == 0 &&
                cm_blocking_queue_start(queue.get(), CM_THREAD_CREATE_WITH_MIN_SIZE) == 0) {
              queue_live = true;
            }
          }
          if (queue_live) {
            void *item = cm_mem_malloc_lv(32);
            // A successful put hands the item to the queue. A refused one still belongs to this
            // thread, which frees it below.
            if (item != nullptr && cm_blocking_queue_put(queue.get(), item) == 0) {
              ++put;
            } else if (item != nullptr) {
              ++refused;
              cm_mem_free_lv(item);
            }
            // Stops after rounds 199, 399 and so on up to 1399; the queue started in round 1400 is
            // left to the stop after the loop.
            if (r % 200 == 199) {
              cm_blocking_queue_stop(queue.get());
              queue_live = false;
            }
          }
        }
      }
      if (queue_live) cm_blocking_queue_stop(queue.get());
      // The timers live in this thread's vector, so they must be deleted before it goes out of
      // scope.
      for (CM_TIMER_S &tm : timers) cm_timer_delete(&tm);
      for (const Block &b : held) {
        if (!give_back(b)) ++corrupt;
      }
    });
  }
  for (auto &th : threads) th.join();
  // However the threads were scheduled, the timer thread runs a timer that is due (awaited, not timed).
  CM_TIMER_S last{};
  ASSERT_EQ(0, cm_timer_create(&last, "last", fired, nullptr, CM_TIMER_ONE_SHOT, 0));
  while (g_fired.load() == 0 || CmCheckTimerIsRunningById(last.id) == 1) std::this_thread::yield();
  EXPECT_EQ(0, cm_timer_exit());
  EXPECT_EQ(0u, corrupt.load()) << "a block was shared between holders";
  EXPECT_EQ(0u, missing.load()) << "the tables have room for every holder";
  EXPECT_GT(put.load(), 0u);
  // Valid only now: the stops have ended the consumers, so no item is still on its way to a
  // callback.
  EXPECT_EQ(put.load(), g_handled.load() + g_freed.load()) << "each queued item exactly once";
  EXPECT_GT(g_fired.load(), 0u);
  EXPECT_EQ(0, cm_memStatRead(&mem.pools()[0]).burst);
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(0, cm_memStatRead(&mem.lv(i)).burst) << i;
  CmFiniCppMemPool();
}

}  // namespace
