// The agent's command line: only the first option decides, and nothing starts unless there is none.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "agent_harness.h"
#include "program_copy.h"
#include "root_limits.h"
#include "test_dirs.h"

namespace agent_prog {
namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "        norvane_agent, version \"";
constexpr char kUsageTail[] =
    "\"\n"
    "        \n"
    "          --help : help.\n"
    "          --version : query version info.\n"
    "        \n";
constexpr char kHint[] = "Try `norvane_agent --help' for more information.\n";

enum class Expect { kUsage, kVersion, kHint };

struct CliCase {
  const char *name;
  std::vector<std::string> args;
  int exit_code;
  Expect expect;
  const char *refused = nullptr;  // with kHint: standard error names what was refused
};

TEST(AgentCommandLine, FirstOptionDecides) {
  const CliCase cases[] = {
      {"--help", {"--help"}, 0, Expect::kUsage},
      {"-h", {"-h"}, 0, Expect::kUsage},
      {"--help then junk", {"--help", "junk"}, 0, Expect::kUsage},
      {"--version", {"--version"}, 0, Expect::kVersion},
      {"-v", {"-v"}, 0, Expect::kVersion},
      {"--version then --help", {"--version", "--help"}, 0, Expect::kVersion},
      {"a plain word", {"start"}, 22, Expect::kHint, "argument 'start' refused"},
      {"a word after --", {"--", "start"}, 22, Expect::kHint, "argument 'start' refused"},
      {"a lone --", {"--"}, 22, Expect::kHint, "argument '--' refused"},
      {"unknown long option", {"--start"}, 22, Expect::kHint, "'--start'"},
      {"unknown short option", {"-x"}, 22, Expect::kHint, "'x'"},
      {"-o with its argument", {"-o", "x"}, 22, Expect::kHint, "option '-o' refused"},
      {"-m without its argument", {"-m"}, 22, Expect::kHint, "'m'"},
      {"-l with its argument", {"-l", "3"}, 22, Expect::kHint, "option '-l' refused"},
      {"--help with an argument", {"--help=1"}, 22, Expect::kHint, "'--help'"},
      {"empty argument", {""}, 22, Expect::kHint, "argument '' refused"},
  };
  // A root nothing is laid in: none of these may get as far as reading it.
  Sandbox box;
  for (const CliCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {BinDir() + "/norvane_agent"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram(argv, "", std::chrono::seconds(30), {"NORVANE_ROOT=" + box.dir()});
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.Exited(c.exit_code)) << "wait status " << r.status << "\n" << r.out << r.err;
    switch (c.expect) {
      case Expect::kUsage: {
        ASSERT_EQ(0u, r.out.find(kUsage)) << r.out;
        size_t tail = r.out.find(kUsageTail);
        ASSERT_NE(std::string::npos, tail) << r.out;
        EXPECT_GT(tail, sizeof kUsage - 1) << "empty version text";
        // After the usage lines: that it becomes a daemon, on the node's real paths unless NORVANE_ROOT
        // names another root, and that an empty one is refused.
        std::string after = r.out.substr(tail + sizeof kUsageTail - 1);
        for (const char *word : {"daemon", "NORVANE_ROOT", "real paths", "empty: refused"}) {
          EXPECT_NE(std::string::npos, after.find(word)) << word << "\n" << r.out;
        }
        EXPECT_EQ('\n', r.out.back());
        EXPECT_EQ("", r.err);
        break;
      }
      case Expect::kVersion: {
        // version= and build_time=, with svn_version= between them only when there is a revision.
        ASSERT_EQ(0u, r.out.find("version=")) << r.out;
        size_t build = r.out.find("\nbuild_time=");
        ASSERT_NE(std::string::npos, build) << r.out;
        EXPECT_GT(build, sizeof "version=" - 1) << "empty version text";
        std::string between = r.out.substr(0, build);
        size_t lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
        EXPECT_EQ(between.find("\nsvn_version=") == std::string::npos ? 2u : 3u, lines) << r.out;
        EXPECT_EQ('\n', r.out.back());
        EXPECT_EQ("", r.err);
        break;
      }
      case Expect::kHint:
        EXPECT_NE(std::string::npos, r.err.find(kHint)) << r.err;
        ASSERT_NE(nullptr, c.refused);
        EXPECT_NE(std::string::npos, r.err.substr(0, r.err.find(kHint)).find(c.refused)) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("Usage:")) << r.out;
        break;
    }
  }
  // Nothing was started or written.
  EXPECT_EQ("", ReadFile(box.Path("/var/log/oam/uvo/run/norvane_agent.log")));
}

