// The memory module's own services: named zero-filled allocations, page locking, memory ids of the
// earlier manager, the small-unit handle and the 32-bit sum check.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <fstream>
#include <string>

#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_module.h"
#include "mem/nrv_mem_test_pools.h"
#include "mem/nrv_mem_wrap.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_test_log.h"

using namespace nrv_frm;

namespace {

TEST(MemModule, NamedAllocationsAreZeroedAndAligned) {
  nrv_mem_test::MemLog log;
  void *p = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(0, mem_alloc(&p, 0, "x"));
  EXPECT_EQ(reinterpret_cast<void *>(0x1), p);
  EXPECT_EQ(-1, mem_alloc(nullptr, 8, "x"));
  EXPECT_EQ(-1, memalign_alloc(&p, 8, nullptr));
  struct Case {
    nrv_int (*fn)(void **, nrv_u64, const char *);
    uintptr_t align;
  };
  const Case cases[] = {{memalign_alloc, 512}, {memalign_alloc_page_size, 4096}};
  for (const Case &c : cases) {
    void *q = nullptr;
    ASSERT_EQ(0, c.fn(&q, 10000, "x"));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(q) % c.align);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(0, static_cast<char *>(q)[i]);
    nrv_free(q);
  }
  void *r = nullptr;
  ASSERT_EQ(0, mem_alloc(&r, 64, "x"));  // released with the instance list
  EXPECT_EQ(0, static_cast<char *>(r)[63]);
}

long locked_kib() {  // VmLck of this process
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(MemModule, PageLockingWantsWholePages) {
  nrv_mem_test::MemLog log;
  void *pages = mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, pages);
  EXPECT_EQ(-1, lock_page_size_memory(nullptr, 4096));
  log.fresh();
  EXPECT_EQ(-1, lock_page_size_memory(pages, 100));
  EXPECT_EQ(1u, log.count("addr is not multiple of page_size"));
  EXPECT_EQ(-1, lock_page_size_memory(static_cast<char *>(pages) + 8, 4096));
  long before = locked_kib();
  EXPECT_EQ(0, lock_page_size_memory(pages, 2 * 4096));
  EXPECT_EQ(before + 8, locked_kib());
  munlock(pages, 2 * 4096);
  munmap(pages, 3 * 4096);
}

TEST(MemModule, MemoryIdsLowestFreeFromOne) {
  static nrv_mem_meta_mgr_t mgr;
  ASSERT_EQ(0, nrv_mem_mgr_init(&mgr));
  EXPECT_EQ(1u, mgr.mem_id_ref_cnt);
  EXPECT_EQ(0xFFFFFFFFu, mgr.mem_releases[287].release_timer_id);
  EXPECT_EQ(287, mgr.mem_releases[287].mem_id);
  struct Case {
    int taken_up_to;  // ids 1..taken_up_to in use
    int hole;         // and this one free again (0: none)
    nrv_u16 want;
  };
  const Case cases[] = {{0, 0, 1}, {5, 0, 6}, {5, 3, 3}, {287, 0, 288}, {287, 287, 287}};
  static int used_mark;
  for (const Case &c : cases) {
    for (int i = 0; i < NRV_MEM_ID_NUM; ++i) mgr.meta_map[i] = (i >= 1 && i <= c.taken_up_to) ? &used_mark : nullptr;
    if (c.hole != 0) mgr.meta_map[c.hole] = nullptr;
    EXPECT_EQ(c.want, nrv_mem_get_memid(&mgr)) << c.taken_up_to << " " << c.hole;
  }
  mgr.meta_map[0] = nullptr;
  EXPECT_DEATH(nrv_mem_get_memid(nullptr), "");
}

TEST(MemModule, SmallUnitsAndSums) {
  nrv_mem_test::MemLog log;
  nrv_mem_test::lay_pools(16 << 20, 16 << 20);
  nrv_s32 h = 0;
  ASSERT_EQ(0, nrv_mem_register_bs_list_info(10, 256, &h));
  EXPECT_EQ(256, h);
  void *u = __nrv_mem_small_pool_alloc(h, "test", 1);
  ASSERT_NE(nullptr, u);
  nrv_mem_unit_header_t *hd = static_cast<nrv_mem_unit_header_t *>(u) - 1;
  EXPECT_EQ(1, hd->mid);
  EXPECT_EQ(1, tvmm_object_get_owner(hd->slab_id, hd));
  EXPECT_EQ(0, __nrv_mem_free(u, "test", 1));
  EXPECT_EQ(0, uadd_ok(0xFFFFFFFEu, 1));
  EXPECT_EQ(-1, uadd_ok(0xFFFFFFFFu, 1));
  void *local = __nrv_mem_get_from_local(7, 100);
  ASSERT_NE(nullptr, local);
  tvmm_free(local, 7, "test");
  EXPECT_NE(nullptr, mem_man_m_create_conf());
  EXPECT_EQ(0, mem_man_m_msg_handler(nullptr));
  EXPECT_EQ(0u, mem_man_m_calc_heap_size());
}

// A message handed to module 1 is released by its handler: the block's last reference goes and its
// segment returns to its release.
std::atomic<int> g_seg_released{0};
void count_seg_release(void *buf) {
  free(buf);
  g_seg_released++;
}

TEST(MemModule, MessageHandlerReleasesWhatItIsHanded) {
  nrv_message_set_segment_release(count_seg_release);
  nrv_message_block_t *msg = nrv_message_alloc(19);
  ASSERT_NE(nullptr, msg);
  msg->head.seg_num = 1;
  msg->head.seg_desc[0].length = 16;
  msg->seg_buf[0] = static_cast<char *>(malloc(16));
  EXPECT_EQ(0, mem_man_m_msg_handler(msg));
  EXPECT_EQ(1, g_seg_released.load());
  nrv_message_set_segment_release(nullptr);
}

}  // namespace
