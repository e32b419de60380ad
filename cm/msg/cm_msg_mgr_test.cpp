// The managers, the dispatch table, flow control and the inner-message merges, without the scheduler's
// threads: records stay queued until the test takes them or the managers are finalised.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_communicate.h"
#include "cm_msg_layer_test_util.h"
#include "dbg.h"
#include "meet_rounds.h"
#include "tvax_time.h"

namespace cm_msg_mgr_test {

// Checks the managers by queueing hand-built records and looking at the wait lists, counters and
// log lines that result. The Managers fixture starts the managers, builds records and verifies at
// the end that no in-process record is still allocated. Flow adds a command with small limits, and
// Inner adds commands whose flow functions merge records, so their tests read the queue after each
// post. A dequeue does not wait here because no scheduler runs, and a test that stops the managers
// starts them again before it ends. Handlers are registered but the queued records never reach
// them.
void Nop(char *, u32, CM_MSG_HANDLE_CTX_S *) {}
// Serves as a recognisable non-null check function; the lookups compare its address.
s32 Accept(u32, u32, u64, u64, u64, u64, tvuc_eid_t, u8) { return 0; }

// Each test begins with an empty dispatch table, because the global init clears it, and so
// registers its own commands.
class Managers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    ASSERT_EQ(0, cm_msg_mgr_global_init());
  }
  void TearDown() override {
    // The fini releases whatever a test left queued, so it must run before the pool is counted;
    // anything still live then is a leak.
    cm_msg_mgr_global_fini();
    EXPECT_EQ(0, mem_.live(CM_MPOOL_cm_inner_msg_sch_s));
  }
  // An in-process record of cmd from LS src with payload, as the receive path would queue it.
  cm_msg_sch_s *Record(u32 cmd, u32 src, const std::string &payload = "") {
    auto *block = static_cast<cm_msg_block_s *>(alloc_msg_block(cmd, 72 + static_cast<u32>(payload.size())));
    block->head.opCode = cmd;
    block->head.length = static_cast<u32>(payload.size());
    // The payload is copied without a terminator, so readers must go by head.length or a known
    // size.
    if (!payload.empty()) memcpy(block->buf, payload.data(), payload.size());
    void *mem = nullptr;
    cm_inner_msg_malloc_sch(&mem);
    auto *r = static_cast<cm_msg_sch_s *>(mem);
    // Makes cm_msg_release_sch return the block through free_msg_block and the record to the inner
    // pool, matching the two allocations above.
    r->isThreadMsg = 1;
    r->src_lsid = src;
    r->cmd_type = cmd;
    // From here the block belongs to the record and is freed with it.
    r->pMsg = block;
    r->channel_type = CM_MSG_CHANNEL_CM;
    return r;
  }
  // Queues a record; on refusal it is still the caller's and released here.
  s32 Queue(cm_msg_sch_s *r) {
    const s32 ret = cm_msg_add_to_queue(r);
    // After a 0 the record must not be touched, since flow control may have released it.
    if (ret != 0) cm_msg_release_sch(r);
    return ret;
  }
  // What field gives of each record waiting in a manager, oldest first.
  template <typename Field>
  static auto Waiting(u32 mgr, Field field) {
    // The call inside decltype is never evaluated; the null pointer just lets the compiler find
    // the type that field returns.
    std::vector<decltype(field(static_cast<const cm_msg_sch_s *>(nullptr)))> out;
    list_head *pos = nullptr;
    // Walks the list without unlinking, so the queue is the same after the look as before.
    tvax_list_for_each(pos, &get_cm_msg_mgr(mgr)->wait_list) {
      out.push_back(field(tvax_list_entry(pos, cm_msg_sch_s, list_wait)));
    }
    return out;
  }
  static std::vector<u64> Waiting(u32 mgr) {
    return Waiting(mgr, [](const cm_msg_sch_s *r) { return r->cmd_type; });
  }
  s64 Read(const tvax_atomic64_t &v) { return tvax_atomic64_read(&v); }

  cm_test::FreshClock clock_;
  cm_layer_test::MsgMemory mem_;
  cm_test::CmLog log_;
};

