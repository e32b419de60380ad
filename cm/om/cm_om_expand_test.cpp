// The background DS expansion against a fake CM server, its periods and time-outs moved on the jumping
// CM clock: repeated starts, attempts that cannot be sent, success, delete and restart, the table's
// limits, deploy records from key/value lists, late answers, racing opens and the trace points.
#include <stdarg.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "cm_om_fake_cms_util.h"
#include "common/cm_big_lock.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_server.h"
#include "halix.h"

namespace {

using namespace om_test;
using nrv_test::FakeCmsAnswer;
using nrv_test::FakeCmServer;
using nrv_test::FakeCmsWhen;

constexpr uint64_t kSecond = 1000000000ull;

constexpr uint64_t kPastClientTimeOut = 6 * kSecond;  // the expansion client's 5 s and a sweep

void WriteMinusOne(HALIX_TRACEP_PARAM_S *, ...);

class OmExpand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureStarted();
    cms_ = new FakeCmServer();
    ASSERT_TRUE(cms_->Start({0, 392, 0, 34, 0, true}));
    host_ = "34:" + cms_->url();
    static nrv_test::FakeDs ds{"any", {}, {}};
    cms_->SetAnswer(238, {FakeCmServer::GetDsAnswer(0, &ds)});  // the DS-creation threads end at once
    for (const char *tp : {"CM_CLIENT_EXPAND_FAIL_392_1_1", "CM_CLIENT_EXPAND_DS_CB_FAIL_392_1_1",
                           "CM_CLIENT_EXPAND_PAUSE_392_1_1"}) {
      ASSERT_EQ(0, HALIX_ZOV_regTracePoint(392, tp, "expansion test", WriteMinusOne));
    }
  }
  static void TearDownTestSuite() {
    cms_->Stop();
    delete cms_;
  }
  void SetUp() override {
    ASSERT_TRUE(cms_ != nullptr);
    cms_->ClearAnswer(235);
  }
  // A request a case left out ends now: no later case finds its slot still waiting for it.
  // The DS-creation threads a case started end too (their pauses passing on the clock): none is left
  // asking servers that are gone.
  void TearDown() override {
    EXPECT_TRUE(AwaitTrue([] {
      if (g_clock.parked() > 0) g_clock.Jump(kSecond);
      return cm_test::threads_named("cm_create_ds") == 0;
    }));
    g_clock.Jump(kPastClientTimeOut);
    EXPECT_TRUE(AwaitTrue([] { return Outstanding() == 0; }));
  }
  static int32 Start(const std::string &name, uint32 lsId = 7) {
    CM_BIG_LOCK();
    const int32 r = cm_startExpandDs(name.c_str(), lsId, "127.0.0.1:7000", host_.c_str());
    CM_BIG_UNLOCK();
    return r;
  }
  static void Delete(const std::string &name) {
    CM_BIG_LOCK();
    cm_deleteExpandDsTimer(name.c_str());
    CM_BIG_UNLOCK();
  }
  // Expand requests for name that reached the server.
  static size_t Expands(const std::string &name) {
    size_t n = 0;
    for (const auto &r : cms_->Requests()) n += r.cmd == 235 && r.body.find(name) != std::string::npos;
    return n;
  }
  // A copy of name's slot, taken under the big lock (empty name: none).
  static CM_EXPAND_DS_TIMER Slot(const std::string &name) {
    CM_EXPAND_DS_TIMER out{};
    CM_BIG_LOCK();
    for (const CM_EXPAND_DS_TIMER &s : CmOmcGetExpandMgr()->cmExpandDsTimer) {
      if (name == s.dsName) out = s;
    }
    CM_BIG_UNLOCK();
    return out;
  }
  static bool Expanded(const std::string &name) {
    const CM_EXPAND_DS_TIMER s = Slot(name);
    return s.expandFlag == 1 && s.deploy_info == nullptr && s.cbFlag == 0;
  }
  static void AnswerExpands(int32 ret, FakeCmsWhen when = FakeCmsWhen::kNow) {
    cms_->SetAnswer(235, {FakeCmServer::DsAnswer(ret), when});
  }
  static FakeCmServer *cms_;
  static std::string host_;
};

FakeCmServer *OmExpand::cms_ = nullptr;
std::string OmExpand::host_;

// The trace points' stand-in result: -1 into the place's result.
void WriteMinusOne(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  s32 *out = va_arg(ap, s32 *);
  va_end(ap);
  if (out != nullptr) *out = -1;
}

