// The engine: events run on "cm_fsm" in order, one per instance per sweep; the instance array, names,
// data events, machine types and states without a row, and the engine's start and stop by module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fsm_test_support.h"

namespace fsm_engine_test {

using fsm_test::BigLock;
using fsm_test::Engine;
using fsm_test::kTestType;
using fsm_test::trace;

// Queues three events on w1 and three on w2, then checks the exact order in which the scheduler
// ran them.
TEST(FsmEngine, EventsRunOnTheSchedulerOnePerInstancePerSweepInOrder) {
  Engine e;
  ASSERT_TRUE(e.ok());
  FSM_INSTANCE_S *w1 = e.alloc("w1");
  FSM_INSTANCE_S *w2 = e.alloc("w2");
  ASSERT_NE(nullptr, w1);
  ASSERT_NE(nullptr, w2);
  EXPECT_EQ(0u, fsmGetState(w1)) << "a new instance sits in state 0";
  {
    // Queued together: the sweeps take one event of each instance in turn, each instance's in order.
    BigLock lock;
    // Events run only under the big lock, so holding it over all six posts keeps the scheduler
    // from taking "a" before w2 has anything queued. Without it the interleaving checked below
    // would depend on timing.
    for (const char *t : {"a", "b", "c"}) ASSERT_EQ(0, Engine::send_text(w1, FSM_EVENT_ACTION_FAILED, t));
    for (const char *t : {"x", "y"}) ASSERT_EQ(0, Engine::send_text(w2, FSM_EVENT_ACTION_FAILED, t));
    ASSERT_EQ(0, fsmSendEvent(w2, FSM_EVENT_START_WORK, nullptr));
  }
  e.drain();
  // Read in pairs, one sweep each: a and x, b and y, then c and the start. w1 comes first in each
  // pair because it was allocated first and sits in the lower slot.
  EXPECT_EQ((std::vector<std::string>{"w1:data:a", "w2:data:x", "w1:data:b", "w2:data:y", "w1:data:c", "w2:start"}),
            trace().get());
  EXPECT_EQ(1u, fsmGetState(w2));
  // The counter belongs to the instance: w1's three events count here, w2's three do not.
  EXPECT_EQ(3, tvax_atomic64_read(&w1->eventReceived));
}

// Fills the array from empty, so all[i] is the instance in slot i; the checks on slots 3 and 7
// rest on that.
TEST(FsmEngine, TheInstanceArrayRefusesThe40961stAndReusesTheLowestFreeSlot) {
  Engine e(false);
  ASSERT_TRUE(e.ok());
  cm_test::CmLog log;
  std::vector<FSM_INSTANCE_S *> all;
  {
    BigLock lock;
    for (u32 i = 0; i < FSM_INSTANCE_NUM_MAX; ++i) {
      FSM_INSTANCE_S *inst = fsmAllocInstance(kTestType, "many", nullptr);
      ASSERT_NE(nullptr, inst) << i;
      all.push_back(inst);
    }
    EXPECT_EQ(static_cast<s32>(FSM_INSTANCE_NUM_MAX), tvax_atomic_read(&g_fsmInstanceArray.count));
    // With 40960 live instances no slot is null, so the call answers null and logs the total once.
    EXPECT_EQ(nullptr, fsmAllocInstance(kTestType, "one more", nullptr));
    EXPECT_EQ(1u, log.count("FSM: no free instance in array, total (40960)."));
    // Slots 7 and 3 freed: the next allocations take 3, then 7.
    ASSERT_EQ(0, fsmFreeInstance(all[7]));
    ASSERT_EQ(0, fsmFreeInstance(all[3]));
    // The stale pointer is tried before the next allocation, which could hand out the same address
    // again and make it match a live instance.
    EXPECT_EQ(-1, fsmFreeInstance(all[3])) << "a double free";
    EXPECT_EQ(1u, log.count("FSM: free instance failed."));
    FSM_INSTANCE_S *a = fsmAllocInstance(kTestType, "a", nullptr);
    FSM_INSTANCE_S *b = fsmAllocInstance(kTestType, "b", nullptr);
    EXPECT_EQ(a, g_fsmInstanceArray.instance[3]);
    EXPECT_EQ(b, g_fsmInstanceArray.instance[7]);
  }
  // The engine's stop frees every instance.
  cm_fsm_finit(CM_FSM_MODULE_TYPE_CM_CLIENT);
  EXPECT_EQ(0, tvax_atomic_read(&g_fsmInstanceArray.count));
  for (CM_UMM_MEM_INFO_S &p : e.mem().pools()) EXPECT_EQ(0, cm_memStatRead(&p).burst) << p.name;
}

TEST(FsmEngine, NamesAndDataLengths) {
  Engine e;
  ASSERT_TRUE(e.ok());
  cm_test::CmLog log;
  BigLock lock;
  // The name has 30 characters. FSM_NAME_LEN is 24 and one byte holds the terminator, so a to w,
  // 23 characters, remain.
  FSM_INSTANCE_S *longName = fsmAllocInstance(kTestType, "abcdefghijklmnopqrstuvwxyz0123", nullptr);
  ASSERT_NE(nullptr, longName);
  EXPECT_STREQ("abcdefghijklmnopqrstuvw", longName->name) << "the first 23 characters";
  // Uses the Intf form to pass a chosen function name, which a null instance name falls back to.
  FSM_INSTANCE_S *unnamed = fsmAllocInstanceIntf(kTestType, nullptr, nullptr, "callerFunction", 12);
  ASSERT_NE(nullptr, unnamed);
  EXPECT_STREQ("callerFunction", unnamed->name);
  EXPECT_EQ(FSM_INVALID_HASH_KEY, unnamed->hashKey);
  EXPECT_EQ(FSM_INVALID_HASH_KEY, unnamed->innerHashKey);

  // One byte more than the limit, so even the refused length of 129 names memory that exists.
  char data[FSM_EVENT_DATA_LEN + 1] = {0};
  EXPECT_EQ(0, fsmSendEventWithData(unnamed, FSM_EVENT_ACTION_FAILED, data, FSM_EVENT_DATA_LEN));
  EXPECT_EQ(-1, fsmSendEventWithData(unnamed, FSM_EVENT_ACTION_FAILED, data, FSM_EVENT_DATA_LEN + 1));
  EXPECT_EQ(1u, log.count("FSM: dataLen=129 is over."));
  EXPECT_EQ(-1, fsmSendEvent(nullptr, FSM_EVENT_START_WORK, nullptr));
  EXPECT_EQ(1u, log.count("FSM: instance can not be NULL, eventId=1"));
}

TEST(FsmEngine, TypesAndStatesWithoutARow) {
  Engine e;
  ASSERT_TRUE(e.ok());
  cm_test::CmLog log;
  // FSM_TYPE_BUTT, 25, is the first value out of range. Registration and lookup each log their own
  // refusal, hence the count of two below.
  EXPECT_EQ(-1, fsmRegType(FSM_TYPE_BUTT, fsm_test::kTestMachine));
  EXPECT_EQ(nullptr, fsmGetFsmByType(FSM_TYPE_BUTT));
  EXPECT_EQ(2u, log.count("FSM: Invalid fsm type=25."));
  EXPECT_EQ(fsm_test::kTestMachine, fsmGetFsmByType(kTestType));
  // The row count was deduced from the array: rows 0 to 2 exist, so state 3 is the first one that
  // a switch must refuse.
  EXPECT_EQ(3u, fsmGetStateNumByType(kTestType));

  FSM_INSTANCE_S *w = e.alloc("w");
  FSM_INSTANCE_S *orphan = e.alloc("orphan", FSM_TYPE_CMSROOT_BALANCE);  // a type nobody registered
  {
    BigLock lock;
    EXPECT_EQ(-1, fsmSwitchState(w, 3)) << "no row for state 3";
    EXPECT_EQ(0u, fsmGetState(w));
    EXPECT_EQ(0u, w->switchTimes);
    EXPECT_EQ(1u, log.count("FSM: state (3) of type (11) has no row, switch refused"));
    ASSERT_EQ(0, fsmSwitchState(w, 2));
    // Posting does not look at the machine table, so it succeeds even for an unregistered type.
    // The failure is logged only when the scheduler takes the event, which is why it is checked
    // after the drain.
    ASSERT_EQ(0, fsmSendEvent(orphan, FSM_EVENT_START_WORK, nullptr));
  }
  e.drain();
  EXPECT_EQ(1u, log.count("FSM: Fsm get rule type failed, type=24."));

  // The type registered again with one row: the instance in state 2 keeps its events off the table.
  static const FSM_STATE_S kOneRow[] = {{0, nullptr, 2, fsm_test::kIdleRules}};
  // Replaces the table while w is alive in state 2. With one row only state 0 is valid, so w's
  // next event is dropped when it is taken, not when it is posted.
  ASSERT_EQ(0, fsmRegType(kTestType, kOneRow));
  trace().clear();
  ASSERT_EQ(0, e.post_text(w, FSM_EVENT_ACTION_FAILED, "lost"));
  e.drain();
  EXPECT_TRUE(trace().get().empty());
  EXPECT_EQ(1u, log.count("FSM: state (2) of type (11) has no row, event (4) dropped."));
}

// The events are all queued before the first one runs, so two are still waiting when the third one
// frees the instance.
TEST(FsmEngine, IgnoredEventsAndAnActionThatFreesItsInstance) {
  Engine e;
  ASSERT_TRUE(e.ok());
  cm_test::DebugLevel debug;
  cm_test::CmLog log;
  FSM_INSTANCE_S *w = e.alloc("w");
  {
    BigLock lock;
    ASSERT_EQ(0, fsmSendEvent(w, FSM_EVENT_STOP_WORK, nullptr));  // no rule in state 0
    ASSERT_EQ(0, fsmSendEvent(w, FSM_EVENT_START_WORK, nullptr));
    ASSERT_EQ(0, fsmSendEvent(w, FSM_EVENT_ACTION_SUCCEED, nullptr));  // frees the instance
    ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_ACTION_FAILED, "after"));
    ASSERT_EQ(0, Engine::send_text(w, FSM_EVENT_ACTION_FAILED, "after2"));
  }
  e.drain();
  // STOP_WORK leaves no trace because state 0 has no rule for it, and neither "after" nor "after2"
  // may appear, since their instance was gone before their turn.
  EXPECT_EQ((std::vector<std::string>{"w:start", "w:free"}), trace().get());
  EXPECT_EQ(1u, log.count("FSM: ignore event"));
  EXPECT_EQ(0, tvax_atomic_read(&g_fsmInstanceArray.count));
  // The events left in the freed instance's queue were released and counted.
  EXPECT_EQ(0u, g_fsmFlowCtrlTbl[FSM_EVENT_ACTION_FAILED].flowCtrlStat.burst);
}

