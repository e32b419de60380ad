// The owner of a loop-back peer by both look-ups, over real connections: a peer that still holds its
// socket is told, one whose socket no process holds any more (closed: an orphan finishing its close, or
// in TIME-WAIT) is not, whatever user the kernel shows for it.
#include "peer_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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

}  // namespace
