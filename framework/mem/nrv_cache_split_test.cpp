// The cache media split per OSD: the NVDIMM split over the file standing in for the device, the
// simulated NVRAM split over a real System V segment attached per OSD index, the SSD split, the slice
// queries and the room left for the cache.
#include "mem/nrv_cache_split.h"

#include <string.h>

#include "mem/nrv_media_test_support.h"

using namespace nrv_frm;

namespace {

// Checks the division of the cache media by laying a medium of a chosen size, setting the pool
// attributes, running the split and comparing its figures with worked-out ones. The split leaves
// its results in process-wide globals that the slice queries read, so attributes and medium must
// be in place before the split, and the split must precede a query. The two tests on cache room
// need no medium: they set the sizes and module areas directly. The fixture's teardown puts the
// globals back, so a test may leave them changed.
constexpr uint64_t kSplitGiB = 1ull << 30, kSplitMiB = 1ull << 20;

using CacheSplit = nrv_media_test::MediaRoot;

// Blocks are the configured size over 2 GiB, and 128 slices are shared among them: 4 GiB gives 2
// blocks, 64 OSDs per block and 2 GiB / 64 = 32 MiB each. A medium larger than configured is
// accepted and only the configured part counts (2 of 6 GiB: one block, 16 MiB slices). 6 GiB is
// refused because 128 does not divide by 3 blocks. 8 GiB would divide evenly, so that row fails on
// the real size alone.
TEST_F(CacheSplit, PersistentMemoryInTwoGiBBlocks) {
  struct Case {
    const char *medium;
    nrv_s32 configured_gib;
    uint64_t real;
    nrv_int rc;
    nrv_u32 per_block;
    nrv_u32 per_osd;
    const char *line;
  } cases[] = {
      {"nvdimm", 4, 4 * kSplitGiB, 0, 64, 32 * kSplitMiB, "g_osd_num_per_ram_block=64, g_ram_size_per_osd=33554432 B"},
      {"nvdimm", 2, 6 * kSplitGiB, 0, 128, 16 * kSplitMiB, "nvdimm split finished"},
      {"nvdimm", 6, 6 * kSplitGiB, -1, 0, 0, "max_osd_num_per_server [128] is not multiple of ram_block_num [3]."},
      {"nvdimm", 3, 4 * kSplitGiB, -1, 0, 0, "NVRAM size [3072 M] is not multiple of 2G."},
      {"nvdimm", 1, 4 * kSplitGiB, -1, 0, 0, "NVRAM size [1024 M] is not multiple of 2G."},
      {"nvdimm", 8, 4 * kSplitGiB, -1, 0, 0,
       "the nvram size[8589934592] of config file is greater than real size[4294967296]"},
      {"mem_sim", 2, 2 * kSplitGiB, 0, 128, 16 * kSplitMiB, "mem_sim split finished, g_osd_num_per_ram_block=128"},
      {"mem_sim", 6, 6 * kSplitGiB, -1, 0, 0, "is not multiple of ram_block_num [3].\n"},
      {"mem_sim", 4, 2 * kSplitGiB, -1, 0, 0, "of config file is greater than real size[2147483648]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.medium) + " " + std::to_string(c.configured_gib));
    log.fresh();
    log.clear();
    nvram_close();
    // Zeroed so that the zeros expected in a refused row prove the split published no figures, and
    // so that an earlier row's result cannot pass for this one's.
    g_osd_num_per_ram_block_single = 0;
    g_ram_size_per_osd_single = 0;
    media(c.medium, c.configured_gib);
    if (strcmp(c.medium, "nvdimm") == 0) {
      lay_device(c.real);
    } else {
      // Also writes the segment's id to the id file under the test root.
      segment(c.real);
    }
    EXPECT_EQ(c.rc, nrv_split_metada_dev());
    EXPECT_EQ(1u, log.count(c.line));
    EXPECT_EQ(c.per_block, g_osd_num_per_ram_block_single);
    EXPECT_EQ(c.per_osd, g_ram_size_per_osd_single);
  }
}

// The fixture's default medium is already a 4 GiB NVDIMM, so only the device has to be laid. OSD
// 70 falls in the second block as its slice 6: 2 GiB + 6 * 32 MiB = 2348810240, the same as 70 *
// 32 MiB.
TEST_F(CacheSplit, NvdimmSliceOfAnOsdMapsItsDeviceOffset) {
  lay_device(4 * kSplitGiB);
  ASSERT_EQ(0, nrv_split_metada_dev());
  char *addr = nullptr;
  nrv_u64 size = 0;
  ASSERT_EQ(0, nrv_nvdimm_get_base_addr(70, &addr, &size));
  EXPECT_EQ(32 * kSplitMiB, size);
  // The virtual base stands for device offset 0, so the difference is the slice's offset on the
  // device, wherever the mapping itself landed.
  EXPECT_EQ(2348810240ull, reinterpret_cast<nrv_u64>(addr) - nrv_nvdimm_get_virtual_base_addr());
  // A copy into the slice lands at that device offset, made persistent by its barrier.
  ASSERT_EQ(0, nrv_nvdimm_memcpy(addr + 100, const_cast<char *>("osd70"), 5));
  // Read back through the file, not the mapping, to show that the bytes reached the device's own
  // offset.
  EXPECT_EQ("osd70", read_dev(2348810240ull + 100, 5));
  // A refused barrier fails the copy.
  fail_next_barrier();
  EXPECT_EQ(-1, nrv_nvdimm_memcpy(addr + 200, const_cast<char *>("lost?"), 5));
  // The switch is a file beside the device. Its absence shows that the barrier was attempted and
  // used it up, so later copies are not refused.
  EXPECT_FALSE(barrier_switch_left());

  for (int idx : {128, -1}) {
    log.fresh();
    // Starts from the valid address, so a refused call that wrote its output would show.
    char *keep = addr;
    EXPECT_EQ(-1, nrv_nvdimm_get_base_addr(idx, &keep, &size));
    EXPECT_EQ(-1, nrv_nvdimm_get_base_addr_ex(idx, 0, &keep));
    EXPECT_EQ(addr, keep);
    // One line is expected for the two calls together; the index in the text keeps the two rounds
    // apart.
    EXPECT_EQ(1u, log.count("invalid parameter, idx [" + std::to_string(idx) + "] must be in the range of [0, 128]"));
  }
  // A window beyond the device is refused and the outputs stay.
  char *keep = addr;
  // The index is valid and the window starts inside the device, but its 32 MiB would end 31 MiB
  // past the end. The whole window has to fit, not just its start.
  EXPECT_EQ(-1, nrv_nvdimm_get_base_addr_ex(1, 4 * kSplitGiB - kSplitMiB, &keep));
  EXPECT_EQ(addr, keep);
}

TEST_F(CacheSplit, SimulatedSegmentIsAttachedPerOsdIndex) {
  media("mem_sim", 2);
  const int id = segment(2 * kSplitGiB);
  ASSERT_EQ(0, nrv_split_metada_dev());
  EXPECT_EQ(2 * kSplitGiB, g_virt_nvram_info_single.virt_nvram_total_size);
  // A second attachment of the same segment, through which the test sees what was written at the
  // addresses handed out.
  char *view = attach(id);
  struct Case {
    int idx;
    uint64_t offset;
  } cases[] = {{0, 0}, {5, 5 * 16 * kSplitMiB}, {127, 127 * 16 * kSplitMiB}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.idx);
    char *addr = nullptr;
    nrv_u64 size = 0;
    ASSERT_EQ(0, nrv_virt_nvram_get_base_addr(c.idx, &addr, &size));
    // Each query attaches anew and overwrites the recorded base, so it must be handed to the
    // teardown before the next query, or that attachment would never be detached.
    adopt_attach(reinterpret_cast<void *>(g_virt_nvram_info_single.virt_nvram_base_addr));
    EXPECT_EQ(16 * kSplitMiB, size);
    EXPECT_EQ(reinterpret_cast<nrv_u64>(addr), g_virt_nvram_info_single.virt_nvram_osd_addr);
    // The simulated medium takes the copy without a barrier.
    const std::string text = "osd" + std::to_string(c.idx);
    // Written against the slice's end to prove its whole length is usable: for OSD 127 the text
    // ends at 2032 + 16 = 2048 MiB, the segment's last byte.
    ASSERT_EQ(0, nrv_nvdimm_memcpy(addr + size - text.size(), const_cast<char *>(text.data()), text.size()));
    EXPECT_EQ(text, std::string(view + c.offset + 16 * kSplitMiB - text.size(), text.size()));
  }
  char *addr = nullptr;
  ASSERT_EQ(0, nrv_virt_nvram_get_base_addr_ex(3, 4096, &addr));
  adopt_attach(reinterpret_cast<void *>(g_virt_nvram_info_single.virt_nvram_base_addr));
  // The offset counts from the segment's start, not from the OSD's slice: index 3 adds nothing,
  // though its slice begins at 48 MiB.
  EXPECT_EQ(4096u, addr - reinterpret_cast<char *>(g_virt_nvram_info_single.virt_nvram_base_addr));
  nrv_u64 size = 0;
  EXPECT_EQ(-1, nrv_virt_nvram_get_base_addr(128, &addr, &size));
  EXPECT_EQ(1u, log.count("invalid parameter, idx [128] must be in the range of [0, 128]\n"));
  // A segment gone since the split: the attach fails and the outputs stay.
  ASSERT_EQ(0, shmctl(id, IPC_RMID, nullptr));
  // Removal alone need not stop an attach: the attachments above are still open, and Linux lets a
  // segment marked for removal be attached by id until the last one is gone.
  shared_mem_id_single = -1;
  char *keep = nullptr;
  EXPECT_EQ(-1, nrv_virt_nvram_get_base_addr(1, &keep, &size));
  EXPECT_EQ(nullptr, keep);
}

TEST_F(CacheSplit, NonOsdSplitsNothing) {
  nrv_node_set_node_type(2);
  media("nvdimm", 3);  // would fail in an OSD
  P().hot_cache_media_type = const_cast<char *>("ssd_card");
  EXPECT_EQ(0, nrv_split_metada_dev());
  // These are the values in force before any split, so neither the memory nor the SSD split has
  // run.
  EXPECT_EQ(6ull << 30, g_ram_size_single);
  EXPECT_EQ(0u, g_osd_num_per_ssd_card);
  EXPECT_EQ(512u << 20, g_ram_size_per_osd_single);
}

// OSDs per card are 128 over the number of write-back caches, rounded down (3 caches: 42). The
// size counts in 10^9 bytes and each slice is cut to whole MiB: 1000 * 10^9 / 128 = 7812500000,
// which becomes 7450 MiB = 7811891200.
TEST_F(CacheSplit, SsdCardSlicesPerWriteBackCache) {
  struct Case {
    nrv_s32 caches;
    nrv_u32 per_card;
    nrv_u64 per_osd;
  } cases[] = {{1, 128, 7811891200ull}, {3, 42, 23808966656ull}, {4, 32, 31250000000ull / kSplitMiB * kSplitMiB}};
  media("none", 0);
  P().hot_cache_media_type = const_cast<char *>("ssd_card");
  P().hot_cache_size = 1000;
  P().hot_cache_offset = 2;
  P().writeback_cache_offset = 5;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.caches);
    P().max_wb_cache_num_per_server = c.caches;
    ASSERT_EQ(0, nrv_split_metada_dev());
    EXPECT_EQ(c.per_card, g_osd_num_per_ssd_card);
    EXPECT_EQ(c.per_osd, g_ssd_cache_size_per_osd_single);
  }
  nrv_u64 offset = 0, len = 0;
  P().writeback_cache_media_type = const_cast<char *>("ssd_card");  // its offset counts in 10^9 bytes
  // The queries use the last row's split, four caches. Flag 0 starts from the hot cache offset of
  // 2, flag 1 from the write-back offset of 5; OSD 3 then lies three slices further on.
  ASSERT_EQ(0, nrv_ssd_card_get_base_offset(0, 3, &offset, &len));
  EXPECT_EQ(2000000000ull + 3 * len, offset);
  ASSERT_EQ(0, nrv_ssd_card_get_base_offset(1, 3, &offset, &len));
  EXPECT_EQ(5000000000ull + 3 * len, offset);
  EXPECT_EQ(-1, nrv_ssd_card_get_base_offset(1, 128, &offset, &len));
}

