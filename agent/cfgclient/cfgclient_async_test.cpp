// The service layer: endpoint checks and the status probe before a call, and the answers built from
// replies, end to end over a fake local service and straight from the callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgclient_test_support.h"
#include "cfgclient/cfgobj_handle.h"
#include "ls_fake/fake_local_service.h"
#include "pick_port.h"
#include "tlv/msg_obj.h"
#include "tressel.h"
#include "utility/norvane_agent_err.h"

namespace {

using namespace std::chrono_literals;
using cfgclient_test::MakeContext;
using cfgclient_test::ParseAnswer;
using cfgclient_test::U32;
using ls_fake::FakeLocalService;
using ls_fake::Mode;
using ls_fake::Rule;
using nrv_answer_test::Conn;

class CfgClientService : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cfgclient_test::StartClient(), 0); }
  void TearDown() override {
    EXPECT_EQ(tressel_wait_idle(10000), 0);
    g_parseCapacityResult = nullptr;
    g_parseWriteProtectResult = nullptr;
    g_parseCapacityResultBlock = nullptr;
    g_parseDazMetaRepairData = nullptr;
  }
};

// A context the caller still owns after a start that failed.
void FreeUnstarted(async_cfg_obj_cont_s *ctx) {
  norvane_agent_req_free(ctx->req);
  free(ctx->p_user_data);
  free(ctx->common);
  close(ctx->fd);
  free(ctx);
}

struct Answer {
  bool whole = false;
  int32_t status = 0;
  std::string body;
};

Answer Read(Conn &c) {
  Answer a;
  a.whole = ParseAnswer(c.ReadUntilClosed(), &a.status, &a.body);
  return a;
}

TEST_F(CfgClientService, StartRefusals) {
  NrvRefusedPort refused;
  ASSERT_GT(refused.port(), 0);
  const int dead_port = refused.port();
  FakeLocalService silent(0x50000);
  ASSERT_TRUE(silent.ok());
  silent.SetRule(RPC_OPCODE_DAZ_MSG, {Mode::kNever, 0, "", 0});
  const std::string dead = "0x50000:" + std::to_string(dead_port);
  struct Case {
    const char *name;
    const char *endpoint;  // null: none
    uint64_t rpc_opcode;
    int want;
  } cases[] = {
      {"no endpoint", nullptr, 0x1F200073, 500002},
      {"empty endpoint", "", 0x1F200073, 500002},
      {"no port", "0x30000", 0x1F200073, -1},
      {"block call, service down", dead.c_str(), RPC_OPCODE_BLOCK_CFG, CFG_ERR_DAZ_STATUS},
      {"file-service call, service down", dead.c_str(), RPC_OPCODE_NAS_CFG, CFG_ERR_DAZ_STATUS},
      {"other call, service down: not probed", dead.c_str(), 0x1F200073, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn;
    async_cfg_obj_cont_s *ctx = MakeContext(conn, 0x700);
    std::string text = c.endpoint == nullptr ? "" : c.endpoint;
    int ret = asyncDoCfgObjHandle(ctx, 0x700, c.rpc_opcode, c.endpoint == nullptr ? nullptr : text.data(), "m", 1);
    EXPECT_EQ(ret, c.want);
    if (ret == 0) {
      Answer a = Read(conn);  // started: the connection failure comes back as the answer
      ASSERT_TRUE(a.whole);
      EXPECT_EQ(a.status, TRESSEL_ERR_CONNECT);
      EXPECT_EQ(a.body, U32(0));
    } else {
      FreeUnstarted(ctx);
    }
  }
  // The probe's 1,000 ms pass without an answer: refused, and the block call itself never sent.
  Conn conn;
  async_cfg_obj_cont_s *ctx = MakeContext(conn, 0x700);
  std::string text = silent.endpoint();
  EXPECT_EQ(asyncDoCfgObjHandleBlock(ctx, 0x701, RPC_OPCODE_BLOCK_CFG, text.data(), "m", 1), CFG_ERR_DAZ_STATUS);
  FreeUnstarted(ctx);
  ASSERT_EQ(silent.Calls().size(), 1u);
  EXPECT_EQ(silent.Calls()[0].opcode, RPC_OPCODE_DAZ_MSG);
  EXPECT_EQ(silent.Calls()[0].body, U32(CFG_CMD_GET_DAZ_STATUS));
}

TEST_F(CfgClientService, ConfigurationObjectCallsAnswerTheReply) {
  FakeLocalService svc(0x51000);
  ASSERT_TRUE(svc.ok());
  svc.SetRule(RPC_OPCODE_DAZ_MSG, {Mode::kAnswer, 0, "", 0});
  struct Case {
    const char *name;
    uint64_t rpc_opcode;
    Rule rule;
    int32_t status;
    std::string body;
    size_t calls;  // the probe counts
  } cases[] = {
      {"block call after the probe", RPC_OPCODE_BLOCK_CFG, {Mode::kAnswer, 0, "abc", 0}, 0, U32(3) + "abc", 2},
      {"pool call, no probe", 0x1F200073, {Mode::kAnswer, 0, std::string("a\0b", 3), 0}, 0, U32(3) + std::string("a\0b", 3), 1},
      {"empty reply", 0x1F200074, {Mode::kAnswer, 0, "", 0}, 0, U32(0), 1},
      {"service error", 0x1F200075, {Mode::kAnswer, 21, "x", 0}, 21, U32(0), 1},
  };
  size_t seen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    svc.SetRule(static_cast<uint32_t>(c.rpc_opcode), c.rule);
    Conn conn;
    std::string text = svc.endpoint();
    ASSERT_EQ(asyncDoCfgObjHandle(MakeContext(conn, 0x700), 0x700, c.rpc_opcode, text.data(), "cfg", 3), 0);
    Answer a = Read(conn);
    ASSERT_TRUE(a.whole);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    seen += c.calls;
    ASSERT_TRUE(svc.WaitCalls(seen, 5s));
    EXPECT_EQ(svc.Calls().back().opcode, static_cast<uint32_t>(c.rpc_opcode));
    EXPECT_EQ(svc.Calls().back().body, "cfg");
  }
}

