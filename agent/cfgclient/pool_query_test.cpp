// Pool queries: request bodies at their limits (refused ones send nothing), the TLV messages a fake
// local service receives, and the capacity and write-protect answers built from TLV replies.
#include "cfgclient/pool_query.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>

#include "cfgclient/cfgclient_test_support.h"
#include "cfgclient/tlv_test_support.h"
#include "ls_fake/fake_local_service.h"
#include "tressel.h"
#include "utility/norvane_agent_err.h"

namespace {

using namespace std::chrono_literals;
using cfgclient_test::ParseAnswer;
using cfgclient_test::U32;
using ls_fake::FakeLocalService;
using ls_fake::Mode;
using nrv_answer_test::Conn;
using tlv_test::Rec;
using tlv_test::S32v;
using tlv_test::U32v;
using tlv_test::U64v;

using Handler = int (*)(norvane_agent_req_hdr *, int, ev_user_data_t *);

class PoolQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cfgclient_test::StartClient(), 0);
    cfgPoolQueryInstallParsers();
  }
  void TearDown() override {
    EXPECT_EQ(tressel_wait_idle(10000), 0);
    g_parseCapacityResult = nullptr;
    g_parseWriteProtectResult = nullptr;
    g_parseCapacityResultBlock = nullptr;
  }
};

struct Outcome {
  int ret = 0;
  bool whole = false;
  int32_t status = 0;
  std::string body;
};

// Runs a handler as the dispatcher does: on 0 the answer is read from the connection; otherwise the
// request and connection are still the caller's.
Outcome RunHandler(Handler h, int32_t type, const std::string &body) {
  Conn conn;
  norvane_agent_req_hdr *req = nrv_answer_test::make_req(type, body);
  ev_user_data_t *ud = nrv_answer_test::plain_user_data();
  Outcome o;
  o.ret = h(req, conn.agent, ud);
  if (o.ret == 0) {
    o.whole = ParseAnswer(conn.ReadUntilClosed(), &o.status, &o.body);
  } else {
    norvane_agent_req_free(req);
    free(ud);
    close(conn.agent);
  }
  return o;
}

std::string PoolIdBody(const std::string &endpoint, uint32_t count, std::vector<uint32_t> ids, size_t len = 676) {
  UVI2UVO_PoolID r{};
  snprintf(r.cmIps, sizeof(r.cmIps), "%s", endpoint.c_str());
  r.poolCount = count;
  for (size_t i = 0; i < ids.size() && i < 8; ++i) r.poolIds[i] = ids[i];
  std::string s(reinterpret_cast<char *>(&r), sizeof(r));
  s.resize(len, '\0');
  return s;
}

std::string TypedBody(const std::string &endpoint, uint32_t serviceType, uint32_t count, uint32_t pool,
                      size_t len = 652) {
  UVI2UVO_PoolID_ServiceType r{};
  r.serviceType = serviceType;
  snprintf(r.cmIps, sizeof(r.cmIps), "%s", endpoint.c_str());
  r.poolCount = count;
  r.poolId = pool;
  std::string s(reinterpret_cast<char *>(&r), sizeof(r));
  s.resize(len, '\0');
  return s;
}

int WpBlock(norvane_agent_req_hdr *r, int fd, ev_user_data_t *u) { return asyncQueryBlockPoolWriteProtect(r, fd, u); }