// The first start opens the client once, whichever of several racing starts gets there first.
TEST_F(OmExpand, RacingOpensOpenTheClientOnce) {
  const bool was_open = CmOmcGetExpandMgr()->openGlobalOmcClientFlag == 1;
  const uint32 clients = CmOmcGetOmCmcGlobal()->clientNum;
  cm_test::CmLog log;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([] { EXPECT_EQ(0, cm_openOmcClientForGlobal(0x90000, host_.c_str(), 5000, nullptr)); });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(was_open ? 0u : 1u, log.count("CMC: omclient init end"));
  EXPECT_EQ(clients + (was_open ? 0 : 1), CmOmcGetOmCmcGlobal()->clientNum);
  EXPECT_EQ(1, CmOmcGetExpandMgr()->openGlobalOmcClientFlag);
  // Later cases reach this server whatever host opened the client first.
  ASSERT_EQ(0, CM_updateOAMAddress(host_.c_str()));
}

// A silent server: one request out, a repeated start sends nothing; once the request times out the
// next period sends again, and the first accepted answer stops the expansion. A start after success
// sends nothing; after a delete the name expands again.
TEST_F(OmExpand, OneRequestAtATimeUntilAcceptedThenNothingUntilDeleted) {
  const std::string name = "exp-once";
  ASSERT_EQ(0, Start(name));
  ASSERT_TRUE(AwaitTrue([&] { return Expands(name) == 1; }));
  EXPECT_EQ(0, Start(name));  // already expanding: nothing sent
  EXPECT_EQ(1, Slot(name).cbFlag);
  g_clock.Jump(2 * kSecond);  // periods pass with the request out: nothing sent
  AnswerExpands(0);
  g_clock.Jump(kPastClientTimeOut);  // the request times out; the next period sends, accepted
  ASSERT_TRUE(AwaitTrue([&] { return Expanded(name); }));
  EXPECT_EQ(2u, Expands(name));
  EXPECT_EQ(0, Start(name));  // expanded: nothing sent
  g_clock.Jump(3 * kSecond);  // the timer is gone
  Delete(name);
  EXPECT_EQ(0, Slot(name).expandFlag);
  ASSERT_EQ(0, Start(name));
  ASSERT_TRUE(AwaitTrue([&] { return Expanded(name); }));
  EXPECT_EQ(3u, Expands(name));
  Delete(name);
}

// An attempt that cannot be sent (the send's stand-in fails) leaves the expansion running: the next
// period sends. An accepted answer whose result the callback's stand-in turns into a failure keeps it
// running too.
TEST_F(OmExpand, UnsentAttemptsAndRefusedAnswersAreRetriedEachPeriod) {
  const std::string name = "exp-retry";
  AnswerExpands(0);
  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_CLIENT_EXPAND_FAIL_392_1_1", HALIX_TP_TYPE_CALLBACK, nullptr, 1));
  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_CLIENT_EXPAND_DS_CB_FAIL_392_1_1", HALIX_TP_TYPE_CALLBACK, nullptr, 1));
  cm_test::CmLog log;
  ASSERT_EQ(0, Start(name));
  EXPECT_EQ(1u, log.count("CMC: expand failed, retry after 1 sec."));
  EXPECT_EQ(0, Slot(name).cbFlag);
  g_clock.Jump(kSecond);  // sent, accepted, refused by the callback's stand-in
  ASSERT_TRUE(AwaitTrue([&] { return log.count("CMC: cm_expandDs failed, result=-1") == 1; }));
  EXPECT_FALSE(Expanded(name));
  g_clock.Jump(kSecond);
  ASSERT_TRUE(AwaitTrue([&] { return Expanded(name); }));
  EXPECT_EQ(2u, Expands(name));
  Delete(name);
}

// An answer for an expansion deleted and started again since is dropped, not applied to the new one;
// the new one waits for it (one request out per slot), then sends its own.
TEST_F(OmExpand, AnAnswerAfterDeleteIsDropped) {
  const std::string name = "exp-late";
  AnswerExpands(0, FakeCmsWhen::kLate);
  ASSERT_EQ(0, Start(name));
  ASSERT_TRUE(AwaitTrue([&] { return Expands(name) == 1; }));
  Delete(name);
  cm_test::CmLog log;
  ASSERT_EQ(0, Start(name));
  EXPECT_EQ(1u, log.count("CMC: is still expanding, dsName=exp-late"));
  AnswerExpands(0);
  cms_->ReleaseLate();
  ASSERT_TRUE(AwaitTrue([&] { return log.count("CMC: answer of a deleted or restarted expansion dropped") == 1; }));
  EXPECT_FALSE(Expanded(name));
  EXPECT_NE(nullptr, Slot(name).deploy_info);
  g_clock.Jump(kSecond);
  ASSERT_TRUE(AwaitTrue([&] { return Expanded(name); }));
  EXPECT_EQ(2u, Expands(name));
  Delete(name);
}

