// NUMA queries over laid /sys and /proc files, and the kernel list reader they share.
#include "tvax_numa.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks the list parser on literal texts, then the three queries on files laid under a temporary
// root named by NORVANE_ROOT. The second test rewrites both files for each case and runs all the
// queries on them, so one row shows how a pair of files maps to status, count and mask.
TEST(NumaList, KernelListTexts) {
  struct Case {
    const char *text;
    int32_t rc;
    uint64_t mask;
    uint32_t highest;
  } cases[] = {
      {"0\n", 0, 0x1, 0},
      {"0-3\n", 0, 0xF, 3},
      {"0,2-3,5", 0, 0x2D, 5},
      {"  1", 0, 0x2, 1},
      {"62-65\n", 0, 0xC000000000000000ull, 65},  // nodes above 63 count only in the highest
      {"", -1, 0, 0},
      {"3-1", -1, 0, 0},
      {"0,", -1, 0, 0},
      {"0-", -1, 0, 0},
      {"a", -1, 0, 0},
      {"0 1", -1, 0, 0},
      {"99999999999", -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from 7 shows that a rejected text sets both outputs to 0 instead of leaving them
    // alone.
    uint64_t mask = 7;
    uint32_t highest = 7;
    EXPECT_EQ(c.rc, tvax_numam_list_parse(c.text, &mask, &highest));
    EXPECT_EQ(c.mask, mask);
    EXPECT_EQ(c.highest, highest);
  }
}

TEST(NumaQueries, FromTheLaidFiles) {
  std::string root = ::testing::TempDir() + "nrv_numa_XXXXXX";
  // mkdtemp replaces the X characters in place, so root holds the real directory name afterwards.
  ASSERT_NE(nullptr, mkdtemp(root.data()));
  ASSERT_TRUE(NrvMarkRoot(root));
  setenv("NORVANE_ROOT", root.c_str(), 1);
  const std::string online = root + "/sys/devices/system/node/online", status = root + "/proc/self/status";
  std::filesystem::create_directories(root + "/sys/devices/system/node");
  std::filesystem::create_directories(root + "/proc/self");
  struct Case {
    const char *online;  // null: no file
    const char *status;
    int32_t enabled;
    uint32_t num;
    uint64_t mask;
  } cases[] = {
      {"0-1\n", "Name:\tx\nMems_allowed:\t3\nMems_allowed_list:\t0-1\n", 1, 2, 0x3},
      {"0,2\n", "Mems_allowed_list:\t2\n", 1, 3, 0x4},
      {nullptr, "Name:\tx\n", 0, 1, 0},
      {"garbage\n", "Mems_allowed_list:\tx\n", 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.online ? c.online : "(none)");
    // Removed first, so the case with a null online text does not see the file of the case before
    // it.
    std::filesystem::remove(online);
    // The temporary stream closes at the end of the statement, which puts the text in the file
    // before the queries read it.
    if (c.online != nullptr) std::ofstream(online) << c.online;
    std::ofstream(status, std::ios::trunc) << c.status;
    EXPECT_EQ(c.enabled, tvax_numam_status_get());
    EXPECT_EQ(c.num, tvax_numam_num_get());
    EXPECT_EQ(c.mask, tvax_numam_proc_numamask_get());
  }
  unsetenv("NORVANE_ROOT");
  std::filesystem::remove_all(root);
}

}  // namespace
