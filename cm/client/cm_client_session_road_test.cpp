// A local service's session against three fake CM servers over real loop-back messaging: the client
// module's threads, the engine and its timers on the clock hook, the message layer's own threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm_client_bootstrap.h"
#include "cm_client_handle_msg.h"
#include "cm_client_inner_msg.h"
#include "cm_client_layer_calls.h"
#include "cm_client_schedule.h"
#include "cm_client_test_util.h"
#include "cm_norvane_client.h"
#include "common/cm_protobuf.h"
#include "common/cm_setup.h"
#include "common/cm_timer.h"
#include "fake_cms/fake_cm_session.h"
#include "fake_cms/fake_cms.h"
#include "msg/cm_communicate.h"

namespace session_road_test {

using namespace cmc_test;
using nrv_test::FakeCmHead;
using nrv_test::FakeCms;
using nrv_test::FakeCmsBlock;
using nrv_test::FakeCmSession;

constexpr u32 kLs = 5;
constexpr u64 kSession = 0x5e55;

std::mutex g_heard_mu;
std::vector<s32> g_heard;
void Hear(CM_EVENT_S *event) {
  std::lock_guard<std::mutex> l(g_heard_mu);
  g_heard.push_back(event->type);
}
std::vector<s32> heard() {
  std::lock_guard<std::mutex> l(g_heard_mu);
  return g_heard;
}

// Waits for what another thread does; false after a guard against a hang, never a timing.
bool Await(const std::function<bool()> &cond) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::yield();
  }
  return cond();
}

// One fake server: its endpoint and its session answers.
struct Server {
  FakeCms cms;
  std::unique_ptr<FakeCmSession> fake;
  u32 ls_id = 0;
};

class SessionRoad : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    g_heard.clear();
    ASSERT_EQ(0, cm_timer_init(0));
    ASSERT_TRUE(clock_.wait_sleepers(1));
    ASSERT_EQ(0, cm_msg_communicate_init(kLs, 392, cm_client_fill_msg_head, nullptr, CM_MSG_USER_TYPE_CMC, 0));
    communicate_ = true;
    ASSERT_EQ(0, cm_client_reg_msg_handle());
    ASSERT_EQ(0, cm_regClientInnerMsg());
    ASSERT_EQ(0, cm_init_hb_pb_unpacking_allocator());
    cm_client_set_common_init(1);
    cmc_set_msg_calls(cmc_layer_msg_calls());
    const u32 base = next_server_base();
    const std::string name = "road" + std::to_string(base);
    std::string hosts;
    for (u32 i = 0; i < 3; ++i) {
      auto s = std::make_unique<Server>();
      s->ls_id = base + 1 + i;
      s->fake = std::make_unique<FakeCmSession>(s->cms, s->ls_id, name, CM_DEFAULT_GROUP_NAME);
      s->fake->session = kSession;
      FakeCmSession *fake = s->fake.get();
      s->cms.OnBlock([fake](const FakeCmsBlock &b) { fake->OnBlock(b); });
      ASSERT_TRUE(s->cms.Start({0, 392, 0, s->ls_id, 0, true}));
      hosts += (i > 0 ? "," : "") + std::to_string(s->ls_id) + ":127.0.0.1:" + std::to_string(s->cms.port());
      servers_.push_back(std::move(s));
    }
    servers_[0]->fake->master = true;
    auto cms = cluster(name, hosts);
    ASSERT_NE(nullptr, cms);
    client_ = open(cms, CM_DEFAULT_GROUP_NAME, kLs, reg(kLs, "ds", CM_CLIENT_TYPE_VIRTUAL, nullptr, Hear), "127.0.0.1");
    ASSERT_NE(nullptr, client_);
    ls_ = client_->get_local_service();
    ASSERT_EQ(0, cm_client_schedule_init());
    ASSERT_TRUE(clock_.wait_sleepers(kSleepers));
  }
  void TearDown() override {
    clock_.run_free();
    cm_client_schedule_finit();
    cm_client_set_common_init(0);
    ls_.reset();
    client_.reset();
    release_tree();
    // The layer and the timers live in the client memory that the tree's tear-down releases.
    if (communicate_) (void)cm_msg_communicate_finit(CM_MSG_USER_TYPE_CMC);
    (void)cm_timer_exit();
    // The servers go last: a port they free may be taken at once by another program's fake server
    // (the cases of another run, side by side), and the service, whose timers race on the free-running
    // clock until its layer closes, would bootstrap there under the same LS ids and take its answers.
    for (auto &s : servers_) s->cms.Stop();
    ClientTree::TearDown();
  }

  u32 state() {
    BigLock lock;
    return fsmGetState(ls_->get_hb_inst());
  }
  // Moves the clock and waits until the timer and schedule threads have run their passes.
  void advance(u64 us) {
    ASSERT_TRUE(clock_.wait_sleepers(kSleepers));
    clock_.advance_us(us);
    ASSERT_TRUE(clock_.wait_sleepers(kSleepers));
  }
  bool each_server_has(u64 op, size_t n) {
    return Await([&] {
      for (auto &s : servers_) {
        if (s->fake->Count(op) < n) return false;
      }
      return true;
    });
  }

  // The timer thread, "cmckhb", "cmQueryPt" and "cmSendHb".
  static constexpr size_t kSleepers = 4;
  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
  bool communicate_ = false;
  std::vector<std::unique_ptr<Server>> servers_;
  std::shared_ptr<cm_client> client_;
  std::shared_ptr<local_service> ls_;

  // From the start to WORK with every server answering and the first its master.
  void reach_work() {
    for (auto &s : servers_) s->fake->answers = true;
    ls_->send_start_work_event();
    ASSERT_TRUE(Await([&] { return state() == CM_CLIENT_HB_STATE_WORK; }));
  }
  void silence(std::initializer_list<size_t> which) {
    for (size_t i : which) servers_[i]->fake->answers = false;
  }
  // One interval on: the heartbeats leave, and the service holds a last heartbeat time no older than
  // what the answers of that send give: the master's send time, or a broadcast pair's less 3.5 s.
  void beat(uint64 broadcast_lag_us) {
    advance(500000);
    const uint64 sent = cm_get_cur_time() - broadcast_lag_us;
    ASSERT_TRUE(Await([&] { return ls_->getLastHbTimeInClientInstance() >= sent; }));
  }
  size_t bootstraps_everywhere() {
    size_t n = SIZE_MAX;
    for (auto &s : servers_) n = std::min(n, s->fake->Count(CM_MSG_TYPE_CMC_BOOTSTRAP));
    return n;
  }
};

