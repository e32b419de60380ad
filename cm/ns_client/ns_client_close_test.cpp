// A handle's close and its callbacks: once ns_close has returned, no callback of the handle runs or
// starts. Each request kind is brought to its finish against a fake master, and the handle closed at
// one of three moments: in the window where the request has left the handle's list but not yet called
// back (through the client's callback seam), while its callback runs (on another thread), and from
// within the callback itself. A synchronous caller's own wake-up is no user callback: it comes all the
// same. An unwatch that finishes at once calls back before it returns, with none of the client's locks
// held: a close from within that callback returns.
#include <atomic>
#include <memory>

#include "fake_ns/fake_ns_server.h"
#include "ns_client_test_util.h"
#include "ns_client_watch.h"

namespace {

using namespace ns_test;
using nrv_test::FakeNsServer;
using nrv_test::FakeNsTree;

enum class Moment { kInTheWindow, kWhileItRuns, kFromWithin };

const char *MomentName(Moment m) {
  switch (m) {
    case Moment::kInTheWindow:
      return "closed in the window before the callback";
    case Moment::kWhileItRuns:
      return "closed while the callback runs";
    default:
      return "closed from within the callback";
  }
}

// One request and the close of its handle.
struct Probe {
  ns_hdl_t h = 0;
  Moment moment = Moment::kInTheWindow;
  std::atomic<bool> armed{false};        // the request is under way (not what the handle needed first)
  std::atomic<bool> closed{false};       // the handle's ns_close has returned
  std::atomic<bool> close_waits{false};  // the close waits for the callback under way
  std::atomic<int> finishes{0};          // the handle's finishes that are over (the seam's last moment)
  std::atomic<bool> returned{false};     // the callback has returned
  std::atomic<int> calls{0};
  std::atomic<int> after_close{0};  // callbacks started, or still under way, once the close had returned
  std::thread closer;

  void Close() {
    EXPECT_EQ(0, ns_close(h));
    closed = true;
  }
};

// The probe's handle is compared first: the finish of another handle's synchronous request may reach
// the seam after the probe is gone.
std::atomic<ns_hdl_t> g_probe_hdl{0};
std::atomic<Probe *> g_probe{nullptr};

void Seam(ns_hdl_t hdl, ns_callback_seam_e at) {
  if (hdl == 0 || hdl != g_probe_hdl.load()) return;
  Probe *p = g_probe.load();
  switch (at) {
    case NS_SEAM_CALLBACK_WINDOW:
      // On the finish's own thread: the whole close lies in the window.
      if (p->armed && p->moment == Moment::kInTheWindow && !p->closed) p->Close();
      break;
    case NS_SEAM_CLOSE_WAITS:
      p->close_waits = true;
      break;
    case NS_SEAM_CALLBACK_DONE:
      p->finishes++;  // the probe is not touched after this
      break;
  }
}

void Called(void *ctx) {
  auto *p = static_cast<Probe *>(ctx);
  p->calls++;
  if (p->closed) p->after_close++;
  if (p->moment == Moment::kWhileItRuns) {
    p->closer = std::thread([p] { p->Close(); });
    // The close either returns under this callback (the fault) or says that it waits for it.
    EXPECT_TRUE(AwaitTrue([p] { return p->closed || p->close_waits; }));
    if (p->closed) p->after_close++;
  } else if (p->moment == Moment::kFromWithin) {
    p->Close();
  }
  p->returned = true;
}

void CalledResult(s32, void *ctx) { Called(ctx); }
void CalledStat(s32, const ns_stat_t *, void *ctx) { Called(ctx); }
void CalledGet(s32, ns_name_info_t *, void *ctx) { Called(ctx); }
void CalledChildren(s32, ns_string_vector_s *, void *ctx) { Called(ctx); }
void CalledCheck(s32, ns_multi_info_s *, void *ctx) { Called(ctx); }
void CalledWatcher(ns_hdl_t, ns_action_e, ns_name_info_t *, void *ctx) {
  if (ctx != nullptr) Called(ctx);  // a watch made for another request hears nothing of the probe
}

class NsClose : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<FakeNsServer>(tree_);
    ASSERT_TRUE(server_->Start(kLs));
    tree_->PublishTo(std::to_string(kLs));
    hosts_ = std::to_string(kLs) + ":" + server_->url();
    other_ = OpenHandle(hosts_);
    ASSERT_NE(0u, other_);
    cm_ns_set_callback_seam(Seam);
  }
  void TearDown() override {
    cm_ns_set_callback_seam(nullptr);
    g_probe_hdl = 0;
    g_probe = nullptr;
    if (other_ != 0) {
      EXPECT_EQ(0, ns_close(other_));
    }
    server_->Stop();
  }

  static constexpr u32 kLs = 700;
  std::shared_ptr<FakeNsTree> tree_ = std::make_shared<FakeNsTree>();
  std::unique_ptr<FakeNsServer> server_;
  std::string hosts_;
  ns_hdl_t other_ = 0;  // stays open: it changes what a watcher hears
};

