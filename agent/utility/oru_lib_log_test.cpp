#include "utility/oru_lib_log.h"

#include <gtest/gtest.h>

#include <string>

#include "utility/oru_log_test_fixture.h"

namespace {

class LibLogTest : public LogFixture {};

// A message library line is an error of the run log, and a start it stops names its text as the cause,
// whatever form of the caller's name the library hands over.
TEST_F(LibLogTest, MessageLibraryLinesAreRunLogErrorsWithTheirTextAsTheCause) {
  Init();
  struct Case {
    const char *func;
    const char *site;
  };
  static constexpr Case kCases[] = {
      {"SetUpEndpoint<comm_endpoint_t<std::mutex> >", "[tvuc,67] SetUpEndpoint:"},
      {"nrv_cm::Adapter::Open", "[tvuc,67] Open:"},
      {"Accept", "[tvuc,67] Accept:"},
      {"", "[tvuc,67] ?:"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.func);
    oru_log_reason_reset();
    oru_tvuc_log_sink(c.func, 67, false, "cannot listen on 127.0.0.1:10517: Address already in use");
    char reason[128];
    ASSERT_TRUE(oru_log_reason(reason, sizeof reason));
    EXPECT_STREQ("cannot listen on 127.0.0.1:10517: Address already in use", reason);
    const std::string last = Lines(FlushedRunLog()).back();
    EXPECT_TRUE(Like(last, std::string("*[ERROR] [#*] ") + c.site + "cannot listen on 127.0.0.1:10517: *")) << last;
  }
}

// A line the library marks for the debug level (a repeat of one said before) is a debug line of the run
// log: below the log's usual level it is not written.
TEST_F(LibLogTest, AMessageLibraryDebugLineIsARunLogDebugLine) {
  Init();
  oru_tvuc_log_sink("Connect", 390, true, "local port 10517: refused again");
  EXPECT_EQ(std::string::npos, FlushedRunLog().find("refused again"));
  norvane_agent_logger.oru_log_level = ORU_LOG_DEBUG;
  oru_tvuc_log_sink("Connect", 390, true, "local port 10517: refused again");
  const std::string last = Lines(FlushedRunLog()).back();
  EXPECT_TRUE(Like(last, "*[DEBUG] [#*] [tvuc,390] Connect:local port 10517: refused again")) << last;
}

// A destination the sandbox refuses is a warning of the run log the first time, naming the refused call's
// file, line and function; its repeats are debug lines, not written below the log's usual level.
TEST_F(LibLogTest, ADestinationRefusalIsAWarningOnceThenDebugLines) {
  Init();
  const char *const text =
      "192.0.2.2:10534 is not a loop-back address and NORVANE_ROOT is set (a sandbox, which reaches loop-back "
      "addresses only): no connection made";
  oru_dest_rule_log_sink("/src/libs/peerowner/outbound_check.cpp", 424, "outbound_connect_check", false, text);
  std::string last = Lines(FlushedRunLog()).back();
  EXPECT_TRUE(Like(last, std::string("*[WARN] [#*] [outbound_check.cpp,424] outbound_connect_check:") + text)) << last;
  oru_dest_rule_log_sink("/src/libs/peerowner/outbound_check.cpp", 424, "outbound_connect_check", true, "again");
  EXPECT_EQ(std::string::npos, FlushedRunLog().find("again"));
  norvane_agent_logger.oru_log_level = ORU_LOG_DEBUG;
  oru_dest_rule_log_sink("/src/libs/qorlin/qorlin.cpp", 182, "SendLocked", true, "again");
  last = Lines(FlushedRunLog()).back();
  EXPECT_TRUE(Like(last, "*[DEBUG] [#*] [qorlin.cpp,182] SendLocked:again")) << last;
}

}  // namespace
