#include "utility/oru_owned_file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utility/oru_test_sandbox.h"

namespace {

using oru_test::FolderNames;

constexpr uid_t kNobody = 65534;
constexpr OruOwnedFileOptions kKeepMode{0600, true, false};

struct stat LstatOf(const std::string &path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Lays the folder chain /a/b and a victim folder holding a file that must never change.
void LayChain(const oru_test::SandboxRoot &sb) {
  ASSERT_EQ(mkdir(sb.Path("/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sb.Path("/a/b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sb.Path("/victim").c_str(), 0755), 0);
  oru_test::WriteFile(sb.Path("/victim/f"), "victim\n", 0644);
}

void ExpectVictimUntouched(const oru_test::SandboxRoot &sb) {
  EXPECT_EQ(oru_test::ReadFile(sb.Path("/victim/f")), "victim\n");
  EXPECT_EQ(FolderNames(sb.Path("/victim")), std::vector<std::string>{"f"});
}

class OwnedFile : public ::testing::Test {
 protected:
  void SetUp() override { LayChain(sb_); }
  oru_test::SandboxRoot sb_{oru_test::kNoParts};
};

TEST_F(OwnedFile, WritesUnderOwnFoldersAndKeepsTheMode) {
  const std::string path = sb_.Path("/a/b/f");
  OruTempFileResult r = OruReplaceOwnedFile(path, "new\n", 4, kKeepMode);
  ASSERT_EQ(r.err, 0) << r.step;
  EXPECT_EQ(oru_test::ReadFile(path), "new\n");
  EXPECT_EQ(LstatOf(path).st_mode & 07777, 0600u);

  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  r = OruReplaceOwnedFile(path, "2", 1, kKeepMode);
  ASSERT_EQ(r.err, 0) << r.step;
  EXPECT_EQ(oru_test::ReadFile(path), "2");
  EXPECT_EQ(LstatOf(path).st_mode & 07777, 0640u);

  // Without keep_mode the file gets the mode asked for (a secret's file stays private).
  r = OruReplaceOwnedFile(path, "2", 1, {});
  ASSERT_EQ(r.err, 0) << r.step;
  EXPECT_EQ(LstatOf(path).st_mode & 07777, 0600u);

  // A sticky folder open to everyone, as /tmp is, is taken: nobody else can move the temporary file.
  ASSERT_EQ(chmod(sb_.Path("/a/b").c_str(), 01777), 0);
  r = OruReplaceOwnedFile(path, "3", 1, kKeepMode);
  EXPECT_EQ(r.err, 0) << r.step;
  EXPECT_EQ(oru_test::ReadFile(path), "3");
  EXPECT_EQ(FolderNames(sb_.Path("/a/b")), std::vector<std::string>{"f"});
}

// What another user can plant on the way: each is refused before anything is written, and nothing
// reaches the victim folder.
TEST(OwnedFileRefusal, PlantedLinksAndForeignFoldersAreRefused) {
  struct Case {
    const char *what;
    const char *path;   // the file asked for, under the root
    void (*plant)(const oru_test::SandboxRoot &);
    bool needs_chown;   // plants another user's object: root only
    const char *step;
    int err;
  };
  static constexpr Case kCases[] = {
      {"a folder of the chain is a link", "/a/link/f",
       [](const oru_test::SandboxRoot &sb) { symlink(sb.Path("/victim").c_str(), sb.Path("/a/link").c_str()); },
       false, "folder", ELOOP},
      {"another user's link on the way", "/a/link/f",
       [](const oru_test::SandboxRoot &sb) {
         symlink(sb.Path("/victim").c_str(), sb.Path("/a/link").c_str());
         lchown(sb.Path("/a/link").c_str(), kNobody, kNobody);
       },
       true, "folder", ELOOP},
      {"the name is a link", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) { symlink(sb.Path("/victim/f").c_str(), sb.Path("/a/b/f").c_str()); },
       false, "target", ELOOP},
      {"a dangling link at the name", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) { symlink(sb.Path("/victim/new").c_str(), sb.Path("/a/b/f").c_str()); },
       false, "target", ELOOP},
      {"a folder of another user", "/a/b/c/f",
       [](const oru_test::SandboxRoot &sb) {
         mkdir(sb.Path("/a/b/c").c_str(), 0755);
         chown(sb.Path("/a/b/c").c_str(), kNobody, kNobody);
       },
       true, "folder", EPERM},
      {"a file of another user at the name", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) {
         oru_test::WriteFile(sb.Path("/a/b/f"), "theirs", 0666);
         chown(sb.Path("/a/b/f").c_str(), kNobody, kNobody);
       },
       true, "target", EPERM},
      {"a folder open to everyone, not sticky", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) { chmod(sb.Path("/a/b").c_str(), 0777); }, false, "folder", EPERM},
      {"a folder at the name", "/a/b/f", [](const oru_test::SandboxRoot &sb) { mkdir(sb.Path("/a/b/f").c_str(), 0755); },
       false, "target", EINVAL},
      {"a file on the way", "/victim/f/g", [](const oru_test::SandboxRoot &) {}, false, "folder", ENOTDIR},
      {"a missing folder", "/a/none/f", [](const oru_test::SandboxRoot &) {}, false, "folder", ENOENT},
      {"a step back up", "/a/b/../../victim/f", [](const oru_test::SandboxRoot &) {}, false, "name", EINVAL},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // A row that plants another user's object is left out without root, which alone may chown; CI runs
    // as root and runs every row.
    if (c.needs_chown && geteuid() != 0) continue;
    oru_test::SandboxRoot sb{oru_test::kNoParts};
    LayChain(sb);
    c.plant(sb);
    const struct stat before = LstatOf(sb.Path(c.path));
    OruTempFileResult r = OruReplaceOwnedFile(sb.Path(c.path), "planted\n", 8, {});
    EXPECT_EQ(r.err, c.err);
    EXPECT_STREQ(r.step, c.step);
    ExpectVictimUntouched(sb);
    // What stood at the name is left as it was, and no temporary file stays beside it.
    const struct stat after = LstatOf(sb.Path(c.path));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    for (const std::string &n : FolderNames(sb.Path("/a/b"))) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
  }
}

