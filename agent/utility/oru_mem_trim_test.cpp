#include "utility/oru_mem_trim.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "utility/nrv_req.h"

namespace {

// A gate on a fake clock: a burst is 3 held at once, over after 100 ms without a new one; 1000 bytes of
// request buffers freed are worth a trim; trims 1000 ms apart.
struct Gate : oru_mem_trim_gate {
  Gate() {
    burst = 3;
    quiet_ms = 100;
    gap_ms = 1000;
    freed_bytes = 1000;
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

// A few large bodies, no burst: the memory goes back once enough was freed, whether connections are
// held or come steadily, and never twice within the gap; what was freed within it waits for the next.
TEST(MemTrimGate, LargeRequestBuffersFreedAreGivenBackAtMostOncePerGap) {
  struct Step {
    const char *what;
    size_t freed;  // bytes freed just before the look
    int held;
    int64_t now_ms;
    oru_mem_trim_why want;
  };
  static constexpr Step kSteps[] = {
      {"small requests", 600, 0, 10, ORU_MEM_TRIM_NONE},
      {"enough freed", 500, 0, 20, ORU_MEM_TRIM_FREED},
      {"a large body within the gap", 5000, 0, 500, ORU_MEM_TRIM_NONE},
      {"the gap passed, connections held", 0, 2, 1020, ORU_MEM_TRIM_FREED},
      {"nothing freed since", 0, 0, 5000, ORU_MEM_TRIM_NONE},
      {"freed again", 1000, 0, 5001, ORU_MEM_TRIM_FREED},
  };
  Gate g;
  for (const Step &s : kSteps) {
    SCOPED_TRACE(s.what);
    g.Admitted(1, s.now_ms);  // a client that keeps coming: never quiet
    g.Freed(s.freed);
    EXPECT_EQ(s.want, g.Due(s.held, s.now_ms));
  }
}

// A request's body freed with its record counts for the management ports' gate.
TEST(MemTrimGate, ARequestBodyFreedWithItsRecordCountsForTheManagementPorts) {
  oru_mem_trim_gate &g = oru_mgmt_trim_gate();
  const int64_t t0 = 1LL << 40;  // past any other look at the shared gate
  (void)g.Due(0, t0);            // whatever was there before is given back or stays below
  const int64_t later = t0 + g.gap_ms;
  ASSERT_EQ(ORU_MEM_TRIM_NONE, g.Due(0, later));
  auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
  ASSERT_NE(nullptr, req);
  auto *body = static_cast<uint8_t *>(malloc(g.freed_bytes));
  ASSERT_NE(nullptr, body);
  req->length = static_cast<uint32_t>(g.freed_bytes);
  req->value = body;  // the record is packed: no reference to its fields
  norvane_agent_req_free(req);
  EXPECT_EQ(ORU_MEM_TRIM_FREED, g.Due(0, later));
}

}  // namespace
