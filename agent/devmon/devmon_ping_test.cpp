#include "devmon/devmon_ping.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/ip.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_test_net.h"
#include "devmon/devmon_timer.h"
#include "net_module/net_type.h"
#include "utility/oru_dir.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_test_sandbox.h"

namespace {

nrv_u64 g_ping_now = 1'000'000'000;
nrv_u64 PingFakeNow() { return g_ping_now; }
void PingNoSleep(nrv_u32) {}

bool AwaitPing(const std::function<bool()> &cond, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// ---- Packets ----

TEST(DevmonPingPkt, HeadBytesAsOnTheWire) {
  struct Case {
    int family;
    int size;
    bool built;
  } cases[] = {{0, 64, true}, {1, 4096, true}, {0, 63, false}, {0, 4097, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<unsigned char> buf(4200, 0xEE);
    ASSERT_EQ(mk_ping_pkt(reinterpret_cast<char *>(buf.data()), c.size, 0x0102, 3, 19, c.family), 0);
    if (!c.built) {
      EXPECT_EQ(buf, std::vector<unsigned char>(4200, 0xEE));  // untouched
      continue;
    }
    EXPECT_EQ(buf[0], c.family == 0 ? 8 : 128);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(buf[4], 0x31);  // 54321 in host order
    EXPECT_EQ(buf[5], 0xD4);
    EXPECT_EQ(buf[6], 0x01);  // sequence in network order
    EXPECT_EQ(buf[7], 0x02);
    for (int i = 8; i < 12; ++i) EXPECT_EQ(buf[i], 0x5A);
    ping_pkt_s h;
    memcpy(&h, buf.data(), sizeof(h));
    EXPECT_EQ(h.len, static_cast<nrv_u32>(c.size));
    EXPECT_EQ(h.ticks_id, devmon_timer_get_ticks());
    EXPECT_EQ(h.cmd, 0u);
    EXPECT_EQ(h.win_id, 3u);
    EXPECT_EQ(h.round_id, 0u);
    EXPECT_EQ(h.pkt_id, 19u);
    EXPECT_EQ(h.bond_eth_idx, 0u);
    EXPECT_EQ(buf[24], 0xEE);  // chk_sum, otime and data stay as the buffer held them
    EXPECT_EQ(buf[48], 0xEE);
    EXPECT_EQ(buf[64], 0xEE);
  }
}

TEST(DevmonPingPkt, InternetChecksum) {
  // The worked example of RFC 1071: the wire checksum of 00 01 f2 03 f4 f5 f6 f7 is 22 0d.
  const unsigned char rfc[8] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  nrv_u16 sum = cal_chksum(rfc, 8);
  unsigned char wire[2];
  memcpy(wire, &sum, 2);
  EXPECT_EQ(wire[0], 0x22);
  EXPECT_EQ(wire[1], 0x0d);
  // An odd last byte counts as the first byte of a word padded with zero.
  const unsigned char odd[3] = {0x12, 0x34, 0x56};
  const unsigned char padded[4] = {0x12, 0x34, 0x56, 0x00};
  EXPECT_EQ(cal_chksum(odd, 3), cal_chksum(padded, 4));
  EXPECT_EQ(cal_chksum(rfc, 0), 0xFFFF);
}

TEST(DevmonPingPkt, StampAtDequeueWritesTimeThenChecksumOverItsOwnLength) {
  std::vector<char> buf(PING_PKT_MAX_LEN, 0);
  ASSERT_EQ(mk_ping_pkt(buf.data(), 100, 7, 0, 0, 0), 0);
  buf[99] = 0x42;
  buf[100] = 0x77;  // past len: outside the checksum
  timeval before{};
  gettimeofday(&before, nullptr);
  update_pkt_dequeue_time(buf.data(), PING_PKT_MAX_LEN);
  ping_pkt_s h;
  memcpy(&h, buf.data(), sizeof(h));
  EXPECT_GE(h.otime.tv_sec, before.tv_sec);
  EXPECT_EQ(cal_chksum(buf.data(), 100), 0);  // a checksum that verifies
  // A head whose len exceeds the buffer is not summed past it.
  std::vector<char> small(64, 0);
  ASSERT_EQ(mk_ping_pkt(small.data(), 64, 1, 0, 0, 0), 0);
  nrv_u32 big = 4096;
  memcpy(&small[12], &big, 4);
  update_pkt_dequeue_time(small.data(), 64);
  EXPECT_EQ(small[2], 0);
  EXPECT_EQ(small[3], 0);
  std::vector<char> empty(64, 0);
  update_pkt_dequeue_time(empty.data(), 64);  // absent: nothing written
  EXPECT_EQ(empty, std::vector<char>(64, 0));
}

TEST(DevmonPingPkt, TvsubBorrowsAndRefusesThePast) {
  struct Case {
    ping_time_t a, b;
    long long us;
  } cases[] = {{{10, 500}, {9, 700}, 999800}, {{10, 0}, {10, 0}, 0}, {{9, 0}, {10, 0}, -1}, {{10, 0}, {10, 1}, -1}};
  for (const Case &c : cases) EXPECT_EQ(tvsub(&c.a, &c.b), c.us);
}

TEST(DevmonPingPkt, FilterProgramsInstructionForInstruction) {
  sock_filter v4[8];
  devmon_bpf_ipv4_prog(PING_ICMP_ID, v4);
  const sock_filter want4[8] = {{0xB1, 0, 0, 0},          {0x48, 0, 0, 4}, {0x15, 0, 1, 0x31D4}, {0x06, 0, 0, 0xFFFFFFFF},
                                {0x50, 0, 0, 0},          {0x15, 1, 0, 0}, {0x06, 0, 0, 0x0FFFFFFF},
                                {0x06, 0, 0, 0}};
  EXPECT_EQ(memcmp(v4, want4, sizeof(want4)), 0);
  sock_filter v6[7];
  devmon_bpf_ipv6_prog(PING_ICMP_ID, v6);
  const sock_filter want6[7] = {{0x28, 0, 0, 4},   {0x15, 0, 1, 0x31D4},     {0x06, 0, 0, 0xFFFFFFFF}, {0x30, 0, 0, 0},
                                {0x15, 1, 0, 129}, {0x06, 0, 0, 0xFFFFFFFF}, {0x06, 0, 0, 0}};
  EXPECT_EQ(memcmp(v6, want6, sizeof(want6)), 0);
}

// ---- In the test's own network namespace ----

// An ICMP message of the given type and identifier (host order), 64 bytes of head.
std::string Icmp(nrv_u8 type, nrv_u16 id, bool v6 = false) {
  std::string m(64, '\0');
  m[0] = static_cast<char>(type);
  memcpy(&m[4], &id, 2);
  nrv_u32 sig = PING_SIGNATURE;
  memcpy(&m[8], &sig, 4);
  if (!v6) {
    nrv_u16 sum = cal_chksum(m.data(), 64);
    memcpy(&m[2], &sum, 2);
  }
  return m;
}

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Sends a message and then a marker of type 3 that every filter passes (accepted as another type); the
// first message came through exactly when it is read before the marker.
bool PassesFilter(int rx, int tx, const sockaddr *to, socklen_t tolen, const std::string &m, const std::string &marker,
                  bool v6) {
  EXPECT_EQ(sendto(tx, m.data(), m.size(), 0, to, tolen), static_cast<ssize_t>(m.size()));
  EXPECT_EQ(sendto(tx, marker.data(), marker.size(), 0, to, tolen), static_cast<ssize_t>(marker.size()));
  char buf[256];
  EXPECT_TRUE(Readable(rx, 5000));
  ssize_t n = recv(rx, buf, sizeof(buf), MSG_DONTWAIT);
  EXPECT_GT(n, 0);
  int off = v6 ? 0 : (buf[0] & 0x0F) * 4;
  bool first_was_m = n > off && static_cast<unsigned char>(buf[off]) == static_cast<unsigned char>(m[0]) &&
                     memcmp(buf + off + 4, m.data() + 4, 2) == 0;
  // Drain the marker when the message came first.
  if (first_was_m) {
    EXPECT_TRUE(Readable(rx, 5000));
    (void)recv(rx, buf, sizeof(buf), MSG_DONTWAIT);
  }
  return first_was_m;
}

class DevmonPingNet : public testing::Test {
 protected:
  // A control's start asks the node script to raise the receive-buffer limit until that once succeeds:
  // without the stand-ins every control started a bash that failed (most of the refresh race case's
  // time, 200 of them). The suite's root answers it.
  static void SetUpTestSuite() {
    root_ = std::make_unique<oru_test::SandboxRoot>();
    oru_dir_init();
  }
  static void TearDownTestSuite() {
    root_.reset();
    oru_dir_init();
  }
  void SetUp() override {
    // Runs in the test's own network namespace (root only); skipped where the kernel refuses one, as
    // for an unprivileged run, because the probes bind addresses and the fixed ports.
    if (!devmon_test::OwnNetworkNamespace()) GTEST_SKIP() << "no network namespace of our own";
    // The echo servers' threads of the cases before this one read the family: written only when it
    // differs, so that it never changes under them.
    if (g_agent_sys_val.cluster_ip_family != 0) g_agent_sys_val.cluster_ip_family = 0;
    g_node_network_info.is_tcp_net = 1;
    g_sub_health_switch = 1;
    g_conn_detect_switch = 0;
    devmon_timer_set_clock({nullptr, nullptr});
    ASSERT_EQ(devmon_timer_initialize(), 0);
    g_sub_health_ctrl.map_iv4l = nrv_create_ipv4_link_map(DEVMON_LINK_MAP_CAPACITY);
    g_sub_health_ctrl.map_conn_detect = nrv_create_conn_detect_link_map(DEVMON_LINK_MAP_CAPACITY);
    ASSERT_EQ(nrv_init_poller_uvo(1024, &poller_), 0);
    devmon_set_ping_poller(&poller_);
    StartPump();
    pumping_ = true;
  }
  void TearDown() override {
    if (!pumping_) return;
    DropAllLinks();
    FreePingCtrlResource();
    StopPump();
    devmon_ping_reap_retired();
    devmon_set_ping_poller(nullptr);
    nrv_fnlz_poller_uvo(&poller_);
    nrv_free_ipv4_link_map(g_sub_health_ctrl.map_iv4l);
    nrv_free_conn_detect_link_map(g_sub_health_ctrl.map_conn_detect);
    g_sub_health_ctrl.map_iv4l = nullptr;
    g_sub_health_ctrl.map_conn_detect = nullptr;
  }
  static void DropAllLinks() {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    nrv_map_ipv4_link_t *m = g_sub_health_ctrl.map_iv4l;
    for (int i = 0; i < m->capacity; ++i) {
      while (m->table[i] != nullptr) {
        nrv_link_id_t k = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(m->table[i])->key;
        nrv_map_ipv4_del_link(m, &k);
      }
    }
  }
  static std::string Peer(int i) { return "127.0.0." + std::to_string(3 + i); }
  static nrv_link_t *Link(const std::string &remote) {
    nrv_link_id_t k{};
    EXPECT_EQ(create_link_key("127.0.0.2", remote.c_str(), 0, 0, &k), 0);
    return nrv_map_ipv4_link_get(g_sub_health_ctrl.map_iv4l, &k);
  }
  static ping_event_ctrl_s *Ctrl(nrv_u32 port) {
    std::lock_guard<std::mutex> lk(devmon_ping_ctrl_lock());
    return devmon_get_ping_ctrl(devmon_ping_ctrl_list(), "127.0.0.2", port);
  }
  static int CtrlCount() {
    std::lock_guard<std::mutex> lk(devmon_ping_ctrl_lock());
    int n = 0;
    list_head_t *l = devmon_ping_ctrl_list();
    for (list_head_t *p = l->next; p != l; p = p->next) ++n;
    return n;
  }
  // Queues probe (win, pkt) to the peer as the drop and jitter control does and sends it.
  static int Probe(const std::string &remote, nrv_u32 port, int win, int pkt) {
    {
      std::lock_guard<std::mutex> lk(g_link_mgr_lock);
      nrv_link_t *l = Link(remote);
      if (l == nullptr) return -1;
      if (port == 0) {
        nrv_set_link_trip_time(l, win, pkt, 0);
      } else {
        nrv_set_link_trip_time_for_udp(l, win, pkt, 0, static_cast<int>(port), 0, pkt);
      }
    }
    ping_send_q_entry_s *e = devmon_create_send_q_entry();
    e->ctrl = Ctrl(port);
    e->pkt_len = 64;
    memcpy(e->ip, remote.c_str(), remote.size());
    mk_ping_pkt(e->pkt, 64, pkt, win, pkt, 0);
    int ret = send_ping_pkt(e);
    devmon_destory_send_q_entry(e);
    return ret;
  }
  static nrv_u32 Trip(const std::string &remote, nrv_u32 port, int win, int pkt) {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    nrv_link_t *l = Link(remote);
    if (l == nullptr) return 1;
    return port == 0 ? l->trip_time[win][pkt] : l->trip_time_for_udp[port - DEVMON_UDP_PORT_BASE][win][pkt];
  }
  static bool Measured(nrv_u32 t) { return t != 0 && t != DEVMON_TRIP_IDLE && t < 5'000'000; }
  // The ping poller's thread: answers are read as they come while it runs.
  void StartPump() {
    stop_ = false;
    pump_ = std::thread([this] {
      while (!stop_.load()) {
        nrv_poller_wait_uvo(&poller_, 10);
        devmon_ping_reap_retired();
      }
    });
  }
  void StopPump() {
    stop_ = true;
    if (pump_.joinable()) pump_.join();
  }

  nrv_poller_t poller_{};
  std::atomic<bool> stop_{false};
  bool pumping_ = false;
  std::thread pump_;
  static inline std::unique_ptr<oru_test::SandboxRoot> root_;
};

// Drops CAP_NET_RAW from the calling thread's effective set while alive (capabilities are per thread).
class NoRawCap {
 public:
  NoRawCap() {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    syscall(SYS_capget, &h, data_);
    saved_[0] = data_[0];
    saved_[1] = data_[1];
    data_[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    ok_ = syscall(SYS_capset, &h, data_) == 0;
  }
  ~NoRawCap() {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    syscall(SYS_capset, &h, saved_);
  }
  bool ok() const { return ok_; }

 private:
  __user_cap_data_struct data_[2]{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

TEST_F(DevmonPingNet, FiltersPassOnlyOurEchoRepliesAndOtherTypes) {
  int rx = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  ASSERT_GE(rx, 0);
  bpf_ipv4_filter(rx, PING_ICMP_ID);
  int tx = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
  std::string marker = Icmp(3, 1);
  struct Case {
    const char *what;
    nrv_u8 type;
    nrv_u16 id;
    bool pass;
  } cases[] = {{"our echo reply", 0, PING_ICMP_ID, true},
               {"foreign echo reply", 0, 4242, false},
               {"another type, foreign id", 13, 4242, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PassesFilter(rx, tx, reinterpret_cast<sockaddr *>(&to), sizeof(to), Icmp(c.type, c.id), marker, false),
              c.pass);
  }
  close(rx);
  close(tx);

  int rx6 = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  int tx6 = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  ASSERT_GE(rx6, 0);
  bpf_ipv6_filter(rx6, PING_ICMP_ID);
  sockaddr_in6 to6{};
  to6.sin6_family = AF_INET6;
  to6.sin6_addr = in6addr_loopback;
  std::string marker6 = Icmp(200, 1, true);
  struct Case6 {
    const char *what;
    nrv_u8 type;
    nrv_u16 id;
    bool pass;
  } cases6[] = {{"our echo reply", 129, PING_ICMP_ID, true},
                {"foreign echo reply", 129, 4242, false},
                {"another type, foreign id", 201, 4242, true}};
  for (const Case6 &c : cases6) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PassesFilter(rx6, tx6, reinterpret_cast<sockaddr *>(&to6), sizeof(to6), Icmp(c.type, c.id, true),
                           marker6, true),
              c.pass);
  }
  close(rx6);
  close(tx6);
}

TEST_F(DevmonPingNet, IcmpProbesToTenPeersComeBackIntoTheirSlotsThenTheControlsClose) {
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(add_one_ipv4_link("127.0.0.2", Peer(i).c_str(), 0, 0, {LINK_FROM_CHECK_LIST, 1}, 1), 0);
  ASSERT_EQ(CtrlCount(), 1);  // one ICMP control for the local address
  ASSERT_FALSE(Ctrl(0)->icmp_dgram);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Probe(Peer(i), 0, 1, i), 0);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(AwaitPing([&] { return Measured(Trip(Peer(i), 0, 1, i)); })) << Peer(i);

  // A crafted reply from a second raw socket: foreign identifier, wrong signature, idle slot.
  int tx = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  inet_pton(AF_INET, Peer(0).c_str(), &self.sin_addr);
  ASSERT_EQ(bind(tx, reinterpret_cast<sockaddr *>(&self), sizeof(self)), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
  auto reply = [&](nrv_u16 id, nrv_u32 sig, int win, int pkt) {
    std::vector<char> m(64, 0);
    mk_ping_pkt(m.data(), 64, 1, win, pkt, 0);
    update_pkt_dequeue_time(m.data(), 64);  // the send time, while the type is still a request's
    m[0] = 0;
    m[2] = m[3] = 0;
    memcpy(&m[4], &id, 2);
    memcpy(&m[8], &sig, 4);
    nrv_u16 sum = cal_chksum(m.data(), 64);
    memcpy(&m[2], &sum, 2);
    return sendto(tx, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 64;
  };
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    nrv_set_link_trip_time(Link(Peer(0)), 2, 0, 0);
    nrv_set_link_trip_time(Link(Peer(0)), 2, 1, 0);
  }
  ASSERT_TRUE(reply(4242, PING_SIGNATURE, 2, 0));
  ASSERT_TRUE(reply(PING_ICMP_ID, 0x12345678, 2, 1));
  ASSERT_TRUE(reply(PING_ICMP_ID, PING_SIGNATURE, 2, 2));  // slot 2 idle: a drop
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    nrv_set_link_trip_time(Link(Peer(0)), 2, 3, 0);
  }
  // Replies reach the socket in order: once this well-formed one is recorded, the others were handled.
  ASSERT_TRUE(reply(PING_ICMP_ID, PING_SIGNATURE, 2, 3));
  EXPECT_TRUE(AwaitPing([&] { return Measured(Trip(Peer(0), 0, 2, 3)); }));
  EXPECT_EQ(Trip(Peer(0), 0, 2, 0), 0u);
  EXPECT_EQ(Trip(Peer(0), 0, 2, 1), 0u);
  EXPECT_EQ(Trip(Peer(0), 0, 2, 2), DEVMON_TRIP_IDLE);
  close(tx);

  // Version 2 names none of them: the links go, and with none left the controls close.
  nrv_refresh_net_link_map(2);
  EXPECT_EQ(GetPingListNum(), 0);
  FreePingCtrlResource();
  EXPECT_EQ(CtrlCount(), 0);
}

// An answer read late still counts from its send to its arrival at the socket (the kernel's receive
// time), not to the poller's read: ICMP answered by the kernel, UDP through the echo server.
TEST_F(DevmonPingNet, AnswersReadLateKeepTheirArrivalTime) {
  // Peers of their own: the echo server's thread outlives the case.
  const std::string icmp_peer = Peer(100), udp_peer = Peer(101);
  ASSERT_NE(devmon_init_udp_link(udp_peer.c_str(), DEVMON_UDP_ECHO_PORT), nullptr);
  ASSERT_EQ(add_one_ipv4_link("127.0.0.2", icmp_peer.c_str(), 0, 0, {LINK_FROM_CHECK_LIST, 1}, 1), 0);
  ASSERT_EQ(add_one_ipv4_link("127.0.0.2", udp_peer.c_str(), 0, 0, {LINK_FROM_CHECK_LIST, 1}, 4), 0);
  StopPump();  // this thread reads the answers, late
  auto now_us = [] {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * 1'000'000 + tv.tv_usec;
  };
  struct Case {
    const char *what;
    std::string peer;
    nrv_u32 port;
  } cases[] = {{"icmp", icmp_peer, 0}, {"udp", udp_peer, 10902}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    long long sent = now_us();
    ASSERT_EQ(Probe(c.peer, c.port, 0, 1), 0);
    ASSERT_TRUE(Readable(Ctrl(c.port)->ifd, 5000));
    // The answer is in the socket by now: its round trip can be no longer than this.
    long long queued = now_us() - sent;
    // The late read under test (not a wait for a condition): a read-time stamp would add all of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 500 && !Measured(Trip(c.peer, c.port, 0, 1)); ++i) nrv_poller_wait_uvo(&poller_, 10);
    nrv_u32 trip = Trip(c.peer, c.port, 0, 1);
    EXPECT_TRUE(Measured(trip)) << trip;
    EXPECT_LE(static_cast<long long>(trip), queued);
  }
  StartPump();
}

TEST_F(DevmonPingNet, DatagramIcmpWithoutRawSockets) {
  int fd = open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "0 0", 3), 3);  // this namespace's range admits group 0
  close(fd);
  {
    NoRawCap no_raw;
    ASSERT_TRUE(no_raw.ok());
    int probe = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_LT(probe, 0) << "raw sockets still allowed";
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(add_one_ipv4_link("127.0.0.2", Peer(i).c_str(), 0, 0, {LINK_FROM_CHECK_LIST, 1}, 1), 0);
  }
  ASSERT_EQ(CtrlCount(), 1);
  ASSERT_TRUE(Ctrl(0)->icmp_dgram);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Probe(Peer(i), 0, 0, i), 0);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(AwaitPing([&] { return Measured(Trip(Peer(i), 0, 0, i)); })) << Peer(i);
}

