// LS events from post to delivery: the real CONNECT manager queue (taken by the test instead of its
// thread), the client tree and the notification library's session record.
#include "cm_client_ls_event.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "cm_client_handle_msg.h"
#include "cm_client_test_util.h"
#include "msg/cm_msg_head.h"
#include "pruv.h"

using namespace cmc_test;
using cm_test::CmLog;

namespace {

// Posts events of a local service, takes them off the CONNECT queue by hand with run_one, and
// compares what the clients heard. Clients opened through open_ds share one handler, Hear, which
// appends to the global g_heard, so a case clears that list before it counts again. Delivery
// happens inside run_one and not at the post, which lets a case look at the waiting queue in
// between. Beside g_heard, the cases check the notification library's session state, the client's
// last event and the log lines.
struct Heard {
  s32 type;
  u32 client_id;
  u64 session;
  bool in_big_lock;
};
std::vector<Heard> g_heard;

// The values are copied out, and the lock is sampled during the call, because its state at
// delivery cannot be asked for afterwards.
void Hear(CM_EVENT_S *event) {
  auto *content = reinterpret_cast<cmc_event_data_s *>(event->content);
  g_heard.push_back({event->type, content->clientId, content->sessionId, cm_test::holds_big_lock()});
}

class CmClientLsEvent : public ClientTree {
 protected:
  // Common init must be 1 here, or the handler drops events before any client is told. The new
  // server base gives each case its own cluster name, and so its own session record in the
  // notification library.
  void SetUp() override {
    ClientTree::SetUp();
    g_heard.clear();
    ASSERT_EQ(0, cm_msg_mgr_global_init());
    ASSERT_EQ(0, cm_regClientInnerMsg());
    cm_client_set_common_init(1);
    base_ = next_server_base();
    name_ = "ev" + std::to_string(base_);
    cms_ = cluster(name_, hosts(base_, 3));
    ASSERT_NE(nullptr, cms_);
  }
  // The cluster reference goes before the base class tears down, so this fixture does not keep the
  // cluster alive beyond its tree.
  void TearDown() override {
    cm_client_set_common_init(0);
    cm_msg_mgr_global_fini();
    cms_.reset();
    ClientTree::TearDown();
  }
  // Clients opened with the same ls_id on this cluster hang on one local service, so a single
  // event posted for it concerns them all.
  std::shared_ptr<cm_client> open_ds(u32 ls_id, const char *ds) {
    return open(cms_, CM_DEFAULT_GROUP_NAME, ls_id, reg(ls_id, ds, CM_CLIENT_TYPE_VIRTUAL, nullptr, Hear));
  }
  static u32 waiting() { return cmc_test::queued(CM_MSG_CONNECT); }
  static void run_one() { run_oldest_connect_msg(); }
  // Keeps the order of delivery, so comparing the result with a list of ids checks the client
  // order as well.
  std::vector<u32> heard_ids(s32 type) {
    std::vector<u32> ids;
    for (const Heard &h : g_heard) {
      if (h.type == type) ids.push_back(h.client_id);
    }
    return ids;
  }

