// The ICMP/UDP probe schedule: small and big probes, which links a tick probes, the window reset, the
// gate that holds the schedule; and, in a network namespace of the test's own, real probes to a peer
// that is silenced and restored, with connection detection bringing the link back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/oru_sys_val.h"
#include "devmon/devmon_drop_fixture.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_test_net.h"
#include "devmon/devmon_timer.h"
#include "peer_node/fake_peer_node.h"

namespace {

using devmon_drop_test::DropFixture;

class DevmonDropSched : public DropFixture {};

TEST_F(DevmonDropSched, SmallAndBigProbes) {
  struct Case {
    const char *what;
    bool udp;
    int shoot;
    nrv_u32 distri;
    const char *sizes;  // for send_count 1 to 10 (ICMP) or 0 to 9 (UDP)
  } cases[] = {
      {"ICMP, no shoot", false, 0, 0, "sbssbbbbss"},
      {"ICMP, shoot 5", false, 5, 0, "bbbbbbbbbb"},
      {"ICMP, shoot -5", false, -5, 0, "ssssssssss"},
      {"UDP alternating", true, 0, 0, "bsbsbsbsbs"},
      {"UDP only big", true, 0, 1, "bbbbbbbbbb"},
      {"UDP only small", true, 0, 2, "ssssssssss"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nrv_link_t l{};
    l.big_pkt_shoot = c.shoot;
    l.distri_flag = c.distri;
    std::string got;
    for (int i = 0; i < 10; ++i) got += (c.udp ? big_pkt_condition_for_udp(&l) : big_pkt_condition(&l)) ? 'b' : 's';
    EXPECT_EQ(got, c.sizes);
    if (!c.udp) {
      EXPECT_EQ(l.big_pkt_shoot, 0);
    }
  }
}

// Without ping controls a probe is not queued, but the link's sequence still counts every selection.
TEST_F(DevmonDropSched, TickSelectsEligibleLinksEvenly) {
  std::vector<nrv_link_t *> icmp;
  for (int i = 0; i < 25; ++i) icmp.push_back(AddLink("10.0.0.1", ("10.0.1." + std::to_string(i)).c_str(), 1));
  nrv_link_t *no_list = AddLink("10.0.0.1", "10.0.2.1", 1);
  no_list->req_source = LINK_FROM_LOOP_SUB;
  nrv_link_t *loop = AddLink("127.0.0.1", "10.0.2.2", 1);
  nrv_link_t *detected = AddLink("10.0.0.1", "10.0.2.3", 1);
  detected->is_conn_detect = 1;
  nrv_link_t *udp = AddLink("10.0.0.1", "10.0.2.4", 2);
  nrv_link_t *udp_mode0 = AddLink("10.0.0.1", "10.0.2.5", 0);

  drop_jitter_tick(g_sub_health_ctrl.map_iv4l);
  int first = 0;
  for (nrv_link_t *l : icmp) first += l->send_seq;
  EXPECT_EQ(first, 2);  // positions 0 and 20
  EXPECT_EQ(devmon_drop_send_q_len(), 0u);
  for (int t = 1; t < 10; ++t) drop_jitter_tick(g_sub_health_ctrl.map_iv4l);
  EXPECT_EQ(udp->send_seq, 8);  // one probe per source port in the slot
  EXPECT_EQ(udp_mode0->send_seq, 8);

  for (int t = 10; t < 200; ++t) drop_jitter_tick(g_sub_health_ctrl.map_iv4l);
  for (nrv_link_t *l : icmp) EXPECT_EQ(l->send_seq, 10) << l->remote.ip;
  EXPECT_EQ(udp->send_seq, 160);
  EXPECT_EQ(udp_mode0->send_seq, 160);  // probed, though never judged
  EXPECT_EQ(no_list->send_seq, 0);
  EXPECT_EQ(loop->send_seq, 0);
  EXPECT_EQ(detected->send_seq, 0);
  EXPECT_EQ(g_id_count, 200u);

  // The UDP switch off: no UDP probes.
  g_udp_check_switch = 0;
  for (int t = 0; t < 10; ++t) drop_jitter_tick(g_sub_health_ctrl.map_iv4l);
  EXPECT_EQ(udp->send_seq, 160);
  g_udp_check_switch = 1;
}

TEST_F(DevmonDropSched, WindowEntryResetsItsSamples) {
  nrv_link_t *l = AddLink("10.0.0.1", "10.0.1.1", 1);
  struct Case {
    nrv_u64 count;
    int win;
    bool reset;
  } cases[] = {{0, 0, true}, {1, 0, false}, {200, 1, true}, {400, 2, true}, {610, 3, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    l->trip_time[c.win][15] = 1234;
    g_id_count = c.count;
    drop_jitter_tick(g_sub_health_ctrl.map_iv4l);
    EXPECT_EQ(l->trip_time[c.win][15], c.reset ? DEVMON_TRIP_IDLE : 1234u);
  }
}

TEST_F(DevmonDropSched, GateHoldsTheSchedule) {
  struct Case {
    const char *what;
    bool tcp;
    int sub_health;
    int pool;
    bool link;
    bool runs;
  } cases[] = {
      {"all set", true, 1, 1, true, true},
      {"not a TCP node", false, 1, 1, true, false},
      {"sub-health switch off", true, 0, 1, true, false},
      {"storage pool not ready", true, 1, 0, true, false},
      {"no link", true, 1, 1, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    devmon_drop_reset_counters();
    UseNet(c.tcp ? devmon_drop_test::Net::kTcp : devmon_drop_test::Net::kIb);
    g_sub_health_switch = c.sub_health;
    devmon_drop_test::g_pool_ready = c.pool;
    if (c.link) AddLink("10.0.0.1", "10.0.1.1", 1);
    EXPECT_EQ(drop_jitter_timer_handler(0), 0);
    EXPECT_EQ(g_id_count, c.runs ? 1u : 0u);
    FreeAll();
  }
  g_sub_health_switch = 1;
}

// Answers (taken as the receive path takes them: control list, link map, detection) racing the tick's
// window resets and judgement and the detection passes that take links out and hand them back. Under
// the sanitizer build this shows lock-order and lifetime faults; the bounded loops end by themselves.
TEST_F(DevmonDropSched, AnswersRaceWindowResetsAndDetection) {
  std::vector<nrv_link_t *> links;
  for (int i = 0; i < 4; ++i) links.push_back(AddLink("10.0.0.1", ("10.0.1." + std::to_string(i)).c_str(), 1));
  std::atomic<bool> done{false};
  std::thread answers([&] {
    for (int n = 0; !done.load() || n < 2000; ++n) {
      std::lock_guard<std::mutex> c(devmon_ping_ctrl_lock());
      std::lock_guard<std::mutex> l(g_link_mgr_lock);
      nrv_link_t *link = links[n % links.size()];
      (void)nrv_set_link_trip_time(link, n % DEVMON_WIN_NUM, n % DEVMON_PKT_NUM, n % 3 == 0 ? 0 : 500);
      if (n > 200000) break;
    }
  });
  std::thread detection([&] {
    for (int n = 0; n < 200; ++n) {
      {
        std::lock_guard<std::mutex> l(g_link_mgr_lock);
        (void)conn_detect_add_map_link(links[n % links.size()], n % 2, CONN_DETECT_PKT_SEND);
      }
      (void)conn_detect_send_and_check();
    }
  });
  for (int t = 0; t < 1000; ++t) drop_jitter_tick(g_sub_health_ctrl.map_iv4l);
  detection.join();
  done = true;
  answers.join();
  std::lock_guard<std::mutex> l(g_link_mgr_lock);
  std::lock_guard<std::mutex> d(g_link_conn_detect_lock);
  for (nrv_link_t *link : links) EXPECT_EQ(link->is_conn_detect == 1, Detect(link) != nullptr) << link->remote.ip;
}

// ---- Real probes in a namespace ----

// The limit only guards against a hang: real packets through the namespaces can take seconds on a loaded
// machine.
bool Await(const std::function<bool()> &cond, int ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

void IcmpSilent(bool silent) {
  int fd = open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, silent ? "1" : "0", 1), 1);
  close(fd);
}

class DevmonDropNet : public DropFixture {
 protected:
  void SetUp() override {
    // Real sockets on the namespace's loop-back (root only): skipped where the kernel refuses a
    // namespace of our own, as for an unprivileged run.
    if (!devmon_test::OwnNetworkNamespace()) GTEST_SKIP() << "no network namespace of our own";
    DropFixture::SetUp();
    g_agent_sys_val.cluster_ip_family = 0;
    g_agent_sys_val.storage_ip_family = 0;
    devmon_timer_set_clock({nullptr, nullptr});
    ASSERT_EQ(devmon_timer_initialize(), 0);
    ASSERT_EQ(nrv_init_poller_uvo(1024, &poller_), 0);
    devmon_set_ping_poller(&poller_);
    stop_ = false;
    pump_ = std::thread([this] {
      while (!stop_.load()) {
        nrv_poller_wait_uvo(&poller_, 10);
        devmon_ping_reap_retired();
      }
    });
  }
  void TearDown() override {
    if (!pump_.joinable()) return;
    IcmpSilent(false);
    {
      std::lock_guard<std::mutex> lk(g_link_mgr_lock);
      FreeAll();
    }
    FreePingCtrlResource();
    stop_ = true;
    pump_.join();
    devmon_ping_reap_retired();
    devmon_set_ping_poller(nullptr);
    nrv_fnlz_poller_uvo(&poller_);
    DropFixture::TearDown();
  }
  static nrv_link_t *Link() {
    nrv_link_id_t k{};
    EXPECT_EQ(create_link_key("127.0.0.2", "127.0.0.3", 0, 0, &k), 0);
    return nrv_map_ipv4_link_get(g_sub_health_ctrl.map_iv4l, &k);
  }
  // Ticks until the count, awaiting the answer (or its absence when silent) of every probe sent.
  static void RunTo(nrv_u64 count, bool silent) {
    while (g_id_count < count) {
      nrv_u64 s = (g_id_count / 10) % 80;
      int win = static_cast<int>(s / 20), slot = static_cast<int>(s % 20);
      auto seq = [] {
        std::lock_guard<std::mutex> lk(g_link_mgr_lock);
        return Link()->send_seq;
      };
      nrv_u16 before = seq();
      drop_jitter_tick(g_sub_health_ctrl.map_iv4l);
      if (seq() == before || silent) continue;
      EXPECT_TRUE(Await([&] {
        std::lock_guard<std::mutex> lk(g_link_mgr_lock);
        nrv_u32 t = Link()->trip_time[win][slot];
        return t != 0 && t != DEVMON_TRIP_IDLE;
      })) << "tick " << g_id_count;
    }
  }

  nrv_poller_t poller_{};
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

TEST_F(DevmonDropNet, SilencedPeerGoesToDetectionAndComesBackWithFreshSamples) {
  // Added with detection off, so that the new link is probed at once; detection on from then on.
  g_conn_detect_switch = 0;
  ASSERT_EQ(add_one_ipv4_link("127.0.0.2", "127.0.0.3", 0, 0, {LINK_FROM_CHECK_LIST, 1}, 1), 0);
  g_conn_detect_switch = 1;
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    ASSERT_NE(Link(), nullptr);
    ASSERT_EQ(Link()->is_conn_detect, 0);
  }
  // Three answered windows: the pass at tick 630 records nothing.
  RunTo(631, false);
  EXPECT_EQ(Item("127.0.0.3"), nullptr);

  // Silent from tick 631: the pass at 1430 judges windows 0 to 2 (ticks 800 to 1399), every probe lost.
  IcmpSilent(true);
  RunTo(1431, true);
  ASSERT_NE(Item("127.0.0.3"), nullptr);
  EXPECT_EQ(Item("127.0.0.3")->drop_percent, 100u);
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    ASSERT_EQ(Link()->is_conn_detect, 1);
    std::lock_guard<std::mutex> lk2(g_link_conn_detect_lock);
    ASSERT_NE(Detect(Link()), nullptr);
  }

  // Still silent: a detection pass sends one request, which stays unanswered, and the link stays.
  EXPECT_EQ(conn_detect_send_and_check(), 1);
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    std::lock_guard<std::mutex> lk2(g_link_conn_detect_lock);
    ASSERT_NE(Detect(Link()), nullptr);
    EXPECT_EQ(Detect(Link())->pkt_flag, CONN_DETECT_PKT_SEND);
    EXPECT_EQ(Detect(Link())->cur_req, 1);
  }

  // Restored: the next request is answered and the check hands the link back with fresh samples.
  IcmpSilent(false);
  devmon_drop_set_clock({devmon_drop_test::Now, [](nrv_u32 s) {
                           devmon_drop_test::Sleep(s);
                           (void)Await([] {
                             std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
                             nrv_conn_detect_link_t *d = nullptr;
                             devmon_for_each_link(g_sub_health_ctrl.map_conn_detect, [&](nrv_map_entry_t *e) {
                               d = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(e)->value;
                             });
                             return d == nullptr || d->pkt_flag == CONN_DETECT_PKT_RECV;
                           });
                         }});
  EXPECT_EQ(conn_detect_send_and_check(), 1);
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  EXPECT_EQ(Link()->is_conn_detect, 0);
  EXPECT_EQ(Detect(Link()), nullptr);
  for (int w = 0; w < DEVMON_WIN_NUM; ++w)
    for (int s = 0; s < DEVMON_PKT_NUM; ++s) ASSERT_EQ(Link()->trip_time[w][s], DEVMON_TRIP_IDLE);
}

// ---- A fake peer node behind a veth pair ----

// The program next to this test's own.
std::string PeerProgram() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "nrv_fake_peer";
  std::string self(buf, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + "nrv_fake_peer";
}

// Two links from 10.201.0.1 to the fake peer's two addresses: an active-backup one probed over ICMP
// (answered by the peer's kernel) and a mode-2 bond one probed over UDP from eight ports (answered
// by the peer's echo). A case takes about 4 s: 631 ticks, each awaiting its probes' answers.
class DevmonDropPeer : public DevmonDropNet {
 protected:
  static constexpr const char *kLocal = "10.201.0.1";
  static constexpr const char *kIcmpPeer = "10.201.0.2";
  static constexpr const char *kUdpPeer = "10.201.0.3";

