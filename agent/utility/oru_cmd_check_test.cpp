/*
 * Runs the command checks and the quoting helper against tables of good and hostile input. The
 * largest table drives OruCheckShellCmdForSafe through exemption, black list and white list, so
 * its expected code also shows which stage refused; smaller tests call the helpers directly. The
 * tests share the process environment, so those that depend on NORVANE_ROOT set or clear it first.
 * SCOPED_TRACE names the failing row.
 */
#include "utility/oru_cmd_check.h"

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "utility/norvane_agent_err.h"
#include "utility/oru_shell.h"

namespace {

// A macro rather than a constant, so that the compiler joins it with neighbouring literals, as in
// HANDLE " x". Many rows rely on this path being in the white list.
#define HANDLE "/opt/kelvane/agent/script/norvane_agent_handle.sh"

struct CheckCase {
  const char *name;
  const char *cmd;
  int ret;
};

// DA_ERR_PARA means a refused character or an unlisted script, 1 means that no script word was
// found. The tab row gets 1 because a tab is no control character, so the line passes the black
// list and then yields no word ending in ".sh". The pipeline with an extra blank misses the exact
// exemption and is then stopped at its first '|'.
constexpr CheckCase kCheckCases[] = {
    {"empty", "", DA_OK},
    {"white-listed script", HANDLE " alarm add 1 key", DA_OK},
    {"root script", "/opt/kelvane/agent_safe/script/rootScript/agent_operate_sys.sh mv_file /a /b", DA_OK},
    {"user switch in front", "sudo -u opsuser " HANDLE " x", DA_OK},
    {"exempt pipeline", "ip link show | grep 'link/ether' | head -1 | awk '{print substr($2, 13)}'", DA_OK},
    {"exempt pipeline plus a blank", "ip link show  | grep 'link/ether' | head -1 | awk '{print substr($2, 13)}'",
     DA_ERR_PARA},
    {"exempt background start", "/opt/kelvane/agent/script/RoCE_monitor.sh &", DA_OK},
    {"second command", HANDLE " x; rm -rf /", DA_ERR_PARA},
    {"pipe", HANDLE " x | sh", DA_ERR_PARA},
    {"ampersand", HANDLE " x & y", DA_ERR_PARA},
    {"dollar", HANDLE " $(id)", DA_ERR_PARA},
    {"redirect out", HANDLE " x > /etc/passwd", DA_ERR_PARA},
    {"redirect in", HANDLE " < /etc/shadow", DA_ERR_PARA},
    {"backquote", HANDLE " `id`", DA_ERR_PARA},
    {"backslash", HANDLE " a\\ b", DA_ERR_PARA},
    {"exclamation", HANDLE " !x", DA_ERR_PARA},
    {"line feed", HANDLE " x\nid", DA_ERR_PARA},
    {"carriage return", HANDLE " x\r", DA_ERR_PARA},
    {"not white-listed", "/tmp/evil.sh x", DA_ERR_PARA},
    {"tab glues the argument", HANDLE "\tx", 1},
    {"relative script", "norvane_agent_handle.sh x", 1},
    {"double-quoted script", "\"" HANDLE "\" x", 1},
    {"no script word", "python /opt/kelvane/agent/script/x.py", 1},
    // A single-quoted word is literal to the shell: control characters inside it are harmless.
    {"single-quoted specials", HANDLE " 'a;b $(id) `id` | & > < \\ !x'", DA_OK},
    {"quoted quote", HANDLE " 'it'\"'\"'s'", DA_OK},
    {"line feed inside single quotes", HANDLE " 'a\nb'", DA_ERR_PARA},
    {"unterminated single quote", HANDLE " 'abc", DA_ERR_PARA},
    {"unterminated double quote", HANDLE " \"abc", DA_ERR_PARA},
    {"dollar inside double quotes", HANDLE " \"$(id)\"", DA_ERR_PARA},
    {"single quote inside double quotes is literal", HANDLE " \"a'$(id)'\"", DA_ERR_PARA},
    {"quoted word is never the script word", "python 'x " HANDLE "'", 1},
    {"quotes glued to the script path", HANDLE "'' x", 1},
};

TEST(OruCheckShellCmdForSafe, AcceptsAndRefuses) {
  // A root inherited from the caller's environment would change which rooted forms are accepted.
  unsetenv("NORVANE_ROOT");
  for (const CheckCase &c : kCheckCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OruCheckShellCmdForSafe(c.cmd), c.ret) << c.cmd;
  }
}

