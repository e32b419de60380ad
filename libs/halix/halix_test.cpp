// Registration, arming, hit counts, pauses and the kill hook of the trace-point library.
#include "halix.h"

#include "dbg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

void noop_hook(HALIX_TRACEP_PARAM_S *, ...) {}

TEST(Halix, ArmedPointsAndTheirHits) {
  HALIX_TRACEP_NEW_S *rec = nullptr;
  int32_t notReg = -5;
  EXPECT_EQ(-1, HALIX_TpStartStub("HALIX_T_392_1", &rec, &notReg)) << "nothing armed: nothing looked up";
  ASSERT_EQ(0, HALIX_ZOV_regTracePoint(392, "HALIX_T_392_1", "desc", noop_hook));
  EXPECT_EQ(-1, HALIX_ActivateTracePoint("HALIX_NOT_REGISTERED_392", 0, "", 0));
  EXPECT_EQ(-1, HALIX_ActivateTracePoint("HALIX_T_392_1", 4, "", 0));
  EXPECT_EQ(-1, HALIX_TpStartStub("HALIX_T_392_1", &rec, &notReg)) << "registered, not armed";

  ASSERT_EQ(0, HALIX_ActivateTracePoint("HALIX_T_392_1", HALIX_TP_TYPE_CALLBACK, "1234567890123456789012345678901234", 2));
  // Another point's place sees nothing, and learns it is not registered.
  EXPECT_EQ(-1, HALIX_TpStartStub("HALIX_OTHER_392", &rec, &notReg));
  EXPECT_EQ(1, notReg);
  EXPECT_EQ(1, HALIX_TpStartStub("HALIX_T_392_1", &rec, &notReg));
  EXPECT_EQ(0, notReg);
  ASSERT_NE(nullptr, rec);
  EXPECT_STREQ("HALIX_T_392_1", rec->szName);
  EXPECT_STREQ("desc", rec->szDesc);
  EXPECT_EQ(392u, rec->uiPid);
  EXPECT_EQ(HALIX_TP_TYPE_CALLBACK, rec->type);
  EXPECT_EQ(reinterpret_cast<void *>(noop_hook), reinterpret_cast<void *>(rec->fnHook));
  EXPECT_STREQ("1234567890123456789012345678901", rec->stParam.achParamData);  // cut to 31
  EXPECT_EQ(0, HALIX_TpStartStub("HALIX_T_392_1", &rec, &notReg)) << "the last hit";
  EXPECT_EQ(-1, HALIX_TpStartStub("HALIX_T_392_1", &rec, &notReg)) << "spent until disarmed";
  EXPECT_EQ(0, HALIX_VAV_deactiveTracePoint(0, "HALIX_T_392_1"));
  EXPECT_EQ(-1, HALIX_TpStartStub("HALIX_T_392_1", &rec, &notReg));

  // Unlimited hits until disarmed; unregistering disarms.
  ASSERT_EQ(0, HALIX_ActivateTracePoint("HALIX_T_392_1", HALIX_TP_TYPE_CALLBACK, nullptr, 0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, HALIX_TpStartStub("HALIX_T_392_1", &rec, &notReg));
  EXPECT_EQ(0, HALIX_ZOV_unregTracePoint(0, "HALIX_T_392_1"));
  EXPECT_EQ(-1, HALIX_TpStartStub("HALIX_T_392_1", &rec, &notReg));
  EXPECT_EQ(0, HALIX_ZOV_unregTracePoint(0, "HALIX_NEVER_392"));
  EXPECT_EQ(-1, HALIX_ZOV_regTracePoint(392, nullptr, "", noop_hook));
}

TEST(Halix, PauseHoldsUntilReleased) {
  ASSERT_EQ(0, HALIX_ZOV_regTracePoint(392, "HALIX_PAUSE_392_0", "pause", noop_hook));
  ASSERT_EQ(0, HALIX_ActivateTracePoint("HALIX_PAUSE_392_0", HALIX_TP_TYPE_PAUSE, "", 0));
  std::atomic<bool> past{false};
  std::thread t([&] {
    HALIX_TRACEP_NEW_S *rec = nullptr;
    int32_t notReg = 0;
    if (HALIX_TpStartStub("HALIX_PAUSE_392_0", &rec, &notReg) >= 0) HALIX_ZOV_doTracePointPause(rec);
    past = true;
  });
  while (HALIX_TracePointPaused("HALIX_PAUSE_392_0") == 0) std::this_thread::yield();
  EXPECT_FALSE(past);
  EXPECT_EQ(1u, HALIX_ReleaseTracePoint("HALIX_PAUSE_392_0"));
  t.join();
  EXPECT_TRUE(past);
  EXPECT_EQ(0, HALIX_ZOV_deactiveTracePoint(0, "HALIX_PAUSE_392_0"));
}

std::atomic<int> g_kills{0};

TEST(Halix, KillGoesThroughTheReplaceableFunction) {
  HALIX_SetKillHook([] { ++g_kills; });
  HALIX_KillSelf();
  HALIX_SetKillHook(nullptr);
  EXPECT_EQ(1, g_kills.load());
  EXPECT_EXIT(HALIX_KillSelf(), ::testing::KilledBySignal(SIGKILL), "");
}

}  // namespace

