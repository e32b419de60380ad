// CM memory: pool and LV requests, registration edges, the process kind, "mem show" and the leak tests.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "cm_mem.h"
#include "cm_test_util.h"
#include "dbg.h"
#include "tvax_fake_clock.h"

namespace {

bool all_zero(const void *p, size_t n) {
  const auto *c = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) {
    if (c[i] != 0) return false;
  }
  return true;
}

TEST(CmMemPool, RequestsByPoolId) {
  cm_test::FreshClock fresh_clock;
  cm_test::CmMemory mem({cm_test::pool(CM_MPOOL_cm_kv_s, "cm_kv_s", 16, 4, 8, 0),
                         cm_test::pool(CM_MPOOL_ls_view, "ls_view", 16, 4, 8, 1)});
  ASSERT_TRUE(mem.ok());
  struct Case {
    const char *name;
    u32 pool_id;
    size_t size;
    bool served;
    const char *line;
  } cases[] = {
      {"exact size", CM_MPOOL_cm_kv_s, 16, true, nullptr},
      {"smaller without multiuse", CM_MPOOL_cm_kv_s, 10, false, "CM_MEM: size error! size=10, fixsize=16"},
      {"smaller with multiuse", CM_MPOOL_ls_view, 10, true, nullptr},
      {"larger with multiuse", CM_MPOOL_ls_view, 17, false, "CM_MEM: size error! size=17, fixsize=16"},
      {"pool nobody registered", CM_MPOOL_ls_array, 16, false, "CM_MEM: pool id(1) error! RequestsByPoolId"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cm_test::CmLog log;
    void *p = __cm_mem_malloc("RequestsByPoolId", 10, c.pool_id, c.size);
    EXPECT_EQ(c.served, p != nullptr);
    if (p != nullptr) {
      EXPECT_TRUE(all_zero(p, 16)) << "the whole block, not only the size asked for";
      memset(p, 0xEE, 16);
      __cm_mem_free("RequestsByPoolId", 11, c.pool_id, p);
    }
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log.count(c.line));
    }
  }
  // A pool is exhausted at maxnum, without a fallback; a freed block comes back zeroed.
  std::vector<void *> held;
  for (int i = 0; i < 8; ++i) held.push_back(cm_mem_malloc(CM_MPOOL_cm_kv_s, 16));
  cm_test::CmLog log;
  EXPECT_EQ(nullptr, cm_mem_malloc(CM_MPOOL_cm_kv_s, 16));
  EXPECT_EQ(1u, log.count("CM_MEM: alloc mem fail, TestBody:"));
  CM_UMM_MEM_INFO_S *info = cm_find_mem_info_by_index(CM_MPOOL_cm_kv_s);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(8, cm_memStatRead(info).burst);
  EXPECT_EQ(8, cm_memStatRead(info).burstMax);
  EXPECT_EQ(9, cm_memStatRead(info).total);  // the exact-size case's block counts too
  for (void *p : held) cm_mem_free(CM_MPOOL_cm_kv_s, p);
  EXPECT_EQ(0, cm_memStatRead(info).burst);
  EXPECT_EQ(8, cm_memStatRead(info).burstMax);
}