TEST_F(PoolQuery, BadRequestsAreRefusedBeforeSending) {
  FakeLocalService svc(0x61000);
  ASSERT_TRUE(svc.ok());
  svc.SetDefault({Mode::kAnswer, 0, "", 0});
  const std::string ep = svc.endpoint();
  struct Case {
    const char *name;
    Handler handler;
    int32_t type;
    std::string body;
    int want;
  } cases[] = {
      {"0x701 no body", aysnc_norvane_agent_query_storage_pool_block, 0x701, "", DA_ERR_PARA},
      {"0x701 681 bytes", aysnc_norvane_agent_query_storage_pool_block, 0x701, PoolIdBody(ep, 1, {1}, 681), DA_ERR_PARA},
      {"0x701 677 bytes: not copied, no pools", aysnc_norvane_agent_query_storage_pool_block, 0x701,
       PoolIdBody(ep, 1, {1}, 677), DA_ERR_INNER_ERROR},
      {"0x701 no pools", aysnc_norvane_agent_query_storage_pool_block, 0x701, PoolIdBody(ep, 0, {}), DA_ERR_INNER_ERROR},
      {"0x701 nine pools", aysnc_norvane_agent_query_storage_pool_block, 0x701, PoolIdBody(ep, 9, {1}), DA_ERR_PARA},
      {"0x768 nine pools", WpBlock, 0x768, PoolIdBody(ep, 9, {1}), DA_ERR_PARA},
      {"0x778 681 bytes", asyncQueryFilePoolWriteProtect, 0x778, PoolIdBody(ep, 1, {1}, 681), DA_ERR_PARA},
      {"0x711 657 bytes", aysnc_norvane_agent_query_storage_pool, 0x711, TypedBody(ep, 1, 1, 1, 657), DA_ERR_PARA},
      {"0x711 service type 3", aysnc_norvane_agent_query_storage_pool, 0x711, TypedBody(ep, 3, 1, 1),
       DA_ERR_INNER_ERROR},
      {"0x711 empty endpoint", aysnc_norvane_agent_query_storage_pool, 0x711, TypedBody("", 2, 1, 1), 500002},
      {"0xB304 3 bytes", aysnc_norvane_agent_query_volume_kms, 0xB304, "{}x", DA_ERR_PARA},
      {"0xB304 not JSON", aysnc_norvane_agent_query_volume_kms, 0xB304, "lsid=1", DA_ERR_MALLOC_FAIL},
      {"0xB304 no lsid", aysnc_norvane_agent_query_volume_kms, 0xB304, "{\"serviceType\":1}", DA_ERR_PARA},
      {"0xB304 numeric lsid", aysnc_norvane_agent_query_volume_kms, 0xB304, "{\"lsid\":1,\"serviceType\":1}",
       DA_ERR_PARA},
      {"0xB304 text service type", aysnc_norvane_agent_query_volume_kms, 0xB304,
       "{\"lsid\":\"" + ep + "\",\"serviceType\":\"1\"}", DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunHandler(c.handler, c.type, c.body);
    EXPECT_EQ(o.ret, c.want);
  }
  EXPECT_TRUE(svc.Calls().empty());
}

TEST_F(PoolQuery, MessagesReachTheServiceAsTlv) {
  FakeLocalService svc(0x62000);
  ASSERT_TRUE(svc.ok());
  svc.SetDefault({Mode::kAnswer, 0, "", 0});  // the status probe and the call both answer 0, no data
  const std::string ep = svc.endpoint();
  struct Case {
    const char *name;
    Handler handler;
    int32_t type;
    std::string body;
    uint32_t rpc;
    std::string message;
  } cases[] = {
      {"0x701 two pools", aysnc_norvane_agent_query_storage_pool_block, 0x701, PoolIdBody(ep, 2, {7, 1234567}),
       RPC_OPCODE_BLOCK_CFG, "op=d00000000 0=u216/4 1='7' | op=d00000000 0=u216/4 1='1234567'"},
      {"0x701 eight-digit pool id cut to 7", aysnc_norvane_agent_query_storage_pool_block, 0x701,
       PoolIdBody(ep, 1, {12345678}), RPC_OPCODE_BLOCK_CFG, "op=d00000000 0=u216/4 1='1234567'"},
      {"0x711 file service", aysnc_norvane_agent_query_storage_pool, 0x711, TypedBody(ep, 2, 1, 5),
       RPC_OPCODE_NAS_CFG, "op=d802a0000 0=u216/4 1='5'"},
      {"0x711 block service", aysnc_norvane_agent_query_storage_pool, 0x711, TypedBody(ep, 1, 1, 9),
       RPC_OPCODE_BLOCK_CFG, "op=d00002008 0=u216/4 1='9'"},
      {"0x768 block", WpBlock, 0x768, PoolIdBody(ep, 1, {3}), RPC_OPCODE_BLOCK_CFG, "op=d00002006 0=u216/4 1='3'"},
      {"0x778 file", asyncQueryFilePoolWriteProtect, 0x778, PoolIdBody(ep, 1, {4}), RPC_OPCODE_NAS_CFG,
       "op=d80320000 0=u216/4 1='4'"},
      {"0x788 hdfs, 676-byte record in 680 bytes", asyncQueryHdfsPoolWriteProtect, 0x788,
       PoolIdBody(ep, 1, {5}, 676), RPC_OPCODE_NAS_CFG, "op=d88db0000 0=u216/4 1='5'"},
      {"0xB304 block", aysnc_norvane_agent_query_volume_kms, 0xB304, "{\"lsid\":\"" + ep + "\",\"serviceType\":1}",
       RPC_OPCODE_BLOCK_CFG, "op=d88b90003 0=u11/4"},
      {"0xB304 service type 2 goes as 5", aysnc_norvane_agent_query_volume_kms, 0xB304,
       "{\"lsid\":\"" + ep + "\",\"serviceType\":2}", RPC_OPCODE_NAS_CFG, "op=d88b90002 0=u0/4"},
  };
  size_t seen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunHandler(c.handler, c.type, c.body);
    ASSERT_EQ(o.ret, 0);
    ASSERT_TRUE(o.whole);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.body, U32(0));
    seen += 2;  // probe, then the call
    ASSERT_TRUE(svc.WaitCalls(seen, 5s));
    const auto calls = svc.Calls();
    EXPECT_EQ(calls[seen - 2].opcode, RPC_OPCODE_DAZ_MSG);
    EXPECT_EQ(calls[seen - 1].opcode, c.rpc);
    EXPECT_EQ(tlv_test::Describe(calls[seen - 1].body), c.message);
  }
}