TEST_F(Managers, RegistrationAndLookups) {
  // This command is number 55, the row that the checks below read by index.
  ASSERT_EQ(0, cm_msg_reg_handle_tbl(CM_MSG_TYPE_PUBLISH_LS_VIEW, "pub", Nop, CM_MSG_PUB, nullptr, cm_mergeDuplicateMsg,
                                     Accept));
  // The repeat names another manager, so the later check for CM_MSG_PUB shows that the first
  // registration stayed intact.
  EXPECT_EQ(-1, cm_msg_reg_handle_tbl(CM_MSG_TYPE_PUBLISH_LS_VIEW, "again", Nop, CM_MSG_CTRL, nullptr,
                                      cm_mergeDuplicateMsg, nullptr));
  // 500 is the first type past the table; 499, looked up further down, is still a valid row.
  EXPECT_EQ(-1, cm_msg_reg_handle_tbl(static_cast<cm_msg_cmd_type_e>(500), "500", Nop, CM_MSG_CTRL, nullptr,
                                      cm_mergeDuplicateMsg, nullptr));
  EXPECT_EQ(1u, log_.count("Repeat reg type, cmd_type=55."));
  EXPECT_EQ(1u, log_.count("Repeat reg type, cmd_type=500."));
  EXPECT_STREQ("pub", g_cm_msg_dispatch_tbl[55].cmd_name);
  EXPECT_EQ(CM_MSG_PUB, g_cm_msg_dispatch_tbl[55].mgr_type);

  // The middle row collides with 55, which shows that the row after a refused one is still
  // registered.
  cm_msg_reg_info_s rows[] = {
      {60, "a", Nop, CM_MSG_CTRL, {1, CM_MSG_DROP_NEW, 5, 5}, cm_flow_ctrl_add, nullptr},
      {55, "taken", Nop, CM_MSG_CTRL, {1, CM_MSG_DROP_NEW, 5, 5}, cm_flow_ctrl_add, nullptr},
      {61, "b", Nop, CM_MSG_CTRL, {1, CM_MSG_DROP_NEW, 5, 5}, cm_flow_ctrl_add, nullptr},
  };
  EXPECT_EQ(-1, cm_regMsgHandleFn(rows, 3));
  EXPECT_EQ(1u, log_.count("reg msg handle error"));
  EXPECT_NE(nullptr, cm_msg_get_dispatch_entry(60));
  EXPECT_NE(nullptr, cm_msg_get_dispatch_entry(61));
  EXPECT_EQ(&rows[2].param, g_cm_msg_dispatch_tbl[61].flow_param);  // the registrant's row, not a copy

  EXPECT_EQ(get_cm_msg_mgr(CM_MSG_HB), CmGetMgrByMsgType(400));  // a free row
  EXPECT_EQ(nullptr, CmGetMgrByMsgType(500));
  cm_msg_check_fn check = nullptr;
  EXPECT_EQ(0, cm_get_msg_check_fn_by_cmdtype(55, &check));
  EXPECT_EQ(&Accept, check);
  // A valid but free row succeeds and overwrites the pointer with null.
  EXPECT_EQ(0, cm_get_msg_check_fn_by_cmdtype(499, &check));
  EXPECT_EQ(nullptr, check);
  // Set to a known value first, to show that a failed lookup does not write to it.
  check = Accept;
  EXPECT_EQ(-1, cm_get_msg_check_fn_by_cmdtype(500, &check));
  EXPECT_EQ(&Accept, check);
  // The managers are numbered 0 to 9, so 10 is the first invalid type.
  EXPECT_EQ(nullptr, get_cm_msg_mgr(10));
  EXPECT_EQ(nullptr, cm_msg_get_dispatch_entry(400));
  EXPECT_EQ(1u, log_.count("not reg, cmd_type(0x190)"));
}

