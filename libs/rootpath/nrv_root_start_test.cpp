#include "nrv_root_start.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nrv_root.h"
#include "root_limits.h"
#include "root_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace nrv_root_test;



// Every way of naming a root leads to its real path: what the agent joins into the command lines of
// its scripts, which the stand-ins (and a node's own scripts) take as lying under the root.
TEST_F(RootNames, ANameIsTakenAsItsRealPath) {
  const struct {
    std::string value;
    bool must_exist;
    std::string root;  // relative to the temp folder
  } cases[] = {
      {t_ + "/real", true, "/real"},
      {t_ + "/real/", true, "/real"},
      {t_ + "//real/.", true, "/real"},
      {t_ + "/link", true, "/real"},
      {t_ + "/chain", true, "/real"},
      {t_ + "/link/../real", true, "/real"},
      {"real", true, "/real"},       // from the working folder
      {"./chain/", true, "/real"},   // relative and through two links
      {"link/..", true, ""},         // the link's folder's parent
      // Where a root may be missing, the part that exists is resolved and the rest taken as named.
      {t_ + "/missing", false, "/missing"},
      {t_ + "/link/new/sub", false, "/real/new/sub"},
      {t_ + "/missing/x/../y/.", false, "/missing/y"},
      {"new", false, "/new"},
      // A part after a missing one that ".." has left behind is resolved again.
      {t_ + "/missing/../link/sub", false, "/real/sub"},
      {"missing/../chain", false, "/real"},
      {"/.." + t_ + "/new", false, "/new"},  // ".." at "/" stays there
      // A dangling link leads where it points, as `realpath -m` takes it, relative or absolute, also
      // through a link to it and with parts after it.
      {t_ + "/dangling", false, "/missing/x"},
      {t_ + "/dangling/sub", false, "/missing/x/sub"},
      {t_ + "/to-dangling", false, "/missing/x"},
      {t_ + "/abs-dangling/.", false, "/real/new"},
      {"link/../dangling", false, "/missing/x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    NrvRootVerdict v = nrv_root_judge(c.value.c_str(), c.must_exist ? kMustExist : kMayBeMissing);
    EXPECT_FALSE(v.refused) << v.refusal;
    EXPECT_EQ(t_ + c.root, v.root);
  }
  NrvRootVerdict unset = nrv_root_judge(nullptr, kMustExist);
  EXPECT_FALSE(unset.refused);
  EXPECT_EQ("", unset.root);
}

TEST_F(RootNames, RefusalsNameTheRootAndWhy) {
  const std::string why =
      ", which the agent's command lines cannot carry in one word: name a root whose real path has none";
  const struct {
    std::string value;
    bool must_exist;
    std::string says;
  } cases[] = {
      {"", true, "prog: not started: NORVANE_ROOT is set but empty: unset it, or name a root"},
      {"", false, "tool: NORVANE_ROOT is set but empty: unset it, or name a root"},
      {t_ + "/missing", true, "prog: not started: sandbox root " + t_ + "/missing (NORVANE_ROOT) does not exist"},
      {t_ + "/file", true, "prog: not started: sandbox root " + t_ + "/file (NORVANE_ROOT) is not a folder"},
      {t_ + "/file/sub", true, "prog: not started: sandbox root " + t_ + "/file/sub (NORVANE_ROOT): Not a directory"},
      {t_ + "/file/sub", false, "tool: sandbox root " + t_ + "/file/sub (NORVANE_ROOT): Not a directory"},
      // A name the line could not carry as it stands is quoted there too.
      {t_ + "/real\n", true, "prog: not started: sandbox root \"" + t_ + "/real\\n\" (NORVANE_ROOT) does not exist"},
      {t_ + "/file/sub\n", false, "tool: sandbox root \"" + t_ + "/file/sub\\n\" (NORVANE_ROOT): Not a directory"},
      {t_ + "/a b", true, "prog: not started: sandbox root \"" + t_ + "/a b\" (NORVANE_ROOT) holds a blank" + why},
      {"cost$", true,
       "prog: not started: sandbox root \"cost$\" (NORVANE_ROOT; real path \"" + t_ + "/cost$\") holds a shell "
       "character ($)" + why},
      // Through a link whose own name is plain.
      {t_ + "/plain", true,
       "prog: not started: sandbox root \"" + t_ + "/plain\" (NORVANE_ROOT; real path \"" + t_ +
           "/a b\") holds a blank" + why},
      {t_ + "/it's", false, "tool: sandbox root \"" + t_ + "/it's\" (NORVANE_ROOT) holds a quote (')" + why},
      // In the part that does not exist yet, and in a name that could not be one line unquoted.
      {t_ + "/new\tone", false, "tool: sandbox root \"" + t_ + "/new\\tone\" (NORVANE_ROOT) holds a tab" + why},
      {t_ + "/real\n", false, "tool: sandbox root \"" + t_ + "/real\\n\" (NORVANE_ROOT) holds a newline" + why},
      // A root that is there must be a folder, also where it may be missing and through a link.
      {t_ + "/file", false, "tool: sandbox root " + t_ + "/file (NORVANE_ROOT) is not a folder"},
      {"file-link", false, "tool: sandbox root file-link (NORVANE_ROOT; real path " + t_ + "/file) is not a folder"},
      {t_ + "/file-link/sub", false, "tool: sandbox root " + t_ + "/file-link/sub (NORVANE_ROOT): Not a directory"},
      // Links without end.
      {t_ + "/loop-a", false, "tool: sandbox root " + t_ + "/loop-a (NORVANE_ROOT) has too many links on its way"},
      {t_ + "/loop-a/x", true, "prog: not started: sandbox root " + t_ + "/loop-a/x (NORVANE_ROOT) has too many links on its way"},
      // The node's own root, by any name: what an unset root means, reached by a name meant for a sandbox.
      {"/", true, "prog: not started: sandbox root / (NORVANE_ROOT) is the node's own root: unset it, or name a root"},
      {"//", false, "tool: sandbox root // (NORVANE_ROOT; real path /) is the node's own root: unset it, or name a root"},
      {t_ + "/slash", true,
       "prog: not started: sandbox root " + t_ + "/slash (NORVANE_ROOT; real path /) is the node's own root: unset it, "
       "or name a root"},
      {"link/../../../../../../../../../../../../../../../../../../../../../../../../../..", false,
       "tool: sandbox root link/../../../../../../../../../../../../../../../../../../../../../../../../../.. "
       "(NORVANE_ROOT; real path /) is the node's own root: unset it, or name a root"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    NrvRootVerdict v = nrv_root_judge(c.value.c_str(), c.must_exist ? kMustExist : kMayBeMissing);
    EXPECT_TRUE(v.refused) << v.root;
    EXPECT_EQ(c.says, v.refusal);
  }
}

// What the program uses and passes on is the real path: NORVANE_ROOT itself is replaced. A refusal
// leaves it as it was and says its line on standard error.
TEST_F(RootNames, SettleReplacesTheVariableOrRefusesInOneLine) {
  setenv("NORVANE_ROOT", "chain", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, nrv_root_settle(kMustExist));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_STREQ((t_ + "/real").c_str(), getenv("NORVANE_ROOT"));
  EXPECT_EQ(t_ + "/real/etc/x", nrv_rooted("/etc/x"));

  setenv("NORVANE_ROOT", "plain", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, nrv_root_settle(kMustExist));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, said.find("prog: not started: sandbox root \"plain\" (NORVANE_ROOT; real path")) << said;
  EXPECT_EQ(said.size() - 1, said.find('\n')) << said;
  EXPECT_STREQ("plain", getenv("NORVANE_ROOT"));

  unsetenv("NORVANE_ROOT");
  EXPECT_EQ(0, nrv_root_settle(kMustExist));
  EXPECT_EQ(nullptr, getenv("NORVANE_ROOT"));
}


// A folder of exactly len bytes by its real path, under base: folders named c (at most 60 bytes each, none
// empty), the last one of whole letters when letter is given (padded with one 'x' where it must be).
std::string DeepFolder(std::string path, size_t len, char c, const std::string &letter = "") {
  while (path.size() < len) {
    const size_t left = len - path.size() - 1;  // after the slash
    std::string name;
    if (left <= 60 && !letter.empty()) {
      while (name.size() + letter.size() <= left) name += letter;
      name.append(left - name.size(), 'x');
    } else {
      name.assign(left > 120 ? 60 : left > 60 ? left / 2 : left, c);
    }
    path += "/" + name;
    fs::create_directory(path);
  }
  return path;
}

// The agent's fixed paths and command lines under a root have fixed room: a root whose real path is
// longer than kNrvRootMaxLen bytes is refused, whether it exists or not, naming its length and the
// limit. Bytes are counted, not characters; the limit itself is taken.
TEST_F(RootNames, ARootLongerThanTheLimitIsRefusedNamingItsLengthAndTheLimit) {
  const std::string at_limit = DeepFolder(t_, kNrvRootMaxLen, 'r');
  ASSERT_EQ(kNrvRootMaxLen, at_limit.size());
  ASSERT_TRUE(NrvMarkRoot(at_limit));
  const std::string letters = DeepFolder(t_ + "/real", kNrvRootMaxLen + 1, 'r', "\xc3\xb8");  // "ø", two bytes
  ASSERT_EQ(kNrvRootMaxLen + 1, letters.size());
  fs::create_directory_symlink(letters, t_ + "/to-letters");
  const std::string limit = std::to_string(kNrvRootMaxLen);
  const std::string over = " bytes long, over the " + limit +
                           " a root may have (the agent's fixed paths under it would not fit): "
                           "name a shorter root";
  const std::string missing = at_limit.substr(0, at_limit.size() - 1) + "/y";
  const struct {
    std::string value;
    bool must_exist;
    std::string says;  // "" when taken
  } cases[] = {
      {at_limit, true, ""},
      {at_limit, false, ""},
      {letters, true, "prog: not started: sandbox root " + letters + " (NORVANE_ROOT) is " + std::to_string(kNrvRootMaxLen + 1) + over},
      {"to-letters", true,
       "prog: not started: sandbox root to-letters (NORVANE_ROOT; real path " + letters + ") is " +
           std::to_string(kNrvRootMaxLen + 1) + over},
      {missing, false, "tool: sandbox root " + missing + " (NORVANE_ROOT) is " + std::to_string(missing.size()) + over},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    NrvRootVerdict v = nrv_root_judge(c.value.c_str(), c.must_exist ? kMustExist : kMayBeMissing);
    if (c.says.empty()) {
      EXPECT_FALSE(v.refused) << v.refusal;
      EXPECT_EQ(at_limit, v.root);
    } else {
      EXPECT_TRUE(v.refused) << v.root;
      EXPECT_EQ(c.says, v.refusal);
    }
  }
}

// A root that this user cannot both read and enter is refused naming it, before a program fails in the
// first file it reaches under it: neither (mode 0000, or 0600 for another user), read but not enter,
// enter but not read. Judged in a child, as user nobody when this runs as root (for whom the modes do not
// count) on a folder of root's; otherwise as its owner, whose bits give the same rights. Each folder is a
// laid root (marked), so that only its mode can refuse it.
TEST_F(RootNames, ARootThisUserCannotReadAndEnterIsRefusedNamingIt) {
  const bool as_nobody = geteuid() == 0;
  const struct {
    const char *rights;
    mode_t nobody_mode;  // the folder's mode when judged as nobody
    mode_t owner_mode;   // when judged as its owner
  } cases[] = {
      {"neither", 0000, 0000},
      {"neither (the owner reads and writes)", 0600, 0200},
      {"read, not enter", 0644, 0600},
      {"enter, not read", 0711, 0300},
  };
  ASSERT_EQ(0, chmod(t_.c_str(), 0755));
  const std::string user = std::to_string(as_nobody ? 65534 : geteuid());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rights);
    const std::string closed = t_ + "/closed";
    fs::create_directory(closed);
    ASSERT_TRUE(NrvMarkRoot(closed));
    ASSERT_EQ(0, chmod(closed.c_str(), as_nobody ? c.nobody_mode : c.owner_mode));
    const std::string said = InChild([&] {
      if (as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("(no user switch)");
      NrvRootVerdict v = nrv_root_judge(closed.c_str(), kMustExist);
      return (v.refused ? "refused: " : "taken: ") + v.refusal;
    });
    EXPECT_EQ("refused: prog: not started: sandbox root " + closed + " (NORVANE_ROOT) cannot be read and entered by "
              "this user (uid " + user + "): Permission denied",
              said);
    ASSERT_EQ(0, chmod(closed.c_str(), 0700));
    fs::remove_all(closed);
  }
}