// The room the other modules' areas take from a slice.
TEST_F(CacheSplit, RoomLeftForTheCache) {
  // On NVDIMM the base is 4160 bytes of manager record plus 16, and each counted area adds its
  // size plus 16. On SSD the base is 7 MiB, and each counted area adds its size rounded up to a
  // MiB plus 2 MiB: 100 bytes and 1 byte take 3 MiB each, giving 13. Modules 1 and 12 count on
  // neither medium, module 50 on NVDIMM only.
  struct Module {
    nrv_u8 mid;
    nrv_u64 nvram;
  };
  struct Case {
    const char *name;
    std::vector<Module> modules;
    nrv_u64 nvdimm_reserved;
    nrv_u64 ssd_reserved;
  } cases[] = {
      {"none", {}, 4176, 7 * kSplitMiB},
      {"one 10 MiB area", {{20, 10 * kSplitMiB}}, 4176 + 10 * kSplitMiB + 16, 19 * kSplitMiB},
      {"memory, cache and snapshot modules", {{1, kSplitMiB}, {12, kSplitMiB}, {50, 100}}, 4176 + 100 + 16, 7 * kSplitMiB},
      {"two small areas", {{3, 100}, {200, 1}}, 4176 + 116 + 17, 13 * kSplitMiB},
  };
  g_ram_size_per_osd_single = 32 * kSplitMiB;
  g_ssd_cache_size_per_osd_single = 100 * kSplitMiB;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the modules enabled by the previous row, whose areas would otherwise be counted
    // again.
    nrv_module_init();
    for (const Module &m : c.modules) {
      ASSERT_EQ(0, nrv_enable_module(m.mid, nullptr, nullptr));
      g_nrv_module_single[m.mid].nvram.size = m.nvram;
    }
    g_nrv_module_single[21].nvram.size = kSplitMiB;  // not enabled: never counted
    EXPECT_EQ(32 * kSplitMiB - c.nvdimm_reserved, nrv_nvdimm_get_size_for_cache());
    EXPECT_EQ(100 * kSplitMiB - c.ssd_reserved, nrv_ssd_card_get_size_for_cache());
  }
  // A slice smaller than the reserve (4000 against 4176) or just equal to it (7 MiB) yields 0; the
  // unsigned subtraction must not wrap to a huge size.
  g_ram_size_per_osd_single = 4000;
  g_ssd_cache_size_per_osd_single = 7 * kSplitMiB;
  nrv_module_init();
  EXPECT_EQ(0u, nrv_nvdimm_get_size_for_cache());
  EXPECT_EQ(0u, nrv_ssd_card_get_size_for_cache());
}

