#include "shm_buddy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "shm_test_capture.h"

namespace {

using shm_test::count_lines;

// One block of the pool's tiling: order, offset in the block area, free or allocated.
using Leaf = std::tuple<uint32_t, uint32_t, bool>;

// Checks a pool's invariants: the lists are circular and well linked, every listed block has its free
// bit, every free bit is listed, and the status bits tile the block area exactly once. Fills `leaves`.
::testing::AssertionResult pool_ok(shm_buddy_s *b, std::vector<Leaf> *leaves = nullptr) {
  std::vector<Leaf> tiling;
  auto *base = static_cast<uint8_t *>(b->shm_start_addr);
  uint32_t area = static_cast<uint32_t>(b->blk_start_addr - base);
  std::map<uint32_t, uint32_t> listed;  // order -> blocks on its list
  for (uint32_t j = SHM_BUDDY_MIN_SHIFT; j <= b->shift; ++j) {
    uint32_t h = static_cast<uint32_t>(offsetof(shm_buddy_s, free_list) + 8 * j);
    uint32_t prev = h, cur = b->free_list[j].h_next;
    uint32_t n = 0;
    while (cur != h) {
      if (++n > (1u << (b->shift - j)) + 1) return ::testing::AssertionFailure() << "list " << j << " loops";
      auto *node = reinterpret_cast<shm_list_hdr_s *>(base + cur);
      uint32_t blk = cur - 8 - area;
      if (cur < area + 8 || blk >= b->mem_size || (blk & ((1u << j) - 1)) != 0) {
        return ::testing::AssertionFailure() << "list " << j << " holds a bad node " << cur;
      }
      if (node->h_prev != prev) return ::testing::AssertionFailure() << "list " << j << " back link broken";
      if (!buddy_bit(b, 2 * buddy_node_of(b, blk, j))) {
        return ::testing::AssertionFailure() << "listed block " << blk << " of order " << j << " has no free bit";
      }
      prev = cur;
      cur = node->h_next;
    }
    if (b->free_list[j].h_prev != prev) return ::testing::AssertionFailure() << "list " << j << " tail link broken";
    listed[j] = n;
  }
  // Walk the tree from the root down to the whole blocks; then no bit may be set beyond theirs, which
  // a count of the whole bitmap shows without visiting every node under them.
  std::map<uint32_t, uint32_t> free_bits;
  uint64_t expected_bits = 0;
  std::function<bool(uint32_t, uint32_t)> visit = [&](uint32_t order, uint32_t blk) -> bool {
    uint32_t node = buddy_node_of(b, blk, order);
    bool f = buddy_bit(b, 2 * node), it = buddy_bit(b, 2 * node + 1);
    if (f || it) {
      tiling.emplace_back(order, blk, f);
      if (f) ++free_bits[order];
      expected_bits += (f ? 1 : 0) + (it ? 1 : 0);
      return true;
    }
    if (order == SHM_BUDDY_MIN_SHIFT) return false;  // split below the smallest block
    return visit(order - 1, blk) && visit(order - 1, blk + (1u << (order - 1)));
  };
  if (!visit(b->shift, 0)) return ::testing::AssertionFailure() << "status bits do not tile the pool";
  uint64_t set_bits = 0;
  for (uint32_t i = 0; i < b->status_bits_size; ++i) set_bits += static_cast<uint64_t>(__builtin_popcount(b->status_bits[i]));
  if (set_bits != expected_bits) {
    return ::testing::AssertionFailure() << set_bits << " status bits set, " << expected_bits << " expected";
  }
  for (uint32_t j = SHM_BUDDY_MIN_SHIFT; j <= b->shift; ++j) {
    if (listed[j] != free_bits[j]) {
      return ::testing::AssertionFailure() << "order " << j << ": " << listed[j] << " listed, " << free_bits[j]
                                           << " free bits";
    }
  }
  if (leaves != nullptr) *leaves = tiling;
  return ::testing::AssertionSuccess();
}

// A pool in a shared mapping, seen by forked children at the same address.
class ShmBuddy : public ::testing::Test {
 protected:
  void SetUp() override {
    shm_test::capture_start();
    g_buddy_restore_check_us = 500;
  }
  void TearDown() override {
    g_buddy_restore_check_us = 10000;
    g_buddy_test_record_hook = nullptr;
    if (region_ != nullptr) munmap(region_, region_size_);
  }
  shm_buddy_s *make_pool(uint32_t mem_size) {
    uint32_t total = buddy_total_size(nullptr, mem_size);
    region_size_ = total;
    region_ = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (region_ == MAP_FAILED) {
      region_ = nullptr;
      return nullptr;
    }
    return shm_buddy_new(mem_size, total, region_);
  }
  static int wait_child(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  void *region_ = nullptr;
  size_t region_size_ = 0;
};

TEST_F(ShmBuddy, PoolSizes) {
  struct Case {
    uint32_t mem_size;
    uint32_t total;
  };
  constexpr Case cases[] = {
      {64u << 20, 68162016},
      {64, 64 + 32 + 4576},
      {32, 32 + 32 + 4576},
      {33, 64 + 32 + 4576},
      {1u << 30, (1u << 30) + (1u << 24) + 4576},
      {31, 32 + 32 + 4576},
      {16, 0},
      {(1u << 30) + 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mem_size);
    shm_test::capture_start();
    EXPECT_EQ(buddy_total_size(nullptr, c.mem_size), c.total);
    EXPECT_EQ(count_lines("Error ocurrs at"), c.total == 0 ? 1 : 0);
  }
  char small[64];
  EXPECT_EQ(shm_buddy_new(64, sizeof(small), small), nullptr);
  EXPECT_EQ(shm_buddy_new(64, 8192, nullptr), nullptr);
}

TEST_F(ShmBuddy, SmallPoolOrdersSplitsAndJoins) {
  shm_buddy_s *b = make_pool(64);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(pool_ok(b));
  void *a = buddy_alloc(b, 1, 0);  // 1 + 16 rounds up to 32: one split of the root
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<mem_blk_hdr *>(a)->list_id, 5);
  void *c = buddy_alloc(b, 16, 0);  // 16 + 16 is exactly 32
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(static_cast<mem_blk_hdr *>(c)->list_id, 5);
  EXPECT_EQ(buddy_alloc(b, 1, 0), nullptr);
  ASSERT_TRUE(pool_ok(b));
  buddy_free(b, a, 0);
  buddy_free(b, c, 0);
  ASSERT_TRUE(pool_ok(b));
  // Two free buddies: the first search fails, the join pass merges them, the second finds the whole.
  void *whole = buddy_alloc(b, 48, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(static_cast<mem_blk_hdr *>(whole)->list_id, 6);
  EXPECT_EQ(whole, b->blk_start_addr);
  std::vector<Leaf> leaves;
  ASSERT_TRUE(pool_ok(b, &leaves));
  EXPECT_EQ(leaves, (std::vector<Leaf>{{6, 0, false}}));
  EXPECT_EQ(b->buddy_sem.value, 1);
  EXPECT_EQ(b->proc_id, -1);
}

TEST_F(ShmBuddy, RandomAllocFreeAgainstAModel) {
  shm_buddy_s *b = make_pool(1u << 20);
  ASSERT_NE(b, nullptr);
  std::mt19937 rng(7);
  std::map<uint8_t *, uint32_t> held;  // block start -> block size
  for (int op = 0; op < 6000; ++op) {
    if (!held.empty() && (rng() % 100 < 45 || held.size() > 400)) {
      auto it = held.begin();
      std::advance(it, rng() % held.size());
      buddy_free(b, it->first, 0);
      held.erase(it);
    } else {
      uint32_t size = 1 + rng() % (rng() % 8 == 0 ? 65536 : 2048);
      auto *p = static_cast<uint8_t *>(buddy_alloc(b, size, 0));
      if (p == nullptr) continue;
      uint32_t blk = 1u << reinterpret_cast<mem_blk_hdr *>(p)->list_id;
      ASSERT_GE(blk, size + 16);
      ASSERT_LT(blk / 2, std::max(size + 16, 32u));
      auto next = held.lower_bound(p);
      ASSERT_TRUE(next == held.end() || next->first >= p + blk) << "overlaps the next block";
      if (next != held.begin()) {
        auto prev = std::prev(next);
        ASSERT_LE(prev->first + prev->second, p) << "overlaps the previous block";
      }
      held[p] = blk;
    }
    if (op % 250 == 0) {
      std::vector<Leaf> leaves;
      ASSERT_TRUE(pool_ok(b, &leaves)) << op;
      size_t allocated = 0;
      for (const auto &l : leaves) allocated += std::get<2>(l) ? 0 : 1;
      ASSERT_EQ(allocated, held.size());
    }
  }
  for (auto &[p, size] : held) buddy_free(b, p, 0);
  ASSERT_TRUE(pool_ok(b));
  EXPECT_NE(buddy_alloc(b, (1u << 20) - 16, 0), nullptr) << "freed blocks join back to the whole pool";
}

TEST_F(ShmBuddy, RestoreLeavesALiveOrIdleHolderAlone) {
  shm_buddy_s *b = make_pool(4096);
  ASSERT_NE(b, nullptr);
  // A live holder keeps its lock.
  b->buddy_sem.value = 0;
  b->proc_id = 3;
  buddy_log_restore(b, 07ull << 9);
  EXPECT_EQ(b->buddy_sem.value, 0);
  // The master's own hold (-1) is released without undo.
  b->proc_id = -1;
  buddy_log_restore(b, 0);
  EXPECT_EQ(b->buddy_sem.value, 1);
  // A free lock is left as it is.
  buddy_log_restore(b, 0);
  EXPECT_EQ(b->buddy_sem.value, 1);
  ASSERT_TRUE(pool_ok(b));
}

TEST_F(ShmBuddy, ReclaimGivesBackChosenBlocks) {
  shm_buddy_s *b = make_pool(4096);
  ASSERT_NE(b, nullptr);
  void *keep = buddy_alloc(b, 100, 1);
  void *drop = buddy_alloc(b, 500, 2);
  ASSERT_NE(keep, nullptr);
  ASSERT_NE(drop, nullptr);
  static void *s_drop;
  s_drop = drop;
  buddy_reclaim_suspended_blocks(b, 0, [](shm_buddy_s *, uint32_t, uint32_t, void *blk, uint64_t) {
    return blk == s_drop ? 1 : 0;
  });
  std::vector<Leaf> leaves;
  ASSERT_TRUE(pool_ok(b, &leaves));
  int allocated = 0;
  for (const auto &l : leaves) allocated += std::get<2>(l) ? 0 : 1;
  EXPECT_EQ(allocated, 1);
  EXPECT_EQ(b->buddy_sem.value, 1);
}

TEST_F(ShmBuddy, ForeignOrDoubleFreeAborts) {
  shm_buddy_s *b = make_pool(4096);
  ASSERT_NE(b, nullptr);
  void *p = buddy_alloc(b, 8, 0);
  ASSERT_NE(p, nullptr);
  buddy_free(b, p, 0);
  auto to_stderr = [](const char *text, int) { fputs(text, stderr); };
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        buddy_free(b, p, 0);
      },
      "is not allocated");
  char heap[64] = {};
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        buddy_free(b, heap, 0);
      },
      "is not in the pool");
}

