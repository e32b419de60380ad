#include "perf.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadJournal() {
  char path[512];
  if (perf_journal_path(path, sizeof path) != 0) return "";
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::unique_ptr<PERF_REG_PARAM_INFO_S, void (*)(void *)> Record(uint64_t type, uint32_t params,
                                                               PERF_GET_SAMPLING_DATA_PF fn) {
  size_t size = sizeof(PERF_REG_PARAM_INFO_S) + params * sizeof(PERF_REG_PARAM_ATTR_S);
  auto *info = static_cast<PERF_REG_PARAM_INFO_S *>(calloc(1, size));
  info->ulTypeID = type;
  info->uiParamNum = params;
  info->pfnGetSamplingData = fn;
  for (uint32_t i = 0; i < params; ++i) info->astParamAttr[i] = {100 + i, PERF_UINT64, PERF_EQUAL};
  return {info, free};
}

// Answers values 1, 2, ... for object "a"; no sample for any other.
int SampleA(uint64_t, const char *obj, PERF_SAMPLE_TYPE_E type, PERF_SAMPLING_DATA_U *data) {
  if (std::string(obj) != "a" || type != PERF_SAMPLE_REAL_TIME) return -1;
  for (int i = 0; i < 3; ++i) data[i].uiData = static_cast<uint32_t>(i + 1);
  return 0;
}

class Perf : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NrvMakeTempRoot("perf_test_");
    ASSERT_NE(root_, "");
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    PERF_TEST_Reset();
  }
  void TearDown() override {
    PERF_TEST_Reset();
    unsetenv("NORVANE_ROOT");
    unsetenv(PERF_PERIOD_ENV);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  std::string root_;
};

TEST_F(Perf, RegistrationIsCopiedAndObjectsAnswerTheirResults) {
  auto info = Record(216, 3, SampleA);
  ASSERT_EQ(PERF_OK, PERF_RegParam(info.get()));
  info.reset();  // the library keeps its own copy
  std::string long_id(128, 'x');
  struct Case {
    uint64_t type;
    const char *id;
    int want;
  } cases[] = {
      {216, "a", PERF_OK},       {216, "a", PERF_ERR_EXIST}, {216, "b", PERF_OK},
      {10, "a", PERF_ERR_NO_TYPE}, {216, "", PERF_ERR_PARA},  {216, nullptr, PERF_ERR_PARA},
      {216, long_id.c_str(), PERF_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id == nullptr ? "null" : c.id);
    EXPECT_EQ(c.want, PERF_AddObject(c.type, c.id));
  }
  PERF_TEST_SamplePass();
  std::string journal = ReadJournal();
  EXPECT_NE(journal.find(" type=216 object=\"a\" values=1,2,3\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find(" type=216 object=\"b\" result=-1\n"), std::string::npos) << journal;
}

TEST_F(Perf, BadRegistrationsAreRefused) {
  EXPECT_EQ(PERF_ERR_PARA, PERF_RegParam(nullptr));
  EXPECT_EQ(PERF_ERR_PARA, PERF_RegParam(Record(1, 0, SampleA).get()));
  EXPECT_EQ(PERF_ERR_PARA, PERF_RegParam(Record(1, PERF_MAX_PARAMS + 1, SampleA).get()));
  EXPECT_EQ(PERF_ERR_PARA, PERF_RegParam(Record(1, 3, nullptr).get()));
  EXPECT_EQ(PERF_ERR_NO_TYPE, PERF_AddObject(1, "a"));
}

// A callback that adds an object while it is asked runs outside the registry's lock.
std::atomic<int> g_added{0};
int SampleAdds(uint64_t type, const char *, PERF_SAMPLE_TYPE_E, PERF_SAMPLING_DATA_U *data) {
  g_added = PERF_AddObject(type, "late");
  data[0].iData = -5;
  return 0;
}

TEST_F(Perf, CallbackMayAddObjectsAndSignedValuesPrintSigned) {
  auto info = Record(16385, 1, SampleAdds);
  info->astParamAttr[0].eDataType = PERF_INT32;
  ASSERT_EQ(PERF_OK, PERF_RegParam(info.get()));
  ASSERT_EQ(PERF_OK, PERF_AddObject(16385, "node\"1\n"));
  PERF_TEST_SamplePass();
  EXPECT_EQ(PERF_OK, g_added.load());
  std::string journal = ReadJournal();
  EXPECT_NE(journal.find(" type=16385 object=\"node\\\"1\\n\" values=-5\n"), std::string::npos) << journal;
}

TEST_F(Perf, SamplingThreadAsksEveryPeriod) {
  setenv(PERF_PERIOD_ENV, "5", 1);
  ASSERT_EQ(PERF_OK, PERF_RegParam(Record(216, 3, SampleA).get()));
  ASSERT_EQ(PERF_OK, PERF_AddObject(216, "a"));
  ASSERT_EQ(PERF_OK, PERF_ModuleInit());
  ASSERT_EQ(PERF_OK, PERF_ModuleInit());  // started once
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t lines = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string j = ReadJournal();
    lines = 0;
    for (size_t at = 0; (at = j.find("values=1,2,3", at)) != std::string::npos; ++at) ++lines;
    if (lines >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(lines, 3u);
}

// An exit() while the sampling thread runs ends the process with its status (it used to destroy the
// joinable thread: std::terminate, SIGABRT).
using PerfDeathTest = Perf;

TEST_F(PerfDeathTest, AnExitWhileTheSamplingThreadRunsEndsWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (PERF_ModuleInit() != PERF_OK) _exit(5);
        exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