// A folder that sandbox/lay did not lay, which holds no mark, is refused by a program that runs in its
// root, naming NORVANE_ROOT, before anything is made in it: an empty one, one the root reaches through a
// link, a root's parent ("x/.."), and one whose mark is no file. A tool that only names a root's objects
// takes it.
TEST_F(RootNames, AFolderThatWasNotLaidIsRefused) {
  for (const char *d : {"empty", "other/sub", "mark-folder/" ".norvane_sandbox", "mark-link"}) {
    fs::create_directories(t_ + "/" + d);
  }
  fs::create_directory_symlink(t_ + "/empty", t_ + "/to-empty");
  fs::create_symlink(t_ + "/real/.norvane_sandbox", t_ + "/mark-link/.norvane_sandbox");
  const std::string hint = ": unset it, or name a root";
  const std::string kOwnRule = OwnRule(geteuid());
  const struct {
    std::string value;
    std::string says;
  } cases[] = {
      {"empty", "prog: not started: sandbox root empty (NORVANE_ROOT; real path " + t_ +
                    "/empty) was not laid by sandbox/lay (it holds no .norvane_sandbox)" + hint},
      {t_ + "/to-empty", "prog: not started: sandbox root " + t_ + "/to-empty (NORVANE_ROOT; real path " + t_ +
                             "/empty) was not laid by sandbox/lay (it holds no .norvane_sandbox)" + hint},
      {"other/sub/..", "prog: not started: sandbox root other/sub/.. (NORVANE_ROOT; real path " + t_ +
                           "/other) was not laid by sandbox/lay (it holds no .norvane_sandbox)" + hint},
      // A mark that is no file is no mark (root_others_cases.txt holds their kin).
      {t_ + "/mark-folder", "prog: not started: sandbox root " + t_ + "/mark-folder (NORVANE_ROOT) is refused: " + t_ +
                                "/mark-folder/.norvane_sandbox is not a regular file" + kOwnRule},
      {t_ + "/mark-link", "prog: not started: sandbox root " + t_ + "/mark-link (NORVANE_ROOT) is refused: " + t_ +
                              "/mark-link/.norvane_sandbox is a link, not a file" + kOwnRule},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    NrvRootVerdict v = nrv_root_judge(c.value.c_str(), kMustExist);
    EXPECT_TRUE(v.refused) << v.root;
    EXPECT_EQ(c.says, v.refusal);
    NrvRootVerdict named = nrv_root_judge(c.value.c_str(), kMayBeMissing);
    EXPECT_FALSE(named.refused) << named.refusal;
  }
  // Nothing was made in the folders.
  EXPECT_TRUE(fs::is_empty(t_ + "/empty"));
  EXPECT_TRUE(fs::is_empty(t_ + "/other/sub"));
}


