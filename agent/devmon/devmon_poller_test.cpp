#include "devmon/devmon_poller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devmon/devmon_ctrl.h"
#include "utility/oru_list.h"

namespace {

std::vector<std::string> g_calls;
int OnRead(void *data) {
  g_calls.push_back("read:" + std::string(static_cast<const char *>(data)));
  return 0;
}
int OnWrite(void *data) {
  g_calls.push_back("write:" + std::string(static_cast<const char *>(data)));
  return 0;
}
int OnClose(void *data) {
  g_calls.push_back("close:" + std::string(static_cast<const char *>(data)));
  return 0;
}

class DevmonPoller : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nrv_init_poller_uvo(8, &poller_), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    g_calls.clear();
  }
  void TearDown() override {
    nrv_fnlz_poller_uvo(&poller_);
    close(sv_[0]);
    close(sv_[1]);
  }
  nrv_poller_t poller_{};
  int sv_[2] = {-1, -1};
};

TEST_F(DevmonPoller, WakeUpsCollapseIntoOnePass) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(nrv_poller_wakeup_uvo(&poller_), 0);
  int efd = poller_.pevent.fd;
  ASSERT_EQ(nrv_poller_wait_uvo(&poller_, 1000), 0);
  uint64_t left = 0;
  EXPECT_LT(read(efd, &left, sizeof(left)), 0);  // the one pass drained the count
  // Nothing ready: the wait times out and runs nothing.
  EXPECT_EQ(nrv_poller_wait_uvo(&poller_, 10), 0);
}

TEST_F(DevmonPoller, ReadyMaskPicksHandlersInOrder) {
  nrv_event_t ev;
  nrv_init_event_uvo(&ev);
  static char name[] = "a";
  NrvInitEventData(&ev, sv_[0], name, OnRead, OnWrite, OnClose);
  EXPECT_EQ(ev.evmask, NRV_EV_READ | NRV_EV_WRITE | NRV_EV_HUP);
  ASSERT_EQ(NrvPollerStartEvent(&poller_, &ev), 0);
  ASSERT_EQ(NrvPollerStartEvent(&poller_, &ev), 0);  // twice: added once
  ASSERT_EQ(nrv_poller_wait_uvo(&poller_, 1000), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"write:a"}));

  // Readable and hung up at once: read, then write, then close in one pass.
  g_calls.clear();
  ASSERT_EQ(write(sv_[1], "x", 1), 1);
  close(sv_[1]);
  sv_[1] = -1;
  ASSERT_EQ(nrv_poller_wait_uvo(&poller_, 1000), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"read:a", "write:a", "close:a"}));

  // Interest changed to read only: the write handler is no longer called.
  g_calls.clear();
  ASSERT_EQ(NrvPollerUpdateEvent(&poller_, &ev, NRV_EV_READ), 0);
  ASSERT_EQ(nrv_poller_wait_uvo(&poller_, 1000), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"read:a", "close:a"}));

  ASSERT_EQ(NrvPollerStopEvent(&poller_, &ev), 0);
  EXPECT_FALSE(ev.active);
  EXPECT_EQ(NrvPollerStopEvent(&poller_, &ev), 0);  // inactive: nothing to do
  g_calls.clear();
  ASSERT_EQ(nrv_poller_wait_uvo(&poller_, 10), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(DevmonPoller, UpdateOfAnInactiveEventStoresNothing) {
  nrv_event_t ev;
  nrv_init_event_uvo(&ev);
  static char name[] = "b";
  NrvInitEventData(&ev, sv_[0], name, OnRead, nullptr, nullptr);
  EXPECT_EQ(NrvPollerUpdateEvent(&poller_, &ev, NRV_EV_WRITE), 0);
  EXPECT_EQ(ev.evmask, NRV_EV_READ);
  // Bad arguments are refused and leave the event alone.
  nrv_event_t bad;
  nrv_init_event_uvo(&bad);
  NrvInitEventData(&bad, -1, name, OnRead, nullptr, nullptr);
  EXPECT_EQ(bad.fd, -1);
  EXPECT_EQ(NrvPollerStartEvent(&poller_, &bad), -1);
  EXPECT_EQ(NrvPollerStartEvent(nullptr, &ev), -1);
  nrv_poller_t p{};
  EXPECT_EQ(nrv_init_poller_uvo(0, &p), -1);
  EXPECT_EQ(nrv_init_poller_uvo(4, nullptr), -1);
}

// Two readable sockets whose read handlers each take the other off the poller and close it (on the
// poller's own thread, as a handler may): the pass runs only the first handler, also when that one
// registers the other's record again on the descriptor number it freed.
struct Rival {
  const char *name;
  nrv_poller_t *poller;
  nrv_event_t ev;
  int fd;
  Rival *other;
  bool again;
};
int OnReadDropRival(void *data) {
  auto *r = static_cast<Rival *>(data);
  g_calls.push_back("read:" + std::string(r->name));
  Rival *o = r->other;
  (void)NrvPollerStopEvent(r->poller, &o->ev);
  close(o->fd);
  o->fd = -1;
  if (r->again) {
    int quiet[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, quiet) != 0) return -1;
    close(quiet[1]);  // hung up: ready at once, stale or not
    o->fd = quiet[0];
    NrvInitEventData(&o->ev, o->fd, o, OnReadDropRival, nullptr, nullptr);
    (void)NrvPollerStartEvent(r->poller, &o->ev);
  }
  return 0;
}

