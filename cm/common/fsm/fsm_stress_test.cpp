// Under the sanitizers: threads post to 1,000 instances while their timers expire and they are switched,
// freed and allocated again. Every event block, break point and instance is released exactly once, and
// the statistics end with nothing queued.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "fsm_test_support.h"

namespace fsm_stress_test {

using fsm_test::BigLock;
using fsm_test::Engine;
using fsm_test::kTestType;

constexpr u32 kInstances = 1000;
constexpr int kThreads = 4;
constexpr int kRounds = 4000;

TEST(FsmStress, PostsTimersSwitchesAndFreesTogether) {
  Engine e;
  ASSERT_TRUE(e.ok());
  std::vector<FSM_INSTANCE_S *> insts(kInstances);  // under the big lock
  for (u32 i = 0; i < kInstances; ++i) ASSERT_NE(nullptr, insts[i] = e.alloc("stress"));
  e.clock().run_free();  // the timer thread's passes follow each other, moving the clock 100 ms each

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&insts, t] {
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
      for (int r = 0; r < kRounds; ++r) {
        const u32 idx = rng() % kInstances;
        const u32 op = rng() % 8;
        BigLock lock;
        FSM_INSTANCE_S *inst = insts[idx];
        switch (op) {
          case 0:
            (void)fsmSendEvent(inst, FSM_EVENT_START_WORK, nullptr);
            break;
          case 1:
            (void)Engine::send_text(inst, FSM_EVENT_ACTION_FAILED, "stress");
            break;
          case 2:
            (void)fsmSendEvent(inst, FSM_EVENT_STOP_WORK, nullptr);
            break;
          case 3:
            (void)fsmStartTimer(inst, (1 + rng() % 3) * 100000);
            break;
          case 4:
            (void)fsmSwitchState(inst, rng() % 3);
            break;
          case 5:
            ASSERT_EQ(0, fsmFreeInstance(inst));
            insts[idx] = fsmAllocInstance(kTestType, "again", nullptr);
            ASSERT_NE(nullptr, insts[idx]);
            break;
          case 6: {
            const u64 times = inst->switchTimes;
            (void)fsmSendEventWithData(inst, FSM_EVENT_TIMEOUT, &times, sizeof(times));
            break;
          }
          default:
            (void)Engine::send_text(inst, FSM_EVENT_VOTE, (r % 2) != 0 ? "odd" : "even");
            break;
        }
      }
    });
  }
  for (std::thread &th : threads) th.join();
  e.drain();
  cm_fsm_finit(CM_FSM_MODULE_TYPE_CM_CLIENT);
  // The engine's stop freed every instance with its timer, break points and queued events.
  for (CM_UMM_MEM_INFO_S &p : e.mem().pools()) {
    if (p.idx == CM_MPOOL_cm_timer_s) continue;  // the timer manager still runs
    EXPECT_EQ(0, cm_memStatRead(&p).burst) << p.name;
  }
  for (const FSM_FLOW_CTRL_S &fc : g_fsmFlowCtrlTbl) EXPECT_EQ(0u, fc.flowCtrlStat.burst) << fc.eventId;
  EXPECT_GT(fsm_test::trace().count("stress:start") + fsm_test::trace().count("again:start"), 0u);
  EXPECT_GT(fsm_test::trace().count("stress:timeout") + fsm_test::trace().count("again:timeout"), 0u);
}

}  // namespace fsm_stress_test