TEST_F(DevmonPingNet, UdpProbesReturnThroughTheEchoServers) {
  for (int i = 0; i < 10; ++i) ASSERT_NE(devmon_init_udp_link(Peer(i).c_str(), DEVMON_UDP_ECHO_PORT), nullptr);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(add_one_ipv4_link("127.0.0.2", Peer(i).c_str(), 0, 0, {LINK_FROM_CHECK_LIST, 1}, 4), 0);
  EXPECT_EQ(CtrlCount(), 9);  // source ports 10902-10910
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Probe(Peer(i), 10902, 0, i), 0);
    ASSERT_EQ(Probe(Peer(i), 10909, 3, i), 0);
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(AwaitPing([&] { return Measured(Trip(Peer(i), 10902, 0, i)); })) << Peer(i);
    EXPECT_TRUE(AwaitPing([&] { return Measured(Trip(Peer(i), 10909, 3, i)); })) << Peer(i);
  }
  EXPECT_EQ(devmon_add_ping_ctrl("127.0.0.2", 0, 4), 0);  // already there: nothing added
  EXPECT_EQ(CtrlCount(), 9);
  EXPECT_EQ(devmon_add_ping_ctrl("::1", 0, 1), 0);
  EXPECT_EQ(CtrlCount(), 9);
}

