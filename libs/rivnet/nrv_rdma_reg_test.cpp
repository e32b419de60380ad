// The message library's registered-memory table: refusals and overlap.
#include "nrv_rdma_reg.h"

#include <gtest/gtest.h>

namespace {

TEST(RdmaRegistration, RangesNeverOverlap) {
  nrv_rdma_mem_deregister_all();
  static char mem[8192];
  struct Case {
    uint64_t at, len;
    int rc;
  } cases[] = {
      {1000, 1000, 0},
      {2000, 10, 0},    // touching the first
      {500, 501, -1},   // runs into the first
      {1999, 2, -1},    // straddles both
      {1500, 10, -1},   // inside the first
      {0, 0, -1},       // empty
      {4000, 4000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(c.rc, nrv_rdma_mem_register(mem + c.at, c.len));
  }
  EXPECT_EQ(-1, nrv_rdma_mem_register(nullptr, 4096));
  EXPECT_EQ(3u, nrv_rdma_mem_registered_count());
  EXPECT_EQ(1, nrv_rdma_mem_is_registered(mem + 1500, 500));
  EXPECT_EQ(0, nrv_rdma_mem_is_registered(mem + 1500, 600));  // runs past the first range
  EXPECT_EQ(0, nrv_rdma_mem_is_registered(mem + 3000, 1));
  nrv_rdma_mem_deregister_all();
  EXPECT_EQ(0u, nrv_rdma_mem_registered_count());
}

}  // namespace
