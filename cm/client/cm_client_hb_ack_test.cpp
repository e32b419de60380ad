// Heartbeat answers against a real local service of a three-server cluster: which answers are the
// master's, what a master answer changes, what a broadcast answer records, and the global clock.
#include <string.h>

#include "cm_client_handle_msg.h"
#include "cm_client_test_util.h"
#include "cm_local_service.h"
#include "cm_norvane_client.h"
#include "msg/cm_pb_msg.h"

namespace cmc_test {
namespace {

// Stands for an absent master version or clock tick. Zero would not do, because version 0 marks a
// master answer and tick 0 is a real value.
constexpr uint64_t kHbNone = UINT64_MAX;
constexpr uint64_t kHbSession = 10;

// Sets a service up with session 10, master version 9 and a last heartbeat 2 s old. An answer sent
// 1 s ago is then newer than the stored one, and one sent 3 s ago is older. Times are in
// microseconds.
class HbAck : public OneService {
 protected:
  void SetUp() override {
    OneService::SetUp();
    cm_client_set_common_init(1);
    ls_->set_session_id(kHbSession);
    ls_->update_master_version(9);
    now_ = cm_get_cur_time();
    ls_->communicate_info.SetLastHbTime(now_ - 2000000);
  }
  void TearDown() override {
    cm_client_set_common_init(0);
    OneService::TearDown();
  }

  // A master answer of the current session for LS 5, sent at now - 1 s.
  CM_HB_RSP_S master_answer() {
    CM_HB_RSP_S r{};
    r.session_id = kHbSession;
    r.client_send_time = now_ - 1000000;
    r.ls_id = 5;
    r.masterVersion = 9;
    r.rspClockTick = kHbNone;
    r.isMasterRsp = 1;
    r.master_lsid = base_ + 1;
    r.client_hb_interval = 100000;
    r.client_hb_timeout = 7000000;
    r.client_hb_false_timeout = 3000000;
    snprintf(r.md_name, sizeof(r.md_name), "%s", CMC_DEFAULT_MD_NAME);
    // A name other than the default cluster's is looked up as it stands, so it has to be the
    // service's own for the answer to find it.
    snprintf(r.cluster_name, sizeof(r.cluster_name), "%s", ls_->get_cluster_name().c_str());
    return r;
  }
  // A bare broadcast answer of a server.
  CM_HB_RSP_S broadcast_answer(uint64_t send_time) {
    // Zeroing leaves the master flag and the session at 0. The version must still be set to all
    // ones below, since a version of 0 alone would send the answer down the master path.
    CM_HB_RSP_S r{};
    r.client_send_time = send_time;
    r.ls_id = 5;
    r.masterVersion = kHbNone;
    r.rspClockTick = kHbNone;
    // With the master left open, the handler falls back on the sender, so the sender given to
    // deliver() decides which server the broadcast is recorded for.
    r.master_lsid = UINT32_MAX;
    return r;
  }

  // Sends an answer through the real encoder and the registered handler, with the sender's id as
  // the source EID. The handler frees only its decoded copy; the encoded buffer stays with this
  // helper, which releases it.
  void deliver(const CM_HB_RSP_S &r, u32 sender) {
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, encodeHbRsp(&r, &buf, &len));
    CM_MSG_HANDLE_CTX_S ctx{};
    ctx.commCtx.srcEid = sender;
    cm_client_handle_hb_ex_ack_fn(static_cast<char *>(buf), len, &ctx);
    deletePbMsg(buf);
  }

  // The time confirmed by the master alone. getLastHbTimeInClientInstance() also takes the
  // broadcast answers into account, so the two can differ.
  uint64_t last() { return ls_->communicate_info.GetLastHbTime(); }

