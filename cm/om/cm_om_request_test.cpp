// The request path over a recording stand-in of the adapter's send: what goes out to which server, the
// collection in both modes as answers arrive, and closes racing a blocking caller or a running callback.
#include <future>

#include "cm_om_test_util.h"
#include "common/cm_test_util.h"

namespace {

using namespace om_test;

class OmRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureStarted();
    ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, Hosts(0, 3).c_str(), 250, &id_));
  }
  void TearDown() override { (void)CM_closeClientForOM(id_); }
  uint32 id_ = 0;
  SendRecorder rec_;
};

void HeardDs(void *ctx, int32 r, CM_DS_S *ds) { static_cast<Heard *>(ctx)->add(r, ds == nullptr ? "" : ds->dsName); }

TEST_F(OmRequest, SendsTheEncodedRequestToEveryServerWithTheTimeOutInMicroseconds) {
  Heard heard;
  ASSERT_EQ(0, CM_getDsAsyn(id_, "pool-a", HeardDs, &heard));
  std::vector<Sent> sent = rec_.sent();
  ASSERT_EQ(3u, sent.size());
  for (uint32 i = 0; i < 3; ++i) {
    EXPECT_EQ(238u, sent[i].cmd);
    EXPECT_EQ(i + 1, sent[i].dst_ls_id);
    EXPECT_EQ("127.0.0.1:" + std::to_string(9001 + i), sent[i].dst_ip);
    EXPECT_EQ(392u, sent[i].dst_mid);
    EXPECT_EQ(0u, sent[i].dst_sub_mid);
    EXPECT_EQ(250000u, sent[i].time_out);
    EXPECT_EQ(sent[0].ctx, sent[i].ctx);
  }
  CM_OM_CMC_GET_DS_REQ_S *req = nullptr;
  ASSERT_EQ(0, cm_omCmcDecodeGetDsReq(sent[0].bytes.data(), static_cast<uint32>(sent[0].bytes.size()), &req));
  EXPECT_STREQ("pool-a", req->dsName);
  cm_omCmcFreeDecodeGetDsReq(req);
  EXPECT_EQ(0, CM_closeClientForOM(id_));
  EXPECT_EQ(std::vector<int32>{CM_ERROR_CODE_FAIL}, heard.got());
}