std::string StatusObject(uint32_t value) {
  void *obj = MSGOBJ_CreateSub(1, 1, __func__, __LINE__);
  MSGOBJ_SetRecordOpcodeSub(obj, 0, 1, __func__, __LINE__);
  MSGOBJ_SetItemUnsignedSub(obj, 0, 0, value, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, __func__, __LINE__);
  uint32_t len = 0;
  MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, __func__, __LINE__);
  std::string out(len, '\0');
  EXPECT_EQ(MSGOBJ_EncodeSub(obj, out.data(), len, __func__, __LINE__), 0);
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  return out;
}

// A pool reply parser standing for the pool-query handlers': fills `records` records.
uint32_t g_fill = 0;
int FillPools(CfgClientConfigResult *reply, void *, uvo2uviPoolCapacity *out) {
  if (reply->exitcode != 0) return reply->exitcode;
  out->poolCount = g_fill;
  for (uint32_t i = 0; i < g_fill && i < CFG_POOL_CAPACITY_MAX; ++i) {
    out->poolCapacitys[i].poolId = 10 + i;
    out->poolCapacitys[i].writeProtectStatus = -1;
  }
  return 0;
}
int RefusePools(CfgClientConfigResult *, void *, uvo2uviPoolCapacity *) { return 1; }

