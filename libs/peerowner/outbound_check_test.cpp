// The check made on an outbound link before anything is sent: real listeners and accepted connections of
// root and of another user (a socket belongs to the file-system user that made it, an accepted one to the
// user that accepted it; a UNIX listener to the user of the process that listened).
#include "outbound_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "peer_owner.h"
#include "peer_owner_fixture.h"
#include "run_anew.h"
#include "socket_table.h"

namespace {

constexpr uint32_t kNobody = 65534;

struct Addr {
  sockaddr_storage ss{};
  socklen_t len = 0;
  const sockaddr *sa() const { return reinterpret_cast<const sockaddr *>(&ss); }
};

Addr Make(int family, const char *ip, uint16_t port) {
  Addr a;
  if (family == AF_INET) {
    auto *v4 = reinterpret_cast<sockaddr_in *>(&a.ss);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    inet_pton(AF_INET, ip, &v4->sin_addr);
    a.len = sizeof(*v4);
  } else {
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a.ss);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &v6->sin6_addr);
    a.len = sizeof(*v6);
  }
  return a;
}

uint16_t PortOf(const Addr &a) {
  return ntohs(a.ss.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in *>(&a.ss)->sin_port
                                         : reinterpret_cast<const sockaddr_in6 *>(&a.ss)->sin6_port);
}

// A TCP listener of user uid bound to ip (port 0: any; the port taken is written back); -1 on failure,
// errno saying why. defer_s: it defers each accept until data comes, for that long (TCP_DEFER_ACCEPT).
int ListenAs(uint32_t uid, int family, const char *ip, Addr *bound, bool v6only = false, int defer_s = 0,
             int backlog = 8) {
  const int before = setfsuid(uid);
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setfsuid(before);
  *bound = Make(family, ip, PortOf(*bound));
  int on = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));  // the port again, in a later case
  on = v6only ? 1 : 0;
  if (fd >= 0 && family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
  if (fd >= 0 && defer_s > 0) setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_s, sizeof(defer_s));
  if (fd < 0 || bind(fd, bound->sa(), bound->len) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&bound->ss), &bound->len) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int ConnectTo(const Addr &a) {
  const int fd = socket(a.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, a.sa(), a.len) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Whether the kernel's table of TCP sockets over IPv4 (/proc/net/tcp) still holds the half-open (SYN_RECV)
// server end of fd's connection to server_port. Read here, by the test's own parse, not by the code under
// test.
bool HalfOpenServerEndThere(int fd, uint16_t server_port) {
  sockaddr_in own{};
  socklen_t len = sizeof(own);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&own), &len) != 0 || own.sin_family != AF_INET) return false;
  char local[8], remote[8];
  snprintf(local, sizeof(local), ":%04X", server_port);
  snprintf(remote, sizeof(remote), ":%04X", ntohs(own.sin_port));
  FILE *table = fopen("/proc/net/tcp", "re");
  if (table == nullptr) return false;
  bool there = false;
  char sl[32], from[64], to[64], state[8];
  char line[512];
  while (!there && fgets(line, sizeof(line), table) != nullptr) {
    there = sscanf(line, "%31s %63s %63s %7s", sl, from, to, state) == 4 && strcmp(state, "03") == 0 &&
            strlen(from) > 5 && strcmp(from + strlen(from) - 5, local) == 0 && strlen(to) > 5 &&
            strcmp(to + strlen(to) - 5, remote) == 0;
  }
  fclose(table);
  return there;
}

