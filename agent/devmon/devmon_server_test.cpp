// The loop-back server over real TCP in a network namespace of the test's own, the dispatch thread's
// pass driven by a pump thread of the test.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/agent_epoll.h"
#include "devmon/devmon.h"
#include "devmon/devmon_bounds.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_test_net.h"
#include "devmon/devmon_timer.h"
#include "file_config/oru_user_map_fixture.h"
#include "loop_client/loop_client.h"
#include "peerowner/peer_owner_fixture.h"
#include "utility/oru_list.h"

namespace {

using loop_client::Bytes;
using loop_client::Client;
using loop_client::Head;
using loop_client::Message;

constexpr uint16_t kPort = 5555;

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

class DevmonServer : public testing::Test {
 protected:
  // One server per process, as in the agent: its family is the first case's.
  static bool Start(int family) {
    static int started = -1;
    if (started == -1) {
      if (!devmon_test::OwnNetworkNamespace()) return false;
      devmon_test::RaiseFileLimit(8192);
      g_agent_sys_val.cluster_ip_family = family;
      g_devmon_loop_port = kPort;
      if (nrv_init_sub_health_ctrl(&g_sub_health_ctrl) != 0 || InitServerSocket() != 0) return false;
      started = family;
    }
    return started == family;
  }
  void SetUp() override {
    // The server binds its fixed port in a network namespace of the case's own (root only), and the
    // agent keeps one server per process: without root, or when one process runs cases of both families
    // (ctest runs each family's suite in a process of its own), the case cannot run and says so.
    if (!Start(Family())) GTEST_SKIP() << "needs root for a network namespace, or another family's server runs";
    g_agent_sys_val.storage_ip_family = 0;
    g_devmon_peer_users.clear();
    devmon_switches_reset();
    devmon_osd_info_clear();
    pump_.Start();
  }
  void TearDown() override { pump_.Stop(); }
  virtual int Family() const { return 0; }
  bool v6() const { return Family() == 1; }
  std::unique_ptr<Client> Connected(int timeout_ms = 5000) {
    auto c = std::make_unique<Client>();
    EXPECT_TRUE(c->Connect(v6(), kPort, timeout_ms));
    return c;
  }
  static std::string OsdBody(uint32_t nid, const std::string &esn) {
    std::string body = U32(nid) + U32(6000);
    in_addr a{};
    inet_pton(AF_INET, "10.1.2.3", &a);
    body += U32(a.s_addr) + U32(0);
    std::string e = esn;
    e.resize(64, '\0');
    // The IPv4 form ends at 80 bytes; the IPv6 form holds its ESN at 136, so one body serves both.
    body += e;
    body.resize(136, '\0');
    return body + e;
  }
  // An OSD record round trip: the answer shows that everything sent before it was served.
  static bool Sync(Client *c, uint32_t nid = 1, const std::string &esn = "sync") {
    if (!c->Send(Bytes(Head(DEVMON_CMD_OSD_INFO, 0, 9), {OsdBody(nid, esn)}))) return false;
    Message m;
    return c->Read(&m) && +m.head.cmd_type == DEVMON_CMD_OSD_INFO_RSP;
  }
  devmon_test::Pump pump_;
};

TEST_F(DevmonServer, NegotiationIsAnsweredOnce) {
  struct Case {
    uint8_t net_point;
    uint8_t answer;
  };
  const Case cases[] = {{23, 23}, {19, 19}, {200, 19}, {0, 19}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.net_point);
    auto client = Connected();
    Message ack;
    ASSERT_TRUE(client->Negotiate(0x10203, c.net_point, &ack, 14));
    EXPECT_EQ(+ack.head.magic, NRV_MSG_MAGIC);
    EXPECT_EQ(+ack.head.version, 5u);
    EXPECT_EQ(+ack.head.cmd_type, DEVMON_CMD_NEGO_ACK);
    EXPECT_EQ(+ack.head.src_nid, 0x90005u);
    EXPECT_EQ(+ack.head.dst_nid, 0x10203u);
    EXPECT_EQ(+ack.head.dst_mid, 14);
    EXPECT_EQ(+ack.head.net_point, c.answer);
    EXPECT_EQ(+ack.head.handle_id, 0xFFFF);
    EXPECT_EQ(+ack.head.seg_num, 0);
    // A second negotiation on the connection gets no answer; the connection stays in use.
    ASSERT_TRUE(client->Send(Bytes(Head(DEVMON_CMD_NEGO, 5), {})));
    ASSERT_TRUE(Sync(client.get()));
  }
}