TEST_F(OmRequest, EveryServerModeHearsTheFirstAcceptedAnswerOrTheLastFailure) {
  const std::string ok = GetDsRsp(0, "ds-ok");
  const std::string refused = GetDsRsp(1);
  const std::string missing = GetDsRsp(CM_ERROR_CODE_NOT_EXIST);
  struct Case {
    const char *name;
    std::vector<s32> sends;  // the stand-in's results, in order
    std::vector<Answer> answers;
    size_t heard_after;  // answers delivered when the caller hears (0: never)
    int32 result;
    const char *ds;
  };
  const Case cases[] = {
      {"one send refused, both answers refused", {0, -1, 0}, {{0, 0, refused}, {2, 0, refused}}, 2,
       CM_ERROR_CODE_TIMEOUT, ""},
      {"the second of three accepted", {}, {{0, 0, refused}, {1, 0, ok}, {2, 0, ok}}, 2, 0, "ds-ok"},
      {"all timed out", {}, {{0, CM_ERROR_CODE_TIMEOUT, ""}, {1, CM_ERROR_CODE_TIMEOUT, ""},
                             {2, CM_ERROR_CODE_TIMEOUT, ""}}, 3, CM_ERROR_CODE_TIMEOUT, ""},
      {"not-exist as the last failure", {}, {{0, CM_ERROR_CODE_TIMEOUT, ""}, {1, 0, "\xff\xff"},
                                             {2, CM_ERROR_CODE_NOT_EXIST, ""}}, 3, CM_ERROR_CODE_NOT_EXIST, ""},
      {"a DS that is missing is heard at once", {}, {{1, 0, missing}, {0, 0, ok}}, 1, CM_ERROR_CODE_NOT_EXIST, ""},
      {"undecodable bytes, then a DS", {}, {{2, 0, "\x08"}, {0, 0, ok}, {1, 0, ok}}, 2, 0, "ds-ok"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    size_t base = rec_.count();
    rec_.refuse_next(c.sends);
    Heard heard;
    ASSERT_EQ(0, CM_getDsAsyn(id_, "ds", HeardDs, &heard));
    for (size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_EQ(i >= c.heard_after ? 1u : 0u, heard.got().size()) << "before answer " << i + 1;
      rec_.deliver(base + c.answers[i].send, c.answers[i].ret, c.answers[i].payload);
    }
    ASSERT_EQ(1u, heard.got().size());
    EXPECT_EQ(c.result, heard.results[0]);
    EXPECT_EQ(c.ds, heard.names[0]);
    EXPECT_EQ(nullptr, cm_omCmcGetCtx(reinterpret_cast<uintptr_t>(rec_.sent()[base].ctx)));
  }
}

TEST_F(OmRequest, NoUsableAddressReturnsOneAndReleasesTheContext) {
  rec_.refuse_next({-1, -1, -1});
  cm_test::CmLog log;
  Heard heard;
  EXPECT_EQ(1, CM_getDsAsyn(id_, "ds", HeardDs, &heard));
  EXPECT_EQ(1u, log.count("cm_omCmcSendReq fail"));
  for (uint64 key : cm_omCmcFindClientInst(id_)->ctxHashKeyArray) EXPECT_EQ(CM_OM_FREE_KEY, key);
  EXPECT_TRUE(heard.got().empty());
}

TEST_F(OmRequest, AClosedOrUnknownClientFailsAtOnceWithoutWaiting) {
  CM_DS_S *ds = nullptr;
  EXPECT_EQ(1, CM_getDs(0x7FFFFFF1, "ds", &ds));
  EXPECT_EQ(0u, rec_.count());
}

void HeardRole(void *ctx, CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S *rsp, int32 isFinish) {
  static_cast<Heard *>(ctx)->add(isFinish, rsp == nullptr ? "none" : std::to_string(rsp->serverId));
}

TEST_F(OmRequest, TargetModeSendsToListedServersAndEndsWithOneFinalCall) {
  uint32 ids[] = {3, 42, 1};  // 42 is none of the client's servers
  Heard heard;
  cm_test::CmLog log;
  ASSERT_EQ(0, CM_getCmRoleStateAsyn(id_, ids, 3, HeardRole, &heard));
  EXPECT_EQ(1u, log.count("find server_info failed, lsid=42"));
  std::vector<Sent> sent = rec_.sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(3u, sent[0].dst_ls_id);
  EXPECT_EQ(1u, sent[1].dst_ls_id);
  EXPECT_EQ(245u, sent[0].cmd);
  rec_.deliver(0, 0, RoleStateRsp(3, 7));
  EXPECT_EQ((std::vector<int32>{0}), heard.got());
  rec_.deliver(1, CM_ERROR_CODE_TIMEOUT);
  EXPECT_EQ((std::vector<int32>{0, 0, 1}), heard.got());
  EXPECT_EQ((std::vector<std::string>{"3", "none", "none"}), heard.names);
  rec_.deliver(1, 0, RoleStateRsp(1, 2));  // twice: no context left
  EXPECT_EQ(3u, heard.got().size());
}

TEST_F(OmRequest, ACloseEndsABlockingCallerWithFail) {
  auto caller = std::async(std::launch::async, [&] {
    CM_LS_VIEW_S *view = nullptr;
    int32 r = CM_getMDLsviewForOM(id_, "md0", &view);
    return std::make_pair(r, view);
  });
  ASSERT_TRUE(rec_.await_sends(3));
  ASSERT_EQ(0, CM_closeClientForOM(id_));
  auto [r, view] = caller.get();
  EXPECT_EQ(CM_ERROR_CODE_FAIL, r);
  EXPECT_EQ(nullptr, view);
  View v(1);
  rec_.deliver(0, 0, MdLsViewRsp(0, PackedView(v.v)));  // late: dropped
}

// A close while the caller's callback runs (the OM lock released): the close skips that request and
// the collection, finding its context gone, ends it itself; nothing is heard twice or released twice.
TEST_F(OmRequest, ACloseWhileTheCallbackRunsEndsTheRequestOnce) {
  struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> go{release.get_future().share()};
    Heard heard;
  } gate;
  uint32 ids[] = {1, 2};
  auto role = [](void *ctx, CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S *rsp, int32 isFinish) {
    auto *g = static_cast<Gate *>(ctx);
    g->heard.add(isFinish, rsp == nullptr ? "none" : std::to_string(rsp->serverId));
    if (rsp != nullptr) {
      g->entered.set_value();
      g->go.wait();
    }
  };
  ASSERT_EQ(0, CM_getCmRoleStateAsyn(id_, ids, 2, role, &gate));
  auto answer = std::async(std::launch::async, [&] { rec_.deliver(0, 0, RoleStateRsp(1, 4)); });
  gate.entered.get_future().wait();
  ASSERT_EQ(0, CM_closeClientForOM(id_));  // the close does not wait for the callback
  EXPECT_EQ(1u, gate.heard.got().size());
  gate.release.set_value();
  answer.get();
  EXPECT_EQ((std::vector<int32>{0, 1}), gate.heard.got());
  rec_.deliver(1, 0, RoleStateRsp(2, 4));  // the other server, late: dropped
  EXPECT_EQ(2u, gate.heard.got().size());
}

}  // namespace
