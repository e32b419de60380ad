// The owner of a loop-back peer by both look-ups, over real connections: a peer that still holds its
// socket is told, one whose socket no process holds any more (closed: an orphan finishing its close, or
// in TIME-WAIT) is not, whatever user the kernel shows for it.
#include "peer_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <thread>

#include <string>
#include <vector>

#include "peer_owner_fixture.h"

namespace {

// A listening socket on the family's loop-back address; -1 where the host has none (IPv6).
int Listen(int family, sockaddr_storage *addr, socklen_t *len) {
  *addr = {};
  if (family == AF_INET) {
    auto *v4 = reinterpret_cast<sockaddr_in *>(addr);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    *len = sizeof(*v4);
  } else {
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    *len = sizeof(*v6);
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(addr), *len) == 0 && listen(fd, 4) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(addr), len) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

TEST(PeerOwner, APeerThatLeftIsNotToldAsRoot) {
  enum class Peer { kHolds, kClosed, kTimeWait };
  struct Case {
    const char *name;
    Peer peer;
    bool told;
  };
  constexpr Case kCases[] = {
      {"the peer holds its socket", Peer::kHolds, true},
      {"the peer wrote and closed before the look-up", Peer::kClosed, false},
      {"the peer closed, then we did: it is in TIME-WAIT", Peer::kTimeWait, false},
  };
  struct Lookup {
    const char *name;
    bool (*fn)(const PeerEnds &, uint32_t *);
  };
  const Lookup lookups[] = {{"socket diagnosis", peer_owner_by_diag}, {"socket table text", peer_owner_by_table}};
  for (int family : {AF_INET, AF_INET6}) {
    sockaddr_storage addr;
    socklen_t len = 0;
    const int listener = Listen(family, &addr, &len);
    if (listener < 0) {
      ASSERT_EQ(family, AF_INET6) << "no IPv4 loop-back";
      continue;  // a host without IPv6 loop-back
    }
    for (const Case &c : kCases) {
      SCOPED_TRACE(std::string(family == AF_INET ? "IPv4, " : "IPv6, ") + c.name);
      int client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr *>(&addr), len));
      if (c.peer != Peer::kHolds) {
        // A frame's worth left behind: the connection waits with its bytes and its end, unaccepted.
        ASSERT_EQ(4, send(client, "head", 4, MSG_NOSIGNAL));
        close(client);
        client = -1;
      }
      const int served = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(served, 0);
      PeerEnds ends;
      ASSERT_TRUE(peer_ends_read(served, &ends));
      if (c.peer == Peer::kTimeWait) {
        // Our end closes second, its input read (unread bytes would reset the peer instead): the peer's
        // socket waits in TIME-WAIT.
        char head[4];
        ASSERT_EQ(4, recv(served, head, sizeof(head), MSG_WAITALL));
        close(served);
      }
      for (const Lookup &l : lookups) {
        uint32_t uid = 4242;
        EXPECT_EQ(c.told, l.fn(ends, &uid)) << l.name << " answered user " << uid;
        if (c.told) EXPECT_EQ(geteuid(), uid) << l.name;
      }
      if (c.peer != Peer::kTimeWait) close(served);
      if (client >= 0) close(client);
    }
    close(listener);
  }
}

// An IPv4 loop-back connection, accepted, and the ends the served side sees; each socket closed at the
// end of the scope (client -1 once a case has closed it).
struct Pair {
  int listener = -1;
  int client = -1;
  int served = -1;
  PeerEnds ends;
  Pair() {
    sockaddr_storage addr;
    socklen_t len = 0;
    listener = Listen(AF_INET, &addr, &len);
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A port of the client's own: one that connect() picks may be shared with other processes'
    // connections to other addresses, where a case's listener on it could not be bound.
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener >= 0 && bind(client, reinterpret_cast<sockaddr *>(&own), sizeof(own)) == 0 &&
        connect(client, reinterpret_cast<sockaddr *>(&addr), len) == 0) {
      served = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
  }
  ~Pair() {
    for (int fd : {listener, client, served}) {
      if (fd >= 0) close(fd);
    }
  }
  bool Ok() { return served >= 0 && peer_ends_read(served, &ends); }
};

