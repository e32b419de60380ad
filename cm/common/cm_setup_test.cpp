// The shared start and stop of the notification library, the table runner, opening files by their real
// path, the local IP check and the application scenario.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cm_setup.h"
#include "cm_test_util.h"
#include "halix.h"
#include "pruv.h"

namespace cm_setup_test {

// Leaves the library and the module bits stopped and clear, whatever a case did.
class CmPruv : public ::testing::Test {
 protected:
  // The start flag and the module bits are globals that outlive a case, so they are reset on both
  // sides of it.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Stops the library directly, because cm_comm_pruv_finit does nothing while the start flag is 0,
  // and a case can end with the library running and that flag clear. The result is ignored, since
  // stopping a stopped library is an error here of no interest.
  static void reset() {
    (void)pruv_fini();
    g_cm_pruv_start_flag = 0;
    g_cm_pruv_module_flag = 0;
  }
  cm_test::FreshClock clock_;  // the limited lines counted here are written whatever came before
};

TEST_F(CmPruv, TheLastModuleStopsTheLibrary) {
  EXPECT_EQ(0, cm_comm_pruv_finit(CM_MSG_USER_TYPE_CMC)) << "not started: nothing to stop";
  ASSERT_EQ(0, cm_pruv_common_init(CM_MSG_USER_TYPE_CMC));
  ASSERT_EQ(0, cm_pruv_common_init(CM_MSG_USER_TYPE_NS));
  EXPECT_EQ(1, pruv_is_started());
  EXPECT_EQ(0, cm_comm_pruv_finit(CM_MSG_USER_TYPE_CMC));
  EXPECT_EQ(1, pruv_is_started()) << "the name-service client still uses it";
  // The two users set bits 1 and 2, giving 2 + 4 = 6. Removing the first leaves 4, and a value
  // other than 0 keeps the library running.
  EXPECT_EQ(1u << CM_MSG_USER_TYPE_NS, g_cm_pruv_module_flag);
  EXPECT_EQ(0, cm_comm_pruv_finit(CM_MSG_USER_TYPE_NS));
  EXPECT_EQ(0, pruv_is_started());
  EXPECT_EQ(0, g_cm_pruv_start_flag);
  // A stop while stopped leaves the bits as they are.
  cm_pruv_set_module_flag(CM_MSG_USER_TYPE_CMC);
  // With the start flag at 0 the stop returns before it touches the module bits, so the bit set
  // above survives.
  EXPECT_EQ(0, cm_comm_pruv_finit(CM_MSG_USER_TYPE_CMC));
  EXPECT_EQ(1u << CM_MSG_USER_TYPE_CMC, g_cm_pruv_module_flag);
}

TEST_F(CmPruv, ALibraryStartedElsewhereCountsAsStarted) {
  ASSERT_EQ(PRUV_OK, pruv_init());
  EXPECT_EQ(0, cm_pruv_common_init(CM_MSG_USER_TYPE_CMC)) << "105 is a start";
  EXPECT_EQ(1, g_cm_pruv_start_flag);
  // Being the last user is enough to stop the library, even though it was started directly and not
  // through the common init.
  EXPECT_EQ(0, cm_comm_pruv_finit(CM_MSG_USER_TYPE_CMC));
  EXPECT_EQ(0, pruv_is_started());
  // A library stopped behind this code's back: the stop reports the library's error.
  ASSERT_EQ(0, cm_pruv_common_init(CM_MSG_USER_TYPE_CMC));
  ASSERT_EQ(PRUV_OK, pruv_fini());
  cm_test::CmLog log;
  // The start flag is still 1, so the stop does call the library and passes its error on instead
  // of returning 0 early.
  EXPECT_EQ(PRUV_ERROR_NOT_INIT, cm_comm_pruv_finit(CM_MSG_USER_TYPE_CMC));
  EXPECT_EQ(1u, log.count("pruv_fini failed ret=106"));
  // The flag is cleared even when the library's stop fails, so a later common init tries a fresh
  // start.
  EXPECT_EQ(0, g_cm_pruv_start_flag);
}

// The hook gets the address of the stop's result.
void set_result(HALIX_TRACEP_PARAM_S *param, ...) {
  (void)param;
  va_list ap;
  va_start(ap, param);
  // The type read here must match what the trace point passes, a pointer to s32; varargs give no
  // compile-time check.
  s32 *ret = va_arg(ap, s32 *);
  va_end(ap);
  *ret = 7;
}

TEST_F(CmPruv, AnArmedTracePointReplacesTheStop) {
  // The start has to come first: with the start flag at 0 the stop returns before it reaches the
  // trace point.
  ASSERT_EQ(0, cm_pruv_common_init(CM_MSG_USER_TYPE_CMC));
  ASSERT_EQ(0, HALIX_ZOV_regTracePoint(392, "CM_CLIENT_FINI_PRUV_FAIL_392_1", "test", set_result));
  // Registering only attaches the hook; the point must also be activated before the stop calls it.
  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_CLIENT_FINI_PRUV_FAIL_392_1", HALIX_TP_TYPE_CALLBACK, "", 1));
  cm_test::CmLog log;
  EXPECT_EQ(7, cm_comm_pruv_finit(CM_MSG_USER_TYPE_CMC));
  (void)HALIX_ZOV_unregTracePoint(392, "CM_CLIENT_FINI_PRUV_FAIL_392_1");
  EXPECT_EQ(1u, log.count("pruv_fini failed ret=7"));
  // The fixture's reset later stops the library that the replaced call left running.
  EXPECT_EQ(1, pruv_is_started()) << "the hook replaced the stop";
  EXPECT_EQ(0, g_cm_pruv_start_flag) << "marked stopped either way";
}

// Steps that record their row and answer what the case gives them.
struct StepArg {
  // Borrowed from the test and shared by the rows of a table, so it shows the order across the
  // whole run.
  std::vector<int> *ran;
  int row;
  s32 result;
};
s32 step(void *arg) {
  auto *a = static_cast<StepArg *>(arg);
  a->ran->push_back(a->row);
  return a->result;
}

TEST(CmTblDriven, StepResultsDecideTheRun) {
  // Results 0 and 2 both move on to the next row. In {2, 3, 2, 2, 0} the 3 from row 2 skips to row
  // 5, so rows 1, 2 and 5 run. A 1 or an unknown result such as 7 ends the run on the spot,
  // without the clean-up row.
  struct Case {
    std::vector<s32> results;  // per row; -100: a row without a step
    s32 expect;
    std::vector<int> ran;
  } cases[] = {
      {{0, 2, 0, 2, 0}, 0, {1, 2, 3, 4, 5}},
      {{2, 3, 2, 2, 0}, 0, {1, 2, 5}},
      {{2, 3, 2, 2, 2}, 0, {1, 2, 5}},
      {{2, 3, 2, 2, 1}, -1, {1, 2, 5}},
      {{1, 3, 2, 2, 0}, -1, {1}},
      {{2, 7, 2, 2, 0}, 7, {1, 2}},
      {{2, -100, 2, 2, 0}, 0, {1, 3, 4, 5}},
      {{2, 2, 2, 2, 3}, -1, {1, 2, 3, 4, 5}},  // the last row has no clean-up after it
  };
  for (const Case &c : cases) {
    std::vector<int> ran;
    std::vector<StepArg> args;
    for (size_t i = 0; i < c.results.size(); ++i) args.push_back({&ran, static_cast<int>(i + 1), c.results[i]});
    std::vector<CmTblDriven> tbl;
    // A second loop on purpose: the rows keep pointers into args, and growing that vector further
    // could move its elements and leave the pointers dangling.
    for (size_t i = 0; i < args.size(); ++i) {
      tbl.push_back({&args[i], c.results[i] == -100 ? nullptr : step, "row"});
    }
    EXPECT_EQ(c.expect, CmRunTblDriven(tbl.data(), static_cast<u32>(tbl.size())));
    EXPECT_EQ(c.ran, ran);
  }
  cm_test::CmLog log;
  StepArg fail{nullptr, 0, 1};
  std::vector<int> ran;
  fail.ran = &ran;
  const CmTblDriven one[] = {{&fail, step, "Init osax"}};
  EXPECT_EQ(-1, CmRunTblDriven(one, 1));
  EXPECT_EQ(1u, log.count("Step Init osax execute fail."));
  // The table holds a pointer to this argument, so changing the result here changes the next run
  // without rebuilding the row.
  fail.result = 9;
  EXPECT_EQ(9, CmRunTblDriven(one, 1));
  EXPECT_EQ(1u, log.count("Step Init osax execute ret: 9."));
}

TEST(CmConfigHelpers, FilesByRealPathAndTheLocalIp) {
  cm_test::FreshClock clock;
  cm_test::SandboxRoot root;
  cm_test::CmLog log;
  const std::string file = root.path() + "/a.txt";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // file is opened below.
  std::ofstream(file) << "content\n";
  const std::string link = root.path() + "/link";
  ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
  // The plain path, a symlink and a path with a "." part all resolve to the same file.
  for (const std::string &path : {file, link, root.path() + "/./a.txt"}) {
    FILE *fp = cm_get_file_fp(path.c_str());
    ASSERT_NE(nullptr, fp) << path;
    char buf[16] = {0};
    EXPECT_NE(nullptr, fgets(buf, sizeof(buf), fp));
    EXPECT_STREQ("content\n", buf);
    fclose(fp);
  }
  EXPECT_EQ(nullptr, cm_get_file_fp((root.path() + "/missing").c_str()));
  // Error 2 is ENOENT, and the logged path is the one the caller gave, as there is no resolved
  // one.
  EXPECT_EQ(1u, log.count("get realpath failed (" + root.path() + "/missing), errno:2."));
  EXPECT_EQ(nullptr, cm_get_file_fp(nullptr));

  EXPECT_EQ(0, cm_checkLocalIp(nullptr, 128));
  EXPECT_EQ(0, cm_checkLocalIp(std::string(127, '1').c_str(), 128));
  // The limit is exclusive, which leaves room for a terminator in a buffer of ipLength bytes: 127
  // characters pass for 128, and 128 do not.
  EXPECT_EQ(-1, cm_checkLocalIp(std::string(128, '1').c_str(), 128));
  EXPECT_EQ(1u, log.count("local ip invaild, length[128]."));
  EXPECT_EQ(0, cm_checkLocalIp("10.0.0.1", 256));
}

TEST(CmAppScenario, TheScenarioFromTheNetworkFile) {
  cm_test::FreshClock clock;
  cm_test::SandboxRoot root;
  cm_test::CmLog log;
  const std::string conf = root.path() + "/network_config.ini";
  struct Case {
    const char *text;
    const char *scenario;
  } cases[] = {
      {"[GLOBAL]\nsolution_scenario = ovt_scenes\n", "ovt_scenes"},
      {"[GLOBAL]\nsolution_scenario=OVT_scenes\n", "OVT_scenes"},
      {"[GLOBAL]\nsolution_scenario=ovt_scenes2\n", "ovt_scenes2"},
      {"[OTHER]\nsolution_scenario=ovt_scenes\n", ""},
  };
  // The cases share one global result. The last one runs after "ovt_scenes2" was stored, so its
  // empty text shows that a readable file without the key clears the old value.
  for (const Case &c : cases) {
    std::ofstream(conf) << c.text;
    CmParseAppScenarioFromConfig(conf.c_str());
    EXPECT_STREQ(c.scenario, CmGetProductAppScenario()) << c.text;
  }
  // The file the node has: read through the sandbox root.
  const std::string lay = "ROOT='" + root.path() + "' PORT=6099 bash '" + std::string(NRV_SOURCE_DIR) +
                          "/sandbox/lay.d/30-conf.sh' >/dev/null";
  ASSERT_EQ(0, system(lay.c_str()));
  const std::string laid = root.path() + "/opt/network/network_config.ini";
  // Puts a known scenario in the global first, so that the empty text below can only come from the
  // init having replaced it.
  std::ofstream(conf) << "[GLOBAL]\nsolution_scenario=ovt_scenes\n";
  CmParseAppScenarioFromConfig(conf.c_str());
  EXPECT_EQ(0, CmInitProductAppScenario());
  EXPECT_STREQ("", CmGetProductAppScenario()) << "the laid file names no scenario";
  EXPECT_EQ(0, CmIsSurveillanceScenario());
  EXPECT_EQ(1u, log.count("CM read product app scene from (" + laid + "), result(-1)."));
  // The same file with the surveillance scenario added.
  std::ofstream(laid, std::ios::app) << "[GLOBAL]\nsolution_scenario=ovt_scenes\n";
  EXPECT_EQ(0, CmInitProductAppScenario());
  EXPECT_EQ(1, CmIsSurveillanceScenario());
  // Differs from the surveillance name only in its first letter: the text is stored as written,
  // but the comparison with the name fails.
  std::ofstream(laid, std::ios::trunc) << "[GLOBAL]\nsolution_scenario=Ovt_scenes\n";
  EXPECT_EQ(0, CmInitProductAppScenario());
  EXPECT_EQ(0, CmIsSurveillanceScenario()) << "case counts";
  // A file that cannot be read leaves the text and clears the flag.
  ASSERT_EQ(0, unlink(laid.c_str()));
  // The init returns 0 even when the file is gone, so callers cannot learn of a failed read from
  // its result; the log line tells.
  EXPECT_EQ(0, CmInitProductAppScenario());
  EXPECT_STREQ("Ovt_scenes", CmGetProductAppScenario());
  EXPECT_EQ(0, CmIsSurveillanceScenario());
  EXPECT_EQ(1u, log.count("Init cfg (" + laid + ") failed (-1)"));
  // The global outlives this test, so it is emptied for whatever runs next in the process.
  g_cmAppScenario = {};
}

}  // namespace cm_setup_test
