#include "root_log.h"

#include <string.h>

#include <filesystem>

#include <string>
#include <thread>
#include <vector>

#include "root_path.h"
#include "test_support.h"

namespace {

using namespace sorrelin_test;

class RootLogTest : public SorrelinTest {
 protected:
  void SetUp() override { ASSERT_EQ(0, InitRootLog()); }
  std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(text.substr(start, nl - start));
    return out;
  }
};

TEST_F(RootLogTest, LineLayoutAndTags) {
  struct Case {
    int level;
    const char *tag;
  };
  constexpr Case kCases[] = {{1, "  [INFO] ["}, {2, "  [WARN] ["}, {3, " [ERROR] ["}, {7, " [ERROR] ["}};
  for (const Case &c : kCases) ROOT_LogText(c.level, "level %d", c.level);
  ROOT_LogText(ROOT_LOG_DEBUG, "never");
  std::vector<std::string> lines = Lines(RunLog());
  ASSERT_EQ(4u, lines.size()) << RunLog();
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // "[YYYY-MM-DD HH:MM:SS:mmm]" then the tag right-aligned in 7 characters.
    EXPECT_EQ('[', lines[i][0]);
    EXPECT_EQ(']', lines[i][24]);
    EXPECT_EQ(std::string(kCases[i].tag), lines[i].substr(25, strlen(kCases[i].tag)));
    EXPECT_NE(std::string::npos, lines[i].find("] level " + std::to_string(kCases[i].level)));
  }
}

TEST_F(RootLogTest, LineFeedsBecomeTabsAndOverlongLinesAreDropped) {
  ROOT_LogText(ROOT_LOG_INFO, "a\nb\rc");
  std::string huge(1100, 'x');
  ROOT_LogText(ROOT_LOG_INFO, "%s", huge.c_str());
  std::vector<std::string> lines = Lines(RunLog());
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("a\tb\tc"));
  // The longest message that fits makes a line of exactly 1024 bytes with its line feed.
  std::string probe = RunLog();
  size_t prefix = probe.find("a\tb") ;
  std::string fits(1023 - prefix, 'y');
  ROOT_LogText(ROOT_LOG_INFO, "%s", fits.c_str());
  ROOT_LogText(ROOT_LOG_INFO, "%sz", fits.c_str());
  lines = Lines(RunLog());
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(1023u, lines[1].size());
}

TEST_F(RootLogTest, RunLogOverOneMebibyteStartsAgain) {
  WriteFile(root_.Path(ROOT_RUN_LOG_FILE), std::string(1048577, 'o'), 0600);
  ROOT_LogText(ROOT_LOG_INFO, "fresh");
  std::vector<std::string> lines = Lines(RunLog());
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("fresh"));
}

TEST_F(RootLogTest, AlarmLogTakesEveryLevel) {
  AlarmLog(ROOT_LOG_DEBUG, "dbg %d", 1);
  EXPECT_NE(std::string::npos, AlarmLogText().find(" [DEBUG] ["));
  EXPECT_NE(std::string::npos, AlarmLogText().find("dbg 1\n"));
  std::filesystem::remove_all(root_.Path("/OLX"));
  AlarmLog(ROOT_LOG_WARN, "lost");
  EXPECT_TRUE(RunLogHas("open file failed"));
}

TEST_F(RootLogTest, ConcurrentWritersNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) ROOT_LogText(ROOT_LOG_INFO, "writer %d line %d end", t, i);
    });
  }
  for (auto &th : threads) th.join();
  for (const std::string &line : Lines(RunLog())) {
    SCOPED_TRACE(line);
    EXPECT_EQ('[', line[0]);
    EXPECT_EQ(line.find("writer"), line.rfind("writer"));
    EXPECT_EQ(line.size() - 3, line.find("end"));
  }
}

}  // namespace
