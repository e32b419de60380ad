// The DAZ pool and scale operations end to end over a fake DAZ: the bytes each request sends (captured
// at the service) and the answer the management connection reads; every refusal sends nothing.
#include <gtest/gtest.h>
#include <stddef.h>

#include <chrono>
#include <string>
#include <vector>

#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgclient_test_support.h"
#include "cfgclient/cfgobj_handle.h"
#include "cfgclient/daz_ops.h"
#include "ls_fake/fake_local_service.h"
#include "tressel.h"

namespace {

using namespace std::chrono_literals;
using cfgclient_test::ParseAnswer;
using cfgclient_test::U32;
using ls_fake::FakeLocalService;
using ls_fake::Mode;
using ls_fake::Rule;
using nrv_answer_test::Conn;

using Operation = int (*)(async_cfg_obj_cont_s *);

std::string Ids(std::initializer_list<uint32_t> ids) {
  std::string s = U32(static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) s += U32(id);
  return s;
}

std::string IdsN(uint32_t n, uint32_t first = 1) {
  std::string s = U32(n);
  for (uint32_t i = 0; i < n; ++i) s += U32(first + i);
  return s;
}

uint32_t At(const std::string &s, size_t off) {
  uint32_t v = 0;
  if (off + 4 <= s.size()) memcpy(&v, s.data() + off, 4);
  return v;
}

class DazOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cfgclient_test::StartClient(), 0);
    ASSERT_TRUE(svc_.ok());
  }
  void TearDown() override { EXPECT_EQ(tressel_wait_idle(10000), 0); }

  std::string Prefix() const { return U32(static_cast<uint32_t>(endpoint_.size())) + endpoint_; }

  struct Outcome {
    int ret = 0;
    bool whole = false;
    int32_t status = 0;
    std::string answer;
    bool sent = false;
    uint32_t opcode = 0;
    std::string msg;  // what the service received
  };

  // Runs one operation on a request of the given type and body.
  Outcome Run(Operation op, int32_t type, const std::string &body) {
    Outcome o;
    const size_t before = svc_.Calls().size();
    Conn conn;
    auto *ctx = static_cast<async_cfg_obj_cont_s *>(calloc(1, sizeof(async_cfg_obj_cont_s)));
    ctx->fd = conn.agent;
    ctx->req = nrv_answer_test::make_req(type, body);
    ctx->p_user_data = nrv_answer_test::plain_user_data();
    o.ret = op(ctx);
    if (o.ret == 0) {
      o.whole = ParseAnswer(conn.ReadUntilClosed(), &o.status, &o.answer);
    } else {
      norvane_agent_req_free(ctx->req);
      free(ctx->p_user_data);
      close(ctx->fd);
      free(ctx);
    }
    EXPECT_EQ(tressel_wait_idle(10000), 0);
    auto calls = svc_.Calls();
    if (calls.size() > before) {
      o.sent = true;
      o.opcode = calls.back().opcode;
      o.msg = calls.back().body;
    }
    return o;
  }

  FakeLocalService svc_{0x61000};
  std::string endpoint_ = svc_.endpoint();
};

// ---- Create disk pool ----

std::string PoolItem(uint32_t poolId, uint32_t lsNum, uint32_t firstLs = 100) {
  UVI2UVO_CREATE_DISKPOOL_ITEM_S it{};
  it.belong_sp_id = 3;
  memcpy(it.storagePoolName, "sp-name", 7);
  it.belong_main_dp_id = 4;
  it.belong_scm_dp_id = 5;
  it.current_dp_role = 6;
  it.poolId = poolId;
  memcpy(it.poolName, "pool-name", 9);
  it.storageMediaType = -7;
  it.replicaNum = 3;
  it.ecTurboEnable = 1;
  it.numFaultTolerance = 2;
  it.lsNum = lsNum;
  for (uint32_t i = 0; i < lsNum && i < DAZ_LS_MAX; ++i) it.lsArray[i] = firstLs + i;
  it.grainSize = 0x1234;
  it.dsmSwitch = 1;
  return std::string(reinterpret_cast<const char *>(&it), sizeof(it));
}