TEST(CmMemLv, ClassPicksAndSpills) {
  cm_test::FreshClock fresh_clock;
  cm_test::CmMemory mem({}, 4);
  ASSERT_TRUE(mem.ok());
  struct Case {
    u64 size;
    u64 prefix;  // the class index written in front of the block
  } cases[] = {{0, 0}, {64, 0}, {65, 1}, {256, 1}, {257, 2}, {4096, 3}, {4097, 4}, {131072, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    auto *p = static_cast<char *>(cm_mem_malloc_lv(c.size));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.prefix, *reinterpret_cast<u64 *>(p - 8));
    EXPECT_TRUE(all_zero(p, mem.lv(static_cast<u32>(c.prefix)).fixsize - 8));
    cm_mem_free_lv(p);
  }
  // With the smallest fitting class exhausted (4 blocks), the next class serves, with one line.
  cm_test::CmLog log;
  std::vector<void *> held;
  for (int i = 0; i < 4; ++i) held.push_back(cm_mem_malloc_lv(64));
  void *spilled = cm_mem_malloc_lv(64);
  ASSERT_NE(nullptr, spilled);
  EXPECT_EQ(1u, *reinterpret_cast<u64 *>(static_cast<char *>(spilled) - 8));
  EXPECT_EQ(1u, log.count("CM_MEM: alloc from (lv_64) failed, alloc size(64), used (4) TestBody:"));
  EXPECT_EQ(1, cm_memStatRead(&mem.lv(1)).burst);
  cm_mem_free_lv(spilled);
  EXPECT_EQ(0, cm_memStatRead(&mem.lv(1)).burst);
  for (void *p : held) cm_mem_free_lv(p);

  log.clear();
  EXPECT_EQ(nullptr, cm_mem_malloc_lv(131073));
  EXPECT_EQ(1u, log.count("CM_MEM: alloc fail,TestBody:"));
  EXPECT_EQ(1u, log.count(":131073"));

  // A prefix at or beyond the class count is refused.
  log.clear();
  alignas(8) char fake[16] = {};
  *reinterpret_cast<u64 *>(fake) = 6;
  __cm_mem_free_lv("ClassPicksAndSpills", 99, fake + 8);
  EXPECT_EQ(1u, log.count("CM_MEM: invalid pool_id, ClassPicksAndSpills:99:6"));
}

// Classes of any size in any order, a gap among them, one beyond the start table's 64 KiB: every size
// picks the first class in table order whose fixsize - 8 holds it, as a scan of all classes does.
TEST(CmMemLv, EverySizePicksTheFirstClassThatHoldsIt) {
  cm_test::FreshClock fresh_clock;
  std::vector<CM_UMM_MEM_INFO_S> lv = {cm_test::pool(0, "lv_a", 100, 1, 2), cm_test::pool(1, "lv_gap", 0, 0, 0),
                                       cm_test::pool(2, "lv_b", 60, 1, 2),  cm_test::pool(3, "lv_c", 301, 1, 2),
                                       cm_test::pool(4, "lv_d", 90, 1, 2),  cm_test::pool(5, "lv_e", 65545, 1, 2),
                                       cm_test::pool(6, "lv_f", 70001, 1, 2)};
  ASSERT_EQ(0, cm_init_lv_mem_info(lv.data(), static_cast<u32>(lv.size())));
  std::vector<u64> sizes;
  for (u64 n = 0; n <= 400; ++n) sizes.push_back(n);
  for (u64 n : {65527ull, 65528ull, 65529ull, 65536ull, 65537ull, 65538ull, 69992ull, 69993ull, 69994ull}) {
    sizes.push_back(n);
  }
  for (u64 n : sizes) {
    SCOPED_TRACE(n);
    u64 want = lv.size();
    for (u64 i = 0; i < lv.size() && want == lv.size(); ++i) {
      if (lv[i].fixsize != 0 && lv[i].fixsize - 8 >= n) want = i;
    }
    auto *p = static_cast<char *>(cm_mem_malloc_lv(n));
    if (want == lv.size()) {
      EXPECT_EQ(nullptr, p);
      continue;
    }
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(want, *reinterpret_cast<u64 *>(p - 8));
    cm_mem_free_lv(p);
  }
  cm_fini_mem_info();
}

// An LV block is charged to the CM module and handed out at the allocation's start: the time its
// slow-allocation check read first is the one the slab's leak number reads.
TEST(CmMemLv, BlocksCarryTheirOwnerAndTheAllocationStart) {
  cm_test::CmMemory mem({}, 64);
  ASSERT_TRUE(mem.ok());
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  const u64 t = clock.now_ns() + 1000000000ull, ms = 1000000ull;
  clock.push_readings({t, t + 5 * ms});
  auto *p = static_cast<char *>(cm_mem_malloc_lv(100));
  ASSERT_NE(nullptr, p);
  const tvmm_slab_id_t slab = mem.lv(1).memPoolId;
  EXPECT_EQ(static_cast<int32_t>(CM_MODULE_ID), tvmm_object_get_owner(slab, p - 8));
  tvmm_set_leak_age_ms(1000);
  clock.set_ns(t + 999 * ms);
  EXPECT_EQ(0u, tvmm_slab_get_leak_number(slab));
  clock.set_ns(t + 1000 * ms);
  EXPECT_EQ(1u, tvmm_slab_get_leak_number(slab));
  cm_mem_free_lv(p);
  EXPECT_EQ(0u, tvmm_slab_get_leak_number(slab));
  EXPECT_EQ(-1, tvmm_object_get_owner(slab, p - 8));
  tvmm_set_leak_age_ms(600000);
}