// --- deaths inside an operation ---

// The child's hook: die at the n-th record of the operation.
int g_kill_at = 0;
int g_records = 0;
void kill_hook(shm_buddy_s *, const shm_logrec_s *) {
  if (++g_records == g_kill_at) raise(SIGKILL);
}
// The parent's reference run: the tiling after each commit, by record position.
std::vector<std::pair<int, std::vector<Leaf>>> g_commits;
shm_buddy_s *g_ref_pool = nullptr;
void commit_hook(shm_buddy_s *b, const shm_logrec_s *rec) {
  ++g_records;
  if (rec->op != SHM_LOG_COMMIT) return;
  std::vector<Leaf> leaves;
  EXPECT_TRUE(pool_ok(b == g_ref_pool ? b : g_ref_pool, &leaves));
  g_commits.emplace_back(g_records, leaves);
}

// Runs `op` in a child killed at every record position in turn (or at the positions chosen); after each
// death the parent's restore must free the lock and leave the tiling of the last commit, and a new
// allocation must succeed.
void kill_at_every_record(shm_buddy_s *b, void *region, size_t size, const std::function<void()> &op,
                          std::vector<int> positions = {}) {
  std::vector<uint8_t> image(static_cast<uint8_t *>(region), static_cast<uint8_t *>(region) + size);
  std::vector<Leaf> initial;
  ASSERT_TRUE(pool_ok(b, &initial));
  g_commits.clear();
  g_records = 0;
  g_ref_pool = b;
  g_buddy_test_record_hook = commit_hook;
  op();
  g_buddy_test_record_hook = nullptr;
  int total = g_records;
  ASSERT_GT(total, 0);
  if (positions.empty()) {
    for (int k = 1; k <= total; ++k) positions.push_back(k);
  }
  std::erase_if(positions, [total](int k) { return k > total; });
  for (int k : positions) {
    SCOPED_TRACE(testing::Message() << "killed at record " << k << " of " << total);
    memcpy(region, image.data(), size);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_records = 0;
      g_kill_at = k;
      g_buddy_test_record_hook = kill_hook;
      op();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    buddy_log_restore(b, 0);
    EXPECT_EQ(b->buddy_sem.value, 1);
    std::vector<Leaf> leaves;
    ASSERT_TRUE(pool_ok(b, &leaves));
    const std::vector<Leaf> *expected = &initial;
    for (const auto &[pos, tiling] : g_commits) {
      if (pos <= k) expected = &tiling;
    }
    EXPECT_EQ(leaves, *expected);
    // A good allocation, where the pool has room for one.
    bool room = false;
    for (const auto &l : leaves) room = room || std::get<2>(l);
    if (room) {
      void *p = buddy_alloc(b, 1, 0);
      EXPECT_NE(p, nullptr);
      if (p != nullptr) buddy_free(b, p, 0);
      EXPECT_TRUE(pool_ok(b));
    }
  }
  memcpy(region, image.data(), size);
}

