// The heartbeat machine of a local service on the real engine: its (state, event) table, and its roads on the clock
// hook with the engine's timers, the CONNECT manager's queue (run by the test instead of its thread) and the fake
// message layer that records what goes to the servers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cm_client_bootstrap.h"
#include "cm_client_handle_msg.h"
#include "cm_client_ls_event.h"
#include "cm_client_test_util.h"
#include "common/cm_timer.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"

using namespace cmc_test;
using cm_test::CmLog;

namespace hb_fsm_test {

struct Heard {
  s32 type;
  u32 client_id;
};
std::vector<Heard> g_heard;
void Hear(CM_EVENT_S *event) {
  g_heard.push_back({event->type, reinterpret_cast<cmc_event_data_s *>(event->content)->clientId});
}
int32_t NoCommand(CM_LS_COMMAND_S *) { return 0; }

// A role machine that records the session events it is told, as "<ds>:<event>".
std::vector<std::string> g_role_events;
void RoleHeard(FSM_INSTANCE_S *inst, u32 event) {
  g_role_events.push_back(std::string(inst->name) + ":" + std::to_string(event));
}
void RoleConnected(FSM_INSTANCE_S *inst, void *) { RoleHeard(inst, FSM_EVENT_CLIENT_CONNECT_DONE); }
void RoleDisconnected(FSM_INSTANCE_S *inst, void *) { RoleHeard(inst, FSM_EVENT_CLIENT_DISCONNECT_DONE); }
const FSM_STATE_TRANSFORM_RULE_S kRoleRules[] = {{FSM_EVENT_CLIENT_CONNECT_DONE, RoleConnected},
                                                 {FSM_EVENT_CLIENT_DISCONNECT_DONE, RoleDisconnected}};
const FSM_STATE_S kRecordingRole[] = {{0, nullptr, 2, kRoleRules}};

class CmClientHbFsm : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    g_heard.clear();
    g_role_events.clear();
    ASSERT_EQ(0, fsmRegType(FSM_TYPE_CLIENT_ROLE, kRecordingRole));
    ASSERT_EQ(0, cm_timer_init(0));
    ASSERT_TRUE(clock_.wait_sleepers(1));
    ASSERT_EQ(0, cm_msg_mgr_global_init());
    ASSERT_EQ(0, cm_regClientInnerMsg());
    cm_client_set_common_init(1);
    base_ = next_server_base();
    cms_ = cluster("hbfsm" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms_);
  }
  void TearDown() override {
    drop_waiting();
    cm_client_set_common_init(0);
    ls_.reset();
    cms_.reset();
    clock_.run_free();  // the command runners' stop sleeps on it
    release_tree();
    // The timers and the managers live in the client memory that the tree's tear-down releases.
    (void)cm_timer_exit();
    cm_msg_mgr_global_fini();
    ClientTree::TearDown();
  }

  // A client of LS 5 with an event handler; with_command gives it a role machine.
  std::shared_ptr<cm_client> add(const char *ds, CM_CLIENT_TYPE_E type = CM_CLIENT_TYPE_VIRTUAL,
                                 bool with_command = false) {
    auto c = open(cms_, CM_DEFAULT_GROUP_NAME, 5, reg(5, ds, type, with_command ? NoCommand : nullptr, Hear));
    if (c != nullptr) ls_ = c->get_local_service();
    return c;
  }
  FSM_INSTANCE_S *hb() { return ls_->get_hb_inst(); }
  u32 state() {
    BigLock lock;
    return fsmGetState(hb());
  }
  // Puts the machine in a state without running its entry.
  void put(u32 state) {
    BigLock lock;
    hb()->state = state;
  }
  void post(u32 event) {
    {
      BigLock lock;
      ASSERT_EQ(0, fsmSendEvent(hb(), event, nullptr));
    }
    fsm_test::Engine::drain_all();
  }
  // The LS event types waiting for the CONNECT manager, oldest first.
  static std::vector<u32> waiting_types() {
    std::vector<u32> out;
    cm_msg_schedule_mgr_s *mgr = get_cm_msg_mgr(CM_MSG_CONNECT);
    (void)communicate_thread_mutex_lock(&mgr->mutex);
    list_head *pos = nullptr;
    tvax_list_for_each(pos, &mgr->wait_list) {
      const cm_msg_sch_s *r = tvax_list_entry(pos, cm_msg_sch_s, list_wait);
      const auto *block = static_cast<const cm_msg_block_s *>(r->pMsg);
      out.push_back(reinterpret_cast<const cmc_instance_event_s *>(block->buf)->event_type);
    }
    (void)communicate_thread_mutex_ulock(&mgr->mutex);
    return out;
  }
  // Runs the oldest waiting LS event as the manager's thread would, then lets the engine take its answer.
  void deliver_one() {
    run_oldest_connect_msg();
    fsm_test::Engine::drain_all();
  }
  static void drop_waiting() {
    while (cm_msg_sch_s *r = get_cm_msg_sch(CM_MSG_CONNECT)) cm_msg_release_sch(r);
  }
  // The server messages of one command type sent so far.
  size_t sent(u32 cmd_type) {
    size_t n = 0;
    for (const auto &s : msg_.sent()) n += s.param.cmd_type == cmd_type;
    return n;
  }
  // Moves the clock and lets the timer thread run what fell due and the engine what that posted.
  void advance(u64 us) {
    ASSERT_TRUE(clock_.wait_sleepers(1));
    clock_.advance_us(us);
    ASSERT_TRUE(clock_.wait_sleepers(1));
    fsm_test::Engine::drain_all();
  }
  std::vector<s32> heard_types() {
    std::vector<s32> out;
    for (const Heard &h : g_heard) out.push_back(h.type);
    return out;
  }

  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
  u32 base_ = 0;
  std::shared_ptr<cm_server_info> cms_;
  std::shared_ptr<local_service> ls_;
};

