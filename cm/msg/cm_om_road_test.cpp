// The OM road through the whole messaging layer: the layer set up as the OM user, requests packed by the
// OM codecs and sent through the request adapter to a fake CM server on loop-back, its 199 answers
// decoded by the OM codecs; faulty, late, double and missing answers; time-outs on the fake clock; the
// last user's teardown and a new set-up.
#include <dirent.h>
#include <stdarg.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm_communicate.h"
#include "cm_ls_view_codec.h"
#include "cm_msg_adapter.h"
#include "cm_msg_layer_test_util.h"
#include "cm_msg_test_util.h"
#include "cm_om_ds_msg.h"
#include "cm_om_ptview.h"
#include "cm_om_view_msg.h"
#include "cms_cmc_msg.pb-c.h"
#include "common/cm_thread.h"
#include "halix.h"
#include "fake_cms/fake_cm_server.h"
#include "tvax_fake_clock.h"

namespace cm_om_road_test {

using cm_layer_test::AwaitTrue;
using nrv_test::FakeCmsAnswer;
using nrv_test::FakeCmServer;
using nrv_test::FakeCmsWhen;
using nrv_test::FakeKv;

constexpr u32 kLs = 7;
constexpr u32 kServerLs = 21;
constexpr u32 kTimeOutUs = 1000000;
constexpr s32 kNotExist = 1605636;  // the servers' CM_ERROR_CODE_NOT_EXIST

struct End {
  s32 ret;
  std::string bytes;
};

// The ends of the requests of one case, by request id.
class Ends {
 public:
  static void Cb(s32 ret, void *ctx, const void *buf, u32 len) {
    auto *self = static_cast<Ends *>(ctx);
    std::lock_guard<std::mutex> l(self->mu_);
    self->ends_.push_back({ret, buf == nullptr ? std::string() : std::string(static_cast<const char *>(buf), len)});
  }
  size_t count() {
    std::lock_guard<std::mutex> l(mu_);
    return ends_.size();
  }
  End at(size_t i) {
    std::lock_guard<std::mutex> l(mu_);
    return ends_.at(i);
  }

