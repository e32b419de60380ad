// The name-service event relay over a small instance table registered through the relay's calls, as
// the name-service client registers its own.
#include "cm_client_ns_relay.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "cm_client_inner_msg.h"
#include "common/cm_big_lock.h"
#include "common/cm_test_util.h"
#include "msg/cm_msg_head.h"
#include "tvax_thread.h"

namespace ns_relay_test {

struct Instance {
  ns_hdl_t hdl;
  bool has_callback;
  u32 last_event;
};

// Holds the event's arguments together with the lock state at the moment of the call, which could
// not be checked afterwards.
struct Heard {
  ns_hdl_t hdl;
  int32_t event;
  void *context;
  bool big_lock_held;
  bool instance_lock_held;
  bool through_call_event;
};

std::vector<Instance> g_instances;
std::vector<Heard> g_heard;
std::vector<u32> g_om_events;
// Plain flags are enough, since the relay and its callbacks run on the test's own thread.
bool g_instance_locked = false;
bool g_in_call_event = false;

void Hear(ns_hdl_t hdl, int32_t event, void *context) {
  g_heard.push_back({hdl, event, context, cm_test::holds_big_lock(), g_instance_locked, g_in_call_event});
}

void Lock() { g_instance_locked = true; }
void Unlock() { g_instance_locked = false; }
s32 Foreach(s32 (*fn)(cmc_ns_instance_ref_s *)) {
  // The relay's part of the contract: the walk may only run with the instance lock held.
  EXPECT_TRUE(g_instance_locked);
  for (Instance &i : g_instances) {
    // The reference lasts for one call only, but its last_event pointer leads into the table, so
    // the update survives. The row's own address serves as context, which lets a test tell whose
    // callback ran.
    cmc_ns_instance_ref_s ref{i.hdl, i.has_callback ? Hear : nullptr, &i, &i.last_event};
    (void)fn(&ref);
  }
  return 0;
}
// Raises a flag around the callback, so Hear can tell a call made through this function from a
// direct one.
void CallEvent(ns_hdl_t hdl, event_fn fn, int32_t event, void *context) {
  g_in_call_event = true;
  fn(hdl, event, context);
  g_in_call_event = false;
}
s32 OmEvent(u32 event) {
  EXPECT_TRUE(cm_test::holds_big_lock()) << "the done-event goes out under the big lock";
  g_om_events.push_back(event);
  return 0;
}

class NsRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Handle 2 has no callback and must never be heard. CM_EVENT_BUTT equals neither real event,
    // so the first connect or disconnect counts as a change.
    g_instances = {{1, true, CM_EVENT_BUTT}, {2, false, CM_EVENT_BUTT}, {3, true, CM_EVENT_BUTT}};
    g_heard.clear();
    g_om_events.clear();
    const CMC_NS_RELAY_CALLS_S calls{Lock, Unlock, Foreach, OmEvent, CallEvent};
    // The table is copied, so the local may go out of scope.
    cmc_set_ns_relay_calls(&calls);
  }
  void TearDown() override { cmc_set_ns_relay_calls(nullptr); }

  static void relay(u32 event, u32 len = sizeof(u32)) {
    char buf[sizeof(u32)];
    memcpy(buf, &event, sizeof(buf));
    // The handler expects the big lock held and returns with it held, so both ends are kept here
    // as its real caller would.
    CM_BIG_LOCK();
    cm_client_send_event_to_ns_client(buf, len, nullptr);
    CM_BIG_UNLOCK();
  }
  // The handles heard for each event, in call order.
  static std::vector<std::pair<ns_hdl_t, int32_t>> heard() {
    std::vector<std::pair<ns_hdl_t, int32_t>> out;
    for (const Heard &h : g_heard) out.emplace_back(h.hdl, h.event);
    return out;
  }
};

using RelayCalls = std::vector<std::pair<ns_hdl_t, int32_t>>;