constexpr u32 kNoPost = CM_EVENT_TYPE_BUTT;

TEST_F(CmClientHbFsm, EveryStateTakesOnlyItsOwnEvents) {
  auto c = add("ds");
  ASSERT_NE(nullptr, c);
  ls_->set_session_id(0x42);
  struct Case {
    u32 from;
    u32 event;
    u32 to;
    u32 posted;         // the LS event posted for the users
    size_t bootstraps;  // requests sent, one per server
    size_t heartbeats;
  };
  const Case cases[] = {
      {CM_CLIENT_HB_STATE_INIT, FSM_EVENT_START_WORK, CM_CLIENT_HB_STATE_IDLE, kNoPost, 3, 0},
      {CM_CLIENT_HB_STATE_INIT, FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK, CM_CLIENT_HB_STATE_INIT, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_IDLE, FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK, CM_CLIENT_HB_STATE_CONNECT, CM_EVENT_TYPE_CONNECT, 0,
       3},
      {CM_CLIENT_HB_STATE_IDLE, FSM_EVENT_CLIENT_DEPART, CM_CLIENT_HB_STATE_DEPART, CM_EVENT_TYPE_DEPART, 0, 0},
      {CM_CLIENT_HB_STATE_IDLE, FSM_EVENT_TIMEOUT, CM_CLIENT_HB_STATE_IDLE, kNoPost, 3, 0},
      {CM_CLIENT_HB_STATE_IDLE, FSM_EVENT_CM_CLIENT_HB_TIMEOUT, CM_CLIENT_HB_STATE_IDLE, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_IDLE, FSM_EVENT_CLIENT_CONNECT_DONE, CM_CLIENT_HB_STATE_IDLE, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_CONNECT, FSM_EVENT_CM_CLIENT_HB_TIMEOUT, CM_CLIENT_HB_STATE_WAIT, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_CONNECT, FSM_EVENT_CLIENT_CONNECT_DONE, CM_CLIENT_HB_STATE_WORK, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_CONNECT, FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK, CM_CLIENT_HB_STATE_CONNECT, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_WORK, FSM_EVENT_CM_CLIENT_HB_TIMEOUT, CM_CLIENT_HB_STATE_DISCONNECT, CM_EVENT_TYPE_DISCONNECT,
       0, 0},
      {CM_CLIENT_HB_STATE_WORK, FSM_EVENT_CLIENT_CREATE_VIR_LS, CM_CLIENT_HB_STATE_CONNECT, CM_EVENT_TYPE_CONNECT, 0,
       3},
      {CM_CLIENT_HB_STATE_WORK, FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK, CM_CLIENT_HB_STATE_WORK, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_WORK, FSM_EVENT_CLIENT_CONNECT_DONE, CM_CLIENT_HB_STATE_WORK, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_DISCONNECT, FSM_EVENT_CLIENT_DISCONNECT_DONE, CM_CLIENT_HB_STATE_IDLE, kNoPost, 3, 0},
      {CM_CLIENT_HB_STATE_DISCONNECT, FSM_EVENT_CM_CLIENT_HB_TIMEOUT, CM_CLIENT_HB_STATE_DISCONNECT, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_WAIT, FSM_EVENT_CLIENT_CONNECT_DONE, CM_CLIENT_HB_STATE_DISCONNECT, CM_EVENT_TYPE_DISCONNECT,
       0, 0},
      {CM_CLIENT_HB_STATE_WAIT, FSM_EVENT_CM_CLIENT_HB_TIMEOUT, CM_CLIENT_HB_STATE_WAIT, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_DEPART, FSM_EVENT_CLIENT_DEPART_DONE, CM_CLIENT_HB_STATE_DEPART, kNoPost, 0, 0},
      {CM_CLIENT_HB_STATE_DEPART, FSM_EVENT_TIMEOUT, CM_CLIENT_HB_STATE_IDLE, kNoPost, 3, 0},
      {CM_CLIENT_HB_STATE_DEPART, FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK, CM_CLIENT_HB_STATE_DEPART, kNoPost, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + " + " + std::to_string(k.event));
    c->set_last_event(CM_EVENT_TYPE_CONNECT);  // told already: WORK stays
    put(k.from);
    const size_t boots = sent(CM_MSG_TYPE_CMC_BOOTSTRAP), beats = sent(CM_MSG_TYPE_HB_EX);
    post(k.event);
    EXPECT_EQ(k.to, state());
    EXPECT_EQ(k.posted == kNoPost ? std::vector<u32>{} : std::vector<u32>{k.posted}, waiting_types());
    EXPECT_EQ(k.bootstraps, sent(CM_MSG_TYPE_CMC_BOOTSTRAP) - boots);
    EXPECT_EQ(k.heartbeats, sent(CM_MSG_TYPE_HB_EX) - beats);
    drop_waiting();
  }
}