TEST(OruCheckShellCmdForSafe, LongWordBeforeScriptEndsSearch) {
  unsetenv("NORVANE_ROOT");
  // 600 characters exceed the 512-byte word buffer, so the search stops before it reaches the
  // valid script behind them.
  std::string cmd = std::string(600, 'w') + " " HANDLE;
  EXPECT_EQ(OruCheckShellCmdForSafe(cmd.c_str()), 1);
}

TEST(OruCheckShellCmdForSafe, SandboxRootedScriptIsLookedUpWithoutRoot) {
  setenv("NORVANE_ROOT", "/tmp/nrv_check_root", 1);
  EXPECT_EQ(OruCheckShellCmdForSafe("/tmp/nrv_check_root" HANDLE " x"), DA_OK);
  // The root is a textual prefix here, but the next character is 'x' and not '/', so nothing is
  // cut off and the full path is not in the white list.
  EXPECT_EQ(OruCheckShellCmdForSafe("/tmp/nrv_check_rootx" HANDLE " x"), DA_ERR_PARA);
  // Passes only through the rooted form of the exempt line; the '&' would otherwise be refused.
  EXPECT_EQ(OruCheckShellCmdForSafe("/tmp/nrv_check_root/opt/kelvane/agent/script/RoCE_monitor.sh &"), DA_OK);
  EXPECT_TRUE(IsInUncheckWhiteList("/tmp/nrv_check_root/opt/kelvane/agent/script/norvane_agent_alarm.sh "
                                   "get_bmc_service_status"));
  // Later tests run in the same process and would inherit the root. EXPECT failures do not leave
  // the function, so this line is still reached after one.
  unsetenv("NORVANE_ROOT");
}

// Every hostile word, quoted by the helper, passes the check as one argument of a white-listed script.
TEST(OruShellQuoteArg, HostileWordsPassTheCheck) {
  unsetenv("NORVANE_ROOT");
  const char *words[] = {"a b", "it's", "*", "#rest", "$(id)", "`id`", "a;b", "'", "\"", "--opt", "", "a\\b",
                         "~", "{a,b}", "!x", "x > y", "'; rm -rf / #"};
  for (const char *w : words) {
    SCOPED_TRACE(w);
    char q[128];
    // ASSERT rather than EXPECT, because the lines below build on the content of q.
    ASSERT_EQ(OruShellQuoteArg(w, q, sizeof(q)), DA_OK);
    // The quoted word comes after the script, so the script is found first and the word only has
    // to get past the black list.
    std::string cmd = std::string(HANDLE " probe ") + q;
    EXPECT_EQ(OruCheckShellCmdForSafe(cmd.c_str()), DA_OK) << cmd;
    // The string form and the buffer form of the helper must quote alike.
    EXPECT_EQ(OruShellQuote(w), q);
  }
}

TEST(OruShellQuoteArg, RefusesLineBreaksNullAndSmallBuffers) {
  // Filled beforehand so that the check for "" proves a refusal empties the buffer.
  char q[8] = "junk";
  EXPECT_EQ(OruShellQuoteArg("a\nb", q, sizeof(q)), DA_ERR_PARA);
  EXPECT_STREQ(q, "");
  EXPECT_EQ(OruShellQuoteArg("a\rb", q, sizeof(q)), DA_ERR_PARA);
  EXPECT_EQ(OruShellQuoteArg(nullptr, q, sizeof(q)), DA_ERR_PARA);
  EXPECT_EQ(OruShellQuoteArg("abcdef", q, sizeof(q)), DA_ERR_PARA);  // needs 9 bytes
  // Five characters, two quotes and the terminator make exactly the eight bytes of q.
  EXPECT_EQ(OruShellQuoteArg("abcde", q, sizeof(q)), DA_OK);
  EXPECT_STREQ(q, "'abcde'");
  // An empty result means refusal; it cannot be confused with a quoted empty word, which is two
  // quote characters.
  EXPECT_EQ(OruShellQuote("a\nb"), "");
}

