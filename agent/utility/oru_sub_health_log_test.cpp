/*
 * Drives the sub-health log through its macro and checks what reaches its file and the run log.
 * Lines stay in memory until a flush, so most cases log, call Flushed and search the returned
 * text. Failures of the sub-health log itself are looked for in the run log. Each case calls Init
 * first, because the buffer doesn't exist before that.
 */
#include "utility/oru_sub_health_log.h"

#include <gtest/gtest.h>

#include <string>

#include "utility/oru_log_test_fixture.h"

namespace {

class SubHealthLogTest : public LogFixture {
 protected:
  std::string Flushed() {
    oru_write_sub_health_log_to_file();
    return ReadFile(kSubHealthLog);
  }
};

// The tag is padded to seven characters, hence two blanks before [WARN], and the CR and LF each
// become a tab.
TEST_F(SubHealthLogTest, LineLayoutWithUnsignedThreadId) {
  Init();
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "port %s down\r\nagain", "eth0");
  std::vector<std::string> lines = Lines(Flushed());
  ASSERT_EQ(lines.size(), 1u);
  std::string expected = std::string(LOG_STAMP "  [WARN] [") + std::to_string(static_cast<unsigned>(gettid())) +
                         "] [oru_sub_health_log_test.cpp,#*] TestBody:port eth0 down\t\tagain";
  EXPECT_TRUE(Like(lines[0], expected)) << lines[0];
}

// 1,100 characters exceed the 1,023 a line may hold, so not even a part may appear.
TEST_F(SubHealthLogTest, TooLongTextIsDroppedAndReported) {
  Init();
  std::string big(1100, 'z');
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s", big.c_str());
  EXPECT_EQ(Flushed().find("zzzz"), std::string::npos);
  EXPECT_NE(FlushedRunLog().find("generate log content failed"), std::string::npos);
}

// 200 lines of over 300 bytes make more than 60,000 bytes with no flush requested in between.
TEST_F(SubHealthLogTest, FloodLeavesMarkersAndNoSummary) {
  Init();
  std::string text(300, 'q');
  for (int i = 0; i < 200; ++i) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s", text.c_str());
  std::string out = Flushed();
  EXPECT_NE(out.find("\nflow controlled\n"), std::string::npos);
  EXPECT_EQ(out.find("[log entry]"), std::string::npos);
}

// A quarter hour without a sub-health line leaves no file to separate: that is no failure (a quiet
// node would log one every quarter hour), while a rename that fails is reported.
TEST_F(SubHealthLogTest, SeparationSkipsAMissingFileAndReportsAFailedRename) {
  Init();
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "one");
  // Called for its write: separation renames the file and leaves buffered text alone.
  Flushed();
  oru_sub_health_log_separate_file("2024-05-06_10-11-12");
  EXPECT_TRUE(Exists("/var/log/oam/uvo/run/log-UVO-norvane_agent_subhealth.log.2024-05-06_10-11-12"));
  EXPECT_FALSE(Exists(kSubHealthLog));
  oru_sub_health_log_separate_file("2024-05-06_10-26-12");  // nothing to rename
  EXPECT_EQ(FlushedRunLog().find("Failed to rename oldname="), std::string::npos);
  // The separated name taken by a folder that is not empty: the rename fails.
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "two");
  Flushed();
  const std::string taken = root_ + "/var/log/oam/uvo/run/log-UVO-norvane_agent_subhealth.log.2024-05-06_10-41-12";
  std::filesystem::create_directories(taken + "/inside");
  oru_sub_health_log_separate_file("2024-05-06_10-41-12");
  EXPECT_NE(FlushedRunLog().find("Failed to rename oldname="), std::string::npos);
  // A failed rename leaves the log under its own name.
  EXPECT_TRUE(Exists(kSubHealthLog));
}

TEST_F(SubHealthLogTest, ExitWritesWhatIsBuffered) {
  Init();
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "final");
  // No Flushed here, so the exit itself must do the writing.
  oru_sub_health_log_exit();
  EXPECT_NE(ReadFile(kSubHealthLog).find("final"), std::string::npos);
}

}  // namespace