// A capacity record of a 0x701 reply.
Rec BlockRecord(uint64_t opcode, const char *pool, uint64_t base) {
  Rec r{opcode, {{0, U32v{216}}, {1, std::string(pool)}}};
  for (uint32_t k = 0; k < 5; ++k) r.items[64 + k] = U64v{base + k};
  r.items[69] = S32v{-2};
  return r;
}

// A capacity record of a 0x711 reply; extra items on top.
Rec TypedRecord(uint64_t opcode, const char *pool, std::map<uint32_t, tlv_test::Value> extra = {}) {
  Rec r{opcode, {{0, U32v{216}}, {70, std::string(pool)}}};
  for (uint32_t k = 0; k < 5; ++k) r.items[64 + k] = U64v{100 + k};
  r.items[69] = S32v{3};
  for (auto &[id, v] : extra) r.items[id] = v;
  return r;
}

// Packed fields are read by value: gtest binds references.
template <typename T>
T Copy(T v) {
  return v;
}

struct Entry {
  uint32_t poolId;
  uint64_t logicSpace;
  int32_t wp;
};

TEST_F(PoolQuery, CapacityAndWriteProtectParsers) {
  constexpr uint64_t kOp = CFG_OPCODE_POOL_CAPACITY_BLOCK;
  constexpr uint64_t kTyped = 0xD00002008ull;
  struct Case {
    const char *name;
    int kind;  // 0 block capacity (3 pools), 1 typed capacity (service type 1, 2 entries), 2 write protect (2 pools)
    int exitcode;
    std::string reply;
    int ret;
    std::vector<Entry> entries;  // compared when ret is 0
  } cases[] = {
      {"block: record 2 with a wrong opcode stays zero", 0, 0,
       tlv_test::Encode({BlockRecord(kOp, "11", 10), BlockRecord(kOp, "12", 20), BlockRecord(5, "13", 30)}), 0,
       {{11, 10, -2}, {12, 20, -2}, {0, 0, 0}}},
      {"block: a reply of one record", 0, 0, tlv_test::Encode({BlockRecord(kOp, "11", 10)}), 0,
       {{11, 10, -2}, {0, 0, 0}, {0, 0, 0}}},
      {"block: failed call", 0, 9, "", 1, {}},
      {"block: not TLV", 0, 0, "junk", 1, {}},
      {"typed: items 75 and 76", 1, 0,
       tlv_test::Encode({TypedRecord(kTyped, "21", {{75, U64v{777}}, {76, U64v{0x100000005ull}}}),
                         TypedRecord(kTyped, "22", {{75, U64v{1}}, {76, U64v{0}}})}),
       0, {{21, 777, 5}, {22, 1, 0}}},
      {"typed: without 75 keeps item 64, status 0", 1, 0,
       tlv_test::Encode({TypedRecord(kTyped, "21", {{76, U64v{9}}}), TypedRecord(kTyped, "22")}), 0,
       {{21, 100, 0}, {22, 100, 0}}},
      {"typed: a record without pool id is skipped, the next still read", 1, 0,
       tlv_test::Encode({Rec{kTyped, {{0, U32v{216}}}}, TypedRecord(kTyped, "22", {{75, U64v{5}}, {76, U64v{1}}})}),
       0, {{0, 0, 0}, {22, 5, 1}}},
      {"typed: a record of another type is skipped", 1, 0,
       tlv_test::Encode({Rec{kTyped, {{0, U32v{217}}, {70, std::string("1")}}},
                         TypedRecord(kTyped, "22", {{75, U64v{5}}, {76, U64v{1}}})}),
       0, {{0, 0, 0}, {22, 5, 1}}},
      {"typed: a missing space item skips the record", 1, 0,
       tlv_test::Encode({Rec{kTyped, {{0, U32v{216}}, {70, std::string("1")}, {64, U64v{1}}}}}), 0,
       {{0, 0, 0}, {0, 0, 0}}},
      {"typed: failed call answers its result", 1, 12, "", 12, {}},
      {"wp: two pools", 2, 0,
       tlv_test::Encode({Rec{0xD00002006ull, {{0, U32v{216}}, {1, std::string("4")}, {69, S32v{1}}}},
                         Rec{0xD88DB0000ull, {{0, U32v{216}}, {1, std::string("5")}, {69, S32v{-1}}}}}),
       0, {{4, 0, 1}, {5, 0, -1}}},
      {"wp: a foreign opcode fails all", 2, 0,
       tlv_test::Encode({Rec{0xD00002006ull, {{0, U32v{216}}, {1, std::string("4")}, {69, S32v{1}}}},
                         Rec{0xD00002008ull, {{0, U32v{216}}, {1, std::string("5")}, {69, S32v{1}}}}}),
       1, {}},
      {"wp: missing pool id", 2, 0,
       tlv_test::Encode({Rec{0xD00002006ull, {{0, U32v{216}}, {69, S32v{1}}}},
                         Rec{0xD00002006ull, {{0, U32v{216}}, {1, std::string("5")}, {69, S32v{1}}}}}),
       1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = c.reply;
    CfgClientConfigResult r{c.exitcode, static_cast<int>(reply.size()), reply.empty() ? nullptr : reply.data()};
    uvo2uviPoolCapacity cap{};
    int ret;
    if (c.kind == 0) {
      UVI2UVO_PoolID req{};
      req.poolCount = 3;
      ret = parseCapacityResultBlock(&r, &req, &cap);
    } else if (c.kind == 1) {
      UVI2UVO_PoolID_ServiceType req{};
      req.serviceType = 1;
      req.poolCount = 2;
      ret = parseCapacityResult(&r, &req, &cap);
    } else {
      UVI2UVO_PoolID req{};
      req.poolCount = 2;
      ret = parseWriteProtectResult(&r, &req, &cap);
    }
    ASSERT_EQ(ret, c.ret);
    if (ret != 0) continue;
    EXPECT_EQ(cap.poolCount, c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Copy(cap.poolCapacitys[i].poolId), c.entries[i].poolId);
      EXPECT_EQ(Copy(cap.poolCapacitys[i].logicSpace), c.entries[i].logicSpace);
      EXPECT_EQ(Copy(cap.poolCapacitys[i].writeProtectStatus), c.entries[i].wp);
    }
  }
  // Requests asking for more entries than an answer holds.
  CfgClientConfigResult ok{0, 1, const_cast<char *>("x")};
  uvo2uviPoolCapacity cap{};
  UVI2UVO_PoolID big{};
  big.poolCount = 129;
  EXPECT_EQ(CheckCfgResult(&ok, &big, &cap), DA_ERR_PARA);
  EXPECT_EQ(parseCapacityResultBlock(&ok, &big, &cap), 1);
  UVI2UVO_PoolID_ServiceType big_typed{};
  big_typed.serviceType = 2;
  big_typed.poolCount = 129;
  EXPECT_EQ(parseCapacityResult(&ok, &big_typed, &cap), 1);
}

