// The broadcast heartbeat record alone, and as a three-server local service judges its last
// heartbeat by it.
#include "cm_broadcast_hb_info.h"

#include <gtest/gtest.h>

#include "cm_client_test_util.h"

using namespace cmc_test;

namespace {

constexpr uint64 kS = 1000000;  // one second in us

class CmBroadcastHb : public ClientTree {};

TEST_F(CmBroadcastHb, RecordKeepsNewestPerServerAndAnswersTheNthOldest) {
  cm_broadcast_hb_info rec;
  EXPECT_EQ(UINT64_MAX, rec.GetLastBroadCastTime(1)) << "empty";
  rec.UpdateBroadHbInClientInstance(10 * kS, 1);
  rec.UpdateBroadHbInClientInstance(12 * kS, 2);
  EXPECT_EQ(UINT64_MAX, rec.GetLastBroadCastTime(3)) << "two entries, three asked";
  rec.UpdateBroadHbInClientInstance(11 * kS, 3);
  rec.UpdateBroadHbInClientInstance(9 * kS, 2);  // older than server 2's 12 s: kept
  EXPECT_EQ(3u, rec.GetHbArraySize());
  struct Case {
    u32 valid;
    uint64 want;
  } const cases[] = {{1, 10 * kS - 3500000}, {2, 11 * kS - 3500000}, {3, 12 * kS - 3500000}, {4, UINT64_MAX},
                     {0, UINT64_MAX}};
  for (const Case &c : cases) EXPECT_EQ(c.want, rec.GetLastBroadCastTime(c.valid)) << c.valid;

  rec.ClearBroadCastInstance();
  EXPECT_EQ(0u, rec.GetHbArraySize());
  EXPECT_EQ(UINT64_MAX, rec.GetLastBroadCastTime(1));
  rec.UpdateBroadHbInClientInstance(3500000, 7);
  EXPECT_EQ(0u, rec.GetLastBroadCastTime(1)) << "3.5 s less 3.5 s";
  rec.UpdateBroadHbInClientInstance(1000, 8);
  EXPECT_EQ(0u, rec.GetLastBroadCastTime(1)) << "never below 0";
}

TEST_F(CmBroadcastHb, MoreThanHalfOfTheServersStandInForTheMaster) {
  const u32 a = next_server_base();
  auto cms = cluster("bc" + std::to_string(a), hosts(a, 3));
  ASSERT_NE(nullptr, cms);
  auto client = open(cms, CM_DEFAULT_GROUP_NAME, 3, reg(3, "ds", CM_CLIENT_TYPE_VIRTUAL));
  ASSERT_NE(nullptr, client);
  auto ls = client->get_local_service();
  ls->communicate_info.SetLastHbTime(20 * kS);
  ls->updateBroadHbInClientInstance(30 * kS, a + 1);
  EXPECT_EQ(20 * kS, ls->getLastHbTimeInClientInstance()) << "one of three is not more than half";
  ls->updateBroadHbInClientInstance(26 * kS, a + 3);
  EXPECT_EQ(30 * kS - 3500000, ls->getLastHbTimeInClientInstance()) << "two of three: the second, less 3.5 s";
  ls->communicate_info.SetLastHbTime(27 * kS);
  EXPECT_EQ(27 * kS, ls->getLastHbTimeInClientInstance()) << "the master's newer time wins";
  ls->ClearBroadCastInstance();
  ls->updateBroadHbInClientInstance(40 * kS, a + 2);
  EXPECT_EQ(27 * kS, ls->getLastHbTimeInClientInstance()) << "a master answer cleared the record";
}

}  // namespace
