// The memory configuration file and the page pool of the user-mode memory library.
#include "tvumm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tvax_fake_clock.h"
#include "tvmm.h"
#include "temp_root.h"

namespace fs = std::filesystem;

namespace {

// Runs the library against a temporary root, so each test writes its own configuration file or
// leaves it out. The configuration tests can stand alone because each getter reads the file
// afresh. The page pool lasts as long as the process and cannot be made anew, so a single test
// covers its creation, use and release in one sequence.
class TvummRoot : public testing::Test {
 protected:
  void conf(const std::string &text) {
    fs::create_directories(root_ + "/opt/norvane/conf");
    std::ofstream(root_ + TVUMM_CONF_FILE) << text;
  }
  NrvTempRoot tmp_{"tvumm_test"};
  // Refers into tmp_, so it has to be declared after it.
  const std::string &root_ = tmp_.path();
};

TEST_F(TvummRoot, MissingFileGivesDefaults) {
  config_info_t info;
  ASSERT_EQ(0, tvumm_cmm_config_info_get(&info));
  EXPECT_EQ(0u, info.normal_pool.reserve_size);
  EXPECT_EQ(0u, info.io_pool.max_size);
  EXPECT_EQ(2ull << 20, info.page_size);
  char path[4096], name[32];
  ASSERT_EQ(0, tvumm_config_info_get(path, sizeof path, name, sizeof name));
  EXPECT_EQ(root_ + "/opt/norvane/conf/node_config.xml", path);
  EXPECT_STREQ("default", name);
  // Eight bytes cannot hold the default path, so the getter must refuse instead of cutting it
  // short.
  char small[8];
  EXPECT_EQ(-1, tvumm_config_path_get(small, sizeof small));
  EXPECT_EQ(-1, tvumm_cmm_config_info_get(nullptr));
}

TEST_F(TvummRoot, KeysSetTheirFieldsAndBadLinesAreSkipped) {
  static const char text[] = "# pools\n"
       "normal_reserve_size = 0x100000\n"
       "io_max_size=8388608   # eight\n"
       "io_leak_rate = 50\n"
       "usr_rdma_flag = 1\n"
       "usr_rdma_flag = 4294967296\n"  // too large for the flag: kept at 1
       "cache_size = -5\n"
       "page_size = 12x\n"
       "unknown_key = 3\n"
       "process_name = osd\n"
       "process_name = a\0b\n"  // a NUL: skipped
       "xml_path = /etc/x.xml\n";
  // The explicit length carries the text past the NUL inside it; a plain C string would end there
  // and lose the xml_path line. The 1 taken off is the literal's own terminator.
  conf(std::string(text, sizeof text - 1));
  config_info_t info;
  ASSERT_EQ(0, tvumm_cmm_config_info_get(&info));
  EXPECT_EQ(0x100000u, info.normal_pool.reserve_size);
  EXPECT_EQ(8388608u, info.io_pool.max_size);
  EXPECT_EQ(50u, info.io_pool.leak_rate);
  EXPECT_EQ(1u, info.usr_rdma_flag);
  // The refused "-5" leaves the default 0, and "12x" below likewise leaves page_size at 2 MiB.
  EXPECT_EQ(0u, info.cache_size);
  EXPECT_EQ(2ull << 20, info.page_size);
  char path[4096], name[32];
  ASSERT_EQ(0, tvumm_config_info_get(path, sizeof path, name, sizeof name));
  // The later process_name line holding a NUL is skipped, so the earlier good one stands.
  EXPECT_STREQ("osd", name);
  ASSERT_EQ(0, tvumm_xml_path_get(path, sizeof path));
  EXPECT_EQ(root_ + "/etc/x.xml", path);
}

// One page pool per process: counts, refusals, and leaked bytes on the fake clock.
TEST_F(TvummRoot, PagePoolCountsAndLeakedPages) {
  tvax_test::FakeClock clock;
  conf("page_size = 20000\n");  // four whole pages
  ASSERT_EQ(0, tvumm_cmm_page_create());
  // This would make 97 pages, so the total of 4 checked below shows that the second call changed
  // nothing.
  conf("page_size = 400000\n");
  ASSERT_EQ(0, tvumm_cmm_page_create());  // the first pool stays
  std::vector<void *> pages;
  for (int i = 0; i < 6; ++i) {  // two beyond the pool, lent
    void *p = tvumm_page_alloc();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 4096);
    pages.push_back(p);
  }
  uint64_t total = 0, used = 0, free_pages = 0;
  ASSERT_EQ(0, tvumm_page_useinfo_get(&total, &used, &free_pages));
  EXPECT_EQ(4u, total);
  EXPECT_EQ(6u, used);
  EXPECT_EQ(0u, free_pages);
  // One byte into a page is inside the pool but not on a page boundary.
  EXPECT_EQ(-1, tvumm_page_free(static_cast<char *>(pages[0]) + 1));
  tvmm_set_leak_age_ms(1000);
  // The clock has not moved since the pages went out, so their age is 0, below the 1000 ms limit.
  EXPECT_EQ(0u, tvumm_page_leak_size_get());
  clock.advance_ns(1000ull * 1000000ull);
  ASSERT_EQ(0, tvumm_page_free(pages[0]));
  EXPECT_EQ(-1, tvumm_page_free(pages[0]));  // twice
  // Of the six pages one is back; the other five, two of them lent from the heap, are exactly 1000
  // ms old, and reaching the limit already counts.
  EXPECT_EQ(5u * 4096, tvumm_page_leak_size_get());
  ASSERT_EQ(0, tvumm_page_free(pages[5]));  // a lent page goes back to the heap
  EXPECT_EQ(-1, tvumm_page_free(pages[5]));
  ASSERT_EQ(0, tvumm_page_useinfo_get(&total, &used, &free_pages));
  // Six went out and two came back. Only pages[0] returned to the pool's list, so one page is
  // free, not two.
  EXPECT_EQ(4u, used);
  EXPECT_EQ(1u, free_pages);
  pages.pop_back();
  // Starts at 1 because pages[0] is already free, and pages[5] was just dropped from the vector.
  for (size_t i = 1; i < pages.size(); ++i) tvumm_page_free(pages[i]);
  EXPECT_EQ(0u, tvumm_page_leak_size_get());
  // The leak age outlives this test, so it is set to a long one again.
  tvmm_set_leak_age_ms(600000);
}

}  // namespace