TEST_F(CfgClientService, CallbackAnswersByRequestType) {
  UVI2UVO_PoolID_ServiceType typed{};
  typed.poolCount = 3;
  UVI2UVO_PoolID plain{};
  plain.poolCount = 2;
  UVI2UVO_PoolID too_many{};
  too_many.poolCount = 129;
  std::string three_records = U32(3);
  for (uint32_t i = 0; i < 3; ++i) {
    poolCapacityDaz r{};
    r.poolId = 10 + i;
    r.writeProtectStatus = -1;
    three_records.append(reinterpret_cast<char *>(&r), sizeof(r));
  }
  struct Case {
    const char *name;
    int32_t type;
    const void *common;
    size_t common_len;
    CfgPoolReplyParser capacity, protect;
    uint32_t fill;
    int32_t result;
    std::string reply;
    int32_t status;
    std::string body;  // "*148": only the length is checked
  } cases[] = {
      {"key query 11", 0xB304, nullptr, 0, nullptr, nullptr, 0, 0, StatusObject(11), 0, "{\"status\":\"11\"}"},
      {"key query 0", 0xB304, nullptr, 0, nullptr, nullptr, 0, 0, StatusObject(0), 0, "{\"status\":\"0\"}"},
      {"key query, no object", 0xB304, nullptr, 0, nullptr, nullptr, 0, 0, "junk", 0, ""},
      {"capacity of three pools", 0x711, &typed, sizeof(typed), FillPools, nullptr, 3, 0, "r", 0, three_records},
      {"capacity, no parser yet", 0x711, &typed, sizeof(typed), nullptr, nullptr, 0, 0, "r", DA_ERR_NOT_SUPPORT_FUNCTION, ""},
      {"write protection refused", 0x768, &plain, sizeof(plain), nullptr, RefusePools, 0, 0, "r", 1, ""},
      {"write protection, 129 pools", 0x778, &too_many, sizeof(too_many), nullptr, FillPools, 129, 0, "r", 1, ""},
      {"write protection failed call", 0x788, &plain, sizeof(plain), nullptr, FillPools, 0, 7, "", 7, U32(0)},
      {"raw 0x700", 0x700, nullptr, 0, nullptr, nullptr, 0, 0, "xyz", 0, U32(3) + "xyz"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_parseCapacityResult = c.capacity;
    g_parseWriteProtectResult = c.protect;
    g_fill = c.fill;
    Conn conn;
    std::string reply = c.reply;
    asyncCfgObjHandleCallback(MakeContext(conn, c.type, c.common, c.common_len), c.result,
                              reply.empty() ? nullptr : reply.data(), static_cast<uint32_t>(reply.size()));
    Answer a = Read(conn);
    ASSERT_TRUE(a.whole);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
  }
}

TEST_F(CfgClientService, BlockCapacityCallback) {
  UVI2UVO_PoolID plain{};
  plain.poolCount = 3;
  struct Case {
    const char *name;
    CfgPoolReplyParser parser;
    std::string reply;
    int32_t status;
    size_t body_len;
  } cases[] = {
      {"three pools", FillPools, "r", 0, 148},
      {"no reply data", FillPools, "", 0, 4},
      {"no parser yet", nullptr, "r", DA_ERR_NOT_SUPPORT_FUNCTION, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_parseCapacityResultBlock = c.parser;
    g_fill = 3;
    Conn conn;
    std::string reply = c.reply;
    asyncCfgObjHandleCallbackBlock(MakeContext(conn, 0x701, &plain, sizeof(plain)), 0,
                                   reply.empty() ? nullptr : reply.data(), static_cast<uint32_t>(reply.size()));
    Answer a = Read(conn);
    ASSERT_TRUE(a.whole);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.size(), c.body_len);
  }
}

int RepairParser(norvane_agent_rsp_hdr *resp, CfgClientConfigResult *reply, async_cfg_obj_cont_s *) {
  resp->value = static_cast<uint8_t *>(malloc(2));
  memcpy(resp->value, "ok", 2);
  resp->length = 2;
  return reply->resultLen == 1 ? 0 : 6;
}

TEST_F(CfgClientService, RepairForwardingAndAnswers) {
  FakeLocalService svc(0x52000);
  ASSERT_TRUE(svc.ok());
  svc.SetDefault({Mode::kAnswer, 0, "", 0});
  struct Start {
    int32_t opcode;
    uint32_t rpc_opcode;  // 0: nothing sent
  } starts[] = {{DAZ_META_USE_REPAIR_RPC, RPC_OPCODE_DAZ_REPAIR}, {DAZ_META_USE_CHECK_RPC, RPC_OPCODE_DAZ_CHECK},
                {3, 0}};
  size_t sent = 0;
  for (const Start &s : starts) {
    Conn conn;
    async_cfg_obj_cont_s *ctx = MakeContext(conn, 0xFA1);
    std::string text = svc.endpoint();
    int ret = asyncDoDazRepairCfgObjHandle(ctx, text.data(), "rq", 2, s.opcode);
    if (s.rpc_opcode == 0) {
      EXPECT_EQ(ret, -1);
      FreeUnstarted(ctx);
      continue;
    }
    ASSERT_EQ(ret, 0);
    Answer a = Read(conn);
    EXPECT_TRUE(a.whole);
    ASSERT_TRUE(svc.WaitCalls(++sent, 5s));
    EXPECT_EQ(svc.Calls().back().opcode, s.rpc_opcode);
  }
  EXPECT_EQ(svc.Calls().size(), sent);

  g_parseDazMetaRepairData = RepairParser;
  struct Case {
    const char *name;
    int32_t type;
    int32_t result;
    std::string reply;
    int32_t status;
    std::string body;
  } cases[] = {
      {"needs data, got none", 0xFA6, 0, "", -1, U32(0)},
      {"needs data, failed call", 0xFAB, 8, "", 8, U32(0)},
      {"parsed", 0xFAD, 0, "d", 0, "ok"},
      {"parser refuses", 0xFAE, 0, "dd", 6, ""},
      {"raw", 0xFA1, 0, "raw", 0, U32(3) + "raw"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn;
    std::string reply = c.reply;
    asyncDazRepairHandleCallback(MakeContext(conn, c.type), c.result, reply.empty() ? nullptr : reply.data(),
                                 static_cast<uint32_t>(reply.size()));
    Answer a = Read(conn);
    ASSERT_TRUE(a.whole);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
  }
}

TEST_F(CfgClientService, DazAction) {
  void *msg = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(createCfgObjInfo(0, 0x1122334455667788ULL, &msg, &len), 0);
  void *obj = MSGOBJ_DecodeSub(msg, len, __func__, __LINE__);
  ASSERT_NE(obj, nullptr);
  uint64_t value = 0;
  MSGOBJ_GetItemUnsignedSub(obj, 0, 0, &value, 8, __func__, __LINE__);
  EXPECT_EQ(MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__), 0);
  EXPECT_EQ(value, 0x1122334455667788ULL);
  MSGOBJ_DestroySub(obj, __func__, __LINE__);

  FakeLocalService svc(0x53000);
  ASSERT_TRUE(svc.ok());
  svc.SetDefault({Mode::kAnswer, 0, "", 0});
  Conn conn;
  std::string text = svc.endpoint();
  ASSERT_EQ(async_daz_doAction(MakeContext(conn, 0x702), text.data(), msg, len), 0);
  Answer a = Read(conn);
  ASSERT_TRUE(a.whole);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.body, "");
  ASSERT_TRUE(svc.WaitCalls(1, 5s));
  EXPECT_EQ(svc.Calls()[0].opcode, RPC_OPCODE_DAZ_ACTION);
  EXPECT_EQ(svc.Calls()[0].body, std::string(static_cast<char *>(msg), len));

  svc.SetDefault({Mode::kAnswer, 13, "", 0});
  text = svc.endpoint();
  EXPECT_EQ(doAction(text.data(), msg, len), 13);
  struct Bad {
    const char *endpoint;
    uint32_t len;
  } bad[] = {{"", len}, {"0x53000", len}, {"0x53000:1", 0}};
  for (const Bad &b : bad) {
    std::string t = b.endpoint;
    EXPECT_EQ(doAction(t.data(), msg, b.len), -1) << b.endpoint;
    Conn c2;
    async_cfg_obj_cont_s *ctx = MakeContext(c2, 0x702);
    t = b.endpoint;
    EXPECT_EQ(async_daz_doAction(ctx, t.data(), msg, b.len), -1) << b.endpoint;
    FreeUnstarted(ctx);
  }
  free(msg);
}

}  // namespace
