// The derived getters and the run-time switches: media words to codes and sizes, the one-pool maxima,
// the switch setters' word mappings, the flush-size bounds, the 4K-sector marker, and the end of the
// process on a media word no validation admits.
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "attrib/nrv_attrib_getters.h"
#include "attrib/nrv_attrib_test_support.h"
#include "core/nrv_node.h"

using namespace nrv_frm;

namespace {

// Checks getters and switch setters against process-wide globals, which outlive a single test. A
// case either loads a small configuration text through init, read and assign before it calls a
// getter, or writes the global directly. Because the globals persist, some cases put a value back
// at their end. TearDown resets the node type and NORVANE_ROOT before the base fixture's teardown,
// so the sector test leaves neither behind.
struct Getters : nrv_attrib_test::AttribFixture {
  void TearDown() override {
    nrv_node_set_node_type(NRV_NODE_TYPE_NOT_SET);
    unsetenv("NORVANE_ROOT");
    AttribFixture::TearDown();
  }
};

// The unit depends on the media word: 2 with nvram is 2 * 2^30 = 2147483648, 2 with ssd_disk is 2
// * 10^9, and 3 with mem is 3 * 2^20 = 3145728.
TEST_F(Getters, MediaWordsGiveCodesAndSizes) {
  struct Case {
    const char *body;  // the NRV_POOL section
    // Any getter whose result converts to nrv_u64 fits this column. A negative offset is therefore
    // compared as its 64-bit pattern: -2^30 becomes 2^64 - 2^30.
    std::function<nrv_u64()> get;
    nrv_u64 want;
  } cases[] = {
      {"p_writeback_cache_media_type=nvram\np_writeback_cache_media_size=2\n", get_writeback_cache_media_size, 2147483648ull},
      {"p_writeback_cache_media_type=ssd_disk\np_writeback_cache_media_size=2\n", get_writeback_cache_media_size, 2000000000ull},
      {"p_writeback_cache_media_type=none\np_writeback_cache_media_size=2\n", get_writeback_cache_media_size, 0},
      {"p_writeback_cache_media_type=mem_sim\np_writeback_cache_offset=-1\n", get_writeback_cache_offset,
       static_cast<nrv_u64>(-static_cast<nrv_s64>(1ull << 30))},
      {"p_hot_cache_media_type=mem\np_hot_cache_size=3\n", get_hot_cache_size, 3145728},
      {"p_hot_cache_media_type=ssd_card\np_hot_cache_offset=3\n", get_hot_cache_offset, 3000000000ull},
      {"p_writeback_cache_media_type=nvdimm\n", get_metadata_media_type, 0},
      {"p_writeback_cache_media_type=nvram\n", get_metadata_media_type, 1},
      {"p_media_type=sata_disk\n", get_mainstorage_media_type, 7},
      {"p_media_type=ssd\n", get_mainstorage_media_type, 3},
      {"p_media_type=sata_disk\np_writeback_cache_media_type=none\n", get_eccache_media_type, 4},  // an EC pool
      {"p_writeback_cache_switch=open\n", get_writeback_cache_bool_switch, 1},
      {"p_writeback_cache_switch=Open\n", get_writeback_cache_bool_switch, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    // The three calls must run in this order for each row, since the getters read the assigned
    // members and not the text.
    ASSERT_EQ(0, nrv_attrib_init());
    ASSERT_EQ(0, nrv_attrib_read_config(file(std::string("[NRV_POOL]\n") + c.body).c_str()));
    ASSERT_EQ(0, nrv_attrib_assign_to_module());
    // No row writes these two.
    g_global_pool_attrib_config_items_single.redundancy_policy = const_cast<char *>("ec");
    // Both members are bound to string literals, so nothing may write through them or free them.
    g_global_pool_attrib_config_items_single.eccache_media_type = const_cast<char *>("hdd");
    EXPECT_EQ(c.want, c.get());
  }
  EXPECT_STREQ("UNKNOWN", get_main_storage_str(9));
  EXPECT_STREQ("None", get_main_storage_str(6));
}

TEST_F(Getters, OnePoolModeFixesTheMaxima) {
  EXPECT_EQ(640000, get_max_volume_snap_num_per_pool());
  // With the value 2 the snapshot maximum per pool falls from 640000 to 65000, while the osd
  // variant below stays at 640000.
  g_global_attrib_config_items_single.multy_pool_feature_pool_num = 2;
  EXPECT_EQ(65000, get_max_volume_snap_num_per_pool());
  EXPECT_EQ(65000, get_max_encrypted_volume_num());
  EXPECT_EQ(640000, get_max_volume_snap_num_per_pool_for_osd());
  EXPECT_EQ(128, get_max_osd_num_per_server());
}

// The fallback for an unlisted word differs by setter: "other" gives 0 for the crb switch but 1
// for the rwcache switch, and "x" gives 0 for the hardware type but 3 for the capacity status. Row
// order matters too: "other" after "open" proves that 0 is written and not merely left over.
TEST_F(Getters, SwitchSettersMapTheirWords) {
  struct Case {
    void (*set)(const char *);
    nrv_int (*get)(void);
    const char *word;
    nrv_int want;
  } cases[] = {
      {nrv_set_osd_crb_switch, nrv_get_osd_crb_switch, "open", 1},
      {nrv_set_osd_crb_switch, nrv_get_osd_crb_switch, "other", 0},
      {nrv_set_osd_crb_fc_level, nrv_get_osd_crb_fc_level, "high", 0},
      {nrv_set_osd_crb_fc_level, nrv_get_osd_crb_fc_level, "low", 2},
      {nrv_set_osd_crb_fc_level, nrv_get_osd_crb_fc_level, "stop", 1},
      {nrv_set_rwcache_transf_switch, nrv_get_rwcache_transf_switch, "close", 0},
      {nrv_set_rwcache_transf_switch, nrv_get_rwcache_transf_switch, "other", 1},
      {nrv_set_force_wb_switch, nrv_get_force_wb_switch, "open", 1},
      {nrv_set_server_hardware_type, nrv_get_server_hardware_type, "morvel", 2},
      {nrv_set_server_hardware_type, nrv_get_server_hardware_type, "tavirn", 1},
      {nrv_set_server_hardware_type, nrv_get_server_hardware_type, "x", 0},
      {nrv_set_plog_cache_switch, nrv_get_plog_cache_switch, "ssdcache", 2},
      {nrv_set_emerg_cap_assign_status, nrv_get_emerg_cap_assign_status, "cap_for_gc", 2},
      {nrv_set_emerg_cap_assign_status, nrv_get_emerg_cap_assign_status, "x", 3},
  };
  for (const auto &c : cases) {
    c.set(c.word);
    EXPECT_EQ(c.want, c.get()) << c.word;
  }
  // From pool members: "open" 1, else 0; the periodic flush keeps 1 for other words.
  ASSERT_EQ(0, nrv_attrib_read_config(
                   file("[NRV_POOL]\np_periodic_flush_meta_switch=maybe\np_crc_cache_switch=maybe\np_read_repair_switch=open\n")
                       .c_str()));
  ASSERT_EQ(0, nrv_attrib_assign_to_module());
  // These setters take no word; they read the pool members, so the assignment above has to come
  // first.
  nrv_set_periodic_flush_meta_switch();
  nrv_set_crc_cache_switch();
  nrv_set_read_repair_switch();
  EXPECT_EQ(1, nrv_get_periodic_flush_meta_switch());
  // Read from the global itself, because the getter's answer also depends on g_crc_switch_single,
  // as the next lines show.
  EXPECT_EQ(0, g_crc_cache_switch_single);
  EXPECT_EQ(1, nrv_get_read_repair_switch());
  g_crc_cache_switch_single = 1;
  g_crc_switch_single = PLOG_CRC_SWITCH_CLOSE;
  // The cache switch is 1 here, yet the getter answers 0 while the CRC switch is closed.
  EXPECT_EQ(0, nrv_get_crc_cache_switch());
  g_crc_switch_single = PLOG_CRC_SWITCH_WRITE_OPEN;
  EXPECT_EQ(1, nrv_get_crc_cache_switch());
  g_crc_switch_single = PLOG_CRC_SWITCH_CLOSE;

  nrv_set_osd_crb_fc_level("stop");
  // At level "stop", which maps to 1, the effect is taken from the middle member.
  g_global_pool_attrib_config_items_single.osd_crb_fc_effect_middle = 77;
  EXPECT_EQ(77, nrv_get_osd_crb_fc_effect());

  // The accepted range is 5 to 1024, both ends included. Each row builds on the one before: 4 is
  // refused and leaves the starting 12, then 1025 is refused and leaves the 5 just stored.
  for (auto [size, rc, kept] : {std::tuple{4, -1, 12}, std::tuple{5, 0, 5}, std::tuple{1025, -1, 5}, std::tuple{1024, 0, 1024}}) {
    EXPECT_EQ(rc, nrv_set_flash_cache_flush_min_size(size)) << size;
    EXPECT_EQ(kept, nrv_get_flash_cache_flush_min_size()) << size;
  }
  // Puts back the value that the first row of the loop expects, for a repeated run in the same
  // process.
  g_flash_cache_flush_min_size_single = 12;
}

TEST_F(Getters, FourKSectorMarkerCountsOnlyInAnOsd) {
  ASSERT_TRUE(NrvMarkRoot(dir));
  setenv("NORVANE_ROOT", dir.c_str(), 1);
  std::filesystem::create_directories(dir + "/opt/nubix/persistence_layer/osd/conf");
  nrv_node_set_node_type(1);
  // Node type 1 without the marker is the baseline; the later calls change one condition at a
  // time.
  EXPECT_FALSE(nrv_mock_for_disk_sector());
  // An empty file is enough, as its presence is what counts. The answer changes at once, so it is
  // not fixed by the first call.
  file("", "opt/nubix/persistence_layer/osd/conf/4ksector");
  EXPECT_TRUE(nrv_mock_for_disk_sector());
  nrv_node_set_node_type(2);
  EXPECT_FALSE(nrv_mock_for_disk_sector());
}

using GettersDeathTest = Getters;

TEST_F(GettersDeathTest, UnknownMediaWordEndsTheProcess) {
  g_global_pool_attrib_config_items_single.writeback_cache_media_type = const_cast<char *>("floppy");
  // The getter runs in a child process, so its exit does not stop the test run. An exit status
  // keeps only its low eight bits, so exit(-1) also reads as 255.
  EXPECT_EXIT(get_writeback_cache_media_type(), ::testing::ExitedWithCode(255), "");
}

}  // namespace