 private:
  std::mutex mu_;
  std::vector<End> ends_;
};

size_t Threads() {
  size_t n = 0;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return 0;
  while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// Packs a request with the OM codec's alloc, encode and free.
std::string Packed(int32 (*alloc)(void *, void **), void (*release)(void *),
                   int32 (*enc)(void *, void **, uint32 *), void *param) {
  void *req = nullptr;
  EXPECT_EQ(0, alloc(param, &req));
  if (req == nullptr) return {};
  void *msg = nullptr;
  uint32 len = 0;
  EXPECT_EQ(0, enc(req, &msg, &len));
  release(req);
  if (msg == nullptr) return {};
  std::string out(static_cast<char *>(msg), len);
  freePbMsg(&msg);
  return out;
}

class OmRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
    ASSERT_TRUE(server_.Start({0, 392, 0, kServerLs, 0, true}));
    // May still list a thread an earlier case joined (it leaves /proc a moment after its join): the
    // cases await the count back at or below it.
    baseline_threads_ = Threads();
    obj_ = StartOm();
    ASSERT_NE(nullptr, obj_);
  }
  void TearDown() override {
    clock_.run_free();
    StopOm();
    server_.Stop();
    EXPECT_EQ(0, cm_timer_exit());
    EXPECT_EQ(0, mem_.live(CM_MPOOL_adapter_hash_data_s)) << "every request record released";
    EXPECT_EQ(0, mem_.live(CM_MPOOL_cm_msg_sch_s));
    EXPECT_EQ(0, cm_msg_test::lv_live(mem_)) << "every decoded record and packed buffer released";
  }
  static void *StartOm() { return cm_layer_test::StartOmUser(kLs); }
  // Runs fn while time moves, for the scheduler's stop, which polls its threads with sleeps on the
  // clock; the clock stands again afterwards.
  void WhileTimeMoves(const std::function<void()> &fn) {
    std::atomic<bool> done{false};
    std::thread ticker([&] {
      while (!done) {
        clock_.advance_us(1000);
        std::this_thread::yield();
      }
    });
    fn();
    done = true;
    ticker.join();
  }
  void StopOm() {
    WhileTimeMoves([&] {
      if (obj_ != nullptr) {
        EXPECT_EQ(0, cm_netAdapterUnreg(obj_));
      }
      obj_ = nullptr;
      EXPECT_EQ(0, cm_msg_communicate_finit(CM_MSG_USER_TYPE_CMC_OM));
    });
  }
  // An asynchronous request of cmd to the server; its id.
  u64 Send(u32 cmd, const std::string &bytes) {
    msg_adapter_send_req_s r{};
    r.pMsg_buf = const_cast<char *>(bytes.data());
    r.buf_len = static_cast<u32>(bytes.size());
    r.ma_cmd_type = cmd;
    r.src_ls_id = kLs;
    r.dst_ls_id = kServerLs;
    r.dst_mid = 392;
    r.time_out = kTimeOutUs;
    snprintf(r.dstIp, sizeof(r.dstIp), "%s", server_.url().c_str());
    r.pCtx = &ends_;
    r.pCb = Ends::Cb;
    u64 id = 0;
    EXPECT_EQ(0, msg_adapter_send_req(&r, false, &id, nullptr, obj_, false, false));
    return id;
  }
  // Sends and waits for the one end of the request.
  End RoundTrip(u32 cmd, const std::string &bytes) {
    const size_t before = ends_.count();
    Send(cmd, bytes);
    EXPECT_TRUE(AwaitTrue([&] { return ends_.count() > before; }));
    return ends_.count() > before ? ends_.at(before) : End{-1, {}};
  }
  // Moves the fake clock past the time-out and waits for the sweep to end the request at index i. The
  // timer thread re-arms the sweep after it has run, from the time it reads then: a move made before the
  // thread is parked again would be taken up by that re-arm and never bring the next sweep.
  void TimeOut(size_t i) {
    ASSERT_TRUE(clock_.wait_sleepers(1)) << "the timer thread never parked";
    clock_.advance_us(kTimeOutUs + 2 * CM_ADAPTER_CHECK_INTERVAL_US);
    ASSERT_TRUE(AwaitTrue([&] { return ends_.count() > i; }));
    EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, ends_.at(i).ret);
  }
  static size_t Outstanding() { return cm_layer_test::OutstandingRequests(); }

  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
  cm_layer_test::MsgMemory mem_;
  cm_test::CmLog log_;
  FakeCmServer server_;
  Ends ends_;
  void *obj_ = nullptr;
  size_t baseline_threads_ = 0;
};

nrv_test::FakeLsView ThreeLs() {
  nrv_test::FakeLsView v;
  v.version = 0x1122334455ull;
  v.ds_name = "ds-1";
  v.ds_alias = "alias-1";
  v.mgt_state = 1;
  v.ls = {{101, 0, {{"lsk_addr", "10.0.0.1:3000"}, {"lsk_port", "3000"}}, true, 9, 0, 1, 2, {{"lsk_fault_reason", ""}}},
          {102, 1, {}, false, 0, 0, 0, 0, {}},  // no dynamic part: it decodes cleared
          {103, 2, {{"k", std::string(256, 'v')}}, true, UINT64_MAX, 1, 0, 1, {{"a", "b"}, {"c", "d"}}}};
  return v;
}

void ExpectSameKvs(const CM_KV_ARRAY_S &got, const std::vector<FakeKv> &want) {
  ASSERT_EQ(want.size(), got.kvNum);
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(want[k].key, got.kvArray[k].key);
    EXPECT_EQ(want[k].value, std::string(got.kvArray[k].value, got.kvArray[k].valueLen));
  }
}

