// Flow control: the policy table, the five policies with their statistics, invalid ids, the stale
// timeout filter, long stays and long actions, and the statistics listing.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbg.h"
#include "fsm_test_support.h"

namespace fsm_flow_ctrl_test {

using fsm_test::BigLock;
using fsm_test::Engine;
using fsm_test::trace;

// Returns a copy, so a test can take a snapshot before posting and compare it with a later one.
// The table is indexed by event id, not by row number. Counters belong to the id and not to an
// instance, which is why most checks compare differences.
FSM_FLOW_CTRL_STAT_S stat_of(u32 id) { return g_fsmFlowCtrlTbl[id].flowCtrlStat; }

std::vector<u32> queued_ids(FSM_INSTANCE_S *inst) {
  std::vector<u32> ids;
  list_head *pos;
  tvax_list_for_each(pos, &inst->eventQueue.head) ids.push_back(tvax_list_entry(pos, FSM_EVENT_S, item)->eventId);
  return ids;
}

// Reads each arg as a C string, so every queued event must carry text; an event posted with a null
// arg must not be in the queue here. It takes no lock itself: the caller holds the big lock while
// the list is walked.
std::vector<std::string> queued_texts(FSM_INSTANCE_S *inst) {
  std::vector<std::string> texts;
  list_head *pos;
  tvax_list_for_each(pos, &inst->eventQueue.head) {
    texts.emplace_back(static_cast<const char *>(tvax_list_entry(pos, FSM_EVENT_S, item)->arg));
  }
  return texts;
}

// An instance in state 2, where the policy events have rules, with nothing queued.
FSM_INSTANCE_S *done_instance(Engine &e, const char *name) {
  FSM_INSTANCE_S *inst = e.alloc(name);
  BigLock lock;
  EXPECT_EQ(0, fsmSwitchState(inst, 2));
  return inst;
}

// Groups the rows by handler, then pins four policies by their exact ids and the pass-through one
// by its size: 2 + 2 + 4 + 46 + 86 = 140 rows. Adding an event or moving it to another policy
// means changing these sets and counts together.
TEST(FsmFlowCtrl, ThePolicyTable) {
  ASSERT_EQ(140u, g_fsmFlowCtrlRegNum);
  std::map<FSM_FLOW_CTRL_FUNC, std::set<u32>> byPolicy;
  std::set<u32> ids;
  for (u32 i = 0; i < g_fsmFlowCtrlRegNum; ++i) {
    const FSM_FLOW_CTRL_REG_S &row = g_fsmFlowCtrlRegTbl[i];
    EXPECT_TRUE(ids.insert(row.eventId).second) << "id " << row.eventId << " twice";
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(0u, std::string(row.eventName).rfind("FSM_EVENT_", 0)) << row.eventName;
    byPolicy[row.flowCtrlFunc].insert(row.eventId);
  }
  EXPECT_EQ((std::set<u32>{14, 15}), byPolicy[fsmFlowCtrlResumeNew]);
  EXPECT_EQ((std::set<u32>{70, 71}), byPolicy[fsmFlowCtrlDiscardOldEvent]);
  EXPECT_EQ((std::set<u32>{91, 92, 93, 94}), byPolicy[fsmFlowCtrlElectEvent]);
  EXPECT_EQ((std::set<u32>{7,   12,  99,  101, 102, 103, 104, 105, 106, 108, 111, 116, 121, 131, 132, 156,
                           157, 159, 163, 168, 170, 171, 173, 194, 195, 196, 197, 198, 199, 200, 201, 202,
                           203, 204, 205, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218}),
            byPolicy[fsmFlowCtrlDiscardNewEvent]);
  EXPECT_EQ(86u, byPolicy[fsmFlowCtrlNone].size());
  // The ids without a row.
  std::set<u32> none = {0, 90, 107, 114, 115, 119, 206, 207, 219};
  for (u32 id = 19; id <= 69; ++id) none.insert(id);
  for (u32 id : {72u, 73u, 74u, 76u, 77u, 78u, 79u, 80u, 81u, 82u, 83u, 84u, 95u, 96u, 97u, 98u}) none.insert(id);
  for (u32 id = 174; id <= 193; ++id) none.insert(id);
  // Checks both directions: an id is either in the list of gaps or has a row. The gaps are 9 + 51
  // + 16 + 20 = 96, and with the 140 rows they fill the 236 ids below FSM_EVENT_BUTT, so no row
  // can lie outside the range.
  for (u32 id = 0; id < FSM_EVENT_BUTT; ++id) EXPECT_EQ(none.count(id) == 0, ids.count(id) == 1) << id;
  // 50 is a row position, not an event id, so inserting a row before it breaks this check.
  EXPECT_STREQ("FSM_EVENT_CMS_MDMASTER_RISE_WRITEBACK_OK_SRVVALID", g_fsmFlowCtrlRegTbl[50].eventName);
}

TEST(FsmFlowCtrl, ElectKeepsTwentyOneAndDropsDuplicatesByContent) {
  Engine e;
  ASSERT_TRUE(e.ok());
  cm_test::CmLog log;
  FSM_INSTANCE_S *w = done_instance(e, "w");
  e.drain();
  const FSM_FLOW_CTRL_STAT_S before = stat_of(FSM_EVENT_VOTE);
  {
    // Sweeps run under the big lock, so holding it keeps the posted events in the queue until the
    // counts have been checked.
    BigLock lock;
    // The texts v0 to v20 all differ, so the duplicate check stays out of the way and only the
    // queue length matters.
    for (int i = 0; i < 21; ++i) ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_VOTE, ("v" + std::to_string(i)).c_str()));
    EXPECT_EQ(21, w->eventQueue.count) << "the 21st is still accepted";
    // The post still returns 0 for a dropped event; the drop shows only in the unchanged queue
    // count, the log and the statistics.
    ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_VOTE, "v21"));
    EXPECT_EQ(21, w->eventQueue.count);
    EXPECT_EQ(1u, log.count("event num is 21"));
  }
  e.drain();
  trace().clear();
  {
    // Equal in all 128 bytes: the new one is a duplicate; a difference in the last byte is not.
    BigLock lock;
    // The initializer zeroes the bytes after the text, and sizeof(data) posts the whole array, so
    // the comparison covers known content up to the last byte.
    char data[FSM_EVENT_DATA_LEN] = "same";
    ASSERT_EQ(0, fsmSendEventWithData(w, FSM_EVENT_VOTE, data, sizeof(data)));
    ASSERT_EQ(0, fsmSendEventWithData(w, FSM_EVENT_VOTE, data, sizeof(data)));
    EXPECT_EQ(1, w->eventQueue.count);
    data[FSM_EVENT_DATA_LEN - 1] = 1;
    ASSERT_EQ(0, fsmSendEventWithData(w, FSM_EVENT_VOTE, data, sizeof(data)));
    EXPECT_EQ(2, w->eventQueue.count);
    // Plain events with null arguments are duplicates too.
    ASSERT_EQ(0, fsmSendEvent(w, FSM_EVENT_REGISTER, nullptr));
    // REGISTER shares the policy of VOTE but is another id, so the first one is queued as the
    // third event and only the second is dropped.
    ASSERT_EQ(0, fsmSendEvent(w, FSM_EVENT_REGISTER, nullptr));
    EXPECT_EQ(3, w->eventQueue.count);
  }
  EXPECT_EQ(1u, log.count("Duplicate event, content is same, eventId=91"));
  EXPECT_EQ(1u, log.count("Duplicate event, arg is null, eventId=92"));
  e.drain();
  const FSM_FLOW_CTRL_STAT_S after = stat_of(FSM_EVENT_VOTE);
  // 22 texts plus 3 data events make 25 posts of VOTE; the dropped ones are v21 and the repeated
  // "same". The two REGISTER posts count under their own id.
  EXPECT_EQ(before.total + 25, after.total);
  EXPECT_EQ(before.drop + 2, after.drop);
  EXPECT_EQ(0u, after.burst);
  EXPECT_EQ(22u, after.burstMax) << "a dropped new event is counted in, then out";
}

