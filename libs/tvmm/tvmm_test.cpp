// Slabs and dynamic memory of the memory-pool library.
#include "tvmm.h"

#include <gtest/gtest.h>
#include <string.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tvlog.h"

namespace {

// Collects the library's log lines while alive.
class LogLines {
 public:
  // The library is handed this object's raw address, so the object must stay in place while it
  // captures; the destructor unhooks it before lines_ is destroyed.
  LogLines() { tvlog_set_capture(&LogLines::add, this); }
  ~LogLines() { tvlog_set_capture(nullptr, nullptr); }
  // Counts matching lines, not matches: a line holding the part twice adds one. There is no lock,
  // so read it only when no other thread can be logging.
  size_t count(const std::string &part) const {
    size_t n = 0;
    for (const auto &l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  // Static so that it can serve as a plain callback; ctx brings the object back. The text is
  // copied into a std::string, so it need not outlive the call.
  static void add(void *ctx, uint32_t, int, const char *, int, const char *, const char *text) {
    static_cast<LogLines *>(ctx)->lines_.push_back(text);
  }
  std::vector<std::string> lines_;
};

// Passes the library's id straight through, 0 meaning refused, so tests of bad parameters can use
// it too. The fields are set after tvmm_slab_param_init, so nothing it writes can replace them.
tvmm_slab_id_t make_slab(uint64_t size, uint64_t min, uint64_t max, uint64_t attr = 0) {
  tvmm_slab_param_t p;
  memset(&p, 0, sizeof(p));
  tvmm_slab_param_init(&p);
  strcpy(p.name, "test_slab");
  p.module_id = 392;
  p.object_size = size;
  p.min_number = min;
  p.max_number = max;
  p.attribute = attr;
  return tvmm_create_slab(&p, 392, "make_slab");
}

TEST(TvmmSlab, CreationRefusals) {
  tvmm_slab_param_t p;
  memset(&p, 0, sizeof(p));
  // Size and maximum are acceptable here, which leaves the skipped tvmm_slab_param_init as the
  // reason for the refusal.
  p.object_size = 16;
  p.max_number = 4;
  EXPECT_EQ(0u, tvmm_create_slab(&p, 392, "t")) << "parameters not initialised";
  EXPECT_EQ(0u, tvmm_create_slab(nullptr, 392, "t"));
  // One bad value per call: a zero object size, then a minimum above the maximum (5 > 4), then a
  // maximum of zero.
  EXPECT_EQ(0u, make_slab(0, 1, 4));
  EXPECT_EQ(0u, make_slab(16, 5, 4));
  EXPECT_EQ(0u, make_slab(16, 0, 0));
  EXPECT_EQ(-1, tvmm_destory_slab(12345, 392, "t"));
}

TEST(TvmmSlab, MinAtOnceGrowthToMaxThenNull) {
  struct Case {
    uint64_t size, min, max;
    uint32_t chunks_at_max;
  } cases[] = {
      {24, 8, 8, 1},    // all at once, never grows
      {24, 8, 20, 2},   // 8, then 16 capped to the 12 left
      {40, 0, 5, 1},    // nothing at first: the first allocation maps up to 16 (capped at 5)
      {65544, 2, 7, 3}, // 2, 4, then 8 capped to 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.min) + "/" + std::to_string(c.max));
    tvmm_slab_id_t id = make_slab(c.size, c.min, c.max);
    ASSERT_NE(0u, id);
    tvmm_slab_info_t info;
    ASSERT_EQ(0, tvmm_slab_get_info(id, &info));
    EXPECT_EQ(c.min, info.created);
    EXPECT_EQ(c.min, info.free_blocks);
    // A set, so a block handed out twice would leave it smaller than c.max.
    std::set<char *> blocks;
    for (uint64_t i = 0; i < c.max; ++i) {
      char *b = static_cast<char *>(tvmm_slab_malloc(id, 392, "t"));
      ASSERT_NE(nullptr, b) << i;
      memset(b, 0xAB, c.size);  // the whole block is the caller's
      blocks.insert(b);
    }
    EXPECT_EQ(c.max, blocks.size());
    EXPECT_EQ(nullptr, tvmm_slab_malloc(id, 392, "t"));
    ASSERT_EQ(0, tvmm_slab_get_info(id, &info));
    EXPECT_EQ(c.max, info.created);
    EXPECT_EQ(0u, info.free_blocks);
    EXPECT_EQ(c.chunks_at_max, info.chunks);
    // A freed block is handed out again.
    char *back = *blocks.begin();
    EXPECT_EQ(0, tvmm_slab_free(id, back, 392, "t"));
    // All other blocks are still held and the slab is at its maximum, so the block just freed is
    // the only one that can come back.
    EXPECT_EQ(back, tvmm_slab_malloc(id, 392, "t"));
    // Destroying succeeds although every block is still in use.
    EXPECT_EQ(0, tvmm_destory_slab(id, 392, "t"));
    EXPECT_EQ(nullptr, tvmm_slab_malloc(id, 392, "t")) << "a destroyed slab hands out nothing";
  }
}

TEST(TvmmSlab, ForeignBlocksAreRefusedWithALine) {
  // The two slabs have the same block size and count, so b can refuse a's block only by telling
  // where the block belongs, not by its size.
  tvmm_slab_id_t a = make_slab(24, 4, 4);
  tvmm_slab_id_t b = make_slab(24, 4, 4);
  char *block = static_cast<char *>(tvmm_slab_malloc(a, 392, "t"));
  char stack_buf[64];
  LogLines log;
  EXPECT_EQ(-1, tvmm_slab_free(b, block, 392, "owner_b"));
  // Inside a's own memory but not at the start of a block: being in the slab's range is not
  // enough.
  EXPECT_EQ(-1, tvmm_slab_free(a, block + 8, 392, "inside"));
  EXPECT_EQ(-1, tvmm_slab_free(a, stack_buf, 392, "stack"));
  EXPECT_EQ(-1, tvmm_slab_free(0, block, 392, "none"));
  EXPECT_EQ(4u, log.count("refused"));
  EXPECT_EQ(1u, log.count("owner_b"));
  // The refused calls changed nothing: the block is still in use in its own slab and can be freed
  // once.
  EXPECT_EQ(0, tvmm_slab_free(a, block, 392, "t"));
  EXPECT_EQ(0, tvmm_destory_slab(a, 392, "t"));
  EXPECT_EQ(0, tvmm_destory_slab(b, 392, "t"));
}

TEST(TvmmSlab, LeakAndExhaustionAreLoggedWhenAsked) {
  LogLines log;
  // Each attribute reports at its own moment: exhaustion at the malloc that returns null, the leak
  // at destruction. Neither changes the return values.
  tvmm_slab_id_t id = make_slab(16, 2, 2, TVMM_ATTR_LEAK_DETECTABLE | TVMM_ATTR_EXHAUST_DETECTABLE);
  ASSERT_NE(nullptr, tvmm_slab_malloc(id, 392, "t"));
  ASSERT_NE(nullptr, tvmm_slab_malloc(id, 392, "t"));
  EXPECT_EQ(nullptr, tvmm_slab_malloc(id, 392, "t"));
  EXPECT_EQ(1u, log.count("exhausted"));
  EXPECT_EQ(0, tvmm_destory_slab(id, 392, "t"));
  EXPECT_EQ(1u, log.count("with 2 blocks in use"));
}

TEST(TvmmSlab, MlockIsTriedWhenAsked) {
  tvmm_slab_info_t info;
  tvmm_slab_id_t plain = make_slab(64, 16, 16);
  ASSERT_EQ(0, tvmm_slab_get_info(plain, &info));
  EXPECT_EQ(0u, info.mlocked);
  // Capturing starts after the plain slab is made, so a "not locked" line can only come from the
  // slab that asked for locking.
  LogLines log;
  tvmm_slab_id_t locked = make_slab(64, 16, 16, TVMM_ATTR_RESERVED_MEM_MLOCK);
  ASSERT_NE(0u, locked);
  ASSERT_EQ(0, tvmm_slab_get_info(locked, &info));
  // Locked, or (without the right) kept unlocked with one line saying so.
  EXPECT_TRUE(info.mlocked == 1 || log.count("not locked") == 1);
  tvmm_destory_slab(plain, 392, "t");
  tvmm_destory_slab(locked, 392, "t");
}

TEST(TvmmSlab, ThreadsNeverShareABlock) {
  constexpr int kThreads = 8, kRounds = 2000, kHeld = 64;
  // The maximum is 8 * 64 = 512, enough for every thread to hold its full 64, while the minimum of
  // 64 makes the slab grow as the threads race.
  tvmm_slab_id_t id = make_slab(32, 64, kThreads * kHeld);
  std::vector<std::thread> threads;
  std::atomic<int> faults{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint64_t *> held;
      for (int r = 0; r < kRounds; ++r) {
        while (held.size() < static_cast<size_t>(kHeld)) {
          auto *b = static_cast<uint64_t *>(tvmm_slab_malloc(id, 392, "t"));
          // Null is no fault here: free blocks may be waiting in other threads' keeps. The thread
          // goes on with what it holds.
          if (b == nullptr) break;
          // The owner goes in the upper 32 bits and the round in the lower: thread 3 in round 5
          // writes 0x0000000300000005. A second owner of the same block would overwrite the upper
          // half.
          b[1] = static_cast<uint64_t>(t) << 32 | static_cast<uint64_t>(r);
          held.push_back(b);
        }
        for (uint64_t *b : held) {
          // Only the owner is compared, since blocks kept from earlier rounds carry an older round
          // number.
          if (b[1] >> 32 != static_cast<uint64_t>(t)) ++faults;
        }
        // Free every other block, mostly to be taken by other threads' shards.
        for (size_t i = 0; i < held.size(); i += 2) tvmm_slab_free(id, held[i], 392, "t");
        std::vector<uint64_t *> kept;
        for (size_t i = 1; i < held.size(); i += 2) kept.push_back(held[i]);
        held.swap(kept);
      }
      for (uint64_t *b : held) tvmm_slab_free(id, b, 392, "t");
    });
  }
  // The counts below hold only once every thread has freed its blocks and, by ending, given back
  // its keep.
  for (auto &t : threads) t.join();
  EXPECT_EQ(0, faults.load());
  tvmm_slab_info_t info;
  ASSERT_EQ(0, tvmm_slab_get_info(id, &info));
  EXPECT_EQ(info.created, info.free_blocks);
  EXPECT_LE(info.created, static_cast<uint64_t>(kThreads * kHeld));
  tvmm_destory_slab(id, 392, "t");
}

// A thread that found no free block waits to grow the slab while another thread grows it to its
// maximum, or frees a block: the waiting thread is served, not told the slab is exhausted.
std::function<void()> g_meanwhile;
// Empties the global before calling, so the action runs once. The other thread may reach the same
// growth point while the action runs; it then finds nothing to do instead of starting yet another
// thread.
void run_meanwhile_once() {
  std::function<void()> f;
  f.swap(g_meanwhile);
  if (f) f();
}

TEST(TvmmSlab, NoNullWhileABlockIsFreeAtTheGrowthPoint) {
  struct Case {
    const char *what;
    uint64_t min, max;  // under 64: no thread keeps, every free block sits in a shard
    bool other_frees;   // else the other thread grows the slab
  } cases[] = {
      {"grown to max by another thread", 1, 3, false},
      {"a block freed by another thread", 2, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tvmm_slab_id_t id = make_slab(64, c.min, c.max);
    ASSERT_NE(0u, id);
    std::vector<void *> held;
    for (uint64_t i = 0; i < c.min; ++i) {
      held.push_back(tvmm_slab_malloc(id, 392, "main"));
      ASSERT_NE(nullptr, held.back());
    }
    void *theirs = nullptr;
    g_meanwhile = [&] {
      std::thread other([&] {
        if (c.other_frees) {
          tvmm_slab_free(id, held.back(), 392, "other");
          held.pop_back();
        } else {
          theirs = tvmm_slab_malloc(id, 392, "other");
        }
      });
      // Joining here completes the other thread's change before the main thread goes on. It also
      // means the hook must be called without holding a lock that the other thread's malloc or
      // free needs.
      other.join();
    };
    tvmm_test_before_grow(run_meanwhile_once);
    void *mine = tvmm_slab_malloc(id, 392, "main");
    tvmm_test_before_grow(nullptr);
    g_meanwhile = nullptr;
    EXPECT_NE(nullptr, mine);
    EXPECT_NE(mine, theirs);
    tvmm_slab_info_t info;
    ASSERT_EQ(0, tvmm_slab_get_info(id, &info));
    // First case: 1 block grows by 2 to 3, the other thread takes one and this thread the last.
    // Second case: both blocks exist from the start and the freed one is taken again. Either way
    // nothing is left free.
    EXPECT_EQ(c.max, info.created);
    EXPECT_EQ(0u, info.free_blocks);
    EXPECT_EQ(0, tvmm_destory_slab(id, 392, "t"));
  }
}

// A thread keeps a few blocks it freed for itself: they count as free, go back to the slab when the
// thread cleans up or ends, and a slab destroyed meanwhile is never served from an old keep.
TEST(TvmmSlab, ThreadKeepsCountAsFreeAndGoBack) {
  constexpr uint64_t kMax = 128;  // a keep of 2 blocks (1/64 of max_number)
  // Leak detection is on so that the absence of a leak line at destruction, further down, means
  // something.
  tvmm_slab_id_t id = make_slab(24, kMax, kMax, TVMM_ATTR_LEAK_DETECTABLE);
  ASSERT_NE(0u, id);
  std::mutex mu;
  std::condition_variable cv;
  int step = 0;
  // Waits for at least step s, so a thread that arrives late does not miss its turn. The steps: 1
  // the keeper has freed everything, 2 the main thread has drained the slab, 3 the keeper has
  // cleaned up, 4 the keeper may end.
  auto await = [&](int s) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return step >= s; });
  };
  auto go = [&](int s) {
    std::lock_guard<std::mutex> g(mu);
    step = s;
    cv.notify_all();
  };
  std::thread keeper([&] {
    std::vector<void *> held;
    for (uint64_t i = 0; i < kMax; ++i) held.push_back(tvmm_slab_malloc(id, 392, "keeper"));
    for (void *b : held) tvmm_slab_free(id, b, 392, "keeper");
    go(1);
    await(2);
    tvmm_threadcache_clean();
    go(3);
    // The keeper stays alive during the second drain, so its two blocks come back through the
    // cleanup and not through the thread's end.
    await(4);
  });
  await(1);
  tvmm_slab_info_t info;
  ASSERT_EQ(0, tvmm_slab_get_info(id, &info));
  EXPECT_EQ(kMax, info.free_blocks) << "kept blocks are free blocks";
  std::vector<void *> mine;
  // Drains until null: 126 of the 128 blocks come out, and the same loop after step 3 gets the
  // remaining 2.
  for (void *b; (b = tvmm_slab_malloc(id, 392, "main")) != nullptr;) mine.push_back(b);
  EXPECT_EQ(kMax - 2, mine.size()) << "the keeper's two serve the keeper only";
  go(2);
  await(3);
  for (void *b; (b = tvmm_slab_malloc(id, 392, "main")) != nullptr;) mine.push_back(b);
  EXPECT_EQ(kMax, mine.size()) << "cleaned up, the keep is the slab's again";
  for (void *b : mine) EXPECT_EQ(0, tvmm_slab_free(id, b, 392, "main"));
  go(4);
  keeper.join();
  ASSERT_EQ(0, tvmm_slab_get_info(id, &info));
  EXPECT_EQ(kMax, info.free_blocks);

  // This thread keeps blocks of a slab that goes: the slab in its slot next is served from its own.
  LogLines log;
  EXPECT_EQ(0, tvmm_destory_slab(id, 392, "t"));
  EXPECT_EQ(0u, log.count("blocks in use")) << "kept blocks are not leaks";
  tvmm_slab_id_t next = make_slab(24, kMax, kMax);
  // The rest depends on the id being the same: only then could this thread's old keep be mistaken
  // for one of the new slab.
  ASSERT_EQ(id, next) << "the lowest free slot is taken again";
  std::vector<void *> fresh;
  for (void *b; (b = tvmm_slab_malloc(next, 392, "main")) != nullptr;) fresh.push_back(b);
  EXPECT_EQ(kMax, fresh.size());
  for (void *b : fresh) EXPECT_EQ(0, tvmm_slab_free(next, b, 392, "main")) << "every block is the new slab's";
  EXPECT_EQ(0, tvmm_destory_slab(next, 392, "t"));
}