TEST_F(Managers, QueueOrderOwnershipAndRefusals) {
  // Flow control is off, so no record is dropped for a limit. Static because the dispatch row
  // keeps a pointer to it, still in place when TearDown finalises the managers after the test
  // body.
  static cm_flow_ctrl_param_s open{0, CM_MSG_DROP_NEW, 0, 0};
  ASSERT_EQ(0, cm_msg_reg_handle_tbl(static_cast<cm_msg_cmd_type_e>(60), "a", Nop, CM_MSG_CTRL, &open,
                                     cm_flow_ctrl_add, nullptr));
  // Registration takes the bad manager number without complaint; the refusal comes when a record
  // is queued.
  ASSERT_EQ(0, cm_msg_reg_handle_tbl(static_cast<cm_msg_cmd_type_e>(61), "bad mgr", Nop,
                                     static_cast<cm_msg_mgr_enum>(10), &open, cm_flow_ctrl_add, nullptr));
  ASSERT_EQ(0, cm_msg_reg_handle_tbl(static_cast<cm_msg_cmd_type_e>(62), "no flow", Nop, CM_MSG_CTRL, &open, nullptr,
                                     nullptr));
  ASSERT_EQ(0, cm_msg_reg_handle_tbl(static_cast<cm_msg_cmd_type_e>(63), "ns", Nop, CM_MSG_NS, &open,
                                     cm_flow_ctrl_add, nullptr));
  // The LS numbers differ so that the order of the dequeues below can be told.
  for (u32 ls : {1u, 2u, 3u}) ASSERT_EQ(0, Queue(Record(60, ls)));
  EXPECT_EQ(-1, Queue(Record(61, 1)));
  EXPECT_EQ(1u, log_.count("get mgr failed, mgr_type 10"));
  EXPECT_EQ(-1, Queue(Record(62, 1)));
  EXPECT_EQ(1u, log_.count("flow_fn should not be null"));
  // 67 has no row, so the lookup fails before a manager is chosen.
  EXPECT_EQ(-1, Queue(Record(67, 1)));
  EXPECT_EQ(1u, log_.count("get entry failed: type 67"));
  ASSERT_EQ(0, Queue(Record(63, 1)));  // never taken: released by the finalisation
  // The three refused records left no trace in the count, and the one for 63 went to another
  // manager.
  EXPECT_EQ(3u, get_cm_msg_mgr(CM_MSG_CTRL)->msg_count);
  EXPECT_NE(0u, get_cm_msg_mgr(CM_MSG_CTRL)->add_time);
  for (u32 ls : {1u, 2u, 3u}) {
    cm_msg_sch_s *r = get_cm_msg_sch(CM_MSG_CTRL);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(ls, r->src_lsid);
    // The handler was copied from the row when the record was queued.
    EXPECT_EQ(&Nop, r->handlefn);
    cm_msg_release_sch(r);
  }
  // Empty and no scheduler running: no wait, no record, the time still stamped.
  get_cm_msg_mgr(CM_MSG_CTRL)->sched_time = 0;
  EXPECT_EQ(nullptr, get_cm_msg_sch(CM_MSG_CTRL));
  EXPECT_NE(0u, get_cm_msg_mgr(CM_MSG_CTRL)->sched_time);
  clear_sched_time(CM_MSG_CTRL);
  EXPECT_EQ(0u, get_cm_msg_mgr(CM_MSG_CTRL)->sched_time);
}

TEST_F(Managers, NothingQueuesWhenStopped) {
  // Stops the managers early; every call below must then refuse instead of using a destroyed
  // mutex.
  cm_msg_mgr_global_fini();
  void *mem = nullptr;
  cm_inner_msg_malloc_sch(&mem);
  auto *r = static_cast<cm_msg_sch_s *>(mem);
  r->isThreadMsg = 1;
  r->cmd_type = 60;
  EXPECT_EQ(-1, cm_dispatch_normal_msg(r));
  EXPECT_EQ(-1, cm_msg_add_to_queue(r));
  EXPECT_EQ(nullptr, get_cm_msg_sch(CM_MSG_CTRL));
  // Both refusals left the record with the test, so it is released here, once.
  cm_msg_release_sch(r);
  cm_print_msg_sch_num();
  // The dispatch, the queueing, the dequeue and the print all refuse with the same text.
  EXPECT_GE(log_.count("Handle mgr is not start"), 3u);
  // Leaves running managers for TearDown, as in the other tests.
  ASSERT_EQ(0, cm_msg_mgr_global_init());
}

