// Pools, live-block walks, leak numbers, owners and contexts of the memory-pool library.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "tvax_fake_clock.h"
#include "tvmm.h"

namespace {

// Exercises the library through its public calls. The pool tests draw slab blocks until null comes
// back, then compare the number of blocks, used bytes and added ranges with sizes worked out by
// hand. The slab tests place hand-out times around the leak age and check that owners, walks and
// leak numbers follow live blocks; the last two cover contexts and the per-module byte counts.
// Each test frees its blocks before its slab, and its slab before its pool, because a pool with a
// slab cannot be destroyed.
constexpr uint64_t kMiB = 1ull << 20;

tvmm_pool_id_t make_pool(uint64_t reserve, uint64_t max, uint64_t step, tvmm_pool_range_handle_t h = nullptr) {
  tvmm_pool_param_t p;
  tvmm_pool_param_init(&p);
  strcpy(p.name, "test_pool");
  p.reserved_size = reserve;
  p.max_size = max;
  p.expand_size = step;
  p.expand_handle = h;
  return tvmm_pool_create_by_param(&p, 1, "test");
}

tvmm_slab_id_t pool_slab(tvmm_pool_id_t pool, uint64_t size, uint32_t align) {
  tvmm_slab_param_t p;
  memset(&p, 0, sizeof(p));
  // The init call sets only some of the fields, so the memset before it is what makes min_number
  // and the attributes 0.
  tvmm_slab_param_init(&p);
  strcpy(p.name, "pool_slab");
  p.object_size = size;
  // No practical limit on the slab's side, so that the pool decides when blocks run out.
  p.max_number = ~0ull;
  p.alignment = align;
  p.pool_id = pool;
  return tvmm_create_slab(&p, 1, "test");
}

// Shared by the tests that pass record_range; each clears it first, or it would count an earlier
// test's ranges.
std::vector<std::pair<void *, uint64_t>> g_ranges;
int32_t record_range(uint64_t, uint64_t, void *start, uint64_t len) {
  g_ranges.emplace_back(start, len);
  return 0;
}
int32_t refuse_range(uint64_t, uint64_t, void *, uint64_t) { return -1; }

TEST(TvmmPool, SlabsCarveTheReserveThenGrowInStepsUpToMax) {
  g_ranges.clear();
  tvmm_pool_id_t pool = make_pool(1 * kMiB, 3 * kMiB, 1 * kMiB, record_range);
  ASSERT_NE(0u, pool);
  void *start = nullptr;
  uint64_t len = 0;
  ASSERT_EQ(0, tvmm_pool_get_address(pool, 0, &start, &len));
  EXPECT_EQ(1 * kMiB, len);
  EXPECT_EQ(-1, tvmm_pool_get_address(pool, 1, &start, &len));  // the reserve is node 0's
  tvmm_slab_id_t slab = pool_slab(pool, 256 * 1024, 4096);
  ASSERT_NE(0u, slab);
  std::vector<void *> got;
  while (void *b = tvmm_slab_malloc(slab, 1, "test")) {
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 4096);
    got.push_back(b);
    // Ends the loop if the pool should ever grow without limit.
    ASSERT_LT(got.size(), 100u);
  }
  // The slab first asks for 16 blocks (4 MiB), which the pool cannot give, and falls back to one.
  // Doubling and falling back again, it adds chunks of 1, 2, 4, 1, 2, 1 and 1 blocks, 12 in all,
  // and the single blocks fill the tails that larger chunks left.
  EXPECT_EQ(12u, got.size());  // 3 MiB of 256 KiB blocks
  EXPECT_EQ(3 * kMiB, tvmm_pool_get_used_size(pool));
  EXPECT_EQ(2u, g_ranges.size());  // the two steps, not the reserve
  EXPECT_EQ(-1, tvmm_pool_destory(pool, 1, "test"));  // a slab still draws from it
  for (void *b : got) ASSERT_EQ(0, tvmm_slab_free(slab, b, 1, "test"));
  ASSERT_EQ(0, tvmm_destory_slab(slab, 1, "test"));
  EXPECT_EQ(0, tvmm_pool_destory(pool, 1, "test"));
}

