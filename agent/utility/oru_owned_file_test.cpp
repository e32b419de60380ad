#include "utility/oru_owned_file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rootpath/nrv_root_others.h"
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

// Lays the folder chain /a/b and a victim folder holding a file that must never change. The root is
// closed to other accounts (mode 0700): the cases open folders in it to every account.
void LayChain(const oru_test::SandboxRoot &sb) {
  ASSERT_EQ(chmod(sb.root().c_str(), 0700), 0);
  std::string why;
  ASSERT_TRUE(NrvClosedAbove(sb.Path("/a"), static_cast<uid_t>(-1), &why)) << why;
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

bool NobodyIsMapUser(uint32_t uid) { return uid == kNobody; }

// Lays a chain of n links /l<i> -> l<i+1> whose last leads to the folder /a/b.
void LayLinkChain(const oru_test::SandboxRoot &sb, int n) {
  for (int i = 0; i < n; ++i) {
    const std::string to = i + 1 < n ? "l" + std::to_string(i + 1) : "a/b";
    symlink(to.c_str(), sb.Path("/l" + std::to_string(i)).c_str());
  }
}

// What stands on the way to the file, and what the write does with it: a link that only root or the
// agent's user can have made is followed (its target under the same rules), a folder of a map user is
// taken; a link or folder of anyone else, or a link in another user's folder, is refused before anything
// is written, and nothing reaches the victim folder.
TEST(OwnedFileWay, LinksAndFoldersOnTheWay) {
  using Plant = void (*)(const oru_test::SandboxRoot &);
  struct Case {
    const char *what;
    const char *path;     // the file asked for, under the root
    Plant plant;
    bool needs_chown;     // plants another user's object: root only
    const char *step;     // the failed step; "" when the write goes through
    int err;
    const char *written;  // where the content lands when it goes through
  };
  static constexpr Case kCases[] = {
      {"our link (absolute) to our folder is followed", "/a/link/f",
       [](const oru_test::SandboxRoot &sb) { symlink(sb.Path("/a/b").c_str(), sb.Path("/a/link").c_str()); }, false,
       "", 0, "/a/b/f"},
      {"our link (relative, with a step back up) is followed", "/a/link/f",
       [](const oru_test::SandboxRoot &sb) { symlink("../a/./b", sb.Path("/a/link").c_str()); }, false, "", 0,
       "/a/b/f"},
      {"a link to a link, in a sticky folder open to everyone", "/a/s/link/f",
       [](const oru_test::SandboxRoot &sb) {
         mkdir(sb.Path("/a/s").c_str(), 01777);
         chmod(sb.Path("/a/s").c_str(), 01777);
         symlink("../link2", sb.Path("/a/s/link").c_str());
         symlink("b", sb.Path("/a/link2").c_str());
       },
       false, "", 0, "/a/b/f"},
      {"40 links in a row", "/l1/f", [](const oru_test::SandboxRoot &sb) { LayLinkChain(sb, 41); }, false, "", 0,
       "/a/b/f"},
      {"41 links in a row", "/l0/f", [](const oru_test::SandboxRoot &sb) { LayLinkChain(sb, 41); }, false, "folder",
       ELOOP, nullptr},
      {"a loop of links", "/a/l1/f",
       [](const oru_test::SandboxRoot &sb) {
         symlink("l2", sb.Path("/a/l1").c_str());
         symlink("l1", sb.Path("/a/l2").c_str());
       },
       false, "folder", ELOOP, nullptr},
      {"our link in a folder open to everyone, not sticky", "/a/w/link/f",
       [](const oru_test::SandboxRoot &sb) {
         mkdir(sb.Path("/a/w").c_str(), 0777);
         chmod(sb.Path("/a/w").c_str(), 0777);
         symlink(sb.Path("/a/b").c_str(), sb.Path("/a/w/link").c_str());
       },
       false, "folder", EPERM, nullptr},
      {"a dangling link on the way", "/a/link/f",
       [](const oru_test::SandboxRoot &sb) { symlink("none", sb.Path("/a/link").c_str()); }, false, "folder", ENOENT,
       nullptr},
      {"our link to a file", "/a/link/f",
       [](const oru_test::SandboxRoot &sb) { symlink(sb.Path("/victim/f").c_str(), sb.Path("/a/link").c_str()); },
       false, "folder", ENOTDIR, nullptr},
      {"our link to another user's folder", "/a/link/f",
       [](const oru_test::SandboxRoot &sb) {
         mkdir(sb.Path("/a/theirs").c_str(), 0755);
         chown(sb.Path("/a/theirs").c_str(), kNobody + 1, kNobody);
         symlink("theirs", sb.Path("/a/link").c_str());
       },
       true, "folder", EPERM, nullptr},
      {"another user's link on the way", "/a/link/f",
       [](const oru_test::SandboxRoot &sb) {
         symlink(sb.Path("/victim").c_str(), sb.Path("/a/link").c_str());
         lchown(sb.Path("/a/link").c_str(), kNobody + 1, kNobody);
       },
       true, "folder", ELOOP, nullptr},
      {"a map user's link on the way", "/a/link/f",
       [](const oru_test::SandboxRoot &sb) {
         symlink(sb.Path("/a/b").c_str(), sb.Path("/a/link").c_str());
         lchown(sb.Path("/a/link").c_str(), kNobody, kNobody);
       },
       true, "folder", ELOOP, nullptr},
      {"our link in a map user's folder", "/a/m/link/f",
       [](const oru_test::SandboxRoot &sb) {
         mkdir(sb.Path("/a/m").c_str(), 0755);
         symlink(sb.Path("/victim").c_str(), sb.Path("/a/m/link").c_str());
         chown(sb.Path("/a/m").c_str(), kNobody, kNobody);
       },
       true, "folder", ELOOP, nullptr},
      {"a map user's folder and file", "/a/m/f",
       [](const oru_test::SandboxRoot &sb) {
         mkdir(sb.Path("/a/m").c_str(), 0755);
         oru_test::WriteFile(sb.Path("/a/m/f"), "theirs", 0644);
         chown(sb.Path("/a/m/f").c_str(), kNobody, kNobody);
         chown(sb.Path("/a/m").c_str(), kNobody, kNobody);
       },
       true, "", 0, "/a/m/f"},
      {"a folder of another user", "/a/b/c/f",
       [](const oru_test::SandboxRoot &sb) {
         mkdir(sb.Path("/a/b/c").c_str(), 0755);
         chown(sb.Path("/a/b/c").c_str(), kNobody + 1, kNobody);
       },
       true, "folder", EPERM, nullptr},
      {"a file of another user at the name", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) {
         oru_test::WriteFile(sb.Path("/a/b/f"), "theirs", 0666);
         chown(sb.Path("/a/b/f").c_str(), kNobody + 1, kNobody);
       },
       true, "target", EPERM, nullptr},
      {"the name is a link: replaced, not followed", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) { symlink(sb.Path("/victim/f").c_str(), sb.Path("/a/b/f").c_str()); },
       false, "", 0, "/a/b/f"},
      {"a dangling link at the name: replaced", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) { symlink(sb.Path("/victim/new").c_str(), sb.Path("/a/b/f").c_str()); },
       false, "", 0, "/a/b/f"},
      {"another user's link at the name: replaced", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) {
         symlink(sb.Path("/victim/f").c_str(), sb.Path("/a/b/f").c_str());
         lchown(sb.Path("/a/b/f").c_str(), kNobody + 1, kNobody);
       },
       true, "", 0, "/a/b/f"},
      {"a folder open to everyone, not sticky", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) { chmod(sb.Path("/a/b").c_str(), 0777); }, false, "folder", EPERM, nullptr},
      // Above the file's own folder too: another user could rename a folder of its choosing to "b".
      {"a folder on the way open to everyone, not sticky", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) { chmod(sb.Path("/a").c_str(), 0777); }, false, "folder", EPERM, nullptr},
      // The group nogroup holds the account nobody: another account than the process's.
      {"a folder on the way open to its group, which holds another account", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) {
         chmod(sb.Path("/a").c_str(), 0775);
         chown(sb.Path("/a").c_str(), -1, kNobody);
       },
       true, "folder", EPERM, nullptr},
      {"the file's folder open to its group, which holds another account", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) {
         chmod(sb.Path("/a/b").c_str(), 0770);
         chown(sb.Path("/a/b").c_str(), -1, kNobody);
       },
       true, "folder", EPERM, nullptr},
      {"a link's target through a folder open to its group, which holds another account", "/a/link/f",
       [](const oru_test::SandboxRoot &sb) {
         mkdir(sb.Path("/g").c_str(), 0775);
         chmod(sb.Path("/g").c_str(), 0775);
         chown(sb.Path("/g").c_str(), -1, kNobody);
         mkdir(sb.Path("/g/b").c_str(), 0755);
         symlink(sb.Path("/g/b").c_str(), sb.Path("/a/link").c_str());
       },
       true, "folder", EPERM, nullptr},
      {"a sticky folder on the way open to its group and everyone", "/a/b/f",
       [](const oru_test::SandboxRoot &sb) { chmod(sb.Path("/a").c_str(), 01777); }, false, "", 0, "/a/b/f"},
      {"a folder at the name", "/a/b/f", [](const oru_test::SandboxRoot &sb) { mkdir(sb.Path("/a/b/f").c_str(), 0755); },
       false, "target", EINVAL, nullptr},
      {"a file on the way", "/victim/f/g", [](const oru_test::SandboxRoot &) {}, false, "folder", ENOTDIR, nullptr},
      {"a missing folder", "/a/none/f", [](const oru_test::SandboxRoot &) {}, false, "folder", ENOENT, nullptr},
      {"a step back up", "/a/b/../../victim/f", [](const oru_test::SandboxRoot &) {}, false, "name", EINVAL, nullptr},
  };
  OruOwnedFileOptions options;
  options.also_owner = NobodyIsMapUser;  // nobody stands for a map user; nobody + 1 for anyone else
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // A row that plants another user's object is left out without root, which alone may chown; CI runs
    // as root and runs every row.
    if (c.needs_chown && geteuid() != 0) continue;
    oru_test::SandboxRoot sb{oru_test::kNoParts};
    LayChain(sb);
    c.plant(sb);
    const struct stat before = LstatOf(sb.Path(c.path));
    OruTempFileResult r = OruReplaceOwnedFile(sb.Path(c.path), "planted\n", 8, options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_STREQ(r.step, c.step);
    ExpectVictimUntouched(sb);
    if (c.written != nullptr) {
      const struct stat at = LstatOf(sb.Path(c.written));
      EXPECT_TRUE(S_ISREG(at.st_mode));
      EXPECT_EQ(at.st_uid, geteuid());
      EXPECT_EQ(oru_test::ReadFile(sb.Path(c.written)), "planted\n");
    } else {
      // What stood at the name is left as it was.
      const struct stat after = LstatOf(sb.Path(c.path));
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(before.st_mode, after.st_mode);
    }
    // No temporary file stays beside the name.
    for (const std::string &n : FolderNames(sb.Path("/a/b"))) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
  }
}