TEST_F(CacheSplit, EcCacheRoomCountsOnlyTheRsmModule) {
  // 9 MiB are set aside, plus module 10's area rounded up to a MiB, and the rest is cut to whole
  // MiB: 3 MiB + 1 byte takes 4, so 100 - 9 - 4 = 87. An SSD below 9 MiB gives 0, not a wrapped
  // value.
  struct Case {
    nrv_u64 rsm_nvram;
    nrv_u64 ssd;
    nrv_u64 usable;
  } cases[] = {
      {0, 8 * kSplitMiB, 0},
      {0, 9 * kSplitMiB, 0},
      {0, 100 * kSplitMiB + 5, 91 * kSplitMiB},
      {3 * kSplitMiB + 1, 100 * kSplitMiB, 87 * kSplitMiB},
  };
  g_nrv_module_single[20].nvram.size = 50 * kSplitMiB;  // another module's area does not count
  ASSERT_EQ(0, nrv_enable_module(20, nullptr, nullptr));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ssd);
    g_nrv_module_single[10].nvram.size = c.rsm_nvram;  // counted enabled or not
    EXPECT_EQ(c.usable, nrv_get_usable_ssd_size_for_eccache(c.ssd));
  }
  EXPECT_EQ(4160u, nrv_get_metadata_mgr_sruct_size(METADATA_MEDIA_TYPE_NVDIMM));
  // On a block device the record gets a whole MiB, although the structure itself is 4160 bytes.
  EXPECT_EQ(kSplitMiB, nrv_get_metadata_mgr_sruct_size(METADATA_MEDIA_TYPE_BLOCK_DEV));
}

}  // namespace
