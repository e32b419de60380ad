#include "utility/oru_log.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "utility/oru_log_flood.h"
#include "utility/oru_log_test_fixture.h"
#include "scoped_umask.h"

namespace {

class RunLogTest : public LogFixture {};

struct FormatCase {
  int level;
  const char *tag_field;  // the tag as it stands in seven columns
};

TEST_F(RunLogTest, LineLayoutPerLevel) {
  Init();
  norvane_agent_logger.oru_log_level = ORU_LOG_DEBUG;
  static constexpr FormatCase kCases[] = {
      {ORU_LOG_DEBUG, "[DEBUG]"}, {ORU_LOG_INFO, " [INFO]"}, {ORU_LOG_WARN, " [WARN]"},
      {ORU_LOG_ERROR, "[ERROR]"}, {7, "[ERROR]"},
  };
  for (const FormatCase &c : kCases) {
    SCOPED_TRACE(c.level);
    oru_log(c.level, "[%s,%d] %s:value %d", "a.cpp", 42, "fn", c.level);
    std::string text = FlushedRunLog();
    std::vector<std::string> lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    const std::string &last = lines.back();
    std::string expected = std::string(LOG_STAMP " ") + c.tag_field + " [" + std::to_string(gettid()) +
                           "] [a.cpp,42] fn:value " + std::to_string(c.level);
    EXPECT_TRUE(Like(last, expected)) << last << "\n" << expected;
  }
}

TEST_F(RunLogTest, LevelFilterDropsLinesBelowTheSetting) {
  Init();
  ORU_LOG(ORU_LOG_DEBUG, "hidden debug");
  ORU_LOG(ORU_LOG_INFO, "shown info");
  norvane_agent_logger.oru_log_level = 4;  // above error: silent
  ORU_LOG(ORU_LOG_ERROR, "silenced error");
  std::string text = FlushedRunLog();
  EXPECT_EQ(text.find("hidden debug"), std::string::npos);
  EXPECT_NE(text.find("shown info"), std::string::npos) << text;
  EXPECT_EQ(text.find("silenced error"), std::string::npos);
}

TEST_F(RunLogTest, FileStartsWithVersionLine) {
  Init();
  std::string text = FlushedRunLog();
  EXPECT_EQ(text.rfind("Norvane Agent: version=", 0), 0u) << text;
}

TEST_F(RunLogTest, LineEndsAndCarriageReturnsBecomeTabs) {
  Init();
  ORU_LOG(ORU_LOG_ERROR, "one\ntwo\r\nthree");
  std::vector<std::string> lines = Lines(FlushedRunLog());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("one\ttwo\t\tthree"), std::string::npos) << lines.back();
}

TEST_F(RunLogTest, LongMessageIsCutTo1023BytesWithLineFeed) {
  Init();
  std::string big(2000, 'x');
  ORU_LOG(ORU_LOG_ERROR, "%s", big.c_str());
  ORU_LOG(ORU_LOG_ERROR, "after");
  std::vector<std::string> lines = Lines(FlushedRunLog());
  ASSERT_GE(lines.size(), 3u);
  const std::string &cut = lines[lines.size() - 2];
  EXPECT_EQ(cut.size() + 1, static_cast<size_t>(ORU_LOG_LINE_MAX));
  EXPECT_EQ(cut.back(), 'x');
  EXPECT_NE(lines.back().find("after"), std::string::npos);
}

TEST_F(RunLogTest, FullBufferLeavesFlowControlMarkersWhenOn) {
  Init();
  // Distinct sites, so that no site is silenced; 64 KiB of lines into a 32 KiB block.
  std::string text(200, 'y');
  for (int i = 0; i < 320; ++i) oru_log(ORU_LOG_ERROR, "[%s,%d] %s:%s", "fill.cpp", i, "f", text.c_str());
  std::string out = FlushedRunLog();
  EXPECT_NE(out.find("\nflow controlled\n"), std::string::npos);
  EXPECT_LE(out.size(), static_cast<size_t>(ORU_LOG_BUF_SIZE));
  EXPECT_EQ(out.find("fill.cpp,319"), std::string::npos);  // lost: it did not fit
}

