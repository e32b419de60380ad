#include "nrv_path_walk.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "root_test_support.h"

namespace {

using namespace nrv_root_test;

// A folder of owner uid and mode under the fixture's temp folder, by its real path.
std::string Made(const std::string &path, uid_t uid, mode_t mode) {
  EXPECT_EQ(0, mkdir(path.c_str(), 0700)) << path;
  EXPECT_EQ(0, lchown(path.c_str(), uid, uid)) << path;
  EXPECT_EQ(0, chmod(path.c_str(), mode)) << path;
  return path;
}

std::string LinkOf(const std::string &target, const std::string &path, uid_t uid) {
  EXPECT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
  EXPECT_EQ(0, lchown(path.c_str(), uid, uid)) << path;
  return path;
}

// At most 40 links are followed on one name, as the kernel follows them: the 41st refuses the name,
// in the words of the scripts' walk.
TEST_F(RootNames, FortyLinksAreFollowedAndNoMore) {
  std::string last = t_ + "/real";
  for (int n = 1; n <= 41; ++n) {
    const std::string link = t_ + "/c" + std::to_string(n);
    fs::create_directory_symlink(n == 1 ? last : "c" + std::to_string(n - 1), link);
  }
  const NrvWalk forty = nrv_path_walk(t_ + "/c40", NrvWalkJudge::kTop, geteuid());
  EXPECT_EQ(0, forty.err);
  EXPECT_EQ(t_ + "/real", forty.real);
  EXPECT_EQ("", forty.fault);
  EXPECT_EQ(ELOOP, nrv_path_walk(t_ + "/c41", NrvWalkJudge::kTop, geteuid()).err);
  EXPECT_EQ("prog: not started: sandbox root " + t_ + "/c41 (NORVANE_ROOT) has too many links on its way",
            nrv_root_judge((t_ + "/c41").c_str(), kMustExist).refusal);
  // A name that goes through one link 40 times counts each time.
  std::string through = "c1/..";
  for (int n = 1; n < 40; ++n) through += "/c1/..";
  EXPECT_EQ(t_, nrv_path_walk(through, NrvWalkJudge::kNone, geteuid()).real);
  EXPECT_EQ(ELOOP, nrv_path_walk(through + "/c1", NrvWalkJudge::kNone, geteuid()).err);
}

// What each walk judges of a way as root sees it: links of another account by where they stand and
// whatever their target, the working folder's way for a relative name, the folders a ".." leaves behind,
// and a root judged as the top where the name ends in "..".
TEST_F(RootNames, TheWayIsJudgedWhereverTheNameLeads) {
  if (geteuid() != 0) GTEST_SKIP() << "the folders and links of another account are made as root";
  const std::string sticky = Made(t_ + "/sticky", 0, 01777), closed = Made(t_ + "/closed", 0, 0755);
  const std::string theirs = Made(t_ + "/theirs", 65534, 0755), inside = Made(theirs + "/inside", 0, 0755);
  const std::string open_top = Made(t_ + "/open-top", 0, 01777);
  Made(open_top + "/sub", 0, 0755);
  LinkOf("../real", sticky + "/rel", 65534);
  LinkOf("../real", sticky + "/roots", 0);
  LinkOf("../real", closed + "/rel", 65534);
  LinkOf(sticky + "/rel", closed + "/to-rel", 0);
  const std::string in_sticky = " in " + sticky + ", which another account may write (mode 1777, user root's (0))";
  const struct {
    const char *what;
    std::string name;
    NrvWalkJudge judge;
    std::string cwd;    // "" for the fixture's
    std::string fault;  // "" for none
    std::string real;
  } cases[] = {
      {"a relative link of another account's in a sticky folder", sticky + "/rel", NrvWalkJudge::kTop, "",
       sticky + "/rel is a link of user nobody's (65534)" + in_sticky, t_ + "/real"},
      {"one of root's there", sticky + "/roots", NrvWalkJudge::kTop, "", "", t_ + "/real"},
      {"another account's link in a folder only root may write", closed + "/rel", NrvWalkJudge::kTop, "", "",
       t_ + "/real"},
      {"reached through root's link from a folder only root may write", closed + "/to-rel/.", NrvWalkJudge::kTop, "",
       sticky + "/rel is a link of user nobody's (65534)" + in_sticky, t_ + "/real"},
      {"a name that is only resolved", sticky + "/rel", NrvWalkJudge::kNone, "", "", t_ + "/real"},
      {"above: the same link", sticky + "/rel", NrvWalkJudge::kAbove, "",
       sticky + "/rel is a link of user nobody's (65534)" + in_sticky, t_ + "/real"},
      {"a relative name in a working folder below another account's", "x", NrvWalkJudge::kAbove, inside,
       theirs + " is user nobody's (65534)", inside + "/x"},
      {"a folder the name leaves by ..", theirs + "/../real", NrvWalkJudge::kTop, "",
       theirs + " is user nobody's (65534)", t_ + "/real"},
      {"a root judged as the top where its name ends in ..", open_top + "/sub/..", NrvWalkJudge::kTop, "",
       open_top + " may be written by every user (mode 1777, user root's (0))", open_top},
      {"the same folder as one above", open_top + "/sub/..", NrvWalkJudge::kAbove, "", "", open_top},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.cwd.empty()) ASSERT_EQ(0, chdir(c.cwd.c_str()));
    const NrvWalk w = nrv_path_walk(c.name, c.judge, 0);
    ASSERT_EQ(0, chdir(t_.c_str()));
    EXPECT_EQ(0, w.err);
    EXPECT_EQ(c.fault, w.fault);
    EXPECT_EQ(c.real, w.real);
  }
  // A tool that only names a root's objects takes its root through such a link, as it always did: it
  // writes nothing there.
  const NrvRootVerdict tool = nrv_root_judge((sticky + "/rel").c_str(), kMayBeMissing);
  EXPECT_FALSE(tool.refused) << tool.refusal;
  EXPECT_EQ(t_ + "/real", tool.root);
}

