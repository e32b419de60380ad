/*
 * Checks the counted open of the table against the descriptors the process really holds. Each test
 * runs under its own temporary root, named through NORVANE_ROOT, so the table and the fail file
 * are private to it. The reported count is compared with what /proc/self/fd shows, which tells a
 * second open from a mere count.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "olm.h"

namespace {

class OlmOps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_olm_ops_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    root_ = tmpl;
    ASSERT_TRUE(NrvMarkRoot(root_));
    setenv("NORVANE_ROOT", root_.c_str(), 1);
  }
  // The count outlives a test because it is process-wide: left above zero, the next test's init
  // would only count and never open the table under its new root.
  void TearDown() override {
    while (olm_shm_ops_open_count() > 0) olm_shm_ops_exit();
    unsetenv("NORVANE_ROOT");
    std::filesystem::remove_all(root_);
  }
  // Descriptors open on the table.
  int TableOpens() const {
    int n = 0;
    // Links are resolved because /proc shows resolved paths. This throws when the table does not
    // exist, so an init must come first.
    const std::string table = std::filesystem::canonical(root_ + OLM_APP_TABLE).string();
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec).string() == table) ++n;
    }
    return n;
  }
  std::string root_;
};

TEST_F(OlmOps, SecondInitOnlyCountsAndTheLastExitCloses) {
  ASSERT_EQ(olm_shm_ops_init(), OLM_OK);  // the table is made when missing
  ASSERT_EQ(olm_shm_ops_init(), OLM_OK);
  EXPECT_EQ(olm_shm_ops_open_count(), 2);
  EXPECT_EQ(TableOpens(), 1);
  olm_shm_ops_exit();
  EXPECT_EQ(TableOpens(), 1);
  olm_shm_ops_exit();
  EXPECT_EQ(TableOpens(), 0);
  olm_shm_ops_exit();  // unbalanced: nothing
  EXPECT_EQ(olm_shm_ops_open_count(), 0);
}

TEST_F(OlmOps, FailFileRefusesInits) {
  std::filesystem::create_directories(root_ + "/var/run/olm");
  std::ofstream(root_ + OLM_INIT_FAIL_FILE) << "";
  EXPECT_EQ(olm_shm_ops_init(), OLM_ERR_NO_TABLE);
  EXPECT_EQ(olm_shm_ops_open_count(), 0);
  std::filesystem::remove(root_ + OLM_INIT_FAIL_FILE);
  ASSERT_EQ(olm_shm_ops_init(), OLM_OK);
  // One open is held here, so the refused init must leave the count at 1.
  std::ofstream(root_ + OLM_INIT_FAIL_FILE) << "";
  EXPECT_EQ(olm_shm_ops_init(), OLM_ERR_NO_TABLE);  // also a second init
  EXPECT_EQ(olm_shm_ops_open_count(), 1);
}

}  // namespace