// The metadata LS view: the request as the server reads it, and the view it packed decoded field for field
// through the OM codec and the LS-view codec.
TEST_F(OmRoad, MetadataViewRoundTripsFieldForField) {
  const nrv_test::FakeLsView view = ThreeLs();
  const std::string packed = FakeCmServer::PackLsView(view);
  server_.SetAnswer(MA_OM_CMC_GET_MDLS_VIEW, {FakeCmServer::MdLsViewAnswer(0, packed)});
  CM_GET_LS_VIEW_ASYN_PARAM_S param{"ds-1"};
  const std::string request = Packed(cm_omCmcAllocGetMDLsViewReq, cm_omCmcFreeAllocGetLsViewReq,
                                     cm_omCmcEncodeGetMdLsViewReq, &param);
  const End end = RoundTrip(MA_OM_CMC_GET_MDLS_VIEW, request);
  ASSERT_EQ(0, end.ret);

  ASSERT_EQ(1u, server_.Requests().size());
  const nrv_test::FakeCmsRequest got = server_.Requests()[0];
  EXPECT_EQ(MA_OM_CMC_GET_MDLS_VIEW, got.head.opCode);
  EXPECT_EQ(static_cast<u32>(MA_OM_CMC_GET_MDLS_VIEW), got.cmd);
  EXPECT_EQ(request.size(), got.buf_len);
  EXPECT_EQ(request, got.body);
  CMCGETLSVIEW *q = cmc__get__ls__view__unpack(nullptr, got.body.size(),
                                                reinterpret_cast<const uint8_t *>(got.body.data()));
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(0xFFFFFFFFu, q->ls_id);
  EXPECT_STREQ("ds-1", q->ls_view_name);
  EXPECT_TRUE(q->has_session_id);
  EXPECT_EQ(4294967295ull, q->session_id);
  cmc__get__ls__view__free_unpacked(q, nullptr);

  void *out = nullptr;
  ASSERT_EQ(0, cm_omCmcDecodeGetMDLsViewRsp(end.bytes.data(), static_cast<uint32>(end.bytes.size()), &out));
  auto *rsp = static_cast<CM_OM_CMC_GET_MDLS_VIEW_RSP_S *>(out);
  EXPECT_EQ(0, rsp->ret);
  ASSERT_EQ(packed.size(), rsp->length);
  std::vector<CM_LS_S> entries(CM_LS_VIEW_MAX_LS);
  CM_LS_VIEW_S decoded{};
  decoded.lsArray = entries.data();
  ASSERT_EQ(0, decodeCmLsView(static_cast<const char *>(rsp->lsView), static_cast<uint32_t>(rsp->length), &decoded));
  cm_omCmcFreeGetMDLsViewRsp(out);

  EXPECT_EQ(view.version, decoded.version);
  EXPECT_STREQ("ds-1", decoded.dsName);
  EXPECT_STREQ("alias-1", decoded.dsAlias);
  EXPECT_EQ(view.mgt_state, decoded.mgtState);
  ASSERT_EQ(view.ls.size(), decoded.lsNum);
  for (size_t i = 0; i < view.ls.size(); ++i) {
    SCOPED_TRACE(i);
    const nrv_test::FakeLs &w = view.ls[i];
    const CM_LS_S &g = decoded.lsArray[i];
    EXPECT_EQ(w.ls_id, g.staticInfo.lsId);
    EXPECT_EQ(w.mgt_state, g.staticInfo.mgtState);
    ExpectSameKvs(g.staticInfo.deployInfo, w.deploy);
    EXPECT_EQ(w.session_id, g.dynamicInfo.sessionId);
    EXPECT_EQ(w.run_state, g.dynamicInfo.runState);
    EXPECT_EQ(w.business_state, g.dynamicInfo.businessState);
    EXPECT_EQ(w.role, g.dynamicInfo.role);
    ExpectSameKvs(g.dynamicInfo.privateStatus, w.status);
  }
}

TEST_F(OmRoad, AViewThatDoesNotExistComesWithoutBytes) {
  server_.SetAnswer(MA_OM_CMC_GET_MDLS_VIEW, {FakeCmServer::MdLsViewAnswer(kNotExist, "")});
  CM_GET_LS_VIEW_ASYN_PARAM_S param{"ds-gone"};
  const End end = RoundTrip(MA_OM_CMC_GET_MDLS_VIEW, Packed(cm_omCmcAllocGetMDLsViewReq, cm_omCmcFreeAllocGetLsViewReq,
                                                            cm_omCmcEncodeGetMdLsViewReq, &param));
  ASSERT_EQ(0, end.ret) << "the adapter delivers the server's answer; its ret says what happened";
  void *out = nullptr;
  ASSERT_EQ(0, cm_omCmcDecodeGetMDLsViewRsp(end.bytes.data(), static_cast<uint32>(end.bytes.size()), &out));
  auto *rsp = static_cast<CM_OM_CMC_GET_MDLS_VIEW_RSP_S *>(out);
  EXPECT_EQ(kNotExist, rsp->ret);
  EXPECT_EQ(nullptr, rsp->lsView);
  cm_omCmcFreeGetMDLsViewRsp(out);
}