TEST(TvmmPool, RangeRefusedByTheExpandHandleIsNotUsed) {
  tvmm_pool_id_t pool = make_pool(1 * kMiB, 4 * kMiB, 1 * kMiB, refuse_range);
  tvmm_slab_id_t slab = pool_slab(pool, 512 * 1024, 8);
  std::vector<void *> got;
  while (void *b = tvmm_slab_malloc(slab, 1, "test")) got.push_back(b);
  // Just the reserve's two 512 KiB blocks: every further range is mapped, refused by the handle
  // and unmapped again.
  EXPECT_EQ(2u, got.size());
  EXPECT_EQ(-1, tvmm_pool_expand(pool, kMiB));
  for (void *b : got) tvmm_slab_free(slab, b, 1, "test");
  tvmm_destory_slab(slab, 1, "test");
  tvmm_pool_destory(pool, 1, "test");
}

TEST(TvmmPool, ExpandGrowsBeyondMaxAndShowsTheRange) {
  g_ranges.clear();
  tvmm_pool_id_t pool = make_pool(1 * kMiB, 1 * kMiB, 1 * kMiB, record_range);
  ASSERT_EQ(0, tvmm_pool_expand(pool, 2 * kMiB + 1));
  ASSERT_EQ(1u, g_ranges.size());
  // 2 MiB + 1 byte is rounded up to the next page. Added to the 1 MiB reserve, this gives the new
  // maximum below.
  EXPECT_EQ(2 * kMiB + 4096, g_ranges[0].second);
  EXPECT_EQ(3 * kMiB + 4096, tvmm_pool_get_max_size(pool));
  tvmm_pool_destory(pool, 1, "test");
}

TEST(TvmmPool, BadParametersAndSegmentsAreRefused) {
  EXPECT_EQ(0u, make_pool(0, kMiB, kMiB));
  EXPECT_EQ(0u, make_pool(2 * kMiB, kMiB, kMiB));
  tvmm_pool_param_t p;
  tvmm_pool_param_init(&p);
  tvmm_pool_segment_info_t segs;
  memset(&segs, 0, sizeof(segs));
  EXPECT_EQ(0u, tvmm_pool_create_by_segment(&p, &segs, 1, "test"));  // no segment
  segs.segment_num = 65;
  EXPECT_EQ(0u, tvmm_pool_create_by_segment(&p, &segs, 1, "test"));
}

TEST(TvmmPool, SegmentPoolServesFromTheSegmentsOnly) {
  // Page-aligned, so that 4096-aligned blocks leave no gap at the start: 64 KiB holds four blocks
  // of 16 KiB and 32 KiB holds two, the six expected below.
  alignas(4096) static char a[64 * 1024], b[32 * 1024];
  tvmm_pool_param_t p;
  tvmm_pool_param_init(&p);
  tvmm_pool_segment_info_t segs;
  memset(&segs, 0, sizeof(segs));
  segs.segments[0] = {1, 0, a, sizeof(a)};
  segs.segments[1] = {1, 1, b, sizeof(b)};
  segs.segment_num = 2;
  tvmm_pool_id_t pool = tvmm_pool_create_by_segment(&p, &segs, 1, "test");
  ASSERT_NE(0u, pool);
  EXPECT_EQ(sizeof(a) + sizeof(b), tvmm_pool_get_max_size(pool));
  void *start = nullptr;
  uint64_t len = 0;
  ASSERT_EQ(0, tvmm_pool_get_address(pool, 1, &start, &len));
  EXPECT_EQ(static_cast<void *>(b), start);
  tvmm_slab_id_t slab = pool_slab(pool, 16 * 1024, 4096);
  std::vector<void *> got;
  while (void *o = tvmm_slab_malloc(slab, 1, "test")) {
    char *c = static_cast<char *>(o);
    EXPECT_TRUE((c >= a && c < a + sizeof(a)) || (c >= b && c < b + sizeof(b)));
    got.push_back(o);
  }
  EXPECT_EQ(6u, got.size());
  for (void *o : got) tvmm_slab_free(slab, o, 1, "test");
  tvmm_destory_slab(slab, 1, "test");
  EXPECT_EQ(0, tvmm_pool_destory(pool, 1, "test"));
}