// The rows cover words in front of the script, surrounding blanks, a path with another ending, a
// quoted script that is passed over, and a line with no match, where the buffer must come back
// empty.
TEST(GetFileName, FindsFirstAbsoluteShWord) {
  struct {
    const char *cmd;
    int ret;
    const char *word;
  } cases[] = {
      {"sudo -u x " HANDLE " a b", 0, HANDLE},
      {"  " HANDLE "  ", 0, HANDLE},
      {"/a/b.py /c/d.sh /e/f.sh", 0, "/c/d.sh"},
      {"'/c/d.sh' /e/f.sh", 0, "/e/f.sh"},
      {"/x.s", 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cmd);
    // get_file_name writes terminators into its input, which must not happen to a string literal.
    std::string copy(c.cmd);
    char buf[512] = {0};
    EXPECT_EQ(get_file_name(copy.data(), buf, sizeof(buf)), c.ret);
    EXPECT_STREQ(buf, c.word);
  }
  EXPECT_TRUE(check_is_file_name("/.sh"));
  EXPECT_FALSE(check_is_file_name(".sh"));
  // The name test itself does not trim; get_file_name does that before calling it.
  EXPECT_FALSE(check_is_file_name("/a.sh "));
}

TEST(IsScriptInWhiteList, WholePathsOnly) {
  unsetenv("NORVANE_ROOT");
  EXPECT_TRUE(is_script_in_white_list(HANDLE));
  EXPECT_TRUE(is_script_in_white_list("/opt/kelvane/agent/script/node_data/help.txt"));
  EXPECT_TRUE(is_script_in_white_list("/opt/kelvane/persistence_layer/vbs/script/plogclient_handle.sh"));
  // The lookup compares whole strings, so neither a longer name nor a bare directory matches an
  // entry.
  EXPECT_FALSE(is_script_in_white_list(HANDLE "x"));
  EXPECT_FALSE(is_script_in_white_list("/opt/kelvane/agent/script/"));
  EXPECT_FALSE(is_script_in_white_list(nullptr));
  // help.txt is white-listed but no script word: a command line with it has none.
  EXPECT_EQ(OruCheckShellCmdForSafe("/opt/kelvane/agent/script/node_data/help.txt"), 1);
}

// The refused rows trip different tests: a blank, "..", control characters and a line feed. Null
// and empty count as acceptable.
TEST(CheckFilePath, Table) {
  struct {
    const char *path;
    int ret;
  } cases[] = {{"/var/log/oam/uvo", 0}, {"", 0},       {nullptr, 0},       {"/a b", 1},
               {"/a/../b", 1},          {"/a;b", 1},   {"/a\nb", 1},       {"/a$b", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path == nullptr ? "null" : c.path);
    EXPECT_EQ(check_file_path(c.path), c.ret);
  }
}

TEST(CheckShellCmd, FlagsInjectionAndCarriageReturn) {
  EXPECT_EQ(check_shell_cmd(nullptr), 0);
  EXPECT_EQ(check_shell_cmd("ls -l"), 0);
  EXPECT_EQ(check_shell_cmd("ls; id"), 1);
  // The carriage return is caught by check_shell_cmd's own strchr test, which it adds to
  // command_parameter_check.
  EXPECT_EQ(check_shell_cmd("ls\r"), 1);
}

TEST(OruCheckPrivateParam, LineBreaksAndQuotesOnlyForUncheckedLines) {
  unsetenv("NORVANE_ROOT");
  // ';' and '$' are accepted here, as only a double quote, a line feed or a carriage return
  // matters for a private parameter.
  EXPECT_EQ(OruCheckPrivateParam(HANDLE " set_pwd", "plain-secret;$x"), 0);
  EXPECT_EQ(OruCheckPrivateParam(HANDLE " set_pwd", "two\nlines"), 1);
  EXPECT_EQ(OruCheckPrivateParam(HANDLE " set_pwd", "q\"uote"), 1);
  // The same two-line text that was refused above passes, because this command contains an
  // unchecked white list entry.
  EXPECT_EQ(OruCheckPrivateParam("/opt/kelvane/agent/script/norvane_agent_alarm.sh get_blade_id_from_redfish",
                                 "two\nlines"),
            0);
}

}  // namespace