  void SetUp() override {
    DevmonDropNet::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(peer_.Start(PeerProgram(), "nrvp0", "10.201.0.1/24", "nrvp1", "10.201.0.2/24", kIcmpPeer))
        << peer_.Error();
    ASSERT_EQ(peer_.Ask("addr nrvp1 10.201.0.3/24"), "ok");
    ASSERT_EQ(peer_.Ask("echo 10.201.0.3"), "ok");
  }
  void TearDown() override {
    peer_.Stop();
    DevmonDropNet::TearDown();
  }
  static nrv_link_t *Get(const char *remote) {
    nrv_link_id_t k{};
    EXPECT_EQ(create_link_key(kLocal, remote, 0, 0, &k), 0);
    return nrv_map_ipv4_link_get(g_sub_health_ctrl.map_iv4l, &k);
  }
  // Whether every probe of the slot sent so far has its answer (a sent, unanswered probe reads 0).
  static bool SlotAnswered(int win, int slot) {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    if (Get(kIcmpPeer)->trip_time[win][slot] == 0) return false;
    for (int k = 0; k < DEVMON_UDP_PORT_NUM; ++k)
      if (Get(kUdpPeer)->trip_time_for_udp[k][win][slot] == 0) return false;
    return true;
  }
  // Ticks until the count; while the peer answers, each tick's probes are awaited before the next.
  static void RunTo(nrv_u64 count, bool silent) {
    while (g_id_count < count) {
      nrv_u64 s = (g_id_count / 10) % 80;
      int win = static_cast<int>(s / 20), slot = static_cast<int>(s % 20);
      drop_jitter_tick(g_sub_health_ctrl.map_iv4l);
      if (!silent) {
        ASSERT_TRUE(Await([&] { return SlotAnswered(win, slot); })) << "tick " << g_id_count;
      }
    }
  }
  static bool AllDetectAnswered() {
    std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
    bool all = true;
    devmon_for_each_link(g_sub_health_ctrl.map_conn_detect, [&](nrv_map_entry_t *e) {
      if (reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(e)->value->pkt_flag != CONN_DETECT_PKT_RECV) all = false;
    });
    return all;
  }

