#include "nrv_root_start.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "nrv_root.h"

namespace {

namespace fs = std::filesystem;

constexpr NrvRootStart kMustExist = {"prog: not started", "unset it, or name a root", true};
constexpr NrvRootStart kMayBeMissing = {"tool", "unset it, or name a root", false};

// A temp folder, by its real path, with folders, links and a file to name roots by; the working folder
// is the temp folder while the object lives.
class RootNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nrv-root-names-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    t_ = fs::canonical(tmpl).string();
    for (const char *d : {"real", "a b", "cost$", "it's"}) fs::create_directory(t_ + "/" + d);
    fs::create_directory_symlink(t_ + "/real", t_ + "/link");
    fs::create_directory_symlink("link", t_ + "/chain");  // a relative link to a link
    fs::create_directory_symlink(t_ + "/a b", t_ + "/plain");
    std::ofstream(t_ + "/file") << "x";
    old_cwd_ = fs::current_path();
    fs::current_path(t_);
    saved_ = getenv("NORVANE_ROOT") != nullptr ? std::optional<std::string>(getenv("NORVANE_ROOT")) : std::nullopt;
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(t_, ec);
    if (saved_) {
      setenv("NORVANE_ROOT", saved_->c_str(), 1);
    } else {
      unsetenv("NORVANE_ROOT");
    }
  }

  std::string t_;
  fs::path old_cwd_;
  std::optional<std::string> saved_;
};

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
      {"/tmp/it's", 7, "a quote (')"},
      {"/tmp/\"q\"", 5, "a quote (\")"},
      {"/tmp/`id`", 5, "a backquote (`)"},
      {"/tmp/a\\b", 6, "a backslash (\\)"},
      {"/tmp/$HOME", 5, "a shell character ($)"},
      {"/tmp/a;b", 6, "a shell character (;)"},
      {"/tmp/a&b|c", 6, "a shell character (&)"},
      {"/tmp/(x)", 5, "a shell character (()"},
      {"/tmp/*", 5, "a shell character (*)"},
      {"/tmp/[ab]", 5, "a shell character ([)"},
      {"/tmp/{a,b}", 5, "a shell character ({)"},
      {"/tmp/~x", 5, "a shell character (~)"},
      {"/tmp/#1", 5, "a shell character (#)"},
      {"/tmp/x!", 6, "a shell character (!)"},
      {"/tmp/a<b>", 6, "a shell character (<)"},
      {"/tmp/a?", 6, "a shell character (?)"},
      {"/tmp/a^b", 6, "a shell character (^)"},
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
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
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