TEST_F(Managers, ADequeueThatMeetsTheFiniTakesTheRecordOrLeavesItToTheFini) {
  // A scheduling thread's dequeue and the managers' fini in the same rounds: the life lock keeps the
  // dequeue off a manager whose mutex the fini destroys, and each record queued before the round is
  // handed out or released by the fini, once (the pool is empty at TearDown).
  static cm_flow_ctrl_param_s open{0, CM_MSG_DROP_NEW, 0, 0};
  constexpr int kRounds = 50;
  // Sized before the rounds start, so the dequeuing thread writes its own slot and the vector
  // never grows under it.
  std::vector<cm_msg_sch_s *> taken(kRounds, nullptr);
  // If the fini wins, it releases the record and the dequeue sees startFlag 0 and returns null. If
  // the dequeue wins, it takes the record and the fini finds an empty list.
  nrv_meet_in_rounds(
      kRounds, {[](int) { cm_msg_mgr_global_fini(); }, [&](int r) { taken[r] = get_cm_msg_sch(CM_MSG_CTRL); }},
      [&](int r) {
        // The init clears the dispatch table: the row again each round.
        EXPECT_EQ(0, cm_msg_reg_handle_tbl(static_cast<cm_msg_cmd_type_e>(60), "a", Nop, CM_MSG_CTRL, &open,
                                           cm_flow_ctrl_add, nullptr));
        // The LS number is the round plus one, so a record carried over from another round would
        // be noticed.
        EXPECT_EQ(0, Queue(Record(60, static_cast<u32>(r) + 1)));
      },
      [&](int r) {
        if (taken[r] != nullptr) {
          EXPECT_EQ(static_cast<u32>(r) + 1, taken[r]->src_lsid);
          cm_msg_release_sch(taken[r]);
        }
        // Starts the managers for the next round and, after the last one, for TearDown.
        EXPECT_EQ(0, cm_msg_mgr_global_init());
      });
}

TEST_F(Managers, HangCheck) {
  // The manager of HB, whose times the case sets; now is the clock's.
  cm_msg_schedule_mgr_s *mgr = get_cm_msg_mgr(CM_MSG_HB);
  // The third row expects exactly 60001 ms, so the clock must read the same here and inside the
  // check.
  const u64 now = tvax_time_getmillisec();
  // sched is the last take and add the last queueing. In the first row add is later, so the diff
  // is add - sched, 61000. In the third the take came exactly 60000 ms after the queueing, which
  // is not under the limit, so now - sched counts and gives 60001.
  struct Row {
    u32 count;
    u64 sched, add;
    s32 ret;
    u64 diff;
  } rows[] = {
      {3, now - 100000, now - 100000 + 61000, -1, 61000},    // queued 61 s after the last take
      {3, now - 600000, now - 630000, 0, 0},                 // taken 30 s after the last queueing
      {3, now - 60001, now - 60001 - 60000, -1, 60001},      // taken 60 s after, and idle since
      {0, now - 100000, now - 100000 + 61000, 0, 0},         // nothing waiting
      {3, 0, now, 0, 0},                                     // never taken
  };
  for (const Row &r : rows) {
    // Each row counts its own log line, so the lines of earlier rows must go.
    log_.clear();
    mgr->msg_count = r.count;
    mgr->sched_time = r.sched;
    mgr->add_time = r.add;
    EXPECT_EQ(r.ret, cm_msg_check_hang()) << r.diff;
    if (r.ret != 0) {
      EXPECT_EQ(1u, log_.count("thread [CM_MSG_HB] hang " + std::to_string(r.diff) + " ms, msg_count(3)"));
    }
  }
  // The count of 3 had no records behind it; the manager goes back to its idle state.
  mgr->msg_count = 0;
  mgr->sched_time = 0;
  mgr->add_time = 0;
}

