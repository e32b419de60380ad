// View events from payload to the subscribers' callbacks: the per-client version rule against the
// LS-view cache, partition views, retries on the fake clock and the dropping of unsubscribed views.
#include "cm_client_view_event.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cm_client.h"
#include "cm_client_test_util.h"
#include "cm_server_info.h"
#include "cms_cmc_msg.pb-c.h"
#include "common/cm_ls_view.h"
#include "fake_cms/fake_cm_server.h"
#include "tvax_fake_clock.h"

namespace cmc_test {
namespace {

struct Heard {
  int tag;
  uint64 version;
  int32 mgt_state;
  bool lock_free;
};
std::vector<Heard> g_heard;

// (Whether this thread holds the big lock: the fixture's cm_fsm thread may hold it at any moment.)
void OnView(void *ctx, CM_LS_VIEW_S *view) {
  g_heard.push_back({*static_cast<int *>(ctx), view->version, view->mgtState, !cm_test::holds_big_lock()});
}

// A partition-view subscriber's callback has the topic callback's type (CM_TOPIC_CALLBACK).
void OnPtview(void *ctx, void *view) {
  const auto *pt = static_cast<CMPTVIEWINFO *>(view);
  g_heard.push_back({*static_cast<int *>(ctx), pt->version, 0, !cm_test::holds_big_lock()});
}

// Values as the master publishes them, packed by the fake server.
std::string pack_ls_view(const char *ds, uint64 serial, uint64 counter, int32 state) {
  nrv_test::FakeLsView view;
  view.version = cm_composeVersion(serial, counter);
  view.ds_name = ds;
  view.mgt_state = state;
  return nrv_test::FakeCmServer::PackLsView(view);
}

std::string pack_ptview(uint64 version) {
  nrv_test::FakePtView view;
  view.version = version;
  return nrv_test::FakeCmServer::PackPtView(view);
}

void deliver(pruv_event_handle_func handler, const std::string &topic, std::string payload,
             pruv_event_type_e type = PRUV_EVENT_TYPE_DATA) {
  pruv_event_s ev{type, 0, payload.size(), payload.data()};
  std::string t = topic;
  handler(&ev, t.data());
}

class ViewEvents : public OneService {
 protected:
  void SetUp() override {
    OneService::SetUp();
    g_heard.clear();
    cms_ = cluster("one" + std::to_string(base_), hosts(base_, 3));
    second_ = open(cms_, CM_DEFAULT_GROUP_NAME, 5, reg(5, "ds2", CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, second_);
  }
  void TearDown() override {
    // Nobody subscribes any more: the cached views go with the case.
    {
      BigLock lock;
      for (auto &c : opened_) {
        for (const std::string &t : subscribed_) c->clear_sublsview_res(t.c_str());
      }
      deleteNoSubView();
    }
    second_.reset();
    OneService::TearDown();
  }
  void subscribe(const std::shared_ptr<cm_client> &c, const std::string &topic, int *tag,
                 CM_VIEW_CALLBACK cb = OnView) {
    cmc_subscribe_res_t res = {};
    snprintf(res.view_name, sizeof(res.view_name), "%s", topic.c_str());
    res.cb_fun = cb;
    res.ctx = tag;
    BigLock lock;
    c->cache_sublsview_res(&res);
    subscribed_.insert(topic);
  }
  CM_LS_VIEW_CACHE_S *cached(const std::string &ds) {
    BigLock lock;
    for (const auto &srv : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
      if (CM_LS_VIEW_CACHE_S *e = srv->get_cache_lsview(torvo::string(ds.c_str()))) return e;
    }
    return nullptr;
  }
  static std::set<int> tags() {
    std::set<int> out;
    for (const Heard &h : g_heard) out.insert(h.tag);
    return out;
  }

  std::shared_ptr<cm_server_info> cms_;
  std::shared_ptr<cm_client> second_;
  std::set<std::string> subscribed_;
  int a_ = 1, b_ = 2, c_ = 3;
};

TEST_F(ViewEvents, EachClientGetsEachVersionOnceAndNeverAnOlderOne) {
  const std::string topic = "dsv" + std::to_string(base_);
  subscribe(client_, topic, &a_);
  subscribe(second_, topic, &b_);
  struct Step {
    const char *name;
    bool late_subscriber;  // the second client's second entry (tag 3) subscribes before this event
    uint64 serial, counter;
    int32 state;
    std::set<int> want;
  };
  const Step steps[] = {
      {"the first view reaches both", false, 1, 0, 1, {1, 2}},
      {"the same view again reaches nobody", false, 1, 0, 1, {}},
      {"newer but unchanged (counter unchanged): nobody", false, 2, 0, 1, {}},
      {"a force publish (counter moved) reaches both", false, 2, 1, 1, {1, 2}},
      {"an older view reaches nobody", false, 1, 5, 2, {}},
      {"the cached view again: only a subscriber not yet served", true, 2, 1, 1, {3}},
      {"a changed view reaches all three", false, 3, 0, 2, {1, 2, 3}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    g_heard.clear();
    if (s.late_subscriber) {
      // A client of its own for the late entry, so that it has no receive history.
      auto third = open(cms_, CM_DEFAULT_GROUP_NAME, 5, reg(5, "ds3", CM_CLIENT_TYPE_VIRTUAL));
      ASSERT_NE(nullptr, third);
      subscribe(third, topic, &c_);
    }
    deliver(handle_subscribe_ls_view_event_withlock, topic, pack_ls_view(topic.c_str(), s.serial, s.counter, s.state));
    EXPECT_EQ(s.want, tags());
    for (const Heard &h : g_heard) {
      EXPECT_EQ(cm_composeVersion(s.serial, s.counter), h.version);
      EXPECT_TRUE(h.lock_free) << "callbacks run without the big lock";
    }
  }
  CM_LS_VIEW_CACHE_S *entry = cached(topic);
  ASSERT_NE(nullptr, entry);
  ASSERT_NE(nullptr, entry->cacheLsView);
  EXPECT_EQ(cm_composeVersion(3, 0), entry->cacheLsView->version) << "the cache keeps the newest view";
}

TEST_F(ViewEvents, OnlyDataEventsOfSubscribedClientsAreDelivered) {
  const std::string topic = "dsn" + std::to_string(base_);
  subscribe(client_, topic, &a_);
  deliver(handle_subscribe_ls_view_event_withlock, topic, pack_ls_view(topic.c_str(), 1, 0, 1),
          PRUV_EVENT_TYPE_SYSTEM);
  EXPECT_TRUE(g_heard.empty()) << "a system event";
  deliver(handle_subscribe_ls_view_event_withlock, "other" + topic, pack_ls_view(topic.c_str(), 1, 0, 1));
  EXPECT_TRUE(g_heard.empty()) << "another topic";
  deliver(handle_subscribe_ls_view_event_withlock, topic, pack_ls_view(topic.c_str(), 1, 0, 1));
  EXPECT_EQ(std::set<int>{1}, tags());
}

TEST_F(ViewEvents, PartitionViewsFollowTheReceiveHistoryOnly) {
  const std::string topic = "cmsptview";
  // Kept in the view callback's place, as CM_subscribePtview keeps it.
  subscribe(client_, topic, &a_, reinterpret_cast<CM_VIEW_CALLBACK>(OnPtview));
  const struct {
    uint64 version;
    std::set<int> want;
  } steps[] = {{3, {1}}, {3, {}}, {2, {}}, {4, {1}}};
  for (const auto &s : steps) {
    SCOPED_TRACE(s.version);
    g_heard.clear();
    deliver(handle_subscribe_ptview_event_withlock, topic, pack_ptview(s.version));
    EXPECT_EQ(s.want, tags());
    for (const Heard &h : g_heard) {
      EXPECT_EQ(s.version, h.version);
      EXPECT_TRUE(h.lock_free);
    }
  }
}

TEST_F(ViewEvents, AFailedDecodeIsRetriedFiveTimesWithTheBigLockReleased) {
  const std::string topic = "dsr" + std::to_string(base_);
  subscribe(client_, topic, &a_);
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  std::thread t([&] { deliver(handle_subscribe_ls_view_event_withlock, topic, std::string("\xff\xff\xff", 3)); });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clock.wait_sleepers(1));
    // Not "nobody holds it": the fixture's cm_fsm thread takes it now and then.
    EXPECT_FALSE(pthread_equal(cm_test::big_lock_holder(), t.native_handle())) << "the wait holds no big lock";
    clock.advance_us(500000);
  }
  t.join();
  EXPECT_TRUE(g_heard.empty());
  CM_LS_VIEW_CACHE_S *entry = cached(topic);
  EXPECT_TRUE(entry == nullptr || entry->cacheLsView == nullptr) << "nothing decoded, nothing cached";
}

TEST_F(ViewEvents, UnsubscribedViewsAreDroppedFromTheCache) {
  const std::string kept = "dsk" + std::to_string(base_), gone = "dsg" + std::to_string(base_);
  subscribe(client_, kept, &a_);
  subscribe(second_, gone, &b_);
  deliver(handle_subscribe_ls_view_event_withlock, kept, pack_ls_view(kept.c_str(), 1, 0, 1));
  deliver(handle_subscribe_ls_view_event_withlock, gone, pack_ls_view(gone.c_str(), 1, 0, 1));
  ASSERT_NE(nullptr, cached(gone));
  {
    BigLock lock;
    second_->clear_sublsview_res(gone.c_str());
    deleteNoSubView();
  }
  EXPECT_EQ(nullptr, cached(gone));
  ASSERT_NE(nullptr, cached(kept));
  EXPECT_NE(nullptr, cached(kept)->cacheLsView);
}

}  // namespace
}  // namespace cmc_test
