// Instance timers expired by moving the clock and running "cm_timer" passes, break points, switches
// and their history, and the debug listings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbg.h"
#include "fsm_test_support.h"
#include "halix.h"

namespace fsm_timer_test {

using fsm_test::BigLock;
using fsm_test::Engine;
using fsm_test::kTestType;
using fsm_test::trace;

constexpr u32 kTimeoutUs = 300000;

// An instance in state 1 (where TIMEOUT has a rule) with its timer started.
FSM_INSTANCE_S *running_with_timer(Engine &e, const char *name) {
  FSM_INSTANCE_S *inst = e.alloc(name);
  EXPECT_EQ(0, e.post(inst, FSM_EVENT_START_WORK));
  e.drain();
  BigLock lock;
  EXPECT_EQ(0, fsmStartTimer(inst, kTimeoutUs));
  EXPECT_NE(FSM_INVALID_HASH_KEY, inst->innerHashKey);
  return inst;
}

TEST(FsmTimer, ATimerRaisesOneTimeoutWhenItsTimeHasPassed) {
  Engine e;
  ASSERT_TRUE(e.ok());
  FSM_INSTANCE_S *w = running_with_timer(e, "w");
  e.advance_timers(kTimeoutUs / 2);
  e.drain();
  EXPECT_EQ(0u, trace().count("w:timeout")) << "not yet due";
  e.advance_timers(kTimeoutUs);
  e.drain();
  EXPECT_EQ(1u, trace().count("w:timeout"));
  e.advance_timers(10 * kTimeoutUs);
  e.drain();
  EXPECT_EQ(1u, trace().count("w:timeout")) << "a one-shot timer";
  BigLock lock;
  EXPECT_EQ(FSM_INVALID_HASH_KEY, w->innerHashKey);
}

TEST(FsmTimer, ASwitchBeforeExpiryDeletesTheTimerAndItsKey) {
  Engine e;
  ASSERT_TRUE(e.ok());
  FSM_INSTANCE_S *w = running_with_timer(e, "w");
  u64 key;
  cm_timer_id id;
  {
    BigLock lock;
    key = w->innerHashKey;
    id = w->timer.id;
    ASSERT_EQ(0, fsmSwitchState(w, 1));
    EXPECT_EQ(FSM_INVALID_HASH_KEY, w->innerHashKey);
    EXPECT_EQ(0, CmCheckTimerIsRunningById(id));
    EXPECT_EQ(-1, fsmResumeAction(key, nullptr)) << "the key went with the switch";
  }
  e.advance_timers(2 * kTimeoutUs);
  e.drain();
  EXPECT_EQ(0u, trace().count("w:timeout"));
}

// Runs in the expiry's post, on the timer thread under the big lock, after event 6 was queued: the switch
// that comes before the scheduler runs it.
FSM_INSTANCE_S *g_switchTarget;
void switch_in_post(HALIX_TRACEP_PARAM_S *, ...) { (void)fsmSwitchState(g_switchTarget, 1); }

TEST(FsmTimer, ATimeoutQueuedBeforeASwitchIsFilteredAsStale) {
  Engine e;
  ASSERT_TRUE(e.ok());
  cm_test::CmLog log;
  FSM_INSTANCE_S *w = running_with_timer(e, "w");
  g_switchTarget = w;
  ASSERT_EQ(0, HALIX_ZOV_regTracePoint(392, "CM_STOP_FSM_SCHED_392_1", "test", switch_in_post));
  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_STOP_FSM_SCHED_392_1", HALIX_TP_TYPE_CALLBACK, "", 1));
  e.advance_timers(kTimeoutUs + 1);
  e.drain();
  (void)HALIX_ZOV_unregTracePoint(392, "CM_STOP_FSM_SCHED_392_1");
  EXPECT_EQ(0u, trace().count("w:timeout"));
  EXPECT_EQ(1u, log.count("FSM: Fsm filter timeout event"));
  EXPECT_EQ(1u, log.count("switchTimes=1, instancetimes=2."));
}

void quiet_timeout(FSM_INSTANCE_S *inst, void *) { trace().add(fsm_test::tag(inst, "timeout")); }

TEST(FsmTimer, ASwitchAfterExpiryFindsTheTimerGoneOnce) {
  Engine e;
  ASSERT_TRUE(e.ok());
  // A machine whose timeout only records: the switch comes from the test, after the timer's pass ended.
  static const FSM_STATE_TRANSFORM_RULE_S kRules[] = {{FSM_EVENT_TIMEOUT, quiet_timeout}};
  static const FSM_STATE_S kQuiet[] = {{0, nullptr, 1, kRules}, {1, nullptr, 1, kRules}};
  ASSERT_EQ(0, fsmRegType(FSM_TYPE_AGENT_HB, kQuiet));
  cm_test::CmLog log;
  FSM_INSTANCE_S *w = e.alloc("w", FSM_TYPE_AGENT_HB);
  {
    BigLock lock;
    ASSERT_EQ(0, fsmStartTimer(w, kTimeoutUs));
  }
  e.advance_timers(kTimeoutUs + 1);  // returns once the timer thread parked again: the one-shot copy is gone
  e.drain();
  ASSERT_EQ(1u, trace().count("w:timeout"));
  {
    BigLock lock;
    ASSERT_EQ(0, fsmSwitchState(w, 1));
    EXPECT_EQ(1u, log.count("timer not found, id "));
    ASSERT_EQ(0, fsmSwitchState(w, 0));
    EXPECT_EQ(1u, log.count("timer not found, id ")) << "the handle forgot the id";
  }
  (void)fsmRegType(FSM_TYPE_AGENT_HB, nullptr, 0);
}

TEST(FsmTimer, FreeingAnInstanceWithARunningTimer) {
  Engine e;
  ASSERT_TRUE(e.ok());
  FSM_INSTANCE_S *w = running_with_timer(e, "w");
  {
    BigLock lock;
    fsmSetHashkey(w, 0);  // a user's key that is not a break point: dropping it finds nothing
    u64 userKey = 0;
    ASSERT_EQ(0, fsmSuspendAction(w, &userKey));
    fsmSetHashkey(w, userKey);
    const cm_timer_id id = w->timer.id;
    const u64 timerKey = w->innerHashKey;
    ASSERT_EQ(0, fsmFreeInstance(w));
    EXPECT_EQ(0, CmCheckTimerIsRunningById(id));
    EXPECT_EQ(-1, fsmResumeAction(userKey, nullptr));
    EXPECT_EQ(-1, fsmResumeAction(timerKey, nullptr));
  }
  e.advance_timers(2 * kTimeoutUs);
  e.drain();
  EXPECT_EQ(0u, trace().count("w:timeout"));
  EXPECT_EQ(0, cm_memStatRead(&e.mem().pools()[2]).burst) << "no break point left";
}

TEST(FsmTimer, BreakPointKeysAreResumedOnceAndNeverReused) {
  Engine e;
  ASSERT_TRUE(e.ok());
  cm_test::DebugLevel debug;
  cm_test::CmLog log;
  BigLock lock;
  int a = 0, b = 0, c = 0;
  u64 k1, k2, k3, k4;
  ASSERT_EQ(0, fsmSuspendAction(&a, &k1));
  ASSERT_EQ(0, fsmSuspendAction(&b, &k2));
  ASSERT_EQ(0, fsmSuspendAction(&c, &k3));
  EXPECT_EQ((std::vector<u64>{1, 2, 3}), (std::vector<u64>{k1, k2, k3}));
  void *ctx = nullptr;
  ASSERT_EQ(0, fsmResumeAction(k2, &ctx));
  EXPECT_EQ(&b, ctx);
  EXPECT_EQ(-1, fsmResumeAction(k2, &ctx));
  EXPECT_EQ(1u, log.count("FSM: Search item in hash table failed (2), hashKey=2."));
  ASSERT_EQ(0, fsmSuspendAction(&b, &k4));
  EXPECT_EQ(4u, k4);
  EXPECT_EQ(-1, fsmSuspendAction(&a, nullptr));
  ASSERT_EQ(0, fsmResumeAction(k1, nullptr));
}

TEST(FsmTimer, AnIntervalOffTheGridIsRefused) {
  Engine e;
  ASSERT_TRUE(e.ok());
  cm_test::CmLog log;
  FSM_INSTANCE_S *w = e.alloc("w");
  BigLock lock;
  EXPECT_EQ(-1, fsmStartTimer(w, 150000));
  EXPECT_EQ(1u, log.count("FSM: Suspend action failed (-1).TestBody:"));
  EXPECT_EQ(FSM_INVALID_HASH_KEY, w->innerHashKey);
  EXPECT_EQ(0, cm_memStatRead(&e.mem().pools()[2]).burst) << "the key was dropped";
}

TEST(FsmTimer, EntriesRunAtOnceAndServerSwitchesKeepAHistoryOfFive) {
  Engine e;
  ASSERT_TRUE(e.ok());
  ASSERT_EQ(0, fsmRegType(FSM_TYPE_SERVER, fsm_test::kTestMachine));
  FSM_INSTANCE_S *w = e.alloc("w");
  FSM_INSTANCE_S *srv = e.alloc("srv", FSM_TYPE_SERVER);
  BigLock lock;
  ASSERT_EQ(0, fsmSwitchState(w, 2));
  EXPECT_EQ((std::vector<std::string>{"w:enter2"}), trace().get()) << "on the switching thread, before it returns";
  EXPECT_EQ(0u, FsmGetSwitchStateQueue()->size) << "only server machines are recorded";
  const u32 states[] = {1, 2, 0, 1, 2, 1};
  for (u32 s : states) ASSERT_EQ(0, fsmSwitchState(srv, s));
  FSM_SWITCH_STATE_QUEUE_S *q = FsmGetSwitchStateQueue();
  EXPECT_EQ(5u, q->size);
  EXPECT_EQ(static_cast<u32>(FSM_TYPE_SERVER), q->fsmType);
  std::vector<std::pair<u32, u32>> history;
  list_head *pos;
  tvax_list_for_each(pos, &q->queue) {
    const FSM_SWITCH_STATE_QUEUE_ITEM_S *it = tvax_list_entry(pos, FSM_SWITCH_STATE_QUEUE_ITEM_S, item);
    history.emplace_back(it->curState, it->nextState);
  }
  EXPECT_EQ((std::vector<std::pair<u32, u32>>{{1, 2}, {2, 0}, {0, 1}, {1, 2}, {2, 1}}), history);
  EXPECT_EQ(6u, srv->switchTimes);
  (void)fsmRegType(FSM_TYPE_SERVER, nullptr, 0);
}

TEST(FsmDebug, TheInstanceListingAndAQueue) {
  Engine e;
  ASSERT_TRUE(e.ok());
  FSM_INSTANCE_S *w = e.alloc("w");
  FSM_INSTANCE_S *other = e.alloc("other", FSM_TYPE_SERVER);
  {
    BigLock lock;
    ASSERT_EQ(0, fsmSwitchState(w, 2));
    ASSERT_EQ(0, fsmSendEvent(w, FSM_EVENT_STOP_WORK, nullptr));  // no rule in state 2: ignored
  }
  e.drain();
  dbg::OutputCapture out;
  fsmDbgInstShow(kTestType);
  char row[128];
  snprintf(row, sizeof(row), "%-4u %-23s %-16p %-5u %-14d %-10lld\n", kTestType, "w", static_cast<void *>(w), 2u, 0, 1ll);
  EXPECT_EQ(std::string("\nAll instance count: 2\n"
                        "Type Name                    Instance         State Event in queue Total event\n"
                        "---- ----------------------- ---------------- ----- -------------- -----------\n") +
                row + "\n",
            out.text());
  out.clear();
  fsmDbgInstShow(~0u);
  EXPECT_NE(std::string::npos, out.text().find("other")) << "all types";

  out.clear();
  char data[FSM_EVENT_DATA_LEN] = "queued";
  {
    BigLock lock;
    ASSERT_EQ(0, fsmSendEvent(other, FSM_EVENT_START_WORK, data));
    fsmDbgPrintEvent(other);
  }
  char queue[64];
  snprintf(queue, sizeof(queue), "Fsm Event: [1]=%p \n", static_cast<void *>(data));
  EXPECT_EQ(queue, out.text());
  e.drain();
}

TEST(FsmDebug, PostingToTheDebugInstance) {
  Engine e;
  ASSERT_TRUE(e.ok());
  dbg::OutputCapture out;
  const char text[] = "hello";
  fsmDbgEventSend(FSM_EVENT_START_WORK, text, 5);
  EXPECT_EQ(0u, out.text().rfind("Fsm Event: \nSend event: eventId=1, len=5, content=hello\nFsm Event: [1]=", 0))
      << out.text();
  e.drain();
  out.clear();
  fsmDbgEventSend(FSM_EVENT_STOP_WORK, nullptr, 0);
  EXPECT_EQ(std::string("Fsm Event: \nSend event: eventId=2, len=0, content=\nFsm Event: [2]=(nil) \n"), out.text());
  BigLock lock;
  EXPECT_EQ(1, tvax_atomic_read(&g_fsmInstanceArray.count)) << "one debug instance, kept";
  EXPECT_STREQ("dbg_hb", g_fsmInstanceArray.instance[0]->name);
  EXPECT_EQ(static_cast<u32>(FSM_TYPE_HB), g_fsmInstanceArray.instance[0]->type);
}

}  // namespace fsm_timer_test