  nrv_test::FakePeerNode peer_;
};

// The peer falls silent in two ways: its echo and kernel stop answering, or its end of the link goes
// down; it then answers again.
class DevmonDropPeerSilence : public DevmonDropPeer,
                              public testing::WithParamInterface<std::pair<const char *, const char *>> {};
INSTANTIATE_TEST_SUITE_P(Ways, DevmonDropPeerSilence,
                         testing::Values(std::make_pair("stop", "start"), std::make_pair("down nrvp1", "up nrvp1")));

TEST_P(DevmonDropPeerSilence, SilencedPeerIsReportedAndDetectedOverIcmpAndUdpAndComesBack) {
  const char *silence = GetParam().first;
  const char *restore = GetParam().second;
  g_conn_detect_switch = 0;  // added with detection off, so that the new links are probed at once
  ASSERT_EQ(add_one_ipv4_link(kLocal, kIcmpPeer, 0, 0, {LINK_FROM_CHECK_LIST, 1}, 1), 0);
  ASSERT_EQ(add_one_ipv4_link(kLocal, kUdpPeer, 0, 0, {LINK_FROM_CHECK_LIST, 1}, 2), 0);
  g_conn_detect_switch = 1;

  // Three answered windows through the veth pair: nothing to report, UDP samples from every port.
  RunTo(631, false);
  EXPECT_EQ(Item(kIcmpPeer), nullptr);
  EXPECT_EQ(Item(kUdpPeer), nullptr);
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    for (int k = 0; k < DEVMON_UDP_PORT_NUM; ++k) {
      nrv_u32 t = Get(kUdpPeer)->trip_time_for_udp[k][0][5];
      EXPECT_TRUE(t != 0 && t != DEVMON_TRIP_IDLE) << "port " << DEVMON_UDP_PORT_BASE + k;
    }
  }
  EXPECT_NE(peer_.Ask("answered"), "ok 0");