TEST(FsmFlowCtrl, DiscardNewDiscardOldAndResumeNew) {
  Engine e;
  ASSERT_TRUE(e.ok());
  FSM_INSTANCE_S *w = done_instance(e, "w");
  e.drain();
  // Held to the end of the test, so the queue changes only through the posts below. Being declared
  // after the engine, the lock is released before the engine is destroyed.
  BigLock lock;
  // DiscardNew: the second event of an id is dropped whatever it holds.
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_WATCH_DOG, "first"));
  // Taken after "first" was queued, so its burst already includes that event; the dropped second
  // one must leave burst at this value.
  const FSM_FLOW_CTRL_STAT_S dog = stat_of(FSM_EVENT_WATCH_DOG);
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_WATCH_DOG, "second"));
  EXPECT_EQ(dog.total + 1, stat_of(FSM_EVENT_WATCH_DOG).total);
  EXPECT_EQ(dog.drop + 1, stat_of(FSM_EVENT_WATCH_DOG).drop);
  EXPECT_EQ(dog.burst, stat_of(FSM_EVENT_WATCH_DOG).burst);
  EXPECT_EQ((std::vector<std::string>{"first"}), queued_texts(w));

  // DiscardOld: an equal event is dropped as a duplicate (the old stays); another replaces the old.
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_SWITCH_MASTER, "m1"));
  // The queue head's prev is the tail, that is the event just posted. Comparing addresses proves
  // which record survived: a new event is allocated while the old one still exists, so the two
  // can't share an address.
  const FSM_EVENT_S *old = tvax_list_entry(w->eventQueue.head.prev, FSM_EVENT_S, item);
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_SWITCH_MASTER, "m1"));
  EXPECT_EQ(old, tvax_list_entry(w->eventQueue.head.prev, FSM_EVENT_S, item));
  // An event of another id behind m1 makes the position visible: had m2 taken over m1's place, it
  // would stand before "between".
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_ACTION_FAILED, "between"));
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_SWITCH_MASTER, "m2"));
  EXPECT_EQ((std::vector<std::string>{"first", "between", "m2"}), queued_texts(w)) << "the new one at the tail";

  // ResumeNew: a CHANGE_SLAVE takes every queued CHANGE_MASTER and CHANGE_SLAVE with it.
  const FSM_FLOW_CTRL_STAT_S master = stat_of(FSM_EVENT_CHANGE_MASTER);
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_CHANGE_MASTER, "cm1"));
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_CHANGE_SLAVE, "cs1"));
  EXPECT_EQ((std::vector<std::string>{"first", "between", "m2", "cs1"}), queued_texts(w));
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_CHANGE_MASTER, "cm2"));
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_CHANGE_MASTER, "cm3"));
  ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_CHANGE_SLAVE, "cs2"));
  EXPECT_EQ((std::vector<std::string>{"first", "between", "m2", "cs2"}), queued_texts(w));
  // The three drops are cm1, gone when cs1 arrived, and cm2 and cm3, gone once cs2 is queued. No
  // CHANGE_MASTER is left, so its burst is back at the starting value.
  EXPECT_EQ(master.drop + 3, stat_of(FSM_EVENT_CHANGE_MASTER).drop);
  EXPECT_EQ(master.burst, stat_of(FSM_EVENT_CHANGE_MASTER).burst);
}