// Each data-service change and the sub-health report: the request decodes on the server's side as the
// client packed it, and the answer's ret reaches the requester of that command.
TEST_F(OmRoad, DataServiceChangesRoundTrip) {
  std::vector<uint8_t> block(cm_omDsSize(2), 0);
  auto *ds = reinterpret_cast<CM_DS_S *>(block.data());
  strcpy(ds->dsName, "ds-obj");
  ds->cfgNum = 1;
  cm_msg_test::set_kv(ds->cfgArray[0], "replica", "3");
  ds->deployInfoNum = 2;
  for (u32 e = 0; e < 2; ++e) {
    ds->deployInfoArray[e].lsId = 100 + e;
    ds->deployInfoArray[e].kvNum = 1;
    cm_msg_test::set_kv(ds->deployInfoArray[e].kvArray[0], "lsk_addr", "addr" + std::to_string(e));
  }
  CM_CREATE_DS_PARAM_S create{ds};
  CM_DELETE_DS_PARAM_S del{"ds-obj", 2};
  CM_EXPAND_DS_PARAM_S expand{"ds-obj", 2, ds->deployInfoArray};
  uint32 ids[] = {100, 101};
  CM_SHRINK_DS_PARAM_S shrink{"ds-obj", 2, ids, 0};
  CM_SUB_HEALTH_ASYN_PARAM_S health{"10.0.0.9", DS_STATE_SUBHEALTH};

  using Check = std::function<void(const std::string &)>;
  const struct {
    u32 cmd;
    std::string request;
    Check server_reads;
    s32 ret;
  } cases[] = {
      {MA_OM_CMC_CREATE_DS,
       Packed(cm_omCmcAllocCreateDsReq, cm_omCmcFreeAllocCreateDsReq, cm_omCmcEncodeCreateDsReq, &create),
       [](const std::string &b) {
         CM_OM_CMC_CREATE_DS_REQ_S *r = nullptr;
         ASSERT_EQ(0, cm_omCmcDecodeCreateDsReq(b.data(), static_cast<uint32>(b.size()), &r));
         EXPECT_STREQ("ds-obj", r->ds.dsName);
         EXPECT_EQ(1u, r->ds.cfgNum);
         ASSERT_EQ(2u, r->ds.deployInfoNum);
         EXPECT_EQ(101u, r->ds.deployInfoArray[1].lsId);
         EXPECT_STREQ("lsk_addr", r->ds.deployInfoArray[1].kvArray[0].key);
         cm_omCmcFreeDecodeCreateDsReq(r);
       },
       0},
      {MA_OM_CMC_DELETE_DS,
       Packed(cm_omCmcAllocDeleteDsReq, cm_omCmcFreeAllocDeleteDsReq, cm_omCmcEncodeDeleteDsReq, &del),
       [](const std::string &b) {
         CM_OM_CMC_DELETE_DS_REQ_S *r = nullptr;
         ASSERT_EQ(0, cm_omCmcDecodeDeleteDsReq(b.data(), static_cast<uint32>(b.size()), &r));
         EXPECT_STREQ("ds-obj", r->dsName);
         EXPECT_EQ(CM_DELETE_DS_TYPE_FORCE, r->deleteType);
         cm_omCmcFreeDecodeDeleteDsReq(r);
       },
       11},
      {MA_OM_CMC_EXPAND_DS,
       Packed(cm_omCmcAllocExpandDsReq, cm_omCmcFreeAllocExpandDsReq, cm_omCmcEncodeExpandDsReq, &expand),
       [](const std::string &b) {
         CM_OM_CMC_EXPAND_DS_REQ_S *r = nullptr;
         ASSERT_EQ(0, cm_omCmcDecodeExpandDsReq(b.data(), static_cast<uint32>(b.size()), &r));
         EXPECT_STREQ("ds-obj", r->dsName);
         ASSERT_EQ(2u, r->deployInfoNum);
         EXPECT_EQ(100u, r->deployInfoArray[0].lsId);
         cm_omCmcFreeDecodeExpandDsReq(r);
       },
       12},
      {MA_OM_CMC_SHRINK_DS,
       Packed(cm_omCmcAllocShrinkDsReq, cm_omCmcFreeAllocShrinkDsReq, cm_omCmcEncodeShrinkDsReq, &shrink),
       [](const std::string &b) {
         CM_OM_CMC_SHRINK_DS_REQ_S *r = nullptr;
         ASSERT_EQ(0, cm_omCmcDecodeShrinkDsReq(b.data(), static_cast<uint32>(b.size()), &r));
         EXPECT_STREQ("ds-obj", r->dsName);
         EXPECT_EQ(CM_SHRINK_DS_TYPE_NORMAL, r->shrinkType);
         ASSERT_EQ(2u, r->lsIdNum);
         EXPECT_EQ(101u, r->lsIdArray[1]);
         cm_omCmcFreeDecodeShrinkDsReq(r);
       },
       kNotExist},
      {MA_OM_CMC_SUBHEALTH,
       Packed(cm_omCmcAllocSubHealthReq, cm_omCmcFreeAllocSubHealthReq, cm_omCmcEncodeSubHealthReq, &health),
       [](const std::string &b) {
         CM_OM_CMC_SUB_HEALTH_REQ_S *r = nullptr;
         ASSERT_EQ(0, cm_omCmcDecodeSubHealthReq(b.data(), static_cast<uint32>(b.size()), &r));
         EXPECT_STREQ("10.0.0.9", r->storageIp);
         EXPECT_EQ(DS_STATE_SUBHEALTH, r->subHealth);
         cm_omCmcFreeDecodeSubHealthReq(r);
       },
       13},
  };
  for (const auto &c : cases) server_.SetAnswer(c.cmd, {FakeCmServer::DsAnswer(c.ret)});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.cmd);
    const End end = RoundTrip(c.cmd, c.request);
    ASSERT_EQ(0, end.ret);
    ASSERT_EQ(i + 1, server_.Requests().size());
    const nrv_test::FakeCmsRequest got = server_.Requests()[i];
    EXPECT_EQ(c.cmd, got.cmd);
    c.server_reads(got.body);
    void *out = nullptr;
    ASSERT_EQ(0, cm_omCmcDecodeHandleDsRsp(end.bytes.data(), static_cast<uint32>(end.bytes.size()), &out));
    EXPECT_EQ(c.ret, static_cast<CM_OM_CMC_HANDLE_DS_RSP_S *>(out)->ret);
    cm_omCmcFreeDecodeHandleDsRsp(out);
  }
}

