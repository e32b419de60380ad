// The OM client over the real messaging layer and two fake CM servers on loop-back: each operation once,
// silent servers, and requests racing their time-outs and closes.
#include <algorithm>
#include <atomic>
#include <memory>
#include <future>

#include "cm_om_fake_cms_util.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_server.h"

namespace {

using namespace om_test;
using nrv_test::FakeCmsAnswer;
using nrv_test::FakeCmServer;
using nrv_test::FakeCmsWhen;

// A CM_GET_LS_VIEW_RSP written field by field: ret, then the packed view as field 2.
std::string Varint(uint64_t v) {
  std::string s;
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    s.push_back(static_cast<char>(v != 0 ? b | 0x80 : b));
  } while (v != 0);
  return s;
}
std::string LsViewAnswer(const std::string &packed_view) {
  return "\x08" + Varint(0) + "\x12" + Varint(packed_view.size()) + packed_view;
}

nrv_test::FakeLsView ViewOf(const char *name, uint32 n) {
  nrv_test::FakeLsView v;
  v.version = 9;
  v.ds_name = name;
  v.ds_alias = "alias";
  for (uint32 i = 0; i < n; ++i) {
    nrv_test::FakeLs ls;
    ls.ls_id = 40 + i;
    ls.deploy = {{"lsk_addr", "127.0.0.1:7000"}};
    ls.session_id = 77;
    v.ls.push_back(ls);
  }
  return v;
}

class OmTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureStarted();
    PastTimeOut();  // what earlier cases left out ends first
    ASSERT_TRUE(AwaitTrue([] { return Outstanding() == 0; }));
    ASSERT_TRUE(a_.Start({0, 392, 0, 31, 0, true}));
    ASSERT_TRUE(b_.Start({0, 392, 0, 32, 0, true}));
    url_ = "31:" + a_.url() + ",32:" + b_.url();
    ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, url_.c_str(), kTimeOutMs, &id_));
  }
  void TearDown() override {
    (void)CM_closeClientForOM(id_);
    a_.Stop();
    b_.Stop();
    // Requests a case left to silent servers end now, not in a later case.
    PastTimeOut();
    EXPECT_TRUE(AwaitTrue([] { return Outstanding() == 0; }));
  }
  FakeCmServer a_, b_;
  std::string url_;
  uint32 id_ = 0;
};