TEST_F(DazOps, CreatePoolSendsTheWholeConvertedMessage) {
  const std::string two = Prefix() + U32(2) + U32(9) + PoolItem(11, 3) + PoolItem(12, 256, 1000);
  Outcome o = Run(daz_handleCreatePoolInDaz, 0x705, two);
  ASSERT_EQ(o.ret, 0);
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.answer, "");
  ASSERT_TRUE(o.sent);
  EXPECT_EQ(o.opcode, RPC_OPCODE_DAZ_CREATE_POOL);
  ASSERT_EQ(o.msg.size(), 155656u);
  EXPECT_EQ(At(o.msg, 0), 2u);
  EXPECT_EQ(At(o.msg, 4), 9u);
  const size_t item0 = 8, item1 = 8 + 1216;
  EXPECT_EQ(o.msg.substr(item0 + 2, 7), "sp-name");
  EXPECT_EQ(static_cast<uint8_t>(o.msg[item0 + 68]), 4);  // belong_main_dp_id after the padding byte
  EXPECT_EQ(static_cast<uint8_t>(o.msg[item0 + 72]), 6);
  EXPECT_EQ(At(o.msg, item0 + 76), 11u);
  EXPECT_EQ(o.msg.substr(item0 + 80, 9), "pool-name");
  EXPECT_EQ(static_cast<int32_t>(At(o.msg, item0 + 148)), -7);
  EXPECT_EQ(At(o.msg, item0 + 160), 3u);
  EXPECT_EQ(static_cast<uint8_t>(o.msg[item0 + 164]), 1);
  EXPECT_EQ(At(o.msg, item0 + 176), 2u);
  EXPECT_EQ(At(o.msg, item0 + 180), 3u);
  EXPECT_EQ(At(o.msg, item0 + 184), 100u);
  EXPECT_EQ(At(o.msg, item0 + 192), 102u);
  EXPECT_EQ(At(o.msg, item0 + 196), 0u);
  EXPECT_EQ(At(o.msg, item0 + 1208), 0x1234u);
  EXPECT_EQ(static_cast<uint8_t>(o.msg[item0 + 1212]), 1);
  EXPECT_EQ(At(o.msg, item1 + 76), 12u);
  EXPECT_EQ(At(o.msg, item1 + 180), 256u);
  EXPECT_EQ(At(o.msg, item1 + 184 + 4 * 255), 1255u);
  EXPECT_EQ(o.msg.substr(8 + 2 * 1216), std::string(155656 - 8 - 2 * 1216, '\0'));  // beyond the count
}