// The reads: a DS with its deploy entries (and one that is not there), the role state whose request
// packs to no bytes, and the pt view.
TEST_F(OmRoad, ReadsRoundTrip) {
  nrv_test::FakeDs ds{"ds-get", {{"replica", "3"}, {"empty", ""}}, {{7, {{"lsk_addr", "a7"}}}, {8, {}}, {9, {{"x", "y"}, {"z", "w"}}}}};
  CM_GET_DS_ASYN_PARAM_S get{"ds-get"};
  const std::string get_req = Packed(cm_omCmcAllocGetDsReq, cm_omCmcFreeAllocGetDsReq, cm_omCmcEncodeGetDsReq, &get);
  for (const nrv_test::FakeDs *answer : std::vector<const nrv_test::FakeDs *>{&ds, nullptr}) {
    SCOPED_TRACE(answer != nullptr ? "a DS" : "no DS");
    const s32 ret = answer != nullptr ? 0 : kNotExist;
    server_.SetAnswer(MA_OM_CMC_GET_DS, {FakeCmServer::GetDsAnswer(ret, answer)});
    const End end = RoundTrip(MA_OM_CMC_GET_DS, get_req);
    ASSERT_EQ(0, end.ret);
    void *out = nullptr;
    ASSERT_EQ(0, cm_omCmcDecodeGetDsRsp(end.bytes.data(), static_cast<uint32>(end.bytes.size()), &out));
    auto *rsp = static_cast<CM_OM_CMC_GET_DS_RSP_S *>(out);
    EXPECT_EQ(ret, rsp->ret);
    if (answer != nullptr) {
      EXPECT_STREQ("ds-get", rsp->ds.dsName);
      ASSERT_EQ(2u, rsp->ds.cfgNum);
      EXPECT_STREQ("empty", rsp->ds.cfgArray[1].key);
      ASSERT_EQ(3u, rsp->ds.deployInfoNum);
      for (u32 e = 0; e < 3; ++e) {
        EXPECT_EQ(ds.deploy[e].ls_id, rsp->ds.deployInfoArray[e].lsId);
        ASSERT_EQ(ds.deploy[e].kv.size(), rsp->ds.deployInfoArray[e].kvNum);
      }
      EXPECT_STREQ("z", rsp->ds.deployInfoArray[2].kvArray[1].key);
    } else {
      EXPECT_EQ(0u, rsp->ds.deployInfoNum);
    }
    cm_omCmcFreeGetDsRsp(out);
  }

  server_.SetAnswer(MA_OM_CMC_GET_CM_ROLE_STATE, {FakeCmServer::RoleStateAnswer(3u, 1)});
  CM_GET_CM_ROLE_STATE_ASYN_PARAM_S role{{3}, 1};
  const std::string role_req = Packed(cm_omCmcAllocGetCmRoleStateReq, cm_omCmcFreeAllocGetCmRoleStateReq,
                                      cm_omCmcEncodeGetCmRoleStateReq, &role);
  EXPECT_TRUE(role_req.empty());
  End end = RoundTrip(MA_OM_CMC_GET_CM_ROLE_STATE, role_req);
  ASSERT_EQ(0, end.ret);
  EXPECT_EQ(0u, server_.Requests().back().buf_len);
  void *out = nullptr;
  ASSERT_EQ(0, cm_omCmcDecodeGetCmRoleStateRsp(end.bytes.data(), static_cast<uint32>(end.bytes.size()), &out));
  EXPECT_EQ(3u, static_cast<CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S *>(out)->serverId);
  EXPECT_EQ(1, static_cast<CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S *>(out)->serverState);
  cm_omCmcFreeGetCmRoleStateRsp(out);

  nrv_test::FakePtView pt{77, {{1, 5, "md-a", 31, 6000, "10.0.0.1", 900}, {0, 6, "md-b", 32, 6001, "10.0.0.2", {}}}, 4};
  server_.SetAnswer(MA_CMD_TYPE_QUERY_PTVIEW_REQ, {FakeCmServer::PtViewAnswer("cluster-1", &pt, 0)});
  char cluster[] = "cluster-1";
  void *req = nullptr;
  ASSERT_EQ(0, cm_omCmcAllocGetPtviewReq(cluster, &req));
  void *msg = nullptr;
  uint32 len = 0;
  ASSERT_EQ(0, cm_omCmcEncodeGetPtviewReq(req, &msg, &len));
  cm_omCmcFreeGetPtviewReq(req);
  const std::string pt_req(static_cast<char *>(msg), len);
  freePbMsg(&msg);
  end = RoundTrip(MA_CMD_TYPE_QUERY_PTVIEW_REQ, pt_req);
  ASSERT_EQ(0, end.ret);
  CM_OM_CMC_PTVIEW_S *view = nullptr;
  ASSERT_EQ(0, decodeQueryPtviewReq(end.bytes.data(), static_cast<uint32>(end.bytes.size()), &view));
  EXPECT_EQ(77u, view->version);
  ASSERT_EQ(2u, view->mdNum);
  EXPECT_STREQ("md-b", view->mdArr[1].mdName);
  EXPECT_EQ(6001u, view->mdArr[1].workerAddress.port);
  EXPECT_STREQ("10.0.0.1", view->mdArr[0].workerAddress.ip);
  EXPECT_EQ(900u, view->mdArr[0].workerId);
  freeQueryPtviewReq(view);
}

