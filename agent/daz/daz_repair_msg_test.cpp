// The asynchronous repair commands against a fake data-service control endpoint: exact body lengths
// (refused ones send nothing), the TLV messages it receives, and the answers parsed from its replies.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "cfgclient/cfgclient_test_support.h"
#include "cfgclient/tlv_test_support.h"
#include "daz/daz_repair.h"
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
using TlvRec = tlv_test::Rec;
using tlv_test::U32v;
using tlv_test::U64v;

using Handler = int (*)(norvane_agent_req_hdr *, int, ev_user_data_t *);

class DazRepairMsg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cfgclient_test::StartClient(), 0);
    dazRepairInstallParser();
  }
  void TearDown() override {
    EXPECT_EQ(tressel_wait_idle(10000), 0);
    g_parseDazMetaRepairData = nullptr;
  }
};

struct Outcome {
  int ret = 0;
  bool whole = false;
  int32_t status = 0;
  std::string body;
};

Outcome Send(Handler h, int32_t type, const std::string &body) {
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

template <typename T>
std::string Bytes(const T &v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof(v));
}

std::string PathBody(const std::string &url, uint32_t pool, uint32_t bitmap, const std::string &path) {
  META_EXPORT_REQ_S r{};
  snprintf(r.dazCtrlUrl, sizeof(r.dazCtrlUrl), "%s", url.c_str());
  r.poolId = pool;
  r.metaTypeBitmap = bitmap;
  snprintf(r.dirPath, sizeof(r.dirPath), "%s", path.c_str());
  return Bytes(r);
}

std::string VerifyBody(const std::string &url, uint32_t action) {
  VERIFY_DAZ_META_REQ_S r{};
  snprintf(r.dazCtrlUrl, sizeof(r.dazCtrlUrl), "%s", url.c_str());
  r.actionOpcode = action;
  r.poolId = 2;
  r.speed = 3;
  r.errorNo = 4;
  r.metaTypeBitmap = 5;
  return Bytes(r);
}

std::string InfoBody(const std::string &url) {
  VERIFY_META_INFO_QUERY_REQ_S r{};
  snprintf(r.dazCtrlUrl, sizeof(r.dazCtrlUrl), "%s", url.c_str());
  r.poolId = 6;
  r.errorNo = 7;
  r.metaTypeBitmap = 8;
  return Bytes(r);
}

std::string RepairQueryBody(const std::string &url) {
  META_REPAIR_QUERY_REQ_S r{};
  snprintf(r.dazCtrlUrl, sizeof(r.dazCtrlUrl), "%s", url.c_str());
  r.poolId = 9;
  return Bytes(r);
}

DAZ_META_REPAIR_START_REQ_S StartRecord(uint32_t pool, uint32_t mode) {
  DAZ_META_REPAIR_START_REQ_S r{};
  r.poolId = pool;
  r.forceRepairFlag = 1;
  r.metaTypeBitmap = 2;
  r.dazLsid = 3;
  r.ipVer = 4;
  r.dazRepairLsid = 5;
  snprintf(r.dazRepairIp, sizeof(r.dazRepairIp), "10.0.0.%u", pool);
  r.repRepairMode = mode;
  return r;
}

std::string StartBody(uint32_t count, const std::string &url, const std::vector<DAZ_META_REPAIR_START_REQ_S> &recs) {
  char head[64] = {0};
  snprintf(head, sizeof(head), "%s", url.c_str());
  std::string s = U32(count) + std::string(head, sizeof(head));
  for (const auto &r : recs) s += Bytes(r);
  return s;
}

