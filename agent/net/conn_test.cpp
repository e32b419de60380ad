#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/oru_time_out.h"
#include "net/agent_net_conn.h"
#include "net/net_test_support.h"
#include "peerowner/peer_owner_fixture.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "utility/oru_peer_state.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageHandshake;
using std::chrono::seconds;

// Only command 2 with the magic passes; the head sent carries the node's ids, and the MDC's carries
// the time.
TEST(Negotiation, OnlyAProperAckPasses) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  struct Case {
    const char *name;
    StorageHandshake::Mode mode;
    int node_type;
    int want;
    uint8_t dst_mid;
    uint32_t dst_nid;
  };
  const Case cases[] = {
      {"vbs ack", StorageHandshake::Mode::kAck, 2, 0, 14, (2u << 16) | 7},
      {"vfs ack", StorageHandshake::Mode::kAck, 3, 0, 24, (3u << 16) | 7},
      {"kvs ack", StorageHandshake::Mode::kAck, 4, 0, 20, (4u << 16) | 7},
      {"mdc ack", StorageHandshake::Mode::kAck, 0, 0, 8, 7},
      {"osd alarm query", StorageHandshake::Mode::kAck, 1, 0, 45, (1u << 16) | 7},
      {"dgw", StorageHandshake::Mode::kAck, 0xD0006, 0, 45, 0xD0006},
      {"command 2 with a wrong magic", StorageHandshake::Mode::kWrongMagic, 2, -1, 14, (2u << 16) | 7},
      {"command 27", StorageHandshake::Mode::kUnsupported, 2, -1, 14, (2u << 16) | 7},
      {"another command", StorageHandshake::Mode::kWrongCmd, 2, -1, 14, (2u << 16) | 7},
      {"closed without ack", StorageHandshake::Mode::kClose, 2, -1, 14, (2u << 16) | 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeStorage fake;
    ASSERT_TRUE(fake.ok());
    fake.SetHandshake({c.mode});
    int fd = -1;
    time_t before = time(nullptr);
    EXPECT_EQ(init_net_conn("127.0.0.1", fake.port(), 7, &fd, c.node_type, 0x90011), c.want);
    time_t after = time(nullptr);
    EXPECT_EQ(fd >= 0, c.want == 0);
    if (fd >= 0) close_node_connect(fd);
    auto msgs = fake.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    const auto &h = msgs[0].head;
    EXPECT_TRUE(msgs[0].handshake);
    EXPECT_EQ(+h.cmd_type, 1u);
    EXPECT_EQ(+h.magic, 0x12345678u);
    EXPECT_EQ(+h.src_nid, 0x90011u);
    EXPECT_EQ(+h.src_mid, 200);
    EXPECT_EQ(+h.dst_mid, c.dst_mid);
    EXPECT_EQ(+h.dst_nid, c.dst_nid);
    if (c.node_type == 0) {
      EXPECT_GE(+h.request_id, static_cast<uint64_t>(before));
      EXPECT_LE(+h.request_id, static_cast<uint64_t>(after));
    } else {
      EXPECT_EQ(+h.request_id, 0u);
    }
  }
}

TEST(Negotiation, TimeLimitedAndNamedVbsVariants) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  FakeStorage fake;
  ASSERT_TRUE(fake.ok());
  process_net_info info{5, 15, 0, 0x90020};
  int fd = -1;
  ASSERT_EQ(init_net_conn_with_timeout("127.0.0.1", fake.port(), 3, &fd, &info), 0);
  close_node_connect(fd);
  fd = -1;
  ASSERT_EQ(init_vbs_conn("127.0.0.1", fake.port(), 4, &fd), 0);
  close_node_connect(fd);
  auto msgs = fake.Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(+msgs[0].head.request_id, 0u);  // untimed MDC only carries the time
  EXPECT_EQ(+msgs[0].head.src_nid, 0x90020u);
  EXPECT_EQ(+msgs[0].head.dst_mid, 8);
  EXPECT_EQ(+msgs[1].head.src_nid, 0x90009u);
  EXPECT_EQ(+msgs[1].head.dst_mid, 22);
  EXPECT_EQ(+msgs[1].head.dst_nid, (2u << 16) | 4);

  fake.SetHandshake({StorageHandshake::Mode::kWrongMagic});
  fd = -1;
  EXPECT_EQ(init_net_conn_with_timeout("127.0.0.1", fake.port(), 3, &fd, &info), -1);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(init_vbs_conn("127.0.0.1", fake.port(), 4, &fd), -1);
}