// The node's own "/" under another name, a bind mount of it, has a real path of its own but the same
// device and inode: refused as the node's own root, also through a link, by a program and by a tool
// alike, before the mark is looked for (a laid "/" would not make it a sandbox). In a child with a mount
// namespace of its own: as root, or as another user in a user namespace of its own.
TEST_F(RootNames, TheNodesRootUnderAnotherNameIsRefused) {
  const std::string bound = t_ + "/bound";
  fs::create_directory(bound);
  fs::create_directory_symlink(bound, t_ + "/to-bound");
  const std::string said = InChild([&]() -> std::string {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNS) != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("(no mount namespace: ") + strerror(errno) + ")";
      const std::pair<const char *, std::string> maps[] = {{"/proc/self/setgroups", "deny"},
                                                           {"/proc/self/uid_map", std::to_string(uid) + " " +
                                                                                      std::to_string(uid) + " 1"},
                                                           {"/proc/self/gid_map", std::to_string(gid) + " " +
                                                                                      std::to_string(gid) + " 1"}};
      for (const auto &[file, text] : maps) {
        std::ofstream out(file);
        if (!(out << text << std::flush)) return std::string("(no mount namespace: ") + file + " refused)";
      }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("/", bound.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return std::string("(no bind mount: ") + strerror(errno) + ")";
    }
    // Read-only as a user would mount it; a user namespace may keep the flags of "/" (the same fault).
    (void)mount(nullptr, bound.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    std::string out;
    for (const std::string &value : {bound, t_ + "/to-bound", bound + "/."}) {
      for (const NrvRootStart *how : {&kMustExist, &kMayBeMissing}) {
        NrvRootVerdict v = nrv_root_judge(value.c_str(), *how);
        out += (v.refused ? "refused: " : "taken: ") + v.refusal + "\n";
      }
    }
    return out;
  });
  // Skipped only where the kernel gives this process neither a mount namespace nor a user namespace to
  // make one in (a container that forbids both): without a bind mount of "/" there is no such root to judge.
  if (said.rfind("(no ", 0) == 0) GTEST_SKIP() << "this machine gives the case no bind mount of /: " << said;
  const std::string is = " is the node's own root \"/\" under another name (the same device and inode): unset it, or "
                         "name a root\n";
  EXPECT_EQ("refused: prog: not started: sandbox root " + bound + " (NORVANE_ROOT)" + is +
                "refused: tool: sandbox root " + bound + " (NORVANE_ROOT)" + is +
                "refused: prog: not started: sandbox root " + t_ + "/to-bound (NORVANE_ROOT; real path " + bound +
                ")" + is + "refused: tool: sandbox root " + t_ + "/to-bound (NORVANE_ROOT; real path " + bound + ")" +
                is + "refused: prog: not started: sandbox root " + bound + "/. (NORVANE_ROOT; real path " + bound +
                ")" + is + "refused: tool: sandbox root " + bound + "/. (NORVANE_ROOT; real path " + bound + ")" + is,
            said);
}

