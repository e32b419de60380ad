#include "disk/write_cache.h"

#include <string>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

class WriteCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    g_agent_sys_val.closeDiskCacheTimeout = 30;
    g_agent_sys_val.closeDiskCacheOtherTimeout = 30;
  }
  oru_test::SandboxRoot sandbox_;
};

// The command each close operation runs, and the script's result passed up.
TEST_F(WriteCacheTest, CommandLinesAndResults) {
  char sdd[] = "sdd";
  char odd[] = "sd d;x";
  char with_dev[] = "/dev/sde";
  struct Case {
    const char *what;
    int (*run)(char *);
    char *name;
    const char *reply;  // null: the stand-in's default success
    int result;
    const char *call;
  };
  const Case cases[] = {
      {"monitor close", [](char *n) { return close_disk_write_cache(4, n, 3, 0, 1); }, sdd, nullptr, 0,
       "norvane_agent_handle.sh [close_cache] [4] [/dev/sdd] [3] [0] [1]\n"},
      {"deployment close, script fails", [](char *n) { return CloseDiskWriteCache(4, n, -1, 1, 0); }, sdd,
       "norvane_agent_handle.sh close_cache* result=7;value=busy;", 7,
       "norvane_agent_handle.sh [close_cache] [4] [/dev/sdd] [-1] [1] [0]\n"},
      {"a name with blanks and ';' stays one argument",
       [](char *n) { return close_disk_write_cache(5, n, 1, 0, 1); }, odd, nullptr, 0,
       "norvane_agent_handle.sh [close_cache] [5] [/dev/sd d;x] [1] [0] [1]\n"},
      {"fast add passes the name unchanged",
       [](char *n) { return fast_add_osd_close_disk_write_cache(2, n, 1, 1, 1); }, with_dev, nullptr, 0,
       "norvane_agent_handle.sh [close_cache] [2] [/dev/sde] [1] [1] [1]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oru_test::WriteFile(sandbox_.Path("/replies"), c.reply != nullptr ? std::string(c.reply) + "\n" : "");
    oru_test::WriteFile(sandbox_.Path("/calls"), "");
    EXPECT_EQ(c.run(c.name), c.result);
    EXPECT_EQ(sandbox_.Calls(), c.call);
  }
  EXPECT_EQ(close_disk_write_cache(4, nullptr, 1, 0, 1), 1);
  EXPECT_EQ(CloseDiskWriteCache(-1, sdd, 1, 0, 1), 1);
}

TEST_F(WriteCacheTest, UserModeNvmeHasNoCache) {
  oru_test::WriteFile(sandbox_.Path("/opt/kelvane/persistence_layer/conf/nvme.conf.in"), "");
  oru_test::WriteFile(sandbox_.Path("/calls"), "");
  EXPECT_EQ(close_disk_write_cache(8, nullptr, 1, 0, 1), 0);
  EXPECT_EQ(CloseDiskWriteCache(8, nullptr, 1, 0, 1), 0);
  EXPECT_EQ(sandbox_.Calls(), "");
  char sdd[] = "sdd";
  EXPECT_EQ(close_disk_write_cache(4, sdd, 1, 0, 1), 0) << "other media still close";
  EXPECT_NE(sandbox_.Calls(), "");
}

}  // namespace