TEST_F(DazRepairMsg, MessagesAndLengths) {
  FakeLocalService svc(0x65000);
  ASSERT_TRUE(svc.ok());
  svc.SetDefault({Mode::kAnswer, 0, "", 0});
  const std::string ep = svc.endpoint();
  const std::string big_start = StartBody(1025, ep, std::vector<DAZ_META_REPAIR_START_REQ_S>(1025, StartRecord(1, 0)));
  struct Case {
    const char *name;
    Handler handler;
    int32_t type;
    std::string body;
    int ret;
    uint32_t rpc;  // when sent
    std::string message;
  } cases[] = {
      {"export", norvaneDazRepairExportDazMeta, 0xFA3, PathBody(ep, 1, 2, "/var/meta"), 0, RPC_OPCODE_DAZ_REPAIR,
       "op=2 1=u1/4 2=u2/4 3='/var/meta'"},
      {"export with '..' sends nothing", norvaneDazRepairExportDazMeta, 0xFA3, PathBody(ep, 1, 2, "/var/../etc"), 1,
       0, ""},
      {"export with a blank", norvaneDazRepairExportDazMeta, 0xFA3, PathBody(ep, 1, 2, "/var/a b"), 1, 0, ""},
      {"export, 199 bytes", norvaneDazRepairExportDazMeta, 0xFA3, PathBody(ep, 1, 2, "/v").substr(0, 199),
       DA_ERR_PARA, 0, ""},
      {"import keeps '..'", norvaneDazRepairImportDazMeta, 0xFA4, PathBody(ep, 3, 4, "/var/../etc"), 0,
       RPC_OPCODE_DAZ_REPAIR, "op=3 1=u3/4 2=u4/4 3='/var/../etc'"},
      {"import, 201 bytes", norvaneDazRepairImportDazMeta, 0xFA4, PathBody(ep, 3, 4, "/v") + "x", DA_ERR_PARA, 0, ""},
      {"repair query", norvaneDazRepairQueryDazMetaRepairResult, 0xFA6, RepairQueryBody(ep), 0, RPC_OPCODE_DAZ_REPAIR,
       "op=1 1=u9/4"},
      {"verify action 7 goes as opcode 7", norvaneDazRepairVerifyDazMeta, 0xFAA, VerifyBody(ep, 7), 0,
       RPC_OPCODE_DAZ_CHECK, "op=7 1=u2/4 2=u3/4 3=u4/4 4=u5/4"},
      {"verify, 83 bytes", norvaneDazRepairVerifyDazMeta, 0xFAA, VerifyBody(ep, 0).substr(0, 83), DA_ERR_PARA, 0, ""},
      {"verify result query sends no error number", norvaneDazRepairQueryVerifyDazMetaResult, 0xFAB, InfoBody(ep), 0,
       RPC_OPCODE_DAZ_CHECK, "op=3 1=u6/4 4=u8/4"},
      {"error info query", norvaneDazRepairQueryVerifyMetaErrInfo, 0xFAE, InfoBody(ep), 0, RPC_OPCODE_DAZ_CHECK,
       "op=4 1=u6/4 3=u7/4 4=u8/4"},
      {"error info, 77 bytes", norvaneDazRepairQueryVerifyMetaErrInfo, 0xFAE, InfoBody(ep) + "z", DA_ERR_PARA, 0, ""},
      {"start repair, mode 0 has no item 8", norvaneDazRepairStartDazRepair, 0xFA5,
       StartBody(2, ep, {StartRecord(1, 0), StartRecord(2, 6)}), 0, RPC_OPCODE_DAZ_REPAIR,
       "op=0 1=u1/4 2=u1/4 3=u2/4 4=u3/4 5=u5/4 6=u4/4 7='10.0.0.1' | "
       "op=0 1=u2/4 2=u1/4 3=u2/4 4=u3/4 5=u5/4 6=u4/4 7='10.0.0.2' 8=u6/4"},
      {"start repair, no records", norvaneDazRepairStartDazRepair, 0xFA5, StartBody(0, ep, {}), DA_ERR_MALLOC_FAIL, 0,
       ""},
      {"start repair, one record short", norvaneDazRepairStartDazRepair, 0xFA5,
       StartBody(2, ep, {StartRecord(1, 0)}), DA_ERR_PARA, 0, ""},
      {"start repair, count wrapping 32 bits", norvaneDazRepairStartDazRepair, 0xFA5,
       StartBody(0x40000001u, ep, {StartRecord(1, 0)}), DA_ERR_PARA, 0, ""},
      {"start repair, 3 bytes", norvaneDazRepairStartDazRepair, 0xFA5, "abc", DA_ERR_PARA, 0, ""},
      {"start repair, 1,025 records", norvaneDazRepairStartDazRepair, 0xFA5, big_start, 1, 0, ""},
      {"unparsable endpoint", norvaneDazRepairQueryDazMetaRepairResult, 0xFA6, RepairQueryBody("65000"), -1, 0, ""},
  };
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Send(c.handler, c.type, c.body);
    ASSERT_EQ(o.ret, c.ret);
    if (o.ret != 0) {
      EXPECT_EQ(svc.Calls().size(), sent);
      continue;
    }
    ASSERT_TRUE(o.whole);
    ASSERT_TRUE(svc.WaitCalls(++sent, 5s));
    const auto call = svc.Calls().back();
    EXPECT_EQ(call.opcode, c.rpc);
    EXPECT_EQ(tlv_test::Describe(call.body), c.message);
  }
}