TEST_F(Managers, PruvHandlerRunsOutsideTheBigLockAndVersionNotices) {
  CM_MSG_HANDLE_CTX_S ctx{};
  ctx.commCtx.srcEid = 5;
  ctx.commCtx.requestId = 6;
  char buf[] = "pruv";
  cm_msg_mgr_reg_pruv(nullptr);
  // cm_msg_mgr_handle_pruv expects the big lock to be held. With a null handler it returns before
  // the unlock, so the lock is still held for the release below.
  CM_BIG_LOCK();
  cm_msg_mgr_handle_pruv(buf, 4, &ctx);
  CM_BIG_UNLOCK();
  EXPECT_EQ(1u, log_.count("msg: len 4, src 5, req_id 6, handler null"));
  // Static because a lambda without captures is needed to convert to the handler's function
  // pointer. It starts true, so a handler that never ran would fail the check.
  static bool held_inside = true;
  cm_msg_mgr_reg_pruv([](char *, u32, CM_MSG_HANDLE_CTX_S *) {
    held_inside = cm_test::holds_big_lock();
  });
  CM_BIG_LOCK();
  cm_msg_mgr_handle_pruv(buf, 4, &ctx);
  // Sampled before the unlock, since the question is whether the call gave the lock back to its
  // caller.
  const bool held_after = cm_test::holds_big_lock();
  CM_BIG_UNLOCK();
  EXPECT_FALSE(held_inside);
  EXPECT_TRUE(held_after);
  // The handler is global and survives the managers' fini, so it is removed before other tests
  // run.
  cm_msg_mgr_reg_pruv(nullptr);
  cm_handle_version_dismatch(buf, 4, &ctx);
  // The trailing space matters: the earlier line about the null handler has a comma after the 6
  // and does not match.
  EXPECT_EQ(1u, log_.count("msg: len 4, src 5, req_id 6 "));
  cm_handle_version_dismatch(buf, 4, nullptr);
  EXPECT_EQ(1u, log_.count("input msgCtx is NULL"));
}

// Flow control: cmd 90 with burst_cmd 20 and burst_lsid_cmd 5 on the CTRL manager.
class Flow : public Managers {
 protected:
  void SetUp() override {
    // The base set-up comes first because its global init would wipe the row registered below.
    Managers::SetUp();
    param_ = {1, CM_MSG_DROP_NEW, 20, 5};
    // The row points at param_, so a test changes the limits by writing to the member. The member
    // outlives TearDown, and so the managers' last use of the row.
    ASSERT_EQ(0, cm_msg_reg_handle_tbl(static_cast<cm_msg_cmd_type_e>(90), "flow", Nop, CM_MSG_CTRL, &param_,
                                       cm_flow_ctrl_add, nullptr));
  }
  // The counters of command 90 alone, while Mgr gives those of the whole CTRL manager.
  cm_flow_ctrl_cmd_record_s &Row() { return g_cm_msg_dispatch_tbl[90].flow_record; }
  cm_flow_ctrl_cmd_record_s &Mgr() { return get_cm_msg_mgr(CM_MSG_CTRL)->flow.mgr_record; }
  cm_flow_ctrl_param_s param_{};
};

TEST_F(Flow, PerLsAndPerCommandLimits) {
  // Five records fill the limit of LS 7, so the next one from that LS is the first to be refused.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, Queue(Record(90, 7)));
  log_.clear();
  ASSERT_EQ(0, Queue(Record(90, 7)));  // queued to flow control, which drops it
  EXPECT_EQ(5u, get_cm_msg_mgr(CM_MSG_CTRL)->msg_count);
  EXPECT_EQ(1, Read(Row().num_drop));
  EXPECT_EQ(1u, log_.count("drop new: msgr CM_MSG_CTRL, type 90, lsid 7, type burst 5, ls burst 5"));
  ASSERT_EQ(0, Queue(Record(90, 135)));  // same bucket, another LS: counted apart
  EXPECT_EQ(6u, get_cm_msg_mgr(CM_MSG_CTRL)->msg_count);
  // A new LS for each record keeps the per-LS limit out of play: 14 more, from LS 200 to 213,
  // bring the queue from 6 to 20.
  for (u32 ls = 200; get_cm_msg_mgr(CM_MSG_CTRL)->msg_count < 20; ++ls) ASSERT_EQ(0, Queue(Record(90, ls)));
  ASSERT_EQ(0, Queue(Record(90, 999)));  // the 21st of 20, whatever its LS
  EXPECT_EQ(20u, get_cm_msg_mgr(CM_MSG_CTRL)->msg_count);
  // Dropped records count in the total: 20 that were queued and 2 that were not.
  EXPECT_EQ(22, Read(Row().num_total));
  EXPECT_EQ(2, Read(Row().num_drop));
  EXPECT_EQ(20, Read(Row().num_burst));
  EXPECT_EQ(20, Read(Row().num_burst_max));
  // Each drop is booked on the manager as well as on the command.
  EXPECT_EQ(2, Read(Mgr().num_drop));
  // Taking one brings the burst down; the maximum keeps the peak.
  cm_msg_release_sch(get_cm_msg_sch(CM_MSG_CTRL));
  EXPECT_EQ(19, Read(Row().num_burst));
  EXPECT_EQ(19, Read(Mgr().num_burst));
  EXPECT_EQ(20, Read(Row().num_burst_max));
}

