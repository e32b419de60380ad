// The role machine of a client on the real engine: its (state, event) table with the answers the master
// gets and the changes posted for the command runner, and a simple client's start on a connected LS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_client_fsm.h"
#include "cm_client_inner_msg.h"
#include "cm_client_test_util.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_server_client_codec.h"

namespace {

using namespace cmc_test;

// Forces a real client's role instance into a chosen state, sends one event, lets the engine
// finish, and compares the new state with what the fake message layer recorded. Posted changes are
// only inspected, not passed on to their handlers, so result events are sent by hand. The message
// layer's counts keep growing through a test, so each case measures the difference.
int32 Command(CM_LS_COMMAND_S *) { return 0; }

// Gives each test its own server base and cluster name; the clients are added by the tests
// themselves.
class CmcRoleFsm : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    base_ = next_server_base();
    cms_ = cluster("role" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms_);
  }
  // Opens a client whose known master is base_ + 2, the address the answers are checked against.
  // It uses EXPECT because gtest's ASSERT macros need a void function; a null result is left for
  // the caller to assert.
  std::shared_ptr<cm_client> Add(u32 ls_id, const char *ds, CM_CLIENT_TYPE_E type) {
    auto c = open(cms_, CM_DEFAULT_GROUP_NAME, ls_id, reg(ls_id, ds, type, Command));
    if (c != nullptr) {
      EXPECT_EQ(0, c->get_local_service()->update_master_address(base_ + 2));
      // Lets the events raised by creation finish, so they cannot mix with those of a case.
      fsm_test::Engine::drain_all();
    }
    return c;
  }
  // The lock outlives the return expression, so the state is read while it is held.
  static u32 State(const std::shared_ptr<cm_client> &c) {
    BigLock lock;
    return fsmGetState(c->get_role_inst());
  }
  // Writes the state directly, so no entry function runs: putting a client in RISE posts no
  // change.
  static void Put(const std::shared_ptr<cm_client> &c, u32 state) {
    BigLock lock;
    c->get_role_inst()->state = state;
  }
  // The inner block releases the big lock before draining, because the actions need that lock on
  // the engine's thread. A failed ASSERT leaves only this helper, not the test.
  static void Post(const std::shared_ptr<cm_client> &c, u32 event) {
    {
      BigLock lock;
      ASSERT_EQ(0, fsmSendEvent(c->get_role_inst(), event, nullptr));
    }
    fsm_test::Engine::drain_all();
  }
  // The body of the answer the master must get from LS ls_id for ds.
  static std::string Answer(u32 ls_id, int32 retcode, const char *ds) {
    cmc_report_drop_result_t want{};
    want.ls_id = ls_id;
    want.retcode = retcode;
    snprintf(want.ds_name, sizeof want.ds_name, "%s", ds);
    void *buf = nullptr;
    uint32_t len = 0;
    // Rise and drop answers share this body; only the message type tells them apart.
    EXPECT_EQ(0, encodeReportDropResult(&want, &buf, &len));
    // Copied by length, since an encoded body may contain zero bytes.
    std::string out(static_cast<char *>(buf), len);
    freePbMsg(&buf);
    return out;
  }
  u32 base_ = 0;
  std::shared_ptr<cm_server_info> cms_;
};

// Works as a marker because none of the expected message types, 46, 48, 65 and 66, is 0.
constexpr u32 kNone = 0;

