// Settings of the public face and the completion step: rename, mode, rotation, stale temporaries.
#include <errno.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbox.h"
#include "bbox_create_internal.h"
#include "bbox_test_util.h"
#include "bbox_types.h"

namespace {

class FinishFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NrvMarkRoot(root_.path()));
    setenv("NORVANE_ROOT", root_.path().c_str(), 1);
    char dir[] = "/var/log/oam/uvo/core";
    ASSERT_EQ(BBOX_SetCoredumpPath(dir), 0);
    dir_ = root_.path() + "/var/log/oam/uvo/core";
  }
  void TearDown() override { unsetenv("NORVANE_ROOT"); }

  // A file of the given name whose modification time lies ageSeconds in the past.
  void Make(const std::string &name, long ageSeconds) {
    std::string p = dir_ + "/" + name;
    ASSERT_EQ(bbox_test::Shell("echo x > '" + p + "'").status, 0);
    struct timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= ageSeconds;
    tv[1] = tv[0];
    ASSERT_EQ(utimes(p.c_str(), tv), 0);
  }
  std::string Dump(int n, const char *suffix) const {
    return std::string(bbox_short_name()) + "." + std::to_string(1000 + n) + ".2026-01-01_00-00-0" +
           std::to_string(n % 10) + "." + suffix + ".gz";
  }
  void Finish(const std::string &finalName, const std::string &tmpName) {
    std::string f = dir_ + "/" + finalName;
    std::string t = dir_ + "/" + tmpName;
    BBOX_ListDirParam p{f.data(), t.data(), nullptr};
    BBOX_FinishDumpFile(&p);
  }
  std::vector<std::string> Names() const {
    auto v = bbox_test::ListDir(dir_);
    std::sort(v.begin(), v.end());
    return v;
  }

  bbox_test::TempRoot root_;
  std::string dir_;
};

TEST_F(FinishFixture, RotationRemovesTheOldestAndKeepsTheLimit) {
  ASSERT_EQ(BBOX_SetCoreFileCount(3), 0);
  for (int i = 0; i < 5; ++i) Make(Dump(i, i % 2 ? "snap" : "core"), 100 - i);  // 0 is the oldest
  Make("other.1.core.gz", 1000);  // not ours: never counted nor removed
  Make("tmp.bbox.tmp", 0);
  Finish(Dump(9, "core"), "tmp.bbox.tmp");
  std::vector<std::string> want = {Dump(3, "snap"), Dump(4, "core"), Dump(9, "core"), "other.1.core.gz"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(), want);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/" + Dump(9, "core")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FinishFixture, LimitZeroKeepsOnlyTheNewDump) {
  ASSERT_EQ(BBOX_SetCoreFileCount(0), 0);
  for (int i = 0; i < 3; ++i) Make(Dump(i, "core"), 10 - i);
  Make("t.bbox.tmp", 0);
  Finish(Dump(9, "core"), "t.bbox.tmp");
  EXPECT_EQ(Names(), std::vector<std::string>{Dump(9, "core")});
}

TEST_F(FinishFixture, StaleTemporariesOlderThanADayGo) {
  std::string shortName = bbox_short_name();
  Make(shortName + ".1.d.bbox.tmp", 2 * 86400);
  Make(shortName + ".2.d.bbox.tmp", 3600);
  Make("t.bbox.tmp", 0);
  Finish(Dump(1, "core"), "t.bbox.tmp");
  std::vector<std::string> want = {Dump(1, "core"), shortName + ".2.d.bbox.tmp"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(), want);
}

TEST(BboxSettings, RefuseBadValues) {
  char empty[] = "";
  EXPECT_EQ(BBOX_SetCoredumpPath(empty), -1);
  EXPECT_EQ(BBOX_SetCoredumpPath(nullptr), 0);  // the default "./" exists
  EXPECT_EQ(BBOX_SetCoreFileCount(-1), -1);
  EXPECT_EQ(BBOX_SetCoreCompRatio(0), -1);
  EXPECT_EQ(BBOX_SetCoreCompRatio(10), -1);
  EXPECT_EQ(BBOX_SetCoreCompRatio(9), 0);
  EXPECT_EQ(BBOX_AddBlackListAddress(nullptr, 8192), -1);
  int x = 0;
  EXPECT_EQ(BBOX_AddBlackListAddress(&x, 0), -1);
  EXPECT_EQ(BBOX_RmvBlackListAddress(nullptr), -1);
}

