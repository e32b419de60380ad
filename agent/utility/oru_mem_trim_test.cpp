#include "utility/oru_mem_trim.h"

#include <gtest/gtest.h>

namespace {

// A gate on a fake clock: a burst is 3 held at once, over after 100 ms without a new one, trims 1000 ms apart.
struct Gate : oru_mem_trim_gate {
  Gate() {
    burst = 3;
    quiet_ms = 100;
    gap_ms = 1000;
  }
};

TEST(MemTrimGate, OnceAfterABurstEndsAndIsQuiet) {
  Gate g;
  for (int held = 1; held <= 5; ++held) g.Admitted(held, 10);
  EXPECT_FALSE(g.Due(5, 500)) << "connections still held";
  EXPECT_FALSE(g.Due(0, 50)) << "the burst may go on";
  EXPECT_TRUE(g.Due(0, 110));
  EXPECT_FALSE(g.Due(0, 5000)) << "the burst was given back already";
}

TEST(MemTrimGate, ConnectionsOneAtATimeAreNoBurst) {
  Gate g;
  for (int64_t t = 0; t < 10000; t += 10) g.Admitted(1, t);
  EXPECT_FALSE(g.Due(0, 20000));
  g.Admitted(2, 20000);
  EXPECT_FALSE(g.Due(0, 30000));
}

TEST(MemTrimGate, BurstsCloserThanTheGapWaitForIt) {
  Gate g;
  g.Admitted(3, 0);
  ASSERT_TRUE(g.Due(0, 100));
  g.Admitted(4, 200);
  EXPECT_FALSE(g.Due(0, 400)) << "within the gap";
  EXPECT_TRUE(g.Due(0, 1100)) << "the second burst is given back once the gap passed";
  EXPECT_FALSE(g.Due(0, 2500));
}

}  // namespace