TEST_F(DevmonServer, SwitchMessages) {
  struct Case {
    uint32_t code;
    std::atomic<int> *sw;
  };
  const Case cases[] = {{0x2c, &g_sub_health_switch}, {0x54, &g_udp_check_switch},  {0x56, &g_conn_detect_switch},
                        {0x3c, &g_local_drop_switch}, {0x3e, &g_nic_down_switch},   {0x50, &g_speed_down_switch},
                        {0x3a, &g_pfc_storm_switch},  {0x3b, &g_pause_storm_switch}};
  auto client = Connected();
  ASSERT_TRUE(client->Negotiate(1, 19));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    struct Step {
      std::vector<std::string> segs;
      int want;
    };
    const Step steps[] = {
        {{U32(2)}, 0},               // any value but 1 is off
        {{U32(1)}, 1},
        {{U32(0)}, 0},
        {{std::string("\x01\x00\x00", 3)}, 0},  // shorter than 4 bytes: refused, unchanged
        {{}, 0},                     // no body: refused
        {{U32(1) + "extra"}, 1},
        {{U32(0xFFFFFFFFu)}, 0},
    };
    for (const Step &s : steps) {
      ASSERT_TRUE(client->Send(Bytes(Head(c.code), s.segs)));
      ASSERT_TRUE(Sync(client.get()));
      EXPECT_EQ(c.sw->load(), s.want);
    }
  }
  // Turning sub-health on pushes link states (devices marked for checking: none here) and opens it.
  g_sub_health_switch = 0;
  ASSERT_TRUE(client->Send(Bytes(Head(0x2c), {U32(1)})));
  ASSERT_TRUE(Sync(client.get()));
  EXPECT_EQ(g_sub_health_switch.load(), 1);
}

// Pairs of distinct addresses, never sent before: each one a new link.
uint32_t g_next_pair = 0;
std::string PairsV4(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t k = ++g_next_pair;
    unsigned char pair[8] = {10, 1, static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(k),
                             10, 2, static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(k)};
    out.append(reinterpret_cast<const char *>(pair), sizeof(pair));
  }
  return out;
}
std::string PairsV6(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t k = ++g_next_pair;
    std::string pair(128, '\0');
    std::string l = "fd00::1:" + std::to_string(k);
    std::string r = "fd00::2:" + std::to_string(k);
    memcpy(&pair[4], l.data(), l.size());
    memcpy(&pair[68], r.data(), r.size());
    out += pair;
  }
  return out;
}
std::string SubscribeV4(uint32_t version, uint32_t cnt, size_t pairs_sent, uint8_t plane = 0) {
  std::string b(149, '\0');
  b[8] = static_cast<char>(plane);
  memcpy(&b[9], &version, 4);
  memcpy(&b[145], &cnt, 4);
  return b + PairsV4(pairs_sent);
}
std::string SubscribeV6(uint32_t version, uint32_t cnt, size_t pairs_sent) {
  std::string b(269, '\0');
  memcpy(&b[129], &version, 4);
  memcpy(&b[265], &cnt, 4);
  return b + PairsV6(pairs_sent);
}

int LinkCount() {
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  return g_sub_health_ctrl.map_iv4l->size;
}

