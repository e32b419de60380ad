// Registration, arming, hit counts, pauses and the kill hook of the trace-point library.
#include "halix.h"

#include <gtest/gtest.h>

#include <atomic>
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
