// The fatal assertions (in children: what each writes and hands over before the abort), the lock
// convention, and the business modules' exit callback.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/nrv_frm_hooks.h"
#include "om/nrv_frm_test_log.h"
#include "om/nrv_om_assert.h"

using namespace nrv_frm;

namespace {

// What the assertion hands to the alarm unit and the OM log, recorded in a file the parent reads after
// the child died.
std::string g_record_path;

void record(const char *what) {
  FILE *f = fopen(g_record_path.c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s\n", what);
  fclose(f);
}

nrv_u32 three_pending() { return 3; }
void drain_three() { record("drained 3"); }
void flush_log() { record("flushed"); }

// Log lines to standard error, where the death test reads them.
void to_stderr(void *, uint32_t, int, const char *, int, const char *, const char *text) { fprintf(stderr, "%s\n", text); }

// The parent's folder for the record, handed to the child that re-runs the case through the
// environment: a fixed name in the shared temp folder would be another user's file after their run.
constexpr char kRecordDirEnv[] = "NRV_TEST_ASSERT_RECORD_DIR";

struct RecordingHooks {
  RecordingHooks() {
    const char *dir = getenv(kRecordDirEnv);
    if (dir == nullptr) {
      std::string tmpl = ::testing::TempDir() + "nrv_assert_record_XXXXXX";
      if (mkdtemp(tmpl.data()) == nullptr) abort();
      made_ = tmpl;
      setenv(kRecordDirEnv, made_.c_str(), 1);
      dir = made_.c_str();
    }
    g_record_path = std::string(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    nrv_alarm_drain_hook_t alarms = {three_pending, drain_three};
    nrv_frm_set_alarm_drain_hook(&alarms);
    nrv_frm_set_om_log_flush_hook(flush_log);
    tvlog_set_capture(to_stderr, nullptr);
  }
  ~RecordingHooks() {
    if (!made_.empty()) {
      unsetenv(kRecordDirEnv);
      std::error_code ec;
      std::filesystem::remove_all(made_, ec);
    }
    tvlog_set_capture(nullptr, nullptr);
    nrv_frm_set_alarm_drain_hook(nullptr);
    nrv_frm_set_om_log_flush_hook(nullptr);
  }
  std::string recorded() {
    std::ifstream in(g_record_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string made_;  // the parent's folder; empty in the child
};

void fail_outer() { __nrv_assert(0, "x == 1", "core/f.cpp", 12, "fn"); }
void fail_inner() { __nrv_assert_inner(0, "y != 0", "core/g.cpp", 34, "gn"); }

TEST(FrmAssertDeath, TheOuterAssertionDrainsTheAlarmsLogsABacktraceFlushesAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RecordingHooks hooks;
  EXPECT_EXIT(fail_outer(), ::testing::KilledBySignal(SIGABRT),
              "Assert Exception\\(x == 1\\) failed, core/f.cpp:12:fn.*"
              "Send alarm before assert, fml node num: 3.*"
              "framework_om_test.*"  // a frame of the backtrace
              "__nrv_assert: Assertion `exp' failed");
  EXPECT_EQ("drained 3\nflushed\n", hooks.recorded());
}

TEST(FrmAssertDeath, TheInnerAssertionTouchesNeitherTheAlarmsNorTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RecordingHooks hooks;
  EXPECT_EXIT(fail_inner(), ::testing::KilledBySignal(SIGABRT),
              "Assert Exception\\(y != 0\\) failed, core/g.cpp:34:gn.*framework_om_test.*"
              "__nrv_assert_inner: Assertion `exp' failed");
  EXPECT_EQ("", hooks.recorded());
}

TEST(FrmAssertDeath, AFailedMutexCallEndsTheProcessThroughTheInnerAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A robust mutex whose owner ended while holding it: the next lock answers EOWNERDEAD.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_t m;
  pthread_mutex_init(&m, &attr);
  std::thread([&m] { pthread_mutex_lock(&m); }).join();
  RecordingHooks hooks;
  EXPECT_EXIT({ NRV_MUTEX_LOCK(&m); }, ::testing::KilledBySignal(SIGABRT),
              "Assert Exception\\(0\\) failed, core/nrv_om_assert_test.cpp:[0-9]+:.*"
              "__nrv_assert_inner: Assertion `exp' failed");
  EXPECT_EQ("", hooks.recorded());
}

TEST(FrmAssert, ATrueExpressionReturnsWithoutALine) {
  nrv_frm_test::FrmLog log;
  __nrv_assert(1, "ok", "core/f.cpp", 1, "fn");
  __nrv_assert_inner(2, "ok", "core/f.cpp", 2, "fn");
  NRV_ASSERT(3 > 2);
  // The tolerated answers of the lock convention: relocking an error-checking mutex, unlocking one not held.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t m;
  NRV_MUTEX_INIT(&m, &attr);
  NRV_MUTEX_LOCK(&m);
  NRV_MUTEX_LOCK(&m);  // EDEADLK
  NRV_MUTEX_UNLOCK(&m);
  NRV_MUTEX_UNLOCK(&m);  // EPERM
  pthread_mutex_destroy(&m);
  EXPECT_TRUE(log.texts().empty());
}

std::vector<std::string> g_exit_texts;
void first_cb(char *text) { g_exit_texts.push_back(std::string("first:") + text); }
void second_cb(char *text) { g_exit_texts.push_back(std::string("second:") + text); }

struct ExitCallback : ::testing::Test {
  void SetUp() override {
    g_business_module_callback[0] = nullptr;
    g_exit_texts.clear();
    log.fresh();
  }
  void TearDown() override { g_business_module_callback[0] = nullptr; }
  nrv_frm_test::FrmLog log;
};

TEST_F(ExitCallback, RegistrationTakesType0OnlyAndAReplacementIsLogged) {
  EXPECT_EQ(-1, nrv_set_business_module_cb(first_cb, 1));
  EXPECT_EQ(1u, log.count("Parameter error. cb = 0x")) << "the address prints as a pointer";
  log.fresh();
  EXPECT_EQ(-1, nrv_set_business_module_cb(nullptr, 0));
  EXPECT_EQ(nullptr, g_business_module_callback[0]);
  EXPECT_EQ(0, nrv_set_business_module_cb(first_cb, 0));
  EXPECT_EQ(0u, log.count("callback is not null"));
  EXPECT_EQ(0, nrv_set_business_module_cb(second_cb, 0));
  EXPECT_EQ(1u, log.count("type = 0 callback is not null, this setting will cover the previous settings"));
  nrv_before_exit_callback(0, "disk %d gone", 7);
  EXPECT_EQ(std::vector<std::string>{"second:disk 7 gone"}, g_exit_texts);
}

TEST_F(ExitCallback, TheExitNoticeLogsItsTextAndHandsItOver) {
  nrv_before_exit_callback(0, "code %d", 3);  // no callback yet: only the line
  EXPECT_EQ(1u, log.count("process will exit,the log info :code 3"));
  ASSERT_EQ(0, nrv_set_business_module_cb(first_cb, 0));
  nrv_before_exit_callback(5, "never %d", 1);  // a true expression: nothing
  EXPECT_TRUE(g_exit_texts.empty());
  log.fresh();
  // A text longer than 1,023 characters is cut there, reported, and still handed over.
  const std::string longer(1500, 'z');
  nrv_before_exit_callback(0, "%s", longer.c_str());
  EXPECT_EQ(1u, log.count("Fail to vsnprintf loginfo."));
  ASSERT_EQ(1u, g_exit_texts.size());
  EXPECT_EQ("first:" + std::string(1023, 'z'), g_exit_texts[0]);
}

}  // namespace