TEST_F(PoolQuery, AnswersFromServiceReplies) {
  FakeLocalService svc(0x63000);
  ASSERT_TRUE(svc.ok());
  svc.SetRule(RPC_OPCODE_DAZ_MSG, {Mode::kAnswer, 0, "", 0});
  const std::string ep = svc.endpoint();
  // 0x701: the answer carries poolCount records of 48 bytes after the count.
  svc.SetRule(RPC_OPCODE_BLOCK_CFG,
              {Mode::kAnswer, 0,
               tlv_test::Encode({BlockRecord(CFG_OPCODE_POOL_CAPACITY_BLOCK, "11", 10),
                                 BlockRecord(CFG_OPCODE_POOL_CAPACITY_BLOCK, "12", 20)}),
               0});
  Outcome o = RunHandler(aysnc_norvane_agent_query_storage_pool_block, 0x701, PoolIdBody(ep, 2, {11, 12}));
  ASSERT_EQ(o.ret, 0);
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(o.body.size(), 4 + 2 * sizeof(poolCapacityDaz));
  poolCapacityDaz second{};
  memcpy(&second, o.body.data() + 4 + sizeof(poolCapacityDaz), sizeof(second));
  EXPECT_EQ(o.body.substr(0, 4), U32(2));
  EXPECT_EQ(Copy(second.poolId), 12u);
  EXPECT_EQ(Copy(second.metaDataSpace), 24u);
  EXPECT_EQ(Copy(second.writeProtectStatus), -2);

  // 0x768 with a reply of the capacity opcode: refused, status 1 without a body.
  svc.SetRule(RPC_OPCODE_BLOCK_CFG, {Mode::kAnswer, 0, tlv_test::Encode({BlockRecord(0xD00002008ull, "3", 1)}), 0});
  o = RunHandler(WpBlock, 0x768, PoolIdBody(ep, 1, {3}));
  ASSERT_EQ(o.ret, 0);
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.body, "");

  // 0x711 of the file service: writable capacity and the fast-GC time's low word.
  svc.SetRule(RPC_OPCODE_NAS_CFG,
              {Mode::kAnswer, 0,
               tlv_test::Encode({TypedRecord(0xD802A0000ull, "8", {{75, U64v{4096}}, {76, U64v{0x200000007ull}}})}), 0});
  o = RunHandler(aysnc_norvane_agent_query_storage_pool, 0x711, TypedBody(ep, 2, 1, 8));
  ASSERT_EQ(o.ret, 0);
  ASSERT_TRUE(o.whole);
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(o.body.size(), 4 + sizeof(poolCapacityDaz));
  poolCapacityDaz e{};
  memcpy(&e, o.body.data() + 4, sizeof(e));
  EXPECT_EQ(Copy(e.poolId), 8u);
  EXPECT_EQ(Copy(e.logicSpace), 4096u);
  EXPECT_EQ(Copy(e.logicUsedSpace), 101u);
  EXPECT_EQ(Copy(e.writeProtectStatus), 7);
}

}  // namespace