// LV classes count per thread: the figures read are the sum over threads, blocks returned by another
// thread than took them included, and ended threads' counts stay in them.
TEST(CmMemLv, CountsOfManyThreadsAddUp) {
  cm_test::FreshClock fresh_clock;
  cm_test::CmMemory mem({}, 1024);
  ASSERT_TRUE(mem.ok());
  CM_UMM_MEM_INFO_S &lv64 = mem.lv(0);

  // A thread's peak counts without any read in between.
  std::thread([] {
    std::vector<void *> held;
    for (int i = 0; i < 30; ++i) held.push_back(cm_mem_malloc_lv(64));
    for (void *p : held) cm_mem_free_lv(p);
  }).join();
  CM_UMM_MEM_COUNT_S n = cm_memStatRead(&lv64);
  EXPECT_EQ(30, n.total);
  EXPECT_EQ(0, n.burst);
  EXPECT_EQ(30, n.burstMax);

  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::vector<void *>> held(kThreads);
  std::barrier all_hold(kThreads + 1);
  std::barrier read_done(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) held[t].push_back(cm_mem_malloc_lv(64));
      all_hold.arrive_and_wait();
      read_done.arrive_and_wait();
      for (void *p : held[(t + 1) % kThreads]) cm_mem_free_lv(p);  // the neighbour's blocks
    });
  }
  all_hold.arrive_and_wait();
  n = cm_memStatRead(&lv64);
  EXPECT_EQ(30 + kThreads * kEach, n.total);
  EXPECT_EQ(kThreads * kEach, n.burst);
  EXPECT_EQ(kThreads * kEach, n.burstMax);
  read_done.arrive_and_wait();
  for (std::thread &t : threads) t.join();
  for (const std::vector<void *> &h : held) {
    for (void *p : h) EXPECT_NE(nullptr, p);
  }
  n = cm_memStatRead(&lv64);
  EXPECT_EQ(30 + kThreads * kEach, n.total);
  EXPECT_EQ(0, n.burst) << "every block came back, whichever thread returned it";
  EXPECT_EQ(kThreads * kEach, n.burstMax);

  // This thread's own counts join those the ended threads left.
  void *p = cm_mem_malloc_lv(64);
  EXPECT_EQ(1, cm_memStatRead(&lv64).burst);
  cm_mem_free_lv(p);
  EXPECT_EQ(31 + kThreads * kEach, cm_memStatRead(&lv64).total);

  // At teardown the table keeps the figures; a table registered next starts from 0.
  ASSERT_EQ(0, cm_fini_mem_info());
  EXPECT_EQ(31 + kThreads * kEach, tvax_atomic64_read(&lv64.stat.total));
  EXPECT_EQ(0, tvax_atomic64_read(&lv64.stat.burst));
  EXPECT_EQ(kThreads * kEach, tvax_atomic64_read(&lv64.stat.burstMax));
  cm_test::CmMemory again({}, 1024);
  ASSERT_TRUE(again.ok());
  n = cm_memStatRead(&again.lv(0));
  EXPECT_EQ(0, n.total);
  EXPECT_EQ(0, n.burst);
  EXPECT_EQ(0, n.burstMax);
}