TEST_F(DevmonPoller, AnEventStoppedDuringAPassGetsNoneOfItsReadiness) {
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "registered again on a reused descriptor" : "stopped");
    nrv_poller_t p{};
    ASSERT_EQ(nrv_init_poller_uvo(4, &p), 0);
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    Rival ra{"a", &p, {}, a[0], nullptr, again}, rb{"b", &p, {}, b[0], &ra, again};
    ra.other = &rb;
    for (Rival *r : {&ra, &rb}) {
      nrv_init_event_uvo(&r->ev);
      NrvInitEventData(&r->ev, r->fd, r, OnReadDropRival, nullptr, nullptr);
      ASSERT_EQ(NrvPollerStartEvent(&p, &r->ev), 0);
    }
    ASSERT_EQ(write(a[1], "x", 1), 1);
    ASSERT_EQ(write(b[1], "x", 1), 1);
    g_calls.clear();
    ASSERT_EQ(nrv_poller_wait_uvo(&p, 1000), 0);
    EXPECT_EQ(g_calls.size(), 1u);
    // The new registration is served by the next pass.
    if (again) {
      g_calls.clear();
      ASSERT_EQ(nrv_poller_wait_uvo(&p, 1000), 0);
      EXPECT_EQ(g_calls.size(), 1u);
    }
    for (Rival *r : {&ra, &rb}) {
      if (r->fd >= 0) close(r->fd);
    }
    close(a[1]);
    close(b[1]);
    nrv_fnlz_poller_uvo(&p);
  }
}

// A handler that waits, inside, until the test lets it read.
struct Held {
  std::mutex lock;
  std::condition_variable cv;
  bool inside = false, go = false;
  int fd = -1;
  ssize_t got = -2;
  char byte = 0;
};
int OnReadHeld(void *data) {
  auto *h = static_cast<Held *>(data);
  std::unique_lock<std::mutex> lk(h->lock);
  h->inside = true;
  h->cv.notify_all();
  h->cv.wait(lk, [&] { return h->go; });
  h->got = read(h->fd, &h->byte, 1);
  return 0;
}

TEST_F(DevmonPoller, ACloseFromAnotherThreadWaitsForTheRunningHandler) {
  Held h;
  h.fd = sv_[0];
  nrv_event_t ev;
  nrv_init_event_uvo(&ev);
  NrvInitEventData(&ev, sv_[0], &h, OnReadHeld, nullptr, nullptr);
  ASSERT_EQ(NrvPollerStartEvent(&poller_, &ev), 0);
  ASSERT_EQ(write(sv_[1], "x", 1), 1);
  std::thread pass([&] { (void)nrv_poller_wait_uvo(&poller_, 60000); });
  {
    std::unique_lock<std::mutex> lk(h.lock);
    ASSERT_TRUE(h.cv.wait_for(lk, std::chrono::seconds(60), [&] { return h.inside; }));
  }
  // The owner closes while the handler runs: the descriptor stays open for it until it returns.
  EXPECT_EQ(NrvPollerCloseEvent(&poller_, &ev), 0);
  EXPECT_EQ(ev.fd, -1);
  EXPECT_FALSE(ev.active);
  EXPECT_NE(fcntl(sv_[0], F_GETFD), -1);
  {
    std::lock_guard<std::mutex> lk(h.lock);
    h.go = true;
    h.cv.notify_all();
  }
  pass.join();
  EXPECT_EQ(h.got, 1);
  EXPECT_EQ(h.byte, 'x');
  EXPECT_EQ(fcntl(sv_[0], F_GETFD), -1);  // closed once the handler returned
  sv_[0] = -1;
  // Not running: closed at once.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  NrvInitEventData(&ev, pair[0], &h, OnReadHeld, nullptr, nullptr);
  ASSERT_EQ(NrvPollerStartEvent(&poller_, &ev), 0);
  EXPECT_EQ(NrvPollerCloseEvent(&poller_, &ev), 0);
  EXPECT_EQ(fcntl(pair[0], F_GETFD), -1);
  close(pair[1]);
}