TEST_F(RunLogTest, FullBufferIsWrittenEarlyWhenFlowControlIsOff) {
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "flow_control=0\n");
  Init();
  EXPECT_EQ(g_flow_control, 0);
  std::string text(200, 'y');
  for (int i = 0; i < 320; ++i) oru_log(ORU_LOG_ERROR, "[%s,%d] %s:%s", "fill.cpp", i, "f", text.c_str());
  std::string out = FlushedRunLog();
  EXPECT_EQ(out.find("flow controlled"), std::string::npos);
  for (int i = 0; i < 320; ++i) {
    ASSERT_NE(out.find("[fill.cpp," + std::to_string(i) + "] f:"), std::string::npos) << i;
  }
}

TEST_F(RunLogTest, LogDirectoryRemovedAtRunTimeIsCreatedAgain) {
  const NrvScopedUmask mask(022);  // the folder's mode as made, not as the caller's umask narrows it
  Init();
  ORU_LOG(ORU_LOG_ERROR, "first");
  FlushedRunLog();
  std::filesystem::remove_all(root_ + "/var/log/oam/uvo/run");
  ORU_LOG(ORU_LOG_ERROR, "second");
  std::string out = FlushedRunLog();
  EXPECT_NE(out.find("second"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/var/log/oam/uvo/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat((root_ + kRunLog).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RunLogTest, FullBufferWithNoLogFolderToBeMadeEndsWithoutRecursing) {
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "flow_control=0\n");
  Init();
  // The whole log tree gone and its parent a file: the folder cannot be made, so each early write of
  // the full buffer fails and logs why.
  std::filesystem::remove_all(root_ + "/var/log");
  WriteFile("/var/log", "not a folder");
  std::string text(200, 'z');
  for (int i = 0; i < 700; ++i) oru_log(ORU_LOG_ERROR, "[%s,%d] %s:%s", "fill.cpp", i, "f", text.c_str());
  SUCCEED();  // the fault shows as a crash: a failing flush that calls itself until the stack runs out
  std::filesystem::remove(root_ + "/var/log");
}

// Many writers within the limits (distinct sites, flow control off so that no buffer overflow can
// drop): every line arrives whole, exactly once.
TEST_F(RunLogTest, ManyWriterThreadsLoseNoLine) {
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "flow_control=0\n");
  Init();
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      std::string file = "writer" + std::to_string(t) + ".cpp";
      for (int i = 0; i < kLines; ++i) oru_log(ORU_LOG_INFO, "[%s,%d] %s:payload-%d-%d", file.c_str(), i, "w", t, i);
    });
  }
  for (auto &w : writers) w.join();
  oru_log_exit();
  inited_ = false;
  oru_audit_log_exit();
  oru_sub_health_log_exit();
  std::set<std::string> seen;
  for (const std::string &line : Lines(ReadFile(kRunLog))) {
    size_t at = line.find("] w:payload-");
    if (at == std::string::npos) continue;
    EXPECT_TRUE(Like(line, LOG_STAMP "  [INFO] [#*] [writer#.cpp,#*] w:payload-#-#*")) << line;
    EXPECT_TRUE(seen.insert(line.substr(at)).second) << line;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(RunLogTest, ExitWritesWhatIsBuffered) {
  Init();
  ORU_LOG(ORU_LOG_ERROR, "last words");
  oru_log_exit();
  EXPECT_NE(ReadFile(kRunLog).find("last words"), std::string::npos);
}

TEST_F(RunLogTest, HexLogLayout) {
  Init();
  unsigned char bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i * 13);
  oru_hex_log(ORU_LOG_INFO, "h.cpp", 7, "dump", bytes, sizeof(bytes));
  std::string out = FlushedRunLog();
  size_t at = out.find("[h.cpp,7] dump:\n");
  ASSERT_NE(at, std::string::npos) << out;
  size_t start = out.rfind("\n[", at);
  std::string head = out.substr(start + 1, at + 16 - start - 1);
  EXPECT_TRUE(Like(head, "[####-##-## ##:##:##:#*] [INFO]  [#*] [h.cpp,7] dump:\n")) << head;
  std::string dump = out.substr(at + 16);
  EXPECT_EQ(dump.substr(0, 48), "00 0d 1a 27 34 41 4e 5b\t68 75 82 8f 9c a9 b6 c3\n");
  EXPECT_EQ(dump.substr(48), "d0 dd ea f7 \n");
}