TEST_F(DevmonPingNet, EchoAnswersOnlyWellFormedProbesFromItsPorts) {
  // An address of its own: the echo servers of the cases before it outlive them on theirs.
  const std::string echo = Peer(102);
  int server = -1;
  ASSERT_EQ(devmon_init_echo_server(&server, echo.c_str()), 0);
  auto client = [&echo](int port) {
    int c = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    EXPECT_EQ(bind(c, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(DEVMON_UDP_ECHO_PORT);
    inet_pton(AF_INET, echo.c_str(), &to.sin_addr);
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&to), sizeof(to)), 0);
    return c;
  };
  std::vector<char> good(100, 0);
  mk_ping_pkt(good.data(), 100, 5, 0, 0, 0);
  for (int i = 64; i < 100; ++i) good[i] = static_cast<char>(i);
  std::vector<char> lying(64, 0);
  mk_ping_pkt(lying.data(), 64, 5, 0, 0, 0);
  nrv_u32 says = 1024;
  memcpy(&lying[12], &says, 4);
  std::vector<char> unsigned_pkt = good;
  unsigned_pkt[8] = 0;
  struct Case {
    const char *what;
    int port;
    std::vector<char> msg;
    bool answered;
  } cases[] = {
      {"well formed from 10902", 10902, good, true}, {"detection port 10910", 10910, good, true},
      {"port 10901", 10901, good, false},            {"port 10911", 10911, good, false},
      {"len says 1024", 10903, lying, false},        {"no signature", 10904, unsigned_pkt, false},
      {"zero length", 10905, {}, false},
  };
  std::vector<char> buf(PING_RECV_BUF_LEN);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int fd = client(c.port);
    ASSERT_EQ(send(fd, c.msg.data(), c.msg.size(), 0), static_cast<ssize_t>(c.msg.size()));
    EXPECT_EQ(DoEchoInner(server, buf.data()), c.answered ? 0 : -1);
    if (c.answered) {
      std::vector<char> back(200);
      ASSERT_TRUE(Readable(fd, 5000));
      ssize_t n = recv(fd, back.data(), back.size(), MSG_DONTWAIT);
      ASSERT_EQ(n, static_cast<ssize_t>(c.msg.size()));
      back.resize(static_cast<size_t>(n));
      EXPECT_EQ(back, c.msg);  // byte for byte, data included
    } else {
      char b[8];
      EXPECT_LT(recv(fd, b, sizeof(b), MSG_DONTWAIT), 0);  // the server's step ended without a send
    }
    close(fd);
  }
  close(server);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  EXPECT_EQ(nrv_task_set_priority_uvo(&attr), 0);
  sched_param p{};
  pthread_attr_getschedparam(&attr, &p);
  EXPECT_EQ(p.sched_priority, 49);
  pthread_attr_destroy(&attr);
}