TEST_F(NsClose, NoCallbackOfAHandleAfterItsCloseReturned) {
  struct Kind {
    const char *name;
    // What the handle needs before the request (a watch to cancel, or one whose watcher hears through
    // the probe) and the finishes of the handle that it takes; true when it is in place.
    std::function<bool(ns_hdl_t, const std::string &, Probe *)> before;
    int finishes_before;
    std::function<int(ns_hdl_t other, ns_hdl_t, const std::string &, Probe *)> start;
    bool request;  // a request's finish (with its window); else a watcher's event
  };
  auto none = [](ns_hdl_t, const std::string &, Probe *) { return true; };
  auto watched = [](ns_hdl_t h, const std::string &path, Probe *p) {
    return ns_watch(h, path.c_str(), 0, CalledWatcher, p) == 0;
  };
  const Kind kinds[] = {
      {"create", none, 0,
       [](ns_hdl_t, ns_hdl_t h, const std::string &path, Probe *p) {
         return ns_createAsyn(h, path.c_str(), 0, "v", 1, CalledResult, p);
       },
       true},
      {"set", none, 0,
       [](ns_hdl_t, ns_hdl_t h, const std::string &path, Probe *p) {
         return ns_setAsyn(h, path.c_str(), "v", 1, -1, CalledStat, p);
       },
       true},
      {"delete", none, 0,
       [](ns_hdl_t, ns_hdl_t h, const std::string &path, Probe *p) {
         return ns_deleteAsyn(h, path.c_str(), -1, CalledResult, p);
       },
       true},
      {"get", none, 0,
       [](ns_hdl_t, ns_hdl_t h, const std::string &path, Probe *p) {
         return ns_getAsyn(h, path.c_str(), CalledGet, p);
       },
       true},
      {"get children", none, 0,
       [](ns_hdl_t, ns_hdl_t h, const std::string &path, Probe *p) {
         return ns_getChildrenAsyn(h, path.c_str(), CalledChildren, p);
       },
       true},
      {"existence check", none, 0,
       [](ns_hdl_t, ns_hdl_t h, const std::string &path, Probe *p) {
         ns_info_s entries[1] = {};
         (void)snprintf(entries[0].path, sizeof(entries[0].path), "%s", path.c_str());
         ns_multi_info_s ask = {1, 1, entries};
         return ns_checkExistAsyn(h, &ask, CalledCheck, p);
       },
       true},
      {"namespace create", none, 0,
       [](ns_hdl_t, ns_hdl_t h, const std::string &path, Probe *p) {
         return ns_create_namespace_async(h, path.substr(1).c_str(), CalledResult, p);
       },
       true},
      {"watch", none, 0,
       [](ns_hdl_t, ns_hdl_t h, const std::string &path, Probe *p) {
         return ns_watchAsyn(h, path.c_str(), 0, CalledWatcher, p, CalledResult, p);
       },
       true},
      {"unwatch, cancelled at the library", watched, 1,
       [](ns_hdl_t, ns_hdl_t h, const std::string &path, Probe *p) {
         return ns_unwatchAsyn(h, path.c_str(), 0, CalledResult, p);
       },
       true},
      {"a watcher hearing a change", watched, 1,
       [](ns_hdl_t other, ns_hdl_t, const std::string &path, Probe *) {
         return ns_create(other, path.c_str(), 0, "v", 1);
       },
       false},
  };
  int n = 0;
  for (const Kind &k : kinds) {
    for (Moment m : {Moment::kInTheWindow, Moment::kWhileItRuns, Moment::kFromWithin}) {
      if (!k.request && m == Moment::kInTheWindow) continue;  // a watcher's event leaves no list
      SCOPED_TRACE(std::string(k.name) + ", " + MomentName(m));
      const std::string path = "/c" + std::to_string(n++);
      Probe p;
      p.moment = m;
      p.h = OpenHandle(hosts_);
      ASSERT_NE(0u, p.h);
      g_probe = &p;
      g_probe_hdl = p.h;
      ASSERT_TRUE(k.before(p.h, path, &p));
      ASSERT_TRUE(AwaitTrue([&] { return p.finishes == k.finishes_before; }));
      p.armed = true;
      ASSERT_EQ(0, k.start(other_, p.h, path, &p));
      ASSERT_TRUE(AwaitTrue([&] {
        return p.closed && (k.request ? p.finishes == k.finishes_before + 1 : p.returned.load());
      }));
      if (p.closer.joinable()) p.closer.join();
      g_probe_hdl = 0;
      g_probe = nullptr;
      EXPECT_EQ(m == Moment::kInTheWindow ? 0 : 1, p.calls.load());
      EXPECT_EQ(m == Moment::kWhileItRuns, p.close_waits.load())
          << "a close waits for another thread's callback alone";
      EXPECT_EQ(0, p.after_close.load()) << "a callback ran once its handle's close had returned";
    }
  }
}