// A peer that never acks: the handshake ends by the receive time-out (one second here, with three
// retries of the read: about four seconds).
TEST(Negotiation, SilentPeerEndsByTheReceiveTimeOut) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  FakeStorage fake;
  ASSERT_TRUE(fake.ok());
  fake.SetHandshake({StorageHandshake::Mode::kSilent});
  int fd = -1;
  EXPECT_EQ(init_net_conn("127.0.0.1", fake.port(), 1, &fd, 2, 0x90011), -1);
  EXPECT_EQ(fd, -1);
}

TEST(Negotiation, WorksOnIpv6LoopBack) {
  net_test::NetRoot root(IP_FAMILY_IPV6);
  ASSERT_TRUE(root.ok());
  FakeStorage fake(AF_INET6);
  // A container may have no IPv6 loop-back; the IPv4 cases above cover the same handshake.
  if (!fake.ok()) GTEST_SKIP() << "no IPv6 loop-back on this machine";
  int fd = -1;
  ASSERT_EQ(init_net_conn("::1", fake.port(), 1, &fd, 2, 0x90011), 0);
  close_node_connect(fd);
  EXPECT_EQ(init_net_conn("127.0.0.1", fake.port(), 1, &fd, 2, 0x90011), -1);  // not of the family
}

TEST(Connections, KeptDescriptorsAreReusedOnlyWhileAlive) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  FakeStorage fake;
  ASSERT_TRUE(fake.ok());
  int fd = -1;
  ASSERT_EQ(init_net_conn("127.0.0.1", fake.port(), 1, &fd, 2, 0x90011), 0);
  int kept = fd;
  ASSERT_EQ(init_net_conn("127.0.0.1", fake.port(), 1, &fd, 2, 0x90011), 0);
  EXPECT_EQ(fd, kept);
  EXPECT_EQ(fake.Connections(), 1u);

  // Unread data counts as alive, and stays in the socket.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  EXPECT_EQ(is_live_connection(sv[0]), 0);
  char c = 0;
  EXPECT_EQ(read(sv[0], &c, 1), 1);
  close(sv[1]);
  EXPECT_EQ(is_live_connection(sv[0]), -1);  // closed by the peer
  close(sv[0]);
  EXPECT_EQ(is_live_connection(-1), -1);

  // The fake goes away: the kept descriptor is dead and replaced by a new negotiated one.
  FakeStorage other;
  ASSERT_TRUE(other.ok());
  fake.Stop();
  ASSERT_TRUE(fake.WaitForClosed(1, seconds(10)));
  ASSERT_EQ(init_net_conn("127.0.0.1", other.port(), 1, &fd, 2, 0x90011), 0);
  EXPECT_EQ(other.Connections(), 1u);
  close_node_connect(fd);
}

int g_next_port = 0;
int g_next_calls = 0;
int NextVfs(int *port, uint32_t *nid) {
  ++g_next_calls;
  if (g_next_port == 0) return -1;
  *port = g_next_port;
  *nid = 9;
  return 0;
}