TEST(FsmFlowCtrl, AnIdWithoutARowIsRefusedWithoutAWakeUp) {
  Engine e;
  ASSERT_TRUE(e.ok());
  cm_test::CmLog log;
  FSM_INSTANCE_S *w = e.alloc("w");
  // Wait until the scheduler took its last wake-up.
  for (;;) {
    {
      BigLock lock;
      // The lock is released on each round, also by the break, so the scheduler can run in between
      // and the lock below can be taken again.
      if (__atomic_load_n(&g_fsmSchedSema.count, __ATOMIC_ACQUIRE) == 0) break;
    }
    std::this_thread::yield();
  }
  BigLock lock;
  // Two kinds of bad id: 20 lies inside the range but has no row, while FSM_EVENT_BUTT is the
  // first value past the range.
  EXPECT_EQ(0, fsmSendEvent(w, 20, nullptr)) << "the post itself succeeds; the flow control drops it";
  EXPECT_EQ(0, fsmSendEvent(w, FSM_EVENT_BUTT, nullptr));
  EXPECT_EQ(0, w->eventQueue.count);
  EXPECT_EQ(0u, g_fsmSchedSema.count) << "no wake-up";
  EXPECT_EQ(1u, log.count("Invalid eventId=20"));
  EXPECT_EQ(1u, log.count("Invalid eventId=236"));
  // The counter-check: an id with a row raises the semaphore from 0 to 1, so the zero above really
  // tells that no wake-up was posted.
  ASSERT_EQ(0, fsmSendEvent(w, FSM_EVENT_STOP_WORK, nullptr));
  EXPECT_EQ(1u, g_fsmSchedSema.count);
}

TEST(FsmFlowCtrl, ASecondTimeoutAfterASwitchIsStale) {
  Engine e;
  ASSERT_TRUE(e.ok());
  cm_test::CmLog log;
  FSM_INSTANCE_S *w = e.alloc("w");
  ASSERT_EQ(0, e.post(w, FSM_EVENT_START_WORK));
  e.drain();
  {
    BigLock lock;
    const u64 times = w->switchTimes;
    // Both timeouts carry the switch count read before either is handled. The data is copied into
    // the event, so the local variable may go out of scope before the drain.
    ASSERT_EQ(0, fsmSendEventWithData(w, FSM_EVENT_TIMEOUT, &times, sizeof(times)));
    ASSERT_EQ(0, fsmSendEventWithData(w, FSM_EVENT_TIMEOUT, &times, sizeof(times)));
  }
  e.drain();
  EXPECT_EQ(1u, trace().count("w:timeout")) << "the first switched the instance: the second is stale";
  EXPECT_EQ(1u, log.count("FSM: Fsm filter timeout event"));
}

