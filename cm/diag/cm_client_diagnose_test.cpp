// The "cmc" commands through the shell's line entry: registration, the help list, and where each line
// goes.
#include "cm_client_diagnose.h"
#include "cmc_test_fixture.h"

#include "common/cm_mem.h"
#include "msg/cm_communicate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string golden_help() {
  std::ifstream in(std::string(NRV_SOURCE_DIR) + "/cm/diag/testdata/cmc_help.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CmcCommands : public ::testing::Test {
 protected:
  void SetUp() override { cmc_test::RegisterCmc(); }
  void TearDown() override { cmc_test::UnregisterCmc(); }
};

TEST_F(CmcCommands, LinesReachTheirHandlerOrAnswer) {
  const std::string help = golden_help();
  ASSERT_EQ(54, std::count(help.begin(), help.end(), '\n'));
  const std::string first = help.substr(0, help.find('\n') + 1);
  const std::string error = "input command error\n";
  struct Case {
    bool cli;
    const char *line;
    std::string out;
  };
  const Case cases[] = {
      {false, "cmc", help},
      {false, "cmc show", help},  // two words: the help list
      {false, "cmc show clientinfox", "Unknown command: clientinfox\n"},
      {false, "cmc show CLIENTINFO", "Unknown command: CLIENTINFO\n"},
      {false, "cmc nosuch word", error},
      {false, "cmc get nosuch", error},
      {false, "cmc nsget", help},         // the name-service words: their own table, whole lines
      {false, "cmc nsget 1", "Input error.\n"},
      {false, "cmc nsnosuch x", "Unsupport cmd nsnosuch.\n"},
      {false, "cmc nosuchns x", error},
      {true, "cmc", help},
      {true, "cmc show nosuch", "Unknown command: nosuch\n"},
      {true, "cmc flow show", error},     // the CLI reaches "show" only
      {true, "cmc get lsInfo", error},    // and never the third word
      {false, "help cmc", first},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, dbg::run_line(c.cli, c.line)) << c.line;
}

// The words handed to the common base's dumps: the memory word gets the whole line back.
TEST_F(CmcCommands, FlowAndMemoryDumps) {
  const auto direct = [](auto fn) {
    dbg::OutputCapture out;
    fn();
    return out.text();
  };
  const std::string flow = direct([] { cm_flow_ctrl_show(); });
  EXPECT_EQ(flow, dbg::run_line(false, "cmc flow show"));
  EXPECT_EQ(flow, dbg::run_line(false, "cmc flow anything"));
  char w0[] = "cmc", w1[] = "mem", w2[] = "show";
  char *argv[] = {w0, w1, w2, nullptr};
  const std::string pools = direct([&] { cm_dbgMem(3, argv, 2); });
  EXPECT_FALSE(pools.empty());
  EXPECT_EQ(pools, dbg::run_line(false, "cmc mem show"));
  EXPECT_EQ("input command error\n", dbg::run_line(false, "cmc mem nosuch"));
}

TEST_F(CmcCommands, RegistrationOrderWithoutRollback) {
  // A second start: the debug word is held, so the CLI form is not tried.
  EXPECT_NE(0, cm_client_init_diagnose());
  // Finit removes the debug form only; registering again then fails at the CLI form, the debug one kept.
  cm_client_finit_diagnose();
  EXPECT_EQ("Unknown command: x\n", dbg::run_line(true, "cmc show x"));
  EXPECT_EQ("unknown command: cmc\n", dbg::run_line(false, "cmc show x"));
  EXPECT_NE(0, cm_client_init_diagnose());
  EXPECT_EQ("Unknown command: x\n", dbg::run_line(false, "cmc show x"));
  EXPECT_EQ("Unknown command: x\n", dbg::run_line(true, "cmc show x"));
}

}  // namespace
