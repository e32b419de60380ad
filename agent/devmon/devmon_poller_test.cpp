#include "devmon/devmon_poller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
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