TEST_F(DevmonServer, LinkSubscriptionsNeverReadPastTheBody) {
  struct Case {
    const char *what;
    int family;
    std::string body;
    bool switch_on;
    int links;  // links the subscription adds
  };
  const Case cases[] = {
      {"v1 one pair", 0, SubscribeV4(1, 0, 1), true, 1},
      {"v2 three pairs", 0, SubscribeV4(2, 3, 3), true, 3},
      {"v2 zero pairs", 0, SubscribeV4(2, 0, 0), true, 0},
      {"v2 count past the body", 0, SubscribeV4(2, 4, 3), true, 0},
      {"v2 huge count", 0, SubscribeV4(2, 0xFFFFFFFFu, 1), true, 0},
      {"v1 without its pair", 0, SubscribeV4(1, 0, 0), true, 0},
      {"fixed part cut", 0, SubscribeV4(2, 0, 0).substr(0, 148), true, 0},
      {"unknown version", 0, SubscribeV4(3, 0, 1), true, 0},
      {"switch off", 0, SubscribeV4(1, 0, 1), false, 0},
      {"v6 two pairs", 1, SubscribeV6(2, 2, 2), true, 2},
      {"v6 1024 pairs", 1, SubscribeV6(2, 1024, 1024), true, 1024},
      {"v6 1025 pairs", 1, SubscribeV6(2, 1025, 1025), true, 0},
      {"v6 count past the body", 1, SubscribeV6(2, 2, 1), true, 0},
  };
  g_agent_sys_val.storage_ip_num = 2;  // a plane of several addresses: links get bond mode 8
  auto client = Connected();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_agent_sys_val.storage_ip_family = c.family;
    g_sub_health_switch = c.switch_on ? 1 : 0;
    int before = LinkCount();
    ASSERT_TRUE(client->Send(Bytes(Head(DEVMON_CMD_SUBSCRIBE), {c.body})));
    ASSERT_TRUE(Sync(client.get()));
    EXPECT_EQ(LinkCount() - before, c.links);
  }
  g_agent_sys_val.storage_ip_num = 0;
}

TEST_F(DevmonServer, OsdRecordsOnePerEsnAnsweredDone) {
  auto client = Connected();
  ASSERT_TRUE(client->Send(Bytes(Head(DEVMON_CMD_OSD_INFO, 0, 33), {OsdBody(11, "ESN-A")})));
  Message m;
  ASSERT_TRUE(client->Read(&m));
  EXPECT_EQ(+m.head.cmd_type, DEVMON_CMD_OSD_INFO_RSP);
  EXPECT_EQ(+m.head.net_point, 19);
  EXPECT_EQ(+m.head.dst_mid, 33);
  ASSERT_EQ(m.segs.size(), 1u);
  EXPECT_EQ(+m.head.seg_desc[0].type, 1u);
  EXPECT_EQ(m.segs[0], std::string("done") + std::string(28, '\0'));
  ASSERT_TRUE(Sync(client.get(), 12, "ESN-B"));
  ASSERT_TRUE(Sync(client.get(), 13, "ESN-A"));  // replaces the first
  // An ESN filling all 64 bytes stays terminated.
  ASSERT_TRUE(Sync(client.get(), 14, std::string(64, 'Z')));
  std::vector<osd_ip_info_v42> list = devmon_osd_info_snapshot();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].esn, "ESN-B");
  EXPECT_EQ(list[1].nid, 13u);
  EXPECT_STREQ(list[1].ip, "10.1.2.3");
  EXPECT_STREQ(list[1].name, "OSD");
  EXPECT_EQ(list[1].port, 6000u);
  EXPECT_EQ(strlen(list[2].esn), 63u);
  // A body too short for its ESN is not filed and not answered; the connection stays.
  ASSERT_TRUE(client->Send(Bytes(Head(DEVMON_CMD_OSD_INFO), {OsdBody(15, "X").substr(0, 70)})));
  ASSERT_TRUE(Sync(client.get(), 16, "ESN-C"));
  EXPECT_EQ(devmon_osd_info_snapshot().size(), 4u);
}

