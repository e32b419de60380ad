#include "utility/oru_log_tick.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "utility/oru_log_test_fixture.h"
#include "utility/oru_timer.h"

namespace {

nrv_s64 g_tick_fake_now_us = 0;
nrv_s64 TickFakeNow() { return g_tick_fake_now_us; }

class LogTickTest : public LogFixture {
 protected:
  // A stand-in handler script that records its arguments and answers success.
  void InstallHandlerScript() {
    std::string path = "/opt/kelvane/agent/script/norvane_agent_handle.sh";
    WriteFile(path, "#!/bin/sh\necho \"$*\" >> \"" + root_ + "/calls\"\necho 'result=0;value=ok'\n");
    std::filesystem::permissions(root_ + path, std::filesystem::perms::owner_all);
  }
};

struct IntervalCase {
  const char *name;
  const char *log_cfg;
  const char *agent_conf;
  int flush_ms;
  int separate_ms;
};

TEST_F(LogTickTest, PeriodsFromSettings) {
  static constexpr IntervalCase kCases[] = {
      {"defaults", "", "server_log_backup_interval=15\n", 500, 15 * 60000},
      {"flush raised to multiple of 500", "ds_log_fflush_interval=1200\n", "server_log_backup_interval=15\n", 1500,
       15 * 60000},
      {"flush over 30000", "ds_log_fflush_interval=30001\n", "server_log_backup_interval=15\n", 500, 15 * 60000},
      {"flush 0", "ds_log_fflush_interval=0\n", "server_log_backup_interval=15\n", 500, 15 * 60000},
      {"flush 30000", "ds_log_fflush_interval=30000\n", "server_log_backup_interval=15\n", 30000, 15 * 60000},
      {"separate 20, backup missing", "ds_log_separate_inerval=20\n", "", 500, 15 * 60000},
      {"separate 20, backup 10", "ds_log_separate_inerval=20\n", "server_log_backup_interval=10\n", 500, 20 * 60000},
      {"separate 20, backup 15", "ds_log_separate_inerval=20\n", "server_log_backup_interval=15\n", 500, 15 * 60000},
      {"separate 61", "ds_log_separate_inerval=61\n", "server_log_backup_interval=15\n", 500, 15 * 60000},
      {"separate 1, backup 1", "ds_log_separate_inerval=1\n", "server_log_backup_interval=1\n", 500, 60000},
      // Not whole numbers: the defaults, not the digits they begin with.
      {"flush with a unit", "ds_log_fflush_interval=1200ms\n", "server_log_backup_interval=15\n", 500, 15 * 60000},
      {"separate with a unit", "ds_log_separate_inerval=20m\n", "server_log_backup_interval=10\n", 500,
       15 * 60000},
      {"backup with a unit", "ds_log_separate_inerval=20\n", "server_log_backup_interval=10m\n", 500, 15 * 60000},
  };
  for (const IntervalCase &c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("/opt/kelvane/agent/conf/log.cfg", c.log_cfg);
    WriteFile("/opt/kelvane/agent/conf/norvane_agent_conf", c.agent_conf);
    oru_log_init_interval();
    EXPECT_EQ(norvane_agent_logger.oru_log_fflush_interval, c.flush_ms);
    EXPECT_EQ(norvane_agent_logger.oru_log_separate_interval, c.separate_ms);
  }
}

TEST_F(LogTickTest, FirstTickSeparatesAndNewFileStartsWithVersionLine) {
  Init();
  ORU_LOG(ORU_LOG_ERROR, "start-up line");
  oru_log_flush_file_check(nullptr);
  auto separated = FilesStartingWith("/var/log/oam/uvo/run", "log-UVO-norvane_agent.log.");
  ASSERT_EQ(separated.size(), 1u);
  EXPECT_TRUE(Like(separated[0], "log-UVO-norvane_agent.log." LOG_TIME_TEXT)) << separated[0];
  std::string old_text = ReadFile("/var/log/oam/uvo/run/" + separated[0]);
  EXPECT_NE(old_text.find("start-up line"), std::string::npos);

  ORU_LOG(ORU_LOG_ERROR, "next line");
  oru_log_flush_file_check(nullptr);  // a flush tick only
  std::string fresh = ReadFile(kRunLog);
  EXPECT_EQ(fresh.rfind("Norvane Agent: version=", 0), 0u) << fresh;
  EXPECT_NE(fresh.find("next line"), std::string::npos);
  EXPECT_EQ(FilesStartingWith("/var/log/oam/uvo/run", "log-UVO-norvane_agent.log.").size(), 1u);
}

// Until the tick first runs, the writers write the start's lines out a flush period (at least a
// second) after the last write-out, so that a start that logs more than the buffer holds before the
// agent timer's thread runs loses nothing; after it, the lines wait for the tick again.
TEST_F(LogTickTest, WritersWriteTheStartOutUntilTheTickRuns) {
  struct Case {
    const char *log_cfg;
    long long period_ms;
  };
  constexpr Case kCases[] = {{"ds_log_fflush_interval=500\n", 1000}, {"ds_log_fflush_interval=3000\n", 3000}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.log_cfg);
    WriteFile("/opt/kelvane/agent/conf/log.cfg", c.log_cfg);
    start_clock_ms_ = 5000;
    Init();
    ORU_LOG(ORU_LOG_ERROR, "first step");
    start_clock_ms_ += c.period_ms - 1;
    ORU_LOG(ORU_LOG_ERROR, "second step");
    EXPECT_FALSE(Exists(kRunLog));
    start_clock_ms_ += 1;
    ORU_LOG(ORU_LOG_ERROR, "third step");
    std::string text = ReadFile(kRunLog);
    EXPECT_EQ(text.rfind("Norvane Agent: version=", 0), 0u) << text;
    EXPECT_TRUE(text.find("first step") < text.find("second step") &&
                text.find("second step") < text.find("third step") && text.find("third step") != std::string::npos)
        << text;
    ORU_LOG(ORU_LOG_ERROR, "fourth step");
    start_clock_ms_ += c.period_ms - 1;
    ORU_LOG(ORU_LOG_ERROR, "fifth step");
    EXPECT_EQ(ReadFile(kRunLog), text);  // a period from the last write-out, not from the first
    start_clock_ms_ += 1;
    ORU_LOG(ORU_LOG_ERROR, "sixth step");
    EXPECT_NE(ReadFile(kRunLog).find("sixth step"), std::string::npos);

    oru_log_flush_file_check(nullptr);  // the first tick: it separates the file that holds the start
    ASSERT_EQ(FilesStartingWith("/var/log/oam/uvo/run", "log-UVO-norvane_agent.log.").size(), 1u);
    start_clock_ms_ += 10 * c.period_ms;
    ORU_LOG(ORU_LOG_ERROR, "after the first tick");
    EXPECT_FALSE(Exists(kRunLog));

    oru_log_exit();
    oru_audit_log_exit();
    oru_sub_health_log_exit();
    oru_log_inner::TEST_reset();
    inited_ = false;
    std::filesystem::remove_all(root_ + "/var/log/oam/uvo/run");
    std::filesystem::create_directories(root_ + "/var/log/oam/uvo/run");
  }
}