bool HaveIpv6() {
  Addr a;
  const int fd = ListenAs(geteuid(), AF_INET6, "::1", &a);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

struct TimedVerdict {
  OutboundVerdict v;
  std::chrono::steady_clock::duration took{};
};

// outbound_connect_check on a worker, bounded by a clock of the case's own: a call that blocks (a socket
// left blocking waits in its connect for the kernel's SYN retries, minutes) fails the case by its name
// and the trace of its row instead of holding the program until the test runner kills it. A hung call
// cannot be joined: the program ends there.
TimedVerdict ConnectCheckBounded(int fd, const Addr &to, bool (*allow)(uint32_t), std::chrono::milliseconds wait,
                                 std::chrono::milliseconds connect_wait = std::chrono::milliseconds::max()) {
  constexpr auto kHung = std::chrono::seconds(60);
  std::promise<TimedVerdict> done;
  std::future<TimedVerdict> result = done.get_future();
  std::thread worker([&, done = std::move(done)]() mutable {
    const auto start = std::chrono::steady_clock::now();
    OutboundVerdict v = outbound_connect_check(fd, to.sa(), to.len, allow, wait, connect_wait);
    done.set_value({std::move(v), std::chrono::steady_clock::now() - start});
  });
  if (result.wait_for(kHung) != std::future_status::ready) {
    ADD_FAILURE() << "outbound_connect_check did not return within " << kHung.count()
                  << " s (a connect that blocks?): the test program ends here";
    fflush(stdout);
    fflush(stderr);
    _exit(1);
  }
  worker.join();
  return result.get();
}

// The race a user wins against the listener look-up: it takes the free port, accepts the link and lets
// the port go to the rightful peer before the check looks. Here the listener stays root's and the
// connection is accepted as the other user: the same sockets the kernel holds after that race.
TEST(OutboundLinkCheck, TheUserThatAcceptedTheConnectionDecides) {
  // Skipped without root: a socket of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
  static constexpr uint32_t kNone = 4242;  // the connection is left in the listener's queue
  struct Case {
    const char *name;
    uint32_t listener;
    uint32_t accepter;
    bool (*allow)(uint32_t);
    int wait_ms;
    bool go;
    const char *said;  // refused: the line names this
  };
  static constexpr auto kAllowNobody = [](uint32_t uid) { return uid == kNobody; };
  const Case cases[] = {
      {"root's listener, accepted by root", 0, 0, nullptr, 1000, true, ""},
      {"root's listener, accepted by another user", 0, kNobody, nullptr, 1000, false, "accepted by user 65534"},
      {"accepted by another user the link's rule admits", 0, kNobody, +kAllowNobody, 1000, true, ""},
      {"another user's listener, not accepted yet: refused without the wait", kNobody, kNone, nullptr, 60000, false,
       "queued on a listener of user 65534"},
      {"root's listener, never accepted", 0, kNone, nullptr, 0, false, "not accepted within 0 ms"},
  };
  // An IPv4 link reaches an IPv4 listener, or a dual-stack IPv6 one whose accepted socket is IPv6.
  struct Listener {
    int family;
    const char *ip;
  };
  std::vector<Listener> listeners = {{AF_INET, "127.0.0.1"}};
  if (HaveIpv6()) listeners.push_back({AF_INET6, "::"});
  // Held to the end: no case gets a port an earlier one was refused on (its refusal would not be the first).
  std::vector<int> held;
  for (const bool diag : {true, false}) {
    peer_owner_test_lookups(diag, true);
    for (const Listener &kind : listeners) {
      for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (kind.family == AF_INET ? ", IPv4 listener" : ", dual-stack listener") +
                     (diag ? ", socket diagnosis" : ", socket tables"));
        Addr bound;
        const int l = ListenAs(c.listener, kind.family, kind.ip, &bound);
        ASSERT_GE(l, 0);
        const std::string port = std::to_string(PortOf(bound));
        for (const bool again_first : {true, false}) {
          const int fd = ConnectTo(Make(AF_INET, "127.0.0.1", PortOf(bound)));
          ASSERT_GE(fd, 0);
          const int served = c.accepter == kNone ? -1 : peer_test::AcceptAs(c.accepter, l);
          if (c.accepter != kNone) ASSERT_GE(served, 0);
          const OutboundVerdict v = outbound_link_check(fd, c.allow, std::chrono::milliseconds(c.wait_ms));
          EXPECT_EQ(c.go, v.go) << v.text;
          if (!c.go) {
            EXPECT_EQ(again_first, v.first) << "said once per absence";
            EXPECT_NE(std::string::npos, v.text.find("port " + port)) << v.text;
            EXPECT_NE(std::string::npos, v.text.find(c.said)) << v.text;
          }
          // The server's end first: the TIME-WAIT stays on the listener's port, not on a client port that a
          // later connect may take and a later bind then could not.
          if (served >= 0) close(served);
          close(fd);
        }
        held.push_back(l);
      }
    }
  }
  peer_owner_test_lookups(true, true);
  for (int l : held) close(l);
}

// One of the node's own IPv4 addresses that is not a loop-back one (an interface's), or "" when it has none.
std::string InterfaceAddress() {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (const ifaddrs *i = list; i != nullptr && found.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr;
    char text[INET_ADDRSTRLEN];
    if ((ntohl(a.s_addr) >> 24) != 127 && inet_ntop(AF_INET, &a, text, sizeof(text)) != nullptr) found = text;
  }
  freeifaddrs(list);
  return found;
}

