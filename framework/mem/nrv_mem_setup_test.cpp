// The adapter's set-up: the configuration record completed from the library's file, the RDMA split of
// the IO pool, outside segments, pool queries, the hooks the IO-pool extension plugs in, and one OSD
// process run of module 1's root and phase 0 with its units and tear-down.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "core/nrv_sysinfo.h"
#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_module.h"
#include "mem/nrv_mem_test_pools.h"
#include "mem/nrv_mem_traverse.h"
#include "om/nrv_frm_test_log.h"
#include "tvax_sys.h"

using namespace nrv_frm;

namespace {

constexpr uint64_t kSetMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

struct MemRoot : ::testing::Test {
  void SetUp() override {
    dir = NrvMakeTempRoot("nrv_mem_setup_");
    ASSERT_NE("", dir);
    setenv("NORVANE_ROOT", dir.c_str(), 1);
    saved_physical = g_proc_global_attrib.net_physical;
  }
  void TearDown() override {
    g_proc_global_attrib.net_physical = saved_physical;
    g_config_info.usr_rdma_flag = 0;
    nrv_mem_pool_hooks_set(nullptr);
    unsetenv("NORVANE_ROOT");
    std::filesystem::remove_all(dir);
  }
  void conf(const std::string &text) {
    std::filesystem::create_directories(dir + "/opt/norvane/conf");
    std::ofstream(dir + TVUMM_CONF_FILE) << text;
  }
  // usr_rdma_flag on and no transport text: an RDMA process; "tcp": a TCP one.
  void network(bool rdma) {
    g_config_info.usr_rdma_flag = 1;
    g_proc_global_attrib.net_physical = rdma ? nullptr : tcp;
  }
  std::string dir;
  char *saved_physical = nullptr;
  char tcp[4] = "tcp";
  nrv_mem_test::MemLog log;
};

TEST_F(MemRoot, ConfigurationIsCompleted) {
  struct Case {
    const char *file;
    pool_info_t io, normal;  // reserve, max, extand, block, max_limit, leak_rate, leak_mem_threshold
    nrv_u64 cache;
  };
  const uint64_t page = 2 * kSetMiB;  // the library's default page pool
  const Case cases[] = {
      {"", {40 * kSetMiB + page, 100 * kSetMiB + page, 20 * kSetMiB, 0, 0, 0, 0, 0, 0},
       {40 * kSetMiB, 100 * kSetMiB, 20 * kSetMiB, 0, 0, 0, 0, 0, 0}, 0x8000},
      // One reserve of 0 adds the defaults to both pools, onto what the file gave.
      {"io_reserve_size = 1048576\nio_max_size = 2097152\nio_block_size = 77\nnormal_max_size = 4096\n",
       {41 * kSetMiB + page, 102 * kSetMiB + page, 20 * kSetMiB, 0, 0, 0, 0, 0, 0},
       {40 * kSetMiB, 100 * kSetMiB + 4096, 20 * kSetMiB, 0, 0, 0, 0, 0, 0}, 0x8000},
      // Both set: rounding to 4096 and the leak threshold; a leak rate of 0 gives 0.
      {"io_reserve_size = 5000\nio_max_size = 10000\nio_extand_size = 1\nio_block_size = 4097\nio_leak_rate = 50\n"
       "normal_reserve_size = 8192\nnormal_max_size = 409600\nnormal_leak_rate = 0\nnormal_max_limit = 1\n"
       "page_size = 4096\ncache_size = 100\nusr_rdma_flag = 1\n",
       {12288, 16384, 4096, 8192, 0, 50, 8192, 0, 0}, {8192, 409600, 0, 0, 1, 0, 0, 0, 0}, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    conf(c.file);
    ASSERT_EQ(0, nrv_config_info_get());
    for (auto [got, want] : {std::pair{&g_config_info.io_pool, &c.io}, std::pair{&g_config_info.normal_pool, &c.normal}}) {
      EXPECT_EQ(want->reserve_size, got->reserve_size);
      EXPECT_EQ(want->max_size, got->max_size);
      EXPECT_EQ(want->extand_size, got->extand_size);
      EXPECT_EQ(want->block_size, got->block_size);
      EXPECT_EQ(want->max_limit, got->max_limit);
      EXPECT_EQ(want->leak_mem_threshold, got->leak_mem_threshold);
    }
    EXPECT_EQ(c.cache, g_config_info.cache_size);
    // The RDMA check of the framework core reads the flag the file gave.
    EXPECT_EQ(strstr(c.file, "usr_rdma_flag = 1") != nullptr, nrv_is_usr_rdma_enable());
  }
}

TEST_F(MemRoot, RdmaProcessDefersTheIoPoolAboveSevenGiB) {
  struct Case {
    bool rdma;
    nrv_u64 size, first, second;
  };
  const Case cases[] = {
      {true, 7 * kGiB, 7 * kGiB, 0},
      {true, 7 * kGiB + 1, 5 * kGiB, 2 * kGiB + 1},
      {true, 1 * kGiB, 1 * kGiB, 0},
      {false, 64 * kGiB, 64 * kGiB, 0},
  };
  for (const Case &c : cases) {
    network(c.rdma);
    nrv_u64 first = 0, second = 0;
    nrv_io_pool_mem_split(c.size, &first, &second);
    EXPECT_EQ(c.first, first) << c.size;
    EXPECT_EQ(c.second, second) << c.size;
  }
}

std::vector<std::pair<void *, uint64_t>> g_ranges_added;
int g_ranges_pinned;
int32_t count_range(uint64_t, uint64_t, void *start, uint64_t len) {
  g_ranges_added.emplace_back(start, len);
  return 0;
}
nrv_int count_pin(void *, nrv_u64) { return ++g_ranges_pinned, 0; }

TEST_F(MemRoot, PoolsTakeTheHooksAndTheDeferredPartShowsInTheIoReserve) {
  conf("io_reserve_size = 4194304\nio_max_size = 16777216\nio_dontfork_flag = 1\nnormal_reserve_size = 4194304\n"
       "normal_max_size = 8388608\npage_size = 0\n");
  ASSERT_EQ(0, nrv_config_info_get());
  network(true);
  g_ranges_added.clear();
  g_ranges_pinned = 0;
  nrv_mem_pool_hooks_t hooks = {count_range, count_pin, nullptr};
  nrv_mem_pool_hooks_set(&hooks);
  log.fresh();
  ASSERT_EQ(0, nrv_mem_pool_create());
  EXPECT_EQ(2, g_ranges_pinned);  // node 0 of each pool
  EXPECT_EQ(1u, log.count("Nrv pool(io_pool) madvise sucess."));
  EXPECT_TRUE(g_ranges_added.empty());  // the reserves are not new ranges
  ASSERT_EQ(0, tvmm_pool_expand(g_config_info.io_pool.id, 4 * kSetMiB));
  ASSERT_EQ(1u, g_ranges_added.size());
  EXPECT_EQ(4 * kSetMiB, g_ranges_added[0].second);
  g_io_pool_extend_thrd.expend_size = 3 * kGiB;
  nrv_pool_info_t info;
  ASSERT_EQ(0, nrv_mem_pool_info_get(2, &info));
  EXPECT_EQ(4 * kSetMiB + 3 * kGiB, info.reserve_size);
  EXPECT_EQ(0u, info.res0);
  ASSERT_EQ(0, nrv_mem_pool_info_get(1, &info));
  EXPECT_EQ(4 * kSetMiB, info.reserve_size);
  EXPECT_EQ(8 * kSetMiB, info.max_size);
  g_io_pool_extend_thrd.expend_size = 0;
  EXPECT_EQ(-1, nrv_mem_pool_info_get(3, &info));
  EXPECT_EQ(-1, nrv_mem_pool_info_get(1, nullptr));
  nrv_u64 max = 0, used = 0;
  EXPECT_EQ(-1, nrv_mem_pool_useinfo_get(0, &max, &used));
  EXPECT_EQ(-1, nrv_mem_pool_useinfo_get(1, nullptr, &used));
  ASSERT_EQ(0, nrv_mem_pool_useinfo_get(2, &max, &used));
  EXPECT_EQ(16 * kSetMiB, max);
  EXPECT_EQ(0u, nrv_mem_pool_id_get(3));
  EXPECT_EQ(g_config_info.io_pool.id, nrv_mem_pool_id_get(2));
  EXPECT_EQ(&g_config_info.io_pool, nrv_global_config_pool_info_get(g_config_info.io_pool.id));
  EXPECT_EQ(nullptr, nrv_global_config_pool_info_get(0x1));
}

TEST_F(MemRoot, OutsideSegmentsMakeTheIoPool) {
  static nrv_allocator_t given;
  static std::vector<char> memory(130 * 8192);
  given = nrv_allocator_t{};
  given.memseg_num = 129;
  EXPECT_EQ(-1, nrv_set_allocator_for_iopool(&given, 5, "test"));
  EXPECT_EQ(-1, nrv_set_allocator_for_iopool(nullptr, 5, "test"));
  given.memseg_num = 128;
  for (int i = 0; i < 128; ++i) given.memsegs[i] = {memory.data() + i * 8192, 8192, 0};
  ASSERT_EQ(0, nrv_set_allocator_for_iopool(&given, 5, "test"));
  conf("io_reserve_size = 4096\nio_max_size = 8192\nio_leak_rate = 10\nnormal_reserve_size = 4096\n"
       "normal_max_size = 8192\n");
  ASSERT_EQ(0, nrv_config_info_get());
  g_io_pool_extend_thrd.expend_size = 0;
  log.fresh();
  ASSERT_EQ(0, nrv_mem_pool_create());
  EXPECT_EQ(64u * 8192, g_config_info.io_pool.max_size);  // only the first 64
  EXPECT_EQ(64u * 8192, tvmm_pool_get_max_size(g_config_info.io_pool.id));
  EXPECT_EQ(64u * 8192 / 10, g_config_info.io_pool.leak_mem_threshold);
  EXPECT_EQ(1u, log.count("Nrv create io pool by spdk."));
  g_nrv_iopool_allocator.memseg_num = 0;
}

// The pools with the RDMA pool memory plugged in as the set-up does it.
std::vector<std::pair<void *, uint64_t>> g_grown_registered;
int pin_nothing(const void *, size_t) { return 0; }  // a pool's ranges are megabytes; pinning is shown elsewhere
int record_registration(void *start, nrv_u64 len) {
  g_grown_registered.emplace_back(start, len);
  return 0;
}

TEST_F(MemRoot, RdmaIoPoolGrowthReachesTheRegistrationFunction) {
  conf("io_reserve_size = 4194304\nio_max_size = 16777216\nnormal_reserve_size = 4194304\n"
       "normal_max_size = 8388608\npage_size = 0\n");
  ASSERT_EQ(0, nrv_config_info_get());
  network(true);
  g_grown_registered.clear();
  nrv_rdma_mlock_set(pin_nothing);
  nrv_rdma_register_handler_set(nullptr);
  nrv_mem_pool_extension_install();
  ASSERT_EQ(0, nrv_mem_pool_create());
  nrv_pool_extend_info_init();  // the set-up's last step, once the pool ids are known
  const nrv_u64 io_id = g_config_info.io_pool.id;
  // Before the network library installs its function a grown range is kept, and listed after the node's.
  ASSERT_EQ(0, tvmm_pool_expand(io_id, 4 * kSetMiB));
  auto info = std::make_unique<nrv_mem_register_info_t>();
  ASSERT_EQ(0, nrv_mem_get_registered_mem_info(info.get()));
  EXPECT_EQ(2u, info->meminfo_num);
  EXPECT_EQ(4 * kSetMiB, info->meminfos[0].io_pool_mem_size);
  EXPECT_EQ(4 * kSetMiB, info->meminfos[1].io_pool_mem_size);
  EXPECT_EQ(4 * kSetMiB, info->meminfos[0].normal_pool_mem_size);
  EXPECT_EQ(0u, info->meminfos[1].normal_pool_mem_size);
  EXPECT_TRUE(g_grown_registered.empty());
  nrv_rdma_register_handler_set(record_registration);
  ASSERT_EQ(0, tvmm_pool_expand(io_id, 4 * kSetMiB));
  ASSERT_EQ(1u, g_grown_registered.size());
  EXPECT_EQ(4 * kSetMiB, g_grown_registered[0].second);
  EXPECT_NE(reinterpret_cast<void *>(info->meminfos[1].io_pool_addr), g_grown_registered[0].first);
  nrv_rdma_register_handler_set(nullptr);
  nrv_rdma_mlock_set(nullptr);
  nrv_rdma_pool_seam_set(nullptr);
}

// ---- one OSD process: module 1's root and phase 0 ----

std::vector<void *> g_walked;
void note_unit(void *, void *unit) { g_walked.push_back(unit); }
int32_t count_live(void *, void *ctx) { return ++*static_cast<int *>(ctx), 0; }

TEST_F(MemRoot, OsdProcessSetsUpOnceAndTearsDownEveryUnit) {
  conf("normal_reserve_size = 16777216\nnormal_max_size = 268435456\nio_reserve_size = 16777216\n"
       "io_max_size = 268435456\npage_size = 409600\n");
  nrv_u8 saved_type = nrv_node_get_node_type();
  nrv_node_set_node_type(NRV_MEM_NODE_TYPE_OSD);
  log.fresh();
  ASSERT_EQ(0, mem_man_m_root());
  EXPECT_EQ(-2, mem_man_m_root());  // both registrations refuse a second time
  ASSERT_EQ(0, mem_man_m_init(0));
  EXPECT_EQ(0, mem_man_m_init(1));
  nrv_u64 normal_id = g_config_info.normal_pool.id, io_id = g_config_info.io_pool.id;
  ASSERT_NE(0u, normal_id);
  ASSERT_NE(0u, io_id);
  EXPECT_EQ(256 * kSetMiB, tvmm_pool_get_max_size(normal_id));
  ASSERT_NE(0u, g_heap_context_id_single);
  EXPECT_STREQ("io_0", g_io_allocator.pool_name);
  EXPECT_STREQ("nor_0", g_nor_allocator.pool_name);
  EXPECT_STREQ("nrv_mem_obj_destory_127", destoryFunc[127]);
  char name[32];
  ASSERT_EQ(0, tvax_pid_get_name(200, name, sizeof name));
  EXPECT_STREQ("NRV_AGENT", name);
  EXPECT_EQ(-1, tvax_pid_get_name(53, name, sizeof name));
  ASSERT_EQ(0, nrv_mem_mgr_apt_init());  // once per process: the same pools
  EXPECT_EQ(normal_id, g_config_info.normal_pool.id);
  EXPECT_EQ(1u, log.count("Nrv mem pool create end."));

  // A unit of every normal class up to 1 MiB, the largest normal unit, and IO units of each range.
  std::vector<void *> units;
  std::vector<nrv_u64> normal_sizes = {1, 2, 3};
  for (nrv_u64 s = 8; s <= 65536; s *= 2) normal_sizes.push_back(s);
  for (nrv_u64 s = 65537; s <= 524288; s += 65536) normal_sizes.push_back(s);
  for (nrv_u64 s = 524289; s <= 1048576; s += 131072) normal_sizes.push_back(s);
  normal_sizes.push_back(8388608);
  for (nrv_u64 s : normal_sizes) {
    void *u = __nrv_mem_palloc(0, 45, 1, static_cast<nrv_u32>(s), "test", 1);
    ASSERT_NE(nullptr, u) << s;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(u) % 8) << s;
    EXPECT_EQ(16, (static_cast<nrv_mem_unit_header_t *>(u) - 1)->pad_len);
    EXPECT_EQ(45, nrv_mem_get_mid(u));
    units.push_back(u);
  }
  for (nrv_u64 s : {1, 4097, 65536, 65537, 524289, 8388608}) {
    void *u = __nrv_mem_zpalloc(46, 2, static_cast<nrv_u32>(s), "test", 1);
    ASSERT_NE(nullptr, u) << s;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(u) % 4096) << s;
    EXPECT_EQ(4096, (static_cast<nrv_mem_unit_header_t *>(u) - 1)->pad_len);
    units.push_back(u);
  }
  EXPECT_EQ(nullptr, __nrv_mem_palloc(0, 45, 3, 64, "test", 1));
  // Heap memory of an OSD comes from its context, without a header.
  void *heap = __nrv_mem_get_heap(0, 45, 100, "test", 1);
  ASSERT_NE(nullptr, heap);
  memset(heap, 1, 100);
  // Two units with extra holders, and one released: the tear-down frees the live ones whatever their count.
  EXPECT_EQ(2, __nrv_mem_inc_ref(units[0], "test", 1));
  EXPECT_EQ(2, __nrv_mem_inc_ref(units.back(), "test", 1));
  EXPECT_EQ(3, __nrv_mem_inc_ref(units.back(), "test", 1));
  EXPECT_EQ(0, __nrv_mem_free(units[1], "test", 1));

