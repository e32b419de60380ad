// Debug-command output belongs to the thread that runs the command.
#include "dbg.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(Dbg, PrintsReachTheCallingThreadsOutputOnly) {
  DBG_Print("dropped %d\n", 1);  // no output: nothing happens
  dbg::OutputCapture outer;
  DBG_Print("a=%d ", 1);
  std::string other_thread;
  std::thread([&] {
    dbg::OutputCapture mine;
    DBG_PrintBuf("from the other thread");
    other_thread = mine.text();
  }).join();
  {
    dbg::OutputCapture inner;
    DBG_PrintBuf("%s", std::string(2000, 'x').c_str());  // beyond the small buffer
    EXPECT_EQ(2000u, inner.text().size());
  }
  DBG_PrintBuf("b=%s\n", "two");
  EXPECT_EQ("a=1 b=two\n", outer.text());
  EXPECT_EQ("from the other thread", other_thread);
}

}  // namespace
