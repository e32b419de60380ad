#include "utility/oru_peer_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "utility/oru_log.h"

namespace {

class PeerStateTest : public ::testing::Test {
 protected:
  void SetUp() override { oru_peer_TEST_reset(); }
  void TearDown() override { oru_peer_TEST_reset(); }
};

// A peer's story: away, away, back, away again; each change once at the line's own level.
TEST_F(PeerStateTest, FailuresKeepTheirLevelOncePerChange) {
  struct Step {
    bool reached;
    int want;  // level of a failure line, or 1/0 for "back" from oru_peer_reached
  };
  const Step story[] = {
      {false, ORU_LOG_ERROR}, {false, ORU_LOG_DEBUG}, {false, ORU_LOG_DEBUG}, {true, 1},
      {true, 0},              {false, ORU_LOG_ERROR}, {false, ORU_LOG_DEBUG}, {true, 1},
  };
  int i = 0;
  for (const Step &s : story) {
    SCOPED_TRACE(i++);
    if (s.reached) {
      EXPECT_EQ(s.want == 1, oru_peer_reached("vbs 127.0.0.1:10200"));
    } else {
      EXPECT_EQ(s.want, oru_peer_failed("vbs 127.0.0.1:10200", ORU_LOG_ERROR));
    }
  }
  // A peer never tried is not "back"; another peer has a state of its own.
  EXPECT_FALSE(oru_peer_reached("dev_mon"));
  EXPECT_EQ(ORU_LOG_ERROR, oru_peer_failed("127.0.0.1:10300", ORU_LOG_ERROR));
  EXPECT_EQ(ORU_LOG_WARN, oru_peer_failed("127.0.0.1:10400", ORU_LOG_WARN));
}

// The lines that carry a failure up its callers: each site once per change of the peer behind this
// thread's latest failed try; another thread's tries are its own.
TEST_F(PeerStateTest, EchoLinesOncePerSiteAndChange) {
  EXPECT_EQ(ORU_LOG_ERROR, oru_peer_echo_level(ORU_LOG_ERROR, "caller.cpp:1"));  // no failed try yet
  (void)oru_peer_failed("a", ORU_LOG_ERROR);
  EXPECT_EQ(ORU_LOG_ERROR, oru_peer_echo_level(ORU_LOG_ERROR, "caller.cpp:1"));
  EXPECT_EQ(ORU_LOG_ERROR, oru_peer_echo_level(ORU_LOG_ERROR, "caller.cpp:2"));
  (void)oru_peer_failed("a", ORU_LOG_ERROR);  // the next try, still away
  EXPECT_EQ(ORU_LOG_DEBUG, oru_peer_echo_level(ORU_LOG_ERROR, "caller.cpp:1"));
  EXPECT_EQ(ORU_LOG_DEBUG, oru_peer_echo_level(ORU_LOG_ERROR, "caller.cpp:2"));
  int other = -1;
  std::thread([&] { other = oru_peer_echo_level(ORU_LOG_ERROR, "caller.cpp:1"); }).join();
  EXPECT_EQ(ORU_LOG_ERROR, other);
  // Another peer's failure through the same site is a line of its own.
  (void)oru_peer_failed("b", ORU_LOG_ERROR);
  EXPECT_EQ(ORU_LOG_ERROR, oru_peer_echo_level(ORU_LOG_ERROR, "caller.cpp:1"));
  // Back, then away again: said again.
  EXPECT_TRUE(oru_peer_reached("a"));
  EXPECT_EQ(ORU_LOG_WARN, oru_peer_echo_level(ORU_LOG_WARN, "caller.cpp:1"));
  (void)oru_peer_failed("a", ORU_LOG_ERROR);
  EXPECT_EQ(ORU_LOG_ERROR, oru_peer_echo_level(ORU_LOG_ERROR, "caller.cpp:1"));
  // A new try that has not failed yet leaves the lines at their level.
  oru_peer_try();
  EXPECT_EQ(ORU_LOG_ERROR, oru_peer_echo_level(ORU_LOG_ERROR, "caller.cpp:1"));
}

TEST(RetryDelay, DoublesToTheCeiling) {
  const struct {
    unsigned failures, base, ceiling, want;
  } cases[] = {
      {0, 500, 5000, 500},  {1, 500, 5000, 1000},  {3, 500, 5000, 4000},     {4, 500, 5000, 5000},
      {40, 500, 5000, 5000}, {2, 1, 10, 4},         {5, 3000000000u, 4000000000u, 4000000000u},
      {1, 500, 500, 500},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.want, oru_retry_delay(c.failures, c.base, c.ceiling)) << c.failures << " " << c.base;
  }
}

}  // namespace