// INIT -> IDLE -> CONNECT -> WORK, a time-out back through DISCONNECT to IDLE; the users and the role machines of the
// main virtual DS and of simple clients hear each change once.
TEST_F(CmClientHbFsm, SessionRoadTellsUsersAndRoleMachines) {
  auto plain = add("ds", CM_CLIENT_TYPE_VIRTUAL, true);
  auto main_ds = add(CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_VIRTUAL, true);
  auto simple = add("simple", CM_CLIENT_TYPE_SIMPLE, true);
  ASSERT_NE(nullptr, plain);
  ASSERT_NE(nullptr, main_ds);
  ASSERT_NE(nullptr, simple);
  const std::string disc = std::to_string(FSM_EVENT_CLIENT_DISCONNECT_DONE);
  const std::string conn = std::to_string(FSM_EVENT_CLIENT_CONNECT_DONE);
  const std::string m = CM_MAIN_VIRTUAL_DS_NAME;

  ls_->send_start_work_event();
  fsm_test::Engine::drain_all();
  EXPECT_EQ(CM_CLIENT_HB_STATE_IDLE, state());
  EXPECT_EQ((std::vector<std::string>{m + ":" + disc, "simple:" + disc}), g_role_events);
  g_role_events.clear();

  ls_->set_session_id(0x42);
  post(FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK);
  EXPECT_EQ(CM_CLIENT_HB_STATE_CONNECT, state());
  EXPECT_EQ(3u, sent(CM_MSG_TYPE_HB_EX)) << "the first heartbeat leaves at once";
  deliver_one();
  EXPECT_EQ(CM_CLIENT_HB_STATE_WORK, state());
  EXPECT_EQ(3u, g_heard.size());
  EXPECT_EQ((std::vector<std::string>{m + ":" + conn, "simple:" + conn}), g_role_events);

  g_heard.clear();
  g_role_events.clear();
  post(FSM_EVENT_CM_CLIENT_HB_TIMEOUT);
  EXPECT_EQ(CM_CLIENT_HB_STATE_DISCONNECT, state());
  const size_t boots = sent(CM_MSG_TYPE_CMC_BOOTSTRAP);
  deliver_one();
  EXPECT_EQ(CM_CLIENT_HB_STATE_IDLE, state());
  EXPECT_EQ((std::vector<s32>(3, CM_EVENT_TYPE_DISCONNECT)), heard_types());
  EXPECT_EQ(boots + 3, sent(CM_MSG_TYPE_CMC_BOOTSTRAP)) << "bootstrap again";
  EXPECT_EQ((std::vector<std::string>{m + ":" + disc, "simple:" + disc}), g_role_events);
}