TEST(CmMemRegistry, GroupsLvTableOverridesAndTeardown) {
  cm_test::FreshClock fresh_clock;
  cm_test::CmLog log;
  EXPECT_EQ(-1, cm_init_mem_info(nullptr));
  CM_UMM_MEM_GROUP_S empty = {9, 0, nullptr};
  EXPECT_EQ(-1, cm_init_mem_info(&empty));
  EXPECT_EQ(2u, log.count("or group_info->mem_info is null."));

  // Overrides: each record finds its pool by idx; one that finds none fails after those before it.
  std::vector<CM_UMM_MEM_INFO_S> table = {cm_test::pool(40, "p40", 32, 1, 2), cm_test::pool(41, "p41", 32, 1, 2)};
  CM_UMM_MEM_SPEC_S specs[] = {{41, 3, 30}, {42, 5, 50}};
  EXPECT_EQ(-1, cm_reset_mem_spec(specs, 2, table.data(), 2));
  EXPECT_EQ(3u, table[1].minnum);
  EXPECT_EQ(30u, table[1].maxnum);
  EXPECT_EQ(1u, log.count("CM_MEM: find failed, i(1), j(2), idx(42), num(2), mem_array_len(2)."));

  // Five groups fit; a sixth is refused.
  std::vector<std::vector<CM_UMM_MEM_INFO_S>> tables;
  std::vector<CM_UMM_MEM_GROUP_S> groups(6);
  for (u32 g = 0; g < 6; ++g) tables.push_back({cm_test::pool(50 + g, "grp", 64, 1, 4)});
  for (u32 g = 0; g < 5; ++g) {
    groups[g] = {g, 1, tables[g].data()};
    ASSERT_EQ(0, cm_init_mem_info(&groups[g])) << g;
  }
  EXPECT_EQ(0xFFFFFFFFu, cm_find_reg_mem_array_pos());
  groups[5] = {5, 1, tables[5].data()};
  log.clear();
  EXPECT_EQ(-1, cm_init_mem_info(&groups[5]));
  EXPECT_EQ(1u, log.count("CM_MEM: group array is full."));
  EXPECT_EQ(1u, log.count("CM_MEM: find position failed."));
  EXPECT_EQ(0u, tables[5][0].memPoolId);
  EXPECT_NE(nullptr, cm_find_mem_info_by_index(54));

  // One LV table at a time.
  std::vector<CM_UMM_MEM_INFO_S> lv1 = {cm_test::pool(0, "lv1", 72, 1, 4)};
  std::vector<CM_UMM_MEM_INFO_S> lv2 = {cm_test::pool(0, "lv2", 136, 1, 4)};
  ASSERT_EQ(0, cm_init_lv_mem_info(lv1.data(), 1));
  log.clear();
  EXPECT_EQ(-1, cm_init_lv_mem_info(lv2.data(), 1));
  EXPECT_EQ(1u, log.count("CM_MEM: has register lv mem."));
  EXPECT_EQ(0u, lv2[0].memPoolId);
  void *p = cm_mem_malloc_lv(64);
  EXPECT_NE(nullptr, p);
  cm_mem_free_lv(p);

  // Teardown empties the registry; requests then fail with their lines until tables come again.
  EXPECT_EQ(0, cm_fini_mem_info());
  EXPECT_EQ(0u, cm_find_reg_mem_array_pos());
  EXPECT_EQ(nullptr, cm_find_mem_info_by_index(54));
  EXPECT_EQ(0u, tables[0][0].memPoolId);
  EXPECT_EQ(0u, lv1[0].memPoolId);
  log.clear();
  EXPECT_EQ(nullptr, cm_mem_malloc_lv(8));
  EXPECT_EQ(1u, log.count("CM_MEM: alloc fail,"));
}

TEST(CmMemRegistry, ASlabThatCannotBeMadeTearsDownTheRegistered) {
  cm_test::FreshClock fresh_clock;
  std::vector<CM_UMM_MEM_INFO_S> good = {cm_test::pool(60, "good", 64, 1, 4)};
  CM_UMM_MEM_GROUP_S g1 = {1, 1, good.data()};
  ASSERT_EQ(0, cm_init_mem_info(&g1));
  // max below min: the library refuses the slab.
  std::vector<CM_UMM_MEM_INFO_S> bad = {cm_test::pool(61, "fine", 64, 1, 4), cm_test::pool(62, "bad", 64, 5, 4)};
  CM_UMM_MEM_GROUP_S g2 = {2, 2, bad.data()};
  cm_test::CmLog log;
  EXPECT_EQ(-1, cm_init_mem_info(&g2));
  EXPECT_EQ(1u, log.count("CM_MEM: create mem pool name(bad) failed, size(64) min(5) max(4)"));
  EXPECT_EQ(0u, bad[0].memPoolId);
  EXPECT_EQ(nullptr, cm_find_mem_info_by_index(60)) << "the registered group went too";
  EXPECT_EQ(0u, good[0].memPoolId);
}

