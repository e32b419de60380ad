// Watches against a fake name-service server whose changes come back as the notification library's
// events: the table rules under forced library results, the fan-out to handles with and without a
// namespace, the last unwatch cancelling, an unwatch while its watcher runs, and a bad event.
#include <climits>
#include <condition_variable>
#include <memory>

#include "fake_ns/fake_ns_server.h"
#include "msg/ns_msg_codec.h"
#include "ns_client_test_util.h"
#include "ns_client_watch.h"
#include "pruv.h"

namespace {

using namespace ns_test;
using nrv_test::FakeNsServer;
using nrv_test::FakeNsTree;

// What watchers heard: "<handle>:<action>:<path>=<value>".
struct Events {
  std::mutex mu;
  std::vector<std::string> seen;
  // A watcher may be held inside its call until released.
  bool hold = false;
  bool inside = false;
  std::condition_variable cv;

  std::vector<std::string> got() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  bool await(size_t n) {
    return AwaitTrue([&] { return got().size() >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> g(mu);
    hold = false;
    cv.notify_all();
  }
};

void Watcher(ns_hdl_t hdl, ns_action_e action, ns_name_info_t *info, void *ctx) {
  auto *ev = static_cast<Events *>(ctx);
  std::unique_lock<std::mutex> g(ev->mu);
  ev->seen.push_back(std::to_string(hdl) + ":" + std::to_string(action) + ":" + info->path + "=" +
                     std::string(info->value != nullptr ? info->value : "", info->value_len));
  ev->inside = true;
  ev->cv.wait(g, [ev] { return !ev->hold; });
  ev->inside = false;
}

bool GlobalWatch(const std::string &path, u32 *count) {
  BigLock lock;
  cm_ns_instance_lock();
  bool found = false;
  for (const ns_watcher_info_s &w : get_ns_client_global()->watcher_info) {
    if (w.valid && path == w.path) {
      found = true;
      *count = w.hdl_watch_num;
    }
  }
  cm_ns_instance_unlock();
  return found;
}

// Whether the handle's watcher for path is being called.
bool Publishing(ns_hdl_t h, const std::string &path) {
  cm_ns_instance_lock();
  bool busy = false;
  cm_ns_instance_ht_data_s *record = cm_ns_instance_ht_find(h);
  if (record != nullptr) {
    for (const ns_watcher_info_s &w : record->watcher_info) busy = busy || (w.valid && path == w.path && w.is_publishing);
  }
  cm_ns_instance_unlock();
  return busy;
}

// An unwatch after a watcher was called: the watcher has recorded its event but may not have returned,
// and an unwatch while it runs is refused with 4 and changes nothing, so it is asked again until the
// watcher is out. The final answer.
s32 UnwatchAfterEvents(ns_hdl_t h, const char *path) {
  s32 ret = 4;
  (void)AwaitTrue([&] { return (ret = ns_unwatch(h, path, 0)) != 4; });
  return ret;
}

class NsWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    static u32 base = 900;
    base += 10;
    server_ = std::make_unique<FakeNsServer>(tree_);
    ASSERT_TRUE(server_->Start(base));
    host_ = std::to_string(base);
    tree_->PublishTo(host_);
    const std::string hosts = host_ + ":" + server_->url();
    a_ = OpenHandle(hosts);
    b_ = OpenHandle(hosts);
    ASSERT_NE(0u, a_);
    ASSERT_NE(0u, b_);
  }
  void TearDown() override {
    pruv_test_force(INT32_MIN, INT32_MIN);
    for (ns_hdl_t h : {a_, b_}) {
      if (h != 0) {
        EXPECT_EQ(0, ns_close(h));
      }
    }
    server_->Stop();
  }
  // The result a watch's callback gets.
  s32 Watch(ns_hdl_t h, const char *path, Events *ev) {
    Heard heard;
    if (ns_watchAsyn(h, path, 0, Watcher, ev, HearResult, &heard) != 0) return -1;
    if (!heard.await(1)) return -2;
    return heard.got()[0];
  }

