// The device monitor port's bound and shares at their real sizes: root's reserve, one map user's share,
// two map users' pool.
#include "devmon/devmon_bounds.h"

#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "core/agent_fd_budget.h"
#include "devmon/devmon_ctrl.h"

namespace devmon_bounds_test {

constexpr uint32_t kRoot = 0;
constexpr uint32_t kMapA = 65534;
constexpr uint32_t kMapB = 65533;
constexpr uint32_t kMapC = 65532;
constexpr uint32_t kShare = (DEVMON_MAX_CONNS - DEVMON_CONN_RESERVE) * DEVMON_PEER_SHARE / 100;

struct Step {
  const char *what;
  uint32_t uid;
  bool reserved;
  uint32_t count;       // connections tried
  uint32_t taken;       // of which taken
  devmon_take refused;  // why the rest are refused
};

// Runs the steps on one count in order.
void RunSteps(const Step *steps, size_t n) {
  devmon_conn_counts counts;
  for (size_t i = 0; i < n; ++i) {
    const Step &s = steps[i];
    SCOPED_TRACE(s.what);
    uint32_t taken = 0;
    for (uint32_t k = 0; k < s.count; ++k) {
      const devmon_take t = counts.Take(s.uid, s.reserved);
      if (t == devmon_take::kTaken) {
        ++taken;
      } else {
        EXPECT_EQ(static_cast<int>(s.refused), static_cast<int>(t)) << k;
      }
    }
    EXPECT_EQ(s.taken, taken);
  }
}

TEST(DevmonBounds, TwoMapUsersAtTheirShareLeaveRootItsReserve) {
  const Step steps[] = {
      {"a map user up to its share", kMapA, false, kShare + 5, kShare, devmon_take::kShare},
      {"a second map user up to its share", kMapB, false, kShare + 5, kShare, devmon_take::kShare},
      {"a third map user finds the pool taken", kMapC, false, 3, 0, devmon_take::kPool},
      {"root takes its whole reserve", kRoot, true, DEVMON_CONN_RESERVE, DEVMON_CONN_RESERVE, devmon_take::kTaken},
      {"then the bound holds root too", kRoot, true, 2, 0, devmon_take::kBound},
  };
  RunSteps(steps, std::size(steps));
}

TEST(DevmonBounds, AFullNodesProcessesFitUnderAnyAdmittedUser) {
  const Step map_user_alone[] = {
      {"a full node as one map user", kMapA, false, DEVMON_NODE_PEER_CONNS, DEVMON_NODE_PEER_CONNS, devmon_take::kTaken},
  };
  RunSteps(map_user_alone, std::size(map_user_alone));
  const Step root_beside_two[] = {
      {"map user A at its share", kMapA, false, kShare, kShare, devmon_take::kTaken},
      {"map user B at its share", kMapB, false, kShare, kShare, devmon_take::kTaken},
      {"a full node as root", kRoot, true, DEVMON_NODE_PEER_CONNS, DEVMON_NODE_PEER_CONNS, devmon_take::kTaken},
  };
  RunSteps(root_beside_two, std::size(root_beside_two));
}

TEST(DevmonBounds, AConnectionGivenBackMakesRoomForItsUser) {
  devmon_conn_counts counts(10, 4, 50);  // a pool of 6, a share of 3
  for (int i = 0; i < 3; ++i) ASSERT_EQ(devmon_take::kTaken, counts.Take(kMapA, false));
  EXPECT_EQ(devmon_take::kShare, counts.Take(kMapA, false));
  counts.GiveBack(kMapA, false);
  EXPECT_EQ(2u, counts.of(kMapA));
  EXPECT_EQ(devmon_take::kTaken, counts.Take(kMapA, false));
  for (int i = 0; i < 7; ++i) ASSERT_EQ(devmon_take::kTaken, counts.Take(kRoot, true));
  EXPECT_EQ(devmon_take::kBound, counts.Take(kRoot, true));
  counts.GiveBack(kRoot, true);
  EXPECT_EQ(9u, counts.open());
  EXPECT_EQ(devmon_take::kTaken, counts.Take(kRoot, true));
  // A give-back for a user that holds nothing changes nothing.
  counts.GiveBack(kMapC, false);
  EXPECT_EQ(10u, counts.open());
}

// The port's bound at the accept is its part of the agent's descriptors, root's reserve shrunk with it:
// two map users fill the pool, root still takes its reserve and nothing past the bound.
TEST(DevmonBounds, TheBoundIsTheMonitorPortsPartOfTheDescriptors) {
  if (geteuid() == kMapA || geteuid() == kMapB) GTEST_SKIP() << "the map users stand for users other than the agent's";
  nrv_core::fd_budget b;
  b.devmon = {24, 8};  // a pool of 16, a share of 8
  nrv_core::TEST_set_fd_budget(&b);
  TEST_devmon_conn_counts_reset();
  std::vector<nrv_client_node> nodes(40);
  size_t next = 0;
  auto take = [&](uint32_t uid, int tries) {
    int taken = 0;
    for (int i = 0; i < tries && next < nodes.size(); ++i) {
      nrv_client_node &cn = nodes[next++];
      cn.fd = -1;
      cn.counted = false;
      taken += devmon_conn_take(&cn, uid) ? 1 : 0;
    }
    return taken;
  };
  EXPECT_EQ(8, take(kMapA, 10));
  EXPECT_EQ(8, take(kMapB, 10));
  EXPECT_EQ(8, take(kRoot, 10));
  EXPECT_EQ(24u, devmon_conn_open());
  EXPECT_EQ(24u, devmon_conn_bound());
  nrv_core::TEST_set_fd_budget(nullptr);
  TEST_devmon_conn_counts_reset();
  EXPECT_EQ(DEVMON_MAX_CONNS, devmon_conn_bound());
}

}  // namespace devmon_bounds_test