// A listener that defers its accept until data comes keeps the connection half-open (its server end in
// SYN-RECV, owned by no one) as long as it likes, while the link sends nothing before the accept: the
// listener that holds it decides at once, wherever it is bound to take the connection.
TEST(OutboundLinkCheck, AHalfOpenConnectionIsJudgedByTheListenerThatHoldsIt) {
  // Skipped without root: a listener of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  static constexpr uint32_t kNoOne = 4242;  // no second listener
  enum class Expect { kRefused, kWaits };
  struct Listener {
    uint32_t user;
    int family;
    const char *ip;  // "iface": an interface's address
    bool v6only;
  };
  struct Case {
    const char *name;
    Listener holder;  // defers its accept
    Listener beside;  // on the same port
    int to_family;
    const char *to;
    Expect expect;
    const char *said = "half-open by a listener of user 65534";  // refused: the line names this
    bool gone = false;     // the holder closes once the connection is half-open
    bool no_tcp6 = false;  // a host without the IPv6 socket table
  };
  const Listener none{kNoOne, 0, "", false};
  const Case cases[] = {
      {"another user's listener on the address", {kNobody, AF_INET, "127.0.0.1", false}, none, AF_INET, "127.0.0.1",
       Expect::kRefused},
      {"another user's listener on 0.0.0.0", {kNobody, AF_INET, "0.0.0.0", false}, none, AF_INET, "127.0.0.1",
       Expect::kRefused},
      {"another user's dual-stack listener on [::]", {kNobody, AF_INET6, "::", false}, none, AF_INET, "127.0.0.1",
       Expect::kRefused},
      {"another user's listener, a v4-mapped destination", {kNobody, AF_INET, "127.0.0.1", false}, none, AF_INET6,
       "::ffff:127.0.0.1", Expect::kRefused},
      {"another user's listener on ::1", {kNobody, AF_INET6, "::1", false}, none, AF_INET6, "::1", Expect::kRefused},
      {"another user's IPv6-only listener on [::]", {kNobody, AF_INET6, "::", true}, none, AF_INET6, "::1",
       Expect::kRefused},
      {"another user's listener on an interface's address", {kNobody, AF_INET, "iface", false}, none, AF_INET,
       "iface", Expect::kRefused},
      {"root's listener: waited for to the limit", {0, AF_INET, "127.0.0.1", false}, none, AF_INET, "127.0.0.1",
       Expect::kWaits},
      {"root's listener on 0.0.0.0 beside another user's IPv6-only one", {0, AF_INET, "0.0.0.0", false},
       {kNobody, AF_INET6, "::", true}, AF_INET, "127.0.0.1", Expect::kWaits},
      {"root's listener, closed while the connection is half-open", {0, AF_INET, "127.0.0.1", false}, none, AF_INET,
       "127.0.0.1", Expect::kRefused, "nothing listens on its port any more", true},
      {"root's listener on a host without the IPv6 socket table", {0, AF_INET, "127.0.0.1", false}, none, AF_INET,
       "127.0.0.1", Expect::kWaits, "", false, true},
  };
  const bool ipv6 = HaveIpv6();
  const std::string iface = InterfaceAddress();
  const auto ip = [&iface](const char *s) { return strcmp(s, "iface") == 0 ? iface.c_str() : s; };
  for (const bool diag : {true, false}) {
    peer_owner_test_lookups(diag, true);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (diag ? ", socket diagnosis" : ", socket tables"));
      const bool needs_v6 = c.holder.family == AF_INET6 || c.beside.family == AF_INET6 || c.to_family == AF_INET6;
      if ((needs_v6 && !ipv6) || (strcmp(c.to, "iface") == 0 && iface.empty())) {
        continue;  // a host without IPv6, or without an interface address: nothing to bind there
      }
      // (A row is made again where its half-open server end went before the look: below.)
      for (int attempt = 1;; ++attempt) {
        outbound_check_test_forget_refusals();  // the port may be one an earlier case was refused on
        Addr bound;
        int l = -1;
        int beside = -1;
        int beside_error = 0;
        const bool made = peer_test::OnOnePort([&] {
          bound = Addr{};  // a port the kernel picks
          l = ListenAs(c.holder.user, c.holder.family, ip(c.holder.ip), &bound, c.holder.v6only, 30);
          if (l < 0 || c.beside.user == kNoOne) return true;
          Addr same = bound;
          beside = ListenAs(c.beside.user, c.beside.family, c.beside.ip, &same, c.beside.v6only);
          beside_error = errno;
          if (beside >= 0 || beside_error != EADDRINUSE) return true;
          close(l);
          return false;
        });
        ASSERT_TRUE(made) << "the holder's port was taken on " << c.beside.ip << " at each of "
                          << peer_test::kSamePortTries << " tries";
        ASSERT_GE(l, 0) << strerror(errno);
        if (c.beside.user != kNoOne) ASSERT_GE(beside, 0) << strerror(beside_error);
        const int fd = ConnectTo(Make(c.to_family, ip(c.to), PortOf(bound)));
        ASSERT_GE(fd, 0);
        int l_open = l;
        if (c.gone) {
          close(l);
          l_open = -1;
        }
        if (c.no_tcp6) socket_table_test_paths(nullptr, "/nonexistent/tcp6");
        const bool waits = c.expect == Expect::kWaits;
        // Refused at once: a wait to the limit shows as a late refusal.
        const OutboundVerdict v = outbound_link_check(fd, nullptr, std::chrono::milliseconds(waits ? 300 : 5000));
        socket_table_test_paths(nullptr, nullptr);
        // The half-open server end that a closed listener leaves lives until its first SYN-ACK timer, about
        // a second after the connect, and then goes with no word to the client: a look after that (a
        // loaded machine) finds no far end at all, rightly. Where the look said so and the kernel's table
        // no longer holds that end, the row was overtaken and is made again; where it still does, the
        // verdict is judged.
        if (c.gone && v.text.find("has no process holding its far end") != std::string::npos &&
            !HalfOpenServerEndThere(fd, PortOf(bound))) {
          close(fd);
          ASSERT_LT(attempt, peer_test::kSamePortTries)
              << "the half-open connection's server end went before the look at each of " << attempt << " tries";
          continue;
        }
        EXPECT_FALSE(v.go) << "the listener defers its accept for 30 s";
        EXPECT_EQ(waits, v.late) << v.text;
        EXPECT_TRUE(v.first) << v.text;
        EXPECT_NE(std::string::npos, v.text.find("port " + std::to_string(PortOf(bound)))) << v.text;
        if (!waits) EXPECT_NE(std::string::npos, v.text.find(c.said)) << v.text;
        close(fd);
        if (beside >= 0) close(beside);
        if (l_open >= 0) close(l_open);
        break;
      }
    }
  }
  peer_owner_test_lookups(true, true);
}

