#include "vemra_service.h"

#include <stdlib.h>

#include <string>

#include "test_support.h"

namespace {

using namespace sorrelin_test;

class VemraQueueTest : public SorrelinTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, InitMsgQue());
    setenv("SORRELIN_SECOND_MS", "1", 1);
    WriteFile(root_.Path("/proc/sysrq-trigger"), "");
  }
  void TearDown() override {
    unsetenv("SORRELIN_SECOND_MS");
    TEST_ResetVemraService();
  }
  static MSG_FROM_VEMRA *Msg(int type, int redundancy) {
    auto *m = static_cast<MSG_FROM_VEMRA *>(calloc(1, sizeof(MSG_FROM_VEMRA)));
    m->msgType = type;
    m->reverse[0] = (char)redundancy;
    return m;
  }
  int CallCount(const std::string &line) {
    int n = 0;
    for (const std::string &c : Calls(root_)) n += c == line;
    return n;
  }
};

TEST_F(VemraQueueTest, HoldsOneHundredTwentySevenThenRefuses) {
  for (int i = 0; i < 127; ++i) ASSERT_EQ(0, PutMsgToQue(5, Msg(0, 0))) << i;
  MSG_FROM_VEMRA *extra = Msg(0, 0);
  EXPECT_EQ(-1, PutMsgToQue(5, extra));
  free(extra);
  EXPECT_TRUE(RunLogHas("msg que is full, no space"));
  EXPECT_EQ(-1, PutMsgToQue(0, nullptr));
  free(GetMsgFromQue());
  MSG_FROM_VEMRA *again = Msg(0, 0);
  EXPECT_EQ(0, PutMsgToQue(5, again));
}

TEST_F(VemraQueueTest, MessageTable) {
  int reboots = 0;
  HandleReceivedMsg(Msg(1, 0), &reboots);
  EXPECT_TRUE(RunLogHas("msg is not sys disk error"));
  HandleReceivedMsg(Msg(0, 1), &reboots);
  EXPECT_TRUE(RunLogHas("The node is not redundancy status(1)."));
  EXPECT_EQ(0, reboots);
  EXPECT_TRUE(Calls(root_).empty());

  HandleReceivedMsg(Msg(0, 0), &reboots);
  EXPECT_EQ(1, reboots);
  EXPECT_TRUE(WaitFor([&] {
    return CallCount("sync") == 1 && CallCount("ipmitool [chassis] [power] [cycle]") == 1 &&
           CallCount("echo [b] [>] [/proc/sysrq-trigger]") == 1;
  })) << ReadFile(root_.Path("/calls"));
  EXPECT_EQ("b", ReadFile(root_.Path("/proc/sysrq-trigger")));
}

TEST_F(VemraQueueTest, SeventhRebootIsRefused) {
  int reboots = 0;
  for (int i = 0; i < 7; ++i) HandleReceivedMsg(Msg(0, 0), &reboots);
  EXPECT_EQ(6, reboots);
  // The reboot threads are detached: wait for all of them to have recorded their command.
  EXPECT_TRUE(WaitFor([&] {
    return CallCount("echo [b] [>] [/proc/sysrq-trigger]") == 6 && CallCount("ipmitool [chassis] [power] [cycle]") == 6 &&
           CallCount("sync") == 6;
  })) << ReadFile(root_.Path("/calls"));
}

TEST_F(VemraQueueTest, FullDuplexFeedsInputWithLineFeedAndZero) {
  struct Case {
    const char *input;
    unsigned timeout;
    const char *bytes;
  };
  constexpr Case kCases[] = {
      {"abc", 2, " 61 62 63 0a 00\n"}, {"abc", 0, " 61 62 63 0a 00\n"},
      {"ab\n", 2, " 61 62 0a 00\n"},   {"", 2, " 0a 00\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.input);
    char out[128] = {0};
    OM_EXEC_PARAMS_S p = {};
    p.cmd = "od -An -tx1";
    p.input = c.input;
    p.output = out;
    p.outSize = sizeof(out);
    p.timeout = c.timeout;
    EXPECT_EQ(0, Root_ExecFullDuplex(&p));
    EXPECT_EQ(0, p.scriptRet);
    EXPECT_GT(p.childPid, 0);
    EXPECT_STREQ(c.bytes, out);
  }
  char out[16] = {0};
  char *const argv[] = {const_cast<char *>("false"), nullptr};
  OM_EXEC_PARAMS_S p = {};
  p.cmd = "/bin/false";
  p.argv = argv;
  p.output = out;
  p.outSize = sizeof(out);
  EXPECT_EQ(0, Root_ExecFullDuplex(&p));
  EXPECT_EQ(1, p.scriptRet);
  EXPECT_EQ(-1, Root_ExecFullDuplex(nullptr));
}

}  // namespace