// A folder handed to a service's own user: taken with any_owner, while a link in it is still refused.
TEST_F(OwnedFile, AnyOwnerTakesForeignFoldersButNoLinks) {
  // Skipped without root: handing a folder to another user (chown) needs root's rights; CI runs as root
  // and runs it.
  if (geteuid() != 0) GTEST_SKIP() << "chown to another user needs root";
  constexpr OruOwnedFileOptions kAnyOwner{0600, false, true};
  ASSERT_EQ(chown(sb_.Path("/a/b").c_str(), kNobody, kNobody), 0);
  oru_test::WriteFile(sb_.Path("/a/b/f"), "theirs", 0644);
  ASSERT_EQ(chown(sb_.Path("/a/b/f").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(OruReplaceOwnedFile(sb_.Path("/a/b/f"), "x", 1, {}).err, EPERM);
  OruTempFileResult r = OruReplaceOwnedFile(sb_.Path("/a/b/f"), "ours", 4, kAnyOwner);
  ASSERT_EQ(r.err, 0) << r.step;
  EXPECT_EQ(oru_test::ReadFile(sb_.Path("/a/b/f")), "ours");
  EXPECT_EQ(LstatOf(sb_.Path("/a/b/f")).st_mode & 07777, 0600u);

  ASSERT_EQ(symlink(sb_.Path("/victim").c_str(), sb_.Path("/a/b/link").c_str()), 0);
  ASSERT_EQ(lchown(sb_.Path("/a/b/link").c_str(), kNobody, kNobody), 0);
  r = OruReplaceOwnedFile(sb_.Path("/a/b/link/f"), "x", 1, kAnyOwner);
  EXPECT_EQ(r.err, ELOOP);
  EXPECT_STREQ(r.step, "folder");
  ExpectVictimUntouched(sb_);
}

TEST_F(OwnedFile, RelativeOrFolderNamesAreRefused) {
  for (const char *path : {"a/b/f", "", "/a/b/", "/a/./b/f"}) {
    SCOPED_TRACE(path);
    OruTempFileResult r = OruReplaceOwnedFile(path, "x", 1, {});
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_STREQ(r.step, "name");
  }
  ExpectVictimUntouched(sb_);
}

}  // namespace