TEST_F(SessionRoad, BootstrapsUntilAnsweredThenHeartbeatsEveryServer) {
  ls_->send_start_work_event();  // as the registration that made the service does
  ASSERT_TRUE(each_server_has(CM_MSG_TYPE_CMC_BOOTSTRAP, 1));
  advance(1000000);
  advance(100000);
  ASSERT_TRUE(each_server_has(CM_MSG_TYPE_CMC_BOOTSTRAP, 2)) << "once a second while nobody answers";
  EXPECT_EQ(CM_CLIENT_HB_STATE_IDLE, state());

  for (auto &s : servers_) s->fake->answers = true;
  advance(1100000);
  ASSERT_TRUE(Await([&] { return state() == CM_CLIENT_HB_STATE_WORK; }));
  EXPECT_EQ(kSession, ls_->get_session_id());
  EXPECT_EQ((std::vector<s32>{CM_EVENT_TYPE_CONNECT}), heard()) << "the users hear CONNECT once";
  ASSERT_TRUE(each_server_has(CM_MSG_TYPE_HB_EX, 1)) << "the first heartbeat leaves at once";

  for (size_t n = 2; n <= 4; ++n) {
    advance(500000);
    ASSERT_TRUE(each_server_has(CM_MSG_TYPE_HB_EX, n)) << n;
  }
  for (auto &s : servers_) {
    const std::vector<FakeCmHead> heads = s->fake->Heads(CM_MSG_TYPE_HB_EX);
    for (size_t i = 0; i < heads.size(); ++i) {
      EXPECT_EQ(kSession, heads[i].sessionId) << s->ls_id << " " << i;
      if (i > 0) {
        EXPECT_GT(heads[i].sndNo, heads[i - 1].sndNo) << s->ls_id << " " << i;
      }
    }
  }
  EXPECT_EQ(CM_CLIENT_HB_STATE_WORK, state());
  EXPECT_EQ(1u, heard().size());
}

// A master switch is followed; a silent master is covered by two servers' broadcast answers; when all
// fall silent the service disconnects, tells its users, drops its session and bootstraps again.
TEST_F(SessionRoad, FollowsTheMasterKeepsItsLeaseThenStartsAgainWhenAllFallSilent) {
  reach_work();
  servers_[0]->fake->master = false;
  servers_[1]->fake->master = true;
  for (int i = 0; i < 10 && ls_->get_master_lsid() != servers_[1]->ls_id; ++i) beat(0);
  EXPECT_EQ(servers_[1]->ls_id, ls_->get_master_lsid());

  silence({1});
  for (int i = 0; i < 14; ++i) beat(3500000);  // 7 s: past the 5-s time-out of the master's last answer
  EXPECT_EQ(CM_CLIENT_HB_STATE_WORK, state()) << "two of three servers still hear it";
  EXPECT_EQ((std::vector<s32>{CM_EVENT_TYPE_CONNECT}), heard());

  silence({0, 2});
  const size_t boots = bootstraps_everywhere();
  for (int i = 0; i < 40 && state() == CM_CLIENT_HB_STATE_WORK; ++i) advance(500000);
  ASSERT_TRUE(Await([&] { return state() == CM_CLIENT_HB_STATE_IDLE; }));
  EXPECT_EQ((std::vector<s32>{CM_EVENT_TYPE_CONNECT, CM_EVENT_TYPE_DISCONNECT}), heard());
  EXPECT_EQ(UINT64_MAX, ls_->get_session_id());
  EXPECT_TRUE(Await([&] { return bootstraps_everywhere() > boots; })) << "bootstrap again";
}

TEST_F(SessionRoad, DepartsOnMinusTwoAndReturnsASecondLater) {
  servers_[0]->fake->bootstrap_ret = CMC_BOOTSTRAP_INVALID_DO_NOT_START;
  for (auto &s : servers_) s->fake->answers = true;
  ls_->send_start_work_event();
  ASSERT_TRUE(Await([&] { return heard() == std::vector<s32>{CM_EVENT_TYPE_DEPART}; }));
  EXPECT_EQ(CM_CLIENT_HB_STATE_DEPART, state());
  ASSERT_TRUE(Await([&] {  // the done-event armed the one-second timer
    BigLock lock;
    return ls_->get_hb_inst()->innerHashKey != FSM_INVALID_HASH_KEY;
  }));
  servers_[0]->fake->bootstrap_ret = CMC_BOOTSTRAP_SUCCESS;
  advance(1000000);
  advance(100000);
  ASSERT_TRUE(Await([&] { return state() == CM_CLIENT_HB_STATE_WORK; })) << "back to IDLE, then answered";
  EXPECT_EQ((std::vector<s32>{CM_EVENT_TYPE_DEPART, CM_EVENT_TYPE_CONNECT}), heard());
}

}  // namespace session_road_test
