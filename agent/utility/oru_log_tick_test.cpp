#include "utility/oru_log_tick.h"

#include <gtest/gtest.h>

#include <string>

#include "utility/oru_log_test_fixture.h"

namespace {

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

}  // namespace
