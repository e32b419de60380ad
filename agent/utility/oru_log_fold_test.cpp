#include "utility/oru_log_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utility/oru_log_test_fixture.h"

namespace {

class LogFoldTest : public LogFixture {
 protected:
  // The lines of the run log after its version line.
  std::vector<std::string> LoggedLines() {
    std::vector<std::string> lines = Lines(FlushedRunLog());
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
};

void FoldThree() {
  OruLogFold fold = ORU_LOG_FOLD(ORU_LOG_WARN, "slots:", ",");
  for (int slot : {19, 20, 21}) fold.Add(" %d", slot);
}

TEST_F(LogFoldTest, ItemsAreOneLineAtTheSiteThatMadeTheFold) {
  Init();
  FoldThree();
  { OruLogFold nothing = ORU_LOG_FOLD(ORU_LOG_INFO, "never:", ","); }  // no item, no line
  std::vector<std::string> lines = LoggedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Like(lines[0], LOG_STAMP "  [WARN] [*] [oru_log_fold_test.cpp,#*] FoldThree:slots: 19, 20, 21"))
      << lines[0];
}

// A list longer than a line holds goes on in further lines, each with the head; no item is cut or lost,
// and Write() ends a line early.
TEST_F(LogFoldTest, LongListsGoOnInFurtherLinesWithoutCuttingAnItem) {
  Init();
  const std::string item(90, 'x');
  {
    OruLogFold fold = ORU_LOG_FOLD(ORU_LOG_INFO, "head:", " | ");
    for (int i = 0; i < 30; ++i) fold.Add("%02d%s", i, item.c_str());
    fold.Write();
    fold.Add("last");
  }
  std::vector<std::string> lines = LoggedLines();
  ASSERT_GE(lines.size(), 4u);
  int next = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(lines[i].size() + 1, static_cast<size_t>(ORU_LOG_LINE_MAX));
    const size_t head = lines[i].find("head:");
    ASSERT_NE(head, std::string::npos) << lines[i];
    std::string rest = lines[i].substr(head + 5);
    if (i + 1 == lines.size()) {
      EXPECT_EQ(rest, "last");
      continue;
    }
    for (size_t at = 0; at <= rest.size(); ++next) {
      const size_t bar = rest.find(" | ", at);
      const std::string got = rest.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
      char want[8];
      snprintf(want, sizeof(want), "%02d", next);
      EXPECT_EQ(got, want + item);
      if (bar == std::string::npos) break;
      at = bar + 3;
    }
    ++next;
  }
  EXPECT_EQ(next, 30);
}

// A warning or error written while a fold is the thread's pending one comes after the items held, and a
// failure's reason stays its first error line, not one after the items.
// An item longer than a line's room is never split between lines: it stands alone on its line, cut at
// the line's end, and the items around it keep lines of their own.
TEST_F(LogFoldTest, AnItemLongerThanALineStandsAloneAndIsCut) {
  Init();
  {
    OruLogFold fold = ORU_LOG_FOLD(ORU_LOG_INFO, "head:", ",");
    fold.Add("before");
    fold.Add("%s", std::string(2000, 'y').c_str());
    fold.Add("after");
  }
  std::vector<std::string> lines = LoggedLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("head:before")) << lines[0];
  EXPECT_EQ(lines[1].size() + 1, static_cast<size_t>(ORU_LOG_LINE_MAX)) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("head:" + std::string(lines[1].size() - lines[1].find("head:") - 5, 'y')))
      << lines[1];
  EXPECT_TRUE(lines[2].ends_with("head:after")) << lines[2];
}

TEST_F(LogFoldTest, APendingFoldIsWrittenBeforeAHigherLine) {
  Init();
  oru_log_reason_reset();
  {
    OruLogFold fold = ORU_LOG_FOLD(ORU_LOG_INFO, "read:", ",");
    OruLogFoldPending pending(fold);
    fold.Add(" a");
    ORU_LOG(ORU_LOG_DEBUG, "below the fold");
    ORU_LOG(ORU_LOG_ERROR, "cannot open the file");
    ORU_LOG(ORU_LOG_ERROR, "the row failed");
    fold.Add(" b");
  }
  char reason[ORU_LOG_LINE_MAX + 1];
  ASSERT_TRUE(oru_log_reason(reason, sizeof reason));
  EXPECT_STREQ(reason, "cannot open the file");
  std::vector<std::string> lines = LoggedLines();
  std::vector<std::string> seen;
  for (const std::string &l : lines) {
    for (const char *text : {"read: a", "read: b", "cannot open the file", "the row failed"}) {
      if (l.find(text) != std::string::npos) seen.push_back(text);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"read: a", "cannot open the file", "the row failed", "read: b"}));
}

}  // namespace