TEST(FsmEngine, EntryPointsWithoutTheBigLockReportButWork) {
  Engine e;
  ASSERT_TRUE(e.ok());
  cm_test::CmLog log;
  u64 key = 0;
  int ctx = 0;
  // Calls the Intf form directly so that the logged name and line are known values.
  EXPECT_EQ(0, fsmSuspendActionIntf(&ctx, &key, "noLockCaller", 77));
  EXPECT_EQ(1u, log.count("noLockCaller, 77, is not in big lock"));
  void *got = nullptr;
  BigLock lock;
  // The key handed out without the lock is a normal one: resuming it gives back the same context
  // pointer.
  EXPECT_EQ(0, fsmResumeAction(key, &got));
  EXPECT_EQ(&ctx, got);
}

// The engine is shared by module flags: a second start must join the running thread, and only the
// stop of the last module may end it.
TEST(FsmEngine, TwoModulesShareOneSchedulerAndTheLastStopsIt) {
  cm_test::CmLog log;
  {
    Engine e;
    ASSERT_TRUE(e.ok());
    const tvax_pthread_t tid = g_cm_fsm_tid;
    ASSERT_EQ(0, cm_fsm_init(CM_FSM_MODULE_TYPE_NS_CLIENT));
    EXPECT_EQ(tid, g_cm_fsm_tid) << "one scheduler thread";
    cm_fsm_finit(CM_FSM_MODULE_TYPE_CM_CLIENT);
    FSM_INSTANCE_S *w = e.alloc("w");
    ASSERT_EQ(0, e.post(w, FSM_EVENT_START_WORK));
    e.drain();
    EXPECT_EQ(1u, trace().count("w:start")) << "still running for the other module";
    cm_fsm_finit(CM_FSM_MODULE_TYPE_NS_CLIENT);
    EXPECT_FALSE(g_fsm_start_flag);
    // A zeroed instance is enough here, because a stopped engine must refuse the event before
    // using the instance's queue.
    FSM_INSTANCE_S dummy{};
    BigLock lock;
    EXPECT_EQ(-1, fsmSendEvent(&dummy, FSM_EVENT_START_WORK, nullptr));
    EXPECT_EQ(-1, fsmSendEventWithData(&dummy, FSM_EVENT_START_WORK, "x", 1));
  }
  EXPECT_EQ(1u, log.count("FSM: g_fsmSchedFlag is FALSE, eventId=1"));
  // This text is a prefix of the one above, so it counts both refusals, while only one of them
  // carries the event id.
  EXPECT_EQ(2u, log.count("FSM: g_fsmSchedFlag is FALSE"));
}

}  // namespace fsm_engine_test
