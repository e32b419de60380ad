// The temporary-file helpers (tests/support/temp_files.h): what a process made is gone once it ends by
// exit(), also where no destructor ran (an EXPECT_EXIT child), and a forked child's end never takes its
// parent's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rootpath/root_names.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Entries(const std::string &dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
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

// A fresh run of this program with only the case test, its environment changed by change (each
// "NAME=VALUE" set, each "NAME" alone removed), its standard output dropped and its standard error in
// the file err. Its pid in *pid; its exit status, or -1 when it did not end by one.
int RunThisProgram(const std::string &test, const std::vector<std::string> &change, const std::string &err,
                   pid_t *pid) {
  std::vector<std::string> vars;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    bool changed = false;
    for (const std::string &c : change) changed = changed || var.substr(0, var.find('=')) == c.substr(0, c.find('='));
    if (!changed) vars.push_back(var);
  }
  for (const std::string &c : change) {
    if (c.find('=') != std::string::npos) vars.push_back(c);
  }
  std::vector<char *> envp;
  for (std::string &v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string name = "tests_temp_files_test", filter = "--gtest_filter=" + test;
  char *argv[] = {name.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = posix_spawn(pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  if (spawned != 0 || waitpid(*pid, &st, 0) != *pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

std::string Real(const std::string &path) {
  std::error_code ec;
  return fs::canonical(path, ec).string();
}

// A test program's temporary folder is settled at its start (tests/support/test_dirs.cpp): TMPDIR where
// only its user and root can change it, else a folder of its own made in it (TMPDIR unset: in /tmp),
// never a folder that another account could change or move; TMPDIR is then that folder, its real path,
// for all the program runs, and GoogleTest's TempDir() with it. The program is run anew for each row;
// that run writes what it found into the file NRV_TEMP_SETTLE_REPORT names.
TEST(TempFiles, AProgramKeepsItsNamesInAFolderOfItsOwn) {
  if (const char *report = getenv("NRV_TEMP_SETTLE_REPORT")) {
    const char *tmpdir = getenv("TMPDIR");
    const char *test_tmpdir = getenv("TEST_TMPDIR");
    struct stat st {};
    const bool there = tmpdir != nullptr && lstat(tmpdir, &st) == 0;
    std::ofstream out(report);
    out << (tmpdir != nullptr ? tmpdir : "(unset)") << "\n"
        << ::testing::TempDir() << "\n"
        << (test_tmpdir != nullptr ? test_tmpdir : "(unset)") << "\n"
        << (there && S_ISDIR(st.st_mode) && st.st_uid == geteuid() ? nrv_mode_text(st.st_mode) : "not a folder of mine")
        << "\n";
    std::ifstream owner(std::string(tmpdir != nullptr ? tmpdir : "") + "/.scripts-test");
    std::string line;
    std::getline(owner, line);
    out << line << "\n";
    return;
  }
  const std::string base = Real(NrvMakeTempDir("tf_settle."));
  ASSERT_NE("", base);
  const std::string own = base + "/own", sticky = base + "/sticky", open = base + "/open", report = base + "/report",
                    err = base + "/err";
  ASSERT_EQ(0, mkdir(own.c_str(), 0700));
  ASSERT_EQ(0, mkdir(sticky.c_str(), 0700));
  ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
  ASSERT_EQ(0, mkdir(open.c_str(), 0700));
  ASSERT_EQ(0, mkdir((open + "/mine").c_str(), 0700));
  ASSERT_EQ(0, chmod(open.c_str(), 0777));
  ASSERT_EQ(0, symlink(own.c_str(), (base + "/link").c_str()));
  const std::string me = nrv_owner_phrase(geteuid());
  const std::string tail =
      ", so another account could put a folder of its own in place of this program's temporary folder: run it with a"
      " TMPDIR that only root and you can change, or with none";
  const struct {
    const char *what;
    std::vector<std::string> change;
    std::string in;     // the folder a folder of its own is made in; empty: none is made
    std::string taken;  // else the folder taken as TMPDIR; empty: the program is refused
    std::string says;   // what it says then
  } cases[] = {
      {"TMPDIR unset", {"TMPDIR"}, "/tmp", "", ""},
      {"TMPDIR empty", {"TMPDIR="}, "/tmp", "", ""},
      {"a sticky folder all may write", {"TMPDIR=" + sticky + "/"}, sticky, "", ""},
      {"a folder of one's own", {"TMPDIR=" + own + "//"}, "", own, ""},
      {"a link to a folder of one's own", {"TMPDIR=" + base + "/link"}, "", own, ""},
      {"TEST_TMPDIR, which TempDir() prefers", {"TMPDIR=" + own, "TEST_TMPDIR=" + sticky}, "", own, ""},
      {"a folder all may write, not sticky",
       {"TMPDIR=" + open},
       "",
       "",
       "TMPDIR " + open + " is refused: " + open + " may be written by every user (mode 777, " + me +
           ") and is not sticky" + tail},
      {"a folder of one's own in one all may write",
       {"TMPDIR=" + open + "/mine"},
       "",
       "",
       "TMPDIR " + open + "/mine is refused: " + open + " may be written by every user (mode 777, " + me +
           ") and is not sticky" + tail},
      {"no folder",
       {"TMPDIR=" + base + "/missing"},
       "",
       "",
       "TMPDIR " + base + "/missing (real path " + base +
           "/missing) is no folder to make this program's temporary folder in"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> change = c.change;
    change.push_back("NRV_TEMP_SETTLE_REPORT=" + report);
    unlink(report.c_str());
    pid_t pid = -1;
    const int status = RunThisProgram("TempFiles.AProgramKeepsItsNamesInAFolderOfItsOwn", change, err, &pid);
    std::ifstream in(report);
    std::string tmpdir, temp_dir, test_tmpdir, mode, owner;
    std::getline(in, tmpdir);
    std::getline(in, temp_dir);
    std::getline(in, test_tmpdir);
    std::getline(in, mode);
    std::getline(in, owner);
    if (c.says.empty()) {
      ASSERT_EQ(0, status) << ReadAll(err);
      if (c.in.empty()) {
        EXPECT_EQ(c.taken, tmpdir);
        EXPECT_EQ("", owner) << "a folder of its own made in a folder of the user's alone";
      } else {
        EXPECT_EQ(c.in + "/nrv.", tmpdir.substr(0, c.in.size() + 5));
        EXPECT_EQ(c.in.size() + 11, tmpdir.size()) << tmpdir;
        EXPECT_EQ("711", mode);
        // Named as a scripts/test run folder is: gone with the program, it is a left run's.
        EXPECT_EQ(std::to_string(pid) + " ", owner.substr(0, std::to_string(pid).size() + 1));
        EXPECT_FALSE(fs::exists(tmpdir)) << "left behind";
      }
      EXPECT_EQ(tmpdir + "/", temp_dir);
      EXPECT_EQ("(unset)", test_tmpdir);
    } else {
      EXPECT_EQ(1, status);
      EXPECT_EQ("tests_temp_files_test: " + c.says + "\n", ReadAll(err));
      EXPECT_EQ("", tmpdir) << "the program went on";
    }
  }
  EXPECT_EQ(std::set<std::string>{}, Entries(sticky));
  EXPECT_EQ(std::set<std::string>{}, Entries(own));
  chmod(open.c_str(), 0700);
  fs::remove_all(base);
}

}  // namespace