TEST_F(DevmonServer, MessageSplitAtEveryByte) {
  auto client = Connected();
  std::string msg = Bytes(Head(DEVMON_CMD_OSD_INFO, 0, 9), {OsdBody(21, "split")});
  for (size_t cut = 1; cut < msg.size(); ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(client->Send(msg, {cut}));
    Message m;
    ASSERT_TRUE(client->Read(&m));
    ASSERT_EQ(+m.head.cmd_type, DEVMON_CMD_OSD_INFO_RSP);
  }
  // Two messages in one write are both served, one per readable event.
  ASSERT_TRUE(client->Send(msg + msg));
  Message a, b;
  ASSERT_TRUE(client->Read(&a));
  ASSERT_TRUE(client->Read(&b));
}

TEST_F(DevmonServer, MalformedMessagesNeitherCrashNorWedge) {
  struct Case {
    const char *what;
    std::string bytes;
    bool closed;  // the server closes the connection
  };
  nrv_message_head_t bad_magic = Head(DEVMON_CMD_NEGO);
  bad_magic.magic = 0x87654321;
  nrv_message_head_t five = Head(0x2c);
  five.seg_num = 5;
  nrv_message_head_t too_long = Head(0x77);
  too_long.seg_num = 1;
  too_long.seg_desc[0].length = 0x1400001;
  nrv_message_head_t zero_seg = Head(0x2c);
  zero_seg.seg_num = 2;
  zero_seg.seg_desc[0].length = 4;
  zero_seg.seg_desc[1].length = 0;
  nrv_message_head_t unknown = Head(0x12345);
  const Case cases[] = {
      {"bad magic", std::string(reinterpret_cast<char *>(&bad_magic), 98), true},
      {"five segments", std::string(reinterpret_cast<char *>(&five), 98), true},
      {"segment over 20 MiB", std::string(reinterpret_cast<char *>(&too_long), 98), true},
      // Read to its end and discarded: the switch message does not act, the stream stays in step.
      {"zero-length segment", std::string(reinterpret_cast<char *>(&zero_seg), 98) + U32(0), false},
      {"unknown code", Bytes(unknown, {"body"}), false},
      {"no body for a switch", Bytes(Head(0x2c), {}), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto client = Connected();
    ASSERT_TRUE(client->Send(c.bytes));
    if (c.closed) {
      EXPECT_TRUE(client->WaitClosed());
    } else {
      ASSERT_TRUE(Sync(client.get()));
      EXPECT_EQ(g_sub_health_switch.load(), 1);
    }
  }
  // The server still serves.
  auto client = Connected();
  EXPECT_TRUE(client->Negotiate(3, 19));
}

// Sends a 20 MiB segment through the loop-back (about a second with the sanitizers).
TEST_F(DevmonServer, SegmentOfExactlyTwentyMebibytesPasses) {
  auto client = Connected(30000);
  std::string big(0x1400000, 'b');
  ASSERT_TRUE(client->Send(Bytes(Head(0x7777), {big})));
  EXPECT_TRUE(client->Negotiate(4, 19));  // dropped as unknown, and the stream is in step
}

TEST_F(DevmonServer, HalfCloseServesWhatWasSentThenCloses) {
  auto client = Connected();
  ASSERT_TRUE(client->Send(Bytes(Head(DEVMON_CMD_NEGO, 8), {}) + Bytes(Head(0x50), {U32(0)}) +
                           Bytes(Head(DEVMON_CMD_OSD_INFO, 0, 5), {OsdBody(31, "half")})));
  client->HalfClose();
  Message ack, done;
  ASSERT_TRUE(client->Read(&ack));
  EXPECT_EQ(+ack.head.cmd_type, DEVMON_CMD_NEGO_ACK);
  ASSERT_TRUE(client->Read(&done));
  EXPECT_EQ(+done.head.cmd_type, DEVMON_CMD_OSD_INFO_RSP);
  EXPECT_EQ(g_speed_down_switch.load(), 0);
  EXPECT_TRUE(client->WaitClosed());
}

TEST_F(DevmonServer, SlowReaderGetsEveryAnswerInOrder) {
  auto client = Connected(30000);
  constexpr int kCount = 6000;  // about 800 KB of answers: more than the socket buffers hold
  std::string burst;
  for (int i = 0; i < kCount; ++i) burst += Bytes(Head(DEVMON_CMD_OSD_INFO, 0, static_cast<uint8_t>(i)), {OsdBody(1, "slow")});
  std::thread writer([&] { EXPECT_TRUE(client->Send(burst)); });
  // Read nothing until the writer is done: the server keeps its answers queued meanwhile.
  writer.join();
  for (int i = 0; i < kCount; ++i) {
    Message m;
    ASSERT_TRUE(client->Read(&m)) << i;
    ASSERT_EQ(+m.head.dst_mid, static_cast<uint8_t>(i));
  }
}

// Root's clients up to the port's bound are all served; the next one is closed, and a place given back is
// taken again.
TEST_F(DevmonServer, ClientsUpToTheBoundAreServed) {
  auto probe = Connected();
  ASSERT_TRUE(Sync(probe.get()));  // the hang-ups of earlier cases' clients are handled before it
  pump_.Stop();
  const int room = static_cast<int>(DEVMON_MAX_CONNS - devmon_conn_open());
  pump_.Start();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < room; ++i) {
    clients.push_back(Connected());
    ASSERT_TRUE(clients.back()->Send(Bytes(Head(DEVMON_CMD_NEGO, static_cast<uint32_t>(i)), {})));
  }
  for (int i = 0; i < room; ++i) {
    Message ack;
    ASSERT_TRUE(clients[i]->Read(&ack)) << i;
    EXPECT_EQ(+ack.head.dst_nid, static_cast<uint32_t>(i));
  }
  auto over = Connected();
  EXPECT_TRUE(over->WaitClosed());
  clients.back()->Close();
  ASSERT_TRUE(Sync(probe.get()));
  auto again = Connected();
  EXPECT_TRUE(again->Negotiate(7, 19));
}