  cm_test::FreshClock clock_;
  uint64_t now_ = 0;
};

// Any one of the three marks is enough. Version 0 counts as a mark, because only all ones means
// that no version was given.
TEST_F(HbAck, MasterAnswerIsMarkedBySessionFlagOrVersion) {
  struct Case {
    uint32_t is_master;
    uint64_t session, version;
    bool master;
  } cases[] = {
      {0, 0, kHbNone, false}, {0, 5, kHbNone, true}, {1, 0, kHbNone, true}, {0, 0, 0, true}, {0, 0, 7, true},
  };
  for (const Case &c : cases) {
    CM_HB_RSP_S r{};
    r.isMasterRsp = c.is_master;
    r.session_id = c.session;
    r.masterVersion = c.version;
    EXPECT_EQ(c.master, cm_client_is_master_hb_rsp(&r)) << c.is_master << "/" << c.session << "/" << c.version;
  }
}

TEST_F(HbAck, MasterAnswerTakesSendTimeParametersAndClearsBroadcasts) {
  deliver(broadcast_answer(now_ - 500000), base_ + 2);
  deliver(broadcast_answer(now_ - 400000), base_ + 3);
  // Three servers give 3 / 2 + 1 = 2, so the two broadcasts above already form a majority when the
  // master's answer arrives.
  ASSERT_EQ(2u, ls_->GetCmServerNum() / 2 + 1);
  deliver(master_answer(), base_ + 1);
  // The service stores the time the heartbeat was sent, echoed in the answer, and not the time the
  // answer came in.
  EXPECT_EQ(now_ - 1000000, last());
  EXPECT_EQ(now_ - 1000000, ls_->getLastHbTimeInClientInstance()) << "broadcast record emptied";
  EXPECT_EQ(100000u, ls_->communicate_info.GetClientHbInterval());
  EXPECT_EQ(7000000u, ls_->communicate_info.GetClientHbTimeout());
  EXPECT_EQ(3000000u, ls_->communicate_info.GetClientHbFalseTimeout());
  EXPECT_EQ(base_ + 1, cmc_get_forward_lsid());
}

// The cases run on one service, each starting from the last one's state. The first moves the last
// heartbeat from 2 s to 1 s ago and the second to 0.9 s ago, so the third, sent 3 s ago, is older
// and leaves master 3 in place. In the first case the named master 2 wins over the sender 3.
TEST_F(HbAck, MasterSwitchFollowsOnlyAnswersNotOlderThanTheLastHeartbeat) {
  struct Case {
    const char *name;
    u32 master_lsid;  // all ones: the sender's
    u32 sender;
    int64_t sent_ago_us;
    u32 master_after;
  } cases[] = {
      {"named new master", 2, 3, 1000000, 2},
      {"sender stands for an open master", UINT32_MAX, 3, 900000, 3},
      {"late answer of the former master", 1, 1, 3000000, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CM_HB_RSP_S r = master_answer();
    r.master_lsid = c.master_lsid == UINT32_MAX ? UINT32_MAX : base_ + c.master_lsid;
    r.client_send_time = now_ - static_cast<uint64_t>(c.sent_ago_us);
    deliver(r, base_ + c.sender);
    EXPECT_EQ(base_ + c.master_after, ls_->get_master_lsid());
  }
}

// Each case spoils one field of an otherwise acceptable answer, which also names a new master and
// a tick of 50. Taking it would therefore show in the heartbeat time, the master or the clock. A
// wrong session is found only after the service lookup, and the clock is updated only once the
// service has accepted the answer.
TEST_F(HbAck, RefusedAnswersChangeNothing) {
  struct Case {
    const char *name;
    void (*edit)(CM_HB_RSP_S *);
  } cases[] = {
      {"other session", [](CM_HB_RSP_S *r) { r->session_id = kHbSession + 1; }},
      {"unknown service", [](CM_HB_RSP_S *r) { r->ls_id = 99; }},
      {"other cluster", [](CM_HB_RSP_S *r) { snprintf(r->cluster_name, sizeof(r->cluster_name), "nocluster"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CM_HB_RSP_S r = master_answer();
    r.rspClockTick = 50;
    r.master_lsid = base_ + 2;
    c.edit(&r);
    deliver(r, base_ + 2);
    EXPECT_EQ(now_ - 2000000, last());
    EXPECT_EQ(base_ + 1, ls_->get_master_lsid());
    EXPECT_EQ(0, ls_->get_global_clock_tick());
  }
  // This answer is valid and would move the last heartbeat to 1 s ago, so the unchanged time at
  // the end shows that every call below stopped early.
  const CM_HB_RSP_S r = master_answer();
  void *buf = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(0, encodeHbRsp(&r, &buf, &len));
  CM_MSG_HANDLE_CTX_S ctx{};
  ctx.commCtx.srcEid = base_ + 1;
  cm_client_handle_hb_ex_ack_fn(static_cast<char *>(buf), len, nullptr);
  cm_client_handle_hb_ex_ack_fn(nullptr, len, &ctx);
  cm_client_handle_hb_ex_ack_fn(static_cast<char *>(buf), 0, &ctx);
  cm_client_set_common_init(0);
  cm_client_handle_hb_ex_ack_fn(static_cast<char *>(buf), len, &ctx);
  // The flag has to be up again for the next buffer to get past the parameter check and fail in
  // the decoder.
  cm_client_set_common_init(1);
  char garbage[] = {'\x08', '\x80'};
  cm_client_handle_hb_ex_ack_fn(garbage, sizeof(garbage), &ctx);
  deletePbMsg(buf);
  EXPECT_EQ(now_ - 2000000, last());
  EXPECT_EQ(-1, cm_L_client_check_hb_ack(nullptr, 4));
}

// The session and the version 0 still mark it as the master's without the flag. The handler only
// warns about the version, and the service takes the answer although it already holds version 9.
TEST_F(HbAck, AnswerOfAnOldServerIsTakenWithVersionZero) {
  CM_HB_RSP_S r = master_answer();
  r.masterVersion = 0;
  r.isMasterRsp = 0;
  deliver(r, base_ + 1);
  EXPECT_EQ(now_ - 1000000, last());
}

// All deliveries reuse one send time, so they also rely on an answer as old as the last heartbeat
// being accepted. Against a stored 100, tick 99 reaches neither the service nor the client, 100 is
// handed to the client again, and 101 raises both.
TEST_F(HbAck, GlobalClockOnlyRisesAndReachesEveryClient) {
  CM_HB_RSP_S r = master_answer();
  r.rspClockTick = 100;
  deliver(r, base_ + 1);
  ASSERT_EQ(100, ls_->get_global_clock_tick());
  struct Case {
    uint64_t tick;
    int64_t stored;
    uint64_t client_record;  // the clients' record, set to 1 before the answer
  } cases[] = {{99, 100, 1}, {100, 100, 100}, {101, 101, 101}, {kHbNone, 101, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tick);
    // Resetting the record to 1 tells a tick handed over again from one that was never passed on:
    // after tick 100 it reads 100, after 99 it still reads 1.
    cmc_updateGlobalClockRecord(client_->get_client_id(), 1);
    r.rspClockTick = c.tick;
    deliver(r, base_ + 1);
    EXPECT_EQ(c.stored, ls_->get_global_clock_tick());
    u64 rec = 0;
    ASSERT_EQ(0, cmc_getGlobalClockRecord(client_->get_client_id(), &rec));
    EXPECT_EQ(c.client_record, rec);
  }
}

TEST_F(HbAck, BroadcastsOfMoreThanHalfTheServersStandForTheMaster) {
  deliver(broadcast_answer(now_ + 4000000), base_ + 2);
  EXPECT_EQ(now_ - 2000000, ls_->getLastHbTimeInClientInstance()) << "one of three servers is not enough";
  deliver(broadcast_answer(now_ + 5000000), base_ + 3);
  // The second server makes two of three, and the result jumps from 2 s ago to 5 - 3.5 = 1.5 s
  // ahead of now, reckoned from the later broadcast.
  EXPECT_EQ(now_ + 5000000 - 3500000, ls_->getLastHbTimeInClientInstance());
  EXPECT_EQ(now_ - 2000000, last()) << "the master-confirmed time is left alone";
  // No service has id 99, so the lookup fails and the handler has only to log and return.
  CM_HB_RSP_S unknown = broadcast_answer(now_);
  unknown.ls_id = 99;
  deliver(unknown, base_ + 1);
}

TEST_F(HbAck, TableRowTakesAnswersOnTheHeartbeatManagerDroppingTheOldest) {
  u32 n = 0;
  const cm_msg_reg_info_s *rows = cm_client_msg_rows(&n);
  const cm_msg_reg_info_s *row = nullptr;
  for (u32 i = 0; i < n; ++i) {
    if (rows[i].cmd_type == CM_MSG_TYPE_HB_EX_ACK) row = &rows[i];
  }
  // Stops here when no row has the type, since the checks below read through the pointer.
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(cm_client_handle_hb_ex_ack_fn, row->handle_func);
  EXPECT_EQ(CM_MSG_HB, row->mgrType);
  EXPECT_EQ(CM_MSG_DROP_OLD, row->param.drop_type);
  EXPECT_EQ(500u, row->param.burst_cmd);
  EXPECT_EQ(50u, row->param.burst_lsid_cmd);
  // The row needs no check function, as the handler itself tests the buffer and the set-up flag.
  EXPECT_EQ(nullptr, row->checkFn);
}

}  // namespace
}  // namespace cmc_test