// --version shows when this build linked the program: no earlier than the libraries the link read
// (the one that holds the default text among them), no later than the program file the link wrote. A
// time compiled into a source would be that compile's, or, handed back by the compiler cache, an earlier
// build's.
TEST(AgentCommandLine, VersionShowsTheTimeTheProgramWasLinked) {
  const std::string build = NrvTestBinDir();  // the build's own program, beside the libraries it was linked from
  const std::string program = build + "/norvane_agent";
  Sandbox box;
  RunResult r = RunProgram({program, "--version"}, "", std::chrono::seconds(30), {"NORVANE_ROOT=" + box.dir()});
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  const size_t at = r.out.find("\nbuild_time=");
  ASSERT_NE(std::string::npos, at) << r.out;
  const std::string text = r.out.substr(at + 12, r.out.find('\n', at + 1) - at - 12);
  struct tm shown_tm = {};
  const char *end = strptime(text.c_str(), "%b %d %Y %H:%M:%S", &shown_tm);
  ASSERT_TRUE(end != nullptr && *end == '\0') << "build_time=" << text;
  shown_tm.tm_isdst = -1;
  const time_t shown = mktime(&shown_tm);
  auto modified = [](const std::string &path) {
    struct stat st = {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st.st_mtim.tv_sec;
  };
  // In whole seconds: the time is taken before the linker runs, the file's time when it has written it.
  EXPECT_LE(shown, modified(program)) << "build_time=" << text;
  for (const char *lib : {"/../agent/utility/libagent_utility.a", "/../agent/program/libagent_program.a"}) {
    SCOPED_TRACE(lib);
    EXPECT_GE(shown, modified(build + lib)) << "build_time=" << text;
  }
}

// A sandbox root that is not a folder is refused before anything is made under it.
TEST(AgentCommandLine, SandboxRootMustBeAFolder) {
  Sandbox box;
  const std::string missing = box.Path("/no-such-root");
  const std::string file = box.Path("/a-file");
  WriteFile(file, "x");
  const struct {
    std::string root;
    std::string says;
  } cases[] = {
      {missing, "norvane_agent: not started: sandbox root " + missing + " (NORVANE_ROOT) does not exist\n"},
      {file, "norvane_agent: not started: sandbox root " + file + " (NORVANE_ROOT) is not a folder\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.root);
    RunResult r = RunProgram({BinDir() + "/norvane_agent"}, "", std::chrono::seconds(30), {"NORVANE_ROOT=" + c.root});
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.Exited(1)) << "wait status " << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(c.says, r.err);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// NORVANE_ROOT set but empty (an empty shell variable meant to name a root) is refused in one line before
// anything is made or logged, by the agent and by the key tool that lays its key store: the folder each
// was started in and HOME stay empty. From root the runs go as user nobody, who cannot write the node's
// real paths: a program that let the empty root through fails there instead of making /var/log/oam/uvo
// or the node's key store on this machine.
TEST(AgentCommandLine, EmptySandboxRootIsRefused) {
  const struct {
    const char *program;
    std::vector<std::string> args;
    int status;
    const char *says;
  } cases[] = {
      {"norvane_agent", {}, 1,
       "norvane_agent: not started: NORVANE_ROOT is set but empty: unset it to run on the node's real paths, "
       "or set it to a sandbox root laid by sandbox/lay ROOT PORT\n"},
      // A key store named relative to the folder it runs in, where a tool that went on would make it.
      {"teska_tool", {"keygen", "primary_ks.key"}, 1,
       "teska_tool: NORVANE_ROOT is set but empty: unset it to run on the node's real paths, or set it to a "
       "sandbox root\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    Sandbox box;
    const std::string work = box.Path("/work"), home = box.Path("/home");
    ASSERT_EQ(0, chmod(box.dir().c_str(), 0755));
    RunAs as{work};
    if (geteuid() == 0) as.uid = as.gid = 65534;
    std::string error;
    for (const std::string &d : {work, home}) ASSERT_TRUE(NrvMakeFolderFor(d, as.uid, as.gid, &error)) << error;
    // A copy of the program that its user may run, wherever the build folder lives, in a folder of that
    // user's own.
    const std::string program = NrvCopyForUser(BinDir() + "/" + c.program, as.uid, as.gid, &error);
    ASSERT_NE("", program) << error;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram(argv, "", std::chrono::seconds(30), {"NORVANE_ROOT=", "HOME=" + home}, as);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.Exited(c.status)) << "wait status " << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(c.says, r.err);
    EXPECT_EQ("", r.out);
    for (const std::string &d : {work, home}) {
      SCOPED_TRACE(d);
      EXPECT_TRUE(std::filesystem::is_empty(d));
    }
  }
}

// The names in folder dir, sorted.
std::vector<std::string> Entries(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// path made len bytes long by folders named c (at most 60 each, none empty).
std::string DeepPath(std::string path, size_t len, char c) {
  while (path.size() < len) {
    const size_t left = len - path.size() - 1;  // after the slash
    const size_t part = left > 120 ? 60 : left > 60 ? left / 2 : left;
    path += "/" + std::string(part, c);
  }
  return path;
}

// A root that cannot be a sandbox is refused in one line naming NORVANE_ROOT, before anything is made,
// by the agent and by the key tool that lays its key store: the node's own root by any name (which the
// tool, taking a root that may not exist yet, once took too), a regular file (the tool once went on and
// said nothing), a root longer than its fixed paths can hold (its length and the limit), two different
// roots in one environment (the programs the agent runs could take either), and a folder that
// sandbox/lay did not lay, by its name or through a link (the agent once made its log folders and run log
// in it, then stopped naming a missing file). As in the case above, from root the runs go as user nobody,
// so that a start let through fails on the node's paths.
TEST(AgentCommandLine, RootThatCannotBeASandboxIsRefusedInOneLine) {
  Sandbox box;
  ASSERT_EQ(0, chmod(box.dir().c_str(), 0755));
  const std::string work = box.Path("/work"), home = box.Path("/home"), file = box.Path("/a-file");
  RunAs as{work};
  if (geteuid() == 0) as.uid = as.gid = 65534;
  std::string error;
  for (const std::string &d : {work, home}) ASSERT_TRUE(NrvMakeFolderFor(d, as.uid, as.gid, &error)) << error;
  const std::string to_work = box.Path("/to-work");
  std::filesystem::create_directory_symlink(work, to_work);
  WriteFile(file, "x");
  ASSERT_EQ(0, chmod(file.c_str(), 0644));
  const std::string deep = DeepPath(box.Path("/deep"), kNrvRootMaxLen + 1, 'd');
  ASSERT_TRUE(std::filesystem::create_directories(deep)) << deep;
  ASSERT_EQ(kNrvRootMaxLen + 1, deep.size());
  for (std::string up = deep; up != box.dir(); up = std::filesystem::path(up).parent_path().string()) {
    ASSERT_EQ(0, chmod(up.c_str(), 0755)) << up;
  }
  const std::string len = std::to_string(kNrvRootMaxLen + 1), limit = std::to_string(kNrvRootMaxLen);
  const struct {
    const char *program;
    std::vector<std::string> args;
    const char *who;
    const char *hint;
  } programs[] = {
      {"norvane_agent", {}, "norvane_agent: not started",
       "unset it to run on the node's real paths, or set it to a sandbox root laid by sandbox/lay ROOT PORT"},
      {"teska_tool", {"keygen", "primary_ks.key"}, "teska_tool",
       "unset it to run on the node's real paths, or set it to a sandbox root"},
  };
  struct Root {
    std::vector<std::string> env;
    std::string says;  // after "<who>: "; "<hint>" stands for the program's hint
  };
  const Root roots[] = {
      {{"NORVANE_ROOT=/"}, "sandbox root / (NORVANE_ROOT) is the node's own root: <hint>"},
      {{"NORVANE_ROOT=//"}, "sandbox root // (NORVANE_ROOT; real path /) is the node's own root: <hint>"},
      {{"NORVANE_ROOT=" + work + "/../../../../../../../../../../../../../../../../../../.."},
       "sandbox root " + work + "/../../../../../../../../../../../../../../../../../../.. (NORVANE_ROOT; real path /) "
       "is the node's own root: <hint>"},
      {{"NORVANE_ROOT=" + file}, "sandbox root " + file + " (NORVANE_ROOT) is not a folder"},
      {{"NORVANE_ROOT=" + deep},
       "sandbox root " + deep + " (NORVANE_ROOT) is " + len + " bytes long, over the " + limit +
           " a root may have (the agent's fixed paths under it would not fit): name a shorter root"},
      {{"NORVANE_ROOT=" + work, "NORVANE_ROOT="},
       "NORVANE_ROOT is given 2 times in the environment, with different values (\"" + work + "\", \"\"): give it once"},
      {{"NORVANE_ROOT=" + work},
       "sandbox root " + work + " (NORVANE_ROOT) was not laid by sandbox/lay (it holds no .norvane_sandbox): <hint>"},
      {{"NORVANE_ROOT=" + to_work},
       "sandbox root " + to_work + " (NORVANE_ROOT; real path " + work +
           ") was not laid by sandbox/lay (it holds no .norvane_sandbox): <hint>"},
  };
  for (const auto &p : programs) {
    const std::string program = NrvCopyForUser(BinDir() + "/" + p.program, as.uid, as.gid, &error);
    ASSERT_NE("", program) << error;
    for (const Root &r : roots) {
      SCOPED_TRACE(std::string(p.program) + " with " + r.env.front());
      std::vector<std::string> env = r.env;
      env.push_back("HOME=" + home);
      std::vector<std::string> argv = {program};
      argv.insert(argv.end(), p.args.begin(), p.args.end());
      RunResult run = RunProgram(argv, "", std::chrono::seconds(30), env, as);
      ASSERT_FALSE(run.timed_out);
      std::string says = std::string(p.who) + ": " + r.says;
      if (size_t at = says.find("<hint>"); at != std::string::npos) says.replace(at, 6, p.hint);
      EXPECT_TRUE(run.Exited(1)) << "wait status " << run.status << "\n" << run.out << run.err;
      EXPECT_EQ(says + "\n", run.err);
      EXPECT_EQ("", run.out);
      for (const std::string &d : {work, home, deep}) {
        SCOPED_TRACE(d);
        EXPECT_TRUE(std::filesystem::is_empty(d));
      }
    }
  }
}

// A root the agent's user cannot read and enter (mode 000, or 0600: no search) is refused naming the root,
// not the first file the start could not reach under it. As nobody from root, whom the modes bind.
TEST(AgentCommandLine, RootItsUserCannotReadAndEnterIsRefusedNamingIt) {
  Sandbox box;
  ASSERT_EQ(0, chmod(box.dir().c_str(), 0755));
  const std::string root = box.Path("/closed");
  ASSERT_TRUE(std::filesystem::create_directory(root));
  std::string error;
  RunAs as{"/"};
  if (geteuid() == 0) as.uid = as.gid = 65534;
  const std::string program = NrvCopyForUser(BinDir() + "/norvane_agent", as.uid, as.gid, &error);
  ASSERT_NE("", program) << error;
  const std::string user = std::to_string(geteuid() == 0 ? 65534 : geteuid());
  for (mode_t mode : {0000, 0600}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(0, chmod(root.c_str(), mode));
    RunResult run = RunProgram({program}, "", std::chrono::seconds(30), {"NORVANE_ROOT=" + root}, as);
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(run.Exited(1)) << "wait status " << run.status << "\n" << run.out << run.err;
    EXPECT_EQ("norvane_agent: not started: sandbox root " + root + " (NORVANE_ROOT) cannot be read and entered by "
              "this user (uid " + user + "): Permission denied\n",
              run.err);
  }
  ASSERT_EQ(0, chmod(root.c_str(), 0700));
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

// The configuration client names its channel file "<folder>/../conf/lumo_conf.xml" in a buffer that holds
// kNrvBinDirMaxLen bytes of the program's folder: a program run from a longer one is refused at once, in
// one line on standard error naming the folder, its length and the limit, rather than deep in the start
// with a line in the run log only.
TEST(AgentCommandLine, ProgramFolderTooLongForTheChannelFileIsRefusedAtOnce) {
  Sandbox box;
  const std::string dir = DeepPath(box.Path("/bin"), kNrvBinDirMaxLen + 1, 'b');
  ASSERT_EQ(kNrvBinDirMaxLen + 1, dir.size());
  ASSERT_TRUE(std::filesystem::create_directories(dir)) << dir;
  const std::string program = dir + "/norvane_agent";
  ASSERT_TRUE(std::filesystem::copy_file(BinDir() + "/norvane_agent", program)) << program;
  const std::string root = box.Path("/root");
  ASSERT_TRUE(std::filesystem::create_directory(root));
  ASSERT_TRUE(NrvMarkRoot(root));
  RunResult run = RunProgram({program}, "", std::chrono::seconds(30), {"NORVANE_ROOT=" + root});
  ASSERT_FALSE(run.timed_out);
  EXPECT_TRUE(run.Exited(1)) << "wait status " << run.status << "\n" << run.out << run.err;
  EXPECT_EQ("norvane_agent: not started: its program's folder " + dir + " is " + std::to_string(dir.size()) +
                " bytes long, over the " + std::to_string(kNrvBinDirMaxLen) +
                " the configuration client's channel file name can hold (<folder>/../conf/lumo_conf.xml): run it from "
                "a shorter folder\n",
            run.err);
  EXPECT_EQ(std::vector<std::string>{kNrvRootMark}, Entries(root));
}

// The agent joins its root into the command lines of the scripts it runs, which are split into words at
// blanks and run through a shell: a root whose real path holds a character that such a word cannot hold
// is refused, by the agent and by the key tool that lays its key store, in one line naming
// NORVANE_ROOT, the root (quoted) and the character, before anything is made. The root is a folder that
// a start would fill; it, the folder each program was started in and HOME stay empty. A link with a
// plain name counts by the path it leads to.
TEST(AgentCommandLine, RootWhoseRealPathACommandLineCannotCarryIsRefused) {
  const struct {
    const char *program;
    std::vector<std::string> args;
    const char *who;
  } programs[] = {
      {"norvane_agent", {}, "norvane_agent: not started"},
      {"teska_tool", {"keygen", "primary_ks.key"}, "teska_tool"},
  };
  const struct {
    const char *folder;  // the root's own name
    const char *shown;   // as the line quotes it
    const char *link;    // a link that names it, or null
    const char *holds;
  } roots[] = {
      {"new user", "new user", nullptr, "a blank"},
      {"tab\there", "tab\\there", nullptr, "a tab"},
      {"cost$5", "cost$5", "plain", "a shell character ($)"},
      {"it's", "it's", nullptr, "a quote (')"},
  };
  for (const auto &p : programs) {
    for (const auto &r : roots) {
      SCOPED_TRACE(std::string(p.program) + " in " + r.folder);
      Sandbox box;
      const std::string root = box.Path("/") + r.folder, work = box.Path("/work"), home = box.Path("/home");
      for (const std::string &d : {root, work, home}) ASSERT_TRUE(std::filesystem::create_directory(d)) << d;
      std::string named = root;
      std::string says = std::string(p.who) + ": sandbox root \"" + box.Path("/") + r.shown + "\" (NORVANE_ROOT";
      if (r.link != nullptr) {
        named = box.Path("/") + r.link;
        std::filesystem::create_directory_symlink(root, named);
        says = std::string(p.who) + ": sandbox root \"" + named + "\" (NORVANE_ROOT; real path \"" + box.Path("/") +
               r.shown + "\"";
      }
      says += std::string(") holds ") + r.holds +
              ", which the agent's command lines cannot carry in one word: name a root whose real path has none\n";
      std::vector<std::string> argv = {BinDir() + "/" + p.program};
      argv.insert(argv.end(), p.args.begin(), p.args.end());
      RunResult run = RunProgram(argv, "", std::chrono::seconds(30), {"NORVANE_ROOT=" + named, "HOME=" + home},
                                 RunAs{work});
      ASSERT_FALSE(run.timed_out);
      EXPECT_TRUE(run.Exited(1)) << "wait status " << run.status << "\n" << run.out << run.err;
      EXPECT_EQ(says, run.err);
      EXPECT_EQ("", run.out);
      for (const std::string &d : {root, work, home}) {
        SCOPED_TRACE(d);
        EXPECT_TRUE(std::filesystem::is_empty(d));
      }
    }
  }
}

// Without NORVANE_ROOT, teska_tool takes the folder above a key store at the node's place as its root,
// and judges it as NORVANE_ROOT is judged: a laid root so named is taken (the store's constant read from
// its settings), and one that is missing, holds a blank (taken once as a relative root with a blank, and
// the settings opened under it), or was not laid is refused in one line naming the store and
// NORVANE_ROOT, with nothing made in the folder the tool runs in. The way out it names is another key
// store: no NORVANE_ROOT was set that could be unset.
TEST(AgentCommandLine, KeyToolJudgesTheRootItTakesFromTheKeyStoresPath) {
  const std::string store = "/opt/norvane/agent/conf/tesk/conf/primary_ks.key";
  unsetenv("NORVANE_ROOT");  // the runs inherit this process's environment
  Sandbox laid;
  std::string why;
  ASSERT_TRUE(laid.Lay(40000, &why)) << why;
  RunResult taken = RunProgram({BinDir() + "/teska_tool", "encrypt", laid.Path(store), "50"}, "a secret\n",
                               std::chrono::seconds(30));
  ASSERT_FALSE(taken.timed_out);
  EXPECT_TRUE(taken.Exited(0)) << "wait status " << taken.status << "\n" << taken.out << taken.err;
  EXPECT_NE("", taken.out);
  EXPECT_EQ("", taken.err);

  Sandbox box;
  const std::string work = box.Path("/work");
  for (const char *d : {"/work", "/work/a b", "/work/plain"}) ASSERT_TRUE(std::filesystem::create_directory(box.Path(d)));
  const std::string why_blank =
      ", which the agent's command lines cannot carry in one word: name a root whose real path has none";
  const std::string hint = ": name a key store under a sandbox root that sandbox/lay laid, or the node's own by its "
                           "path (/opt/norvane/agent/conf/tesk/conf/ or .../bkp/)";
  const struct {
    std::string folder;  // relative to work
    std::string says;
  } cases[] = {
      {"a b", "teska_tool: the root of key store \"a b" + store + "\": sandbox root \"a b\" (NORVANE_ROOT; real path \"" +
                  work + "/a b\") holds a blank" + why_blank},
      {"plain", "teska_tool: the root of key store plain" + store + ": sandbox root plain (NORVANE_ROOT; real path " +
                    work + "/plain) was not laid by sandbox/lay (it holds no .norvane_sandbox)" + hint},
      {"missing", "teska_tool: the root of key store missing" + store + ": sandbox root missing (NORVANE_ROOT) does not "
                      "exist"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.folder);
    RunResult run = RunProgram({BinDir() + "/teska_tool", "keygen", c.folder + store}, "", std::chrono::seconds(30), {},
                               RunAs{work});
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(run.Exited(1)) << "wait status " << run.status << "\n" << run.out << run.err;
    EXPECT_EQ(c.says + "\n", run.err);
    EXPECT_EQ("", run.out);
  }
  EXPECT_EQ((std::vector<std::string>{"a b", "plain"}), Entries(work));
  EXPECT_TRUE(std::filesystem::is_empty(work + "/a b"));
  EXPECT_TRUE(std::filesystem::is_empty(work + "/plain"));
}

}  // namespace
}  // namespace agent_prog
