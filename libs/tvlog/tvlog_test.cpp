// Module log files, per-module levels and the capture hook.
#include "tvlog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Captured {
  uint32_t module;
  int level;
  std::string file, func, text;
  int line;
};

void capture(void *ctx, uint32_t module, int level, const char *file, int line, const char *func, const char *text) {
  static_cast<std::vector<Captured> *>(ctx)->push_back({module, level, file, func, text, line});
}

TEST(Tvlog, LevelsArePerModule) {
  struct Case {
    uint32_t module;
    int level;
    int want;
  } defaults[] = {{392, 3, 0}, {392, 6, 0}, {392, 7, 1}, {666, 7, 1}, {5000, 6, 0}};
  for (const Case &c : defaults) EXPECT_EQ(c.want, tvlog_level_check(c.module, c.level)) << c.module << "/" << c.level;
  ASSERT_EQ(TVLOG_OK, tvlog_set_level(392, TVLOG_LEVEL_DEBUG));
  EXPECT_EQ(0, tvlog_level_check(392, 7));
  EXPECT_EQ(1, tvlog_level_check(666, 7));
  ASSERT_EQ(TVLOG_OK, tvlog_set_level(392, TVLOG_LEVEL_ERROR));
  EXPECT_EQ(1, tvlog_level_check(392, 4));
  EXPECT_EQ(TVLOG_ERR_PARA, tvlog_set_level(392, 8));
  EXPECT_EQ(TVLOG_ERR_PARA, tvlog_set_level(4096, 6));
  tvlog_set_level(392, TVLOG_LEVEL_INFO);
}

TEST(Tvlog, Module392WritesItsFileAndTheCaptureSeesEachLine) {
  std::string tmpl = ::testing::TempDir() + "nrv_tvlog_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
  const std::string root = tmpl;
  ASSERT_TRUE(NrvMarkRoot(root));
  setenv("NORVANE_ROOT", root.c_str(), 1);
  ASSERT_EQ(TVLOG_OK, tvlog_set_file_path_ext("/var/log/cm", "/var/log/cm/bak"));
  std::vector<Captured> seen;
  tvlog_set_capture(capture, &seen);
  tvlog(392, TVLOG_LEVEL_ERROR, "dir/cm_mem.cpp", 12, "cm_fn", 0, "alloc %s failed (%d)", "x", -101);
  tvlog_write(666, TVLOG_LEVEL_INFO, "fw.cpp", 3, "fw_fn", "plain");
  tvlog_set_capture(nullptr, nullptr);
  tvlog(392, TVLOG_LEVEL_INFO, "cm_mem.cpp", 13, "cm_fn", 0, "after");
  tvax_log_destroy();
  unsetenv("NORVANE_ROOT");

  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(392u, seen[0].module);
  EXPECT_EQ(3, seen[0].level);
  EXPECT_EQ("cm_mem.cpp", seen[0].file);
  EXPECT_EQ(12, seen[0].line);
  EXPECT_EQ("cm_fn", seen[0].func);
  EXPECT_EQ("alloc x failed (-101)", seen[0].text);
  EXPECT_EQ(666u, seen[1].module);

  std::ifstream in(root + "/var/log/cm/mod_392.log");
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(std::string::npos, all.str().find("ERROR [cm_mem.cpp:12 cm_fn] alloc x failed (-101)\n"));
  EXPECT_NE(std::string::npos, all.str().find("INFO [cm_mem.cpp:13 cm_fn] after\n"));
  std::filesystem::remove_all(root);
}

}  // namespace