// A rightful peer busy for a while accepts late: the link goes on when the accept comes within the
// caller's limit, however long that is, and is refused, nothing sent, when it does not.
TEST(OutboundLinkCheck, TheAcceptIsAwaitedAsLongAsTheCallersLimit) {
  struct Case {
    const char *name;
    int accept_after_ms;  // -1: not before the verdict
    int limit_ms;
    bool go;
    bool late;
  };
  const Case cases[] = {
      {"accepted 1.2 s late within a limit of 30 s", 1200, 30000, true, false},
      {"not accepted within a limit of 300 ms", -1, 300, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Addr bound;
    const int l = ListenAs(geteuid(), AF_INET, "127.0.0.1", &bound);
    ASSERT_GE(l, 0);
    const int fd = ConnectTo(bound);
    ASSERT_GE(fd, 0);
    int served = -1;
    {
      std::unique_ptr<peer_test::AcceptingThread> late;
      if (c.accept_after_ms >= 0) {
        late = std::make_unique<peer_test::AcceptingThread>(geteuid(), l, std::chrono::milliseconds(c.accept_after_ms));
      }
      const OutboundVerdict v = outbound_link_check(fd, nullptr, std::chrono::milliseconds(c.limit_ms));
      EXPECT_EQ(c.go, v.go) << v.text;
      EXPECT_EQ(c.late, v.late) << v.text;
      if (c.late) EXPECT_NE(std::string::npos, v.text.find("not accepted within 300 ms")) << v.text;
      served = late ? late->Take() : peer_test::AcceptAs(geteuid(), l);
    }
    ASSERT_GE(served, 0);
    close(served);
    close(fd);
    close(l);
  }
}

// A refusal is said loudly once per port and user found there: a second user on the port is named too;
// once the link went on, each again. The user found there is the one that accepted the connection (as
// after a user took the free port, accepted and let it go): one listener of root's keeps the port for the
// whole sequence, which a port let go and bound again would not (another program may take it between).
TEST(OutboundLinkCheck, ARefusalIsSaidOncePerUserUntilTheLinkWentOn) {
  // Skipped without root: a socket of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
  constexpr uint32_t kOther = 4243;
  Addr bound;
  const int l = ListenAs(0, AF_INET, "127.0.0.1", &bound);
  ASSERT_GE(l, 0);
  outbound_check_test_forget_refusals();  // the port may be one an earlier case was refused on
  for (const auto &[user, go, first] :
       {std::tuple{kNobody, false, true}, std::tuple{kNobody, false, false}, std::tuple{kOther, false, true},
        std::tuple{0u, true, false}, std::tuple{kNobody, false, true}}) {
    SCOPED_TRACE("user " + std::to_string(user));
    const int fd = ConnectTo(bound);
    ASSERT_GE(fd, 0);
    const int served = peer_test::AcceptAs(user, l);
    ASSERT_GE(served, 0);
    const OutboundVerdict v = outbound_link_check(fd, nullptr, std::chrono::seconds(30));
    EXPECT_EQ(go, v.go);
    EXPECT_EQ(first, v.first);
    if (!go) EXPECT_NE(std::string::npos, v.text.find("accepted by user " + std::to_string(user))) << v.text;
    // The server's end first: the TIME-WAIT stays on the listener's port, not on a client port.
    close(served);
    close(fd);
  }
  close(l);
}

// A connect whose SYN is dropped at a full accept queue blocks in SYN-SENT before any accept: while it is
// in progress the listener it goes to is judged, so that a user squatting a port refuses the link at once
// and only an allowed user's busy listener is waited for, within the caller's limit.
TEST(OutboundConnectCheck, AConnectInProgressIsJudgedByTheListenerItGoesTo) {
  // Skipped without root: a listener of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  static constexpr uint32_t kNoOne = 4242;  // nothing listens
  static constexpr auto kAllowNobody = [](uint32_t uid) { return uid == kNobody; };
  enum class Expect { kGoes, kRefused, kLate, kConnectFails };
  struct Case {
    const char *name;
    uint32_t listener;
    bool full;
    bool (*allow)(uint32_t);
    int wait_ms;
    int connect_wait_ms;
    Expect expect;
    const char *said;         // the verdict's line names this
    const char *to = "127.0.0.1";  // the connect's destination
    bool no_lookups = false;  // neither socket diagnosis nor the socket tables answer
    const char *listen_on = "127.0.0.1";  // the listener's address
    const char *from = nullptr;    // the connecting socket is bound here first (an IPv6 one: dual-stack)
    const char *beside = nullptr;  // root's listener on the same port here
  };
  const Case cases[] = {
      {"another user's listener, its queue full: refused at once", kNobody, true, nullptr, 60000, 60000,
       Expect::kRefused, "being made to a listener of user 65534"},
      {"root's listener, its queue full: waited for to the limit", 0, true, nullptr, 300, 60000, Expect::kLate,
       "did not end within"},
      {"a user the link admits, its queue full: waited for", kNobody, true, +kAllowNobody, 300, 60000, Expect::kLate,
       "did not end within"},
      {"root's listener, its queue full: the connect's own limit", 0, true, nullptr, 20000, 300, Expect::kLate,
       "did not end within"},
      {"a user the link admits, its queue full: the connect's own limit, not the wait of 20 s", kNobody, true,
       +kAllowNobody, 20000, 300, Expect::kLate, "did not end within 300 ms"},
      {"root's listener, its queue full, neither look-up answers: refused at once", 0, true, nullptr, 20000, 20000,
       Expect::kRefused, "is being made and its listener cannot be looked up", "127.0.0.1", true},
      {"another user's listener with room: refused once queued", kNobody, false, nullptr, 60000, 60000,
       Expect::kRefused, "queued on a listener of user 65534"},
      {"root's listener with room: accepted, goes on", 0, false, nullptr, 60000, 60000, Expect::kGoes, ""},
      {"nothing listens: the connect's own failure", kNoOne, false, nullptr, 60000, 60000, Expect::kConnectFails,
       "Connection refused"},
      // The kernel sends a connect to 0.0.0.0 to 127.0.0.1: this node's listeners judge it.
      {"another user's listener, its queue full, a connect to 0.0.0.0: refused at once", kNobody, true, nullptr, 20000,
       20000, Expect::kRefused, "being made to a listener of user 65534", "0.0.0.0"},
      {"another user's listener with room, a connect to 0.0.0.0: refused once queued", kNobody, false, nullptr, 20000,
       20000, Expect::kRefused, "queued on a listener of user 65534", "0.0.0.0"},
      {"root's listener, its queue full, a connect to 0.0.0.0: waited for to the limit", 0, true, nullptr, 300, 60000,
       Expect::kLate, "did not end within", "0.0.0.0"},
      // From a socket bound elsewhere, 0.0.0.0 goes to the socket's own address, not to 127.0.0.1.
      {"another user's full listener on 127.0.0.2, a connect to 0.0.0.0 bound there, root's on 127.0.0.1: refused",
       kNobody, true, nullptr, 20000, 20000, Expect::kRefused, "being made to a listener of user 65534", "0.0.0.0",
       false, "127.0.0.2", "127.0.0.2", "127.0.0.1"},
      // From a socket bound to a v4-mapped address, :: goes to the mapped 127.0.0.1, not to ::1.
      {"another user's full listener, a connect to :: bound to ::ffff:127.0.0.1, root's on ::1: refused", kNobody,
       true, nullptr, 20000, 20000, Expect::kRefused, "being made to a listener of user 65534", "::", false,
       "127.0.0.1", "::ffff:127.0.0.1", "::1"},
  };
  const bool ipv6 = HaveIpv6();
  const auto family_of = [](const char *ip) { return strchr(ip, ':') != nullptr ? AF_INET6 : AF_INET; };
  for (const bool diag : {true, false}) {
    for (const Case &c : cases) {
      if (c.no_lookups && !diag) continue;  // the same with either
      const int family = family_of(c.from != nullptr ? c.from : c.to);
      if ((family == AF_INET6 || (c.beside != nullptr && family_of(c.beside) == AF_INET6)) && !ipv6) continue;
      peer_owner_test_lookups(diag && !c.no_lookups, !c.no_lookups);
      SCOPED_TRACE(std::string(c.name) + (c.no_lookups ? "" : diag ? ", socket diagnosis" : ", socket tables"));
      outbound_check_test_forget_refusals();
      Addr bound;
      std::unique_ptr<peer_test::FullListenerAs> full;
      int l = -1;
      int beside = -1;
      int beside_error = 0;
      const bool made = peer_test::OnOnePort([&] {
        // A row with a socket beside takes a port free on every address a moment ago (another program
        // may take it first: the row picks again); the others one the kernel picks.
        const uint16_t want = c.beside != nullptr ? peer_test::PortFreeOnEveryAddress() : 0;
        if (c.full) {
          full = std::make_unique<peer_test::FullListenerAs>(c.listener, c.listen_on, want);
          if (!full->ok()) return want == 0;
          bound = Make(AF_INET, c.listen_on, full->port());
        } else if (c.listener != kNoOne) {
          bound = Make(AF_INET, c.listen_on, want);
          l = ListenAs(c.listener, AF_INET, c.listen_on, &bound);
          if (l < 0) return want == 0 || errno != EADDRINUSE;
        } else {
          // A port bound and not listening, held to the case's end: no one listens there, and no other
          // program can take the port meanwhile.
          l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          bound = Make(AF_INET, "127.0.0.1", want);
          if (l < 0 || bind(l, bound.sa(), bound.len) != 0 ||
              getsockname(l, reinterpret_cast<sockaddr *>(&bound.ss), &bound.len) != 0) {
            return true;
          }
        }
        if (c.beside == nullptr) return true;
        Addr same = bound;
        beside = ListenAs(0, family_of(c.beside), c.beside, &same, true);
        beside_error = errno;
        if (beside >= 0 || beside_error != EADDRINUSE) return true;
        full.reset();
        if (l >= 0) close(l);
        l = -1;
        return false;
      });
      ASSERT_TRUE(made) << "the listener's port was taken on " << c.beside << " at each of "
                        << peer_test::kSamePortTries << " tries";
      if (c.full) ASSERT_TRUE(full->ok());
      if (!c.full) ASSERT_GE(l, 0) << strerror(errno);
      if (c.beside != nullptr) ASSERT_GE(beside, 0) << strerror(beside_error);
      std::unique_ptr<peer_test::AcceptingThread> accepting;
      if (c.expect == Expect::kGoes) accepting = std::make_unique<peer_test::AcceptingThread>(c.listener, l);
      const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);  // blocking, as the callers' are
      ASSERT_GE(fd, 0);
      if (c.from != nullptr) {
        const int v6only = 0;  // a v4-mapped address is bound by a dual-stack socket only
        if (family == AF_INET6) ASSERT_EQ(0, setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)));
        const Addr from = Make(family, c.from, 0);
        ASSERT_EQ(0, bind(fd, from.sa(), from.len)) << strerror(errno);
      }
      const TimedVerdict t =
          ConnectCheckBounded(fd, Make(family, c.to, PortOf(bound)), c.allow, std::chrono::milliseconds(c.wait_ms),
                              std::chrono::milliseconds(c.connect_wait_ms));
      const OutboundVerdict &v = t.v;
      // No row waits to a long limit: a refusal comes at once, a connect ends by its own limit.
      if (c.wait_ms >= 20000) EXPECT_LT(t.took, std::chrono::seconds(10)) << v.text;
      EXPECT_EQ(c.expect == Expect::kGoes, v.go) << v.text;
      EXPECT_EQ(c.expect == Expect::kLate, v.late) << v.text;
      const int error = c.expect == Expect::kLate           ? ETIMEDOUT
                        : c.expect == Expect::kConnectFails ? ECONNREFUSED
                                                            : 0;
      EXPECT_EQ(error, v.connect_error) << v.text;
      EXPECT_EQ(c.expect == Expect::kRefused, v.first) << "only an owner refusal is said as one";
      EXPECT_NE(std::string::npos, v.text.find(c.said)) << v.text;
      EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK) << "the socket's flags are put back";
      close(fd);
      // Nothing connected when the link did not go: the accept is released, not awaited.
      if (accepting != nullptr && v.go) {
        const int served = accepting->Take();
        EXPECT_GE(served, 0);
        if (served >= 0) close(served);
      }
      accepting.reset();
      if (full != nullptr) EXPECT_EQ(0, full->Strangers()) << "the link reached the listener's queue";
      if (beside >= 0) close(beside);
      if (l >= 0) close(l);
    }
  }
  peer_owner_test_lookups(true, true);
}