// A tick that fired before the logs were closed and gets to its work after the close (the first tick,
// a second into a start that was refused meanwhile) leaves the files as the close wrote them: whoever
// reads them once the agent has ended finds every line where it stays.
TEST_F(LogTickTest, TickAfterTheCloseLeavesTheFilesAlone) {
  Init();
  ORU_LOG(ORU_LOG_ERROR, "last line");
  oru_log_exit();
  const std::string closed = ReadFile(kRunLog);
  ASSERT_NE(closed.find("last line"), std::string::npos) << closed;
  ORU_LOG(ORU_LOG_ERROR, "a thread's line after the close");
  oru_log_flush_file_check(nullptr);  // a separation was due
  EXPECT_TRUE(FilesStartingWith("/var/log/oam/uvo/run", "log-UVO-norvane_agent.log.").empty());
  EXPECT_EQ(ReadFile(kRunLog), closed);
  // A new start opens the log to the tick again.
  oru_log_inner::TEST_reset();
  Init();
  oru_log_flush_file_check(nullptr);
  EXPECT_EQ(FilesStartingWith("/var/log/oam/uvo/run", "log-UVO-norvane_agent.log.").size(), 1u);
}

TEST_F(LogTickTest, SeparationRenamesAllThreeLogs) {
  Init();
  oru_sub_health_log(ORU_LOG_ERROR, "[%s,%d] %s:sub", "s.cpp", 1, "f");
  oru_audit_log(" audit line");
  oru_log_flush_file_check(nullptr);
  EXPECT_EQ(FilesStartingWith("/var/log/oam/uvo/run", "log-UVO-norvane_agent_subhealth.log.").size(), 1u);
  auto audit = FilesStartingWith("/var/log/oam/uvo/audit", "log-UVO-oru_audit.log.");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_NE(ReadFile("/var/log/oam/uvo/audit/" + audit[0]).find(" audit line"), std::string::npos);
  // The audit file is opened anew at once and begins with the version line.
  EXPECT_EQ(ReadFile(kAuditLog).rfind("Norvane Agent: version=", 0), 0u);
}