namespace {

// The operator's shell word: what each line does to a registered point, and what it refuses.
TEST(HalixShell, ArmsListsAndDisarmsFromADebugLineOnly) {
  ASSERT_EQ(0, DBG_DiagnoseAgentInit(3, "cmclient"));
  ASSERT_EQ(0, HALIX_RegShellCommand());
  ASSERT_EQ(0, HALIX_ZOV_regTracePoint(392, "HALIX_SHELL_392_1", "d", noop_hook));
  struct Case {
    std::string line;
    std::string out;
  };
  const Case cases[] = {
      {"tracepoint activate HALIX_SHELL_392_1 abort -101 2", "HALIX_SHELL_392_1 activated\n"},
      {"tracepoint activate HALIX_SHELL_392_1 explode", "unknown type: explode\n"},
      {"tracepoint activate HALIX_SHELL_392_1 pause x 1x", "bad hit count: 1x\n"},
      {"tracepoint activate HALIX_SHELL_392_1 pause x -1", "bad hit count: -1\n"},
      {"tracepoint activate HALIX_SHELL_392_1 pause x 4294967296", "bad hit count: 4294967296\n"},
      {"tracepoint activate HALIX_SHELL_392_1 pause " + std::string(32, 'p'), "parameter too long (at most 31 characters)\n"},
      {"tracepoint activate HALIX_NO_SUCH_392 pause", "no such point: HALIX_NO_SUCH_392\n"},
      {"tracepoint activate HALIX_SHELL_392_1", "usage: tracepoint activate <name> <type> [param] [hits]\n"},
      {"tracepoint deactivate HALIX_NO_SUCH_392", "no such point: HALIX_NO_SUCH_392\n"},
      {"tracepoint", "usage: tracepoint <sub-command> [parameters]; \"help tracepoint\" lists the sub-commands\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, dbg::run_line(false, c.line)) << c.line;
  // The refused lines left the first arming as it was.
  const std::string listed = dbg::run_line(false, "tracepoint list");
  EXPECT_NE(std::string::npos,
            listed.find("HALIX_SHELL_392_1                                on abort param \"-101\" hits left 2 called 0 paused 0\n"))
      << listed;
  EXPECT_EQ("unknown command: tracepoint\n", dbg::run_line(true, "tracepoint activate HALIX_SHELL_392_1 abort"));

  HALIX_TRACEP_NEW_S *rec = nullptr;
  int32_t notReg = 0;
  ASSERT_EQ(1, HALIX_TpStartStub("HALIX_SHELL_392_1", &rec, &notReg));
  EXPECT_EQ(HALIX_TP_TYPE_ABORT, rec->type);

  EXPECT_EQ("HALIX_SHELL_392_1 deactivated\n", dbg::run_line(false, "tracepoint deactivate HALIX_SHELL_392_1"));
  EXPECT_EQ(-1, HALIX_TpStartStub("HALIX_SHELL_392_1", &rec, &notReg));
  EXPECT_NE(std::string::npos, dbg::run_line(false, "tracepoint list").find("HALIX_SHELL_392_1                                off\n"));
  HALIX_ZOV_unregTracePoint(392, "HALIX_SHELL_392_1");
  HALIX_UnRegShellCommand();
  DBG_DiagnoseAgentDestroy(3);
}

}  // namespace