  std::shared_ptr<FakeNsTree> tree_ = std::make_shared<FakeNsTree>();
  std::unique_ptr<FakeNsServer> server_;
  std::string host_;
  ns_hdl_t a_ = 0, b_ = 0;
};

// What the library answers the subscription decides the result and whether the watch is recorded.
TEST_F(NsWatch, SubscriptionResults) {
  struct Case {
    const char *name;
    s32 refusal, completion;
    s32 accepted, want;
    bool recorded;
  } cases[] = {
      {"ok", INT32_MIN, INT32_MIN, 0, 0, true},
      {"repeat subscription counts as success", INT32_MIN, PRUV_ERROR_SUBSCRIBER_REPEAT_SUBSCRIBE_TOPIC, 0, 0, true},
      {"invalid arguments", INT32_MIN, PRUV_ERROR_INVALID_ARGS, 0, 1, false},
      {"no memory", INT32_MIN, PRUV_ERROR_MALLOC_FAILED, 0, 1, false},
      {"error", INT32_MIN, PRUV_ERROR, 0, 4, false},
      {"unknown code", INT32_MIN, 777, 0, 4, false},
      {"refused at once", PRUV_ERROR_NOT_INIT, INT32_MIN, 1, -1, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/sub" + std::to_string(n++);
    pruv_test_force(c.refusal, c.completion);
    Events ev;
    Heard heard;
    ASSERT_EQ(c.accepted, ns_watchAsyn(a_, path.c_str(), 0, Watcher, &ev, HearResult, &heard));
    if (c.accepted == 0) {
      ASSERT_TRUE(heard.await(1));
      EXPECT_EQ(c.want, heard.got()[0]);
    }
    pruv_test_force(INT32_MIN, INT32_MIN);
    u32 count = 0;
    EXPECT_EQ(c.recorded, GlobalWatch(path, &count));
    if (c.recorded) {
      EXPECT_EQ(1u, count);
      EXPECT_EQ(0, ns_unwatch(a_, path.c_str(), 0));
      EXPECT_FALSE(GlobalWatch(path, &count));
    }
  }
}

// A handle with namespace /ns/a watching b and one without watching /ns/a/b share one subscription;
// each hears the change with the path within its own namespace; the last unwatch cancels.
TEST_F(NsWatch, OnePathTwoHandles) {
  ASSERT_EQ(0, ns_inst_set_namespace(a_, "a"));  // the namespace /ns/a
  Events ev_a, ev_b;
  ASSERT_EQ(0, Watch(a_, "b", &ev_a));
  ASSERT_EQ(0, Watch(b_, "/ns/a/b", &ev_b));
  u32 count = 0;
  ASSERT_TRUE(GlobalWatch("/ns/a/b", &count));
  EXPECT_EQ(2u, count);
  // A second watch on the same handle keeps the first watcher and the count.
  Events ignored;
  EXPECT_EQ(0, Watch(b_, "/ns/a/b", &ignored));
  ASSERT_TRUE(GlobalWatch("/ns/a/b", &count));
  EXPECT_EQ(2u, count);

  ASSERT_EQ(0, ns_create(b_, "/ns/a/b", 0, "v1", 2));
  ASSERT_TRUE(ev_a.await(1));
  ASSERT_TRUE(ev_b.await(1));
  EXPECT_EQ(std::vector<std::string>{std::to_string(a_) + ":2:b=v1"}, ev_a.got());
  EXPECT_EQ(std::vector<std::string>{std::to_string(b_) + ":2:/ns/a/b=v1"}, ev_b.got());

  EXPECT_EQ(0, UnwatchAfterEvents(a_, "b"));
  ASSERT_TRUE(GlobalWatch("/ns/a/b", &count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(1, pruv_is_subscribed_local(host_.c_str(), "/ns/a/b"));
  ASSERT_EQ(0, ns_set(b_, "/ns/a/b", "v2", 2, -1, nullptr));
  ASSERT_TRUE(ev_b.await(2));
  EXPECT_EQ(std::to_string(b_) + ":2:/ns/a/b=v2", ev_b.got()[1]);
  EXPECT_EQ(1u, ev_a.got().size());

  EXPECT_EQ(0, UnwatchAfterEvents(b_, "/ns/a/b"));
  EXPECT_FALSE(GlobalWatch("/ns/a/b", &count));
  EXPECT_EQ(0, pruv_is_subscribed_local(host_.c_str(), "/ns/a/b"));
  EXPECT_TRUE(ignored.got().empty());
}

// Unwatching what the handle does not watch reports 0; what nobody watches still asks the library,
// whose "not subscribed" counts as success; a missing callback or watcher is refused.
TEST_F(NsWatch, UnwatchEdges) {
  Events ev;
  ASSERT_EQ(0, Watch(a_, "/w", &ev));
  EXPECT_EQ(0, ns_unwatch(b_, "/w", 0));
  u32 count = 0;
  ASSERT_TRUE(GlobalWatch("/w", &count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(0, ns_unwatch(a_, "/w", 0));
  EXPECT_EQ(0, ns_unwatch(a_, "/nobody", 0));
  EXPECT_EQ(4, ns_unwatchAsyn(a_, "/w", 0, nullptr, nullptr));
  EXPECT_EQ(1, ns_watchAsyn(a_, "/w", 0, nullptr, nullptr, HearResult, nullptr));
  EXPECT_EQ(1, ns_watchAsyn(a_, nullptr, 0, Watcher, &ev, HearResult, nullptr));
  pruv_test_force(PRUV_ERROR_NOT_INIT, INT32_MIN);
  EXPECT_EQ(1, ns_unwatch(a_, "/nobody", 0));
}

// An unwatch while the handle's watcher runs for the path gives 4 and keeps the watch.
TEST_F(NsWatch, UnwatchWhileWatcherRuns) {
  Events ev;
  ev.hold = true;
  ASSERT_EQ(0, Watch(a_, "/busy", &ev));
  ASSERT_EQ(0, ns_create(b_, "/busy", 0, "x", 1));
  ASSERT_TRUE(AwaitTrue([&] {
    std::lock_guard<std::mutex> g(ev.mu);
    return ev.inside;
  }));
  EXPECT_EQ(4, ns_unwatch(a_, "/busy", 0));
  u32 count = 0;
  EXPECT_TRUE(GlobalWatch("/busy", &count));
  ev.release();
  ASSERT_TRUE(AwaitTrue([&] { return !Publishing(a_, "/busy"); }));
  EXPECT_EQ(0, ns_unwatch(a_, "/busy", 0));
}

// An event that does not decode is dropped and the next one delivered.
TEST_F(NsWatch, UndecodableEventThenGood) {
  Events ev;
  ASSERT_EQ(0, Watch(a_, "/bad", &ev));
  const char garbage[] = "\xff\xff\xff\xff";
  ASSERT_EQ(PRUV_OK, pruv_publish_local(host_.c_str(), "/bad", PRUV_EVENT_TYPE_DATA, 0, garbage, 4));
  ASSERT_EQ(0, ns_create(b_, "/bad", 0, "ok", 2));
  ASSERT_TRUE(ev.await(1));
  EXPECT_EQ(std::vector<std::string>{std::to_string(a_) + ":2:/bad=ok"}, ev.got());
  EXPECT_EQ(0, UnwatchAfterEvents(a_, "/bad"));
}

// A synchronous watch whose handle closes before the library answers returns 4, and the completion
// that comes after finds nothing to touch.
TEST_F(NsWatch, CompletionAfterClose) {
  // Hold the library's event thread in a watcher so that the next completion queues behind it.
  Events blocker;
  blocker.hold = true;
  ASSERT_EQ(0, Watch(b_, "/hold", &blocker));
  ASSERT_EQ(0, ns_create(a_, "/hold", 0, "x", 1));
  ASSERT_TRUE(AwaitTrue([&] {
    std::lock_guard<std::mutex> g(blocker.mu);
    return blocker.inside;
  }));
  Events ev;
  s32 result = -1;
  std::thread sync([&] { result = ns_watch(a_, "/late", 0, Watcher, &ev); });
  ASSERT_TRUE(AwaitTrue([&] { return pruv_is_subscribed_local(host_.c_str(), "/late") == 1; }));
  EXPECT_EQ(0, ns_close(a_));
  a_ = 0;
  sync.join();
  EXPECT_EQ(4, result);
  blocker.release();
  ASSERT_TRUE(AwaitTrue([&] { return !Publishing(b_, "/hold"); }));
  u32 count = 0;
  // The completion ran and recorded nothing for the closed handle.
  ASSERT_EQ(0, ns_unwatch(b_, "/hold", 0));
  EXPECT_FALSE(GlobalWatch("/late", &count));
  EXPECT_EQ(0, ns_unwatch(b_, "/late", 0));
}

// Full watcher tables: the 1741st path of the process, or of the handle, gets 4; a full handle table
// leaves the process-wide record claimed for the path, with no handle counted.
TEST_F(NsWatch, FullTables) {
  struct Case {
    const char *name;
    bool fill_process;
    bool process_record_after;
  } cases[] = {{"process table full", true, false}, {"handle table full", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Fill the free records with paths nobody subscribes, and empty them again afterwards.
    std::vector<ns_watcher_info_s *> filled;
    cm_ns_instance_lock();
    ns_watcher_info_s *table = c.fill_process ? get_ns_client_global()->watcher_info
                                              : cm_ns_instance_ht_find(a_)->watcher_info;
    for (u32 i = 0; i < NS_WATCHER_NUM; ++i) {
      if (table[i].valid) continue;
      table[i].valid = true;
      (void)snprintf(table[i].path, sizeof(table[i].path), "/filler/%u", i);
      filled.push_back(&table[i]);
    }
    cm_ns_instance_unlock();
    Events ev;
    EXPECT_EQ(4, Watch(a_, "/one-too-many", &ev));
    u32 count = 7;
    EXPECT_EQ(c.process_record_after, GlobalWatch("/one-too-many", &count));
    if (c.process_record_after) {
      EXPECT_EQ(0u, count);
    }
    cm_ns_instance_lock();
    for (ns_watcher_info_s *w : filled) memset(w, 0, sizeof(*w));
    cm_ns_instance_unlock();
    // No handle watches the path: an unwatch reports 0.
    EXPECT_EQ(0, ns_unwatch(b_, "/one-too-many", 0));
  }
}

}  // namespace
