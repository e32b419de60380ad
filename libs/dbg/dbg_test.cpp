// Debug-command output belongs to the thread that runs the command.
#include "dbg.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

namespace {

// Checks that printed text lands in the innermost capture of the printing thread, then drives
// agents, both command tables and the line entry through dbg::run_line. record_args leaves two
// traces, the words in g_seen and a printed count, so a case can check both the answer and whether
// the routine ran. The tables are shared by the whole process, so DbgShell announces agents before
// each case, as registering needs one, and clears its words and agents afterwards.
TEST(Dbg, PrintsReachTheCallingThreadsOutputOnly) {
  DBG_Print("dropped %d\n", 1);  // no output: nothing happens
  dbg::OutputCapture outer;
  DBG_Print("a=%d ", 1);
  std::string other_thread;
  std::thread([&] {
    dbg::OutputCapture mine;
    DBG_PrintBuf("from the other thread");
    other_thread = mine.text();
  }).join();
  {
    dbg::OutputCapture inner;
    DBG_PrintBuf("%s", std::string(2000, 'x').c_str());  // beyond the small buffer
    EXPECT_EQ(2000u, inner.text().size());
  }
  DBG_PrintBuf("b=%s\n", "two");
  EXPECT_EQ("a=1 b=two\n", outer.text());
  EXPECT_EQ("from the other thread", other_thread);
}

}  // namespace

