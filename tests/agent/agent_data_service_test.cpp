// The data-service query and repair rows in the running agent: process status from the monitor's table,
// the repair switches in the laid data-service configuration, a pool query answered from a fake local
// service's TLV reply, and a refused pool query that sends nothing.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>

#include "agent_harness.h"
#include "ls_fake/fake_local_service.h"
#include "tlv/msg_obj.h"

namespace agent_prog {
namespace {


// A 0x701 body: endpoint text in 640 bytes, the pool count and eight ids.
std::string PoolBody(const std::string &endpoint, uint32_t count, uint32_t pool) {
  std::string s(640, '\0');
  memcpy(s.data(), endpoint.data(), endpoint.size());
  s += U32(count) + U32(pool) + std::string(28, '\0');
  return s;
}

// One capacity record of the block service's reply.
std::string CapacityReply(uint32_t pool) {
  void *obj = MSGOBJ_CreateSub(1, 69, __func__, __LINE__);
  MSGOBJ_SetRecordOpcodeSub(obj, 0, 0xD00000000ull, __func__, __LINE__);
  MSGOBJ_SetItemUnsignedSub(obj, 0, 0, 216, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, __func__, __LINE__);
  MSGOBJ_SetItemStringSub(obj, 0, 1, std::to_string(pool).c_str(), MSGOBJ_ITEM_TYPE_STRING, __func__, __LINE__);
  for (uint32_t k = 0; k < 5; ++k) {
    MSGOBJ_SetItemUnsignedSub(obj, 0, 64 + k, 1000 + k, 8, MSGOBJ_ITEM_TYPE_UNSIGNED, __func__, __LINE__);
  }
  MSGOBJ_SetItemSignedSub(obj, 0, 69, 1, 4, __func__, __LINE__);
  uint32_t len = 0;
  MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, __func__, __LINE__);
  std::string out(len, '\0');
  EXPECT_EQ(MSGOBJ_EncodeSub(obj, out.data(), len, __func__, __LINE__), 0);
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  return out;
}

class AgentDataService : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    port_ = PickPortPair();
    ASSERT_GT(port_, 0);
    std::string why;
    ASSERT_TRUE(box_.Lay(port_, &why)) << why;
  }
  void TearDown() override {
    agent_.Kill();
    ExpectNoSanitizerReport(box_);
  }

  Sandbox box_;
  AgentProcess agent_{&box_};
  int port_ = 0;
};

TEST_F(AgentDataService, QueryAndRepairRowsAnswer) {
  ls_fake::FakeLocalService svc(0x67000);
  ASSERT_TRUE(svc.ok());
  svc.SetDefault({ls_fake::Mode::kAnswer, 0, "", 0});  // the status probe
  svc.SetRule(0x09F00000u, {ls_fake::Mode::kAnswer, 0, CapacityReply(12), 0});
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  ASSERT_TRUE(WaitFor([&] { return box_.RunLogHas(":CfgClient) successed"); })) << box_.RunLog();
  // Written once the agent runs: its start opens (and may lay) the monitor's table.
  WriteFile(box_.Path("/var/run/olm/app_table"), "7 7 0 0\n8 8 0 5\n");
  Client client(box_);

  Reply r = client.Tls(Frame(0x708, 0, U32(8)));
  EXPECT_EQ(r.status(), 5) << r.Describe();
  r = client.Tls(Frame(0x836, 0, U32(2) + U32(7) + U32(9)));
  EXPECT_EQ(r.status(), 0) << r.Describe();
  EXPECT_EQ(r.body(), U32(2) + U32(7) + U32(0) + U32(9) + U32(3)) << r.Describe();  // 3: no such line

  std::string change(44, '\0');
  memcpy(change.data(), "index_log_repair_switch", 23);
  change[32] = '1';
  change[40] = 1;  // service type 1
  r = client.Tls(Frame(0xFAC, 0, change));
  EXPECT_EQ(r.status(), 0) << r.Describe();
  r = client.Tls(Frame(0xFAD, 0, U32(1) + U32(0)));
  EXPECT_EQ(r.status(), 0) << r.Describe();
  EXPECT_EQ(r.body(), U32(0) + U32(1) + U32(0));

  // A pool query answered from the block service's TLV reply: the count, then one 48-byte record.
  r = client.Tls(Frame(0x701, 0, PoolBody(svc.endpoint(), 1, 12)));
  ASSERT_EQ(r.status(), 0) << r.Describe();
  ASSERT_EQ(r.body().size(), 52u);
  uint32_t pool = 0;
  memcpy(&pool, r.body().data() + 4, 4);
  EXPECT_EQ(pool, 12u);
  const size_t calls = svc.Calls().size();
  // Nine pools do not fit the request's list: refused, nothing sent.
  r = client.Tls(Frame(0x701, 0, PoolBody(svc.endpoint(), 9, 12)));
  EXPECT_EQ(r.status(), 0x3000003) << r.Describe();
  EXPECT_EQ(svc.Calls().size(), calls);
}

}  // namespace
}  // namespace agent_prog