// A request the server never answers, or answers in a form the layer refuses, ends exactly once with the
// time-out when the fake clock passes it; nothing of a refused answer reaches the requester.
TEST_F(OmRoad, SilentAndRefusedAnswersEndInOneTimeOut) {
  const std::string view = FakeCmServer::MdLsViewAnswer(0, FakeCmServer::PackLsView(ThreeLs()));
  const struct {
    const char *name;
    FakeCmsAnswer answer;
    const char *refusal;  // the line that shows the answer came and was refused; null when none comes
  } cases[] = {
      {"never", {view, FakeCmsWhen::kNever}, nullptr},
      {"buf_len above its bytes", {view, FakeCmsWhen::kNow, 1}, "decode adapter response msg failed."},
      {"buf_len below its bytes", {view, FakeCmsWhen::kNow, -1}, "decode adapter response msg failed."},
      {"header version 1", {view, FakeCmsWhen::kNow, 0, 1}, "greater than software version"},
  };
  CM_GET_LS_VIEW_ASYN_PARAM_S param{"ds-1"};
  const std::string request = Packed(cm_omCmcAllocGetMDLsViewReq, cm_omCmcFreeAllocGetLsViewReq,
                                     cm_omCmcEncodeGetMdLsViewReq, &param);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.name);
    server_.SetAnswer(MA_OM_CMC_GET_MDLS_VIEW, c.answer);
    const size_t refused = c.refusal != nullptr ? log_.count(c.refusal) : 0;
    Send(MA_OM_CMC_GET_MDLS_VIEW, request);
    ASSERT_TRUE(server_.WaitForRequests(i + 1));
    if (c.refusal != nullptr) {
      ASSERT_TRUE(AwaitTrue([&] { return log_.count(c.refusal) > refused; }));
    }
    EXPECT_EQ(i, ends_.count()) << "nothing ends before the time-out";
    TimeOut(i);
    EXPECT_TRUE(ends_.at(i).bytes.empty());
    EXPECT_EQ(0u, Outstanding());
  }
  clock_.advance_us(10 * kTimeOutUs);
  EXPECT_EQ(0u, Outstanding());
  StopOm();
  EXPECT_EQ(std::size(cases), ends_.count()) << "one end per request, none later";
}