// These actions move the engine's clock instead of sleeping, which makes the logged times exact:
// 1500 * 1000000 ns is 1500 ms. They expect the engine as the event's arg.
void slow_1500(FSM_INSTANCE_S *, void *arg) { static_cast<Engine *>(arg)->clock().advance_ns(1500ull * 1000000); }
void slow_6000(FSM_INSTANCE_S *, void *arg) { static_cast<Engine *>(arg)->clock().advance_ns(6000ull * 1000000); }

TEST(FsmFlowCtrl, LongActionsAndLongStaysAreLogged) {
  Engine e;
  ASSERT_TRUE(e.ok());
  // The tables are static because registration keeps only the pointer; they must stay valid as
  // long as the type is registered.
  static const FSM_STATE_TRANSFORM_RULE_S kSlowRules[] = {{FSM_EVENT_ACTION_SUCCEED, slow_1500},
                                                          {FSM_EVENT_ACTION_FAILED, slow_6000},
                                                          {FSM_EVENT_STOP_WORK, nullptr}};
  static const FSM_STATE_S kSlow[] = {{0, nullptr, 3, kSlowRules}};
  ASSERT_EQ(0, fsmRegType(FSM_TYPE_LS_ROLE, kSlow));
  cm_test::CmLog log;
  FSM_INSTANCE_S *w = e.alloc("slow", FSM_TYPE_LS_ROLE);
  {
    BigLock lock;
    // All three are posted before any runs, so each wait is the sum of the actions ahead of it: 0,
    // then 1500, then 1500 + 6000 = 7500 ms.
    ASSERT_EQ(0, fsmSendEvent(w, FSM_EVENT_ACTION_SUCCEED, &e));
    ASSERT_EQ(0, fsmSendEvent(w, FSM_EVENT_ACTION_FAILED, &e));
    ASSERT_EQ(0, fsmSendEvent(w, FSM_EVENT_STOP_WORK, nullptr));
  }
  e.drain();
  EXPECT_EQ(1u, log.count("FSM (13, slow) state (0) execute event (3) used (1500) ms."));
  EXPECT_EQ(1u, log.count("FSM (13, slow) state (0) execute event (4) used (6000) ms."));
  // The second event waited 1500 ms, the third 7500 ms.
  EXPECT_EQ(1u, log.count("FSM (13, slow) state (0), event (4) stay in queue is (1500) ms, reason (0)."));
  EXPECT_EQ(1u, log.count("FSM (13, slow) state (0), event (2) stay in queue is (7500) ms, reason (0)."));
  (void)fsmRegType(FSM_TYPE_LS_ROLE, nullptr, 0);
  // A sweep logs its time after it left the big lock, the series of sweeps before the scheduler waits.
  while (log.count("FSM: sched instance count (1), loop count (1) used (") == 0 ||
         log.count("FSM: sched loop count (") == 0) {
    // Draining the queue doesn't guarantee that these lines are written yet, hence the polling;
    // the loop ends once both have appeared.
    std::this_thread::yield();
  }
}

TEST(FsmFlowCtrl, TheStatisticsListing) {
  Engine e;
  ASSERT_TRUE(e.ok());
  FSM_INSTANCE_S *w = e.alloc("w");
  ASSERT_EQ(0, e.post(w, FSM_EVENT_START_WORK));
  e.drain();
  // Must exist before the listing is printed, as it collects what fsmDbgEventShow writes.
  dbg::OutputCapture out;
  fsmDbgEventShow();
  const std::string &text = out.text();
  // Position 0 means the output begins with this header, its leading line break included.
  EXPECT_EQ(0u, text.find("\neventId    eventName                                total      drop       burst      "
                          "burstMax  \n"));
  char line[160];
  const FSM_FLOW_CTRL_STAT_S st = stat_of(FSM_EVENT_START_WORK);
  snprintf(line, sizeof(line), "%-10d %-40s %-10lu %-10lu %-10lu %-10lu\n", 1, "FSM_EVENT_START_WORK", st.total, st.drop,
           st.burst, st.burstMax);
  EXPECT_NE(std::string::npos, text.find(line)) << text.substr(0, 400);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // The header contributes two line breaks, one at each end, the rows 140 and the closing empty
  // line one: 143.
  EXPECT_EQ(140u + 3u, lines) << "a header line, one per row, an empty line";
}

}  // namespace fsm_flow_ctrl_test
