// The device-monitor connection against a fake device monitor on loop-back: switch delivery, replies
// that drop the connection, reconnection re-arming, the generic send, IPv6 and a race of them all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/net_subhealth_switch.h"
#include "config/oru_time_out.h"
#include "devmon_fake/fake_devmon.h"
#include "net/agent_net_conn.h"
#include "net_module/devmon_link.h"
#include "net_module/net_subhealth.h"
#include "net_module/net_subhealth_devmon.h"
#include "peerowner/peer_owner_fixture.h"
#include "peerowner/socket_table.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_test_support.h"

namespace {

using namespace std::chrono_literals;
using nrv_test::DevmonMessage;
using nrv_test::FakeDevmon;

std::mutex g_seen_lock;
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> g_seen;

void Record(uint32_t type, const void *body, uint32_t len) {
  std::lock_guard<std::mutex> lk(g_seen_lock);
  const auto *p = static_cast<const uint8_t *>(body);
  g_seen.emplace_back(type, std::vector<uint8_t>(p, p + len));
}

const devmon_handle_row kRows[] = {{0x43, Record}, {0x46, Record}};

const uint32_t kAllEight[] = {0x2c, 0x54, 0x56, 0x3a, 0x3b, 0x3c, 0x3e, 0x50};
const uint32_t kSixResent[] = {0x2c, 0x54, 0x3a, 0x3c, 0x3e, 0x50};

class SubhealthLink : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NetDevmonEventThreadCreate(), 0);
    nrv_devmon_set_handle_map(kRows, 2);
    ClearFlags();
    std::lock_guard<std::mutex> lk(g_seen_lock);
    g_seen.clear();
  }
  void TearDown() override {
    nrv_devmon_close();
    g_subscribe_info.ip.store("127.0.0.1");
  }
  static void ClearFlags() {
    const subhealth_switch_row *rows = subhealth_switch_table();
    for (int i = 0; i < kSubhealthSwitchCount; ++i) (g_subscribe_info.*rows[i].notify_flag).store(0);
  }
  static int Flag(uint32_t command) {
    const subhealth_switch_row *rows = subhealth_switch_table();
    for (int i = 0; i < kSubhealthSwitchCount; ++i) {
      if (rows[i].command == command) return (g_subscribe_info.*rows[i].notify_flag).load();
    }
    return -1;
  }
  static std::vector<uint32_t> Types(const std::vector<DevmonMessage> &m, size_t from = 0) {
    std::vector<uint32_t> t;
    for (size_t i = from; i < m.size(); ++i) t.push_back(m[i].cmd_type);
    return t;
  }
  static bool WaitDropped(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (g_subscribe_info.socket.load() >= 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  static std::string Version() {
    ping_heart_beat_resp r{};
    EXPECT_EQ(net_subhealth_receive_uvi_heart_beat(&r), 0);
    return std::string(r.version);
  }
};

TEST_F(SubhealthLink, ConnectingResendsSixSwitchesAndEveryFlagGoesOutInTableOrder) {
  FakeDevmon fake;
  nrv_devmon_set_port(fake.port());
  g_subscribe_info.reg_flag.store(0);
  ASSERT_EQ(reconnect_devmon(&g_subscribe_info), 0);
  EXPECT_EQ(g_subscribe_info.reg_flag.load(), 1);
  for (uint32_t c : kAllEight) {
    bool resent = std::find(std::begin(kSixResent), std::end(kSixResent), c) != std::end(kSixResent);
    EXPECT_EQ(Flag(c), resent ? 1 : 0) << std::hex << c;
  }
  // The two not re-armed by a connection go out when their own flag is up (start-up, a setter).
  g_subscribe_info.enable_conn_detect_notify_flag.store(1);
  g_subscribe_info.enable_pause_storm_notify_flag.store(1);
  g_subscribe_info.enable_udp_check.store(0);
  net_sub_health_notify_switches();
  ASSERT_TRUE(fake.wait_for(8, 10s));
  std::vector<DevmonMessage> m = fake.messages();
  EXPECT_EQ(Types(m), std::vector<uint32_t>(std::begin(kAllEight), std::end(kAllEight)));
  for (const DevmonMessage &msg : m) {
    EXPECT_EQ(msg.seg_num, 1);
    ASSERT_EQ(msg.body.size(), 4u);
  }
  uint32_t udp;
  memcpy(&udp, m[1].body.data(), 4);
  EXPECT_EQ(udp, 0u);
  for (uint32_t c : kAllEight) EXPECT_EQ(Flag(c), 0) << std::hex << c;
  g_subscribe_info.enable_udp_check.store(1);
}

TEST_F(SubhealthLink, FailedDeliveryKeepsTheFlag) {
  // No connection: nothing written, every raised flag stays for the next pass.
  g_subscribe_info.enable_local_drop_notify_flag.store(1);
  net_sub_health_notify_switches();
  EXPECT_EQ(Flag(0x3c), 1);
  EXPECT_EQ(NotifySubhealthSwitch(0x3c, 1), 1);
}

// Each reply that is not a one-segment reply of the table drops the connection, resets the list
// version to "0", and the next reconnection re-arms everything.
TEST_F(SubhealthLink, EveryBadReplyDropsTheConnection) {
  struct Case {
    const char *what;
    uint32_t type;
    uint8_t seg_num;
    size_t body;
    bool close;
  };
  const Case cases[] = {
      {"type not in the table", 0x44, 1, 8, false},
      {"no segment", 0x46, 0, 0, false},
      {"two segments", 0x46, 2, 8, false},
      {"peer closed", 0, 0, 0, true},
  };
  FakeDevmon fake;
  nrv_devmon_set_port(fake.port());
  unsigned accepted = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(reconnect_devmon(&g_subscribe_info), 0);
    ASSERT_TRUE(fake.wait_accepted(++accepted, 10s));
    set_uvi_version("v-7");
    g_subscribe_info.reg_flag.store(0);
    ClearFlags();
    if (c.close) {
      fake.close_connection();
    } else {
      ASSERT_TRUE(fake.reply(c.type, c.seg_num, std::vector<uint8_t>(c.body, 0xAB)));
    }
    ASSERT_TRUE(WaitDropped(10s));
    EXPECT_EQ(Version(), "0");
    ASSERT_TRUE(fake.wait_closed(10s));
    // Reconnecting re-arms the subscriptions and six switches.
    size_t before = fake.messages().size();
    ASSERT_EQ(reconnect_devmon(&g_subscribe_info), 0);
    EXPECT_EQ(g_subscribe_info.reg_flag.load(), 1);
    net_sub_health_notify_switches();
    ASSERT_TRUE(fake.wait_for(before + 6, 10s));
    EXPECT_EQ(Types(fake.messages(), before), std::vector<uint32_t>(std::begin(kSixResent), std::end(kSixResent)));
    nrv_devmon_close();
    ASSERT_TRUE(fake.wait_closed(10s));
    ++accepted;
  }
  std::lock_guard<std::mutex> lk(g_seen_lock);
  EXPECT_TRUE(g_seen.empty());  // nothing of them was handed on
}