TEST_F(DevmonPingNet, AddingStopsAtTheFirstPortThatFailsAndKeepsTheRest) {
  // Port 10905 of the address is taken: 10902-10904 stay, the call fails; a later call finds 10902.
  int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(10905);
  inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  EXPECT_EQ(devmon_add_ping_ctrl("127.0.0.2", 0, 2), -1);
  EXPECT_EQ(CtrlCount(), 3);
  EXPECT_EQ(devmon_add_ping_ctrl("127.0.0.2", 0, 2), 0);
  EXPECT_EQ(CtrlCount(), 3);
  close(blocker);
  // With one link left nothing is released.
  ASSERT_EQ(add_one_ipv4_link("127.0.0.2", "127.0.0.3", 0, 0, {LINK_FROM_CHECK_LIST, 1}, 2), 0);
  FreePingCtrlResource();
  EXPECT_EQ(CtrlCount(), 3);
}

// Sanitizer stress: check lists come and go (links added, refreshed away, controls freed) while a second
// thread sends probes on whatever controls exist. Bounded: 200 rounds.
TEST_F(DevmonPingNet, ListRefreshesFreeControlsWhileProbesAreSent) {
  std::atomic<bool> done{false};
  std::thread sender([&] {
    std::vector<char> pkt(64, 0);
    while (!done.load()) {
      ping_send_q_entry_s *e = devmon_create_send_q_entry();
      e->ctrl = Ctrl(0);  // may be released before the send: the send must notice
      e->pkt_len = 64;
      memcpy(e->ip, "127.0.0.3", 9);
      mk_ping_pkt(e->pkt, 64, 1, 0, 0, 0);
      (void)send_ping_pkt(e);
      devmon_destory_send_q_entry(e);
    }
  });
  for (nrv_u32 v = 1; v <= 200; ++v) {
    ASSERT_EQ(add_one_ipv4_link("127.0.0.2", "127.0.0.3", 0, 0, {LINK_FROM_CHECK_LIST, v}, 1), 0);
    nrv_refresh_net_link_map(v + 1);
    FreePingCtrlResource();
  }
  done = true;
  sender.join();
  EXPECT_EQ(CtrlCount(), 0);
}