TEST_F(Flow, DropOldReplacesTheNewestOfItsLs) {
  // Takes effect at once through the row's pointer, without a new registration.
  param_.drop_type = CM_MSG_DROP_OLD;
  // Fills the per-LS limit of 5; the payloads tell the records apart afterwards.
  for (const char *p : {"1", "2", "3", "4", "5"}) ASSERT_EQ(0, Queue(Record(90, 7, p)));
  // A record of another LS stands behind them, to show that it is passed over and that the new
  // record does not take the place of the dropped one.
  ASSERT_EQ(0, Queue(Record(90, 8, "x")));
  log_.clear();
  ASSERT_EQ(0, Queue(Record(90, 7, "6")));
  EXPECT_EQ(1u, log_.count("dropOk:msg CM_MSG_CTRL,type 90,lsid 7"));
  EXPECT_EQ((std::vector<u32>{7, 7, 7, 7, 8, 7}), Waiting(CM_MSG_CTRL, [](const cm_msg_sch_s *r) { return r->src_lsid; }));
  EXPECT_EQ(6u, get_cm_msg_mgr(CM_MSG_CTRL)->msg_count);
  // Seven records came in and one was dropped, which leaves a burst of six.
  EXPECT_EQ(7, Read(Row().num_total));
  EXPECT_EQ(1, Read(Row().num_drop));
  EXPECT_EQ(6, Read(Row().num_burst));
  // The newest of LS 7 ("5") went; "6" waits at the tail.
  const std::vector<std::string> payloads = Waiting(
      CM_MSG_CTRL, [](const cm_msg_sch_s *r) { return std::string(static_cast<cm_msg_block_s *>(r->pMsg)->buf, 1); });
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "x", "6"}), payloads);
  // The command limit reached with nothing of the sender's LS queued: the new one goes.
  param_.burst_cmd = 6;
  log_.clear();
  // The queue holds LS 7 and LS 8, so there is no older record of LS 9 to give up. The call still
  // returns 0 because flow control took the record and dropped it.
  ASSERT_EQ(0, Queue(Record(90, 9)));
  EXPECT_EQ(1u, log_.count("dropErr:msg CM_MSG_CTRL,type 90,lsid 9"));
  EXPECT_EQ(6u, get_cm_msg_mgr(CM_MSG_CTRL)->msg_count);
}

TEST_F(Flow, HeartbeatAckDropOldIsQuietAndFlowOffCounts) {
  // One record per LS is allowed, so the second acknowledgement from LS 3 replaces the first.
  static cm_flow_ctrl_param_s hb{1, CM_MSG_DROP_OLD, 10, 1};
  ASSERT_EQ(0, cm_msg_reg_handle_tbl(CM_MSG_TYPE_HB_EX_ACK, "hb ack", Nop, CM_MSG_HB, &hb, cm_flow_ctrl_add, nullptr));
  ASSERT_EQ(0, Queue(Record(54, 3)));
  log_.clear();
  ASSERT_EQ(0, Queue(Record(54, 3)));
  // The replacement is not logged for this command, but the drop counter below still shows it.
  EXPECT_EQ(0u, log_.count("dropOk"));
  EXPECT_EQ(1u, get_cm_msg_mgr(CM_MSG_HB)->msg_count);
  EXPECT_EQ(1, Read(g_cm_msg_dispatch_tbl[54].flow_record.num_drop));

  // With the switch off the limits of 20 and 5 are ignored, while the totals and bursts are still
  // counted.
  param_.use_flow_ctrl = 0;
  for (int i = 0; i < 30; ++i) ASSERT_EQ(0, Queue(Record(90, 7)));
  EXPECT_EQ(30u, get_cm_msg_mgr(CM_MSG_CTRL)->msg_count);
  EXPECT_EQ(30, Read(Row().num_total));
  EXPECT_EQ(30, Read(Row().num_burst_max));
  EXPECT_EQ(0, Read(Row().num_drop));
  // The parameters are the registrant's: a change takes effect at the next record.
  cm_flow_ctrl_set_param(90, 1, CM_MSG_DROP_NEW, 30, 30);
  // The setter wrote through the row's pointer into the fixture's own member.
  EXPECT_EQ(1u, param_.use_flow_ctrl);
  // Thirty records are already waiting and the new limits are 30, so this one is dropped and the
  // count stays.
  ASSERT_EQ(0, Queue(Record(90, 7)));
  EXPECT_EQ(30u, get_cm_msg_mgr(CM_MSG_CTRL)->msg_count);
}

