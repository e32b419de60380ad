// The slab allocator of a pool: the size classes, the one slab per class under racing first requests,
// the retry of a failed creation, the leak sum and the walk.
#include "mem/nrv_pool_allocator.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "mem/nrv_mem_traverse.h"
#include "mem/nrv_mem_test_pools.h"
#include "om/nrv_frm_test_log.h"

using namespace nrv_frm;

namespace {

TEST(PoolAllocatorClass, SizesMapToTheirClasses) {
  struct Case {
    nrv_u64 need, idx, size;
  };
  const Case cases[] = {
      {1, 0, 1},          {2, 1, 2},           {3, 2, 4},           {4096, 12, 4096},        {4097, 13, 8192},
      {65536, 16, 65536}, {65537, 21, 131072}, {524288, 27, 524288}, {524289, 34, 655360},
      {71565312, 575, 71565312},
  };
  for (const Case &c : cases) {
    nrv_u64 size = 0, idx = 0;
    ASSERT_EQ(0, nrv_get_slab_idx_and_size(c.need, &size, &idx)) << c.need;
    EXPECT_EQ(c.idx, idx) << c.need;
    EXPECT_EQ(c.size, size) << c.need;
  }
  nrv_u64 size = 0, idx = 0;
  EXPECT_EQ(-1, nrv_get_slab_idx_and_size(71565313, &size, &idx));
}

struct PoolAllocator : ::testing::Test {
  void SetUp() override {
    tvmm_pool_param_t p;
    tvmm_pool_param_init(&p);
    strcpy(p.name, "alloc_test");
    p.reserved_size = 8 << 20;
    p.max_size = 64 << 20;
    pool = tvmm_pool_create_by_param(&p, 1, "test");
    ASSERT_NE(0u, pool);
    ASSERT_EQ(0, nrv_pool_allocator_init(&a, nullptr, "nor_0", pool, NRV_POOL_TYPE_NORMAL, 0x8000, 8));
  }
  nrv_mem_test::MemLog log;
  tvmm_pool_id_t pool = 0;
  nrv_pool_allocator_t a;
};

TEST_F(PoolAllocator, RefusedSizeLeavesTheIndexAndGivesNoSlab) {
  tvmm_slab_id_t slab = 99;
  nrv_u64 idx = 7;
  EXPECT_EQ(nullptr, nrv_pool_allocator_malloc(&a, 71565313, 16, &slab, &idx, 5, "test"));
  EXPECT_EQ(0u, slab);
  EXPECT_EQ(7u, idx);
}

TEST_F(PoolAllocator, SlabCarriesClassPlusHeadAndNamedAfterThePool) {
  tvmm_slab_id_t slab = 0;
  nrv_u64 idx = 0;
  void *obj = nrv_pool_allocator_malloc(&a, 3000, 16, &slab, &idx, 5, "test");
  ASSERT_NE(nullptr, obj);
  EXPECT_EQ(12u, idx);
  EXPECT_EQ(slab, a.slab_table[12].slab_id);
  EXPECT_EQ(4096u + 16, a.slab_table[12].object_size);
  tvmm_slab_info_t info;
  ASSERT_EQ(0, tvmm_slab_get_info(slab, &info));
  EXPECT_EQ(4112u, info.object_size);
  EXPECT_EQ(5, tvmm_object_get_owner(slab, obj));
  log.clear();
  nrv_pool_allocator_usage_dump(&a);
  EXPECT_EQ(1u, log.count("slab nor_0_4112("));
  EXPECT_EQ(0, tvmm_slab_free(slab, obj, 5, "test"));
}

TEST_F(PoolAllocator, RacingFirstRequestsMakeOneSlab) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<tvmm_slab_id_t> seen(kThreads);
  std::vector<void *> objs(kThreads);
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      nrv_u64 idx = 0;
      objs[t] = nrv_pool_allocator_malloc(&a, 200, 16, &seen[t], &idx, 5, "test");
    });
  }
  for (std::thread &t : threads) t.join();
  std::set<tvmm_slab_id_t> slabs(seen.begin(), seen.end());
  ASSERT_EQ(1u, slabs.size());
  EXPECT_EQ(*slabs.begin(), a.slab_table[8].slab_id);
  std::set<void *> distinct(objs.begin(), objs.end());
  EXPECT_EQ(static_cast<size_t>(kThreads), distinct.size());
  EXPECT_EQ(0u, distinct.count(nullptr));
  for (void *o : objs) tvmm_slab_free(a.slab_table[8].slab_id, o, 5, "test");
}