// The first small allocation in a 2 MiB pool splits 16 levels, more than one ring of records holds in a
// single transaction. Over 300 children are forked and killed, one per record: tens of seconds on a busy
// machine, nearly all of it process set-up and teardown.
TEST_F(ShmBuddy, DeathAtEveryRecordOfADeepSplit) {
  shm_buddy_s *b = make_pool(2u << 20);
  ASSERT_NE(b, nullptr);
  kill_at_every_record(b, region_, region_size_, [b] { buddy_alloc(b, 1, 4); });
  EXPECT_GT(g_commits.size(), 15u);
}

TEST_F(ShmBuddy, DeathAtEveryRecordOfAJoinAndAFree) {
  shm_buddy_s *b = make_pool(128);
  ASSERT_NE(b, nullptr);
  void *x = buddy_alloc(b, 1, 0);
  void *y = buddy_alloc(b, 1, 0);
  void *z = buddy_alloc(b, 40, 0);  // the upper half
  ASSERT_TRUE(x != nullptr && y != nullptr && z != nullptr);
  buddy_free(b, x, 0);
  buddy_free(b, y, 0);
  // Only a join of x and y serves 48 bytes.
  kill_at_every_record(b, region_, region_size_, [b] { buddy_alloc(b, 48, 5); });
  kill_at_every_record(b, region_, region_size_, [b, z] { buddy_free(b, z, 6); });
}

