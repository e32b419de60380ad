// The CM trace-point idiom: unarmed nothing, a hook replaces its guarded code, a pause holds, a kill
// and a reboot act at the place; and the software version point.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "cm_test_util.h"
#include "cm_thread.h"
#include "cm_tracepoint.h"

namespace {

// A place of the replacing form: the guarded code doubles value; an armed hook sets it instead.
int guarded_place(int value, int *guarded_runs) {
  // The address of value is what an armed hook receives as its further argument. When the macro is
  // true, the doubling and the run count are both skipped.
  if (!CM_TRACEPOINT("CM_TEST_GUARD_392_1", CM_TP_NOTICES, &value)) {
    value *= 2;
    ++*guarded_runs;
  }
  return value;
}

// Reads an int pointer, which must match the &value passed at the place, since va_arg cannot check
// the type. The point's parameter text becomes the result: "77" gives 77.
void set_from_param_hook(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  int *value = va_arg(ap, int *);
  va_end(ap);
  *value = atoi(param->achParamData);
}

std::atomic<int> g_kills{0};

// The point is registered but not armed for each test, so a test arms it with the action it wants.
class CmTracepoint : public ::testing::Test {
 protected:
  void SetUp() override {
    HALIX_ZOV_regTracePoint(392, "CM_TEST_GUARD_392_1", "CM_TEST_GUARD_392_1",
                            reinterpret_cast<FN_TRACEP_COMMON_T>(set_from_param_hook));
    // Stands in for the real kill, so the abort action returns here and can be counted instead of
    // ending the test program.
    HALIX_SetKillHook([] { ++g_kills; });
    g_kills = 0;
  }
  void TearDown() override {
    HALIX_ZOV_unregTracePoint(0, "CM_TEST_GUARD_392_1");
    HALIX_SetKillHook(nullptr);
  }
  cm_test::SandboxRoot root_;  // a reboot point must never reach the node
};

TEST_F(CmTracepoint, ActionsAtAReplacingPlace) {
  int runs = 0;
  EXPECT_EQ(10, guarded_place(5, &runs)) << "unarmed: the guarded code runs";
  EXPECT_EQ(1, runs);

  // Armed for two hits: both calls give 77 whatever their input, and the third doubles 6 to 12.
  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_TEST_GUARD_392_1", HALIX_TP_TYPE_CALLBACK, "77", 2));
  EXPECT_EQ(77, guarded_place(5, &runs));
  EXPECT_EQ(77, guarded_place(6, &runs));
  EXPECT_EQ(1, runs) << "the hook replaced the guarded code twice";
  EXPECT_EQ(12, guarded_place(6, &runs)) << "the place disarmed the point after its last hit";
  HALIX_TRACEP_NEW_S *rec = nullptr;
  int32_t notReg = 0;
  EXPECT_EQ(-1, HALIX_TpStartStub("CM_TEST_GUARD_392_1", &rec, &notReg));

  cm_test::CmLog log;
  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_TEST_GUARD_392_1", HALIX_TP_TYPE_ABORT, "", 1));
  runs = 0;
  // The abort action calls no parameter hook but still counts as replacing, so 5 comes back
  // neither doubled nor set.
  EXPECT_EQ(5, guarded_place(5, &runs));
  EXPECT_EQ(1, g_kills.load());
  EXPECT_EQ(0, runs);
  EXPECT_EQ(1u, log.count("tracepoint `CM_TEST_GUARD_392_1` abort"));

  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_TEST_GUARD_392_1", HALIX_TP_TYPE_RESET, "", 1));
  EXPECT_EQ(5, guarded_place(5, &runs));
  EXPECT_EQ(1u, log.count("tracepoint `CM_TEST_GUARD_392_1` reboot"));
  std::ifstream calls(root_.path() + "/calls");
  std::string line;
  ASSERT_TRUE(std::getline(calls, line));
  EXPECT_EQ("reboot [3] [381] [tracepoint reboot]", line);
}

// A pause is not a replacement: once released, the macro is false and 4 is doubled to 8.
TEST_F(CmTracepoint, PauseHoldsThenTheGuardedCodeRuns) {
  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_TEST_GUARD_392_1", HALIX_TP_TYPE_PAUSE, "", 1));
  int runs = 0;
  std::atomic<int> result{0};
  std::thread t([&] { result = guarded_place(4, &runs); });
  while (HALIX_TracePointPaused("CM_TEST_GUARD_392_1") == 0) std::this_thread::yield();
  EXPECT_EQ(0, result.load());
  HALIX_ReleaseTracePoint("CM_TEST_GUARD_392_1");
  // runs is a plain int written by the thread, so it is read only after the join.
  t.join();
  EXPECT_EQ(8, result.load());
  EXPECT_EQ(1, runs);
}

// The place passes a u64 pointer, so this hook cannot be shared with the int place above.
void version_hook(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  u64 *version = va_arg(ap, u64 *);
  va_end(ap);
  *version = tvax_str_tou64(param->achParamData);
}

TEST_F(CmTracepoint, SoftwareVersionIsZeroUnlessAHookSetsIt) {
  EXPECT_EQ(0u, cm_get_software_version());
  HALIX_ZOV_regTracePoint(392, "CM_GET_SOFTWARE_VERSION_392_3", "CM_GET_SOFTWARE_VERSION_392_3",
                          reinterpret_cast<FN_TRACEP_COMMON_T>(version_hook));
  EXPECT_EQ(0u, cm_get_software_version()) << "registered, not armed";
  // Armed with a count of 0, the point is still active on the second call, unlike a count of 1,
  // which ends after one hit.
  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_GET_SOFTWARE_VERSION_392_3", HALIX_TP_TYPE_CALLBACK, "7", 0));
  EXPECT_EQ(7u, cm_get_software_version());
  EXPECT_EQ(7u, cm_get_software_version());
  HALIX_ZOV_unregTracePoint(0, "CM_GET_SOFTWARE_VERSION_392_3");
  EXPECT_EQ(0u, cm_get_software_version());
}

}  // namespace