TEST_F(DevmonPoller, FinalisingClosesTheWakeUpDescriptor) {
  nrv_poller_t p{};
  ASSERT_EQ(nrv_init_poller_uvo(2, &p), 0);
  int efd = p.pevent.fd;
  int epfd = p.epfd;
  nrv_fnlz_poller_uvo(&p);
  EXPECT_EQ(p.epfd, -1);
  EXPECT_EQ(p.epoll_eventmax, 0u);
  // Both descriptors are closed: a fresh one takes the lower number back.
  int fresh = dup(0);
  EXPECT_TRUE(fresh == efd || fresh == epfd);
  close(fresh);
}

TEST(DevmonEventHead, SizesAndQueueOrder) {
  EXPECT_EQ(devmon_alloc_event_head(31, 1, nullptr), nullptr);
  devmon_event_t *bare = devmon_alloc_event_head(32, 1, nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->type, 1);
  devmon_destory_event_head(bare);
}

std::vector<int> g_order;
void Handle(sub_health_ctrl_t *, devmon_event_t *ev) {
  g_order.push_back(ev->type);
  devmon_destory_event_head(ev);
}

TEST(DevmonEventQueue, EventsRunInTheOrderPut) {
  sub_health_ctrl_t *shc = new sub_health_ctrl_t();
  list_init_head(&shc->sub_health_event_q);
  for (int t = 1; t <= 3; ++t) ASSERT_EQ(nrv_sub_health_event_put(shc, devmon_alloc_event_head(40, t, Handle)), 0);
  EXPECT_EQ(nrv_sub_health_event_put(shc, nullptr), -1);
  devmon_event_t *refused = devmon_alloc_event_head(40, 9, Handle);
  EXPECT_EQ(nrv_sub_health_event_put(nullptr, refused), -1);
  devmon_destory_event_head(refused);
  nrv_sub_health_event_handle(shc);
  EXPECT_EQ(g_order, (std::vector<int>{1, 2, 3}));
  nrv_sub_health_event_handle(shc);  // empty: nothing more
  EXPECT_EQ(g_order.size(), 3u);
  delete shc;
}

int g_probe_result = 0;
std::vector<std::string> g_started;
int Probe(void *) { return g_probe_result; }
int StartA(void *) {
  g_started.push_back("A");
  return 0;
}
int StartB(void *) {
  g_started.push_back("B");
  return 1;
}

TEST(DevmonPlugin, ProbeFailureStillStartsInRegistrationOrder) {
  devmon_plugin_sys_init();
  devmon_plugin_template_t a{};
  a.name = "A";
  a.devmon_probe_fn = Probe;
  a.devmon_monitor_start_fn = StartA;
  devmon_plugin_template_t b{};
  b.name = "B";
  b.devmon_monitor_start_fn = StartB;
  devmon_plugin_template_t c{};  // no start function: counts as started
  g_probe_result = 1;
  EXPECT_EQ(devmon_plugin_register(&a), -1);
  EXPECT_EQ(devmon_plugin_register(&b), 0);
  EXPECT_EQ(devmon_plugin_register(&c), 0);
  EXPECT_EQ(devmon_plugin_register(nullptr), -1);
  devmon_for_each_plugin_do(devmon_plugin_do_monitor_start);
  EXPECT_EQ(g_started, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(devmon_plugin_do_monitor_start(&c), 0);
  EXPECT_EQ(devmon_plugin_unregister(&b), 0);
  g_started.clear();
  devmon_for_each_plugin_do(devmon_plugin_do_monitor_start);
  EXPECT_EQ(g_started, (std::vector<std::string>{"A"}));
  devmon_plugin_sys_init();
}

}  // namespace