// One map user holds at most its share of the port: the rest of its connections are closed at once, and
// root is served beside them.
TEST_F(DevmonServer, AMapUserHoldsAtMostItsShare) {
  passwd *pw = getpwnam("nobody");
  // Skipped without root: a peer of user nobody: only root can make a socket of it, and the node must have it.
  if (pw == nullptr || geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
  oru_test::LoadUserMap("/opt/b.sh=nobody\n");
  auto probe = Connected();
  ASSERT_TRUE(Sync(probe.get()));  // earlier cases' peers of nobody are closed before it
  constexpr int kShare = (DEVMON_MAX_CONNS - DEVMON_CONN_RESERVE) * DEVMON_PEER_SHARE / 100;
  std::vector<int> fds;
  for (int i = 0; i < kShare + 8; ++i) {
    const int fd = peer_test::ConnectAs(pw->pw_uid, kPort);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  // Accepted in the order they came: root's answer comes after every one of them was judged.
  auto root = Connected();
  ASSERT_TRUE(root->Negotiate(9, 19));
  int open = 0;
  for (int fd : fds) {
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) ++open;
    close(fd);
  }
  EXPECT_EQ(kShare, open);
  oru_test::LoadUserMap("");
  EXPECT_TRUE(Sync(root.get()));
}

// The monitor's connections take no descriptor the management ports' event table registers, when the
// descriptor limit leaves room above it.
TEST_F(DevmonServer, ConnectionsLieAboveTheEventTable) {
  devmon_test::RaiseFileLimit(EV_MAX_FD + 256);
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // Skipped where the hard descriptor limit cannot be raised past the event table (an unprivileged run
  // under a low limit): there is no room above it to move a connection to. CI runs as root and raises it.
  if (rl.rlim_cur < static_cast<rlim_t>(EV_MAX_FD) + 256) GTEST_SKIP() << "the descriptor limit leaves no room above the event table";
  auto client = Connected();
  ASSERT_TRUE(client->Negotiate(11, 19));
  sockaddr_storage own{};
  socklen_t len = sizeof(own);
  ASSERT_EQ(0, getsockname(client->fd(), reinterpret_cast<sockaddr *>(&own), &len));
  pump_.Stop();
  int server_fd = -1;
  for (const auto &[fd, cn] : g_sub_health_ctrl.map_cn->table) {
    sockaddr_storage peer{};
    socklen_t plen = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) == 0 && plen == len && memcmp(&peer, &own, len) == 0) {
      server_fd = fd;
    }
  }
  pump_.Start();
  EXPECT_GE(server_fd, EV_MAX_FD);
}