// ---- Trip-time sanity ----

class DevmonTrip : public testing::Test {
 protected:
  void SetUp() override {
    devmon_timer_set_clock({PingFakeNow, PingNoSleep});
    ASSERT_EQ(devmon_timer_initialize(), 0);
    for (int i = 0; i < 100; ++i) {  // 100 ticks of 100 ms
      g_ping_now += 100'000;
      devmon_timer_tick_trig();
    }
    g_sub_health_ctrl.map_iv4l = nrv_create_ipv4_link_map(64);
    g_sub_health_ctrl.map_conn_detect = nrv_create_conn_detect_link_map(64);
    link_ = nrv_create_link();
    nrv_init_ipv4_link(link_, "10.0.0.1", "10.0.0.2", 0, 0, 4);
    create_link_key("10.0.0.1", "10.0.0.2", 0, 0, &key_);
    ASSERT_EQ(nrv_map_ipv4_link_put(g_sub_health_ctrl.map_iv4l, &key_, link_), 0);
  }
  void TearDown() override {
    nrv_map_ipv4_del_link(g_sub_health_ctrl.map_iv4l, &key_);
    nrv_free_ipv4_link_map(g_sub_health_ctrl.map_iv4l);
    nrv_free_conn_detect_link_map(g_sub_health_ctrl.map_conn_detect);
    g_sub_health_ctrl.map_iv4l = nullptr;
    g_sub_health_ctrl.map_conn_detect = nullptr;
    devmon_timer_set_clock({nullptr, nullptr});
  }
  nrv_link_t *link_ = nullptr;
  nrv_link_id_t key_{};
};

