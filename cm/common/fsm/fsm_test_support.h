// Test support of the state-machine engine: the CM memory it takes, the engine and the timer manager
// started on a fake clock, and a small machine type whose actions record what ran.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm_fsm.h"
#include "common/cm_test_util.h"
#include "tvax_fake_clock.h"

namespace fsm_test {

// The engine's pools, with room for every instance slot.
inline std::vector<CM_UMM_MEM_INFO_S> engine_pools() {
  return {cm_test::pool(CM_MPOOL_cm_fsm_inst_t, "fsm_inst", sizeof(FSM_INSTANCE_S), 64, FSM_INSTANCE_NUM_MAX + 8),
          cm_test::pool(CM_MPOOL_cm_fsm_event_t, "fsm_event", FSM_EVENT_BLOCK_SIZE, 256, 400000),
          cm_test::pool(CM_MPOOL_cm_fsm_action_t, "fsm_action", sizeof(FSM_BREAK_POINT_S), 64, 100000),
          cm_test::pool(CM_MPOOL_cm_fsm_switch_state_queue_item, "fsm_switch", sizeof(FSM_SWITCH_STATE_QUEUE_ITEM_S), 8,
                        64)};
}

// Holds the big lock while alive, as the engine's entry points expect.
class BigLock {
 public:
  BigLock() { CM_BIG_LOCK(); }
  ~BigLock() { CM_BIG_UNLOCK(); }
  BigLock(const BigLock &) = delete;
  BigLock &operator=(const BigLock &) = delete;
};

// What the test machine's actions and entries saw, in order.
struct Trace {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(const std::string &s) {
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(s);
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  size_t count(const std::string &s) {
    std::lock_guard<std::mutex> g(mu);
    size_t n = 0;
    for (const std::string &x : seen) n += x == s;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu);
    seen.clear();
  }
};

inline Trace &trace() {
  static Trace t;
  return t;
}

// The instance's name, then what happened: "w1:start", "w1:timeout", "w1:enter2".
inline std::string tag(FSM_INSTANCE_S *inst, const char *what) { return std::string(inst->name) + ":" + what; }

inline void on_start(FSM_INSTANCE_S *inst, void *) {
  trace().add(tag(inst, pthread_equal(pthread_self(), g_cm_fsm_tid) ? "start" : "start-elsewhere"));
  (void)fsmSwitchState(inst, 1);
}
// A timeout switches to the state it is in: a full switch, so a second queued timeout is stale.
inline void on_timeout(FSM_INSTANCE_S *inst, void *) {
  trace().add(tag(inst, "timeout"));
  (void)fsmSwitchState(inst, 1);
}
inline void on_stop(FSM_INSTANCE_S *inst, void *) {
  trace().add(tag(inst, "stop"));
  (void)fsmSwitchState(inst, 2);
}
// Records the event's data as text.
inline void on_data(FSM_INSTANCE_S *inst, void *arg) {
  trace().add(tag(inst, "data:") + (arg != nullptr ? static_cast<const char *>(arg) : "null"));
}
inline void on_free(FSM_INSTANCE_S *inst, void *) {
  trace().add(tag(inst, "free"));
  (void)fsmFreeInstance(inst);
}
inline void enter_done(FSM_INSTANCE_S *inst) { trace().add(tag(inst, "enter2")); }

// Three states: 0 idle (START_WORK -> 1), 1 running (TIMEOUT recorded and 1 again, STOP_WORK -> 2, ACTION_SUCCEED
// frees the instance), 2 done (its entry recorded; VOTE, SWITCH_MASTER, CHANGE_SLAVE and DROP_SLAVE
// record their data; START_WORK without an action).
inline const FSM_STATE_TRANSFORM_RULE_S kIdleRules[] = {{FSM_EVENT_START_WORK, on_start},
                                                        {FSM_EVENT_ACTION_FAILED, on_data}};
inline const FSM_STATE_TRANSFORM_RULE_S kRunRules[] = {{FSM_EVENT_TIMEOUT, on_timeout},
                                                       {FSM_EVENT_STOP_WORK, on_stop},
                                                       {FSM_EVENT_ACTION_SUCCEED, on_free},
                                                       {FSM_EVENT_ACTION_FAILED, on_data}};
inline const FSM_STATE_TRANSFORM_RULE_S kDoneRules[] = {{FSM_EVENT_VOTE, on_data},
                                                        {FSM_EVENT_SWITCH_MASTER, on_data},
                                                        {FSM_EVENT_CHANGE_MASTER, on_data},
                                                        {FSM_EVENT_CHANGE_SLAVE, on_data},
                                                        {FSM_EVENT_WATCH_DOG, on_data},
                                                        {FSM_EVENT_START_WORK, nullptr},
                                                        {FSM_EVENT_ACTION_FAILED, on_data}};
inline const FSM_STATE_S kTestMachine[] = {
    {0, nullptr, 2, kIdleRules},
    {1, nullptr, 4, kRunRules},
    {2, enter_done, 7, kDoneRules},
};
constexpr u32 kTestType = FSM_TYPE_CLIENT_HB;

// Memory, the timer manager and the engine on a fake clock from a fresh start (every gated log limiter
// refills at its first line) that stands still until moved; the test
// machine registered. Stops all in reverse order.
class Engine {
 public:
  explicit Engine(bool timers = true) : mem_(engine_pools()), timers_(timers) {
    trace().clear();
    ok_ = mem_.ok();
    if (ok_ && timers_) ok_ = cm_timer_init(0) == 0 && clock_.wait_sleepers(1);
    if (ok_) ok_ = cm_fsm_init(CM_FSM_MODULE_TYPE_CM_CLIENT) == 0;
    if (ok_) ok_ = fsmRegType(kTestType, kTestMachine) == 0;
  }
  ~Engine() {
    clock_.run_free();
    cm_fsm_finit(CM_FSM_MODULE_TYPE_CM_CLIENT);
    if (timers_) (void)cm_timer_exit();
    (void)fsmRegType(kTestType, nullptr, 0);
  }
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  bool ok() const { return ok_; }
  tvax_test::FakeClock &clock() { return clock_; }
  cm_test::CmMemory &mem() { return mem_; }