TEST_F(CmClientHbFsm, IdleBootstrapsEverySecondUntilAnswered) {
  ASSERT_NE(nullptr, add("ds"));
  ls_->send_start_work_event();
  fsm_test::Engine::drain_all();
  EXPECT_EQ(3u, sent(CM_MSG_TYPE_CMC_BOOTSTRAP));
  advance(1000000);
  EXPECT_EQ(3u, sent(CM_MSG_TYPE_CMC_BOOTSTRAP)) << "not before the second is past";
  advance(100000);  // the timer thread's next 100-ms pass
  EXPECT_EQ(6u, sent(CM_MSG_TYPE_CMC_BOOTSTRAP));
  advance(1100000);
  EXPECT_EQ(9u, sent(CM_MSG_TYPE_CMC_BOOTSTRAP));

  ls_->set_session_id(0x42);
  post(FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK);
  advance(3000000);
  EXPECT_EQ(9u, sent(CM_MSG_TYPE_CMC_BOOTSTRAP)) << "the idle timer ends with IDLE";
  EXPECT_EQ(CM_CLIENT_HB_STATE_CONNECT, state());
}

TEST_F(CmClientHbFsm, DepartedServiceReturnsToIdleASecondAfterTheNotice) {
  ASSERT_NE(nullptr, add("ds"));
  ls_->send_start_work_event();
  post(FSM_EVENT_CLIENT_DEPART);
  EXPECT_EQ(CM_CLIENT_HB_STATE_DEPART, state());
  advance(3000000);
  EXPECT_EQ(CM_CLIENT_HB_STATE_DEPART, state()) << "waits for the notice's delivery";
  const size_t boots = sent(CM_MSG_TYPE_CMC_BOOTSTRAP);
  deliver_one();
  EXPECT_EQ((std::vector<s32>{CM_EVENT_TYPE_DEPART}), heard_types());
  advance(1000000);
  EXPECT_EQ(CM_CLIENT_HB_STATE_DEPART, state());
  advance(100000);
  EXPECT_EQ(CM_CLIENT_HB_STATE_IDLE, state());
  EXPECT_EQ(boots + 3, sent(CM_MSG_TYPE_CMC_BOOTSTRAP));
}