TEST_F(SubhealthLink, OneSegmentRepliesOfTheTableAreQueuedWithTheirBody) {
  FakeDevmon fake;
  nrv_devmon_set_port(fake.port());
  ASSERT_EQ(reconnect_devmon(&g_subscribe_info), 0);
  ASSERT_TRUE(fake.wait_accepted(1, 10s));
  std::vector<uint8_t> arp(40);
  for (size_t i = 0; i < arp.size(); ++i) arp[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(fake.reply(0x46, 1, arp));
  ASSERT_TRUE(fake.reply(0x43, 1, {1, 2, 3}));
  auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(g_seen_lock);
      if (g_seen.size() >= 2) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard<std::mutex> lk(g_seen_lock);
  EXPECT_EQ(g_seen[0].first, 0x46u);
  EXPECT_EQ(g_seen[0].second, arp);
  EXPECT_EQ(g_seen[1].first, 0x43u);
  EXPECT_EQ(g_seen[1].second, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_GE(g_subscribe_info.socket.load(), 0);  // the connection stands
}

TEST_F(SubhealthLink, GenericSendWritesHeadAndBodyAndAZeroLengthOnlyTheHead) {
  FakeDevmon fake(true);
  g_subscribe_info.ip.store("::1");
  nrv_devmon_set_port(fake.port());
  const uint8_t body[5] = {9, 8, 7, 6, 5};
  ASSERT_EQ(nrv_send_msg_to_devmon(body, sizeof(body), 0x77), 0);
  ASSERT_EQ(nrv_send_msg_to_devmon(nullptr, 0, 0x78), 0);
  ASSERT_EQ(nrv_send_msg_to_devmon(body, sizeof(body), 0x79), 0);  // still in step after the bare head
  ASSERT_TRUE(fake.wait_for(3, 10s));
  std::vector<DevmonMessage> m = fake.messages();
  EXPECT_EQ(m[0].cmd_type, 0x77u);
  EXPECT_EQ(m[0].seg_num, 1);
  EXPECT_EQ(m[0].body, std::vector<uint8_t>(body, body + 5));
  EXPECT_EQ(m[1].cmd_type, 0x78u);
  EXPECT_EQ(m[1].seg_num, 0);
  EXPECT_TRUE(m[1].body.empty());
  EXPECT_EQ(m[2].cmd_type, 0x79u);
  EXPECT_EQ(nrv_send_msg_to_devmon(nullptr, 3, 0x7a), 1);  // a length without a body
}

// A call of the link made on a thread of its own. However the case ends, a failed assertion among its
// ways out, the thread is joined, let go first by release (which takes away the listener its connection
// waits on): the failure is reported and the cases after it run, where a thread left joinable ends the
// program.
class CallThread {
 public:
  CallThread(std::function<void()> release, std::function<void()> call)
      : release_(std::move(release)), thread_(std::move(call)) {}
  ~CallThread() {
    if (thread_.joinable()) Release();
  }
  CallThread(const CallThread &) = delete;
  CallThread &operator=(const CallThread &) = delete;
  void Join() { thread_.join(); }
  void Release() {
    release_();
    thread_.join();
  }

 private:
  std::function<void()> release_;
  std::thread thread_;
};

// Lets a call go that waits on listener l.
std::function<void()> ShutDown(int l) {
  return [l] { shutdown(l, SHUT_RDWR); };
}

// A descriptor of the case, closed however the case ends.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) close(fd);
  }
};