// Once the peer's socket is gone, an exact diagnosis query may be answered by a socket listening on the
// peer's old port: its owner, another user, is not the peer's.
TEST(PeerOwner, AListenerOnTheDepartedPeersPortIsNotThePeer) {
  // Skipped without root: a listener of another user: only root can setuid to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  Pair pair;
  ASSERT_TRUE(pair.Ok());
  const int client = pair.client;
  const PeerEnds &ends = pair.ends;
  sockaddr_in old{};
  socklen_t old_len = sizeof(old);
  ASSERT_EQ(0, getsockname(client, reinterpret_cast<sockaddr *>(&old), &old_len));
  // The squatter takes the peer's port while the peer still holds it (both with address reuse, and the
  // peer's socket not listening), so that no other program can take it between the peer's leaving and
  // the squatter's bind.
  int on = 1;
  ASSERT_EQ(0, setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)));
  const int before = setfsuid(65534);
  const int squatter = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setfsuid(before);
  ASSERT_EQ(0, setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)));
  ASSERT_EQ(0, bind(squatter, reinterpret_cast<sockaddr *>(&old), old_len)) << strerror(errno);
  ASSERT_EQ(0, listen(squatter, 1));
  // A reset leaves nothing of the peer's socket, not even TIME-WAIT.
  const linger reset{1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  close(client);
  pair.client = -1;
  uint32_t uid = 4242;
  EXPECT_FALSE(peer_owner_by_diag(ends, &uid)) << "answered user " << uid;
  EXPECT_FALSE(peer_owner_by_table(ends, &uid)) << "answered user " << uid;
  close(squatter);
}

// An IPv4 peer of a dual-stack socket shows as a mapped IPv6 address; its own socket is in the IPv4
// table.
TEST(PeerOwner, AnIpv4PeerOfADualStackListenerIsFoundInTheTable) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int off = 0;
  setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  socklen_t len = sizeof(a);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), len) != 0) {
    if (listener >= 0) close(listener);
    GTEST_SKIP() << "no IPv6 sockets here";
  }
  ASSERT_EQ(0, listen(listener, 1));
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len));
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = a.sin6_port;
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr *>(&v4), sizeof(v4)));
  const int served = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(served, 0);
  PeerEnds ends;
  ASSERT_TRUE(peer_ends_read(served, &ends));
  ASSERT_EQ(AF_INET6, ends.family);
  uint32_t uid = 4242;
  EXPECT_TRUE(peer_owner_by_table(ends, &uid));
  EXPECT_EQ(geteuid(), uid);
  uid = 4242;
  EXPECT_TRUE(peer_owner_by_diag(ends, &uid));
  EXPECT_EQ(geteuid(), uid);
  close(served);
  close(client);
  close(listener);
}

