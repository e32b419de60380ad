// A refused key said at its level once per window, the rest at debug and counted.
#include "core/refusal_said.h"

#include <gtest/gtest.h>

#include "utility/oru_log.h"

namespace {

TEST(RefusalSaid, OncePerKeyAndWindowTheRestAtDebugCounted) {
  struct Step {
    int64_t key;
    long now_ms;
    int level;
    unsigned long since;
  };
  constexpr Step kSteps[] = {
      {1, 0, ORU_LOG_ERROR, 0},     {1, 5, ORU_LOG_DEBUG, 1},
      {2, 6, ORU_LOG_ERROR, 0},  // another key has a window of its own
      {1, 9999, ORU_LOG_DEBUG, 2},  {1, 10000, ORU_LOG_ERROR, 2},  // the window over: the count said
      {1, 10001, ORU_LOG_DEBUG, 1}, {2, 30000, ORU_LOG_ERROR, 0},
  };
  nrv_core::refusal_said said(10000);
  for (const Step &s : kSteps) {
    SCOPED_TRACE(std::to_string(s.key) + " at " + std::to_string(s.now_ms));
    const nrv_core::refusal_said::say got = said.next(s.key, s.now_ms, ORU_LOG_ERROR);
    EXPECT_EQ(s.level, got.level);
    EXPECT_EQ(s.since, got.since);
  }
}

}  // namespace