// The monitor busy for a while accepts the link late: the connect waits for that without the link's
// lock, so its other users are served meanwhile (a switch delivery finds no link and says so at once),
// and the message goes out once the monitor accepts.
TEST_F(SubhealthLink, ALateAcceptHoldsNotTheLinksLock) {
  uint16_t port = 0;
  OwnedFd l{peer_test::ListenAs(geteuid(), &port)};
  ASSERT_GE(l.fd, 0);
  nrv_devmon_set_port(port);
  std::atomic<int> sent{-1};
  CallThread push(ShutDown(l.fd), [&] { sent = nrv_send_msg_to_devmon("0123456789abcdef", 16, 0x44); });
  pollfd queued{l.fd, POLLIN, 0};
  ASSERT_EQ(poll(&queued, 1, 20000), 1) << "no connection came";
  EXPECT_EQ(NotifySubhealthSwitch(0x3c, 1), 1);
  EXPECT_EQ(sent.load(), -1) << "the push ended before the monitor accepted";
  OwnedFd served{peer_test::AcceptAs(geteuid(), l.fd)};
  push.Join();
  EXPECT_EQ(sent.load(), 0);
  ASSERT_GE(served.fd, 0);
  char got[sizeof(nrv_message_head_t) + 16];
  EXPECT_EQ(recv(served.fd, got, sizeof(got), MSG_WAITALL), static_cast<ssize_t>(sizeof(got)));
  EXPECT_EQ(std::string(got + sizeof(nrv_message_head_t), 16), "0123456789abcdef");
}

// The receive time-out each call of the link reads as its own limit (seconds), set in root; the one in
// force before is put back however the case ends, so that later cases wait as long as before.
class RecvTimeOut {
 public:
  explicit RecvTimeOut(const nrv_test::TempRoot &root) : root_(root), before_(net_recv_timeout_seconds()) {}
  ~RecvTimeOut() { Set(before_); }
  RecvTimeOut(const RecvTimeOut &) = delete;
  RecvTimeOut &operator=(const RecvTimeOut &) = delete;
  void Set(int seconds) {
    root_.Write("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg",
                "agent_recv_time_out=" + std::to_string(seconds) + "\n");
    EXPECT_EQ(init_time_out_conf(), 0);
  }

 private:
  const nrv_test::TempRoot &root_;
  int before_;
};

