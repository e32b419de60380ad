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
    oru_tvuc_log_sink(c.func, 67, "cannot listen on 127.0.0.1:10517: Address already in use");
    char reason[128];
    ASSERT_TRUE(oru_log_reason(reason, sizeof reason));
    EXPECT_STREQ("cannot listen on 127.0.0.1:10517: Address already in use", reason);
    const std::string last = Lines(FlushedRunLog()).back();
    EXPECT_TRUE(Like(last, std::string("*[ERROR] [#*] ") + c.site + "cannot listen on 127.0.0.1:10517: *")) << last;
  }
}

}  // namespace