TEST_F(CmcRoleFsm, EveryStateTakesOnlyItsOwnEvents) {
  // A practical client leaves the IDLE entry at its type check, so START_WORK ends in IDLE
  // whatever the heartbeat state.
  auto c = Add(5, CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_PRACTICAL);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(CM_CLIENT_ROLE_STATE_IDLE, State(c));  // START_WORK at creation
  struct Case {
    u32 from, event, to;
    u32 answer;  // 48 rise or 46 drop sent to the master, or kNone
    int32 retcode;
    u32 posted;  // 65 or 66 posted for the runner, or kNone
  };
  // Covers all 18 rules of the machine plus 6 events that have none. With from equal to to, kNone
  // twice means the event was ignored, while SLAVE + DROP and MASTER + RISE keep their state but
  // still answer 0. For SLAVE + RISE the row expects RISE, no answer yet, and message 65.
  const Case cases[] = {
      {CM_CLIENT_ROLE_STATE_INIT, FSM_EVENT_START_WORK, CM_CLIENT_ROLE_STATE_IDLE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_INIT, FSM_EVENT_CM_CLIENT_RISE, CM_CLIENT_ROLE_STATE_INIT, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_IDLE, FSM_EVENT_CLIENT_CONNECT_DONE, CM_CLIENT_ROLE_STATE_SLAVE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_IDLE, FSM_EVENT_CM_CLIENT_RISE, CM_CLIENT_ROLE_STATE_IDLE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_IDLE, FSM_EVENT_CM_CLIENT_DROP, CM_CLIENT_ROLE_STATE_IDLE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_SLAVE, FSM_EVENT_CM_CLIENT_DROP, CM_CLIENT_ROLE_STATE_SLAVE, CM_MSG_TYPE_CMC_REPORT_DROP,
       0, kNone},
      {CM_CLIENT_ROLE_STATE_SLAVE, FSM_EVENT_CLIENT_DISCONNECT_DONE, CM_CLIENT_ROLE_STATE_IDLE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_SLAVE, FSM_EVENT_CM_CLIENT_RISE, CM_CLIENT_ROLE_STATE_RISE, kNone, 0,
       CM_MSG_TYPE_SET_LS_TO_RISE},
      {CM_CLIENT_ROLE_STATE_RISE, FSM_EVENT_CM_CLIENT_RISE_FAIL, CM_CLIENT_ROLE_STATE_SLAVE,
       CM_MSG_TYPE_CMC_REPORT_RISE, -1, kNone},
      {CM_CLIENT_ROLE_STATE_RISE, FSM_EVENT_CM_CLIENT_RISE_SUCCESS, CM_CLIENT_ROLE_STATE_MASTER,
       CM_MSG_TYPE_CMC_REPORT_RISE, 0, kNone},
      {CM_CLIENT_ROLE_STATE_RISE, FSM_EVENT_CLIENT_DISCONNECT_DONE, CM_CLIENT_ROLE_STATE_WAIT, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_RISE, FSM_EVENT_CM_CLIENT_DROP, CM_CLIENT_ROLE_STATE_RISE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_MASTER, FSM_EVENT_CM_CLIENT_DROP, CM_CLIENT_ROLE_STATE_DROP, kNone, 0,
       CM_MSG_TYPE_SET_LS_TO_DROP},
      {CM_CLIENT_ROLE_STATE_MASTER, FSM_EVENT_CLIENT_DISCONNECT_DONE, CM_CLIENT_ROLE_STATE_IDLE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_MASTER, FSM_EVENT_CM_CLIENT_RISE, CM_CLIENT_ROLE_STATE_MASTER,
       CM_MSG_TYPE_CMC_REPORT_RISE, 0, kNone},
      {CM_CLIENT_ROLE_STATE_DROP, FSM_EVENT_CM_CLIENT_DROP_FAIL, CM_CLIENT_ROLE_STATE_MASTER,
       CM_MSG_TYPE_CMC_REPORT_DROP, -1, kNone},
      {CM_CLIENT_ROLE_STATE_DROP, FSM_EVENT_CM_CLIENT_DROP_SUCCESS, CM_CLIENT_ROLE_STATE_SLAVE,
       CM_MSG_TYPE_CMC_REPORT_DROP, 0, kNone},
      {CM_CLIENT_ROLE_STATE_DROP, FSM_EVENT_CLIENT_DISCONNECT_DONE, CM_CLIENT_ROLE_STATE_WAIT, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_DROP, FSM_EVENT_CM_CLIENT_RISE, CM_CLIENT_ROLE_STATE_DROP, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_WAIT, FSM_EVENT_CM_CLIENT_RISE_FAIL, CM_CLIENT_ROLE_STATE_IDLE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_WAIT, FSM_EVENT_CM_CLIENT_RISE_SUCCESS, CM_CLIENT_ROLE_STATE_IDLE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_WAIT, FSM_EVENT_CM_CLIENT_DROP_FAIL, CM_CLIENT_ROLE_STATE_IDLE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_WAIT, FSM_EVENT_CM_CLIENT_DROP_SUCCESS, CM_CLIENT_ROLE_STATE_IDLE, kNone, 0, kNone},
      {CM_CLIENT_ROLE_STATE_WAIT, FSM_EVENT_CM_CLIENT_RISE, CM_CLIENT_ROLE_STATE_WAIT, kNone, 0, kNone},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + " + " + std::to_string(k.event));
    Put(c, k.from);
    // Taken after Put and before the event, so the difference belongs to this event alone.
    const size_t sent_before = msg_.sent().size(), posted_before = msg_.posted_count();
    Post(c, k.event);
    EXPECT_EQ(k.to, State(c));
    const auto sent = msg_.sent();
    // An exact count also catches an unexpected answer, and stopping here keeps back() off an
    // empty list.
    ASSERT_EQ(sent_before + (k.answer != kNone ? 1 : 0), sent.size());
    if (k.answer != kNone) {
      EXPECT_EQ(k.answer, sent.back().param.cmd_type);
      EXPECT_EQ(base_ + 2, sent.back().param.dst_ls_id);
      EXPECT_EQ(Answer(5, k.retcode, CM_MAIN_VIRTUAL_DS_NAME),
                std::string(sent.back().body.begin(), sent.back().body.end()));
    }
    ASSERT_EQ(posted_before + (k.posted != kNone ? 1 : 0), msg_.posted_count());
    if (k.posted != kNone) {
      // A local copy that keeps the payload alive while change points into it.
      const auto posted = msg_.wait_posted(posted_before + 1);
      EXPECT_EQ(k.posted, posted.back().type);
      // Must hold before the cast below, or the fields could be read beyond the payload.
      ASSERT_EQ(sizeof(CM_CLIENT_ROLE_CHANGE_S), posted.back().payload.size());
      const auto *change = reinterpret_cast<const CM_CLIENT_ROLE_CHANGE_S *>(posted.back().payload.data());
      EXPECT_EQ(5u, change->ls_id);
      EXPECT_STREQ(CM_MAIN_VIRTUAL_DS_NAME, change->ds_name);
      EXPECT_EQ(c->get_local_service()->get_local_service_group_path(), torvo::string(change->cm_path));
    }
  }
}