// The same in either family: a connect in progress over IPv6, and an IPv4 one (or a v4-mapped one) to the
// dual-stack [::] listener that would take it, judged by that listener.
TEST(OutboundConnectCheck, AConnectInProgressIsJudgedInEitherFamily) {
  // Skipped without root: a listener of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  if (!HaveIpv6()) GTEST_SKIP() << "no IPv6 loop-back here";
  struct Case {
    const char *name;
    uint32_t listener;
    const char *listen_on;  // an IPv6 address, dual-stack
    int to_family;
    const char *to;
    bool refused;  // at once; otherwise waited for to the limit
  };
  const Case cases[] = {
      {"another user's full listener on ::1", kNobody, "::1", AF_INET6, "::1", true},
      {"another user's full listener on [::], an IPv4 connect", kNobody, "::", AF_INET, "127.0.0.1", true},
      {"another user's full listener on [::], a v4-mapped connect", kNobody, "::", AF_INET6, "::ffff:127.0.0.1",
       true},
      {"root's full listener on ::1: waited for", 0, "::1", AF_INET6, "::1", false},
      // The kernel sends a connect to :: to ::1, one to ::ffff:0.0.0.0 to 127.0.0.1.
      {"another user's full listener on ::1, a connect to ::", kNobody, "::1", AF_INET6, "::", true},
      {"another user's full listener on [::], a connect to ::ffff:0.0.0.0", kNobody, "::", AF_INET6, "::ffff:0.0.0.0",
       true},
      {"root's full listener on ::1, a connect to ::: waited for", 0, "::1", AF_INET6, "::", false},
  };
  for (const bool diag : {true, false}) {
    peer_owner_test_lookups(diag, true);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (diag ? ", socket diagnosis" : ", socket tables"));
      outbound_check_test_forget_refusals();
      Addr bound;
      const int l = ListenAs(c.listener, AF_INET6, c.listen_on, &bound, false, 0, 0);
      ASSERT_GE(l, 0);
      const Addr to = Make(c.to_family, c.to, PortOf(bound));
      const int own = ConnectTo(to);  // the queue's one place
      ASSERT_GE(own, 0);
      pollfd queued{l, POLLIN, 0};
      ASSERT_EQ(1, poll(&queued, 1, 30000));
      const int fd = socket(c.to_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      const TimedVerdict t = ConnectCheckBounded(fd, to, nullptr, std::chrono::milliseconds(c.refused ? 20000 : 300));
      const OutboundVerdict &v = t.v;
      if (c.refused) EXPECT_LT(t.took, std::chrono::seconds(10)) << "refused at once, not at the limit";
      EXPECT_FALSE(v.go) << v.text;
      EXPECT_EQ(!c.refused, v.late) << v.text;
      EXPECT_EQ(c.refused ? 0 : ETIMEDOUT, v.connect_error) << v.text;
      EXPECT_NE(std::string::npos, v.text.find("port " + std::to_string(PortOf(bound)))) << v.text;
      if (c.refused) EXPECT_NE(std::string::npos, v.text.find("being made to a listener of user 65534")) << v.text;
      close(fd);
      int reached = 0;  // besides its own connection
      ASSERT_EQ(0, fcntl(l, F_SETFL, O_NONBLOCK));
      for (int a; (a = accept4(l, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(a)) ++reached;
      EXPECT_EQ(1, reached) << "the link reached the listener's queue";
      close(own);
      close(l);
    }
  }
  peer_owner_test_lookups(true, true);
}

// A listener whose owner cannot be told (no process holds it, as the tables show it) could be anyone's.
TEST(OutboundConnectCheck, AListenerWhoseOwnerCannotBeToldRefuses) {
  peer_test::FullListenerAs full(geteuid());
  ASSERT_TRUE(full.ok());
  const Addr bound = Make(AF_INET, "127.0.0.1", full.port());
  const std::string dir = NrvMakeTempDir("outbound_tables_");
  ASSERT_NE("", dir);
  const std::string tcp = dir + "/tcp";
  const std::string tcp6 = dir + "/tcp6";
  const in_addr lo{htonl(INADDR_LOOPBACK)};
  const std::string row = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
                          "inode\n   0: " +
                          socket_table_addr(&lo, 4, htons(PortOf(bound))) +
                          " 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 0 1\n";
  FILE *f = fopen(tcp.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fputs(row.c_str(), f);
  fclose(f);
  f = fopen(tcp6.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
  peer_owner_test_lookups(false, true);
  socket_table_test_paths(tcp.c_str(), tcp6.c_str());
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const OutboundVerdict v =
      ConnectCheckBounded(fd, bound, nullptr, std::chrono::seconds(60), std::chrono::seconds(60)).v;
  socket_table_test_paths(nullptr, nullptr);
  peer_owner_test_lookups(true, true);
  EXPECT_FALSE(v.go);
  EXPECT_FALSE(v.late) << v.text;
  EXPECT_NE(std::string::npos, v.text.find("a listener whose owner cannot be told")) << v.text;
  close(fd);
  unlink(tcp.c_str());
  unlink(tcp6.c_str());
  rmdir(dir.c_str());
}

// A socket bound to a port and connected to that very port is connected to itself, as a connect to a free
// port of the ephemeral range can be: nobody accepted it, though the far end the kernel shows is ours.
TEST(OutboundLinkCheck, AConnectionToItselfIsRefused) {
  for (const auto &[family, ip] : {std::pair{AF_INET, "127.0.0.1"}, std::pair{AF_INET6, "::1"}}) {
    if (family == AF_INET6 && !HaveIpv6()) continue;
    SCOPED_TRACE(ip);
    Addr self = Make(family, ip, 0);
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, bind(fd, self.sa(), self.len));
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr *>(&self.ss), &self.len));
    ASSERT_EQ(0, connect(fd, self.sa(), self.len));
    const OutboundVerdict v = outbound_link_check(fd, nullptr, std::chrono::seconds(30));
    EXPECT_FALSE(v.go);
    EXPECT_NE(std::string::npos, v.text.find("reached itself")) << v.text;
    close(fd);
  }
}