// A client joining a working service, or one that joined while CONNECT was being delivered, is told CONNECT; those told
// already are not told again.
TEST_F(CmClientHbFsm, JoiningClientIsToldConnectOnce) {
  auto a = add("a");
  ASSERT_NE(nullptr, a);
  ls_->send_start_work_event();
  ls_->set_session_id(0x42);
  post(FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK);
  deliver_one();
  ASSERT_EQ(CM_CLIENT_HB_STATE_WORK, state());

  struct Case {
    const char *ds;
    bool during_connect;  // joined after CONNECT's delivery began: the
                          // done-event finds it untold
  };
  for (const Case &k : {Case{"b", false}, Case{"c", true}}) {
    SCOPED_TRACE(k.ds);
    g_heard.clear();
    std::shared_ptr<cm_client> joined;
    if (k.during_connect) {
      put(CM_CLIENT_HB_STATE_CONNECT);
      joined = add(k.ds);
      ASSERT_NE(nullptr, joined);
      post(FSM_EVENT_CLIENT_CONNECT_DONE);
      EXPECT_EQ(CM_CLIENT_HB_STATE_CONNECT, state()) << "WORK goes back to tell it";
    } else {
      joined = add(k.ds);
      ASSERT_NE(nullptr, joined);
      ls_->send_create_client_event();
      fsm_test::Engine::drain_all();
    }
    EXPECT_EQ((std::vector<u32>{CM_EVENT_TYPE_CONNECT}), waiting_types());
    while (!waiting_types().empty()) deliver_one();
    EXPECT_EQ(CM_CLIENT_HB_STATE_WORK, state());
    ASSERT_EQ(1u, g_heard.size());
    EXPECT_EQ(joined->get_client_id(), g_heard[0].client_id);
  }
}

// The CONNECT manager holds ten LS events; a refused post is made again each second until queued.
TEST_F(CmClientHbFsm, RefusedNoticeIsPostedAgainUntilQueued) {
  auto c = add("ds");
  ASSERT_NE(nullptr, c);
  ls_->send_start_work_event();
  fsm_test::Engine::drain_all();
  cmc_instance_event_s rec{};
  rec.event_type = CM_EVENT_TYPE_INIT;
  for (u32 i = 0; i < 10; ++i) {
    rec.ls_id = 1000 + i;
    ASSERT_EQ(0, cm_msg_send_to_thread(CM_MSG_TYPE_SEND_EVENT_TO_LS, reinterpret_cast<char *>(&rec), sizeof(rec)));
  }
  struct Case {
    const char *what;
    u32 timed_out_in_connect;  // a heartbeat time-out before the notice is
                               // queued
    u32 end;
    std::vector<s32> heard;
  };
  const Case cases[] = {
      {"connect", 0, CM_CLIENT_HB_STATE_WORK, {CM_EVENT_TYPE_CONNECT}},
      {"connect, then a time-out", 1, CM_CLIENT_HB_STATE_IDLE, {CM_EVENT_TYPE_CONNECT, CM_EVENT_TYPE_DISCONNECT}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    g_heard.clear();
    c->set_last_event(CM_EVENT_TYPE_DISCONNECT);
    put(CM_CLIENT_HB_STATE_IDLE);
    ls_->set_session_id(0x42);
    CmLog log;
    post(FSM_EVENT_CM_CLIENT_BOOTSTRAP_ACK);
    EXPECT_EQ(1u, log.count("CMC: post LS event=0 of Ls=5 failed"));
    if (k.timed_out_in_connect != 0) post(FSM_EVENT_CM_CLIENT_HB_TIMEOUT);
    advance(1000001);
    EXPECT_EQ(2u, log.count("CMC: post LS event=0 of Ls=5 failed")) << "still full";
    for (u32 i = 0; i < 10; ++i) deliver_one();  // the foreign events
    advance(1000001);
    EXPECT_EQ((std::vector<u32>{CM_EVENT_TYPE_CONNECT}), waiting_types());
    while (!waiting_types().empty()) deliver_one();
    EXPECT_EQ(k.end, state());
    EXPECT_EQ(k.heard, heard_types());
    for (u32 i = 0; i < 10; ++i) {
      rec.ls_id = 1000 + i;
      ASSERT_EQ(0, cm_msg_send_to_thread(CM_MSG_TYPE_SEND_EVENT_TO_LS, reinterpret_cast<char *>(&rec), sizeof(rec)));
    }
  }
}

}  // namespace hb_fsm_test