// A synchronous request whose handle closes in the window: its caller waits on a wake-up of its own,
// which nothing else would give, and wakes with the request's result.
TEST_F(NsClose, ASynchronousCallerWhoseHandleClosesBeforeTheWakeUpIsWokenWithTheResult) {
  struct Kind {
    const char *name;
    bool watched;  // a watch of the path first (one finish of the handle)
    std::function<int(ns_hdl_t, const std::string &)> call;
    int want;
  } kinds[] = {
      {"create", false, [](ns_hdl_t h, const std::string &path) { return ns_create(h, path.c_str(), 0, "v", 1); }, 0},
      {"set of no node", false,
       [](ns_hdl_t h, const std::string &path) { return ns_set(h, path.c_str(), "v", 1, -1, nullptr); }, 3},
      {"delete of no node", false, [](ns_hdl_t h, const std::string &path) { return ns_delete(h, path.c_str(), -1); },
       3},
      {"namespace create", false,
       [](ns_hdl_t h, const std::string &path) { return ns_create_namespace(h, path.substr(1).c_str()); }, 0},
      {"watch", false,
       [](ns_hdl_t h, const std::string &path) { return ns_watch(h, path.c_str(), 0, CalledWatcher, nullptr); }, 0},
      {"unwatch", true, [](ns_hdl_t h, const std::string &path) { return ns_unwatch(h, path.c_str(), 0); }, 0},
  };
  int n = 0;
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string path = "/s" + std::to_string(n++);
    Probe p;
    p.h = OpenHandle(hosts_);
    ASSERT_NE(0u, p.h);
    g_probe = &p;
    g_probe_hdl = p.h;
    if (k.watched) {
      ASSERT_EQ(0, ns_watch(p.h, path.c_str(), 0, CalledWatcher, nullptr));
      ASSERT_TRUE(AwaitTrue([&] { return p.finishes == 1; }));
    }
    const int before = p.finishes;
    p.armed = true;
    std::atomic<int> result{-1};
    std::thread caller([&] { result = k.call(p.h, path); });
    const bool woken = AwaitTrue([&] { return result != -1 && p.finishes == before + 1; });
    EXPECT_TRUE(woken) << "the caller waits still";
    if (!woken) {
      caller.detach();  // on its own semaphore for good
      return;
    }
    caller.join();
    g_probe_hdl = 0;
    g_probe = nullptr;
    EXPECT_TRUE(p.closed);
    EXPECT_EQ(k.want, result.load());
  }
}