TEST_F(OmTransport, EachOperationOnceWithTheSecondServerSilent) {
  nrv_test::FakeDs ds{"pool-t", {{"k", "v"}}, {{5, {{"lsk_addr", "127.0.0.1:1"}}}}};
  nrv_test::FakePtView pt{12, {{0, 1, "md-a", 50, 7000, "127.0.0.1", 3}}, {}};
  const std::string view = FakeCmServer::PackLsView(ViewOf("md-t", 2));
  for (uint32 cmd : {233u, 234u, 235u, 236u, 246u}) a_.SetAnswer(cmd, {FakeCmServer::DsAnswer(0)});
  a_.SetAnswer(238, {FakeCmServer::GetDsAnswer(0, &ds)});
  a_.SetAnswer(239, {LsViewAnswer(view)});
  a_.SetAnswer(240, {FakeCmServer::MdLsViewAnswer(0, view)});
  a_.SetAnswer(294, {FakeCmServer::PtViewAnswer("cms_om", &pt, std::nullopt)});
  a_.SetAnswer(245, {FakeCmServer::RoleStateAnswer(31, 1)});
  // b_ has no rows: it records and never answers.
  CM_DS_S *create = static_cast<CM_DS_S *>(calloc(1, cm_omDsSize(1)));
  snprintf(create->dsName, sizeof(create->dsName), "pool-t");
  create->deployInfoNum = 1;
  create->deployInfoArray[0].lsId = 5;
  CM_LS_DEPLOY_INFO_S deploy = create->deployInfoArray[0];
  uint32 lsIds[] = {5};
  struct Case {
    const char *name;
    uint32 cmd;
    std::function<int32(std::string *)> call;
    std::string got;
  };
  const Case cases[] = {
      {"create", 233, [&](std::string *) { return CM_createDs(id_, create); }, ""},
      {"delete", 234, [&](std::string *) { return CM_deleteDs(id_, "pool-t", 0); }, ""},
      {"expand", 235, [&](std::string *) { return CM_expandDs(id_, "pool-t", 1, &deploy); }, ""},
      {"shrink", 236, [&](std::string *) { return CM_shrinkDs(id_, "pool-t", 1, lsIds, 1); }, ""},
      {"sub-health", 246, [&](std::string *) { return CM_subHealthForOM(id_, "127.0.0.9", DS_STATE_SUBHEALTH); }, ""},
      {"get DS", 238,
       [&](std::string *got) {
         CM_DS_S *d = nullptr;
         int32 r = CM_getDs(id_, "pool-t", &d);
         if (d != nullptr) *got = std::string(d->dsName) + "/" + std::to_string(d->deployInfoNum);
         CM_freeDs(d);
         return r;
       },
       "pool-t/1"},
      {"LS view", 239,
       [&](std::string *got) {
         CM_LS_VIEW_S *v = nullptr;
         int32 r = CM_getLSViewForOM(id_, "md-t", &v);
         if (v != nullptr) *got = std::string(v->dsName) + "/" + std::to_string(v->lsNum);
         CM_freeLSViewForOM(v);
         return r;
       },
       "md-t/2"},
      {"metadata LS view", 240,
       [&](std::string *got) {
         CM_LS_VIEW_S *v = nullptr;
         int32 r = CM_getMDLsviewForOM(id_, "md-t", &v);
         if (v != nullptr) *got = std::string(v->dsName) + "/" + std::to_string(v->lsArray[1].staticInfo.lsId);
         CM_freeLSViewForOM(v);
         return r;
       },
       "md-t/41"},
      {"pt view", 294,
       [&](std::string *got) {
         CM_OM_CMC_PTVIEW_S *p = nullptr;
         int32 r = CM_getPtviewForOM(id_, 0, &p);
         if (p != nullptr) *got = std::to_string(p->version) + "/" + p->mdArr[0].mdName;
         CM_freePtviewForOM(p);
         return r;
       },
       "12/md-a"},
      {"role state, the second server silent", 245,
       [&](std::string *got) {
         uint32 ids[] = {31, 32};
         int32 states[2] = {-1, -1};
         // The first server's answer is awaited where it is applied, by its log line: a count of
         // outstanding requests drops before that answer's callback runs, and counts requests of earlier
         // rows that reached the silent server late.
         RefillLogLimits();
         cm_test::CmLog log;
         const size_t heard = b_.Requests().size();
         int32 r = TimingOut([&] { return b_.Requests().size() > heard && log.count("sreverId=31 serverState=1") > 0; },
                             [&] { return CM_getCmRoleState(id_, ids, 2, states); });
         *got = std::to_string(states[0]) + "," + std::to_string(states[1]);
         return r;
       },
       "1,0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = a_.Requests().size();
    std::string got;
    EXPECT_EQ(0, c.call(&got));
    EXPECT_EQ(c.got, got);
    ASSERT_GT(a_.Requests().size(), before);
    EXPECT_EQ(c.cmd, a_.Requests()[before].cmd);
  }
  free(create);
}

TEST_F(OmTransport, SilentServersTimeOutAndTheNextRequestIsServed) {
  CM_LS_VIEW_S *v = nullptr;
  EXPECT_EQ(CM_ERROR_CODE_TIMEOUT,
            TimingOut([&] { return !a_.Requests().empty() && !b_.Requests().empty(); },
                      [&] { return CM_getMDLsviewForOM(id_, "md-t", &v); }));
  EXPECT_EQ(nullptr, v);
  b_.SetAnswer(240, {FakeCmServer::MdLsViewAnswer(0, FakeCmServer::PackLsView(ViewOf("md-late", 1)))});
  ASSERT_EQ(0, CM_getMDLsviewForOM(id_, "md-t", &v));
  EXPECT_STREQ("md-late", v->dsName);
  CM_freeLSViewForOM(v);
}

// Requests of several clients racing their answers (at once, twice, late, never), their time-outs and
// the close of their client: each request ends exactly once, and every client and context is released.
TEST_F(OmTransport, RequestsRacingTimeOutsAndClosesEndOnce) {
  a_.SetAnswerFn(238, [](const nrv_test::FakeCmsRequest &r) -> std::optional<FakeCmsAnswer> {
    switch (r.req_id % 4) {
      case 0: return FakeCmsAnswer{FakeCmServer::GetDsAnswer(0, nullptr), FakeCmsWhen::kNow};
      case 1: return FakeCmsAnswer{FakeCmServer::GetDsAnswer(1, nullptr), FakeCmsWhen::kTwice};
      case 2: return FakeCmsAnswer{FakeCmServer::GetDsAnswer(0, nullptr), FakeCmsWhen::kLate};
      default: return std::nullopt;
    }
  });
  b_.SetAnswer(238, {FakeCmServer::GetDsAnswer(CM_ERROR_CODE_NOT_EXIST, nullptr), FakeCmsWhen::kLate});
  struct Tally {
    std::atomic<int> ends{0};
  };
  constexpr int kClients = 4, kRequests = 8;
  std::vector<Tally> tallies(kClients * kRequests);
  auto count = [](void *ctx, int32, CM_DS_S *) { ++static_cast<Tally *>(ctx)->ends; };
  const uint32 base_clients = CmOmcGetOmCmcGlobal()->clientNum;
  std::vector<std::thread> threads;
  std::atomic<int> sent{0};
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      uint32 id = 0;
      ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, url_.c_str(), kTimeOutMs, &id));
      for (int r = 0; r < kRequests; ++r) {
        if (CM_getDsAsyn(id, "ds", count, &tallies[c * kRequests + r]) == 0) {
          ++sent;
        } else {
          ++tallies[c * kRequests + r].ends;  // refused at once: counted as its one end
        }
        if (r == kRequests / 2) a_.ReleaseLate();
      }
      if (c % 2 == 0) EXPECT_EQ(0, CM_closeClientForOM(id));
      else {
        EXPECT_TRUE(AwaitTrue([&] {
          PastTimeOut();  // the silent servers' requests race the answers still coming
          for (int r = 0; r < kRequests; ++r) {
            if (tallies[c * kRequests + r].ends == 0) return false;
          }
          return true;
        }));
        EXPECT_EQ(0, CM_closeClientForOM(id));
      }
    });
  }
  for (auto &t : threads) t.join();
  a_.ReleaseLate();
  b_.ReleaseLate();
  EXPECT_TRUE(AwaitTrue([&] {
    for (auto &t : tallies) {
      if (t.ends == 0) return false;
    }
    return true;
  }));
  for (size_t i = 0; i < tallies.size(); ++i) EXPECT_EQ(1, tallies[i].ends.load()) << i;
  EXPECT_GT(sent.load(), 0);
  EXPECT_EQ(base_clients, CmOmcGetOmCmcGlobal()->clientNum);
}

