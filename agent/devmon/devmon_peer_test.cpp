// The owner of a loop-back peer, told by socket diagnostics or, where they are not available, by
// /proc/net/tcp and tcp6: real connections on the loop-back addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "devmon/devmon_ctrl.h"

namespace {

// A connected pair on the family's loop-back address: the accepted end in server, the other in client.
bool Connect(int family, int *server, int *client) {
  int lfd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage a{};
  socklen_t len;
  if (family == AF_INET) {
    auto *v4 = reinterpret_cast<sockaddr_in *>(&a);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(*v4);
  } else {
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    len = sizeof(*v6);
  }
  bool ok = lfd >= 0 && bind(lfd, reinterpret_cast<sockaddr *>(&a), len) == 0 && listen(lfd, 1) == 0 &&
            getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
  *client = ok ? socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && *client >= 0 && connect(*client, reinterpret_cast<sockaddr *>(&a), len) == 0;
  *server = ok ? accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (lfd >= 0) close(lfd);
  return ok && *server >= 0;
}

// Held, left and cannot-ask are three answers: a peer that left is no failure of the look-up.
TEST(DevmonPeer, OwnerFromEitherLookupAPeerThatLeftAndNoneWithout) {
  struct Case {
    const char *name;
    bool diag;
    bool proc_net;
    int held;  // the answer while the peer holds its socket
    int left;  // once it has closed it
  };
  const Case cases[] = {
      {"socket diagnostics", true, false, 0, 1},
      {"/proc/net/tcp where diagnostics are not available", false, true, 0, 1},
      {"both", true, true, 0, 1},
      {"neither", false, false, -1, -1},
  };
  for (int family : {AF_INET, AF_INET6}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(family == AF_INET ? "IPv4, " : "IPv6, ") + c.name);
      int server = -1, client = -1;
      if (!Connect(family, &server, &client)) {
        if (server >= 0) close(server);
        if (client >= 0) close(client);
        ASSERT_EQ(family, AF_INET6) << "no loop-back connection";
        break;  // a host without IPv6 loop-back
      }
      TEST_devmon_peer_lookups(c.diag, c.proc_net);
      uid_t uid = 12345;
      EXPECT_EQ(devmon_peer_socket_uid(server, &uid), c.held);
      if (c.held == 0) EXPECT_EQ(uid, geteuid());
      close(client);  // its socket closes on, held by no process
      EXPECT_EQ(devmon_peer_socket_uid(server, &uid), c.left);
      close(server);
    }
  }
  TEST_devmon_peer_lookups(true, true);
}

}  // namespace