// A call that finds another call's connection waiting for its accept waits for that verdict no longer
// than its own limit, however long the other call's is: it gives up with 1 and says so, while the other
// call still waits and is served once the monitor accepts.
TEST_F(SubhealthLink, ASecondCallWaitsForTheFirstsAcceptNoLongerThanItsOwnLimit) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  RecvTimeOut limit(root);
  limit.Set(60);
  uint16_t port = 0;
  OwnedFd l{peer_test::ListenAs(geteuid(), &port)};
  ASSERT_GE(l.fd, 0);
  nrv_devmon_set_port(port);
  std::atomic<int> first{-1};
  CallThread push(ShutDown(l.fd), [&] { first = nrv_send_msg_to_devmon("0123456789abcdef", 16, 0x44); });
  pollfd queued{l.fd, POLLIN, 0};
  ASSERT_EQ(poll(&queued, 1, 20000), 1) << "no connection came";
  limit.Set(1);
  std::promise<int> second_done;
  std::future<int> second = second_done.get_future();
  CallThread again(ShutDown(l.fd), [&] { second_done.set_value(reconnect_devmon(&g_subscribe_info)); });
  // Far above the second call's own second, far below the first call's minute.
  const bool gave_up = second.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(gave_up) << "the second call still waits for the first one's accept";
  if (gave_up) EXPECT_EQ(second.get(), 1);
  EXPECT_EQ(first.load(), -1) << "the first call ended before the monitor accepted";
  OwnedFd served{peer_test::AcceptAs(geteuid(), l.fd)};
  push.Join();
  again.Join();
  EXPECT_EQ(first.load(), 0);
  oru_write_sub_health_log_to_file();
  const std::string said = root.Read("/var/log/oam/uvo/run/norvane_agent_subhealth.log");
  EXPECT_NE(said.find("another call's connection was not accepted within this call's 1 s"), std::string::npos)
      << said;
}

// Whether a connect to port on 127.0.0.1 is in progress (its SYN sent, no answer yet), awaited up to 20 s.
bool AwaitConnectInProgress(uint16_t port) {
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  const std::string to = socket_table_addr(&lo, sizeof(lo), htons(port));
  constexpr unsigned kSynSent = 0x02;
  const auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    bool found = false;
    (void)socket_table_scan("/proc/net/tcp", [&](const SocketRow &row) {
      found = row.state == kSynSent && to == row.remote;
      return !found;
    });
    if (found) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// A listener whose accept queue is full leaves the link's connect in progress (the kernel drops its SYN).
// Made without the link's lock and judged by the listener it goes to meanwhile: another user's listener
// (one squatting the port) refuses a send such as the key push's at once, well within its limit; behind
// root's (a monitor busy for a while) the call waits, within its limit, while the switch deliveries find
// no link at once and a second call gives up within its own limit.
TEST_F(SubhealthLink, AConnectInProgressIsJudgedByItsListenerAndHoldsNotTheLinksLock) {
  // Skipped without root: a listener of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  RecvTimeOut limit(root);
  const struct Case {
    const char *name;
    uint32_t listener;
    bool refused;  // at once; otherwise waited for until the listener goes
  } cases[] = {
      {"user nobody's listener", 65534, true},
      {"root's listener", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    limit.Set(60);
    auto full = std::make_unique<peer_test::FullListenerAs>(c.listener);
    ASSERT_TRUE(full->ok());
    nrv_devmon_set_port(full->port());
    std::promise<int> push_done;
    std::future<int> push = push_done.get_future();
    CallThread pushing([&] { full.reset(); },
                       [&] { push_done.set_value(nrv_send_msg_to_devmon("0123456789abcdef", 16, 0xF32)); });
    if (c.refused) {
      // Far below the call's own minute.
      ASSERT_EQ(push.wait_for(20s), std::future_status::ready) << "the send still waits for the squatter";
      EXPECT_EQ(push.get(), 1);
      EXPECT_EQ(full->Strangers(), 0) << "the squatter got a connection";
      continue;
    }
    ASSERT_TRUE(AwaitConnectInProgress(full->port()));
    auto notify = std::async(std::launch::async, [] { return NotifySubhealthSwitch(0x3c, 1); });
    EXPECT_EQ(notify.wait_for(20s), std::future_status::ready) << "a switch delivery waits for the connect";
    limit.Set(1);
    auto second = std::async(std::launch::async, [] { return reconnect_devmon(&g_subscribe_info); });
    EXPECT_EQ(second.wait_for(20s), std::future_status::ready) << "a second call waits past its own limit";
    EXPECT_EQ(push.wait_for(0s), std::future_status::timeout) << "the send ended before its limit";
    pushing.Release();  // its listener gone
    EXPECT_EQ(push.get(), 1);
    EXPECT_EQ(notify.get(), 1);
    EXPECT_EQ(second.get(), 1);
  }
}

// Another user's listener on the monitor's port (one whose full queue keeps the connect in progress
// among them) leaves the monitor as absent as no listener: the check says the refusal once, and the
// lines that carry it up, on the management loop's try every 5 s and each key push, once per absence.
TEST_F(SubhealthLink, ARefusedListenerIsSaidOncePerAbsence) {
  // Skipped without root: a listener of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "a full accept queue" : "an accepting listener");
    oru_peer_TEST_reset();
    peer_test::AcceptingListenerAs accepting(65534);
    peer_test::FullListenerAs queue_full(65534);
    ASSERT_TRUE(accepting.ok() && queue_full.ok());
    nrv_devmon_set_port(full ? queue_full.port() : accepting.port());
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(reconnect_devmon(&g_subscribe_info), 1);
      EXPECT_EQ(nrv_send_msg_to_devmon("0123456789abcdef", 16, 0xF32), 1);
    }
    EXPECT_EQ(queue_full.Strangers(), 0) << "the squatter got a connection";
    oru_write_sub_health_log_to_file();
    const std::string said = root.Read("/var/log/oam/uvo/run/norvane_agent_subhealth.log");
    const std::map<std::string, int> sites = nrv_test::FailureSites(said);
    EXPECT_GE(sites.size(), 2u) << said;  // the connect's line and the send's
    for (const auto &[site, n] : sites) EXPECT_EQ(1, n) << site << "\n" << said;
    root.Write("/var/log/oam/uvo/run/norvane_agent_subhealth.log", "");
  }
  oru_peer_TEST_reset();
}