TEST_F(RunLogTest, SignalVariantWritesSignalAndStack) {
  Init();
  FlushedRunLog();  // the variant writes into an existing folder only
  oru_log_in_signal_handler(11);
  std::string out = ReadFile(kRunLog);
  EXPECT_NE(out.find("Signal captured: 11\n"), std::string::npos);
  EXPECT_GT(Lines(out).size(), 2u);  // frames follow
}

TEST_F(RunLogTest, SignalVariantGivesUpWhenTheLockIsHeld) {
  Init();
  {
    LockHeldElsewhere hold(&norvane_agent_logger.oru_log_lock);
    oru_log_in_signal_handler(6);
  }
  EXPECT_EQ(ReadFile(kRunLog).find("Signal captured"), std::string::npos);
}

TEST_F(RunLogTest, WriterDropsLineWhenLockIsNotHadInTime) {
  Init();
  {
    LockHeldElsewhere hold(&norvane_agent_logger.oru_log_lock);
    ORU_LOG(ORU_LOG_ERROR, "never written");
  }
  EXPECT_EQ(FlushedRunLog().find("never written"), std::string::npos);
}

struct ConfCase {
  const char *name;
  const char *file;
  const char *key;
  int result;
  const char *value;
};

TEST_F(RunLogTest, OwnConfReader) {
  static constexpr ConfCase kCases[] = {
      {"plain", "a=1\nkey=value\n", "key", 0, "value"},
      {"blanks around equals not found", "key = value\n", "key", 1, nullptr},
      {"comment after blank", "key=value #note\n", "key", 0, "value"},
      {"comment without blank", "key=value#note\n", "key", 0, "value"},
      {"empty value", "key=\n", "key", 0, ""},
      {"empty value at end of file", "key=", "key", 0, ""},
      {"first line wins", "key=one\nkey=two\n", "key", 0, "one"},
      {"longer key is another key", "keyx=1\n", "key", 1, nullptr},
      {"key must start the line", " key=1\n", "key", 1, nullptr},
      {"tab ends value", "key=a\tb\n", "key", 0, "a"},
      {"missing", "other=1\n", "key", 1, nullptr},
  };
  for (const ConfCase &c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("/c.cfg", c.file);
    char *value = nullptr;
    int rc = oru_log_get_conf_var((root_ + "/c.cfg").c_str(), c.key, &value);
    EXPECT_EQ(rc, c.result);
    if (c.value != nullptr) {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.value);
    }
    free(value);
  }
  char *value = nullptr;
  EXPECT_EQ(oru_log_get_conf_var((root_ + "/none.cfg").c_str(), "key", &value), 1);
  EXPECT_EQ(oru_log_get_conf_var(nullptr, "key", &value), 1);
  EXPECT_EQ(oru_log_get_conf_var((root_ + "/c.cfg").c_str(), nullptr, &value), 1);
}

TEST_F(RunLogTest, ConfPathFollowsAgentDirectory) {
  char buf[256];
  ASSERT_EQ(DumpNorvaneAgentLogConfFilePath(buf, sizeof(buf)), 0);
  EXPECT_EQ(std::string(buf), root_ + "/opt/kelvane/agent/conf/log.cfg");
  char small[8];
  EXPECT_EQ(DumpNorvaneAgentLogConfFilePath(small, sizeof(small)), 500000);
}

