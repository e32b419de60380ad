// The listening sockets by management address and TLS switch, and what an accepted connection
// carries onto the loop.
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/agent_ip.h"
#include "config/listen_ip.h"
#include "config/oru_sys_val.h"
#include "core/agent_epoll.h"
#include "core/agent_intake.h"
#include "core/agent_listen.h"
#include "core/agent_peer_admit.h"
#include "core/agent_rx_conn.h"
#include "core/core_settings.h"
#include "core/refusal_said.h"
#include "file_config/oru_user_map_fixture.h"
#include "peerowner/peer_owner_fixture.h"
#include "program_copy.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_test_support.h"

namespace {

TEST(AddressPlan, SocketsByManagementAddressAndTls) {
  struct Case {
    const char *mgmt;
    int tls;
    int plain_num;
    const char *plain0;
    const char *plain1;
    int tls_num;
    const char *tls0;
    const char *tls1;
  };
  const Case cases[] = {
      {"10.0.0.5", 0, 2, "10.0.0.5", "127.0.0.1", 2, "10.0.0.5", "127.0.0.1"},
      {"10.0.0.5", 1, 1, "127.0.0.1", nullptr, 2, "10.0.0.5", "127.0.0.1"},
      // Loop-back or empty address: the TLS port takes every address, the plain port stays on
      // loop-back while TLS is on.
      {"127.0.0.1", 1, 1, "127.0.0.1", nullptr, 1, "0.0.0.0", nullptr},
      {"", 1, 1, "127.0.0.1", nullptr, 1, "0.0.0.0", nullptr},
      {"127.0.0.1", 0, 1, "0.0.0.0", nullptr, 1, "0.0.0.0", nullptr},
  };
  agent_sys_val saved = g_agent_sys_val;
  g_agent_sys_val.manager_ip_family = 0;
  const char *root = getenv("NORVANE_ROOT");
  const std::string kept = root != nullptr ? root : "";
  // In a sandbox root (NORVANE_ROOT set) the any-address and the management address become the loop-back
  // address, and a slot on the address of the one before it stays closed.
  for (bool sandbox : {false, true}) {
    if (sandbox) {
      setenv("NORVANE_ROOT", "/tmp/sandbox", 1);
    } else {
      unsetenv("NORVANE_ROOT");
    }
    for (Case c : cases) {
      SCOPED_TRACE(std::string(c.mgmt) + " tls=" + std::to_string(c.tls) + (sandbox ? " sandbox" : ""));
      for (const char **ip : {&c.plain0, &c.plain1, &c.tls0, &c.tls1}) {
        if (sandbox && *ip != nullptr) *ip = "127.0.0.1";
      }
      snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", c.mgmt);
      g_agent_sys_val.norvane_openssl_switch = c.tls;
      set_agent_socket_num();
      set_openssl_socket_num();
      ASSERT_EQ(g_agent_socket.socket_num, c.plain_num);
      EXPECT_STREQ(GetSocketIpStrig(&g_agent_socket, 0), c.plain0);
      if (c.plain1 != nullptr) {
        EXPECT_STREQ(GetSocketIpStrig(&g_agent_socket, 1), c.plain1);
      }
      ASSERT_EQ(g_openssl_socket.socket_num, c.tls_num);
      EXPECT_STREQ(GetSocketIpStrig(&g_openssl_socket, 0), c.tls0);
      if (c.tls1 != nullptr) {
        EXPECT_STREQ(GetSocketIpStrig(&g_openssl_socket, 1), c.tls1);
        EXPECT_EQ(sandbox, agent_socket_slot_repeats(&g_openssl_socket, 1));
      }
      EXPECT_FALSE(agent_socket_slot_repeats(&g_openssl_socket, 0));
    }
  }
  if (root != nullptr) {
    setenv("NORVANE_ROOT", kept.c_str(), 1);
  } else {
    unsetenv("NORVANE_ROOT");
  }
  g_agent_sys_val = saved;
}

// The plain listening socket on a free loop-back port, accepting onto a loop that is not run: each
// accepted connection stays in the connection table, where the test looks at it.
class Accepting : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_agent_sys_val;
    g_agent_sys_val.manager_ip_family = 0;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", "10.0.0.5");
    g_agent_sys_val.norvane_openssl_switch = 1;  // the plain port on the loop-back address only
    nrv_core::TEST_set_conn_timeout_ms(60000);
    loop_ = ev_loop_init();
    ASSERT_NE(loop_, nullptr);
    g_p_event_loop = loop_;
    set_agent_socket_num();
    ASSERT_EQ(agent_transport_socket_init(&g_agent_socket, 0, 0), 0);
    port_ = PortOf(g_agent_socket.socket_fd[0]);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    for (int fd = 0; fd < EV_MAX_FD; ++fd) {
      if (nrv_rx_conn *c = nrv_core::rx_conn_find(fd)) nrv_core::rx_conn_close(c);
    }
    for (int fd : clients_) close(fd);
    TEST_agent_transport_stop();
    g_p_event_loop = nullptr;
    ev_loop_del(loop_);
    nrv_core::TEST_set_conn_timeout_ms(60000);
    g_agent_sys_val = saved_;
  }
  // A client connected to the loop-back port (kept until the case ends); -1 when the connect failed.
  // Loop-back connects complete before connect returns: the connection then waits to be accepted.
  int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    clients_.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 ? fd : -1;
  }
  static int PortOf(int listen_fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    return getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 ? ntohs(a.sin_port) : -1;
  }
  // Connects a client, runs one accept pass and returns the agent's side of the connection (null when
  // it was not admitted).
  nrv_rx_conn *ConnectAndAccept(sockaddr_in *client_addr) {
    int fd = Connect(port_);
    if (fd < 0) return nullptr;
    socklen_t len = sizeof(*client_addr);
    getsockname(fd, reinterpret_cast<sockaddr *>(client_addr), &len);
    if (agent_transport_accept_socket(g_agent_socket.socket_fd[0], 0) != 0) return nullptr;
    for (int s = 0; s < EV_MAX_FD; ++s) {
      nrv_rx_conn *c = nrv_core::rx_conn_find(s);
      sockaddr_in peer{};
      socklen_t plen = sizeof(peer);
      if (c != nullptr && getpeername(s, reinterpret_cast<sockaddr *>(&peer), &plen) == 0 &&
          peer.sin_port == client_addr->sin_port) {
        return c;
      }
    }
    return nullptr;
  }
  static long TimeoutMs(int fd, int opt) {
    timeval tv{};
    socklen_t len = sizeof(tv);
    if (getsockopt(fd, SOL_SOCKET, opt, &tv, &len) != 0) return -1;
    return tv.tv_sec * 1000 + tv.tv_usec / 1000;
  }

  agent_sys_val saved_{};
  ev_loop_t *loop_ = nullptr;
  int port_ = 0;
  std::vector<int> clients_;
};