  cm_test::FreshClock clock_;  // the cases count rate-limited lines
  u32 base_ = 0;
  std::string name_;
  std::shared_ptr<cm_server_info> cms_;
};

TEST_F(CmClientLsEvent, EachChangeReachesEachClientOnceAndInitReachesAll) {
  auto a = open_ds(4, "a");
  auto b = open_ds(4, "b");
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  auto ls = a->get_local_service();
  ls->set_session_id(0x77);
  // Cluster name, slash and group name form the key under which the notification library is asked
  // for the session state.
  const std::string host = name_ + "/" CM_DEFAULT_GROUP_NAME;
  ASSERT_EQ(host, std::string(ls->get_local_service_group_path().c_str()));
  EXPECT_EQ(1, cm_isNewVirLs(ls->get_hb_inst()));

  ASSERT_EQ(0, cm_sendLsEvent(ls.get(), CM_EVENT_TYPE_CONNECT));
  // The merged post also returns 0: the caller cannot tell it from one that was queued.
  ASSERT_EQ(0, cm_sendLsEvent(ls.get(), CM_EVENT_TYPE_CONNECT));
  EXPECT_EQ(1u, waiting()) << "an equal event still waiting is merged";
  run_one();
  EXPECT_EQ((std::vector<u32>{a->get_client_id(), b->get_client_id()}), heard_ids(CM_EVENT_TYPE_CONNECT));
  EXPECT_EQ(PRUV_EVENT_TYPE_SESSION_CONNECT, pruv_client_session_state(host.c_str(), 4));
  EXPECT_EQ(0, cm_isNewVirLs(ls->get_hb_inst()));

  struct Step {
    const char *what;
    u32 event;
    bool add_client;
    size_t heard;
    s32 pruv;
  };
  // The rows build on each other and on the CONNECT above, so their order matters. Clients a and b
  // already know CONNECT, hence 0 calls; c joins and is the only one told, hence 1; from then on a
  // change means 3 calls. INIT and DEPART leave the library's session state as the row before had
  // it.
  const Step steps[] = {
      {"CONNECT again: nobody new", CM_EVENT_TYPE_CONNECT, false, 0, PRUV_EVENT_TYPE_SESSION_CONNECT},
      {"CONNECT after a client joined: only it", CM_EVENT_TYPE_CONNECT, true, 1, PRUV_EVENT_TYPE_SESSION_CONNECT},
      {"INIT: every client", CM_EVENT_TYPE_INIT, false, 3, PRUV_EVENT_TYPE_SESSION_CONNECT},
      {"DISCONNECT: every client", CM_EVENT_TYPE_DISCONNECT, false, 3, PRUV_EVENT_TYPE_SESSION_DISCONNECT},
      {"DISCONNECT again: nobody", CM_EVENT_TYPE_DISCONNECT, false, 0, PRUV_EVENT_TYPE_SESSION_DISCONNECT},
      {"DEPART: every client", CM_EVENT_TYPE_DEPART, false, 3, PRUV_EVENT_TYPE_SESSION_DISCONNECT},
  };
  CmLog log;
  for (const Step &st : steps) {
    if (st.add_client) {
      // The returned reference is dropped at once, yet later rows count three calls: the client
      // has to stay open without it.
      ASSERT_NE(nullptr, open_ds(4, "c")) << st.what;
      EXPECT_EQ(1, cm_isNewVirLs(ls->get_hb_inst())) << st.what;
    }
    g_heard.clear();
    ASSERT_EQ(0, cm_sendLsEvent(ls.get(), st.event)) << st.what;
    run_one();
    EXPECT_EQ(st.heard, g_heard.size()) << st.what;
    for (const Heard &h : g_heard) {
      EXPECT_EQ(static_cast<s32>(st.event), h.type) << st.what;
      EXPECT_EQ(0x77u, h.session) << st.what;
      EXPECT_FALSE(h.in_big_lock) << st.what;
    }
    EXPECT_EQ(st.pruv, pruv_client_session_state(host.c_str(), 4)) << st.what;
    EXPECT_EQ(0, cm_isNewVirLs(ls->get_hb_inst())) << st.what;
  }
  // The log has been collecting since before the loop, so this is the count over all six steps.
  EXPECT_EQ(1u, log.count("CMC: unexpected event type=3"));
  EXPECT_EQ(static_cast<u32>(CM_EVENT_TYPE_DEPART), a->get_last_event()) << "INIT leaves it alone";
}

// The records are posted raw, because cm_sendLsEvent needs a local service object and here there
// is none to pass.
TEST_F(CmClientLsEvent, EventsOfGoneServicesAreDroppedAndTheQueueIsBounded) {
  CmLog log;
  cmc_instance_event_s rec{};
  rec.ls_id = 9;
  rec.event_type = CM_EVENT_TYPE_CONNECT;
  snprintf(rec.cm_path, sizeof(rec.cm_path), "%s/nogroup", name_.c_str());
  ASSERT_EQ(0, cm_msg_send_to_thread(CM_MSG_TYPE_SEND_EVENT_TO_LS, reinterpret_cast<char *>(&rec), sizeof(rec)));
  run_one();
  EXPECT_EQ(1u, log.count("get cm server info failed for cm_path=" + name_ + "/nogroup"));

  snprintf(rec.cm_path, sizeof(rec.cm_path), "%s/%s", name_.c_str(), CM_DEFAULT_GROUP_NAME);
  // Opening a client on LS 4 makes the group exist, so the same record now gets past the group
  // look-up and fails at LS 9 instead.
  ASSERT_NE(nullptr, open_ds(4, "a"));
  ASSERT_EQ(0, cm_msg_send_to_thread(CM_MSG_TYPE_SEND_EVENT_TO_LS, reinterpret_cast<char *>(&rec), sizeof(rec)));
  run_one();
  EXPECT_EQ(1u, log.count("Ls=9 is remove."));
  EXPECT_TRUE(g_heard.empty());

  // Each record needs its own ls_id, since equal waiting events are merged and the queue would
  // never fill. Both earlier records were taken off, so ids 100 to 109 fill the ten places and 200
  // is the eleventh.
  for (u32 i = 0; i < 10; ++i) {
    rec.ls_id = 100 + i;
    ASSERT_EQ(0, cm_msg_send_to_thread(CM_MSG_TYPE_SEND_EVENT_TO_LS, reinterpret_cast<char *>(&rec), sizeof(rec)));
  }
  rec.ls_id = 200;
  EXPECT_EQ(-101, cm_msg_send_to_thread(CM_MSG_TYPE_SEND_EVENT_TO_LS, reinterpret_cast<char *>(&rec), sizeof(rec)))
      << "ten LS events wait at most";
}

TEST_F(CmClientLsEvent, NothingIsDeliveredBeforeTheLibraryIsSetUp) {
  auto a = open_ds(4, "a");
  ASSERT_NE(nullptr, a);
  // Cleared only after the client is open. The post still succeeds; the refusal comes when the
  // message is handled, and the last event stays at BUTT, the value of a client never told
  // anything.
  cm_client_set_common_init(0);
  CmLog log;
  ASSERT_EQ(0, cm_sendLsEvent(a->get_local_service().get(), CM_EVENT_TYPE_CONNECT));
  run_one();
  EXPECT_EQ(1u, log.count("is_client_common_init() failed."));
  EXPECT_TRUE(g_heard.empty());
  EXPECT_EQ(static_cast<u32>(CM_EVENT_TYPE_BUTT), a->get_last_event());
}

}  // namespace