TEST_F(LogTickTest, SlowerFlushPeriodKeepsLinesBuffered) {
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "ds_log_fflush_interval=1500\n");
  Init();
  oru_log_flush_file_check(nullptr);  // tick 1: separation only (1000 < 1500)
  ORU_LOG(ORU_LOG_ERROR, "between flushes");
  EXPECT_EQ(ReadFile(kRunLog).find("between flushes"), std::string::npos);
  oru_log_flush_file_check(nullptr);  // tick 2: flush
  EXPECT_NE(ReadFile(kRunLog).find("between flushes"), std::string::npos);
}

// An idle agent ticks every second: a flush with nothing new must not open, write or sync a log
// file (a flush that did would bring the file back after it was removed).
TEST_F(LogTickTest, FlushWithNothingBufferedWritesNothing) {
  Init();
  oru_log_flush_file_check(nullptr);  // separation; the new run log's version line is buffered
  ORU_LOG(ORU_LOG_ERROR, "run line");
  oru_sub_health_log(ORU_LOG_ERROR, "[%s,%d] %s:sub", "s.cpp", 1, "f");
  oru_log_flush_file_check(nullptr);
  ASSERT_NE(ReadFile(kRunLog).find("run line"), std::string::npos);
  ASSERT_NE(ReadFile(kSubHealthLog).find(":sub"), std::string::npos);
  std::filesystem::remove(root_ + kRunLog);
  std::filesystem::remove(root_ + kSubHealthLog);
  for (int tick = 0; tick < 3; ++tick) oru_log_flush_file_check(nullptr);
  EXPECT_FALSE(Exists(kRunLog));
  EXPECT_FALSE(Exists(kSubHealthLog));
  // The next line is written at the next flush.
  oru_sub_health_log(ORU_LOG_ERROR, "[%s,%d] %s:later", "s.cpp", 1, "f");
  oru_log_flush_file_check(nullptr);
  EXPECT_NE(ReadFile(kSubHealthLog).find(":later"), std::string::npos);
  EXPECT_FALSE(Exists(kRunLog));
}

TEST_F(LogTickTest, TickDoesNothingWhileTheLockIsHeldElsewhere) {
  Init();
  ORU_LOG(ORU_LOG_ERROR, "waiting line");
  int before = norvane_agent_logger.oru_log_fflush_time;
  {
    LockHeldElsewhere hold(&norvane_agent_logger.oru_log_lock);
    oru_log_flush_file_check(nullptr);
  }
  EXPECT_EQ(norvane_agent_logger.oru_log_fflush_time, before);
  EXPECT_FALSE(Exists(kRunLog));
}