TEST(CmMemOther, DynamicAndOsHeapAndAttributes) {
  cm_test::FreshClock fresh_clock;
  void *d = __cm_dynamic_mem_malloc(100, "t");
  ASSERT_NE(nullptr, d);
  __cm_dynamic_mem_free(d, "t");
  cm_test::CmLog log;
  char stack_block[64] = {};
  __cm_dynamic_mem_free(stack_block + 32, "t");
  EXPECT_EQ(1u, log.count("CM_MEM: tvmm free failed, ret(-1)."));
  EXPECT_EQ(nullptr, cm_malloc_os(0));
  auto *os = static_cast<char *>(cm_malloc_os(300));
  ASSERT_NE(nullptr, os);
  EXPECT_TRUE(all_zero(os, 300));
  cm_free_os(os);

  struct Case {
    s32 recover;
    bool mlock;
    u64 attr;
  } cases[] = {{0, false, 8}, {1, false, 4}, {0, true, 520}, {1, true, 516}};
  for (const Case &c : cases) {
    CM_UMM_MEM_INFO_S e = cm_test::pool(1, "x", 8, 1, 1, 0, c.recover);
    e.needMlock = c.mlock;
    EXPECT_EQ(c.attr, cm_set_mem_attribue(&e));
  }
  EXPECT_EQ(1, cm_getMemIsNeedWatch());
  cm_setMemIsNeedWatch(0);
  EXPECT_EQ(0, cm_getMemIsNeedWatch());
  cm_setMemIsNeedWatch(1);
}

TEST(CmMemOther, SlowAllocationsWarnAtTwoThresholds) {
  cm_test::CmMemory mem({cm_test::pool(CM_MPOOL_cm_kv_s, "cm_kv_s", 16, 4, 8)});
  ASSERT_TRUE(mem.ok());
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  cm_test::CmLog log;
  struct Case {
    uint64_t used_ns;
    size_t lines;
  } cases[] = {{20000000, 0}, {20000001, 1}, {200000000, 1}, {200000001, 1}};
  uint64_t t = clock.now_ns() + 1000000000ull;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.used_ns);
    log.clear();
    clock.push_readings({t, t + c.used_ns});
    void *p = cm_mem_malloc(CM_MPOOL_cm_kv_s, 16);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.lines, log.count("CM_MEM: alloc (cm_kv_s) alloc size(16) used (" + std::to_string(c.used_ns) + ") ns"));
    cm_mem_free(CM_MPOOL_cm_kv_s, p);
    t += c.used_ns + 1;
  }
}