// The listeners that could hold a connection to an address and port: the one bound there, and those on a
// wildcard address that takes it, whatever family their socket is. Sockets sharing one port by
// SO_REUSEPORT (of one user, as the kernel demands) stand for every way of binding it.
TEST(PeerOwner, TheListenersOfAConnectionsPortAreThoseThatTakeIt) {
  struct Bind {
    char name;
    int family;
    const char *ip;
    bool v6only;
  };
  constexpr Bind kBinds[] = {
      {'a', AF_INET, "127.0.0.1", false}, {'b', AF_INET, "0.0.0.0", false},  {'c', AF_INET6, "::", false},
      {'d', AF_INET6, "::", true},        {'e', AF_INET6, "::1", false},     {'f', AF_INET6, "::ffff:127.0.0.1", false},
      {'g', AF_INET, "127.0.0.2", false},
  };
  struct Case {
    const char *name;
    int family;  // of our end
    const char *to;
    bool other_port;
    const char *by_diag;    // the listeners found, by name
    const char *by_tables;  // the tables do not show IPv6-only: d counts for IPv4 too
  };
  constexpr Case kCases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1", false, "abcf", "abcdf"},
      {"127.0.0.1 by an IPv6 socket (v4-mapped)", AF_INET6, "::ffff:127.0.0.1", false, "abcf", "abcdf"},
      {"another IPv4 address", AF_INET, "127.0.0.2", false, "bcg", "bcdg"},
      {"::1", AF_INET6, "::1", false, "cde", "cde"},
      {"a port nobody listens on", AF_INET, "127.0.0.1", true, "", ""},
  };
  std::vector<std::pair<char, int>> listeners;  // name, fd
  std::vector<std::pair<char, unsigned long>> inodes;
  uint16_t port_be = 0;
  bool ipv6 = true;
  // An address of the family, its port in network order; its length (0: ip is not of the family).
  const auto fill = [](int family, const char *ip, uint16_t port, sockaddr_storage *ss) -> socklen_t {
    *ss = {};
    ss->ss_family = static_cast<sa_family_t>(family);
    auto *v4 = reinterpret_cast<sockaddr_in *>(ss);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(ss);
    (family == AF_INET ? v4->sin_port : v6->sin6_port) = port;
    if (inet_pton(family, ip, family == AF_INET ? static_cast<void *>(&v4->sin_addr) : &v6->sin6_addr) != 1) return 0;
    return family == AF_INET ? sizeof(*v4) : sizeof(*v6);
  };
  std::string failed;  // the bind that failed otherwise than on a taken port, and why
  const bool made = peer_test::OnOnePort([&] {
    for (const auto &l : listeners) close(l.second);
    listeners.clear();
    inodes.clear();
    port_be = 0;  // the first takes a port the kernel picks
    ipv6 = true;
    for (const Bind &b : kBinds) {
      sockaddr_storage ss;
      socklen_t len = fill(b.family, b.ip, port_be, &ss);
      const int fd = socket(b.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
      on = b.v6only ? 1 : 0;
      if (b.family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
      if (len == 0 || fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        const int err = len == 0 ? EINVAL : errno;
        if (fd >= 0) close(fd);
        if (err == EADDRINUSE && port_be != 0) return false;  // another program holds the port there
        if (b.family != AF_INET6) {
          failed = std::string(1, b.name) + ": " + strerror(err);
          return true;
        }
        ipv6 = false;  // a host without IPv6
        continue;
      }
      struct stat st {};
      if (listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0 || fstat(fd, &st) != 0) {
        failed = std::string(1, b.name) + ": " + strerror(errno);
        close(fd);
        return true;
      }
      port_be = b.family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                    : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port;
      listeners.emplace_back(b.name, fd);
      inodes.emplace_back(b.name, static_cast<unsigned long>(st.st_ino));
    }
    return true;
  });
  ASSERT_TRUE(made) << "the port was taken on another address at each of " << peer_test::kSamePortTries << " tries";
  ASSERT_EQ("", failed);
  // A port held (bound, not listening) for the case that finds none.
  const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage other;
  socklen_t other_len = fill(AF_INET, "127.0.0.1", 0, &other);
  ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr *>(&other), other_len));
  ASSERT_EQ(0, getsockname(held, reinterpret_cast<sockaddr *>(&other), &other_len));
  for (const Case &c : kCases) {
    if (c.family == AF_INET6 && !ipv6) continue;
    for (const bool diag : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (diag ? ", socket diagnosis" : ", socket tables"));
      PeerEnds ends;
      ends.family = c.family;
      ends.addr_len = c.family == AF_INET ? 4 : 16;
      ASSERT_EQ(1, inet_pton(c.family, c.to, ends.peer_addr));
      ends.peer_port = c.other_port ? reinterpret_cast<sockaddr_in *>(&other)->sin_port : port_be;
      peer_owner_test_lookups(diag, !diag);
      std::vector<PeerListener> found;
      const PeerFind answer = peer_listeners_find(ends, &found);
      std::string names;
      for (const PeerListener &l : found) {
        EXPECT_EQ(geteuid(), l.uid);
        const auto at = std::find_if(inodes.begin(), inodes.end(), [&](const auto &i) { return i.second == l.inode; });
        names += at == inodes.end() ? '?' : at->first;
      }
      std::sort(names.begin(), names.end());
      std::string want;
      for (const char n : std::string(diag ? c.by_diag : c.by_tables)) {
        if (std::any_of(listeners.begin(), listeners.end(), [n](const auto &l) { return l.first == n; })) want += n;
      }
      EXPECT_EQ(want, names);
      EXPECT_EQ(want.empty() ? PeerFind::kGone : PeerFind::kFound, answer);
    }
  }
  peer_owner_test_lookups(true, true);
  close(held);
  for (const auto &l : listeners) close(l.second);
}

// Each thread that asks keeps its netlink socket until it ends, and no longer.
TEST(PeerOwner, AThreadsDiagnosisSocketClosesWithTheThread) {
  const auto netlink_fds = [] {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
      sockaddr_storage ss{};
      socklen_t l = sizeof(ss);
      if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &l) == 0 && ss.ss_family == AF_NETLINK) ++n;
    }
    return n;
  };
  const int before = netlink_fds();
  Pair pair;
  ASSERT_TRUE(pair.Ok());
  const PeerEnds &ends = pair.ends;
  int during = -1;
  std::thread([&] {
    for (int i = 0; i < 50; ++i) {
      uint32_t uid = 0;
      EXPECT_TRUE(peer_owner_by_diag(ends, &uid));
    }
    during = netlink_fds();
  }).join();
  EXPECT_EQ(before + 1, during) << "one socket for the thread's 50 look-ups";
  EXPECT_EQ(before, netlink_fds()) << "closed at the thread's end";
}

}  // namespace