// The time-outs are set once on the listening socket and reach every accepted connection (Linux
// copies them to the accepted socket); a changed time-out reaches the connections accepted after the
// change, the first of them included. The record carries the peer's address from the accept.
TEST_F(Accepting, ConnectionsGetTheTimeOutAndThePeerAddress) {
  struct Case {
    long timeout_ms;
    const char *what;
  };
  const Case cases[] = {
      {60000, "as opened"},
      {60000, "again"},
      {1500, "changed"},
      {1500, "after the change"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nrv_core::TEST_set_conn_timeout_ms(c.timeout_ms);
    sockaddr_in client{};
    nrv_rx_conn *conn = ConnectAndAccept(&client);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(TimeoutMs(conn->fd, SO_RCVTIMEO), c.timeout_ms);
    EXPECT_EQ(TimeoutMs(conn->fd, SO_SNDTIMEO), c.timeout_ms);
    EXPECT_EQ(TimeoutMs(g_agent_socket.socket_fd[0], SO_RCVTIMEO), c.timeout_ms);
    EXPECT_EQ(conn->peer, "127.0.0.1");
    ASSERT_EQ(conn->ud->peer_len, sizeof(sockaddr_in));
    sockaddr_in carried{};
    memcpy(&carried, conn->ud->peer, sizeof(carried));
    EXPECT_EQ(carried.sin_family, AF_INET);
    EXPECT_EQ(carried.sin_addr.s_addr, client.sin_addr.s_addr);
    EXPECT_EQ(carried.sin_port, client.sin_port);
    EXPECT_STREQ(conn->ud->peer_text, "127.0.0.1");
  }
}

// The listener's wait follows its slots: a slot opened again (here on the descriptor number it had) is
// waited on, and a socket left beyond socket_num is no longer accepted from. Each wait below has a
// connection ready, so none of them sleeps.
TEST_F(Accepting, WaitFollowsTheSlots) {
  auto connect_to = [this](int listen_fd) { EXPECT_GE(Connect(PortOf(listen_fd)), 0); };
  auto wait_once = [] {
    const int before = nrv_core::rx_conn_count();
    fd_set set;
    FD_ZERO(&set);
    SetSelectSocket(&set, &g_agent_socket, 0);
    return nrv_core::rx_conn_count() - before;
  };
  ASSERT_EQ(g_agent_socket.socket_num, 1);
  connect_to(g_agent_socket.socket_fd[0]);
  EXPECT_EQ(wait_once(), 1);

  const int old_fd = g_agent_socket.socket_fd[0];
  close(old_fd);
  g_agent_socket.socket_fd[0] = -1;
  ASSERT_EQ(agent_transport_socket_init(&g_agent_socket, 0, 0), 0);
  EXPECT_EQ(g_agent_socket.socket_fd[0], old_fd);  // the number comes back
  connect_to(g_agent_socket.socket_fd[0]);
  EXPECT_EQ(wait_once(), 1);

  g_agent_socket.socket_num = 2;
  ASSERT_EQ(agent_transport_socket_init(&g_agent_socket, 1, 0), 0);
  connect_to(g_agent_socket.socket_fd[1]);
  EXPECT_EQ(wait_once(), 1);
  g_agent_socket.socket_num = 1;  // slot 1 stays open beyond the count, as after a change of address
  connect_to(g_agent_socket.socket_fd[1]);
  connect_to(g_agent_socket.socket_fd[0]);
  EXPECT_EQ(wait_once(), 1);
}

// Peers of users other than root's and the script user map they are judged by. Making another user's
// socket needs root.
class LocalUsers : public Accepting {
 protected:
  static constexpr uint32_t kNobody = 65534;
  static constexpr uint32_t kStranger = 4242;  // no user of the node
  void TearDown() override {
    Accepting::TearDown();
    nrv_core::TEST_set_rx_conn_limit(0);
    LoadMap("");
  }
  static void LoadMap(const std::string &lines) { oru_test::LoadUserMap(lines); }
  // A client of user uid connected from the loop-back address src (kept until the case ends); -1 when it
  // could not be made.
  int ConnectAs(uint32_t uid, const char *src = "127.0.0.1") {
    const int fd = peer_test::ConnectAs(uid, static_cast<uint16_t>(port_), src);
    if (fd >= 0) clients_.push_back(fd);
    return fd;
  }
  // Runs an accept pass and tells whether client's connection is in the table now; one that is not was
  // closed by the listener (awaited up to a bound).
  bool AcceptedNow(int client) {
    EXPECT_EQ(agent_transport_accept_socket(g_agent_socket.socket_fd[0], 0), 0);
    sockaddr_in mine{};
    socklen_t len = sizeof(mine);
    getsockname(client, reinterpret_cast<sockaddr *>(&mine), &len);
    for (int s = 0; s < EV_MAX_FD; ++s) {
      sockaddr_in peer{};
      socklen_t plen = sizeof(peer);
      if (nrv_core::rx_conn_find(s) != nullptr && getpeername(s, reinterpret_cast<sockaddr *>(&peer), &plen) == 0 &&
          peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
        return true;
      }
    }
    pollfd p{client, POLLIN, 0};
    char c;
    EXPECT_EQ(1, poll(&p, 1, 20000)) << "neither taken nor closed";
    EXPECT_LE(recv(client, &c, 1, MSG_DONTWAIT), 0) << "closed";
    return false;
  }
};

// The plain port carries tool commands whose scripts run as root: it takes root's peers, the agent's
// own user's and those of the users the script user map names, as loaded.
TEST_F(LocalUsers, ThePlainPortTakesOnlyRootTheAgentsUserAndTheMapsUsers) {
  // Skipped without root: a socket of another user (setfsuid) can be made only with root's rights; CI
  // runs as root and runs it.
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
  struct Case {
    const char *name;
    const char *map;
    uint32_t uid;
    bool taken;
  };
  constexpr Case kCases[] = {
      {"root", "", 0, true},
      {"a user the map does not name", "/opt/a.sh=root\n", kNobody, false},
      {"a user the map names", "/opt/a.sh=root\n/opt/b.sh=nobody\n", kNobody, true},
      {"a user of no account on the node", "/opt/b.sh=nobody\n", kStranger, false},
      {"the map reloaded without the user", "/opt/a.sh=root\n", kNobody, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    LoadMap(c.map);
    const int client = ConnectAs(c.uid);
    ASSERT_GE(client, 0);
    EXPECT_EQ(c.taken, AcceptedNow(client));
  }
}

// One refused request is one ERROR line naming its user, however many connections it takes (a client
// probes the port once it was refused); the user's repeats within the window go at debug, and another
// user refused meanwhile still gets a line of its own.
TEST_F(LocalUsers, ARefusedUserIsSaidOnceAWindow) {
  // Skipped without root: a socket of another user (setfsuid) can be made only with root's rights; CI
  // runs as root and runs it.
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  nrv_core::plain_port_refusals().forget();
  LoadMap("/opt/a.sh=root\n");
  for (uint32_t uid : {kNobody, kNobody, kStranger, kNobody}) {
    const int client = ConnectAs(uid);
    ASSERT_GE(client, 0);
    EXPECT_FALSE(AcceptedNow(client));
  }
  const std::string text = log.Text();
  auto lines = [&text](const std::string &level, uint32_t uid) {
    const std::string said = "of user " + std::to_string(uid) + " is neither root";
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.find(said) != std::string::npos && line.find(level) != std::string::npos) ++n;
    }
    return n;
  };
  EXPECT_EQ(1, lines("[ERROR]", kNobody)) << text;
  EXPECT_EQ(2, lines("[DEBUG]", kNobody)) << text;
  EXPECT_EQ(1, lines("[ERROR]", kStranger)) << text;
  nrv_core::plain_port_refusals().forget();
}