TEST_F(DevmonTrip, SaneTripsAreRecordedOthersMarkTheSlotLost) {
  nrv_u64 now_tick = devmon_timer_get_ticks();
  ASSERT_GE(now_tick, 90u);
  struct Case {
    const char *what;
    long long trip_us;   // receive time minus otime
    long long ago_ticks;  // current tick minus ticks_id (negative: built in the future)
    nrv_u32 recorded;
  } cases[] = {
      {"2.5 s", 2'500'000, 1, 2'500'000},
      {"5 s over 5 s of ticks", 5'000'000, 50, 5'000'000},
      {"5 s over 4 s of ticks", 5'000'000, 40, 5'000'000},
      {"5 s over 6 s of ticks", 5'000'000, 60, 5'000'000},
      {"5 s over 3.9 s of ticks", 5'000'000, 39, DEVMON_TRIP_IDLE},
      {"5 s over 6.1 s of ticks", 5'000'000, 61, DEVMON_TRIP_IDLE},
      {"otime in the future", -1'000, 1, DEVMON_TRIP_IDLE},
      {"zero trip", 0, 1, DEVMON_TRIP_IDLE},
      {"ticks in the future", 1'000, -1, DEVMON_TRIP_IDLE},
  };
  int slot = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (bool udp : {false, true}) {
      ping_pkt_s pkt{};
      pkt.win_id = static_cast<nrv_u32>(slot / DEVMON_PKT_NUM);
      pkt.pkt_id = static_cast<nrv_u32>(slot % DEVMON_PKT_NUM);
      ++slot;
      pkt.ticks_id = static_cast<nrv_u64>(static_cast<long long>(now_tick) - c.ago_ticks);
      pkt.otime = {1000, 0};
      ping_time_t now{1000 + c.trip_us / 1'000'000, c.trip_us % 1'000'000};
      if (now.tv_usec < 0) {
        now.tv_sec -= 1;
        now.tv_usec += 1'000'000;
      }
      std::lock_guard<std::mutex> lk(g_link_mgr_lock);
      if (udp) {
        nrv_set_link_trip_time_for_udp(link_, pkt.win_id, pkt.pkt_id, 0, 10906, 0, 1);
      } else {
        nrv_set_link_trip_time(link_, pkt.win_id, pkt.pkt_id, 0);
      }
      g_link_mgr_lock.unlock();
      int ret = udp ? process_trip_time_for_udp(&pkt, &now, &key_, 10906) : process_trip_time(&pkt, &now, &key_);
      g_link_mgr_lock.lock();
      EXPECT_EQ(ret, c.recorded == DEVMON_TRIP_IDLE ? -1 : 0);
      nrv_u32 got = udp ? link_->trip_time_for_udp[4][pkt.win_id][pkt.pkt_id] : link_->trip_time[pkt.win_id][pkt.pkt_id];
      EXPECT_EQ(got, c.recorded) << (udp ? "udp" : "icmp");
    }
  }
  nrv_link_id_t other{};
  create_link_key("10.0.0.1", "10.0.0.9", 0, 0, &other);
  ping_pkt_s pkt{};
  ping_time_t now{1, 0};
  EXPECT_EQ(process_trip_time(&pkt, &now, &other), -1);  // no such link
}

}  // namespace

