// The call layer against a fake local service over real loop-back TCP; answers of the data-service
// form read from a socket pair standing for the management connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgclient_test_support.h"
#include "cfgclient/cfgobj_handle.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "ls_fake/fake_local_service.h"
#include "pick_port.h"
#include "tressel.h"
#include "tvuc.h"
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

constexpr uint32_t kOpDazMsg = 0x06000003;
constexpr uint32_t kOpAction = 0x06000000;

class CfgObjHandle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cfgclient_test::StartClient(), 0); }
  void TearDown() override { EXPECT_EQ(tressel_wait_idle(10000), 0); }
  static std::string Addr(const FakeLocalService &s) { return "127.0.0.1:" + std::to_string(s.port()); }
};

// What the notify forms handed to a callback.
struct Got {
  std::atomic<int> runs{0};
  std::atomic<int> result{-12345};
  std::string data;
};

void Record(void *context, int32_t result, void *data, uint32_t len) {
  auto *g = static_cast<Got *>(context);
  g->data = data == nullptr ? "" : std::string(static_cast<char *>(data), len);
  g->result = result;
  g->runs++;
}

TEST_F(CfgObjHandle, FirstCallsBindTheOwnEndpointOnce) {
  FakeLocalService svc(0x30000);
  ASSERT_TRUE(svc.ok());
  svc.SetDefault({Mode::kAnswer, 0, "ok", 0});
  std::vector<std::thread> threads;
  std::atomic<int> zero{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (syncNotifyCfgObjHandle(0x30000, Addr(svc).c_str(), kOpDazMsg, "p", 1, 5000) == 0) zero++;
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(zero.load(), 8);
  EXPECT_EQ(g_src_setted.load(), 1);
  uint64_t eid = 0;
  char addr[64] = {0};
  ASSERT_EQ(lumoGetSrcEidAddr(&eid, addr, sizeof(addr)), 0);
  EXPECT_EQ(eid, getLocalCfgClientEid());
  EXPECT_STREQ(addr, "127.0.0.1:55555");
  uint64_t dst = 0;
  tvuc_eid_make(0, 996, 0, 0x30000, &dst);
  for (const ls_fake::Call &c : svc.Calls()) {
    EXPECT_EQ(c.src_eid, getLocalCfgClientEid());
    EXPECT_EQ(c.dst_eid, dst);
    EXPECT_EQ(c.opcode, kOpDazMsg);
  }
  // Every row of the table is registered already: a second registration is refused whole.
  EXPECT_NE(initCfgObjHandle(), 0);
  EXPECT_NE(cfgclient_test::ModuleLog().find("UVO_CFG: Register(26) rpc opcode(" + std::to_string(0x19A80051u) +
                                            ") with cmd name(index diagnose) succeed."),
            std::string::npos);
}

TEST_F(CfgObjHandle, SyncFormReturnsEveryOutcome) {
  FakeLocalService svc(0x31000);
  ASSERT_TRUE(svc.ok());
  NrvRefusedPort refused;
  ASSERT_GT(refused.port(), 0);
  const int dead_port = refused.port();
  struct Case {
    const char *name;
    Rule rule;
    std::string addr;
    uint32_t timeout_ms;
    int want;
  } cases[] = {
      {"answer", {Mode::kAnswer, 0, "x", 0}, Addr(svc), 5000, 0},
      {"empty answer", {Mode::kAnswer, 0, "", 0}, Addr(svc), 5000, 0},
      {"error status", {Mode::kAnswer, 9, "", 0}, Addr(svc), 5000, 9},
      {"time-out", {Mode::kNever, 0, "", 0}, Addr(svc), 200, TRESSEL_ERR_TIMEOUT},
      {"closed", {Mode::kClose, 0, "", 0}, Addr(svc), 5000, TRESSEL_ERR_CLOSED},
      {"refused", {}, "127.0.0.1:" + std::to_string(dead_port), 5000, TRESSEL_ERR_CONNECT},
      {"address off the loop-back", {}, "10.1.2.3:80", 5000, TRESSEL_ERR_PARA},  // reported through the callback
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    svc.SetDefault(c.rule);
    EXPECT_EQ(syncNotifyCfgObjHandle(0x31000, c.addr.c_str(), kOpDazMsg, "m", 1, c.timeout_ms), c.want);
  }
  EXPECT_EQ(syncNotifyCfgObjHandle(0x31000, nullptr, kOpDazMsg, "m", 1, 100), -1);
  EXPECT_EQ(syncNotifyCfgObjHandle(0x31000, Addr(svc).c_str(), kOpDazMsg, nullptr, 1, 100), -1);
}

TEST_F(CfgObjHandle, AsyncFormCallsBackOnlyWhenStarted) {
  FakeLocalService svc(0x32000);
  ASSERT_TRUE(svc.ok());
  svc.SetDefault({Mode::kAnswer, 0, "reply", 0});
  Got refused;
  EXPECT_EQ(asyncNotifyCfgObjHandle(1, "10.1.2.3:80", kOpDazMsg, "m", 1, Record, &refused, 1000), TRESSEL_ERR_PARA);
  EXPECT_EQ(asyncNotifyCfgObjHandle(1, Addr(svc).c_str(), 0x6000099, "m", 1, Record, &refused, 1000),
            TRESSEL_ERR_NO_ENTRY);  // an opcode off the table
  EXPECT_EQ(asyncNotifyCfgObjHandle(1, Addr(svc).c_str(), kOpDazMsg, "m", 1, nullptr, &refused, 1000), -1);
  Got started;
  ASSERT_EQ(asyncNotifyCfgObjHandle(2, Addr(svc).c_str(), kOpDazMsg, "m", 1, Record, &started, 5000), 0);
  ASSERT_EQ(tressel_wait_idle(10000), 0);
  EXPECT_EQ(refused.runs.load(), 0);
  EXPECT_EQ(started.runs.load(), 1);
  EXPECT_EQ(started.data, "reply");
  // The reporting form hands a local failure to the callback.
  Got reported;
  notifyCfgObjHandle(1, "10.1.2.3:80", kOpDazMsg, "m", 1, Record, &reported, 1000);
  notifyCfgObjHandle(1, Addr(svc).c_str(), kOpDazMsg, nullptr, 1, Record, &reported, 1000);
  EXPECT_EQ(reported.runs.load(), 2);
  EXPECT_EQ(reported.result.load(), -1);
}

std::string ScaleReply(uint32_t pools, size_t size = 1032) {
  std::string r(size, '\0');
  int32_t sub = CFG_CMD_GET_SCALE_PROGRESS;
  memcpy(r.data(), &sub, 4);
  memcpy(r.data() + 4, &pools, 4);
  for (uint32_t i = 0; i < pools && 8 + 8 * i + 8 <= size; ++i) {
    uint32_t pair[2] = {100 + i, 50 + i};
    memcpy(r.data() + 8 + 8 * i, pair, 8);
  }
  return r;
}

TEST_F(CfgObjHandle, DataServiceAnswersByRequestType) {
  FakeLocalService svc(0x33000);
  ASSERT_TRUE(svc.ok());
  std::string two_pools = U32(2) + U32(100) + U32(50) + U32(101) + U32(51);
  struct Case {
    const char *name;
    int32_t type;
    Rule rule;
    uint32_t timeout_ms;
    int32_t status;
    std::string body;
  } cases[] = {
      {"0x771 length and reply", 0x771, {Mode::kAnswer, 0, std::string(12, 'q'), 0}, 5000, 0, U32(12) + std::string(12, 'q')},
      {"0x776 error keeps the status", 0x776, {Mode::kAnswer, 4, "", 0}, 5000, 4, ""},
      {"0x702 status only", 0x702, {Mode::kAnswer, 0, "ignored", 0}, 5000, 0, ""},
      {"0x709 scale progress", 0x709, {Mode::kAnswer, 0, ScaleReply(2), 0}, 5000, 0, two_pools},
      {"0x709 129 pools", 0x709, {Mode::kAnswer, 0, ScaleReply(129), 0}, 5000, -1, ""},
      {"0x709 no pool", 0x709, {Mode::kAnswer, 0, ScaleReply(0), 0}, 5000, -1, ""},
      {"0x709 short reply", 0x709, {Mode::kAnswer, 0, ScaleReply(2, 1031), 0}, 5000, -1, ""},
      {"0x709 other sub-type", 0x709, {Mode::kAnswer, 0, U32(1) + "abcd", 0}, 5000, 0, ""},
      {"0x709 three bytes", 0x709, {Mode::kAnswer, 0, "abc", 0}, 5000, 0, ""},
      {"time-out", 0x771, {Mode::kNever, 0, "", 0}, 200, TRESSEL_ERR_TIMEOUT, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    svc.SetDefault(c.rule);
    Conn conn;
    async_cfg_obj_cont_s *ctx = MakeContext(conn, c.type);
    ASSERT_EQ(daz_syncNotifyCfgObjHandle(ctx, 0x33000, Addr(svc).c_str(), kOpAction, "m", 1, c.timeout_ms), 0);
    int32_t status = 0;
    std::string body;
    ASSERT_TRUE(ParseAnswer(conn.ReadUntilClosed(), &status, &body));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.body);
  }
  Conn conn;
  async_cfg_obj_cont_s *ctx = MakeContext(conn, 0x702);
  EXPECT_EQ(daz_syncNotifyCfgObjHandle(ctx, 1, nullptr, kOpAction, "m", 1, 100), -1);
  EXPECT_EQ(daz_syncNotifyCfgObjHandle(ctx, 1, "10.1.2.3:80", kOpAction, "m", 1, 100), TRESSEL_ERR_PARA);
  // Not started: the caller still owns the context.
  norvane_agent_req_free(ctx->req);
  free(ctx->p_user_data);
  free(ctx);
  close(conn.agent);
}

TEST_F(CfgObjHandle, AnswerRecordOutOfMemoryStillAnswers) {
  Conn conn;
  async_cfg_obj_cont_s *ctx = MakeContext(conn, 0x771);
  TEST_cfgobj_fail_allocs(1);
  daz_syncNotifyCfgObjCallback(ctx, 0, const_cast<char *>("abc"), 3);
  TEST_cfgobj_fail_allocs(0);
  int32_t status = 0;
  std::string body;
  ASSERT_TRUE(ParseAnswer(conn.ReadUntilClosed(), &status, &body));
  EXPECT_EQ(status, DA_ERR_MALLOC_FAIL);
  EXPECT_EQ(body, "");
}

}  // namespace