// An answer that comes a second time, or only after the time-out, is logged and goes nowhere.
TEST_F(OmRoad, SecondAndLateAnswersOnlyLog) {
  const std::string view = FakeCmServer::MdLsViewAnswer(0, FakeCmServer::PackLsView(ThreeLs()));
  CM_GET_LS_VIEW_ASYN_PARAM_S param{"ds-1"};
  const std::string request = Packed(cm_omCmcAllocGetMDLsViewReq, cm_omCmcFreeAllocGetLsViewReq,
                                     cm_omCmcEncodeGetMdLsViewReq, &param);
  server_.SetAnswer(MA_OM_CMC_GET_MDLS_VIEW, {view, FakeCmsWhen::kTwice});
  const u64 twice = Send(MA_OM_CMC_GET_MDLS_VIEW, request);
  const std::string line = "Req is not exist in hash, req_id=" + std::to_string(twice) + ".";
  ASSERT_TRUE(AwaitTrue([&] { return log_.count(line) == 1; }));
  ASSERT_EQ(1u, ends_.count());
  EXPECT_EQ(0, ends_.at(0).ret);

  // The log line is limited to one in 1200 s: the late answer comes in a new window.
  clock_.advance_us(1300ull * 1000000ull);
  server_.SetAnswer(MA_OM_CMC_GET_MDLS_VIEW, {view, FakeCmsWhen::kLate});
  const u64 late = Send(MA_OM_CMC_GET_MDLS_VIEW, request);
  ASSERT_TRUE(server_.WaitForRequests(2));
  TimeOut(1);
  ASSERT_EQ(1u, server_.ReleaseLate());
  const std::string late_line = "Req is not exist in hash, req_id=" + std::to_string(late) + ".";
  ASSERT_TRUE(AwaitTrue([&] { return log_.count(late_line) == 1; }));
  EXPECT_EQ(2u, ends_.count());
}

// The last user's teardown joins every thread the layer started, and a new set-up in the same process
// serves requests again.
TEST_F(OmRoad, TeardownJoinsItsThreadsAndANewSetUpWorks) {
  server_.SetAnswer(MA_OM_CMC_CREATE_DS, {FakeCmServer::DsAnswer(0)});
  CM_SUB_HEALTH_ASYN_PARAM_S health{"10.0.0.9", DS_STATE_HEALTH};
  const std::string request =
      Packed(cm_omCmcAllocSubHealthReq, cm_omCmcFreeAllocSubHealthReq, cm_omCmcEncodeSubHealthReq, &health);
  ASSERT_EQ(0, RoundTrip(MA_OM_CMC_CREATE_DS, request).ret);
  EXPECT_GT(Threads(), baseline_threads_);
  StopOm();
  EXPECT_TRUE(AwaitTrue([&] { return Threads() <= baseline_threads_; })) << "a thread of the layer is left";
  EXPECT_EQ(0u, g_cm_msg_communicate_mgr.startFlag);

  obj_ = StartOm();
  ASSERT_NE(nullptr, obj_);
  ASSERT_EQ(0, RoundTrip(MA_OM_CMC_CREATE_DS, request).ret);
  EXPECT_EQ(2u, server_.Requests().size());
}

// The scheduler's first thread fails to start: the set-up returns the failure with the managers and the
// request adapter taken down and no thread left, the user's bit stays, and the next set-up serves.
//
// The point's argument is the creation result; a nonzero one stands for a thread that did not start.
void FailThreadStart(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  *va_arg(ap, s32 *) = -1;
  va_end(ap);
}