TEST_F(Flow, ShowListsManagersQueuedRecordsAndCommands) {
  // Registered so that the last check can show that the listing leaves out type 0 even when its
  // row is in use.
  ASSERT_EQ(0, cm_msg_reg_handle_tbl(CM_CMD_TYPE_INIT, "type zero", Nop, CM_MSG_CTRL, &param_, cm_flow_ctrl_add,
                                     nullptr));
  CM_INNER_MSG_INFO_S inner[] = {{CM_MSG_TYPE_ZK_CB, "inner", Nop, cm_mergeDuplicateMsg, CM_MSG_INNER}};
  ASSERT_EQ(0, cm_regInnerMsg(inner, 1));
  ASSERT_EQ(0, Queue(Record(90, 135)));
  cm_flow_ctrl_set_param(CM_MSG_TYPE_ZK_CB, 1, CM_MSG_DROP_NEW, 1, 1);  // an inner row has no parameters
  EXPECT_EQ(nullptr, g_cm_msg_dispatch_tbl[CM_MSG_TYPE_ZK_CB].flow_param);
  // Captures the printed listing from here on, so the set-up above stays out of the text.
  dbg::OutputCapture capture;
  cm_flow_ctrl_show();
  const std::string out = capture.text();
  // The 10 is the CTRL manager's own per-LS limit from its parameter table, not the 5 of command
  // 90.
  EXPECT_NE(std::string::npos, out.find("mgr:1 [    CM_MSG_CTRL], burst_lsid_cmd  10, total        1"));
  EXPECT_NE(std::string::npos, out.find(" --- mgr1, 0, lsid:135, type:90, thread:1\n"));
  EXPECT_NE(std::string::npos, out.find(" 90 [flow                                  ]   1,   1,       20,             5,        1,"));
  // Manager 7 is INNER. The parameter columns show dashes because an inner row has a null
  // flow_param.
  EXPECT_NE(std::string::npos, out.find(" 56 [inner                                 ]   7,   -,        -,             -,        -,"));
  EXPECT_EQ(std::string::npos, out.find("type zero"));
}

// Inner messages on the INNER manager: duplicates and session events merged as they are queued.
class Inner : public Managers {
 protected:
  // The rows need the started managers and the cleared table, so the base set-up runs first. Two
  // merge functions are in play: one for duplicates, one for session events.
  void SetUp() override {
    Managers::SetUp();
    CM_INNER_MSG_INFO_S rows[] = {
        {CM_MSG_TYPE_REPORT_SYS, "report", Nop, cm_mergeDuplicateMsg, CM_MSG_INNER},
        {CM_MSG_TYPE_ZK_EVENT_EXPIRED, "expired", Nop, cm_mergeZkEvent, CM_MSG_INNER},
        {CM_MSG_TYPE_ZK_EVENT_CONNECTING, "connecting", Nop, cm_mergeZkEvent, CM_MSG_INNER},
        {CM_MSG_TYPE_ZK_EVENT_CONNECTED, "connected", Nop, cm_mergeZkEvent, CM_MSG_INNER},
        {CM_MSG_TYPE_REPORT_ALARM, "other", Nop, cm_mergeDuplicateMsg, CM_MSG_INNER},
    };
    ASSERT_EQ(0, cm_regInnerMsg(rows, 5));
  }
  // An empty payload is posted as a null pointer with length 0, so the tests cover messages
  // without a body too.
  s32 Post(u32 cmd, const std::string &payload = "") {
    return cm_msg_send_to_thread(cmd, payload.empty() ? nullptr : const_cast<char *>(payload.data()),
                                 static_cast<u32>(payload.size()));
  }
};