int32_t collect(void *obj, void *ctx) {
  static_cast<std::vector<void *> *>(ctx)->push_back(obj);
  return 0;
}
// Counts its calls in ctx and asks to stop at the second, so a walk over three live blocks must
// end early and return -1.
int32_t stop_at_second(void *, void *ctx) { return ++*static_cast<int *>(ctx) == 2 ? -1 : 0; }

TEST(TvmmSlabLive, WalkLeakNumberAndOwnerFollowLiveBlocksOnly) {
  tvax_test::FakeClock clock;
  tvmm_set_leak_age_ms(1000);
  // Pool id 0 makes the slab map its chunks itself.
  tvmm_slab_id_t slab = pool_slab(0, 64, 8);
  void *old1 = tvmm_slab_malloc(slab, 7, "test");
  void *old2 = tvmm_slab_malloc(slab, 7, "test");
  void *gone = tvmm_slab_malloc(slab, 7, "test");
  ASSERT_EQ(0, tvmm_slab_free(slab, gone, 7, "test"));
  // Brings the two old blocks to exactly the leak age, which already counts as leaked; the block
  // taken next has age 0.
  clock.advance_ns(1000ull * 1000000ull);
  void *fresh = tvmm_slab_malloc(slab, 8, "test");
  EXPECT_EQ(2u, tvmm_slab_get_leak_number(slab));
  std::vector<void *> seen;
  ASSERT_EQ(0, tvmm_slab_traverse_object(slab, collect, &seen));
  EXPECT_EQ(3u, seen.size());
  int calls = 0;
  EXPECT_EQ(-1, tvmm_slab_traverse_object(slab, stop_at_second, &calls));
  EXPECT_EQ(2, calls);
  EXPECT_EQ(7, tvmm_object_get_owner(slab, old1));
  ASSERT_EQ(0, tvmm_object_update_owner(slab, old1, 91, "test"));
  EXPECT_EQ(91, tvmm_object_get_owner(slab, old1));
  // One byte into a block is not a block start, so no record is found for it.
  EXPECT_EQ(-1, tvmm_object_update_owner(slab, static_cast<char *>(old1) + 1, 91, "test"));
  for (void *b : {old1, old2, fresh}) tvmm_slab_free(slab, b, 1, "test");
  EXPECT_EQ(-1, tvmm_object_update_owner(slab, old1, 91, "test"));  // no longer live
  EXPECT_EQ(0u, tvmm_slab_get_leak_number(slab));
  tvmm_destory_slab(slab, 1, "test");
  // The leak age holds for the whole process, so the initial value is put back for later tests.
  tvmm_set_leak_age_ms(600000);
}