// A probe for the echo server goes to devmon.conf's echo port; with none (a sandbox whose devmon.conf
// gives it none) no probe is sent, rather than one to port 0 that fails each time.
TEST(DevmonPingTo, EchoProbesGoToTheEchoPortOrNowhere) {
  const nrv_u32 kept = g_devmon_echo_port;
  int rx = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  int tx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof(a);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr *>(&a), &alen), 0);
  char pkt[PING_PKT_HEAD_LEN] = {};
  struct Row {
    nrv_u32 echo_port;  // 0: none; 1: the receiver's
    int want;
  };
  for (const Row &r : {Row{0, -1}, Row{1, 0}}) {
    SCOPED_TRACE(r.echo_port);
    g_devmon_echo_port = r.echo_port == 0 ? 0 : ntohs(a.sin_port);
    errno = 0;
    EXPECT_EQ(pingto("127.0.0.1", tx, pkt, sizeof(pkt), DEVMON_UDP_ECHO_PORT, 0 /* IPv4 */), r.want);
    // No send tried: one to port 0 fails with EINVAL.
    EXPECT_EQ(errno, 0);
    pollfd p{rx, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, r.want == 0 ? 5000 : 0), r.want == 0 ? 1 : 0);
    char got[PING_PKT_HEAD_LEN];
    while (recv(rx, got, sizeof(got), 0) > 0) {
    }
  }
  g_devmon_echo_port = kept;
  close(rx);
  close(tx);
}