// The first small allocation of a 64 MiB pool (21 levels) killed at spread positions.
TEST_F(ShmBuddy, DeathInsideTheFirstSmallAllocationOf64MiB) {
  shm_buddy_s *b = make_pool(64u << 20);
  ASSERT_NE(b, nullptr);
  std::vector<int> positions;
  for (int k = 1; k < 440; k += 61) positions.push_back(k);
  positions.push_back(426);  // the last record: the commit of the final take
  kill_at_every_record(b, region_, region_size_, [b] { buddy_alloc(b, 1, 2); }, positions);
  EXPECT_EQ(g_commits.size(), 22u);
}

// A child allocating and freeing at random, killed from outside at random moments, many times (several
// seconds: a fork and a kill per round).
TEST_F(ShmBuddy, RandomKillsAreRepaired) {
  shm_buddy_s *b = make_pool(1u << 20);
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> image(static_cast<uint8_t *>(region_), static_cast<uint8_t *>(region_) + region_size_);
  std::mt19937 rng(99);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    if (round % 6 == 0) memcpy(region_, image.data(), region_size_);
    unsigned seed = rng();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::mt19937 r(seed);
      std::vector<void *> held;
      for (int i = 0; i < 200000; ++i) {
        if (!held.empty() && r() % 2 == 0) {
          size_t at = r() % held.size();
          buddy_free(b, held[at], 7);
          held[at] = held.back();
          held.pop_back();
        } else if (void *p = buddy_alloc(b, 1 + r() % 4000, 7)) {
          held.push_back(p);
        }
      }
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 3000));
    kill(pid, SIGKILL);
    wait_child(pid);
    buddy_log_restore(b, 0);
    ASSERT_EQ(b->buddy_sem.value, 1);
    ASSERT_TRUE(pool_ok(b));
    void *p = buddy_alloc(b, 64, 0);
    ASSERT_NE(p, nullptr);
    buddy_free(b, p, 0);
  }
}

}  // namespace