  // The peer falls silent: the pass at tick 1430 judges three silent windows. Its count is taken once
  // the silence is in force: a probe of the last answered tick may still have been on its way before.
  ASSERT_EQ(peer_.Ask(silence), "ok");
  const std::string answered = peer_.Ask("answered");
  RunTo(1431, true);
  for (const char *remote : {kIcmpPeer, kUdpPeer}) {
    ASSERT_NE(Item(remote), nullptr) << remote;
    EXPECT_EQ(Item(remote)->drop_percent, 100u) << remote;
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    EXPECT_EQ(Get(remote)->is_conn_detect, 1) << remote;
    std::lock_guard<std::mutex> lk2(g_link_conn_detect_lock);
    EXPECT_NE(Detect(Get(remote)), nullptr) << remote;
  }
  EXPECT_EQ(peer_.Ask("answered"), answered);  // the silent peer answered nothing

  // Answering again: the detection requests (ICMP, and UDP from the detection port) are answered and
  // both links return to probing with fresh samples.
  ASSERT_EQ(peer_.Ask(restore), "ok");
  // The peer's end carries again; this end must too before the detection packets leave, or they are
  // dropped and never answered.
  ASSERT_TRUE(Await([] { return nrv_test::FakePeerNode::Carries("nrvp0"); }));
  // The wait before the check (not the second between two requests) awaits both answers.
  devmon_drop_set_clock({devmon_drop_test::Now, [](nrv_u32 s) {
                           devmon_drop_test::Sleep(s);
                           if (s == g_conn_detect_check_interval) (void)Await(AllDetectAnswered);
                         }});
  EXPECT_EQ(conn_detect_send_and_check(), 2);
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  for (const char *remote : {kIcmpPeer, kUdpPeer}) {
    nrv_link_t *l = Get(remote);
    EXPECT_EQ(l->is_conn_detect, 0) << remote;
    EXPECT_EQ(Detect(l), nullptr) << remote;
    for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
      for (int s = 0; s < DEVMON_PKT_NUM; ++s) {
        ASSERT_EQ(l->trip_time[w][s], DEVMON_TRIP_IDLE) << remote;
        for (int k = 0; k < DEVMON_UDP_PORT_NUM; ++k) {
          ASSERT_EQ(l->trip_time_for_udp[k][w][s], DEVMON_TRIP_IDLE) << remote;
        }
      }
    }
  }
}

}  // namespace