namespace {

// A plain global is enough, as run_line calls the routine on the test's own thread.
std::string g_seen;

void record_args(int32_t argc, char **argv) {
  g_seen.clear();
  // The separator shows where words were split: three words give "cmc|show|clientinfo".
  for (int32_t i = 0; i < argc; ++i) g_seen += std::string(i == 0 ? "" : "|") + argv[i];
  DBG_Print("ran %d\n", argc);
}

void show_help(char *command, int32_t detail) { DBG_Print("help %s %d\n", command, detail); }

DBG_CMD_S make_cmd(const char *word, DBG_CMD_HELP_FN help_fn) {
  DBG_CMD_S cmd{};
  strncpy(cmd.szCommand, word, sizeof(cmd.szCommand) - 1);
  memset(cmd.szDescription, 'd', sizeof(cmd.szDescription));  // unterminated: printed to its size
  cmd.fnCmdDo = &record_args;
  cmd.fnPrintCmdHelp = help_fn;
  return cmd;
}

// The three agents of one process, and their words, gone again after each case.
class DbgShell : public ::testing::Test {
 protected:
  // Id 7 gets two names, so a single destroy of 7 must drop both.
  void SetUp() override {
    ASSERT_EQ(0, DBG_DiagnoseAgentInit(7, "nsclient"));
    ASSERT_EQ(0, DBG_DiagnoseAgentInit(7, "cmclient"));
    ASSERT_EQ(0, DBG_DiagnoseAgentInit(9, "cmagent"));
  }
  void TearDown() override {
    // Clears both tables whatever the case registered; the -1 for an absent word is ignored.
    for (const char *w : {"cmc", "ns", "plain", "selfremove"}) {
      DBG_UnRegCmd(w);
      DBG_UnRegCliCmd(w);
    }
    DBG_DiagnoseAgentDestroy(7);
    DBG_DiagnoseAgentDestroy(9);
  }
};

TEST_F(DbgShell, AgentsSideBySideAndRegistrationRefusals) {
  EXPECT_EQ(-1, DBG_DiagnoseAgentInit(1, "cmclient"));  // announced already
  EXPECT_EQ(-1, DBG_DiagnoseAgentInit(1, ""));
  // One over the longest accepted name, which has 31 characters.
  EXPECT_EQ(-1, DBG_DiagnoseAgentInit(1, std::string(32, 'a').c_str()));
  DBG_CMD_S cmc = make_cmd("cmc", nullptr);
  EXPECT_EQ(0, DBG_RegCmd(&cmc));
  EXPECT_EQ(-1, DBG_RegCmd(&cmc));  // a word is held once per table
  EXPECT_EQ(0, DBG_RegCmdToCLI(&cmc));
  DBG_CMD_S no_routine = make_cmd("ns", nullptr);
  no_routine.fnCmdDo = nullptr;
  EXPECT_EQ(-1, DBG_RegCmd(&no_routine));
  DBG_CMD_S unterminated = make_cmd("ns", nullptr);
  memset(unterminated.szCommand, 'w', sizeof(unterminated.szCommand));
  EXPECT_EQ(-1, DBG_RegCmd(&unterminated));
  EXPECT_EQ(-1, DBG_RegCmd(nullptr));
  EXPECT_EQ(0, DBG_UnRegCmd("cmc"));  // the debug form only
  EXPECT_EQ("unknown command: cmc\n", dbg::run_line(false, "cmc show"));
  EXPECT_EQ("ran 2\n", dbg::run_line(true, "cmc show"));
  EXPECT_EQ(-1, DBG_UnRegCmd("cmc"));
  EXPECT_EQ(0, DBG_UnRegCliCmd("cmc"));
  // With every agent gone nothing registers.
  DBG_DiagnoseAgentDestroy(7);
  DBG_DiagnoseAgentDestroy(9);
  // The word is well formed and free in this table, so only the lack of agents can refuse it.
  EXPECT_EQ(-1, DBG_RegCmd(&cmc));
  EXPECT_EQ(-1, DBG_DiagnoseAgentDestroy(7));
  // The destroyed ids freed their names, so the same three can be announced again.
  SetUp();
}

TEST_F(DbgShell, LinesReachTheirTableOnly) {
  {
    // The CLI descriptor is the registering call's local object: the library keeps a copy.
    DBG_CMD_S cli = make_cmd("cmc", &show_help);
    ASSERT_EQ(0, DBG_RegCmdToCLI(&cli));
    // Wiping the source would break the cmc cases below if the table kept only a pointer.
    memset(&cli, 0, sizeof(cli));
  }
  DBG_CMD_S plain = make_cmd("plain", nullptr);
  ASSERT_EQ(0, DBG_RegCmd(&plain));
  struct Case {
    bool cli;
    std::string line;
    std::string out;
    std::string args;  // what the routine got; empty: it did not run
  };
  // Help lines never reach fnCmdDo, so their args stay empty. Blank lines fail without printing.
  const Case cases[] = {
      {true, "cmc show  clientinfo\n", "ran 3\n", "cmc|show|clientinfo"},
      {true, "\t cmc", "ran 1\n", "cmc"},
      {false, "cmc show", "unknown command: cmc\n", ""},  // debug table: not registered there
      {true, "plain", "unknown command: plain\n", ""},
      {false, "plain a b", "ran 3\n", "plain|a|b"},
      {true, "help cmc", "help cmc 1\n", ""},
      {false, "help plain", "plain: " + std::string(64, 'd') + "\n", ""},
      {false, "help", "usage: help <command>\n", ""},
      {false, "   ", "", ""},
      {false, std::string(DBG_LINE_MAX + 1, 'p'), "line too long (at most 1024 characters)\n", ""},
  };
  for (const Case &c : cases) {
    g_seen.clear();
    EXPECT_EQ(c.out, dbg::run_line(c.cli, c.line)) << c.line;
    EXPECT_EQ(c.args, g_seen) << c.line;
  }
  std::string many = "plain";
  // The command word counts too: 63 added words make 64, the limit, and one more makes 65.
  for (int i = 1; i < DBG_ARGS_MAX; ++i) many += " w";
  EXPECT_EQ("ran 64\n", dbg::run_line(false, many));
  many += " w";
  EXPECT_EQ("too many words (at most 64)\n", dbg::run_line(false, many));
  char word[] = "cmc";
  char *argv[] = {word, nullptr};
  EXPECT_EQ("usage: cmc <sub-command> [parameters]; \"help cmc\" lists the sub-commands\n", [&] {
    dbg::OutputCapture out;
    DBG_ShowUsageAndErrMsg(0, argv);
    return out.text();
  }());
}

// argv[0] points into the split line, not the table entry, so it stays valid after the erase.
void remove_self(int32_t, char **argv) { DBG_Print("removed %d\n", DBG_UnRegCmd(argv[0])); }

TEST_F(DbgShell, ARoutineMayRemoveItsOwnWord) {
  DBG_CMD_S cmd = make_cmd("selfremove", nullptr);
  cmd.fnCmdDo = &remove_self;
  ASSERT_EQ(0, DBG_RegCmd(&cmd));
  // The 0 is DBG_UnRegCmd's result, printed by the routine while it is still running.
  EXPECT_EQ("removed 0\n", dbg::run_line(false, "selfremove"));
  EXPECT_EQ("unknown command: selfremove\n", dbg::run_line(false, "selfremove"));
}

}  // namespace
