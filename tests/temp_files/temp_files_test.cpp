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
#include "program_copy.h"
#include "run_program.h"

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

// True when this process runs in a user namespace of its own, which maps no account but the caller.
bool InUserNamespace() {
  std::ifstream in("/proc/self/uid_map");
  unsigned long inside = 0, outside = 0, count = 0;
  if (!(in >> inside >> outside >> count)) return false;
  return inside != 0 || outside != 0 || count != 4294967295UL || (in >> inside);
}

std::string Real(const std::string &path) {
  std::error_code ec;
  return fs::canonical(path, ec).string();
}

// What a fresh run of this program found its temporary folder to be (WriteSettleReport).
struct Settled {
  int status = -1;  // its exit status; -1 when it did not end by one
  pid_t pid = -1;
  std::string err;  // what it said on standard error
  std::string tmpdir, temp_dir, test_tmpdir, mode, owner;
};

// The run's side: what TMPDIR, GoogleTest's TempDir() and TEST_TMPDIR are, the folder's mode when it is
// one of this user's, and the first line of its .scripts-test, a line each, onto the descriptor its
// parent gave it for the report (a file of the parent's, which the run as another user may not open).
void WriteSettleReport(const char *report_fd) {
  const char *tmpdir = getenv("TMPDIR");
  const char *test_tmpdir = getenv("TEST_TMPDIR");
  struct stat st {};
  const bool there = tmpdir != nullptr && lstat(tmpdir, &st) == 0;
  std::ostringstream out;
  out << (tmpdir != nullptr ? tmpdir : "(unset)") << "\n"
      << ::testing::TempDir() << "\n"
      << (test_tmpdir != nullptr ? test_tmpdir : "(unset)") << "\n"
      << (there && S_ISDIR(st.st_mode) && st.st_uid == geteuid() ? nrv_mode_text(st.st_mode) : "not a folder of mine")
      << "\n";
  std::ifstream owner(std::string(tmpdir != nullptr ? tmpdir : "") + "/.scripts-test");
  std::string line;
  std::getline(owner, line);
  out << line << "\n";
  const std::string text = out.str();
  (void)!write(atoi(report_fd), text.data(), text.size());
}

// The descriptor a run writes its report on.
constexpr int kReportFd = 3;

// Runs this program anew with only the case test, through the launcher's words (none: itself), its
// environment changed by change (each "NAME=VALUE" set, each "NAME" alone removed) and
// NRV_TEMP_SETTLE_REPORT naming the descriptor it writes its report on, the file report opened anew,
// its standard output dropped; what it wrote there. err is a file for its standard error. Both are
// opened here, so that a run as another user needs no way to them. program: the copy of this program to
// run (empty: this one).
Settled RunReporting(const std::string &test, const std::vector<std::string> &launcher,
                     const std::vector<std::string> &change, const std::string &report, const std::string &err,
                     const std::string &program = "") {
  Settled out;
  std::vector<std::string> vars;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    bool changed = var.rfind("NRV_TEMP_SETTLE_REPORT=", 0) == 0;
    for (const std::string &c : change) changed = changed || var.substr(0, var.find('=')) == c.substr(0, c.find('='));
    if (!changed) vars.push_back(var);
  }
  for (const std::string &c : change) {
    if (c.find('=') != std::string::npos) vars.push_back(c);
  }
  vars.push_back("NRV_TEMP_SETTLE_REPORT=" + std::to_string(kReportFd));
  std::vector<char *> envp;
  for (std::string &v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = launcher;
  words.push_back(program.empty() ? fs::read_symlink("/proc/self/exe").string() : program);
  words.push_back("--gtest_filter=" + test);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, kReportFd, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::ofstream(report, std::ios::trunc).flush();
  const int spawned = posix_spawn(&out.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  if (spawned == 0 && waitpid(out.pid, &st, 0) == out.pid && WIFEXITED(st)) out.status = WEXITSTATUS(st);
  out.err = ReadAll(err);
  std::ifstream in(report);
  for (std::string *line : {&out.tmpdir, &out.temp_dir, &out.test_tmpdir, &out.mode, &out.owner}) {
    std::getline(in, *line);
  }
  return out;
}

// The run made a folder of its own in `in`, TMPDIR and TempDir() that folder, and removed it at its end.
void ExpectAFolderOfItsOwnIn(const std::string &in, const Settled &r) {
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(in + "/nrv.", r.tmpdir.substr(0, in.size() + 5));
  EXPECT_EQ(in.size() + 11, r.tmpdir.size()) << r.tmpdir;
  EXPECT_EQ("711", r.mode);
  // Named as a scripts/test run folder is: gone with the program, it is a left run's.
  EXPECT_EQ(std::to_string(r.pid) + " ", r.owner.substr(0, std::to_string(r.pid).size() + 1));
  EXPECT_FALSE(fs::exists(r.tmpdir)) << "left behind";
  EXPECT_EQ(r.tmpdir + "/", r.temp_dir);
  EXPECT_EQ("(unset)", r.test_tmpdir);
}

const char kRefusedHow[] =
    ", so another account could put a folder of its own in place of this program's temporary folder: run it with a"
    " TMPDIR that only root and you can change, or with none";

// A test program's temporary folder is settled at its start (tests/support/test_dirs.cpp): TMPDIR where
// only its user and root can change it, else a folder of its own made in it (TMPDIR unset: in /tmp),
// never a folder that another account could change or move; TMPDIR is then that folder, its real path,
// for all the program runs, and GoogleTest's TempDir() with it. The program is run anew for each row.
TEST(TempFiles, AProgramKeepsItsNamesInAFolderOfItsOwn) {
  if (const char *report = getenv("NRV_TEMP_SETTLE_REPORT")) return WriteSettleReport(report);
  if (InUserNamespace()) GTEST_SKIP() << "the rows of a user namespace are the next case's";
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
           ") and is not sticky" + kRefusedHow},
      {"a folder of one's own in one all may write",
       {"TMPDIR=" + open + "/mine"},
       "",
       "",
       "TMPDIR " + open + "/mine is refused: " + open + " may be written by every user (mode 777, " + me +
           ") and is not sticky" + kRefusedHow},
      {"no folder",
       {"TMPDIR=" + base + "/missing"},
       "",
       "",
       "TMPDIR " + base + "/missing (real path " + base +
           "/missing) is no folder to make this program's temporary folder in"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Settled r = RunReporting("TempFiles.AProgramKeepsItsNamesInAFolderOfItsOwn", {}, c.change, report, err);
    if (!c.in.empty()) {
      ExpectAFolderOfItsOwnIn(c.in, r);
    } else if (!c.taken.empty()) {
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ(c.taken, r.tmpdir);
      EXPECT_EQ("", r.owner) << "a folder of its own made in a folder of the user's alone";
      EXPECT_EQ(r.tmpdir + "/", r.temp_dir);
      EXPECT_EQ("(unset)", r.test_tmpdir);
    } else {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("tests_temp_files_test: " + c.says + "\n", r.err);
      EXPECT_EQ("", r.tmpdir) << "the program went on";
    }
  }
  EXPECT_EQ(std::set<std::string>{}, Entries(sticky));
  EXPECT_EQ(std::set<std::string>{}, Entries(own));
  chmod(open.c_str(), 0700);
  fs::remove_all(base);
}