// NORVANE_ROOT given twice (a caller's environment built by hand, or an env line that adds one): getenv
// and setenv see the first, a shell and the programs run through it may take the last. Different values
// are refused naming the variable, with the environment left alone; the same value several times is
// taken once: the environment then holds exactly one entry, the real path.
TEST_F(RootNames, ARootGivenTwiceIsTakenOnceOrRefused) {
  const struct {
    std::vector<std::string> entries;
    int result;
    std::string says;
    std::vector<std::string> after;  // the NORVANE_ROOT entries then, in order
  } cases[] = {
      {{"NORVANE_ROOT=chain", "NORVANE_ROOT=chain"}, 0, "", {"NORVANE_ROOT=" + t_ + "/real"}},
      {{"NORVANE_ROOT=" + t_ + "/real", "NORVANE_ROOT=" + t_ + "/real", "NORVANE_ROOT=" + t_ + "/real"},
       0, "", {"NORVANE_ROOT=" + t_ + "/real"}},
      {{"NORVANE_ROOT=" + t_ + "/real", "NORVANE_ROOT="}, 1,
       "prog: not started: NORVANE_ROOT is given 2 times in the environment, with different values (\"" + t_ +
           "/real\", \"\"): give it once\n",
       {"NORVANE_ROOT=" + t_ + "/real", "NORVANE_ROOT="}},
      // Two names of one folder are two values all the same: the programs read names, not folders.
      {{"NORVANE_ROOT=real", "NORVANE_ROOT=link", "NORVANE_ROOT=real"}, 1,
       "prog: not started: NORVANE_ROOT is given 3 times in the environment, with different values (\"real\", "
       "\"link\", \"real\"): give it once\n",
       {"NORVANE_ROOT=real", "NORVANE_ROOT=link", "NORVANE_ROOT=real"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entries.back());
    // In a child: setenv reallocates the array it made last, which a process that swaps in its own
    // environment and back would still use.
    const std::string got = InChild([&] {
      std::vector<std::string> texts = {"BEFORE=1"};
      texts.insert(texts.end(), c.entries.begin(), c.entries.end());
      texts.push_back("AFTER=2");
      std::vector<char *> env;
      for (std::string &t : texts) env.push_back(t.data());
      env.push_back(nullptr);
      environ = env.data();
      testing::internal::CaptureStderr();
      int result = nrv_root_settle(kMustExist);
      std::string out = std::to_string(result) + "\n" + testing::internal::GetCapturedStderr();
      bool others = false;
      for (char **e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "NORVANE_ROOT=", 13) == 0) out += std::string(*e) + "\n";
        others |= std::strcmp(*e, "AFTER=2") == 0;
      }
      return out + (others ? "" : "(the other entries were lost)\n");
    });
    std::string want = std::to_string(c.result) + "\n" + c.says;
    for (const std::string &e : c.after) want += e + "\n";
    EXPECT_EQ(want, got);
  }
}

