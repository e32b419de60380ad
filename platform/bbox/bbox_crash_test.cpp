// Whole-process tests: bbox_crasher crashes (or asks for a snapshot) with several threads, and real
// tools read what the black box left. The crasher runs without sanitizers (see CMakeLists.txt); this
// test program only starts it and reads the files.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "bbox_test_pattern.h"
#include "bbox_test_util.h"
#include "program_copy.h"

namespace {

using bbox_test::CountLines;
using bbox_test::ListDir;
using bbox_test::ReadFile;

using bbox_test::RunResult;
using bbox_test::Shell;
using bbox_test::TempRoot;

const std::string kCrasher = std::string(NRV_BIN_DIR) + "/bbox_crasher";
constexpr int kThreads = 4;

class CrashFixture : public ::testing::Test {
 protected:
  // A root the crasher takes: marked as sandbox/lay marks the roots it lays.
  void SetUp() override { ASSERT_TRUE(NrvMarkRoot(root_.path())); }
  std::string CoreDir() const { return root_.path() + "/var/log/oam/uvo/core"; }

  std::vector<std::string> Dumps(const std::string &suffix) const {
    std::vector<std::string> out;
    for (const auto &n : ListDir(CoreDir())) {
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
        out.push_back(n);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  RunResult Crasher(std::vector<std::string> args) {
    args.insert(args.begin(), kCrasher);
    return bbox_test::Run(args, root_.path());
  }

  // Unpacks a dump into the temp root and returns the core's path.
  std::string Gunzip(const std::string &gz) {
    std::string core = root_.path() + "/core." + std::to_string(counter_++);
    RunResult r = Shell("gzip -dc '" + CoreDir() + "/" + gz + "' > '" + core + "'");
    EXPECT_EQ(r.status, 0) << "gunzip " << gz;
    return core;
  }

  static int PrstatusNotes(const std::string &core) {
    RunResult r = bbox_test::Run({"readelf", "-n", core});
    EXPECT_EQ(r.status, 0);
    return CountLines(r.out, "NT_PRSTATUS");
  }

  static std::string Gdb(const std::string &core) {
    return bbox_test::Run({"gdb", "-batch", "-nx", "-ex", "info threads", "-ex", "thread apply all bt", kCrasher, core}).out;
  }

  TempRoot root_;
  int counter_ = 0;
};

// "thread apply all bt" heads each thread's stack with a line "Thread N (Thread 0x... (LWP n)):".
int BacktraceHeaders(const std::string &gdb) {
  int n = 0;
  std::istringstream in(gdb);
  for (std::string line; std::getline(in, line);) {
    n += line.rfind("Thread ", 0) == 0 && line.find("(LWP ") != std::string::npos ? 1 : 0;
  }
  return n;
}

// <program>.<pid>.<YYYY-MM-DD_HH-MM-SS>.core.gz
bool IsDefaultCoreName(const std::string &n) {
  const std::string prefix = "bbox_crasher.";
  const std::string suffix = ".core.gz";
  if (n.rfind(prefix, 0) != 0 || n.size() < prefix.size() + suffix.size() + 21) return false;
  size_t dot = n.find('.', prefix.size());
  if (dot == std::string::npos || dot == prefix.size()) return false;
  for (size_t i = prefix.size(); i < dot; ++i) {
    if (!isdigit(static_cast<unsigned char>(n[i]))) return false;
  }
  std::string date = n.substr(dot + 1, 19);
  const char *shape = "dddd-dd-dd_dd-dd-dd";
  for (size_t i = 0; i < 19; ++i) {
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(date[i])) : date[i] != shape[i]) return false;
  }
  return n.substr(dot + 20) == suffix;
}

void ExpectExitedZero(const RunResult &r) {
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << (WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0);
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

struct CrashCase {
  const char *mode;
  bool inThread;
};
constexpr CrashCase kCrashCases[] = {
    {"abrt", false}, {"bus", false}, {"fpe", false}, {"segv", false},
    {"xfsz", false}, {"sys", false}, {"segv", true},
};

class FatalSignal : public CrashFixture, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(FatalSignal, LeavesCompressedCoreThatReadelfAndGdbReadWithEveryThread) {
  const CrashCase &c = GetParam();
  std::vector<std::string> args = {c.mode, "--threads", std::to_string(kThreads)};
  if (c.inThread) args.push_back("--in-thread");
  RunResult r = Crasher(args);
  ExpectExitedZero(r);

  auto cores = Dumps(".core.gz");
  ASSERT_EQ(cores.size(), 1u);
  EXPECT_TRUE(IsDefaultCoreName(cores[0])) << cores[0];
  EXPECT_TRUE(Dumps(".bbox.tmp").empty()) << "temporary file left behind";
  struct stat st {};
  ASSERT_EQ(stat((CoreDir() + "/" + cores[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string core = Gunzip(cores[0]);
  EXPECT_EQ(PrstatusNotes(core), kThreads);
  RunResult sections = bbox_test::Run({"readelf", "-S", "-W", core});
  EXPECT_NE(sections.out.find("BBOX_LOG"), std::string::npos) << sections.out;

  std::string gdb = Gdb(core);
  EXPECT_EQ(CountLines(gdb, "[New LWP "), kThreads) << gdb;
  EXPECT_EQ(BacktraceHeaders(gdb), kThreads) << gdb;
  EXPECT_NE(gdb.find("bbox_crash_site"), std::string::npos) << gdb;
  EXPECT_NE(gdb.find("<signal handler called>"), std::string::npos) << gdb;
  EXPECT_NE(gdb.find("BBOX_CreateCoredump"), std::string::npos) << gdb;
  if (c.inThread) {  // the crashing stack runs from the crash site down into the worker's loop
    size_t site = gdb.find("bbox_crash_site", gdb.find("\nThread "));
    EXPECT_NE(gdb.find("bbox_worker_loop", site), std::string::npos) << gdb;
  }
}

INSTANTIATE_TEST_SUITE_P(Bbox, FatalSignal, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase> &info) {
                           return std::string(info.param.mode) + (info.param.inThread ? "_in_thread" : "");
                         });

TEST_F(CrashFixture, SnapshotOnSigquitLeavesTheProcessRunning) {
  RunResult r = Crasher({"snap", "--threads", std::to_string(kThreads)});
  ExpectExitedZero(r);
  EXPECT_NE(r.out.find("snapshot rc=0 alive=1"), std::string::npos) << r.out;

  auto snaps = Dumps(".snap.gz");
  ASSERT_EQ(snaps.size(), 1u);
  std::string core = Gunzip(snaps[0]);
  EXPECT_EQ(PrstatusNotes(core), kThreads);
  std::string gdb = Gdb(core);
  EXPECT_EQ(CountLines(gdb, "[New LWP "), kThreads) << gdb;
  EXPECT_EQ(BacktraceHeaders(gdb), kThreads) << gdb;
  EXPECT_NE(gdb.find("BBOX_TakeSnapShot"), std::string::npos) << gdb;
  EXPECT_NE(gdb.find("quit_handler"), std::string::npos) << gdb;
}

// A snapshot lets each thread run on once, before it writes. A thread continued again after the write
// may be gone by then and its id another task's, in this process or in another.
TEST_F(CrashFixture, SnapshotContinuesEachThreadOnce) {
  RunResult r = Crasher({"snap", "--threads", "1", "--watch-cont"});
  ExpectExitedZero(r);
  EXPECT_NE(r.out.find("snapshot rc=0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sigcont watcher early=1 late=0, main=1"), std::string::npos) << r.out;
}

// NORVANE_ROOT set but empty (an empty shell variable meant to name a root) is refused in one line, as
// the agent refuses it, before the dump folder is set up: the folder it was started in and HOME stay
// empty. From root it runs as user nobody, who cannot write the node's real paths: a crasher that let
// the empty root through fails there instead of making /var/log/oam/uvo/core on this machine.
TEST_F(CrashFixture, EmptySandboxRootIsRefused) {
  const std::string work = root_.path() + "/work", home = root_.path() + "/home";
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  bbox_test::RunAs as;
  as.emptyRoot = true;
  as.cwd = work;
  as.home = home;
  as.errToo = true;
  if (geteuid() == 0) as.uid = as.gid = 65534;
  std::string error;
  for (const std::string &d : {work, home}) ASSERT_TRUE(NrvMakeFolderFor(d, as.uid, as.gid, &error)) << error;
  // A copy of the program that its user may run, wherever the build folder lives, in a folder of that
  // user's own.
  const std::string crasher = NrvCopyForUser(kCrasher, as.uid, as.gid, &error);
  ASSERT_NE(crasher, "") << error;
  RunResult r = bbox_test::Run({crasher, "segv", "--threads", "2"}, "", as);
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << (WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0);
  EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
  EXPECT_EQ(r.out,
            "bbox_crasher: NORVANE_ROOT is set but empty: unset it to run on the node's real paths, or set it to a "
            "sandbox root\n");
  for (const std::string &d : {work, home}) {
    SCOPED_TRACE(d);
    EXPECT_TRUE(std::filesystem::is_empty(d));
  }
}

// A root is taken by its real path, as the agent takes it; one that holds a character which a word of
// the agent's command lines cannot hold is refused in one line naming NORVANE_ROOT, the root and the
// character, before the dump folder is made in it.
TEST_F(CrashFixture, RootWhoseRealPathACommandLineCannotCarryIsRefused) {
  const std::string why =
      ", which the agent's command lines cannot carry in one word: name a root whose real path has none\n";
  const struct {
    const char *folder;
    std::string says;
  } cases[] = {
      {"/new user", "bbox_crasher: sandbox root \"" + root_.path() + "/new user\" (NORVANE_ROOT) holds a blank" + why},
      {"/x|y",
       "bbox_crasher: sandbox root \"" + root_.path() + "/x|y\" (NORVANE_ROOT) holds a shell character (|)" + why},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = root_.path() + c.folder;
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    bbox_test::RunAs as;
    as.errToo = true;
    RunResult r = bbox_test::Run({kCrasher, "snap", "--threads", "1"}, folder, as);
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << (WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0);
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
    EXPECT_EQ(r.out, c.says);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

// As the agent: a root that no sandbox can be, or that sandbox/lay did not lay, is refused in one line
// naming NORVANE_ROOT before the dump folder is made: the node's own root by any name, a regular file (the
// crasher once said only "BBOX_SetCoredumpPath failed"), a dangling link (once followed, and the dump made
// where it led) and an empty folder. As nobody from root, so that a crasher that let "/" through could not
// make /var/log/oam/uvo/core on this machine. A link to a laid root leads to it: the dump is made there.
TEST_F(CrashFixture, RootThatIsNoLaidFolderIsRefusedAndALinkToOneIsFollowed) {
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  std::string error;
  const uid_t user = geteuid() == 0 ? 65534 : static_cast<uid_t>(-1);
  const std::string crasher = NrvCopyForUser(kCrasher, user, user, &error);
  ASSERT_NE(crasher, "") << error;
  const std::string file = root_.path() + "/a-file";
  ASSERT_EQ(Shell("echo x > '" + file + "' && chmod 644 '" + file + "'").status, 0);
  const std::string dangling = root_.path() + "/dangling", empty = root_.path() + "/empty";
  ASSERT_EQ(symlink("target/sub", dangling.c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(empty));
  ASSERT_EQ(chmod(empty.c_str(), 0755), 0);
  const std::string hint = "unset it to run on the node's real paths, or set it to a sandbox root\n";
  const struct {
    std::string root;
    std::string says;
  } cases[] = {
      {"/", "bbox_crasher: sandbox root / (NORVANE_ROOT) is the node's own root: " + hint},
      {"//", "bbox_crasher: sandbox root // (NORVANE_ROOT; real path /) is the node's own root: " + hint},
      {file, "bbox_crasher: sandbox root " + file + " (NORVANE_ROOT) is not a folder\n"},
      {dangling, "bbox_crasher: sandbox root " + dangling + " (NORVANE_ROOT) does not exist\n"},
      {empty, "bbox_crasher: sandbox root " + empty + " (NORVANE_ROOT) was not laid by sandbox/lay (it holds no " +
                  kNrvRootMark + "): " + hint},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.root);
    bbox_test::RunAs as;
    as.errToo = true;
    as.cwd = "/";
    if (geteuid() == 0) as.uid = as.gid = 65534;
    RunResult r = bbox_test::Run({crasher, "snap", "--threads", "1"}, c.root, as);
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << (WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0);
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
    EXPECT_EQ(r.out, c.says);
  }
  EXPECT_TRUE(std::filesystem::is_empty(empty));
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/target"));
  const std::string link = root_.path() + "/link";
  ASSERT_EQ(symlink("laid", link.c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(root_.path() + "/laid"));
  ASSERT_TRUE(NrvMarkRoot(root_.path() + "/laid"));
  RunResult r = bbox_test::Run({kCrasher, "snap", "--threads", "1"}, link);
  ExpectExitedZero(r);
  EXPECT_NE(r.out.find("snapshot rc=0"), std::string::npos) << r.out;
  EXPECT_EQ(ListDir(root_.path() + "/laid/var/log/oam/uvo/core").size(), 1u);
}

TEST_F(CrashFixture, FixedNameIsRootedAndReplacedByTheNextDump) {
  const std::string name = "/var/log/oam/uvo/core/bbox-agent.core.gz";
  for (int i = 0; i < 2; ++i) {
    RunResult r = Crasher({"snap", "--threads", "2", "--name", name});
    ExpectExitedZero(r);
    EXPECT_NE(r.out.find("rc=0"), std::string::npos) << r.out;
  }
  EXPECT_EQ(ListDir(CoreDir()), std::vector<std::string>{"bbox-agent.core.gz"});
  EXPECT_EQ(PrstatusNotes(Gunzip("bbox-agent.core.gz")), 2);
}

TEST_F(CrashFixture, RotationKeepsTheNewestDumps) {
  std::vector<std::string> pids;
  for (int i = 0; i < 4; ++i) {
    RunResult r = Crasher({"snap", "--threads", "1", "--count", "2"});
    ExpectExitedZero(r);
  }
  auto snaps = Dumps(".snap.gz");
  ASSERT_EQ(snaps.size(), 2u);
  // The survivors are the two youngest files: compare with a listing by modification time.
  RunResult ls = Shell("ls -t '" + CoreDir() + "'");
  std::istringstream in(ls.out);
  std::string first, second;
  in >> first >> second;
  std::vector<std::string> newest = {first, second};
  std::sort(newest.begin(), newest.end());
  EXPECT_EQ(snaps, newest);
}

TEST_F(CrashFixture, PtraceRefusedStillDumpsTheCrashingThread) {
  RunResult r = Crasher({"segv", "--threads", std::to_string(kThreads), "--deny-ptrace"});
  ExpectExitedZero(r);
  auto cores = Dumps(".core.gz");
  ASSERT_EQ(cores.size(), 1u);
  std::string core = Gunzip(cores[0]);
  EXPECT_EQ(PrstatusNotes(core), 1);
  std::string gdb = Gdb(core);
  EXPECT_NE(gdb.find("bbox_crash_site"), std::string::npos) << gdb;
  EXPECT_NE(ReadFile(core).find("ptrace refused for 4 of 4 threads"), std::string::npos);
}

// A range the process wants kept out of its dumps, by the black list or by MADV_DONTDUMP (the kernel's
// "dd", which its own core dump honours too), or by neither.
struct HiddenRangeCase {
  const char *name;
  const char *flag;  // crasher option, or nullptr
};
constexpr HiddenRangeCase kHiddenRangeCases[] = {
    {"listed", "--blacklist"}, {"not_listed", nullptr}, {"dontdump", "--dontdump"}};

class HiddenRange : public CrashFixture, public ::testing::WithParamInterface<HiddenRangeCase> {};

TEST_P(HiddenRange, SecretRangeIsLeftOutAndTheRestOfTheMappingKept) {
  constexpr uint64_t kSeed = 7340033;
  std::vector<std::string> args = {"segv", "--threads", "2", "--secret", std::to_string(kSeed)};
  const bool hidden = GetParam().flag != nullptr;
  if (hidden) args.push_back(GetParam().flag);
  ExpectExitedZero(Crasher(args));
  auto cores = Dumps(".core.gz");
  ASSERT_EQ(cores.size(), 1u);
  std::string core = ReadFile(Gunzip(cores[0]));

  std::string secret(16384, '\0');
  bbox_test_pattern(kSeed, reinterpret_cast<unsigned char *>(secret.data()), secret.size());
  std::string visible(16384, '\0');
  bbox_test_pattern(kSeed + 1, reinterpret_cast<unsigned char *>(visible.data()), visible.size());
  for (size_t off : {size_t{0}, size_t{8192}, size_t{16384 - 64}}) {
    SCOPED_TRACE(off);
    bool found = core.find(secret.substr(off, 64)) != std::string::npos;
    EXPECT_EQ(found, !hidden);
  }
  EXPECT_NE(core.find(visible.substr(0, 64)), std::string::npos);
  EXPECT_NE(core.find(visible.substr(4096, 64)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bbox, HiddenRange, ::testing::ValuesIn(kHiddenRangeCases),
                         [](const ::testing::TestParamInfo<HiddenRangeCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