// At the agent's end no recheck is handed to the dispatch thread any more.
TEST_F(DevmonServer, NoRecheckIsQueuedAfterTheEnd) {
  auto queued = [] {
    std::lock_guard<std::mutex> lk(g_sub_health_ctrl.sub_health_event_lock);
    size_t n = 0;
    list_head_t *pos;
    list_for_each(pos, &g_sub_health_ctrl.sub_health_event_q) ++n;
    return n;
  };
  pump_.Stop();
  const size_t before = queued();
  devmon_serving_end();
  devmon_peers_recheck();
  const size_t after = queued();
  devmon_note_serving();
  pump_.Start();
  EXPECT_EQ(before, after);
}

// A child process as the given user connects and negotiates; its exit status tells what it saw:
// 0 answered, 1 closed without answer, 2 neither, 3 set-up failed.
int AsUser(uid_t uid, gid_t gid, bool v6) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
    Client c;
    if (!c.Connect(v6, kPort, 5000)) _exit(3);
    if (!c.Send(Bytes(Head(DEVMON_CMD_NEGO, 1), {}))) _exit(1);
    Message m;
    if (c.Read(&m)) _exit(0);
    _exit(c.WaitClosed() ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST_F(DevmonServer, OnlyTheServiceUsersMayUseThePort) {
  passwd *pw = getpwnam("nobody");
  // Connecting as another user needs root to switch to it and a user "nobody" to switch to; CI runs as
  // root on Debian, which has that user.
  if (pw == nullptr || geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
  EXPECT_EQ(AsUser(pw->pw_uid, pw->pw_gid, v6()), 1);
  g_devmon_peer_users = {"nobody"};
  EXPECT_EQ(AsUser(pw->pw_uid, pw->pw_gid, v6()), 0);
  g_devmon_peer_users.clear();
  EXPECT_EQ(AsUser(0, 0, v6()), 0);
  // A user of the script user map, as loaded and reloaded.
  oru_test::LoadUserMap("/opt/b.sh=nobody\n");
  EXPECT_EQ(AsUser(pw->pw_uid, pw->pw_gid, v6()), 0);
  oru_test::LoadUserMap("");
  EXPECT_EQ(AsUser(pw->pw_uid, pw->pw_gid, v6()), 1);
}

// A peer of a user the script user map stops naming is closed once the port checks its peers again (the
// agent has it checked whenever a user leaves the admitted set); root's stays.
TEST_F(DevmonServer, APeerOfAUserNoLongerAdmittedIsClosed) {
  passwd *pw = getpwnam("nobody");
  // Skipped without root: a peer of user nobody: only root can setuid to it, and the node must have it (CI runs as root).
  if (pw == nullptr || geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
  oru_test::LoadUserMap("/opt/b.sh=nobody\n");
  const int fd = peer_test::ConnectAs(pw->pw_uid, kPort);
  ASSERT_GE(fd, 0);
  const std::string nego = Bytes(Head(DEVMON_CMD_NEGO, 1), {});
  ASSERT_EQ(static_cast<ssize_t>(nego.size()), send(fd, nego.data(), nego.size(), MSG_NOSIGNAL));
  auto root = Connected();
  ASSERT_TRUE(root->Negotiate(9, 19));
  // The acknowledgement shows the peer was taken.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 5000));
  char buf[4096];
  ASSERT_GT(recv(fd, buf, sizeof(buf), 0), 0);
  oru_test::LoadUserMap("");
  devmon_peers_recheck();
  ASSERT_EQ(1, poll(&p, 1, 5000)) << "the peer of a user no longer admitted stays";
  ssize_t n;
  while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) {
  }
  EXPECT_EQ(0, n);
  close(fd);
  EXPECT_TRUE(Sync(root.get()));
}

TEST_F(DevmonServer, ClosedConnectionsAreFreedAfterTheirDelay) {
  auto client = Connected();
  ASSERT_TRUE(client->Negotiate(9, 19));
  // Answers queued to a closed peer are freed with its connection (the sanitizers check the frees).
  ASSERT_TRUE(client->Send(Bytes(Head(DEVMON_CMD_OSD_INFO), {OsdBody(1, "gone")})));
  client->Close();
  auto other = Connected();
  ASSERT_TRUE(Sync(other.get()));
  pump_.Stop();
  size_t waiting = 0;
  list_head_t *pos;
  list_for_each(pos, &g_sub_health_ctrl.delay_release_list) ++waiting;
  EXPECT_GE(waiting, 1u);
  // Not yet due: a pass now keeps them.
  nrv_check_delay_release_conn(&g_sub_health_ctrl);
  size_t after = 0;
  list_for_each(pos, &g_sub_health_ctrl.delay_release_list) ++after;
  EXPECT_GE(after, 1u);
  pump_.Start();
}

class DevmonServerV6 : public DevmonServer {
 protected:
  int Family() const override { return 1; }
};

TEST_F(DevmonServerV6, NegotiatesOnTheIpv6LoopBack) {
  auto client = Connected();
  Message ack;
  ASSERT_TRUE(client->Negotiate(0x777, 23, &ack));
  EXPECT_EQ(+ack.head.net_point, 23);
  passwd *pw = getpwnam("nobody");
  if (pw != nullptr) {
    EXPECT_EQ(AsUser(pw->pw_uid, pw->pw_gid, true), 1);
  }
}

// Clients come and go while timers are created, fire and are deleted on the timer thread.
TEST_F(DevmonServer, ClientsComeAndGoWhileTimersFire) {
  ASSERT_EQ(devmon_timer_initialize(), 0);
  static std::atomic<int> fired{0};
  std::atomic<bool> stop{false};
  // The timer thread's passes on the real clock, stopped with the test.
  std::thread ticker([&] {
    while (!stop.load()) {
      devmon_timer_tick_trig();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::thread timers([&] {
    while (!stop.load()) {
      nrv_u32 id;
      if (devmon_timer_create([](nrv_u32) { return ++fired, 0; }, 100, DEVMON_TIMER_MODE_PERIODIC, &id) == 0) {
        std::this_thread::yield();
        devmon_timer_delete(id);
      }
    }
  });
  nrv_u32 steady;
  ASSERT_EQ(devmon_timer_create([](nrv_u32) { return ++fired, 0; }, 100, DEVMON_TIMER_MODE_PERIODIC, &steady), 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([this, w] {
      for (int i = 0; i < 50; ++i) {
        Client c;
        if (!c.Connect(v6(), kPort, 5000)) continue;
        c.Send(Bytes(Head(DEVMON_CMD_NEGO, static_cast<uint32_t>(w)), {}));
        if (i % 3 == 0) {
          Message m;
          c.Read(&m);
        }
        if (i % 5 == 0) c.Send(std::string(40, 'x'));  // a partial head left behind
      }
    });
  }
  for (std::thread &t : workers) t.join();
  // The steady timer keeps firing through it all.
  int seen = fired.load();
  for (int i = 0; i < 500 && fired.load() < seen + 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(fired.load(), seen + 3);
  stop = true;
  timers.join();
  ticker.join();
  devmon_timer_delete(steady);
  auto client = Connected();
  EXPECT_TRUE(client->Negotiate(5, 19));
}

}  // namespace