// A thread that ends gives its keeps back, and a slab under 64 blocks keeps nothing: no block of it
// waits in another thread.
TEST(TvmmSlab, EndedThreadsAndSmallSlabsStrandNothing) {
  struct Case {
    // 256 is large enough for keeps, so the thread has to end to give them back; 63 is just under
    // the limit, so its thread can stay alive.
    uint64_t max;
    bool end_thread;
  } cases[] = {{256, true}, {63, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.max);
    tvmm_slab_id_t id = make_slab(40, 0, c.max);
    ASSERT_NE(0u, id);
    std::mutex mu;
    std::condition_variable cv;
    bool freed = false, leave = false;
    std::thread other([&] {
      std::vector<void *> held;
      for (uint64_t i = 0; i < c.max; ++i) held.push_back(tvmm_slab_malloc(id, 392, "other"));
      for (void *b : held) tvmm_slab_free(id, b, 392, "other");
      std::unique_lock<std::mutex> g(mu);
      freed = true;
      cv.notify_all();
      // Waiting releases the mutex, so the main thread can go on while this thread is still alive.
      if (!c.end_thread) cv.wait(g, [&] { return leave; });
    });
    if (c.end_thread) {
      other.join();
    } else {
      std::unique_lock<std::mutex> g(mu);
      cv.wait(g, [&] { return freed; });
    }
    std::vector<void *> mine;
    for (void *b; (b = tvmm_slab_malloc(id, 392, "main")) != nullptr;) mine.push_back(b);
    EXPECT_EQ(c.max, mine.size());
    for (void *b : mine) tvmm_slab_free(id, b, 392, "main");
    if (!c.end_thread) {
      {
        // The lock's scope ends before the join: the other thread must take the mutex again to
        // leave its wait, and would otherwise never finish.
        std::lock_guard<std::mutex> g(mu);
        leave = true;
        cv.notify_all();
      }
      other.join();
    }
    // The main thread has just freed blocks too and may keep some, so it hands them back before
    // the slab goes.
    tvmm_threadcache_clean();
    EXPECT_EQ(0, tvmm_destory_slab(id, 392, "t"));
  }
}