// Set in the program run anew by the case below: its body is that run.
constexpr const char *kExitRunEnv = "NRV_TEST_OUTBOUND_EXIT_RUN";

// The run: a thread judges links as the message library's thread and a configuration call's do until
// the process ends (a link whose far end cannot be read: a refusal, remembered), and the process ends by
// exit() under it. Set-up failures end it with 101 or 102.
[[noreturn]] void exit_under_a_judge() {
  static std::atomic<long> judged{0};
  pthread_t t;
  const auto judge = [](void *) -> void * {
    for (;;) {
      if (!outbound_link_check(-1, nullptr, std::chrono::milliseconds(0)).go) {
        judged.fetch_add(1, std::memory_order_relaxed);
      }
    }
  };
  if (pthread_create(&t, nullptr, judge, nullptr) != 0) _exit(101);
  // Relaxed: nothing orders the judging before the exit, as nothing orders a link thread's. A minute at
  // most: a guard against a hang.
  for (int ms = 0; judged.load(std::memory_order_relaxed) == 0; ++ms) {
    if (ms == 60000) _exit(102);
    usleep(1000);
  }
  exit(0);
}

// The refusals said once are remembered in a table the links' threads reach until the process ends: an
// exit() with such a thread running does not destroy it under the thread. A destructor run under the
// judge changes the exit status under ThreadSanitizer, and under AddressSanitizer the freed table read
// at times crashes the run.
TEST(OutboundCheckAtExit, TheRefusalsOutliveTheirJudges) {
  if (getenv(kExitRunEnv) != nullptr) exit_under_a_judge();
  NrvRunAnew run("OutboundCheckAtExit.TheRefusalsOutliveTheirJudges", kExitRunEnv);
  ASSERT_TRUE(run.ended()) << run.why();
  EXPECT_EQ(0, run.status());
}