// The node's addresses: the loop-back ones and another, as an interface's, on "lo" of a network
// namespace of the case's own (entered before the listener is opened; only as root, which the cases need
// anyway for peers of other users).
class NodeAddresses : public LocalUsers {
 protected:
  static constexpr const char *kOther = "198.51.100.7";
  void SetUp() override {
    if (geteuid() == 0) ASSERT_TRUE(peer_test::OwnNetworkNamespaceWith(kOther));
    LocalUsers::SetUp();
  }
  // The judgement of a peer of user uid connected from src, as the plain port (owner_rule) or the TLS
  // port makes it right after the accept.
  nrv_core::mgmt_peer Judge(uint32_t uid, const char *src, bool owner_rule) {
    nrv_core::mgmt_peer who;
    who.admitted = false;
    if (ConnectAs(uid, src) < 0) return who;
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    const int fd = accept(g_agent_socket.socket_fd[0], reinterpret_cast<sockaddr *>(&peer), &len);
    if (fd < 0) return who;
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip));
    who = nrv_core::mgmt_peer_judge(fd, reinterpret_cast<const sockaddr *>(&peer), ip, owner_rule);
    close(fd);
    return who;
  }
};

// A local user's connections count against one share, whatever address of the node (loop-back or
// another) they come from, and do not take root's place: here two connections each of a pool of four (a
// bound of five, one kept for root).
TEST_F(NodeAddresses, ALocalUserHoldsOneShareFromEveryAddressOfTheNodeAndLocksNoOneOut) {
  // Skipped without root: a socket of another user (setfsuid) can be made only with root's rights; CI
  // runs as root and runs it.
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
  g_agent_sys_val.mgmt_conn_peer_share = 50;
  nrv_core::TEST_set_rx_conn_limit(5);
  LoadMap("/opt/b.sh=nobody\n");
  struct Step {
    uint32_t uid;
    const char *src;
    bool taken;
  };
  constexpr Step kSteps[] = {
      {kNobody, "127.0.0.1", true}, {kNobody, kOther, true}, {kNobody, kOther, false},
      {kNobody, "127.0.0.2", false}, {0, kOther, true},      {0, "127.0.0.1", true},
  };
  for (const Step &s : kSteps) {
    SCOPED_TRACE(std::to_string(s.uid) + " from " + s.src);
    const int client = ConnectAs(s.uid, s.src);
    ASSERT_GE(client, 0);
    EXPECT_EQ(s.taken, AcceptedNow(client));
  }
  EXPECT_EQ(nrv_core::rx_conn_peer_count("user 65534"), 2);
  EXPECT_EQ(nrv_core::rx_conn_peer_count(kOther), 0);
}