// However many threads keep blocks of a slab and stay, an eighth of it at most waits in their keeps.
TEST(TvmmSlab, LiveThreadsKeepAnEighthAtMost) {
  constexpr uint64_t kMax = 128;  // keeps of 2 blocks, 16 in all
  // Twelve keeps of 2 would hold 24 blocks, more than the 16 allowed, so the common limit is what
  // decides and not the size of each keep.
  constexpr int kThreads = 12;
  tvmm_slab_id_t id = make_slab(24, 0, kMax);
  ASSERT_NE(0u, id);
  std::mutex mu;
  std::condition_variable cv;
  int freed = 0;
  bool leave = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<void *> held;
      // 12 * 8 = 96 blocks at most are held at once, within the maximum of 128.
      for (int i = 0; i < 8; ++i) held.push_back(tvmm_slab_malloc(id, 392, "other"));
      for (void *b : held) tvmm_slab_free(id, b, 392, "other");
      std::unique_lock<std::mutex> g(mu);
      ++freed;
      cv.notify_all();
      cv.wait(g, [&] { return leave; });
    });
  }
  {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return freed == kThreads; });
  }
  std::vector<void *> mine;
  for (void *b; (b = tvmm_slab_malloc(id, 392, "main")) != nullptr;) mine.push_back(b);
  // 128 - 16 = 112: the keeps of the waiting threads are filled exactly to the limit, and
  // everything beyond it went back to the slab.
  EXPECT_EQ(kMax - kMax / 8, mine.size());
  for (void *b : mine) tvmm_slab_free(id, b, 392, "main");
  {
    std::lock_guard<std::mutex> g(mu);
    leave = true;
    cv.notify_all();
  }
  for (std::thread &t : threads) t.join();
  tvmm_threadcache_clean();
  tvmm_slab_info_t info;
  ASSERT_EQ(0, tvmm_slab_get_info(id, &info));
  EXPECT_EQ(info.created, info.free_blocks);
  EXPECT_EQ(0, tvmm_destory_slab(id, 392, "t"));
}