// Names the timer refuses (31 characters) fail and keep no record, but hold their slot as named; with
// all 64 taken a new name fails. A delete of an unknown name changes nothing.
TEST_F(OmExpand, TheTableHoldsSixtyFourNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) {
    std::string n = "exp-long-name-" + std::to_string(i);
    names.push_back(n + std::string(31 - n.size(), 'x'));
  }
  // Each start also starts a DS-creation thread: their pauses pass on the clock.
  std::atomic<bool> done{false};
  std::thread pacer([&] {
    while (!done) {
      if (g_clock.parked() > 0) g_clock.Jump(kSecond);
      std::this_thread::yield();
    }
  });
  for (const std::string &n : names) {
    EXPECT_EQ(-1, Start(n));
    const CM_EXPAND_DS_TIMER s = Slot(n);
    EXPECT_EQ(nullptr, s.deploy_info);
    EXPECT_EQ(0, s.expandFlag);
  }
  cm_test::CmLog log;
  EXPECT_EQ(-1, Start("exp-65th"));
  EXPECT_EQ(1u, log.count("CMC: get epxandDsTimer failed, dsName=exp-65th"));
  Delete("exp-unknown");
  EXPECT_EQ(1u, log.count("CMC: get dsName=exp-unknown timer failed"));
  for (const std::string &n : names) Delete(n);
  AnswerExpands(0);
  EXPECT_EQ(0, Start("exp-65th"));
  EXPECT_TRUE(AwaitTrue([&] { return Expanded("exp-65th"); }));
  Delete("exp-65th");
  // Every DS-creation thread has heard its DS exists and ended.
  EXPECT_TRUE(AwaitTrue([] { return cm_test::threads_named("cm_create_ds") == 0; }));
  done = true;
  pacer.join();
  for (const std::string &n : names) EXPECT_EQ(0u, Expands(n));
}

TEST_F(OmExpand, DeployRecordsFromKeyValueLists) {
  std::vector<CM_KV_S> kv(10);
  for (size_t i = 0; i < kv.size(); ++i) {
    CM_KV_S &e = kv[i];
    snprintf(e.key, sizeof(e.key), "k%zu", i);
    snprintf(e.value, sizeof(e.value), "v%zu", i);
    e.valueLen = static_cast<uint32>(strlen(e.value));
  }
  std::vector<CM_KV_S> with_long = kv;
  memset(with_long[1].value, 'L', 255);
  with_long[1].value[255] = '\0';
  with_long[1].valueLen = 300;
  struct Case {
    const char *name;
    std::vector<CM_KV_S> list;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"exp-kv-10", kv, {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"}},
      {"exp-kv-long", with_long, {"k0", "k2", "k3", "k4", "k5", "k6", "k7"}},
  };
  AnswerExpands(0, FakeCmsWhen::kNever);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CM_BIG_LOCK();
    EXPECT_EQ(0, cm_startExpandDsWithKv(c.name, 3, static_cast<uint32>(c.list.size()), c.list.data(), host_.c_str(),
                                        nullptr));
    std::vector<std::string> keys;
    for (const CM_EXPAND_DS_TIMER &s : CmOmcGetExpandMgr()->cmExpandDsTimer) {
      if (std::string(c.name) != s.dsName || s.deploy_info == nullptr) continue;
      for (uint32 i = 0; i < s.deploy_info->kvNum; ++i) {
        keys.push_back(s.deploy_info->kvArray[i].key);
        EXPECT_EQ(std::string("v") + (s.deploy_info->kvArray[i].key + 1), s.deploy_info->kvArray[i].value);
      }
    }
    CM_BIG_UNLOCK();
    EXPECT_EQ(c.keys, keys);
    Delete(c.name);
  }
}

// A start held before it takes a new slot holds the big lock; released, it goes on.
TEST_F(OmExpand, APausedStartGoesOnWhenReleased) {
  AnswerExpands(0);
  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_CLIENT_EXPAND_PAUSE_392_1_1", HALIX_TP_TYPE_PAUSE, nullptr, 1));
  auto f = std::async(std::launch::async, [] { return Start("exp-paused"); });
  ASSERT_TRUE(AwaitTrue([] { return HALIX_TracePointPaused("CM_CLIENT_EXPAND_PAUSE_392_1_1") == 1; }));
  EXPECT_EQ(0u, Expands("exp-paused"));
  EXPECT_EQ(1u, HALIX_ReleaseTracePoint("CM_CLIENT_EXPAND_PAUSE_392_1_1"));
  EXPECT_EQ(0, f.get());
  EXPECT_TRUE(AwaitTrue([] { return Expanded("exp-paused"); }));
  Delete("exp-paused");
}

}  // namespace