// Both management ports tell a local peer by its user from any of the node's addresses: another user's
// peer counts against its user's share, root's is kept in root's reserve.
TEST_F(NodeAddresses, BothPortsCountALocalPeerByItsUserFromEveryAddress) {
  // Skipped without root: a socket of another user (setfsuid) can be made only with root's rights; CI
  // runs as root and runs it.
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
  LoadMap("/opt/b.sh=nobody\n");
  for (bool plain : {true, false}) {
    for (const char *src : {"127.0.0.1", kOther}) {
      SCOPED_TRACE(std::string(plain ? "plain" : "TLS") + " port, from " + src);
      const nrv_core::mgmt_peer nobody = Judge(kNobody, src, plain);
      EXPECT_TRUE(nobody.admitted);
      EXPECT_EQ(nobody.share, "user 65534");
      EXPECT_FALSE(nobody.reserved);
      const nrv_core::mgmt_peer root = Judge(0, src, plain);
      EXPECT_TRUE(root.admitted);
      EXPECT_TRUE(root.reserved);
    }
  }
}

// A connection of a user the map stops naming is closed once the port checks its peers again (the agent
// has it checked whenever a user leaves the admitted set); root's and a still named user's stay.
TEST_F(LocalUsers, APeerOfAUserNoLongerAdmittedIsClosed) {
  // Skipped without root: a peer of another user: only root can setuid to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
  LoadMap("/opt/b.sh=nobody\n");
  const int nobody = ConnectAs(kNobody);
  const int root = ConnectAs(0);
  ASSERT_TRUE(AcceptedNow(nobody));
  ASSERT_TRUE(AcceptedNow(root));
  EXPECT_EQ(0, nrv_core::mgmt_peers_recheck_now());
  LoadMap("/opt/a.sh=root\n");
  EXPECT_EQ(1, nrv_core::mgmt_peers_recheck_now());
  pollfd p{nobody, POLLIN, 0};
  char c;
  ASSERT_EQ(1, poll(&p, 1, 20000));
  EXPECT_EQ(0, recv(nobody, &c, 1, MSG_DONTWAIT));
  EXPECT_EQ(1, nrv_core::rx_conn_count());
}