TEST_F(DazOps, CreatePoolRefusalsSendNothing) {
  const std::string items2 = PoolItem(1, 1) + PoolItem(2, 1);
  std::string many;
  for (int i = 0; i < 129; ++i) many += PoolItem(static_cast<uint32_t>(i), 1);
  struct Case {
    const char *name;
    std::string body;
  } cases[] = {
      {"three bytes", "abc"},
      {"cmLen 0", U32(0) + U32(1) + U32(0) + PoolItem(1, 1)},
      {"cmLen near 2^32", U32(0xFFFFFFF8u) + endpoint_ + U32(1) + U32(0) + PoolItem(1, 1)},
      {"count 0", Prefix() + U32(0) + U32(0) + PoolItem(1, 1)},
      {"one byte short of two items", Prefix() + U32(2) + U32(0) + items2.substr(1)},
      {"count near 2^32", Prefix() + U32(0xFFFFFFFFu) + U32(0) + items2},
      {"lsNum 257", Prefix() + U32(1) + U32(0) + PoolItem(1, 257)},
      {"129 pools", Prefix() + U32(129) + U32(0) + many},
      {"endpoint without port", U32(7) + "0x61000" + U32(1) + U32(0) + PoolItem(1, 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Run(daz_handleCreatePoolInDaz, 0x705, c.body);
    EXPECT_EQ(o.ret, -1);
    EXPECT_FALSE(o.sent);
  }
}

// ---- Delete, modify, DSM leak scan, abnormal processes ----

TEST_F(DazOps, PoolRequestsSendTheirMessageAtExactLengths) {
  const std::string attr(256, 'v');
  const std::string modify = U32(7) + U32(3) + attr;
  const std::string dsm = U32(1) + U32(2) + U32(3);
  const std::string nodes = U32(2) + U32(41) + U32(42) + std::string(4 * 126, '\0');
  svc_.SetRule(RPC_OPCODE_DAZ_QUERY_ABNORMAL, {Mode::kAnswer, 0, "abc", 0});
  struct Case {
    const char *name;
    Operation op;
    int32_t type;
    std::string body;
    int ret;
    uint32_t opcode;
    std::string msg;
    std::string answer;
  } cases[] = {
      {"delete", daz_handleDeletePoolInDaz, 0x706, Prefix() + U32(77), 0, RPC_OPCODE_DAZ_DELETE_POOL, U32(77), ""},
      {"delete one short", daz_handleDeletePoolInDaz, 0x706, Prefix() + "abc", -1, 0, "", ""},
      {"modify swaps its first two fields", daz_handleModifyPoolInDaz, 0x707, Prefix() + modify, 0,
       RPC_OPCODE_DAZ_MODIFY_POOL, U32(3) + U32(7) + attr, ""},
      {"modify one short", daz_handleModifyPoolInDaz, 0x707, Prefix() + modify.substr(1), -1, 0, "", ""},
      {"dsm leak scan", daz_handleDsmLeakScanConf, 0x782, Prefix() + dsm, 0, RPC_OPCODE_DSM_LEAK_SCAN, dsm, ""},
      {"dsm one short", daz_handleDsmLeakScanConf, 0x782, Prefix() + dsm.substr(1), -1, 0, "", ""},
      {"delete, cmLen near 2^32", daz_handleDeletePoolInDaz, 0x706, U32(0xFFFFFFFEu) + endpoint_ + U32(1), -1, 0, "",
       ""},
      {"delete, endpoint text above 640", daz_handleDeletePoolInDaz, 0x706,
       U32(641) + std::string(641, '1') + U32(1), -1, 0, "", ""},
      {"query abnormal answers length and data", daz_handleAbnomalDazProcess, 0x771, Prefix(), 0,
       RPC_OPCODE_DAZ_QUERY_ABNORMAL, U32(0), U32(3) + "abc"},
      {"query abnormal one byte more", daz_handleAbnomalDazProcess, 0x771, Prefix() + "x", -1, 0, "", ""},
      {"restore abnormal", daz_handleAbnomalDazProcess, 0x772, Prefix() + nodes, 0, RPC_OPCODE_DAZ_RESTORE_ABNORMAL,
       nodes, ""},
      {"restore abnormal one short", daz_handleAbnomalDazProcess, 0x772, Prefix() + nodes.substr(1), -1, 0, "", ""},
      {"query sub-health, empty reply", daz_handleAbnomalDazProcess, 0x773, Prefix(), 0, RPC_OPCODE_DAZ_QUERY_SUBHEALTH,
       U32(0), ""},
      {"set sub-health", daz_handleAbnomalDazProcess, 0x774, Prefix() + U32(1), 0, RPC_OPCODE_DAZ_SET_SUBHEALTH, U32(1),
       ""},
      {"set sub-health one more", daz_handleAbnomalDazProcess, 0x774, Prefix() + U32(1) + "x", -1, 0, "", ""},
      {"foreign type", daz_handleAbnomalDazProcess, 0x775, Prefix(), -1, 0, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Run(c.op, c.type, c.body);
    EXPECT_EQ(o.ret, c.ret);
    EXPECT_EQ(o.sent, c.ret == 0);
    if (c.ret != 0) continue;
    ASSERT_TRUE(o.whole);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.opcode, c.opcode);
    EXPECT_EQ(o.msg, c.msg);
    EXPECT_EQ(o.answer, c.answer);
  }
}

// ---- The EBS-control request (0x709) ----

TEST_F(DazOps, EbsControlSubTypesSendTheirMessage) {
  const std::string lists = Ids({1, 2, 3}) + Ids({2, 4}) + Ids({9});
  CMD_DAZ_SCALE_CHECK_WITH_LS_INFO_S check{};
  struct Case {
    const char *name;
    std::string body;  // after the prefix
    int ret;
    std::string msg_head;  // leading bytes of the message
    size_t msg_len;
  } cases[] = {
      {"scale status", U32(5) + U32(0), 0, U32(1) + U32(5), 8},
      {"can scale out", U32(5) + U32(1) + "ignored", 0, U32(2) + U32(1) + U32(5), 12},
      {"can scale in", U32(6) + U32(2), 0, U32(2) + U32(2) + U32(6), 12},
      {"progress of three pools", U32(5) + U32(3) + Ids({21, 22, 23}), 0,
       U32(3) + U32(3) + U32(21) + U32(0) + U32(22) + U32(0) + U32(23) + U32(0), 1032},
      {"progress one byte short", U32(5) + U32(3) + Ids({21, 22, 23}).substr(0, 15), -1, "", 0},
      {"progress of 129 pools", U32(5) + U32(3) + IdsN(129), -1, "", 0},
      {"progress count near 2^32", U32(5) + U32(3) + U32(0xFFFFFFFFu), -1, "", 0},
      {"pre-delete", U32(8) + U32(4), 0, U32(4) + U32(8), 8},
      {"check scale-out with lists", U32(5) + U32(5) + lists, 0,
       U32(5) + U32(1) + U32(5) + Ids({1, 2, 3}), sizeof(check)},
      {"scale-out check, no disk pools", U32(5) + U32(5) + Ids({1}) + Ids({2}) + U32(0), 0,
       U32(5) + U32(1) + U32(5) + Ids({1}), sizeof(check)},
      {"scale-in check, no disk pools", U32(5) + U32(6) + Ids({1}) + Ids({2}) + U32(0), -1, "", 0},
      {"check, empty old list", U32(5) + U32(6) + U32(0) + Ids({2}) + Ids({3}), -1, "", 0},
      {"check, empty changed list", U32(5) + U32(5) + Ids({1}) + U32(0) + Ids({3}), -1, "", 0},
      {"check, 257 old ids", U32(5) + U32(5) + IdsN(257) + Ids({2}) + Ids({3}), -1, "", 0},
      {"check, 257 disk pools", U32(5) + U32(5) + Ids({1}) + Ids({2}) + IdsN(257), -1, "", 0},
      {"unknown sub type", U32(5) + U32(7), -1, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Run(daz_handleEbsCtrlMsg, 0x709, Prefix() + c.body);
    EXPECT_EQ(o.ret, c.ret);
    EXPECT_EQ(o.sent, c.ret == 0);
    if (c.ret != 0) continue;
    ASSERT_TRUE(o.whole);
    EXPECT_EQ(o.opcode, RPC_OPCODE_DAZ_MSG);
    ASSERT_EQ(o.msg.size(), c.msg_len);
    EXPECT_EQ(o.msg.substr(0, c.msg_head.size()), c.msg_head);
  }
  // The check's three tables sit at their fixed places.
  Outcome o = Run(daz_handleEbsCtrlMsg, 0x709, Prefix() + U32(5) + U32(5) + lists);
  ASSERT_EQ(o.msg.size(), sizeof(check));
  EXPECT_EQ(At(o.msg, 12 + 1028), 2u);
  EXPECT_EQ(At(o.msg, 12 + 1032 + 4), 4u);
  EXPECT_EQ(At(o.msg, 12 + 2056), 1u);
  EXPECT_EQ(At(o.msg, 12 + 2060), 9u);
  // A head of 15 bytes, and one shorter than its endpoint text.
  EXPECT_EQ(Run(daz_handleEbsCtrlMsg, 0x709, std::string(15, '\0')).ret, -1);
  EXPECT_EQ(Run(daz_handleEbsCtrlMsg, 0x709, U32(40) + endpoint_ + U32(1) + U32(0)).ret, -1);
}

TEST_F(DazOps, ProgressReplyBecomesPoolAndProgressPairs) {
  std::string reply = U32(3) + U32(2) + U32(21) + U32(50) + U32(22) + U32(100);
  reply.resize(1032, '\0');
  svc_.SetRule(RPC_OPCODE_DAZ_MSG, {Mode::kAnswer, 0, reply, 0});
  Outcome o = Run(daz_handleEbsCtrlMsg, 0x709, Prefix() + U32(5) + U32(3) + Ids({21, 22}));
  ASSERT_EQ(o.ret, 0);
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.answer, U32(2) + U32(21) + U32(50) + U32(22) + U32(100));
}

// ---- Scale-out and scale-in orders ----

TEST_F(DazOps, ScaleOutReducesTheOldListScaleInKeepsIt) {
  const std::string lists = Ids({1, 2, 3}) + Ids({2, 4}) + Ids({9, 10});
  struct Case {
    int32_t type;
    uint32_t opcode;
    std::string old_table;
  } cases[] = {
      {0x703, RPC_OPCODE_DAZ_SCALE_OUT, U32(2) + U32(1) + U32(3) + U32(0)},
      {0x704, RPC_OPCODE_DAZ_SCALE_IN, U32(3) + U32(1) + U32(2) + U32(3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    Outcome o = Run(daz_handleScaleOutInDaz, c.type, Prefix() + lists);
    ASSERT_EQ(o.ret, 0);
    ASSERT_TRUE(o.whole);
    EXPECT_EQ(o.opcode, c.opcode);
    ASSERT_EQ(o.msg.size(), 3084u);
    EXPECT_EQ(o.msg.substr(0, 16), c.old_table);
    EXPECT_EQ(o.msg.substr(1028, 12), Ids({2, 4}));
    EXPECT_EQ(o.msg.substr(2056, 12), Ids({9, 10}));
  }
  struct Refusal {
    const char *name;
    std::string body;
  } refusals[] = {
      {"no disk pools", Prefix() + Ids({1}) + Ids({2}) + U32(0)},
      {"empty old list", Prefix() + U32(0) + Ids({2}) + Ids({3})},
      {"257 changed ids", Prefix() + Ids({1}) + IdsN(257) + Ids({3})},
      {"disk-pool list one byte short", Prefix() + Ids({1}) + Ids({2}) + Ids({3, 4}).substr(0, 11)},
      {"cmLen past the body", U32(0xFFFFFFFCu) + endpoint_},
      {"three bytes", "abc"},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    Outcome o = Run(daz_handleScaleOutInDaz, 0x703, r.body);
    EXPECT_EQ(o.ret, -1);
    EXPECT_FALSE(o.sent);
  }
}

}  // namespace