// The listing of "mem show": groups by recover type 2, 0, 1; LV classes 2 and 1 only; the type filter.
TEST(CmMemDebug, ShowListsTheRegisteredPools) {
  cm_test::FreshClock fresh_clock;
  std::vector<CM_UMM_MEM_INFO_S> pools = {
      cm_test::pool(7, "cm_msg_sch_s", 128, 4, 20, 0, CM_UMM_RECOVER_TYPE_LEAK, cm_mem_type_client),
      cm_test::pool(37, "cm_fsm_event_t", 64, 2, 10, 0, CM_UMM_RECOVER_TYPE_EXHAUST, cm_mem_type_public),
      cm_test::pool(56, "server_only", 64, 2, 10, 0, CM_UMM_RECOVER_TYPE_EXHAUST, cm_mem_type_server),
      cm_test::pool(63, "cm_seq_generator", 64, 2, 10, 0, CM_UMM_RECOVER_TYPE_BUTT, cm_mem_type_client),
      cm_test::pool(64, "no_slab", 0, 0, 0, 0, CM_UMM_RECOVER_TYPE_BUTT, cm_mem_type_client),
  };
  CM_UMM_MEM_GROUP_S group = {3, static_cast<u32>(pools.size()), pools.data()};
  ASSERT_EQ(0, cm_init_mem_info(&group));
  std::vector<CM_UMM_MEM_INFO_S> lv = {
      cm_test::pool(0, "lv_exhaust", 72, 1, 4, 0, CM_UMM_RECOVER_TYPE_EXHAUST, cm_mem_type_public),
      cm_test::pool(1, "lv_leak", 136, 1, 4, 0, CM_UMM_RECOVER_TYPE_LEAK, cm_mem_type_public),
      cm_test::pool(2, "lv_big", 88016, 1, 2, 0, CM_UMM_RECOVER_TYPE_BUTT, cm_mem_type_public),
  };
  ASSERT_EQ(0, cm_init_lv_mem_info(lv.data(), static_cast<u32>(lv.size())));
  void *a = cm_mem_malloc(7, 128);
  void *b = cm_mem_malloc(7, 128);
  cm_mem_free(7, b);

  char word0[] = "cmc", word1[] = "mem", word2[] = "show";
  char *argv[] = {word0, word1, word2};
  dbg::OutputCapture out;
  cm_dbgMem(3, argv, cm_mem_type_client);
  char buf[128];
  std::string want =
      "\npool_idx   poolId     name                                     total      burst      burstMax   mem_max    "
      "recoverType\n";
  auto row = [&](const CM_UMM_MEM_INFO_S &e, long total, long burst, long burst_max) {
    snprintf(buf, sizeof(buf), "%-10u %-10lu %-40s %-10ld %-10ld %-10ld %-10u %-10d\n", e.idx,
             static_cast<unsigned long>(e.memPoolId), e.name, total, burst, burst_max, e.maxnum, e.recoverType);
    return std::string(buf);
  };
  want += row(pools[3], 0, 0, 0) + row(pools[1], 0, 0, 0) + row(pools[0], 2, 1, 2);
  want += row(lv[2], 0, 0, 0) + row(lv[1], 0, 0, 0);
  EXPECT_EQ(want, out.text());

  // The server listing shows the server pool instead of the client ones.
  out.clear();
  cm_dbgMemShowServer();
  EXPECT_NE(std::string::npos, out.text().find("server_only"));
  EXPECT_EQ(std::string::npos, out.text().find("cm_msg_sch_s"));

  u32 pos = 0, size = 0;
  EXPECT_EQ(0, cm_dbg_get_pool_index_by_id(static_cast<u32>(pools[1].memPoolId), &pos, &size));
  EXPECT_EQ(1u, pos);
  EXPECT_EQ(64u, size);
  EXPECT_EQ(-1, cm_dbg_get_pool_index_by_id(9999, &pos, &size));

  out.clear();
  char *short_argv[] = {word0, word1};
  cm_dbgMem(2, short_argv, cm_mem_type_client);
  char bad[] = "bogus", leak[] = "leak";
  char *bad_argv[] = {word0, word1, bad};
  cm_dbgMem(3, bad_argv, cm_mem_type_client);
  char *leak_short[] = {word0, word1, leak, word0};
  cm_dbgMem(4, leak_short, cm_mem_type_client);
  EXPECT_EQ("arg=2, input command param error\ninput command error\ninput command error\n", out.text());
  cm_mem_free(7, a);
  cm_fini_mem_info();
}

