// The ports' share of the descriptors: within the limit with the part kept, root's room kept in every
// port, the full bounds where the limit leaves room, and a short limit said once at the start.
#include <sys/resource.h>

#include <string>

#include <gtest/gtest.h>

#include "core/agent_fd_budget.h"
#include "core/agent_shares.h"
#include "core/fd_limit_test_support.h"
#include "utility/oru_test_support.h"

namespace {

// The agent's ports at their full bounds (program/program_wiring.cpp names them).
nrv_core::fd_wants AgentWants() {
  nrv_core::fd_wants w;
  w.mgmt = nrv_core::kMgmtFullBound;
  w.devmon = {864, 288};
  w.components = {288, 96};
  return w;
}

struct Row {
  long limit;
  long kept, mgmt, devmon, devmon_reserve, components, components_reserve;
};

TEST(FdBudget, ThePortsAndThePartKeptFitTheLimitAndKeepRootsRoom) {
  const Row rows[] = {
      // The node's own processes' ports keep their full bounds while the management ports keep half.
      {10240, 1024, 8064, 864, 288, 288, 96},
      {4096, 1024, 1920, 864, 288, 288, 96},
      // Below that, half the room each.
      {2048, 512, 768, 576, 192, 192, 64},
      {1024, 256, 384, 288, 96, 96, 32},
      {256, 128, 64, 48, 16, 16, 5},
      {100, 50, 26, 18, 6, 6, 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.limit);
    const nrv_core::fd_budget b = nrv_core::fd_budget_for(r.limit, AgentWants());
    EXPECT_FALSE(b.full);
    EXPECT_EQ(r.limit, b.limit);
    EXPECT_EQ(r.kept, b.kept);
    EXPECT_EQ(r.mgmt, b.mgmt);
    EXPECT_EQ(r.devmon, b.devmon.bound);
    EXPECT_EQ(r.devmon_reserve, b.devmon.reserve);
    EXPECT_EQ(r.components, b.components.bound);
    EXPECT_EQ(r.components_reserve, b.components.reserve);
    EXPECT_LE(b.mgmt + b.devmon.bound + b.components.bound + b.kept, r.limit);
    // Root's and the agent user's room in each port, which no other user takes.
    const nrv_core::mgmt_shares s = nrv_core::mgmt_shares_of(b.mgmt, 25);
    EXPECT_GE(s.bound - s.others_max, 1);
    EXPECT_GE(b.devmon.reserve, 1);
    EXPECT_LT(b.devmon.reserve, b.devmon.bound);
    EXPECT_GE(b.components.reserve, 1);
    EXPECT_LT(b.components.reserve, b.components.bound);
  }
}

TEST(FdBudget, EveryPortHasItsFullBoundWhereTheLimitLeavesRoom) {
  const nrv_core::fd_wants w = AgentWants();
  EXPECT_EQ(9216 + 864 + 288 + 1024, nrv_core::fd_budget_wanted(w));
  for (long limit : {0L, 11392L, 65536L, 1L << 40}) {
    SCOPED_TRACE(limit);
    const nrv_core::fd_budget b = nrv_core::fd_budget_for(limit, w);
    EXPECT_TRUE(b.full);
    EXPECT_EQ(9216, b.mgmt);
    EXPECT_EQ(864, b.devmon.bound);
    EXPECT_EQ(288, b.devmon.reserve);
    EXPECT_EQ(288, b.components.bound);
    EXPECT_EQ(96, b.components.reserve);
  }
  EXPECT_FALSE(nrv_core::fd_budget_for(11391, w).full);
  // A process without the other ports: the management ports alone.
  nrv_core::fd_wants alone;
  alone.mgmt = nrv_core::kMgmtFullBound;
  EXPECT_EQ(9216, nrv_core::fd_budget_for(10240, alone).mgmt);
  EXPECT_EQ(3072, nrv_core::fd_budget_for(4096, alone).mgmt);
  EXPECT_EQ(0, nrv_core::fd_budget_for(4096, alone).devmon.bound);
}

using nrv_core_test::SoftLimit;

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FdBudget, AShortLimitIsSaidOnceAtTheStartNamingEachBound) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  nrv_core::TEST_set_fd_budget(nullptr);
  {
    SoftLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    const nrv_core::fd_budget b = nrv_core::fd_budget_start(AgentWants());
    EXPECT_EQ(384, b.mgmt);
    EXPECT_EQ(384, nrv_core::fd_budget_start(AgentWants()).mgmt);
  }
  // Sized at the start: a limit raised later changes nothing.
  EXPECT_EQ(288, nrv_core::fd_budget_now().devmon.bound);
  const std::string text = log.Text();
  EXPECT_EQ(1u, Count(text, "open files limit 1024 is below the 11392")) << text;
  EXPECT_EQ(1u, Count(text, "[WARN]")) << text;
  for (const char *said : {"management ports 384 of 9216", "device monitor port 288 of 864",
                           "components' port 96 of 288", "256 kept for files, logs and links"}) {
    EXPECT_NE(std::string::npos, text.find(said)) << said << "\n" << text;
  }
  nrv_core::TEST_set_fd_budget(nullptr);

  // Room for every full bound: nothing said.
  (void)nrv_core::fd_budget_start(AgentWants());
  if (nrv_core::fd_soft_limit() == 0 || nrv_core::fd_soft_limit() >= nrv_core::fd_budget_wanted(AgentWants())) {
    EXPECT_EQ(1u, Count(log.Text(), "[WARN]"));
  }
  nrv_core::TEST_set_fd_budget(nullptr);
}

}  // namespace