// Only a simple client starts as slave on an LS whose heartbeat machine already works.
TEST_F(CmcRoleFsm, SimpleClientOnAWorkingLsStartsAsSlave) {
  struct Case {
    CM_CLIENT_TYPE_E type;
    u32 hb_state;
    u32 role;
  } cases[] = {
      {CM_CLIENT_TYPE_SIMPLE, CM_CLIENT_HB_STATE_WORK, CM_CLIENT_ROLE_STATE_SLAVE},
      {CM_CLIENT_TYPE_SIMPLE, CM_CLIENT_HB_STATE_CONNECT, CM_CLIENT_ROLE_STATE_IDLE},
      {CM_CLIENT_TYPE_PRACTICAL, CM_CLIENT_HB_STATE_WORK, CM_CLIENT_ROLE_STATE_IDLE},
  };
  // Incremented before use, so the cases run on LS 11, 12 and 13 and one case's forced heartbeat
  // state does not reach the next.
  u32 ls_id = 10;
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + " on " + std::to_string(k.hb_state));
    auto c = Add(++ls_id, "simple", k.type);
    ASSERT_NE(nullptr, c);
    {
      BigLock lock;
      // The heartbeat instance comes with the local service, so it can only be set after the
      // client exists, when the first START_WORK has already been handled.
      c->get_local_service()->get_hb_inst()->state = k.hb_state;
    }
    // Rewinds the machine so that the IDLE entry runs again, this time seeing the forced heartbeat
    // state. In the first case the single event goes on to SLAVE; the second stops at the
    // heartbeat check and the third at the client type.
    Put(c, CM_CLIENT_ROLE_STATE_INIT);
    Post(c, FSM_EVENT_START_WORK);
    EXPECT_EQ(k.role, State(c));
  }
}

}  // namespace