TEST(TvmmDynamic, BlocksAndRefusals) {
  LogLines log;
  auto *p = static_cast<char *>(tvmm_malloc(100, 392, "t"));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
  memset(p, 1, 100);
  char other[64] = {};
  // The pointer lies in the middle of a zeroed array, so there are readable bytes on both sides of
  // it.
  EXPECT_EQ(-1, tvmm_free(other + 32, 392, "foreign"));
  // Unlike the standard free, a null pointer is answered with -1.
  EXPECT_EQ(-1, tvmm_free(nullptr, 392, "null"));
  EXPECT_EQ(0, tvmm_free(p, 392, "t"));
  EXPECT_EQ(1u, log.count("foreign"));
}

TEST(TvmmPartition, CountedUsersAndNoReleaseUnderALiveSlab) {
  LogLines log;
  const tvmm_slab_id_t before = make_slab(64, 1, 4);  // made outside the partition: not one of its slabs
  ASSERT_NE(0u, before);
  // Two calls make two users, so it takes two successful exits to release the partition.
  EXPECT_EQ(0, tv_mm_pool_init(1));
  EXPECT_EQ(0, tv_mm_pool_init(1));
  const tvmm_slab_id_t inside = make_slab(64, 1, 4);
  // A slab with this attribute does not hold up the release: the refusal below counts 1 live slab,
  // though this one is alive as well.
  const tvmm_slab_id_t held = make_slab(64, 1, 4, TVMM_ATTR_MEMORY_HOLD);
  ASSERT_NE(0u, inside);
  ASSERT_NE(0u, held);
  EXPECT_EQ(0, tv_mm_pool_exit()) << "not the last user";
  // The refused exit does not take the user away, so the count stays at one and the exit after
  // destroying the inside slab can succeed.
  EXPECT_EQ(-1, tv_mm_pool_exit()) << "the last user's release while a slab lives in the partition";
  EXPECT_EQ(1u, log.count("partition release refused: 1 slabs still live"));
  EXPECT_EQ(0, tvmm_destory_slab(inside, 392, "t"));
  EXPECT_EQ(0, tv_mm_pool_exit()) << "the refused user stayed; with the slab gone the release goes through";
  EXPECT_EQ(-1, tv_mm_pool_exit()) << "no user left";
  // Both slabs outlive the release of the partition and can still be destroyed normally.
  EXPECT_EQ(0, tvmm_destory_slab(held, 392, "t"));
  EXPECT_EQ(0, tvmm_destory_slab(before, 392, "t"));
}

}  // namespace