// A folder its group may write, where that group holds no account but the process's own (a user's own
// group, which umask 002 lets write the folders it makes): in a sandbox, whose folders are its user's,
// it is as the user's own; on a node it stays refused.
TEST(OwnedFileWay, AGroupOfNoOtherAccountCountsInASandboxOnly) {
  std::string who;
  // The case needs this process's group to hold no other account (a user's own group): a group shared
  // with other users makes the folders rightly refused, in a sandbox too, and leaves nothing to show.
  if (nrv_group_holds_other(getegid(), geteuid(), &who))
    GTEST_SKIP() << "this process's group holds the account " << who;
  struct Row {
    bool sandbox;
    int err;
  };
  for (const Row &r : {Row{true, 0}, Row{false, EPERM}}) {
    SCOPED_TRACE(r.sandbox ? "sandbox" : "node");
    oru_test::SandboxRoot sb{oru_test::kNoParts};
    LayChain(sb);
    ASSERT_EQ(chmod(sb.Path("/a").c_str(), 0775), 0);
    ASSERT_EQ(chmod(sb.Path("/a/b").c_str(), 0770), 0);
    ASSERT_EQ(chown(sb.Path("/a").c_str(), -1, getegid()), 0);
    ASSERT_EQ(chown(sb.Path("/a/b").c_str(), -1, getegid()), 0);
    const std::string root = sb.Path("");
    const std::string path = sb.Path("/a/b/f");
    if (!r.sandbox) ASSERT_EQ(unsetenv("NORVANE_ROOT"), 0);
    OruTempFileResult w = OruReplaceOwnedFile(path, "x\n", 2, OruOwnedFileOptions{});
    if (!r.sandbox) ASSERT_EQ(setenv("NORVANE_ROOT", root.c_str(), 1), 0);
    EXPECT_EQ(w.err, r.err);
    EXPECT_EQ(oru_test::ReadFile(path), r.err == 0 ? "x\n" : "");
  }
}