// The refused port the cases name: a connect to it is refused, and no other socket can take it while
// a case holds it. A port bound and let go instead is the kernel's to give again: the next bind to
// port 0 (a fake server the case starts next, another program's) may get it and answer there. One
// shared with a server is served while the server listens, and refused again once it stops.
TEST(Connections, TheRefusedPortOfACaseStaysRefusedWhileItIsHeld) {
  // errno of a connect to a, 0 when it connects.
  auto connect_errno = [](const sockaddr_in &a) {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    errno = 0;
    const int err = c < 0 || connect(c, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 ? errno : 0;
    if (c >= 0) close(c);
    return err;
  };
  // A socket bound at a (the socket option set unless 0), or -1 with errno.
  auto bound_at = [](const sockaddr_in &a, int option) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0 && (option == 0 || setsockopt(fd, SOL_SOCKET, option, &one, sizeof one) == 0) &&
        bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) {
      return fd;
    }
    const int err = errno;
    if (fd >= 0) close(fd);
    errno = err;
    return -1;
  };
  struct Case {
    const char *name;
    const char *ip;
    int server_option;  // the option of the server that shares the port; 0: not shared
  };
  const Case cases[] = {
      {"on 127.0.0.1", "127.0.0.1", 0},
      {"on the stand-in manager's 127.0.0.2", "127.0.0.2", 0},
      {"shared with a server that sets SO_REUSEPORT", "127.0.0.1", SO_REUSEPORT},
      {"shared with a server that sets SO_REUSEADDR", "127.0.0.1", SO_REUSEADDR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NrvRefusedPort refused(c.ip, c.server_option != 0);
    ASSERT_GT(refused.port(), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, c.ip, &a.sin_addr), 1);
    a.sin_port = htons(static_cast<uint16_t>(refused.port()));
    EXPECT_EQ(connect_errno(a), ECONNREFUSED);
    errno = 0;
    const int taker = bound_at(a, 0);
    EXPECT_LT(taker, 0) << "another socket took the held port";
    EXPECT_EQ(errno, EADDRINUSE);
    if (taker >= 0) close(taker);
    if (c.server_option == 0) continue;
    const int server = bound_at(a, c.server_option);
    ASSERT_GE(server, 0) << strerror(errno);
    ASSERT_EQ(listen(server, 4), 0);
    EXPECT_EQ(connect_errno(a), 0) << "the server's listener";
    close(server);
    EXPECT_EQ(connect_errno(a), ECONNREFUSED) << "the server stopped";
  }
}

TEST(Connections, FailedConnectsAndVfsFailover) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  NrvRefusedPort refused;
  const int dead = refused.port();
  ASSERT_GT(dead, 0);
  int fd = -1;
  EXPECT_EQ(init_net_conn("127.0.0.1", dead, 1, &fd, 2, 0x90011), -1);
  EXPECT_EQ(init_net_conn("127.0.0.1", dead, 1, nullptr, 2, 0x90011), -1);

  FakeStorage vfs;
  ASSERT_TRUE(vfs.ok());
  g_net_next_vfs = NextVfs;
  g_next_port = vfs.port();
  g_next_calls = 0;
  ASSERT_EQ(init_net_conn("127.0.0.1", dead, 1, &fd, 3, 0x90011), 0);
  EXPECT_EQ(g_next_calls, 1);
  ASSERT_EQ(vfs.Messages().size(), 1u);
  EXPECT_EQ(+vfs.Messages()[0].head.dst_nid, (3u << 16) | 9);
  close_node_connect(fd);

  g_next_port = 0;  // no other VFS runs: the attempt ends at once
  g_next_calls = 0;
  fd = -1;
  EXPECT_EQ(init_net_conn("127.0.0.1", dead, 1, &fd, 3, 0x90011), -1);
  EXPECT_EQ(g_next_calls, 1);
  g_net_next_vfs = nullptr;
}