TEST(CmMemDebug, LeakSubcommands) {
  cm_test::FreshClock fresh_clock;
  std::vector<CM_UMM_MEM_INFO_S> pools = {cm_test::pool(7, "cm_msg_sch_s", 128, 20, 20),
                                          cm_test::pool(8, "small", 128, 5, 5)};
  CM_UMM_MEM_GROUP_S group = {3, 2, pools.data()};
  ASSERT_EQ(0, cm_init_mem_info(&group));
  std::vector<CM_UMM_MEM_INFO_S> lv = {cm_test::pool(0, "lv_small", 72, 4, 4),
                                       cm_test::pool(1, "lv_big", 88016, 1, 1)};
  ASSERT_EQ(0, cm_init_lv_mem_info(lv.data(), 2));
  dbg::OutputCapture out;
  cm_test::CmLog log;
  struct Case {
    const char *words[3];
    const char *printed;
    u32 pool_idx;
    s64 burst_after;
  } cases[] = {
      {{"leak", "7", "20"}, "leak succeed, pool_idx=7, leak_num=20\n", 7, 20},
      {{"leak", "8", "20"}, "leak fail, pool_id=", 8, 0},
      {{"leak", "7", "11001"}, "leakLv fail, leak_num=11001 is more then max=11000\nleak fail, pool_idx=7, leak_num=11001\n", 7, 20},
      {{"leak", "9", "1"}, "pool_idx=9 errorleak fail, pool_idx=9, leak_num=1\n", 7, 20},
      {{"leakLv", "64", "4"}, "leakLv succeed, size=64, leak_num=4\n", 7, 20},
      {{"leakLv", "64", "1"}, "leakLv fail, size=64, leak_num=1, had leak_num=0\nleakLv fail, size=64, leak_num=1\n", 7, 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.words[0]) + " " + c.words[1] + " " + c.words[2]);
    out.clear();
    std::vector<std::string> words = {"cmc", "mem", c.words[0], c.words[1], c.words[2]};
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    cm_dbgMem(5, argv.data(), cm_mem_type_client);
    EXPECT_NE(std::string::npos, out.text().find(c.printed)) << out.text();
    EXPECT_EQ(c.burst_after, cm_memStatRead(cm_find_mem_info_by_index(c.pool_idx)).burst);
  }
  // The pool with room for 5: those 5 were taken and freed again, 5 reported.
  EXPECT_EQ(1u, log.count("CM_MEM: leak fail, pool_id=" + std::to_string(pools[1].memPoolId) +
                          ", leak_num=20, had leak_num=5"));
  EXPECT_EQ(0, cm_memStatRead(&pools[1]).burst);
  EXPECT_EQ(1u, log.count("CM_MEM: leak succeed, pool_idx=7, leak_num=20"));
  EXPECT_EQ(0, cm_memStatRead(&lv[1]).burst) << "the pointer array goes back";
  cm_fini_mem_info();
}

// The process kind, read in a child of this program started under the name given.
std::string kind_in_child(const std::string &name) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  int fds[2];
  if (pipe(fds) != 0) return "pipe";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    setenv("CM_PROC_KIND_CHILD", "1", 1);
    execl(exe.c_str(), name.c_str(), "--gtest_filter=CmProcInfo.ChildReportsItsKind", "--gtest_brief=1",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  size_t at = out.find("kind=");
  return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
}

TEST(CmProcInfo, ChildReportsItsKind) {
  if (getenv("CM_PROC_KIND_CHILD") == nullptr) GTEST_SKIP() << "runs as the child of KindByProcessName";
  cm_test::CmLog log;
  EXPECT_EQ(0, CmInitCurrentProcessInfo("child"));
  EXPECT_EQ(0, CmInitCurrentProcessInfo("again"));
  printf("kind=%d,%d,%zu,%zu\n", CmIsSecondLevelProc() ? 1 : 0, CmIsDazProc() ? 1 : 0,
         log.count("Repeat (again) init cm process info."), log.count("Second level proc is "));
}

TEST(CmProcInfo, KindByProcessName) {
  // In the child that KindByProcessName starts, only ChildReportsItsKind runs.
  if (getenv("CM_PROC_KIND_CHILD") != nullptr) GTEST_SKIP() << "the child runs ChildReportsItsKind only";
  struct Case {
    const char *name, *want;
  } cases[] = {
      {"dpc", "kind=1,0,1,1"}, {"daz", "kind=0,1,1,1"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, kind_in_child(c.name)) << c.name;
  EXPECT_TRUE(CmIsDazProcessName("daz"));
  EXPECT_FALSE(CmIsDazProcessName("Daz"));
  EXPECT_FALSE(CmIsDazProcessName(nullptr));
}

}  // namespace