// A block's owner and hand-out time share one record: the caller's time is the one leak numbers read,
// an owner update keeps it, and each block's record is its own, across growth steps and block sizes.
TEST(TvmmSlabLive, CallersStampAndOwnerPerBlock) {
  tvax_test::FakeClock clock;
  tvmm_set_leak_age_ms(1000);
  const uint64_t t = clock.now_ns();
  tvmm_slab_id_t slab = pool_slab(0, 64, 8);
  // One block is exactly 1000 ms old and the other 999 ms, so only the first counts as leaked
  // until the clock moves on by 1 ms.
  void *old = tvmm_slab_malloc_at(slab, 7, "test", t - 1000ull * 1000000ull);
  void *young = tvmm_slab_malloc_at(slab, 9, "test", t - 999ull * 1000000ull);
  EXPECT_EQ(1u, tvmm_slab_get_leak_number(slab));
  ASSERT_EQ(0, tvmm_object_update_owner(slab, old, 91, "test"));
  EXPECT_EQ(91, tvmm_object_get_owner(slab, old));
  EXPECT_EQ(9, tvmm_object_get_owner(slab, young));
  EXPECT_EQ(1u, tvmm_slab_get_leak_number(slab)) << "an owner update keeps the stamp";
  clock.advance_ns(1000000ull);
  EXPECT_EQ(2u, tvmm_slab_get_leak_number(slab));
  ASSERT_EQ(0, tvmm_slab_free(slab, old, 1, "test"));
  EXPECT_EQ(1u, tvmm_slab_get_leak_number(slab));
  // Freeing sets the whole record to 0, so the owner is gone together with the time.
  EXPECT_EQ(-1, tvmm_object_get_owner(slab, old));
  tvmm_slab_free(slab, young, 1, "test");
  tvmm_destory_slab(slab, 1, "test");
  tvmm_set_leak_age_ms(600000);

  // All are multiples of 8, so the default alignment adds no padding, and all but the first are
  // not powers of two, which puts the step from offset to record index to the test.
  for (uint64_t size : {8ull, 24ull, 72ull, 1032ull, 4104ull, 65544ull}) {
    SCOPED_TRACE(size);
    tvmm_slab_param_t p;
    memset(&p, 0, sizeof(p));
    tvmm_slab_param_init(&p);
    strcpy(p.name, "owners");
    p.object_size = size;
    // Starting from 3, the chunks hold 3, 6, 12, 24, 48 and 96 blocks, and the last is cut to 11
    // to end at 200, so the owners are spread over seven chunks.
    p.min_number = 3;
    p.max_number = 200;
    tvmm_slab_id_t s = tvmm_create_slab(&p, 1, "test");
    ASSERT_NE(0u, s);
    std::vector<void *> held;
    for (uint32_t i = 0; i < 200; ++i) {
      held.push_back(tvmm_slab_malloc(s, 1000 + i, "test"));
      ASSERT_NE(nullptr, held.back());
    }
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(static_cast<int32_t>(1000 + i), tvmm_object_get_owner(s, held[i]));
    // Freeing every second block checks that clearing one record leaves its neighbours' owners
    // alone.
    for (uint32_t i = 0; i < 200; i += 2) ASSERT_EQ(0, tvmm_slab_free(s, held[i], 1, "test"));
    std::vector<void *> seen;
    ASSERT_EQ(0, tvmm_slab_traverse_object(s, collect, &seen));
    EXPECT_EQ(100u, seen.size());
    for (uint32_t i = 1; i < 200; i += 2) EXPECT_EQ(static_cast<int32_t>(1000 + i), tvmm_object_get_owner(s, held[i]));
    for (uint32_t i = 1; i < 200; i += 2) tvmm_slab_free(s, held[i], 1, "test");
    tvmm_destory_slab(s, 1, "test");
  }
}

TEST(TvmmContext, BlocksComeFromStepsAndGoTogether) {
  tvmm_context_id_t ctx = tvmm_context_create(4096, 8192, "ctx", 1, "test");
  ASSERT_NE(0u, ctx);
  void *a = tvmm_context_malloc(ctx, 4000, 1, "test");
  void *b = tvmm_context_malloc(ctx, 100000, 1, "test");  // larger than a step
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 16);
  // Writes the whole block, which would fault if the area were only one step long.
  memset(b, 1, 100000);
  EXPECT_EQ(nullptr, tvmm_context_malloc(ctx, 0, 1, "test"));
  EXPECT_EQ(0, tvmm_context_destory(ctx, 1, "test"));
  // Ids count upward and are not handed out again, so a destroyed context stays unknown.
  EXPECT_EQ(-1, tvmm_context_destory(ctx, 1, "test"));
  EXPECT_EQ(nullptr, tvmm_context_malloc(ctx, 16, 1, "test"));
  tvmm_context_id_t empty = tvmm_context_create(0, 0, "ctx", 1, "test");  // nothing mapped until asked
  ASSERT_NE(0u, empty);
  // 5000 is rounded to 5008, more than the one-page step, so an area of 8192 bytes is mapped.
  EXPECT_NE(nullptr, tvmm_context_malloc(empty, 5000, 1, "test"));
  EXPECT_EQ(0, tvmm_context_destory(empty, 1, "test"));
}

TEST(TvmmDynamic, BytesAreCountedPerModule) {
  // The count belongs to the process, so the test compares with its starting value. Only requested
  // bytes count: 1000 + 24 gives 1024, without the headers.
  uint64_t before = tvmm_module_dynamic_used(45);
  void *p = tvmm_malloc(1000, 45, "test");
  void *q = tvmm_malloc(24, 45, "test");
  EXPECT_EQ(before + 1024, tvmm_module_dynamic_used(45));
  tvmm_free(p, 45, "test");
  EXPECT_EQ(before + 24, tvmm_module_dynamic_used(45));
  tvmm_free(q, 45, "test");
  EXPECT_EQ(before, tvmm_module_dynamic_used(45));
}

}  // namespace