// A storage process's port left free is anyone's: a connection another user holds gets neither the
// negotiation nor a request, by either connect, whether it waits on that user's listener or that user
// accepted it on root's; root's storage process gets them as before.
TEST(Connections, NoConnectionOfAnotherUserGetsTheLink) {
  // Skipped without root: a listener of another user: only root can setuid to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  uint16_t port = 0;
  const int squatter = peer_test::ListenAs(65534, &port);
  ASSERT_GE(squatter, 0);
  int fd = -1;
  EXPECT_EQ(init_net_conn("127.0.0.1", port, 1, &fd, 2, 0x90011), -1);
  EXPECT_EQ(connect_services_node("127.0.0.1", port), -1);
  EXPECT_EQ(connect_services_node_with_timeout("127.0.0.1", port, timeval{2, 0}), -1);
  ASSERT_EQ(fcntl(squatter, F_SETFL, O_NONBLOCK), 0);
  int tries = 0;
  for (int c; (c = accept4(squatter, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(c)) {
    ++tries;
    char b[64];
    EXPECT_EQ(recv(c, b, sizeof(b), 0), 0) << "bytes reached the listener";
  }
  EXPECT_GE(tries, 3);
  close(squatter);
  // The race: the user accepted and let root's storage process take the port back. The listener is root's,
  // the connection the other user's.
  const int retaken = peer_test::ListenAs(0, &port);
  ASSERT_GE(retaken, 0);
  const std::pair<const char *, std::function<int()>> forms[] = {
      {"connect", [port] { return connect_services_node("127.0.0.1", port); }},
      {"connect with a time limit",
       [port] { return connect_services_node_with_timeout("127.0.0.1", port, timeval{2, 0}); }},
  };
  for (const auto &[name, connect] : forms) {
    SCOPED_TRACE(name);
    peer_test::AcceptingThread acceptor(65534, retaken);
    const int fd = connect();
    EXPECT_EQ(fd, -1);
    if (fd >= 0) close(fd);  // the link handed out: its end lets the read below finish
    const int served = acceptor.Take();
    ASSERT_GE(served, 0);
    char b[64];
    EXPECT_EQ(recv(served, b, sizeof(b), 0), 0) << "bytes reached the other user";
    close(served);
  }
  close(retaken);
  FakeStorage vbs;
  ASSERT_TRUE(vbs.ok());
  ASSERT_EQ(init_net_conn("127.0.0.1", vbs.port(), 1, &fd, 2, 0x90011), 0);
  EXPECT_EQ(vbs.Messages().size(), 1u);
  close_node_connect(fd);
}

// The MDC's and the time-limited connect to a port another user listens on: refused like a process that
// is not running, the lines that carry it up said once however often their callers try.
TEST(Connections, ARefusedListenerIsSaidOncePerAbsence) {
  // Skipped without root: a listener of another user: only root can setuid to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  peer_test::AcceptingListenerAs squatter(65534);
  ASSERT_TRUE(squatter.ok());
  nrv_test::RunLog log(root.root());
  ASSERT_TRUE(log.ok());
  oru_peer_TEST_reset();
  const process_net_info info{1, 10, 0, 0x90009};
  for (int round = 0; round < 3; ++round) {
    int fd = -1;
    EXPECT_EQ(net_get_mdc_socket("127.0.0.1", squatter.port(), 3, &fd, 0x90009), 33605891);
    EXPECT_EQ(init_net_conn_with_timeout("127.0.0.1", squatter.port(), 3, &fd, &info), -1);
  }
  const std::string text = log.Text();
  const std::map<std::string, int> sites = nrv_test::FailureSites(text);
  EXPECT_GE(sites.size(), 4u) << text;  // the refusal, both connects' lines, the MDC's
  for (const auto &[site, n] : sites) EXPECT_EQ(1, n) << site << "\n" << text;
  oru_peer_TEST_reset();
}

// A listener whose full accept queue drops the SYN keeps a connect in progress before any accept: another
// user's refuses the storage link at once, nothing reaching it (a blocking connect waited out the kernel's
// SYN count, about 31 s); root's is waited for within the link's limit, which ends it; a port nobody
// listens on fails as the connect itself, with its errno and its own line.
TEST(Connections, AConnectInProgressIsJudgedByTheListenerItGoesTo) {
  // Skipped without root: a listener of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  static constexpr uint32_t kNoOne = 4242;  // nothing listens
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  root.Write("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg", "agent_recv_time_out=60\n");
  ASSERT_EQ(init_time_out_conf(), 0);
  nrv_test::RunLog log(root.root());
  ASSERT_TRUE(log.ok());
  struct Case {
    const char *name;
    uint32_t listener;
    std::function<int(uint16_t port)> call;
    int err;
    const char *said;      // the run log names this
    const char *not_said;  // and not this
  };
  const Case cases[] = {
      {"another user's full queue, the receive time-out's connect", 65534,
       [](uint16_t port) { return connect_services_node("127.0.0.1", port); }, ECONNREFUSED,
       "being made to a listener of user 65534", "connect fail"},
      {"another user's full queue, a caller's limit", 65534,
       [](uint16_t port) { return connect_services_node_with_timeout("127.0.0.1", port, timeval{60, 0}); },
       ECONNREFUSED, "being made to a listener of user 65534", "Can't connect"},
      {"root's full queue: waited for within the caller's limit", 0,
       [](uint16_t port) { return connect_services_node_with_timeout("127.0.0.1", port, timeval{0, 300000}); },
       ETIMEDOUT, "Can't connect to 127.0.0.1:", "closed, nothing sent"},
      {"nothing listens: the connect's own failure", kNoOne,
       [](uint16_t port) { return connect_services_node("127.0.0.1", port); }, ECONNREFUSED, "connect fail",
       "closed, nothing sent"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    oru_peer_TEST_reset();
    std::unique_ptr<peer_test::FullListenerAs> full;
    NrvRefusedPort refused;
    ASSERT_GT(refused.port(), 0);
    uint16_t port = static_cast<uint16_t>(refused.port());
    if (c.listener != kNoOne) {
      full = std::make_unique<peer_test::FullListenerAs>(c.listener);
      ASSERT_TRUE(full->ok());
      port = full->port();
    }
    const size_t before = log.Text().size();
    errno = 0;
    const int fd = c.call(port);
    const int err = errno;
    EXPECT_EQ(-1, fd);
    if (fd >= 0) close(fd);
    EXPECT_EQ(c.err, err) << strerror(err);
    const std::string text = log.Text().substr(before);
    EXPECT_NE(std::string::npos, text.find(c.said)) << text;
    EXPECT_EQ(std::string::npos, text.find(c.not_said)) << text;
    if (full != nullptr) EXPECT_EQ(0, full->Strangers()) << "the link reached the listener's queue";
  }
  oru_peer_TEST_reset();
}

// A storage process busy for a while accepts late: a connection accepted within the link's limit (the
// receive time-out, or the caller's own) is taken; one that is not is refused with ETIMEDOUT, said
// with that limit, and the same call does not try again (its time is spent).
TEST(Connections, ALateAcceptWithinTheLinksLimitIsTaken) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  nrv_test::RunLog log(root.root());
  ASSERT_TRUE(log.ok());
  oru_peer_TEST_reset();
  const uint32_t me = geteuid();
  struct Case {
    const char *name;
    int recv_time_out;    // seconds, in the time-out table
    int accept_after_ms;  // -1: not before the call returns
    std::function<int(uint16_t port)> call;
    bool taken;
    int connections;  // the call made
    const char *said;
  };
  const Case cases[] = {
      {"accepted 1.2 s late within a receive time-out of 30 s", 30, 1200,
       [](uint16_t port) { return connect_services_node("127.0.0.1", port); }, true, 1, nullptr},
      {"not accepted within a caller's limit of 300 ms", 30, -1,
       [](uint16_t port) { return connect_services_node_with_timeout("127.0.0.1", port, timeval{0, 300000}); }, false,
       1, "not accepted within 300 ms"},
      {"a storage link not accepted within its receive time-out is not tried again", 1, -1,
       [](uint16_t port) {
         int fd = -1;
         return init_net_conn("127.0.0.1", port, 1, &fd, 2, 0x90011) == 0 ? fd : -1;
       },
       false, 1, "not accepted within 1000 ms"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root.Write("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg",
               "agent_recv_time_out=" + std::to_string(c.recv_time_out) + "\n");
    ASSERT_EQ(init_time_out_conf(), 0);
    uint16_t port = 0;
    const int l = peer_test::ListenAs(me, &port);
    ASSERT_GE(l, 0);
    std::vector<int> served;
    {
      std::unique_ptr<peer_test::AcceptingThread> busy;
      if (c.accept_after_ms >= 0) {
        busy = std::make_unique<peer_test::AcceptingThread>(me, l, std::chrono::milliseconds(c.accept_after_ms));
      }
      errno = 0;
      const int fd = c.call(port);
      const int err = errno;
      EXPECT_EQ(c.taken, fd >= 0);
      if (!c.taken) EXPECT_EQ(ETIMEDOUT, err);
      if (fd >= 0) close(fd);
      if (busy) served.push_back(busy->Take());
    }
    ASSERT_EQ(fcntl(l, F_SETFL, O_NONBLOCK), 0);
    for (int fd; (fd = accept4(l, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) served.push_back(fd);
    EXPECT_EQ(static_cast<size_t>(c.connections), served.size());
    for (int fd : served) {
      if (fd >= 0) close(fd);
    }
    close(l);
    if (c.said != nullptr) EXPECT_NE(std::string::npos, log.Text().find(c.said)) << log.Text();
  }
  oru_peer_TEST_reset();
}

// The receive time-out is one limit for the wait for a late accept and the answer after it: a call
// whose peer accepts 2 s into a limit of 4 s and then keeps its answer back ends as it would have before
// the owner check waited for the accept (one read: by 4 s, not 6 s; the handshake's read with its three
// retries: by about 10 s, not 18 s). A link whose handshake is answered late reads later with its whole
// limit again. The accept comes well inside the limit, so that a test thread descheduled for a while
// still accepts in time.
TEST(Connections, TheAcceptsWaitAndTheAnswersReadShareTheReceiveTimeOut) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  root.Write("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg", "agent_recv_time_out=4\n");
  ASSERT_EQ(init_time_out_conf(), 0);
  const uint32_t me = geteuid();
  constexpr auto kAcceptAfter = std::chrono::milliseconds(2000);
  // One read of an answer that does not come; false when there was no connection to read from.
  auto one_read = [](int fd) {
    if (fd < 0) return false;
    char byte;
    EXPECT_LT(recv(fd, &byte, 1, 0), 0);
    close(fd);
    return true;
  };
  struct Case {
    const char *name;
    std::function<bool(uint16_t port)> call;
    std::chrono::milliseconds within;  // generous: the shared limit's end is the bound, the old one's far
    bool answers_handshake = false;    // the peer answers the handshake once it accepted
  };
  const Case cases[] = {
      {"a connection with the receive time-out, one read",
       [&](uint16_t port) { return one_read(connect_services_node("127.0.0.1", port)); },
       std::chrono::milliseconds(5000)},
      {"a connection with the caller's limit, one read",
       [&](uint16_t port) { return one_read(connect_services_node_with_timeout("127.0.0.1", port, timeval{4, 0})); },
       std::chrono::milliseconds(5000)},
      {"a storage link whose handshake is not answered",
       [](uint16_t port) {
         int fd = -1;
         EXPECT_EQ(init_net_conn("127.0.0.1", port, 1, &fd, 2, 0x90011), -1);
         return true;
       },
       std::chrono::milliseconds(14000)},
      {"a storage link whose handshake is answered late: its next read waits the whole limit",
       [](uint16_t port) {
         int fd = -1;
         if (init_net_conn("127.0.0.1", port, 3, &fd, 2, 0x90011) != 0) return false;
         const auto start = std::chrono::steady_clock::now();
         char byte;
         EXPECT_LT(recv(fd, &byte, 1, 0), 0);
         EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500)) << "not the whole 4 s";
         close_node_connect(fd);
         return true;
       },
       std::chrono::milliseconds(60000), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    const int l = peer_test::ListenAs(me, &port);
    ASSERT_GE(l, 0);
    int served = -1;
    {
      peer_test::AcceptingThread busy(me, l, kAcceptAfter);
      std::thread answer;
      if (c.answers_handshake) {
        answer = std::thread([&busy, &served] {
          served = busy.Take();
          nrv_message_head_t head{};
          if (served < 0 || recv(served, &head, sizeof(head), MSG_WAITALL) != static_cast<ssize_t>(sizeof(head))) {
            return;
          }
          const nrv_message_head_t ack = nrv_test::MakeAnswerHead(head.request_id, NRV_CMD_NEGOTIATION_ACK, 0);
          EXPECT_EQ(static_cast<ssize_t>(sizeof(ack)), send(served, &ack, sizeof(ack), MSG_NOSIGNAL));
        });
      }
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(c.call(port)) << "the late accept was not waited for";
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_LT(took, c.within) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      if (answer.joinable()) {
        answer.join();
      } else {
        served = busy.Take();
      }
    }
    if (served >= 0) close(served);
    close(l);
  }
}

TEST(Connections, MdcAddressFromItsFile) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  char ip[64];
  int port = 0;
  uint32_t nid = 0;
  EXPECT_EQ(get_ip_port_mdc_nid(ip, &port, &nid), -1);  // no file yet
  FakeStorage mdc;
  ASSERT_TRUE(mdc.ok());
  root.MdcConf(1, 3, mdc.port());
  ASSERT_EQ(get_ip_port_mdc_nid(ip, &port, &nid), 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(port, mdc.port());
  EXPECT_EQ(nid, 3u);
  int fd = -1;
  ASSERT_EQ(net_get_mdc_socket(ip, port, nid, &fd, 0x90009), 0);
  close_node_connect(fd);
  EXPECT_EQ(net_get_mdc_socket(nullptr, port, nid, &fd, 0x90009), 0x3000003);
  NrvRefusedPort refused;
  ASSERT_GT(refused.port(), 0);
  EXPECT_EQ(net_get_mdc_socket(ip, refused.port(), nid, &fd, 0x90009), 33605891);
}

}  // namespace