TEST_F(PoolAllocator, FailedCreationIsTriedAgainNextTime) {
  a.pool_id = 0xdead;  // the library refuses a slab over an unknown pool
  tvmm_slab_id_t slab = 1;
  nrv_u64 idx = 0;
  EXPECT_EQ(nullptr, nrv_pool_allocator_malloc(&a, 64, 16, &slab, &idx, 5, "test"));
  EXPECT_EQ(0u, slab);
  EXPECT_EQ(0u, a.slab_table[6].slab_id);
  a.pool_id = pool;
  void *obj = nrv_pool_allocator_malloc(&a, 64, 16, &slab, &idx, 5, "test");
  ASSERT_NE(nullptr, obj);
  EXPECT_NE(0u, a.slab_table[6].slab_id);
  tvmm_slab_free(slab, obj, 5, "test");
}

TEST_F(PoolAllocator, LeakSumAddsOntoTheGivenValueLargestClassFirst) {
  tvmm_set_leak_age_ms(0);  // every live object counts as leaked
  nrv_u64 sum = 0;
  EXPECT_EQ(0, nrv_pool_allocator_leak_check(&a, &sum, 0));  // no slab yet
  tvmm_slab_id_t slab = 0;
  nrv_u64 idx = 0;
  void *small = nrv_pool_allocator_malloc(&a, 100, 16, &slab, &idx, 5, "test");
  tvmm_slab_id_t big_slab = 0;
  void *big = nrv_pool_allocator_malloc(&a, 70000, 16, &big_slab, &idx, 5, "test");
  sum = 1000;
  EXPECT_EQ(0, nrv_pool_allocator_leak_check(&a, &sum, 1000000));
  EXPECT_EQ(1000u + 144 + 131088, sum);
  sum = 0;
  EXPECT_EQ(1, nrv_pool_allocator_leak_check(&a, &sum, 131088));
  EXPECT_EQ(131088u, sum);  // the small class was not reached
  sum = 0;
  EXPECT_EQ(1, nrv_pool_allocator_leak_check(&a, &sum, 0));
  tvmm_slab_free(slab, small, 5, "test");
  tvmm_slab_free(big_slab, big, 5, "test");
  tvmm_set_leak_age_ms(600000);
}

int g_visits;
tvmm_slab_id_t g_visits_fail_slab;
nrv_int fail_in_second_slab(void *, void *context) {
  ++g_visits;
  return static_cast<nrv_obj_handler_t *>(context)->slab_id == g_visits_fail_slab ? -1 : 0;
}

TEST_F(PoolAllocator, WalkSetsTheSlabAndStopsAtTheFirstFailingOne) {
  std::vector<std::pair<tvmm_slab_id_t, void *>> live;
  for (nrv_u64 size : {8, 64, 512}) {
    tvmm_slab_id_t slab = 0;
    nrv_u64 idx = 0;
    live.emplace_back(slab, nrv_pool_allocator_malloc(&a, size, 16, &slab, &idx, 5, "test"));
    live.back().first = slab;
  }
  nrv_obj_handler_t ctx{};
  g_visits = 0;
  g_visits_fail_slab = live[1].first;
  log.fresh();
  log.clear();
  EXPECT_EQ(-1, nrv_pool_allocator_object_traverse(&a, fail_in_second_slab, &ctx));
  EXPECT_EQ(2, g_visits);  // the class of 512 was not visited
  EXPECT_EQ(1u, log.count("Tvmm allocator object traverse failed"));
  g_visits_fail_slab = 0;
  g_visits = 0;
  EXPECT_EQ(0, nrv_pool_allocator_object_traverse(&a, fail_in_second_slab, &ctx));
  EXPECT_EQ(3, g_visits);
  for (auto &l : live) tvmm_slab_free(l.first, l.second, 5, "test");
}

}  // namespace