TEST(OutboundLinkCheck, ARemoteAddressIsNotLocal) {
  // On no interface here: documentation addresses (this node may hold another one of 192.0.2.0/24), and
  // IPv6 ones zero in their first four bytes only, which are not the unspecified one.
  for (const auto &[family, ip] : {std::pair{AF_INET, "192.0.2.1"}, std::pair{AF_INET6, "::ffff:192.0.2.1"},
                                   std::pair{AF_INET6, "2001:db8::1"}, std::pair{AF_INET6, "::2"},
                                   std::pair{AF_INET6, "::192.0.2.1"}}) {
    const Addr remote = Make(family, ip, 80);
    EXPECT_FALSE(address_is_local(remote.sa(), remote.len)) << ip;
  }
  for (const char *ip : {"127.0.0.1", "127.3.2.1", "0.0.0.0"}) {
    const Addr lo = Make(AF_INET, ip, 80);
    EXPECT_TRUE(address_is_local(lo.sa(), lo.len)) << ip;
  }
  std::vector<std::string> own = {"::1", "::", "::ffff:0.0.0.0"};  // a connect to either unspecified one stays here
  if (const std::string iface = InterfaceAddress(); !iface.empty()) own.push_back("::ffff:" + iface);
  for (const std::string &ip : own) {
    const Addr lo = Make(AF_INET6, ip.c_str(), 80);
    EXPECT_TRUE(address_is_local(lo.sa(), lo.len)) << ip;
  }
}