// The listener judges a peer and then enters it into the table; the map may change in between, and the
// recheck it causes may run before the entry. The admission then judges the peer again: a user that left
// is refused, one still named is taken.
TEST_F(LocalUsers, APeerJudgedBeforeTheMapChangedIsJudgedAgainAtAdmission) {
  // Skipped without root: a peer of another user: only root can setuid to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
  struct Case {
    const char *what;
    const char *map_after;
    bool taken;
  };
  constexpr Case kCases[] = {
      {"the peer's user left", "/opt/a.sh=root\n/opt/c.sh=daemon\n", false},
      {"another user left", "/opt/b.sh=nobody\n", true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    LoadMap("/opt/b.sh=nobody\n/opt/c.sh=daemon\n");
    ASSERT_GE(ConnectAs(kNobody), 0);
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    const int fd = accept4(g_agent_socket.socket_fd[0], reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    const nrv_core::mgmt_peer who =
        nrv_core::mgmt_peer_judge(fd, reinterpret_cast<const sockaddr *>(&peer), "127.0.0.1", true);
    ASSERT_TRUE(who.admitted);
    LoadMap(c.map_after);
    EXPECT_EQ(0, nrv_core::mgmt_peers_recheck_now()) << "the recheck ran before the entry";
    auto *ud = static_cast<ev_user_data_t *>(calloc(1, sizeof(ev_user_data_t)));
    ASSERT_NE(nullptr, ud);
    const bool taken = nrv_core::rx_conn_admit(fd, ud, false, true, who);
    if (!taken) free_ssl_data(ud, fd);
    EXPECT_EQ(c.taken, taken);
    EXPECT_EQ(c.taken, nrv_core::rx_conn_find(fd) != nullptr);
  }
}

// The two listening ports as a case sees them: which init step opens one, how its listener cycle
// reopens it, its slot and its name in the lines. The listen port is set so that this one falls on
// `port`, which the line of the port taken at last names (whoever was told it was held looks for it).
struct HeldPort {
  const char *name;
  int init_type;
  int ssl_flag;
  agent_socket *socket;
  int listen_port_above;  // listen_port = port + this
  const char *taken_line;  // %d: port
};
const HeldPort kHeldPorts[] = {
    {"plain port", 1, 0, &g_agent_socket, 0,
     "recreate socket g_agent_socket.socket_fd[0] sucess: plain port %d served on 127.0.0.1"},
    {"TLS port", 2, 1, &g_openssl_socket, 1,
     "recreate socket g_openssl_socket.socket_fd[0] sucess: TLS port %d served on 127.0.0.1"},
};

// A listening socket on a free loop-back port, as another program holds one.
int HoldAPort(int port = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The init of p's port (the management address the loop-back one) while another program holds it: the
// holder's socket (-1: none made), and what the init wrote on standard error. With beside, the holder's
// socket is only bound (without address reuse, so that it keeps the listener off) and another process
// listens on the port at 127.0.0.2, where it keeps nothing off: *beside holds that process.
int StartWithThePortHeld(const HeldPort &p, std::string *err,
                         std::unique_ptr<peer_test::SocketKeeper> *beside = nullptr) {
  TEST_agent_transport_stop();  // the fixture's plain socket: the init opens its own
  int held = -1;
  if (beside == nullptr) {
    held = HoldAPort();
  } else {
    bool taken_beside = false;
    const bool made = peer_test::OnOnePort([&] {
      held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof(a);
      if (held < 0 || bind(held, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
          getsockname(held, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        return true;  // held is checked by the caller
      }
      const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      a.sin_addr.s_addr = htonl(0x7f000002);
      taken_beside = other < 0 || bind(other, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(other, 1) != 0;
      const bool in_use = taken_beside && errno == EADDRINUSE;
      if (!taken_beside) *beside = std::make_unique<peer_test::SocketKeeper>("port_other", std::vector<int>{other});
      if (other >= 0) close(other);
      if (!in_use) return true;
      close(held);  // another program holds the port on 127.0.0.2: again
      held = -1;
      return false;
    });
    if (!made || taken_beside || *beside == nullptr || (*beside)->pid() <= 0) {
      if (held >= 0) close(held);
      return -1;
    }
  }
  if (held < 0) return -1;
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", "127.0.0.1");
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(held, reinterpret_cast<sockaddr *>(&a), &len) != 0) return held;
  g_agent_sys_val.listen_port = ntohs(a.sin_port) + p.listen_port_above;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, agent_transport_service_init(p.init_type));
  *err = testing::internal::GetCapturedStderr();
  return held;
}

// Another program holding either port at the start: the start goes on (the slot is retried every
// cycle), and one warning names the port and its holder in the run log and on standard error: the
// holder on the address the port is served on, not another process's listener on the port at another
// address.
TEST_F(Accepting, APortHeldAtTheStartIsNamedWithItsHolder) {
  for (const bool beside : {false, true}) {
    if (beside && !peer_test::KernelDumpsBoundSockets()) continue;  // the holder only bound would not show
    for (const HeldPort &p : kHeldPorts) {
      SCOPED_TRACE(std::string(p.name) + (beside ? ", only bound, another process listening on 127.0.0.2" : ""));
      nrv_test::TempRoot root;
      nrv_test::RunLog log(root);
      ASSERT_TRUE(log.ok());
      std::string err;
      std::unique_ptr<peer_test::SocketKeeper> other;
      const int held = StartWithThePortHeld(p, &err, beside ? &other : nullptr);
      ASSERT_GE(held, 0);
      clients_.push_back(held);
      const int port = PortOf(held);
      EXPECT_EQ(-1, p.socket->socket_fd[0]);
      const std::string said =
          std::string(p.name) + " " + std::to_string(port) + " is held by pid " + std::to_string(getpid()) + " (";
      EXPECT_NE(std::string::npos, err.find(said)) << err;
      EXPECT_NE(std::string::npos, err.find("), user ")) << err;
      const std::string text = log.Text();
      size_t warnings = 0;
      for (size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1)) ++warnings;
      EXPECT_EQ(1u, warnings) << text;
      EXPECT_NE(std::string::npos, text.find("[WARN]")) << text;
    }
  }
}

// A port held by the root's own agent (a hand start in a root whose agent runs) is said so beside its
// holder, the warning's words kept, where the holder is proven that agent; a norvane_agent of another root
// is named as any holder is. (A copy of sleep named norvane_agent holds the listening socket.)
TEST_F(Accepting, APortHeldByTheRootsAgentSaysThatItRuns) {
  std::string error;
  const std::string agent = NrvSleepCopyNamed("norvane_agent", -1, -1, &error);
  ASSERT_FALSE(agent.empty()) << error;
  const std::string other = NrvMakeTempDir("other.");
  ASSERT_FALSE(other.empty());
  nrv_test::TempRoot root;
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", "127.0.0.1");
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "the root's agent" : "another root's agent");
    const int held = HoldAPort();
    ASSERT_GE(held, 0);
    const int port = PortOf(held);
    peer_test::ProgramKeeper holder(agent, {"NORVANE_ROOT=" + (ours ? root.path() : other)}, {held});
    close(held);
    ASSERT_GT(holder.pid(), 0) << holder.why();
    const std::string pid = std::to_string(holder.pid());
    testing::internal::CaptureStderr();
    listen_port_held_warn("TLS port", "127.0.0.1", port);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string said = "norvane_agent: warning: TLS port " + std::to_string(port) + " is held by pid " + pid +
                             " (norvane_agent), user ";
    EXPECT_EQ(0u, err.find(said)) << err;
    const std::string end = ": tried again every second, served once it is free" +
                            (ours ? "; the root's agent (pid " + pid + ") runs" : std::string()) + "\n";
    EXPECT_TRUE(err.size() > end.size() && err.compare(err.size() - end.size(), end.size(), end) == 0) << err;
  }
}

// While another program holds either port, the listener's retries every cycle say it once per time it is
// held: at the start, and again when it is taken again after it was served.
TEST_F(Accepting, APortHeldIsSaidOncePerTimeItIsHeld) {
  for (const HeldPort &p : kHeldPorts) {
    SCOPED_TRACE(p.name);
    nrv_test::TempRoot root;
    nrv_test::RunLog log(root);
    ASSERT_TRUE(log.ok());
    oru_peer_TEST_reset();
    std::string err;
    int held = StartWithThePortHeld(p, &err);
    ASSERT_GE(held, 0);
    const int port = PortOf(held);
    size_t from = 0;
    for (int time = 0; time < 2; ++time) {
      SCOPED_TRACE(time);
      for (int cycle = 0; cycle < 3; ++cycle) TEST_agent_transport_reopen(p.ssl_flag);
      EXPECT_EQ(-1, p.socket->socket_fd[0]);
      const std::string text = log.Text().substr(from);
      const std::map<std::string, int> sites = nrv_test::FailureSites(text);
      EXPECT_GE(sites.size(), 2u) << text;  // the bind, the cycle's line
      for (const auto &[site, n] : sites) EXPECT_EQ(1, n) << site << "\n" << text;
      // Freed: served on the next cycle; then taken again by another program.
      close(held);
      TEST_agent_transport_reopen(p.ssl_flag);
      ASSERT_GE(p.socket->socket_fd[0], 0);
      char taken[160];
      snprintf(taken, sizeof(taken), p.taken_line, port);
      EXPECT_NE(std::string::npos, log.Text().find(taken, from)) << log.Text().substr(from);
      close(p.socket->socket_fd[0]);
      p.socket->socket_fd[0] = -1;
      held = HoldAPort(port);
      ASSERT_GE(held, 0);
      from = log.Text().size();
    }
    close(held);
    oru_peer_TEST_reset();
  }
}

// --- A sandbox's listeners after a change of the management address ----------------------------------

// An address of this host's own of family (AF_INET, AF_INET6) that is not a loop-back one, on an interface
// that is up: "" when it has none. A sandbox that bound it would be reachable from the host's network.
std::string HostAddress(int family) {
  std::string found;
  ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) return found;
  for (ifaddrs *a = all; a != nullptr && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != family || (a->ifa_flags & IFF_UP) == 0) continue;
    char text[INET6_ADDRSTRLEN] = "";
    const void *bytes = family == AF_INET ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr)
                                          : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(a->ifa_addr)->sin6_addr);
    if (family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(static_cast<const in6_addr *>(bytes))) continue;
    if (inet_ntop(family, bytes, text, sizeof(text)) == nullptr) continue;
    if (!nrv_ip_is_loopback(text, family == AF_INET6 ? IP_FAMILY_IPV6 : IP_FAMILY_IPV4)) found = text;
  }
  freeifaddrs(all);
  return found;
}