  FSM_INSTANCE_S *alloc(const char *name, u32 type = kTestType) {
    BigLock lock;
    return fsmAllocInstance(type, name, nullptr);
  }
  // post*: takes the big lock; send_text: the caller holds it.
  s32 post(FSM_INSTANCE_S *inst, u32 id, void *arg = nullptr) {
    BigLock lock;
    return fsmSendEvent(inst, id, arg);
  }
  s32 post_text(FSM_INSTANCE_S *inst, u32 id, const char *text) {
    BigLock lock;
    return send_text(inst, id, text);
  }
  static s32 send_text(FSM_INSTANCE_S *inst, u32 id, const char *text) {
    char data[FSM_EVENT_DATA_LEN] = {0};
    snprintf(data, sizeof(data), "%s", text);
    return fsmSendEventWithData(inst, id, data, sizeof(data));
  }
  // Waits until every queued event has run: the scheduler dequeues and runs an event within one hold
  // of the big lock, so empty queues seen under the lock mean nothing is left half done.
  void drain() { drain_all(); }
  static void drain_all() {
    for (;;) {
      {
        BigLock lock;
        bool empty = true;
        for (FSM_INSTANCE_S *inst : g_fsmInstanceArray.instance) {
          if (inst != nullptr && inst->eventQueue.count != 0) {
            empty = false;
            break;
          }
        }
        if (empty) return;
      }
      std::this_thread::yield();
    }
  }
  // Runs the "cm_timer" thread's next pass after moving the clock by us: it sleeps on the clock between
  // passes, so it wakes, runs what is due and parks again.
  void advance_timers(u64 us) {
    ASSERT_TRUE(clock_.wait_sleepers(1));
    clock_.advance_us(us);
    ASSERT_TRUE(clock_.wait_sleepers(1));
  }

 private:
  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
  cm_test::CmMemory mem_;
  bool timers_;
  bool ok_ = false;
};

}  // namespace fsm_test