TEST_F(LogTickTest, BackupsCallTheHandlerScript) {
  InstallHandlerScript();
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "oru_log_back_up_switch=1\n");
  Init();
  oru_log_flush_file_check(nullptr);
  std::vector<std::string> calls = Lines(ReadFile("/calls"));
  ASSERT_EQ(calls.size(), 2u) << ReadFile("/calls");
  EXPECT_TRUE(Like(calls[0], "log_backup " LOG_TIME_TEXT " #*")) << calls[0];
  EXPECT_TRUE(Like(calls[1], "oru_audit_log_backup " LOG_TIME_TEXT)) << calls[1];
}

TEST_F(LogTickTest, RunLogBackupOnlyWhenSwitchedOn) {
  InstallHandlerScript();
  Init();
  oru_log_flush_file_check(nullptr);
  std::vector<std::string> calls = Lines(ReadFile("/calls"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("oru_audit_log_backup ", 0), 0u);
}

// Over 200 s on the timer service's fake clock, with a separation every minute and three lines: the
// tick writes each line at the second after it and separates every 60 s, its counters at every wake as
// a tick each second would have left them, while the timer wakes for those seconds and the flood
// table's sweeps (every tenth second while it holds the lines' sites) instead of every second.
TEST_F(LogTickTest, SleepsThroughQuietSecondsKeepingFlushesAndSeparations) {
  InstallHandlerScript();
  WriteFile("/opt/kelvane/agent/conf/log.cfg",
            "oru_log_level=1\nflow_control=1\nds_log_fflush_interval=500\nds_log_separate_inerval=1\n");
  WriteFile("/opt/kelvane/agent/conf/norvane_agent_conf", "server_log_backup_interval=1\n");
  constexpr nrv_s64 kSecond = 1'000'000;
  agent_nrv_timer_TEST_set_clock(TickFakeNow);
  g_tick_fake_now_us = 3'000'000'000'000;
  agent_nrv_timer_agent_tick_trig();  // the first step collapses to one tick: start from it
  const nrv_s64 start = g_tick_fake_now_us;
  Init();  // the first tick falls due a second from now
  ASSERT_EQ(norvane_agent_logger.oru_log_separate_interval, 60000);

  struct Line {
    nrv_s64 at;
    const char *text;
  };
  const Line lines[] = {{5 * kSecond + kSecond / 2, "line one"},
                        {37 * kSecond + kSecond / 2, "line two"},
                        {150 * kSecond + kSecond / 2, "line three"}};
  size_t logged = 0;
  std::map<std::string, int> written_at;
  std::vector<int> wakes, separations;
  for (;;) {
    const nrv_s64 next = g_tick_fake_now_us + agent_nrv_timer_idle_wait_us();
    if (logged < std::size(lines) && start + lines[logged].at < next) {
      g_tick_fake_now_us = start + lines[logged].at;
      ORU_LOG(ORU_LOG_ERROR, "%s", lines[logged].text);
      ++logged;
      continue;
    }
    if (next > start + 200 * kSecond) break;
    g_tick_fake_now_us = next;
    agent_nrv_timer_agent_tick_trig();
    const int second = static_cast<int>((g_tick_fake_now_us - start) / kSecond);
    ASSERT_EQ((g_tick_fake_now_us - start) % kSecond, 0);
    wakes.push_back(second);
    SCOPED_TRACE(second);
    EXPECT_EQ(norvane_agent_logger.oru_log_serparate_time, (second - 1) % 60 * 1000);
    if (norvane_agent_logger.oru_log_serparate_time == 0) separations.push_back(second);
    const std::string text = ReadFile(kRunLog);
    for (size_t i = 0; i < logged; ++i) {
      if (written_at.count(lines[i].text) == 0 && text.find(lines[i].text) != std::string::npos) {
        written_at[lines[i].text] = second;
      }
    }
  }
  agent_nrv_timer_TEST_set_clock(nullptr);
  EXPECT_EQ(separations, (std::vector<int>{1, 61, 121, 181}));
  EXPECT_EQ(written_at, (std::map<std::string, int>{{"line one", 6}, {"line two", 38}, {"line three", 151}}));
  EXPECT_LT(wakes.size(), 40u) << wakes.size() << " wakes";
}

}  // namespace