TEST_F(RunLogTest, SettingsReadAtStart) {
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "oru_log_level=3\noru_log_back_up_switch=1\nflow_control=5\n");
  Init();
  EXPECT_EQ(norvane_agent_logger.oru_log_level, 3);
  EXPECT_EQ(norvane_agent_logger.oru_log_back_up_switch, 1);
  EXPECT_EQ(g_flow_control, 1);  // any non-zero value
}

// Missing, or not a whole number: the default, not the digits a value begins with.
TEST_F(RunLogTest, MissingSettingsTakeDefaults) {
  for (const char *text : {"", "oru_log_level=3x\noru_log_back_up_switch=1x\nflow_control=0x\n"}) {
    SCOPED_TRACE(text);
    WriteFile("/opt/kelvane/agent/conf/log.cfg", text);
    if (inited_) {  // a second start, as after an exit
      oru_log_exit();
      oru_audit_log_exit();
      oru_sub_health_log_exit();
    }
    Init();
    EXPECT_EQ(norvane_agent_logger.oru_log_level, ORU_LOG_INFO);
    EXPECT_EQ(norvane_agent_logger.oru_log_back_up_switch, 0);
    EXPECT_EQ(g_flow_control, 1);
  }
}

}  // namespace

namespace {

// What a stopped start-up tells its user: the cause that begins the last chain of error lines of the
// thread that watches, not an earlier error that was only reported, nor another thread's.
TEST_F(RunLogTest, ReasonIsTheFirstErrorOfTheLastChain) {
  Init();
  norvane_agent_logger.oru_log_level = ORU_LOG_DEBUG;
  struct Line {
    int level;
    const char *text;
    bool other_thread;
  };
  struct Case {
    const char *name;
    std::vector<Line> lines;
    const char *reason;  // nullptr: none
  };
  const Case cases[] = {
      {"nothing logged", {}, nullptr},
      {"only info", {{ORU_LOG_INFO, "step start", false}}, nullptr},
      {"one chain", {{ORU_LOG_ERROR, "open x failed", false}, {ORU_LOG_ERROR, "step failed", false}}, "open x failed"},
      {"an earlier error that was only reported",
       {{ORU_LOG_ERROR, "optional y missing", false},
        {ORU_LOG_INFO, "going on", false},
        {ORU_LOG_ERROR, "load z failed", false},
        {ORU_LOG_ERROR, "init failed", false}},
       "load z failed"},
      {"debug and warning lines stay inside a chain",
       {{ORU_LOG_ERROR, "open x failed", false},
        {ORU_LOG_DEBUG, "detail", false},
        {ORU_LOG_WARN, "falling back", false},
        {ORU_LOG_ERROR, "step failed", false}},
       "open x failed"},
      {"another thread's lines", {{ORU_LOG_ERROR, "elsewhere", true}, {ORU_LOG_INFO, "elsewhere", true}}, nullptr},
      {"another thread's info does not end the chain",
       {{ORU_LOG_ERROR, "open x failed", false},
        {ORU_LOG_INFO, "tick", true},
        {ORU_LOG_ERROR, "step failed", false}},
       "open x failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    oru_log_reason_reset();
    for (const Line &line : c.lines) {
      auto put = [&] { oru_log(line.level, "[%s,%d] %s:%s", "a.cpp", 7, "fn", line.text); };
      if (line.other_thread) {
        std::thread(put).join();
      } else {
        put();
      }
    }
    char reason[64] = "stale";
    EXPECT_EQ(c.reason != nullptr, oru_log_reason(reason, sizeof reason));
    EXPECT_STREQ(c.reason != nullptr ? c.reason : "", reason);
  }
  // A line too long for the caller's buffer is cut, not overrun.
  oru_log_reason_reset();
  ORU_LOG(ORU_LOG_ERROR, "%s", std::string(300, 'x').c_str());
  char small[8];
  EXPECT_TRUE(oru_log_reason(small, sizeof small));
  EXPECT_STREQ("xxxxxxx", small);
}

}  // namespace
