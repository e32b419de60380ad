// RDMA pool memory: pinning in pieces through a counting seam on the fake clock (and real mlock on a few
// pages), the expansion hook per network and registration function, the extension records and the
// registered-memory record never written past, and the one-shot extension thread (in child processes:
// it runs once per process).
#include "mem/nrv_rdma_mem.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "om/nrv_frm_test_log.h"
#include "tvmm.h"
#include "nrv_tsan.h"

using namespace nrv_frm;

namespace {

// Neither id is 0, which the seam reserves for no such pool. Expected log lines below spell them
// out, such as pool_id(0x200).
constexpr nrv_u64 kNormalId = 0x100, kIoId = 0x200;
constexpr nrv_u64 kRdmaMiB = 1ull << 20;

struct Range {
  void *start;
  nrv_u64 len;
};

// The pools as the seam shows them.
struct FakePools {
  nrv_u32 physical = 1;
  nrv_u64 dontfork = 0;
  std::vector<Range> normal_nodes, io_nodes, segments;
  // With 0 the registered record lists the ranges of all nodes; otherwise bit i admits node i, so
  // 0x2 leaves node 1 alone.
  nrv_u64 mask = 0;
  bool fail_normal = false, fail_io = false;
  // Atomic because fake_expand runs on the extension thread. expanded_by is a plain field, written
  // before the count goes up and read after that thread has been joined.
  std::atomic<int> expands{0};
  nrv_u64 expanded_by = 0;
  int expand_rc = 0;
};
// The seam's functions take no context argument, so the fakes find the current fixture's pools
// through this pointer, which SetUp sets before it installs them.
FakePools *g_pools = nullptr;

nrv_u64 fake_pool_id(nrv_u32 type) { return type == 1 ? kNormalId : type == 2 ? kIoId : 0; }
nrv_int fake_dontfork(nrv_u64 id, nrv_u64 *flag) {
  if (id != kNormalId && id != kIoId) return -1;
  *flag = g_pools->dontfork;
  return 0;
}
// Answers -1 for a node beyond the pool's list as well as for a failure the test asked for, so the
// two pools may have different node counts.
nrv_int fake_address(nrv_u64 id, nrv_u32 node, void **start, nrv_u64 *len) {
  const bool io = id == kIoId;
  const std::vector<Range> &nodes = io ? g_pools->io_nodes : g_pools->normal_nodes;
  if ((io ? g_pools->fail_io : g_pools->fail_normal) || node >= nodes.size()) return -1;
  *start = nodes[node].start;
  *len = nodes[node].len;
  return 0;
}
nrv_int fake_expand(nrv_u64 id, nrv_u64 size) {
  if (id != kIoId) return -1;
  g_pools->expanded_by = size;
  g_pools->expands++;
  return g_pools->expand_rc;
}
nrv_u32 fake_physical() { return g_pools->physical; }
void fake_numa(nrv_u32 *number, nrv_u64 *mask) {
  *number = static_cast<nrv_u32>(std::max(g_pools->normal_nodes.size(), g_pools->io_nodes.size()));
  *mask = g_pools->mask;
}
nrv_u64 fake_memseg_num() { return g_pools->segments.size(); }
void fake_memseg(nrv_u64 i, void **start, nrv_u64 *len) {
  *start = g_pools->segments[i].start;
  *len = g_pools->segments[i].len;
}

// The pinning calls, with the clock's time at each.
struct Mlocks {
  std::vector<std::pair<nrv_u64, nrv_u64>> calls;  // length, time
  size_t fail_at = ~size_t{0};
};
Mlocks *g_mlocks = nullptr;
tvax_test::FakeClock *g_clock = nullptr;
// Records each call before deciding its result, so a failing call is listed too: with fail_at 1
// the second call leaves two entries, and size() - 1 equals 1. The errno value set here is what
// the failure line prints as error(12).
int counting_mlock(const void *, size_t len) {
  g_mlocks->calls.emplace_back(len, g_clock->now_ns());
  if (g_mlocks->calls.size() - 1 == g_mlocks->fail_at) {
    errno = ENOMEM;
    return -1;
  }
  return 0;
}

// The registration function the network library would install: records what it was given.
std::vector<Range> g_registered;
int g_register_rc = 0;
int recording_register(void *start, nrv_u64 len) {
  g_registered.push_back({start, len});
  return g_register_rc;
}

class RdmaMem : public ::testing::Test {
 protected:
  void SetUp() override {
    static uint64_t s_offset = 0;
    s_offset += 1000ull * 1000000000ull;
    log.clock().advance_ns(s_offset);
    log.clock().run_free();  // the pinning pauses move the clock and return
    g_pools = &pools;
    g_mlocks = &mlocks;
    g_clock = &log.clock();
    // Filled by position, so the order here has to follow the members of nrv_rdma_pool_seam_t. A
    // local suffices because the setter copies it.
    nrv_rdma_pool_seam_t seam = {fake_pool_id, fake_dontfork, fake_address, fake_expand,
                                 fake_physical, fake_numa,     fake_memseg_num, fake_memseg};
    nrv_rdma_pool_seam_set(&seam);
    nrv_rdma_mlock_set(counting_mlock);
    nrv_rdma_register_handler_set(nullptr);
    g_registered.clear();
    g_register_rc = 0;
    // An expend_size of 0 means nothing is deferred, so reading the registered record starts no
    // extension thread unless a test sets a size.
    g_io_pool_extend_thrd = {};
    nrv_pool_extend_info_init();
    // A real mapping, since the real mlock and the madvise path act on its pages. mmap returns a
    // page-aligned address, which the 4096 check of the pinning code needs.
    mem = static_cast<char *>(mmap(nullptr, kSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void *>(mem));
  }
  void TearDown() override {
    munmap(mem, kSpan);
    nrv_rdma_mlock_set(nullptr);
    nrv_rdma_pool_seam_set(nullptr);
    nrv_rdma_register_handler_set(nullptr);
    // Ends the allocation failure a test may have switched on; left on, it would reach later
    // tests.
    tvmm_test_fail_dynamic_after(-1);
  }
  void *page(size_t i) { return mem + i * 4096; }

  static constexpr size_t kSpan = 64 * 4096;
  nrv_frm_test::FrmLog log;
  FakePools pools;
  Mlocks mlocks;
  char *mem = nullptr;
};

// The addresses are made up: counting_mlock takes lengths and times and touches no memory, so
// gigabytes can be asked for. A whole 512 MiB piece is followed by a pause even when it is the
// last, so 1 GiB gives two pauses; a tail of 4096 or a length below one piece gives none.
TEST_F(RdmaMem, PinningInPiecesWithPauses) {
  constexpr nrv_u64 kPiece = NRV_RDMA_LOCK_PIECE, kPauseNs = 50ull * 1000000ull;
  struct Case {
    const char *name;
    uintptr_t addr;
    nrv_u64 len;
    bool split;
    // Zero-based index of the failing pinning call. In the case that uses it the second piece
    // starts at 0x40000000 + 0x20000000 = 0x60000000, the address in its line, and the third piece
    // is not tried.
    size_t fail_at;
    nrv_int rc;
    std::vector<nrv_u64> pieces;
    nrv_u64 paused_ns;
    const char *line;
  } cases[] = {
      {"1 GiB + 4096", 0x40000000, 2 * kPiece + 4096, true, ~size_t{0}, 0, {kPiece, kPiece, 4096}, 2 * kPauseNs, "mlock done"},
      {"1 GiB", 0x40000000, 2 * kPiece, true, ~size_t{0}, 0, {kPiece, kPiece}, 2 * kPauseNs, "mlock done"},
      {"one call", 0x40000000, 2 * kPiece + 4096, false, ~size_t{0}, 0, {2 * kPiece + 4096}, 0, "mlock done"},
      {"small", 0x40000000, 8192, true, ~size_t{0}, 0, {8192}, 0, "mlock done"},
      {"second piece fails", 0x40000000, 3 * kPiece, true, 1, -1, {kPiece, kPiece}, kPauseNs,
       "Nrv rdma mem mlock failed, addr(0x60000000), error(12), retval:-1"},
      {"unaligned address", 0x40000010, 4096, true, ~size_t{0}, -1, {}, 0, "need align to 4K"},
      {"unaligned length", 0x40000000, 4097, false, ~size_t{0}, -1, {}, 0, "need align to 4K"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.fresh();
    log.clear();
    mlocks = Mlocks{};
    mlocks.fail_at = c.fail_at;
    const nrv_u64 start = log.clock().now_ns();
    EXPECT_EQ(c.rc, nrv_rdma_mem_lock(reinterpret_cast<void *>(c.addr), c.len, c.split));
    std::vector<nrv_u64> pieces;
    for (const auto &call : mlocks.calls) pieces.push_back(call.first);
    EXPECT_EQ(c.pieces, pieces);
    // Each whole piece is followed by its pause before the next call.
    for (size_t i = 1; i < mlocks.calls.size(); ++i) EXPECT_EQ(kPauseNs, mlocks.calls[i].second - mlocks.calls[i - 1].second);
    // The gaps above cover pauses between calls; the total also catches the one after the last
    // piece, where no further call follows.
    EXPECT_EQ(c.paused_ns, log.clock().now_ns() - start);
    EXPECT_EQ(1u, log.count(c.line));
  }
}

TEST_F(RdmaMem, RealMlockOfAFewPages) {
  nrv_rdma_mlock_set(nullptr);
  ASSERT_EQ(0, nrv_rdma_mem_lock(page(4), 4 * 4096, true));
  EXPECT_EQ(0, munlock(page(4), 4 * 4096));
  EXPECT_EQ(-1, nrv_rdma_mem_lock(mem + 100, 4096, false));
}

// Under TCP nothing is pinned, recorded or registered. Under RDMA a range is pinned first, then
// recorded when no function is installed, or else handed to the function; a refused range stays
// out of the record. An unknown pool or a null start fails before pinning.
TEST_F(RdmaMem, ExpansionHookPerNetworkAndRegistration) {
  struct Case {
    const char *name;
    nrv_u32 physical;
    nrv_u64 pool;
    nrv_u64 dontfork;
    bool null_start;
    nrv_rdma_register_handler handler;
    int register_rc;
    nrv_int rc;
    size_t pinned, recorded, registered;
    const char *line;
  } cases[] = {
      {"tcp", 0, kIoId, 1, false, recording_register, 0, 0, 0, 0, 0, "madvise success"},
      {"unknown pool", 1, 0x999, 0, false, recording_register, 0, -1, 0, 0, 0, "Nrv pool_id(0x999) error."},
      {"no function", 1, kIoId, 0, false, nullptr, 0, 0, 1, 1, 0, "handler is NULL, pool_id(0x200)"},
      {"registered", 1, kNormalId, 1, false, recording_register, 0, 0, 1, 0, 1, "Nrv rdma register success"},
      {"refused", 1, kIoId, 0, false, recording_register, -5, -1, 1, 0, 1, "Nrv rdma register error, pool_id(0x200)"},
      {"null start", 1, kIoId, 0, true, recording_register, 0, -1, 0, 0, 0, "Nrv rdma info error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.fresh();
    log.clear();
    nrv_pool_extend_info_init();
    mlocks = Mlocks{};
    g_registered.clear();
    pools.physical = c.physical;
    pools.dontfork = c.dontfork;
    nrv_rdma_register_handler_set(c.handler);
    g_register_rc = c.register_rc;
    void *start = c.null_start ? nullptr : page(8);
    EXPECT_EQ(c.rc, nrv_rdma_register_handler_function(c.pool, 0, start, 8 * 4096));
    EXPECT_EQ(c.pinned, mlocks.calls.size());
    EXPECT_EQ(c.recorded, g_pool_extend_info[0].meminfo_num + g_pool_extend_info[1].meminfo_num);
    ASSERT_EQ(c.registered, g_registered.size());
    if (c.registered != 0) {
      EXPECT_EQ(start, g_registered[0].start);
      EXPECT_EQ(8 * 4096u, g_registered[0].len);
    }
    EXPECT_EQ(1u, log.count(c.line));
  }
}

// No registration function is installed, so each call goes to the IO pool's record: 128 fit and
// the last two of the 130 are refused.
TEST_F(RdmaMem, ExtensionRecordIsNeverWrittenPast) {
  for (nrv_u64 i = 0; i < NRV_MEM_EXTEND_INFO_NUM + 2; ++i) {
    log.fresh();
    const nrv_int want = i < NRV_MEM_EXTEND_INFO_NUM ? 0 : -1;
    // i % 60 keeps the page inside the 64-page mapping. From i = 60 on the same pages come again,
    // and a repeated range still takes a slot of its own.
    EXPECT_EQ(want, nrv_rdma_register_handler_function(kIoId, 0, page(i % 60), 4096)) << i;
  }
  EXPECT_EQ(NRV_MEM_EXTEND_INFO_NUM, g_pool_extend_info[0].meminfo_num);
  EXPECT_EQ(kIoId, g_pool_extend_info[0].pool_id);  // the field behind the last slot is untouched
  EXPECT_EQ(0u, g_pool_extend_info[1].meminfo_num);
  EXPECT_EQ(2u, log.count("extend info full(128)"));  // one line per refused range
  // A pool id of neither record: nothing is written.
  extend_mem_info_t buf[NRV_MEM_EXTEND_INFO_NUM];
  buf[0] = {7, 7};
  nrv_u32 n = 9;
  nrv_pool_extend_info_get(0x999, buf, &n);
  EXPECT_EQ(9u, n);
  EXPECT_EQ(7u, buf[0].addr);
}

TEST_F(RdmaMem, RegisteredRecordListsNodeRangesThenRecordedOnes) {
  pools.normal_nodes = {{page(0), 4096}, {page(1), 8192}};
  pools.io_nodes = {{page(4), 4096}, {page(5), 4096}};
  ASSERT_EQ(0, nrv_rdma_register_handler_function(kNormalId, 1, page(10), 4096));  // recorded: no function yet
  nrv_rdma_register_handler_set(recording_register);  // installing it later keeps the record
  nrv_mem_register_info_t info;
  // The fill makes untouched bytes visible: the null pointers and zero sizes expected below must
  // have been written by the call.
  memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(0, nrv_apt_mem_get_registered_mem_info(&info));
  // Two node ranges and one recorded range make 3 for the normal pool against 2 for the IO pool,
  // and the larger count is reported.
  EXPECT_EQ(3u, info.meminfo_num);
  const Range want_normal[] = {{page(0), 4096}, {page(1), 8192}, {page(10), 4096}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want_normal[i].start, info.meminfos[i].normal_pool_addr);
    EXPECT_EQ(want_normal[i].len, info.meminfos[i].normal_pool_mem_size);
    EXPECT_EQ(nullptr, info.meminfos[i].fmt_mem_addr);
    EXPECT_EQ(0u, info.meminfos[i].fmt_mem_size);
  }
  EXPECT_EQ(page(4), info.meminfos[0].io_pool_addr);
  EXPECT_EQ(page(5), info.meminfos[1].io_pool_addr);
  EXPECT_EQ(nullptr, info.meminfos[2].io_pool_addr);
  EXPECT_EQ(nullptr, info.meminfos[3].normal_pool_addr);

  // The mask picks node 1 alone; outside segments stand for the IO pool's ranges.
  pools.mask = 0x2;
  pools.segments = {{page(20), 4096}, {page(21), 4096}, {page(22), 4096}, {page(23), 4096}};
  ASSERT_EQ(0, nrv_apt_mem_get_registered_mem_info(&info));
  EXPECT_EQ(4u, info.meminfo_num);
  EXPECT_EQ(page(1), info.meminfos[0].normal_pool_addr);
  EXPECT_EQ(page(10), info.meminfos[1].normal_pool_addr);
  EXPECT_EQ(page(23), info.meminfos[3].io_pool_addr);
}

TEST_F(RdmaMem, RegisteredRecordFailures) {
  pools.normal_nodes = {{page(0), 4096}};
  pools.io_nodes = {{page(4), 4096}};
  struct Case {
    const char *name;
    std::function<void()> arrange;
    nrv_int rc;
    const char *line;
  } cases[] = {
      {"tcp", [&] { pools.physical = 0; }, 0, "Can not get registered memory info, no pools created under TCP."},
      {"normal pool range", [&] { pools.fail_normal = true; }, -1, "Nrv get pool(normal_pool) address range failed."},
      {"io pool range", [&] { pools.fail_io = true; }, -1, "Nrv get pool(io_pool) address range failed."},
      {"scratch buffer", [] { tvmm_test_fail_dynamic_after(0); }, -1, "Nrv mem alloc from tvmm_malloc failed."},
      {"more than 128 ranges",
       [&] {
         // 128 recorded ranges and the one node range make 129, one more than the result holds.
         // The addresses are made up, since the call goes to the record directly and pins nothing.
         for (nrv_u64 i = 0; i < NRV_MEM_EXTEND_INFO_NUM; ++i) (void)nrv_pool_extend_info_set(i * 4096 + 0x10000000, 4096, kNormalId);
       },
       -1, "Nrv mem_num(128) full, normal_pool range"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.fresh();
    log.clear();
    pools.physical = 1;
    pools.fail_normal = pools.fail_io = false;
    tvmm_test_fail_dynamic_after(-1);
    nrv_pool_extend_info_init();
    c.arrange();
    nrv_mem_register_info_t info;
    EXPECT_EQ(c.rc, nrv_apt_mem_get_registered_mem_info(&info));
    EXPECT_EQ(1u, log.count(c.line));
    // info is left uninitialised and is read on success alone. TCP counts as success with no
    // ranges.
    if (c.rc == 0) {
      EXPECT_EQ(0u, info.meminfo_num);
    }
  }
}

// The extension thread is once per process: each case runs in a child and exits 0 when it holds.
void join_extension() {
  // A thrd_id of 0 means no thread was started, and there is nothing to join. Joining makes the
  // fake pool's counters final before a case reads them.
  if (g_io_pool_extend_thrd.thrd_id != 0) pthread_join(static_cast<pthread_t>(g_io_pool_extend_thrd.thrd_id), nullptr);
}

TEST_F(RdmaMem, ExtensionThreadRunsOnce) {
  NRV_SKIP_UNDER_TSAN("death tests: the child of the threaded test program reports on its way out");
  // In this style the child runs the test binary anew up to its own death statement, SetUp
  // included, so it starts as a process in which the extension has not run. What a case changes,
  // such as physical = 0, stays in its child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  pools.normal_nodes = {{page(0), 4096}};
  pools.io_nodes = {{page(4), 4096}};
  struct Case {
    const char *name;
    nrv_u64 deferred;
    std::function<bool()> run;  // true when the case holds
  } cases[] = {
      {"first record starts it, concurrent records once", 3 * kRdmaMiB,
       [&] {
         // Four readers race for the one start. All must succeed whether or not they win it, and
         // the growth has to come once with the full deferred size.
         std::vector<std::thread> ts;
         std::atomic<int> ok{0};
         for (int i = 0; i < 4; ++i) {
           ts.emplace_back([&] {
             nrv_mem_register_info_t info;
             ok += nrv_apt_mem_get_registered_mem_info(&info) == 0;
           });
         }
         for (auto &t : ts) t.join();
         join_extension();
         nrv_mem_register_info_t info;
         (void)nrv_apt_mem_get_registered_mem_info(&info);
         return ok == 4 && pools.expands == 1 && pools.expanded_by == 3 * kRdmaMiB;
       }},
      {"a stopped flow starts with its flow start", 3 * kRdmaMiB,
       [&] {
         // While the flow is stopped a record succeeds and leaves thrd_id at 0; the matching start
         // creates the thread. A second start answers 0 and grows nothing.
         nrv_mem_extend_flow_stop("osd_boot");
         nrv_mem_register_info_t info;
         if (nrv_apt_mem_get_registered_mem_info(&info) != 0 || g_io_pool_extend_thrd.thrd_id != 0) return false;
         if (nrv_mem_extend_flow_start("osd_boot") != 0) return false;
         join_extension();
         return pools.expands == 1 && nrv_mem_extend_flow_start("osd_boot") == 0 && pools.expands == 1;
       }},
      {"a flow start needs a stop first", 3 * kRdmaMiB,
       [&] {
         // A stop with a null name does not count, so the start that follows is refused, as is a
         // start with a null name.
         nrv_mem_extend_flow_stop(nullptr);
         return nrv_mem_extend_flow_start("osd_boot") == -1 && nrv_mem_extend_flow_start(nullptr) == -1 &&
                g_io_pool_extend_thrd.thrd_id == 0;
       }},
      {"nothing deferred, no thread", 0,
       [&] {
         nrv_mem_register_info_t info;
         nrv_mem_extend_flow_stop("osd_boot");
         return nrv_apt_mem_get_registered_mem_info(&info) == 0 && nrv_mem_extend_flow_start("osd_boot") == 0 &&
                g_io_pool_extend_thrd.thrd_id == 0 && pools.expands == 0;
       }},
      {"tcp records start nothing", 3 * kRdmaMiB,
       [&] {
         pools.physical = 0;
         nrv_mem_register_info_t info;
         return nrv_apt_mem_get_registered_mem_info(&info) == 0 && g_io_pool_extend_thrd.thrd_id == 0;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_io_pool_extend_thrd.expend_size = c.deferred;
    EXPECT_EXIT(exit(c.run() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  }
  // A failed growth ends the process.
  g_io_pool_extend_thrd.expend_size = kRdmaMiB;
  // The growth fails on the extension thread, so the join keeps the child from finishing the
  // statement before that thread ends the process. A child that got through would fail the check.
  pools.expand_rc = -1;
  EXPECT_DEATH(
      {
        nrv_mem_register_info_t info;
        (void)nrv_apt_mem_get_registered_mem_info(&info);
        join_extension();
      },
      "");
}

}  // namespace