TEST_F(Inner, DuplicatesAreDroppedAndCounted) {
  cm_flow_ctrl_cmd_record_s &row = g_cm_msg_dispatch_tbl[30].flow_record;
  cm_flow_ctrl_cmd_record_s &mgr = get_cm_msg_mgr(CM_MSG_INNER)->flow.mgr_record;
  ASSERT_EQ(0, Post(30, "abcd"));
  EXPECT_EQ(1, Read(row.num_burst));
  EXPECT_EQ(0, Read(row.num_burst_max));  // raised to the burst as it stood before
  // Same command, length and bytes as the waiting record, so it is dropped, yet the post still
  // returns 0.
  ASSERT_EQ(0, Post(30, "abcd"));
  // Two posts, one dropped: the total counts both and the burst just the one that waits. The
  // manager's counters follow the same rule.
  EXPECT_EQ(2, Read(row.num_total));
  EXPECT_EQ(1, Read(row.num_drop));
  EXPECT_EQ(1, Read(row.num_burst));
  EXPECT_EQ(2, Read(mgr.num_total));
  EXPECT_EQ(1, Read(mgr.num_drop));
  ASSERT_EQ(0, Post(30, "abcde"));  // another length: both wait
  ASSERT_EQ(0, Post(30));           // no payload
  ASSERT_EQ(0, Post(30));           // no payload again: dropped
  // Waiting are "abcd", "abcde" and one record without payload.
  EXPECT_EQ(3u, get_cm_msg_mgr(CM_MSG_INNER)->msg_count);
  EXPECT_EQ(3, Read(row.num_burst));
  // One line for the second "abcd" and one for the second empty post.
  EXPECT_EQ(2u, log_.count("discard msgType=30"));
}

TEST_F(Inner, SessionEvents) {
  // A waiting 23 gives way to a new 24 or 22, and a new 23 is not kept when 24 and 22 already
  // wait. A second 24 leaves one in the queue, while a second 22 is added beside the first.
  struct Case {
    std::vector<u32> waiting;
    u32 next;
    std::vector<u64> after;
  } cases[] = {
      {{23}, 24, {24}},
      {{24, 22}, 23, {24, 22}},
      {{22, 23}, 22, {22, 22}},
      {{24}, 24, {24}},
      {{}, 22, {22}},
      {{29, 23, 29}, 24, {29, 29, 24}},  // other messages are never touched
  };
  // The queue is drained after each case so that the next starts empty. With no scheduler running,
  // the last dequeue returns null instead of waiting, which ends the drain.
  for (const Case &c : cases) {
    for (u32 w : c.waiting) {
      // Queue without merging, as if each had arrived alone.
      cm_msg_sch_s *r = Record(w, 0);
      cm_msg_schedule_mgr_s *mgr = get_cm_msg_mgr(CM_MSG_INNER);
      tvax_list_add_tail(&r->list_wait, &mgr->wait_list);
      // The link was made by hand, so the count is raised by hand too; the size check below
      // compares it with the list.
      mgr->msg_count = mgr->msg_count + 1;
    }
    ASSERT_EQ(0, Post(c.next));
    EXPECT_EQ(c.after, Waiting(CM_MSG_INNER)) << c.next;
    EXPECT_EQ(c.after.size(), get_cm_msg_mgr(CM_MSG_INNER)->msg_count);
    while (cm_msg_sch_s *r = get_cm_msg_sch(CM_MSG_INNER)) cm_msg_release_sch(r);
  }
}

TEST_F(Inner, AnElementWithoutAManagerIsReleased) {
  cm_msg_sch_s *r = Record(30, 0);
  // 600 lies past the 500 rows of the table, so no manager can be found for the record.
  r->cmd_type = 600;
  // The merge function has taken the record over and must release it itself; TearDown would find
  // it still live otherwise.
  cm_mergeDuplicateMsg(nullptr, r);
  EXPECT_EQ(1u, log_.count("get_cm_msg_mgr failed."));
  // A null record is logged and nothing is released.
  cm_mergeZkEvent(nullptr, nullptr);
  EXPECT_EQ(1u, log_.count("Null pointer"));
}

}  // namespace cm_msg_mgr_test