// DS registration against one fake CM server: which requests go out, and the expansion's attempts with
// their pauses on the clock.
class OmRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureStarted();
    ASSERT_TRUE(cms_.Start({0, 392, 0, 33, 0, true}));
    ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, ("33:" + cms_.url()).c_str(), kTimeOutMs, &id_));
    deploy_.lsId = 9;
  }
  void TearDown() override {
    (void)CM_closeClientForOM(id_);
    cms_.Stop();
  }
  std::vector<uint32> Commands() const {
    std::vector<uint32> out;
    for (const auto &r : cms_.Requests()) out.push_back(r.cmd);
    return out;
  }
  // Expansions answered with failure until the attempt numbered ok (from 0); never, with ok < 0.
  void ExpandOkAt(int ok) {
    auto n = std::make_shared<std::atomic<int>>(0);
    cms_.SetAnswerFn(235, [n, ok](const nrv_test::FakeCmsRequest &) -> std::optional<FakeCmsAnswer> {
      const int at = (*n)++;
      return FakeCmsAnswer{FakeCmServer::DsAnswer(ok >= 0 && at >= ok ? 0 : CM_ERROR_CODE_FAIL)};
    });
  }
  FakeCmServer cms_;
  uint32 id_ = 0;
  CM_LS_DEPLOY_INFO_S deploy_{};
};

TEST_F(OmRegister, ExistingDsIsExpandedAndAMissingOneCreatedFirst) {
  nrv_test::FakeDs ds{"pool-r", {}, {}};
  struct Case {
    const char *name;
    std::string get;
    std::vector<uint32> sent;
    int32 exists;
  };
  const Case cases[] = {
      {"existing", FakeCmServer::GetDsAnswer(0, &ds), {238, 235}, 0},
      {"missing", FakeCmServer::GetDsAnswer(CM_ERROR_CODE_NOT_EXIST, nullptr), {238, 233, 235},
       CM_ERROR_CODE_NOT_EXIST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cms_.SetAnswer(238, {c.get});
    cms_.SetAnswer(233, {FakeCmServer::DsAnswer(0)});
    cms_.SetAnswer(235, {FakeCmServer::DsAnswer(0)});
    const size_t before = cms_.Requests().size();
    EXPECT_EQ(std::make_pair(0, size_t{0}), Paused([&] { return CM_registClientWithOM(id_, "pool-r", &deploy_); }));
    std::vector<uint32> sent = Commands();
    EXPECT_EQ(c.sent, std::vector<uint32>(sent.begin() + static_cast<long>(before), sent.end()));
    EXPECT_EQ(c.exists, CM_checkDsExist(id_, "pool-r"));
  }
}

TEST_F(OmRegister, AFailedCreateStillLeadsToThirtyAttemptsEachFollowedByAPause) {
  cms_.SetAnswer(238, {FakeCmServer::GetDsAnswer(CM_ERROR_CODE_NOT_EXIST, nullptr)});
  cms_.SetAnswer(233, {FakeCmServer::DsAnswer(CM_ERROR_CODE_FAIL)});
  ExpandOkAt(-1);
  const auto [ret, pauses] = Paused([&] { return CM_registClientWithOM(id_, "pool-f", &deploy_); });
  EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, ret);  // every server refusing ends as the request path reports it
  EXPECT_EQ(30u, pauses);
  std::vector<uint32> sent = Commands();
  EXPECT_EQ(30, std::count(sent.begin(), sent.end(), 235u));
  EXPECT_EQ(1, std::count(sent.begin(), sent.end(), 233u));
}

TEST_F(OmRegister, SuccessAtTheThirdAttemptComesAfterTwoPauses) {
  ExpandOkAt(2);
  const auto [ret, pauses] = Paused([&] { return CM_expandSingleInstance(id_, "pool-3", &deploy_); });
  EXPECT_EQ(0, ret);
  EXPECT_EQ(2u, pauses);
  EXPECT_EQ((std::vector<uint32>{235, 235, 235}), Commands());
}

}  // namespace