// An unwatch that finishes at once, and a close of its handle from within its result callback.
struct InlineUnwatch {
  ns_hdl_t h = 0;
  std::string path;
  std::atomic<bool> asked{false};     // the unwatch was asked (from within the watcher: once)
  std::atomic<int> unwatch_ret{-1};   // what ns_unwatchAsyn returned
  std::atomic<bool> returned{false};  // ns_unwatchAsyn has returned
  std::atomic<int> result{-1};        // what the result callback was given
  std::atomic<bool> before_return{false};
  std::atomic<bool> big_lock_held{false};
  std::atomic<int> close_ret{-1};
  std::atomic<bool> closed{false};  // the close within the callback has returned
};

void ClosingUnwatchResult(s32 result, void *ctx) {
  auto *u = static_cast<InlineUnwatch *>(ctx);
  u->result = result;
  u->before_return = !u->returned;
  u->big_lock_held = cm_test::holds_big_lock();
  u->close_ret = ns_close(u->h);
  u->closed = true;
}

void Unwatch(InlineUnwatch *u) {
  u->unwatch_ret = ns_unwatchAsyn(u->h, u->path.c_str(), 0, ClosingUnwatchResult, u);
  u->returned = true;
}

void UnwatchingWatcher(ns_hdl_t, ns_action_e, ns_name_info_t *, void *ctx) {
  auto *u = static_cast<InlineUnwatch *>(ctx);
  if (!u->asked.exchange(true)) Unwatch(u);
}

// Each way an unwatch finishes at once: the path stays subscribed for another handle, the handle does
// not watch the path, or the unwatch is asked within the handle's watcher for the path (refused, 4).
TEST_F(NsClose, ACloseWithinTheCallbackOfAnUnwatchFinishedAtOnceReturns) {
  struct Way {
    const char *name;
    bool other_watches;  // other_ watches the path too
    bool watches;        // the handle watches it
    bool from_watcher;   // asked within the handle's watcher, of a change other_ makes
    s32 want;
  };
  const Way ways[] = {
      {"another handle still watches the path", true, true, false, NS_ERROR_CODE_OK},
      {"this handle does not watch it", true, false, false, NS_ERROR_CODE_OK},
      {"called from within the handle's watcher", false, true, true, NS_ERROR_CODE_TIMEOUT},
  };
  int n = 0;
  for (const Way &w : ways) {
    SCOPED_TRACE(w.name);
    InlineUnwatch u;
    u.path = "/i" + std::to_string(n++);
    u.h = OpenHandle(hosts_);
    ASSERT_NE(0u, u.h);
    if (w.other_watches) ASSERT_EQ(0, ns_watch(other_, u.path.c_str(), 0, CalledWatcher, nullptr));
    if (w.watches) {
      ASSERT_EQ(0, ns_watch(u.h, u.path.c_str(), 0, w.from_watcher ? UnwatchingWatcher : CalledWatcher,
                            w.from_watcher ? &u : nullptr));
    }
    std::thread asker;
    if (w.from_watcher) {
      ASSERT_EQ(0, ns_create(other_, u.path.c_str(), 0, "v", 1));
    } else {
      asker = std::thread(Unwatch, &u);
    }
    EndUnless(AwaitTrue([&] { return u.closed && u.returned; }), "ns_close within the unwatch's callback");
    if (asker.joinable()) asker.join();
    EXPECT_EQ(0, u.unwatch_ret.load());
    EXPECT_EQ(w.want, u.result.load());
    EXPECT_TRUE(u.before_return) << "the callback of an unwatch finished at once runs before it returns";
    EXPECT_FALSE(u.big_lock_held);
    EXPECT_EQ(0, u.close_ret.load());
  }
}

}  // namespace