// Applies ACL entries to path with setfacl: "" when done, else what setfacl said.
std::string SetAcl(const std::string &entries, const std::string &path) {
  const std::string line = "setfacl -m " + entries + " " + path + " 2>&1";
  FILE *run = popen(line.c_str(), "r");
  if (run == nullptr) return "(no popen)";
  char said[512] = "";
  const size_t n = fread(said, 1, sizeof said - 1, run);
  said[n] = '\0';
  return pclose(run) == 0 ? "" : std::string("(setfacl: ") + said + ")";
}

// Under an ACL the mode's group bits are the mask: the owning group writes only by its own entry under
// it. A user without an account is named by its number, as getfacl prints it.
TEST_F(RootNames, AnAclIsJudgedByItsEntriesUnderItsMask) {
  if (geteuid() != 0) GTEST_SKIP() << "the folders of another group are made as root";
  const struct {
    const char *what;
    gid_t group;
    std::string entries;
    std::string fault;  // after the folder's path; "" for none
  } cases[] = {
      {"a group holding another account, kept from writing by its own entry", 65534, "g:4242424:rwx", ""},
      {"the same group given w by its own entry", 65534, "g::rwx",
       " may be written by its group nogroup (65534), which holds user "},
      {"a user without an account", 0, "u:4242424:rwx",
       " may be written by user 4242424 through its ACL entry user:4242424:rwx (user root's (0))"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = t_ + "/acl" + std::to_string(&c - cases);
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ASSERT_EQ(0, lchown(dir.c_str(), 0, c.group));
    if (const std::string said = SetAcl(c.entries, dir); !said.empty()) GTEST_SKIP() << "no ACL here " << said;
    struct stat st;
    ASSERT_EQ(0, stat(dir.c_str(), &st));
    EXPECT_EQ(020u, st.st_mode & 020) << "the mask lets the group bits write";
    const NrvWalk w = nrv_path_walk(dir, NrvWalkJudge::kTop, 0);
    if (c.fault.empty()) {
      EXPECT_EQ("", w.fault);
    } else {
      EXPECT_EQ(0u, w.fault.find(dir + c.fault)) << w.fault;
    }
  }
}

}  // namespace