TEST_F(SubhealthLink, QueueDropsBodiesItCannotHoldAndStillAnswersZero) {
  int before = sub_health_refused_events(77);
  std::vector<uint8_t> big((16u << 20) + 1);
  EXPECT_EQ(handle_save_msg(77, big.data(), big.size(), nullptr), 0);
  EXPECT_EQ(handle_save_msg(77, big.data(), 0, nullptr), 0);
  EXPECT_EQ(sub_health_refused_events(77), before + 2);
}

// Setters raising flags on request threads, the management pass delivering them, the fake dropping the
// connection and replies arriving, all at once: the sanitizer build reports any race or use of a closed
// descriptor. Bounded: a fixed number of rounds.
TEST_F(SubhealthLink, SwitchChangesAndReconnectionsRaceReplies) {
  FakeDevmon fake;
  nrv_devmon_set_port(fake.port());
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; !done.load() && i < 20000; ++i) {
      g_subscribe_info.enable_udp_check.store(i & 1);
      g_subscribe_info.enable_udp_check_notify_flag.store(1);
      std::this_thread::yield();
    }
  });
  std::thread sender([&] {
    const uint8_t b[4] = {1, 2, 3, 4};
    for (int i = 0; !done.load() && i < 20000; ++i) (void)nrv_send_msg_to_devmon(b, 4, 0x99);
  });
  std::thread replier([&] {
    for (int i = 0; !done.load() && i < 20000; ++i) (void)fake.reply(0x46, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  });
  for (int round = 0; round < 30; ++round) {
    (void)reconnect_devmon(&g_subscribe_info);
    net_sub_health_notify_switches();
    if (round % 3 == 0) fake.close_connection();
    std::this_thread::sleep_for(2ms);
  }
  done.store(true);
  setter.join();
  sender.join();
  replier.join();
  // The last value always gets through once a pass finds the connection standing.
  g_subscribe_info.enable_udp_check.store(1);
  g_subscribe_info.enable_udp_check_notify_flag.store(1);
  nrv_devmon_close();
  ASSERT_EQ(reconnect_devmon(&g_subscribe_info), 0);
  size_t before = fake.messages().size();
  net_sub_health_notify_switches();
  EXPECT_EQ(Flag(0x54), 0);
  ASSERT_TRUE(fake.wait_for(before + 1, 10s));
}

}  // namespace

TEST(SubhealthHead, SegmentOnlyForBytesPastTheHead) {
  struct Case {
    uint32_t len;
    uint32_t seg_num;
    uint32_t seg_len;
  } cases[] = {{0, 0, 0}, {98, 0, 0}, {99, 1, 1}, {102, 1, 4}, {8618, 1, 8520}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    nrv_message_head_t head;
    memset(&head, 0, sizeof(head));
    net_sub_health_set_head(&head, c.len, 0x911);
    // Copied out: the head is packed.
    uint32_t magic = head.magic, cmd = head.cmd_type, segs = head.seg_num;
    uint32_t seg_type = head.seg_desc[0].type, seg_len = head.seg_desc[0].length;
    EXPECT_EQ(magic, 0x12345678u);
    EXPECT_EQ(cmd, 0x911u);
    EXPECT_EQ(segs, c.seg_num);
    EXPECT_EQ(seg_len, c.seg_len);
    EXPECT_EQ(seg_type, c.seg_num);
  }
}