// A probe that cannot be sent is an error line of the sub-health log, but not one the destination rule
// refused (a sandbox's probe to an address off loop-back): the rule says that once, not once a probe.
TEST(DevmonPingTo, AProbeTheSandboxRefusesIsNoErrorLineOfItsOwn) {
  conf_test::Root root(conf_test::Lay::kNone);
  std::filesystem::create_directories(root.Path("/var/log/oam/uvo/run"));
  ASSERT_EQ(oru_sub_health_log_init(), 0);
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int pipe_fds[2];
  ASSERT_GE(udp, 0);
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  char pkt[PING_PKT_HEAD_LEN] = {};
  EXPECT_EQ(pingto("192.0.2.2", udp, pkt, sizeof(pkt), 4242, 0 /* IPv4 */), -1);
  EXPECT_EQ(pingto("127.0.0.1", pipe_fds[1], pkt, sizeof(pkt), 4242, 0 /* IPv4 */), -1);  // no socket
  oru_write_sub_health_log_to_file();
  oru_sub_health_log_exit();
  close(udp);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  const std::string log = root.Read("/var/log/oam/uvo/run/norvane_agent_subhealth.log");
  auto errors = [&log](const std::string &what) {
    size_t n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find("[ERROR]") != std::string::npos && line.find(what) != std::string::npos) ++n;
    }
    return n;
  };
  EXPECT_EQ(0u, errors("[ping_detect]sendto error errno=" + std::to_string(EACCES) + ". ip=192.0.2.2")) << log;
  EXPECT_EQ(1u, errors("[ping_detect]sendto error errno=" + std::to_string(ENOTSOCK) + ". ip=127.0.0.1")) << log;
}
