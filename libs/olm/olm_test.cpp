/*
 * Checks how a table's text turns into the answers of olm_get_appstatus. Each test gets a fresh
 * temporary root through NORVANE_ROOT and writes the table there itself, so a lookup before that
 * write finds none.
 */
#include "olm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class OlmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_olm_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    root_ = tmpl;
    ASSERT_TRUE(NrvMarkRoot(root_));
    setenv("NORVANE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NORVANE_ROOT");
    std::filesystem::remove_all(root_);
  }
  // Replaces the whole table, since the stream truncates an existing file.
  void Table(const std::string &text) {
    std::filesystem::create_directories(root_ + "/var/run/olm");
    std::ofstream(root_ + OLM_APP_TABLE) << text;
  }
  std::string root_;
};

TEST_F(OlmTest, LinesOfTheTable) {
  olm_app_mon_info info{};
  EXPECT_EQ(OLM_ERR_NO_TABLE, olm_get_appstatus(0x20001, &info));
  // 131074 is 0x20002 in decimal, so both notations are covered. The 0x20003 line has a
  // non-numeric second field and the 0x20004 line a fifth one; 0x20001 appears twice with
  // different statuses.
  Table("# id ls logic status\n0x20001 7 3 0\n131074 8 4 2\n0x20003 x 1 0\n0x20004 1 1 0 extra\n0x20001 7 3 5\n");
  ASSERT_EQ(OLM_OK, olm_get_appstatus(0x20001, &info));
  EXPECT_EQ(7u, info.ls_id);
  EXPECT_EQ(3u, info.logic_id);
  EXPECT_EQ(5u, info.status);  // the later line wins
  ASSERT_EQ(OLM_OK, olm_get_appstatus(0x20002, &info));
  EXPECT_EQ(2u, info.status);
  EXPECT_EQ(OLM_ERR_NOT_FOUND, olm_get_appstatus(0x20003, &info));  // malformed lines are skipped
  EXPECT_EQ(OLM_ERR_NOT_FOUND, olm_get_appstatus(0x20004, &info));
  EXPECT_EQ(OLM_ERR_NOT_FOUND, olm_get_appstatus(0x20009, &info));
  EXPECT_EQ(OLM_ERR_PARA, olm_get_appstatus(0x20001, nullptr));
}

}  // namespace