TEST_F(NsRelay, SequencesReachEachInstanceWithACallbackOncePerChange) {
  struct Case {
    const char *name;
    // Events are relayed in this order over one table. For {0, 1, 0} handles 1 and 3 hear three
    // calls each, and the done-events are 169, 172, 169.
    std::vector<u32> events;
    RelayCalls want_calls;
    std::vector<u32> want_om;
  };
  const Case cases[] = {
      {"connect", {0}, {{1, 0}, {3, 0}}, {169}},
      {"repeated connect calls nothing yet completes", {0, 0}, {{1, 0}, {3, 0}}, {169, 169}},
      {"connect, disconnect, connect", {0, 1, 0}, {{1, 0}, {3, 0}, {1, 1}, {3, 1}, {1, 0}, {3, 0}}, {169, 172, 169}},
      {"an unknown event is passed on but not completed", {5, 5}, {{1, 5}, {3, 5}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the table and the records for each case, or the last_event values of one sequence
    // would silence calls in the next.
    SetUp();
    for (u32 e : c.events) relay(e);
    EXPECT_EQ(c.want_calls, heard());
    EXPECT_EQ(c.want_om, g_om_events);
    EXPECT_EQ(static_cast<u32>(CM_EVENT_BUTT), g_instances[1].last_event) << "no callback: left unchanged";
  }
}

// Each through the client's call, which counts it as its handle's callback under way.
TEST_F(NsRelay, CallbacksRunWithNoLockAndTheirOwnHandleAndContext) {
  relay(NS_EVENT_CONNECT);
  ASSERT_EQ(2u, g_heard.size());
  for (const Heard &h : g_heard) {
    EXPECT_FALSE(h.big_lock_held);
    EXPECT_FALSE(h.instance_lock_held);
    EXPECT_TRUE(h.through_call_event);
  }
  // Index 0 and 2 are handles 1 and 3; the second call heard belongs to the third row because
  // handle 2 is skipped.
  EXPECT_EQ(&g_instances[0], g_heard[0].context);
  EXPECT_EQ(&g_instances[2], g_heard[1].context);
}

TEST_F(NsRelay, AnInstanceOpenedLaterHearsTheNextConnect) {
  relay(NS_EVENT_CONNECT);
  g_instances.push_back({4, true, CM_EVENT_BUTT});
  g_heard.clear();
  relay(NS_EVENT_CONNECT);
  // Handles 1 and 3 already had the connect, so only the new one is called, although the event was
  // relayed to the whole table.
  EXPECT_EQ((RelayCalls{{4, 0}}), heard());
}

TEST_F(NsRelay, AShortPayloadIsDroppedAndNothingIsReported) {
  // One byte short of the 4 an event needs; the handler must stop before it reads the buffer or
  // walks the table.
  relay(NS_EVENT_CONNECT, 3);
  relay(NS_EVENT_CONNECT, 0);
  EXPECT_TRUE(g_heard.empty());
  EXPECT_TRUE(g_om_events.empty());
  EXPECT_EQ(static_cast<u32>(CM_EVENT_BUTT), g_instances[0].last_event);
}

TEST_F(NsRelay, WithoutTheNameServiceClientNoOneIsToldAndNothingReported) {
  cmc_set_ns_relay_calls(nullptr);
  // The handler still runs to its end with no calls registered, so the big lock must also come
  // back on this path.
  relay(NS_EVENT_CONNECT);
  EXPECT_TRUE(g_heard.empty());
  EXPECT_TRUE(g_om_events.empty());
}

TEST_F(NsRelay, TheInnerRowMergesDuplicatesOnTheInnerManager) {
  u32 num = 0;
  const CM_INNER_MSG_INFO_S *rows = cm_client_inner_msg_rows(&num);
  const CM_INNER_MSG_INFO_S *row = nullptr;
  for (u32 i = 0; i < num; ++i) {
    // Looked up by message type, so the test does not depend on where the row stands in the table.
    if (rows[i].msgType == CM_MSG_TYPE_SEND_EVENT_TO_NS_CLIENT) row = &rows[i];
  }
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(cm_client_send_event_to_ns_client, row->handleFunc);
  EXPECT_EQ(cm_mergeDuplicateMsg, row->flowCtrlFunc);
  EXPECT_EQ(static_cast<u32>(CM_MSG_INNER), static_cast<u32>(row->mgrType));
}

}  // namespace ns_relay_test
