// The temporary-file helpers (tests/support/temp_files.h): what a process made is gone once it ends by
// exit(), also where no destructor ran (an EXPECT_EXIT child), and a forked child's end never takes its
// parent's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

std::set<std::string> Entries(const std::string &dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// Runs make in a forked child that then ends by exit(0); the path make gave, read back through a pipe.
std::string MadeByAChild(const std::function<std::string()> &make) {
  int p[2];
  if (pipe(p) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    const std::string path = make();
    (void)!write(p[1], path.data(), path.size());
    exit(0);
  }
  close(p[1]);
  std::string path;
  char buf[512];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) path.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int st = 0;
  EXPECT_EQ(pid, waitpid(pid, &st, 0));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  return path;
}

TEST(TempFiles, WhatAProcessMadeIsGoneAtItsExit) {
  const struct {
    const char *what;
    std::function<std::string()> make;
  } cases[] = {
      {"a folder, with a file in it",
       [] {
         std::string d = NrvMakeTempDir("tf_dir.");
         std::ofstream(d + "/file") << "x";
         return d;
       }},
      {"a file with a suffix", [] { return NrvMakeTempFile("tf_file.", ".ini"); }},
      {"a folder made otherwise and named for removal",
       [] {
         std::string d = NrvTempDir() + "/tf_named.XXXXXX";
         if (mkdtemp(d.data()) == nullptr) return std::string();
         fs::create_directories(d + "/a/b");
         NrvRemoveAtExit(d);
         return d;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MadeByAChild(c.make);
    ASSERT_NE("", path);
    EXPECT_EQ(0u, path.rfind(NrvTempDir() + "/", 0)) << path;
    EXPECT_FALSE(fs::exists(path)) << path;
  }
}

TEST(TempFiles, AForkedChildsEndLeavesItsParentsFolders) {
  const std::string mine = NrvMakeTempDir("tf_parent.");
  ASSERT_NE("", mine);
  // A child that makes nothing of its own, and one that makes a folder (and so a list) of its own.
  EXPECT_EQ("", MadeByAChild([] { return std::string(); }));
  EXPECT_TRUE(fs::is_directory(mine)) << mine;
  const std::string childs = MadeByAChild([] { return NrvMakeTempDir("tf_child."); });
  EXPECT_FALSE(fs::exists(childs)) << childs;
  EXPECT_TRUE(fs::is_directory(mine)) << mine;
  fs::remove_all(mine);
}

TEST(TempFiles, TheFolderIsTmpdirWithoutItsClosingSlashesOrTmpWithoutIt) {
  const char *kept = getenv("TMPDIR");
  const std::string saved = kept != nullptr ? kept : "";
  const struct {
    const char *tmpdir;  // null: unset
    const char *dir;
  } cases[] = {{"/some/where", "/some/where"}, {"/some/where//", "/some/where"}, {"", "/tmp"}, {nullptr, "/tmp"},
               {"/", "/"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tmpdir != nullptr ? c.tmpdir : "(unset)");
    if (c.tmpdir != nullptr) {
      setenv("TMPDIR", c.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(c.dir, NrvTempDir());
  }
  if (kept != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// A fixture whose folder a case's statement outlives: the child of a threadsafe death test runs the
// case anew, SetUp included, and ends in the statement, before any TearDown. TMPDIR is a folder of the
// case's own, so that what the child leaves shows beside the parent's root.
class TempFilesDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = getenv("TMPDIR");
    saved_ = tmp != nullptr ? tmp : "";
    had_ = tmp != nullptr;
    own_ = NrvMakeTempDir("tf_death.");
    ASSERT_NE("", own_);
    setenv("TMPDIR", own_.c_str(), 1);
    root_ = NrvMakeTempDir("root.");
    ASSERT_NE("", root_);
    std::ofstream(root_ + "/file") << "x";
  }
  void TearDown() override {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    fs::remove_all(own_);
  }
  std::string saved_, own_, root_;
  bool had_ = false;
};

TEST_F(TempFilesDeathTest, AChildEndedByExitLeavesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(3), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(exit(4), ::testing::ExitedWithCode(4), "");
  // The child's own folder lay in this one (its TMPDIR), its root in that.
  EXPECT_EQ(std::set<std::string>{fs::path(root_).filename().string()}, Entries(own_));
}

}  // namespace