// Without a map, a map user's folder is another user's.
TEST_F(OwnedFile, MapUsersFoldersOnlyWithTheMap) {
  // Skipped without root: files of another user: only root can chown them (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "chown to another user needs root";
  ASSERT_EQ(chown(sb_.Path("/a/b").c_str(), kNobody, kNobody), 0);
  OruTempFileResult r = OruReplaceOwnedFile(sb_.Path("/a/b/f"), "x", 1, {});
  EXPECT_EQ(r.err, EPERM);
  EXPECT_STREQ(r.step, "folder");
  OruOwnedFileOptions options;
  options.also_owner = NobodyIsMapUser;
  r = OruReplaceOwnedFile(sb_.Path("/a/b/f"), "x", 1, options);
  EXPECT_EQ(r.err, 0) << r.step;
}

// A folder handed to a service's own user (the service key password's): taken with any_owner, while a link in
// it is still refused.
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
  // Root's own link in the service's folder: the service's user may have moved it there.
  ASSERT_EQ(lchown(sb_.Path("/a/b/link").c_str(), 0, 0), 0);
  r = OruReplaceOwnedFile(sb_.Path("/a/b/link/f"), "x", 1, kAnyOwner);
  EXPECT_EQ(r.err, ELOOP);
  ExpectVictimUntouched(sb_);

  // The service's folder shared with its group is taken; open to everyone, it is not.
  ASSERT_EQ(chmod(sb_.Path("/a/b").c_str(), 0770), 0);
  r = OruReplaceOwnedFile(sb_.Path("/a/b/f"), "group", 5, kAnyOwner);
  EXPECT_EQ(r.err, 0) << r.step;
  ASSERT_EQ(chmod(sb_.Path("/a/b").c_str(), 0777), 0);
  r = OruReplaceOwnedFile(sb_.Path("/a/b/f"), "all", 3, kAnyOwner);
  EXPECT_EQ(r.err, EPERM);
  EXPECT_STREQ(r.step, "folder");
  ASSERT_EQ(chmod(sb_.Path("/a/b").c_str(), 0755), 0);

  // A link root made in root's folder on the way to the service's folder is followed.
  ASSERT_EQ(symlink("b", sb_.Path("/a/install").c_str()), 0);
  r = OruReplaceOwnedFile(sb_.Path("/a/install/rep_ssl_passwd"), "pw", 2, kAnyOwner);
  ASSERT_EQ(r.err, 0) << r.step;
  EXPECT_EQ(oru_test::ReadFile(sb_.Path("/a/b/rep_ssl_passwd")), "pw");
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