// A program that holds its root ends at a read before the settle, and at one after a refused settle,
// with a line naming itself; after a settle that took the root, reads go on. Each in a child: the hold is
// the process's.
TEST_F(RootNames, AReadWhileTheRootIsHeldEndsTheProgramSayingSo) {
  const std::string says = "prog: NORVANE_ROOT read before it was settled";
  EXPECT_DEATH(
      {
        nrv_root_hold("prog");
        (void)nrv_rooted("/etc/x");
      },
      says);
  EXPECT_DEATH(
      {
        setenv("NORVANE_ROOT", "", 1);
        nrv_root_hold("prog");
        (void)nrv_root_settle(kMustExist);
        (void)nrv_root();
      },
      says);
  EXPECT_EXIT(
      {
        setenv("NORVANE_ROOT", "chain", 1);
        nrv_root_hold("prog");
        int settled = nrv_root_settle(kMustExist);
        _exit(settled == 0 && nrv_rooted("/etc/x") == t_ + "/real/etc/x" ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}

TEST(RootChars, EachRefusedByteIsNamed) {
  const struct {
    std::string text;
    size_t at;
    const char *name;
  } cases[] = {
      {"/home/dev/clone-1.2_x+y@z:w%v=u,t", std::string::npos, nullptr},
      {"/home/d\xc3\xa9v/\xe2\x82\xac", std::string::npos, nullptr},  // UTF-8 letters are taken
      {"/home/new user", 9, "a blank"},
      {"/tmp/a\tb", 6, "a tab"},
      {"/tmp/r\n", 6, "a newline"},
      {"/tmp/\x1b[m", 5, "a control character (0x1B)"},
      {"/tmp/\x7f", 5, "a control character (0x7F)"},
      {"/tmp/ok/$HOME;x", 8, "a shell character ($)"},  // the first of several
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    size_t at = nrv_root_refused_char(c.text);
    EXPECT_EQ(c.at, at);
    if (c.name != nullptr && at != std::string::npos) {
      EXPECT_EQ(c.name, nrv_root_char_name(static_cast<unsigned char>(c.text[at])));
    }
  }
}

// One refused character a row, written out here rather than read from root_shell_chars.h: a character
// dropped from the set (or one added to it) fails its own row.
TEST(RootChars, EveryCharacterOfTheSetIsRefusedAndNoOther) {
  const struct {
    char c;
    const char *name;
  } refused[] = {
      {'\'', "a quote (')"},          {'"', "a quote (\")"},          {'`', "a backquote (`)"},
      {'\\', "a backslash (\\)"},     {'$', "a shell character ($)"}, {';', "a shell character (;)"},
      {'&', "a shell character (&)"}, {'|', "a shell character (|)"}, {'<', "a shell character (<)"},
      {'>', "a shell character (>)"}, {'(', "a shell character (()"}, {')', "a shell character ())"},
      {'*', "a shell character (*)"}, {'?', "a shell character (?)"}, {'[', "a shell character ([)"},
      {']', "a shell character (])"}, {'{', "a shell character ({)"}, {'}', "a shell character (})"},
      {'~', "a shell character (~)"}, {'#', "a shell character (#)"}, {'!', "a shell character (!)"},
      {'^', "a shell character (^)"}, {' ', "a blank"},               {'\t', "a tab"},
      {'\n', "a newline"},
  };
  std::string named_here;
  for (const auto &r : refused) {
    SCOPED_TRACE(std::string("byte ") + std::to_string(static_cast<unsigned char>(r.c)));
    EXPECT_EQ(6u, nrv_root_refused_char(std::string("/tmp/a") + r.c + "b"));
    EXPECT_EQ(r.name, nrv_root_char_name(static_cast<unsigned char>(r.c)));
    named_here += r.c;
  }
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    SCOPED_TRACE("byte " + std::to_string(b));
    const bool control = b < 0x20 || b == 0x7f;
    const bool want = control || named_here.find(c) != std::string::npos;
    EXPECT_EQ(want ? 6u : std::string::npos, nrv_root_refused_char(std::string("/tmp/a") + c + "b"));
    if (control && c != '\t' && c != '\n') {
      char name[40];
      snprintf(name, sizeof name, "a control character (0x%02X)", b);
      EXPECT_EQ(name, nrv_root_char_name(static_cast<unsigned char>(b)));
    }
  }
}

// The scripts that lay and start a sandbox (sandbox/root.sh) judge a root's name by the same set and
// name its characters alike: every byte a bash string can hold, through the scripts' own function.
TEST(RootChars, TheSandboxScriptsJudgeEveryByteAlike) {
  const std::string helper = std::string(NRV_SOURCE_DIR) + "/sandbox/root.sh";
  std::string script = ". \"$1\"; for ((b = 1; b < 256; b++)); do printf -v c \"\\\\x$(printf %02x $b)\"; "
                       "if root_refused_char \"x${c}y\"; then printf '%d %s\\n' $b \"$REPLY\"; fi; done";
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/bash", "bash", "-c", script.c_str(), "bash", helper.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out = ReadToEnd(fds[0]);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
  std::string want;
  for (int b = 1; b < 256; ++b) {
    std::string text = "x" + std::string(1, static_cast<char>(b)) + "y";
    if (nrv_root_refused_char(text) == 1) {
      want += std::to_string(b) + " " + nrv_root_char_name(static_cast<unsigned char>(b)) + "\n";
    }
  }
  EXPECT_EQ(want, out);
}

}  // namespace