TEST_F(DazRepairMsg, AnswersFromReplies) {
  FakeLocalService svc(0x66000);
  ASSERT_TRUE(svc.ok());
  const std::string ep = svc.endpoint();
  const std::string obj64(64, 'o');
  TlvRec repair{0, {{1, U32v{1}}, {2, U32v{2}}, {3, U32v{3}}, {4, U32v{4}}, {5, U32v{5}}, {6, U64v{0x1122334455ull}},
                 {7, U64v{7}}}};
  TlvRec verify{0, {{1, U32v{1}}, {2, U32v{2}}, {3, U32v{3}}, {4, U32v{4}}, {5, U32v{5}}, {6, U64v{6}}, {7, U64v{7}},
                 {8, std::string("bad node")}}};
  TlvRec verify_no_text = verify;
  verify_no_text.items.erase(8);
  TlvRec errinfo{0, {{1, U32v{1}}, {2, U32v{2}}, {3, U32v{3}}, {4, obj64}, {5, std::string("why")}}};
  TlvRec repair_short = repair;
  repair_short.items.erase(7);

  DAZ_META_REPAIR_QUERY_RSP_S want_repair{1, 2, 3, 4, 5, 0x1122334455ull, 7};
  DAZ_META_VERIFY_QUERY_RSP_S want_verify{};
  want_verify = {1, 2, 3, 4, 5, 6, 7, {}};
  memcpy(want_verify.errorInfo, "bad node", 8);
  VERIFY_META_ERROR_INFO_QUERY_RSP_S want_err{};
  want_err.metaTypeBitmap = 1;
  want_err.errorNo = 2;
  want_err.vnodeId = 3;
  memcpy(want_err.errorObj, obj64.data(), 64);  // fills the field: no NUL
  memcpy(want_err.errorInfo, "why", 3);
  struct Case {
    const char *name;
    Handler handler;
    int32_t type;
    std::string body;
    uint32_t rpc;
    int32_t reply_status;
    std::string reply;
    int32_t status;
    std::string answer;
  } cases[] = {
      {"repair result", norvaneDazRepairQueryDazMetaRepairResult, 0xFA6, RepairQueryBody(ep), RPC_OPCODE_DAZ_REPAIR, 0,
       tlv_test::Encode({repair}), 0, Bytes(want_repair)},
      {"repair result without end time", norvaneDazRepairQueryDazMetaRepairResult, 0xFA6, RepairQueryBody(ep),
       RPC_OPCODE_DAZ_REPAIR, 0, tlv_test::Encode({repair_short}), 1, ""},
      {"repair result, service error", norvaneDazRepairQueryDazMetaRepairResult, 0xFA6, RepairQueryBody(ep),
       RPC_OPCODE_DAZ_REPAIR, 33, "x", 33, U32(0)},  // an error reply carries no data
      {"verify result", norvaneDazRepairQueryVerifyDazMetaResult, 0xFAB, InfoBody(ep), RPC_OPCODE_DAZ_CHECK, 0,
       tlv_test::Encode({verify}), 0, Bytes(want_verify)},
      {"verify result without item 8", norvaneDazRepairQueryVerifyDazMetaResult, 0xFAB, InfoBody(ep),
       RPC_OPCODE_DAZ_CHECK, 0, tlv_test::Encode({verify_no_text}), 1, ""},
      {"error info, 64-character object", norvaneDazRepairQueryVerifyMetaErrInfo, 0xFAE, InfoBody(ep),
       RPC_OPCODE_DAZ_CHECK, 0, tlv_test::Encode({errinfo}), 0, Bytes(want_err)},
      {"error info, not TLV", norvaneDazRepairQueryVerifyMetaErrInfo, 0xFAE, InfoBody(ep), RPC_OPCODE_DAZ_CHECK, 0,
       "garbage", 1, ""},
      {"export answers the raw reply", norvaneDazRepairExportDazMeta, 0xFA3, PathBody(ep, 1, 2, "/m"),
       RPC_OPCODE_DAZ_REPAIR, 0, "ok", 0, U32(2) + "ok"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    svc.SetRule(c.rpc, {Mode::kAnswer, c.reply_status, c.reply, 0});
    Outcome o = Send(c.handler, c.type, c.body);
    ASSERT_EQ(o.ret, 0);
    ASSERT_TRUE(o.whole);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.body, c.answer);
  }
  // The parser picks by the saved request's type; 0xfad's answer stays as it is.
  norvane_agent_req_hdr req{};
  async_cfg_obj_cont_s ctx{};
  ctx.req = &req;
  norvane_agent_rsp_hdr rsp{};
  std::string reply = tlv_test::Encode({repair});
  CfgClientConfigResult r{0, static_cast<int>(reply.size()), reply.data()};
  req.type = 0xFAD;
  EXPECT_EQ(parseDazMetaRepairData(&r, &rsp, &ctx), 0);
  EXPECT_EQ(rsp.value, nullptr);
  req.type = 0x10FA6;  // the full type field is compared
  EXPECT_EQ(parseDazMetaRepairData(&r, &rsp, &ctx), 1);
}

}  // namespace