// The addresses s's open slots listen on, as text.
std::set<std::string> ListeningOn(const agent_socket &s) {
  std::set<std::string> on;
  for (int i = 0; i < s.socket_num && i < 2; ++i) {
    if (s.socket_fd[i] < 0) continue;
    sockaddr_storage a{};
    socklen_t len = sizeof(a);
    char text[INET6_ADDRSTRLEN] = "";
    if (getsockname(s.socket_fd[i], reinterpret_cast<sockaddr *>(&a), &len) != 0) continue;
    const void *bytes = a.ss_family == AF_INET ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(&a)->sin_addr)
                                               : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(&a)->sin6_addr);
    on.insert(inet_ntop(a.ss_family, bytes, text, sizeof(text)) != nullptr ? text : "?");
  }
  return on;
}

std::string Joined(const std::set<std::string> &set) {
  std::string out;
  for (const std::string &s : set) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Whether a client of family reaches port on its loop-back address.
bool Answers(int family, int port) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage a{};
  socklen_t len;
  if (family == AF_INET) {
    auto *v4 = reinterpret_cast<sockaddr_in *>(&a);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(*v4);
  } else {
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    v6->sin6_addr = in6addr_loopback;
    len = sizeof(*v6);
  }
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), len) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// Whether a socket can be bound to ::1 here (not on a host without IPv6).
bool HasIpv6LoopBack() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// One change of the management address, as 0x28 makes it, and where the ports then listen.
struct SandboxStep {
  std::string named;     // the node's management address the change names ("": this host has none such)
  std::string tls_on;    // the addresses the TLS port then listens on
  std::string plain_on;  // the plain port's
  bool said;             // a WARN line names it, once, at this change
};