// In a user namespace of its own (tests/support/own_network's unshare -rn, for a user other than root)
// every other account's folder, root's /tmp and / among them, shows as user 65534's: the folders above
// TMPDIR cannot be judged by their owners there, and the folder itself is judged by its mode alone. Such
// a run is made of a run as user 65534 when this runs as root. The folder all may write, and the copy of
// this program that user runs, lie in a folder of the run's user's own (mode 0700), which no other
// account can pass; the report and the run's standard error in one of this process's.
TEST(TempFiles, InAUserNamespaceTheFolderIsJudgedByItsModeAlone) {
  if (const char *report = getenv("NRV_TEMP_SETTLE_REPORT")) return WriteSettleReport(report);
  if (InUserNamespace()) GTEST_SKIP() << "already in a user namespace";
  std::vector<std::string> launcher = {"/usr/bin/unshare", "-r"};
  const uid_t user = geteuid() == 0 ? 65534 : static_cast<uid_t>(-1);
  if (geteuid() == 0) {
    launcher.insert(launcher.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const std::string base = Real(NrvMakeTempDir("tf_userns."));
  ASSERT_NE("", base);
  std::string error;
  const std::string runs = Real(NrvMakeTempDirFor("tf_userns_run.", user, user, &error));
  ASSERT_NE("", runs) << error;
  const std::string open = runs + "/open", report = base + "/report", err = base + "/err";
  ASSERT_EQ(0, mkdir(open.c_str(), 0700));
  ASSERT_TRUE(NrvClosedAbove(open, user, &error)) << error;
  ASSERT_EQ(0, chmod(open.c_str(), 0777));
  std::vector<std::string> probe = launcher;
  probe.push_back("/bin/true");
  if (!NrvRunProgram(probe, "", std::chrono::seconds(60)).Exited(0)) {
    GTEST_SKIP() << "no user namespace here for this user";
  }
  // User 65534 runs a copy that it may reach: the build folder may be passable by its owner alone (a
  // clone made under umask 027).
  std::string program;
  if (geteuid() == 0) {
    program = NrvCopyForUser(fs::read_symlink("/proc/self/exe").string(), user, user, &error);
    ASSERT_NE("", program) << error;
    ASSERT_TRUE(NrvClosedAbove(program, user, &error)) << error;
  }
  const char *const self = "TempFiles.InAUserNamespaceTheFolderIsJudgedByItsModeAlone";
  {
    SCOPED_TRACE("TMPDIR unset");
    ExpectAFolderOfItsOwnIn("/tmp", RunReporting(self, launcher, {"TMPDIR"}, report, err, program));
  }
  {
    SCOPED_TRACE("a folder all may write, not sticky");
    const Settled r = RunReporting(self, launcher, {"TMPDIR=" + open}, report, err, program);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("tests_temp_files_test: TMPDIR " + open + " is refused: " + open +
                  " may be written by others (mode 777) and is not sticky" + kRefusedHow + "\n",
              r.err);
  }
  EXPECT_EQ(std::set<std::string>{}, Entries(open));
  fs::remove_all(base);
  fs::remove_all(runs);
}

}  // namespace