  // The framework's own modules (the TLV records of module 19) now get zeroed normal-pool units.
  void *tlv = nrv_frm_module_mem_alloc(19, 48);
  ASSERT_NE(nullptr, tlv);
  EXPECT_EQ(19, nrv_mem_get_mid(tlv));
  EXPECT_EQ(0, static_cast<char *>(tlv)[47]);
  nrv_frm_module_mem_free(tlv);

  // A walk for the network library stops at a unit of another module.
  nrv_obj_handler_t walk{};
  walk.object_handler = note_unit;
  EXPECT_EQ(-1, nrv_pool_allocator_object_traverse(&g_nor_allocator, nrv_normal_allocator_object_traverse, &walk));
  EXPECT_TRUE(g_walked.empty());

  log.fresh();
  log.clear();
  nrv_mem_destroy_for_osd();
  EXPECT_EQ(1u, log.count("Nrv io pool, osd_idx: 0, obj_num: 6."));
  EXPECT_EQ(1u, log.count("Nrv nor pool, osd_idx: 0, obj_num: " + std::to_string(normal_sizes.size() - 1) + "."));
  int live = 0;
  for (nrv_pool_allocator_t *a : {&g_io_allocator, &g_nor_allocator}) {
    for (const nrv_slab_entry_t &row : a->slab_table) {
      if (row.slab_id != 0) tvmm_slab_traverse_object(row.slab_id, count_live, &live);
    }
  }
  EXPECT_EQ(0, live);
  EXPECT_EQ(nullptr, tvmm_context_malloc(g_heap_context_id_single, 16, 1, "test"));
  log.fresh();
  log.clear();
  nrv_mem_allocator_destory();  // nothing live: nothing freed
  EXPECT_EQ(2u, log.count("obj_num: 0."));
  nrv_node_set_node_type(saved_type);
}

}  // namespace
