#include "utility/oru_file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_umask.h"
#include "utility/oru_test_sandbox.h"

namespace {

using oru_test::FileSizeLimit;
using oru_test::FolderNames;

mode_t ModeOf(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = sb_.Path("/d"); ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0); }
  oru_test::SandboxRoot sb_{oru_test::kNoParts};
  std::string dir_;
};

TEST_F(FileReplace, NewAndExistingFilesGetTheTextAndMode) {
  const NrvScopedUmask mask(0);  // the mode asked for holds whatever the umask
  std::string path = dir_ + "/key";
  for (const char *text : {"first\n", "second, longer text\n", ""}) {
    SCOPED_TRACE(text);
    OruTempFileResult r = OruReplaceFile(path, text, strlen(text), 0600);
    EXPECT_EQ(r.err, 0) << r.step;
    EXPECT_EQ(oru_test::ReadFile(path), text);
    EXPECT_EQ(ModeOf(path) & 07777, 0600u);
  }
  EXPECT_EQ(FolderNames(dir_), std::vector<std::string>{"key"});
}

// A failing write (here the file-size limit, as a full disk would) leaves the old file whole and no
// temporary file behind.
TEST_F(FileReplace, FailedWriteLeavesTheOldFileWhole) {
  std::string path = dir_ + "/key";
  oru_test::WriteFile(path, "old contents\n", 0600);
  std::string text(4096, 'n');
  OruTempFileResult r;
  {
    FileSizeLimit limit(16);
    r = OruReplaceFile(path, text.data(), text.size(), 0600);
  }
  EXPECT_EQ(r.err, EFBIG);
  EXPECT_STREQ(r.step, "write");
  EXPECT_EQ(oru_test::ReadFile(path), "old contents\n");
  EXPECT_EQ(FolderNames(dir_), std::vector<std::string>{"key"});
}

// A link planted at the target's name is replaced, never written through.
TEST_F(FileReplace, LinkAtTheTargetIsReplacedNotFollowed) {
  std::string victim = sb_.Path("/victim");
  oru_test::WriteFile(victim, "victim\n", 0644);
  std::string path = dir_ + "/key";
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  OruTempFileResult r = OruReplaceFile(path, "k\n", 2, 0600);
  EXPECT_EQ(r.err, 0) << r.step;
  EXPECT_TRUE(S_ISREG(ModeOf(path)));
  EXPECT_EQ(oru_test::ReadFile(path), "k\n");
  EXPECT_EQ(oru_test::ReadFile(victim), "victim\n");
}

TEST_F(FileReplace, MissingFolderAndOverlongNameFail) {
  OruTempFileResult r = OruReplaceFile(dir_ + "/no/such/key", "k", 1, 0600);
  EXPECT_EQ(r.err, ENOENT);
  EXPECT_STREQ(r.step, "open");
  r = OruReplaceFile(dir_ + "/" + std::string(250, 'k'), "k", 1, 0600);
  EXPECT_EQ(r.err, ENAMETOOLONG);
  EXPECT_TRUE(FolderNames(dir_).empty());
}

}  // namespace