// A sandbox agent's start, then its changes in turn.
struct SandboxRun {
  const char *what;
  int32_t family;
  int tls;  // the TLS switch
  std::vector<SandboxStep> steps;
  std::string start = "";  // the management address at the start ("": the loop-back one)
};

// In a sandbox the management address a change names is stored as on a node, and the listeners rebind as
// on a node, but only to loop-back addresses: 127.0.0.2 is one; the host's own address, one it lacks and
// the any-address are turned to the loop-back address, where the port is then served once, said in one
// line and never tried elsewhere. A change that leaves the address as it was (the form without the
// node's own) keeps one socket on it too, where a second on the same address would find the port taken
// every second. So does a start on a node's address: each port's second slot, on the loop-back address
// the first is turned to, is left closed rather than bound to find the port taken (and said held).
TEST(SandboxListeners, AChangedManagementAddressLeavesEveryPortOnLoopBack) {
  const std::string host4 = HostAddress(AF_INET);
  const std::string host6 = HostAddress(AF_INET6);
  const std::string both4 = "127.0.0.1 127.0.0.2";
  const std::vector<SandboxRun> runs = {
      {"IPv4, TLS on", IP_FAMILY_IPV4, 1,
       {{"127.0.0.2", both4, "127.0.0.1", false},
        {host4, "127.0.0.1", "127.0.0.1", true},
        {"127.0.0.2", both4, "127.0.0.1", false},
        {"198.51.100.77", "127.0.0.1", "127.0.0.1", true},
        {"198.51.100.77", "127.0.0.1", "127.0.0.1", false},
        {"0.0.0.0", "127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", false}}},
      {"IPv4, TLS off", IP_FAMILY_IPV4, 0,
       {{"127.0.0.2", both4, both4, false},
        {host4, "127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", false}}},
      {"IPv6, TLS on", IP_FAMILY_IPV6, 1, {{host6, "::1", "::1", true}, {"::1", "::1", "::1", false}}},
      {"IPv6, TLS off", IP_FAMILY_IPV6, 0, {{"::1", "::1", "::1", false}, {host6, "::1", "::1", true}}},
      {"IPv4, TLS off, started on a node's address", IP_FAMILY_IPV4, 0,
       {{"127.0.0.2", both4, both4, false}}, "198.51.100.77"},
  };
  const agent_sys_val saved = g_agent_sys_val;
  for (const SandboxRun &run : runs) {
    SCOPED_TRACE(run.what);
    if (run.family == IP_FAMILY_IPV6 && !HasIpv6LoopBack()) {
      printf("run \"%s\" not shown: this host has no IPv6 loop-back address\n", run.what);
      continue;
    }
    const int af = run.family == IP_FAMILY_IPV6 ? AF_INET6 : AF_INET;
    nrv_test::TempRoot root;
    nrv_test::RunLog log(root);
    ASSERT_TRUE(log.ok());
    TEST_nrv_listen_ip_reset();
    oru_peer_TEST_reset();
    g_agent_sys_val.manager_ip_family = run.family;
    g_agent_sys_val.norvane_openssl_switch = run.tls;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s",
             run.start.empty() ? g_inet_family[run.family].loop_ip : run.start.c_str());
    // Both ports free (PORT-1 and PORT), the start serving each on the loop-back address.
    size_t start_from = 0;  // the run log of the last try
    const bool started = peer_test::OnOnePort([&] {
      start_from = log.Text().size();
      g_agent_sys_val.listen_port = peer_test::PortFreeOnEveryAddress() + 1;
      if (g_agent_sys_val.listen_port <= 1 || agent_transport_service_init(1) != 0 ||
          agent_transport_service_init(2) != 0) {
        return false;
      }
      if (g_agent_socket.socket_fd[0] >= 0 && g_openssl_socket.socket_fd[0] >= 0) return true;
      TEST_agent_transport_stop();
      return false;
    });
    ASSERT_TRUE(started);
    const int port = g_agent_sys_val.listen_port;
    EXPECT_EQ(g_inet_family[run.family].loop_ip, Joined(ListeningOn(g_openssl_socket)));
    EXPECT_EQ(g_inet_family[run.family].loop_ip, Joined(ListeningOn(g_agent_socket)));
    const std::string start_said = log.Text().substr(start_from);
    EXPECT_EQ(std::string::npos, start_said.find("bind failed")) << start_said;
    EXPECT_EQ(std::string::npos, start_said.find("is held by")) << start_said;
    for (const SandboxStep &step : run.steps) {
      SCOPED_TRACE("the change to " + step.named);
      if (step.named.empty()) {
        printf("a change of \"%s\" not shown: this host has no address of its own of the family\n", run.what);
        continue;
      }
      const size_t from = log.Text().size();
      snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", step.named.c_str());
      g_agent_manager_ip_changed = 1;
      g_openssl_manager_ip_changed = 1;
      for (int cycle = 0; cycle < 3; ++cycle) {
        TEST_agent_transport_cycle(0);
        TEST_agent_transport_cycle(1);
      }
      EXPECT_EQ(step.tls_on, Joined(ListeningOn(g_openssl_socket)));
      EXPECT_EQ(step.plain_on, Joined(ListeningOn(g_agent_socket)));
      EXPECT_TRUE(Answers(af, port - 1)) << "the TLS port";
      EXPECT_TRUE(Answers(af, port)) << "the plain port";
      const std::string text = log.Text().substr(from);
      EXPECT_EQ(std::string::npos, text.find("bind failed")) << text;
      EXPECT_EQ(std::string::npos, text.find("failure")) << text;
      const std::string line = "the node's management address " + step.named + " is not a loop-back address";
      size_t said = 0;
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++said;
      EXPECT_EQ(step.said ? 1u : 0u, said) << text;
    }
    TEST_agent_transport_stop();
  }
  g_agent_manager_ip_changed = 0;
  g_openssl_manager_ip_changed = 0;
  TEST_nrv_listen_ip_reset();
  g_agent_sys_val = saved;
}

// One pass takes every connection that waits, however many, and stops once none is left: a pass that
// finds none admits nothing.
TEST_F(Accepting, OnePassTakesEveryPendingConnection) {
  for (int waiting : {1, 5, 0}) {
    SCOPED_TRACE(waiting);
    for (int i = 0; i < waiting; ++i) ASSERT_GE(Connect(port_), 0);
    const int before = nrv_core::rx_conn_count();
    EXPECT_EQ(agent_transport_accept_socket(g_agent_socket.socket_fd[0], 0), 0);
    EXPECT_EQ(nrv_core::rx_conn_count(), before + waiting);
  }
}

}  // namespace