TEST(BboxSettings, DirectoryIsRootedAtSetUp) {
  bbox_test::TempRoot root;
  ASSERT_TRUE(NrvMarkRoot(root.path()));
  setenv("NORVANE_ROOT", (root.path() + "/").c_str(), 1);
  char dir[] = "/var/log/oam/uvo/core";
  EXPECT_EQ(BBOX_SetCoredumpPath(dir), 0);
  unsetenv("NORVANE_ROOT");
  EXPECT_EQ(std::string(g_szBboxCorePath), root.path() + "/var/log/oam/uvo/core");
  EXPECT_EQ(std::string(g_szBboxRoot), root.path());
  struct stat st {};
  EXPECT_EQ(stat(g_szBboxCorePath, &st), 0);
}

// A root or dump folder too long for the black box's buffers is refused and nothing is made: cut at 511
// bytes it would name another folder, inside the root or beside it. The folder set before is not kept
// either: no dump is written until a path that fits is set.
TEST(BboxSettings, APathTooLongForItsBufferIsRefusedAndNothingIsMade) {
  bbox_test::TempRoot root;
  const std::string a = root.path() + "/" + std::string(200, 'a');
  const struct {
    size_t root_len;  // the root's own length; the folder adds 21 bytes
  } cases[] = {{495}, {530}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.root_len);
    std::string sandbox = a + "/" + std::string(200, 'b');
    sandbox += "/" + std::string(c.root_len - sandbox.size() - 1, 'r');
    ASSERT_EQ(sandbox.size(), c.root_len);
    setenv("NORVANE_ROOT", sandbox.c_str(), 1);
    char dir[] = "/var/log/oam/uvo/core";
    errno = 0;
    EXPECT_EQ(BBOX_SetCoredumpPath(dir), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    unsetenv("NORVANE_ROOT");
    EXPECT_STREQ(g_szBboxCorePath, "");
    struct stat st {};
    EXPECT_NE(stat(a.c_str(), &st), 0) << "a folder was made on the cut path";
  }
  // Then one that fits is taken again.
  ASSERT_TRUE(NrvMarkRoot(root.path()));
  setenv("NORVANE_ROOT", root.path().c_str(), 1);
  char dir[] = "/var/log/oam/uvo/core";
  EXPECT_EQ(BBOX_SetCoredumpPath(dir), 0);
  unsetenv("NORVANE_ROOT");
  EXPECT_EQ(std::string(g_szBboxCorePath), root.path() + "/var/log/oam/uvo/core");
}

// The dump's names are the folder's and more: a folder that fits its buffer with names that do not gets
// no dump, rather than one written at a cut name (another file, in the folder or beside it). A dump
// named by the caller is refused alike. Each in a child: a dump that went on would snapshot the process.
TEST(BboxSettings, ADumpNameTooLongForItsBufferIsRefusedAndNothingIsWritten) {
  bbox_test::TempRoot root;
  std::string folder = "/" + std::string(200, 'a') + "/" + std::string(200, 'b');
  folder += "/" + std::string(BBOX_PATH_LEN - 20 - root.path().size() - folder.size() - 1, 'c');
  ASSERT_TRUE(NrvMarkRoot(root.path()));
  setenv("NORVANE_ROOT", root.path().c_str(), 1);
  ASSERT_EQ(BBOX_SetCoredumpPath(folder.data()), 0);
  unsetenv("NORVANE_ROOT");
  const std::string made = root.path() + folder;
  ASSERT_EQ(made, g_szBboxCorePath);
  std::string named = folder + "/" + std::string(40, 'n');  // a product path, rooted by the black box
  for (char *file_name : {static_cast<char *>(nullptr), named.data()}) {
    SCOPED_TRACE(file_name == nullptr ? "the folder's own name" : "a name of the caller's");
    EXPECT_EXIT(
        {
          errno = 0;
          const int rc = BBOX_TakeSnapShot(file_name);
          _exit(rc == -1 && errno == ENAMETOOLONG ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(bbox_test::ListDir(made), std::vector<std::string>{});
  }
}

}  // namespace