// A UNIX listener's user is its process's: a child that becomes another user listens.
TEST(OutboundLinkCheck, AUnixListenerOfAnotherUserIsRefused) {
  // Skipped without root: a listener of another user: only root can setuid to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  const std::string dir = NrvMakeTempDir("outbound_unix_");
  ASSERT_NE("", dir);
  // The other user's, who listens there (root may anywhere), and no one else's.
  ASSERT_EQ(0, chown(dir.c_str(), kNobody, kNobody));
  for (const uint32_t user : {0u, kNobody}) {
    SCOPED_TRACE("user " + std::to_string(user));
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    snprintf(un.sun_path, sizeof(un.sun_path), "%s/s%u", dir.c_str(), user);
    int ready[2];
    int hold[2];
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(hold, O_CLOEXEC));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      const bool ok = setgid(user) == 0 && setuid(user) == 0 && s >= 0 &&
                      bind(s, reinterpret_cast<sockaddr *>(&un), sizeof(un)) == 0 && listen(s, 4) == 0;
      char b = ok ? 'y' : 'n';
      (void)!write(ready[1], &b, 1);
      (void)!read(hold[0], &b, 1);  // until the parent is done
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char b = 0;
    ASSERT_EQ(1, read(ready[0], &b, 1));
    ASSERT_EQ('y', b);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&un), sizeof(un)));
    // The path goes to a root listener once the connection is made, as a user letting the path go would
    // do: the credentials stay those of the listener the connection reached.
    ASSERT_EQ(0, unlink(un.sun_path));
    const int root = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, bind(root, reinterpret_cast<sockaddr *>(&un), sizeof(un)));
    ASSERT_EQ(0, listen(root, 4));
    const OutboundVerdict v = outbound_link_check(fd, nullptr, std::chrono::seconds(30));
    EXPECT_EQ(user == 0, v.go) << v.text;
    if (!v.go) EXPECT_NE(std::string::npos, v.text.find(un.sun_path)) << v.text;
    close(root);
    close(fd);
    close(hold[1]);
    close(ready[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    unlink(un.sun_path);
  }
  rmdir(dir.c_str());
}

}  // namespace