TEST_F(OmRoad, AFailedSetUpUnwindsAndTheNextOneWorks) {
  StopOm();
  const char *const point = "CM_CREATE_THREAD_FAIL_392_1";
  ASSERT_EQ(0, HALIX_ZOV_regTracePoint(392, point, point, FailThreadStart));
  ASSERT_EQ(0, HALIX_ActivateTracePoint(point, HALIX_TP_TYPE_CALLBACK, "", 1));
  WhileTimeMoves([] { EXPECT_NE(0, cm_msg_communicate_init(kLs, 392, nullptr, nullptr, CM_MSG_USER_TYPE_CMC_OM, 0)); });
  HALIX_ZOV_unregTracePoint(392, point);
  EXPECT_EQ(1u, log_.count("Init cm_msg_schedule_init failed"));
  EXPECT_EQ(0u, g_cm_msg_communicate_mgr.startFlag);
  EXPECT_NE(0u, g_cm_msg_communicate_mgr.user_flag & (1u << CM_MSG_USER_TYPE_CMC_OM)) << "a failed set-up keeps the bit";
  msg_adapter_send_req_s r{};
  r.ma_cmd_type = MA_OM_CMC_GET_DS;
  r.dst_ls_id = kServerLs;
  r.dst_mid = 392;
  EXPECT_EQ(CM_ERR_UNABLE_WORKING, msg_adapter_send_req(&r, false, nullptr, nullptr, nullptr, false, false))
      << "the request adapter is down";
  EXPECT_TRUE(AwaitTrue([&] { return Threads() <= baseline_threads_; })) << "a thread of the failed set-up is left";

  server_.SetAnswer(MA_OM_CMC_GET_DS, {FakeCmServer::GetDsAnswer(kNotExist, nullptr)});
  obj_ = StartOm();
  ASSERT_NE(nullptr, obj_);
  CM_GET_DS_ASYN_PARAM_S get{"ds"};
  EXPECT_EQ(0, RoundTrip(MA_OM_CMC_GET_DS, Packed(cm_omCmcAllocGetDsReq, cm_omCmcFreeAllocGetDsReq,
                                                  cm_omCmcEncodeGetDsReq, &get)).ret);
}

// Answers race their time-outs while time moves and the user leaves and comes back with requests still
// out: no request ends twice, an answer reaches only its own requester, and every record is released.
TEST_F(OmRoad, AnswersRaceTimeOutsWhileTheUserComesAndGoes) {
  std::atomic<u32> n{0};
  server_.SetAnswerFn(MA_OM_CMC_GET_DS, [&](const nrv_test::FakeCmsRequest &r) {
    const FakeCmsWhen when[] = {FakeCmsWhen::kNow, FakeCmsWhen::kTwice, FakeCmsWhen::kLate, FakeCmsWhen::kNever};
    return std::optional<FakeCmsAnswer>(FakeCmsAnswer{r.body, when[n++ % 4]});
  });
  constexpr int kRounds = 3;
  constexpr int kPerRound = 40;
  std::vector<std::string> sent;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    if (obj_ == nullptr) {
      obj_ = StartOm();
    }
    ASSERT_NE(nullptr, obj_);
    // Each request, once the server has it, moves time by one sweep: its time-out comes some ten
    // requests later, while its answer is on the way or held back.
    for (int i = 0; i < kPerRound; ++i) {
      sent.push_back("req-" + std::to_string(round) + "-" + std::to_string(i));
      Send(MA_OM_CMC_GET_DS, sent.back());
      ASSERT_TRUE(server_.WaitForRequests(sent.size()));
      clock_.advance_us(CM_ADAPTER_CHECK_INTERVAL_US);
      if (i % 8 == 7) server_.ReleaseLate();
    }
    server_.ReleaseLate();
    StopOm();
  }
  std::map<std::string, int> answered;
  for (size_t i = 0; i < ends_.count(); ++i) {
    const End e = ends_.at(i);
    if (e.ret == 0) {
      ++answered[e.bytes];
    } else {
      EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, e.ret);
    }
  }
  EXPECT_LE(ends_.count(), sent.size());
  for (const auto &[bytes, times] : answered) {
    EXPECT_EQ(1, times) << bytes;
    EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), bytes)) << bytes;
  }
  EXPECT_EQ(0u, Outstanding());
}

}  // namespace cm_om_road_test
