// The bind rule and the destination rule: every address on a node, loop-back ones only in a sandbox, in
// text and socket-address form, and a real bind, connect and send through them.
#include "bind_rule.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stddef.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dest_rule.h"
#include "temp_root.h"

namespace {

struct RuleCase {
  const char *ip;
  int af;
  bool loopback;  // kept in a sandbox; else turned to the family's loop-back address
  bool reached;   // a destination a sandbox may reach
};

// 127.0.0.0/8 and ::1 are loop-back, parsed: neither the unspecified address nor the host's or any
// other address, nor a text that merely begins like the loop-back one, nor an address of the other
// family, nor a v4-mapped loop-back address (to bind). A v4-mapped destination is the IPv4 one it names.
constexpr RuleCase kRuleCases[] = {
    {"127.0.0.1", AF_INET, true, true},
    {"127.0.0.2", AF_INET, true, true},
    {"127.255.255.254", AF_INET, true, true},
    {"::1", AF_INET6, true, true},
    {"0:0:0:0:0:0:0:1", AF_INET6, true, true},
    {"0.0.0.0", AF_INET, false, false},
    {"192.0.2.77", AF_INET, false, false},
    {"10.9.0.1", AF_INET, false, false},
    {"128.0.0.1", AF_INET, false, false},
    {"126.255.255.255", AF_INET, false, false},
    {"127.0", AF_INET, false, false},
    {"none", AF_INET, false, false},
    {"", AF_INET, false, false},
    {"::1", AF_INET, false, false},
    {"127.0.0.1", AF_INET6, false, false},
    {"::", AF_INET6, false, false},
    {"::ffff:127.0.0.1", AF_INET6, false, true},
    {"::ffff:192.0.2.2", AF_INET6, false, false},
    {"::ffff:0.0.0.0", AF_INET6, false, false},
    {"fd00::2", AF_INET6, false, false},
    {"fe80::1", AF_INET6, false, false},
};

// The case's address as a socket address of its family, port 4242 (false for a text that is none).
bool Parse(const RuleCase &c, sockaddr_storage *ss) {
  *ss = {};
  if (c.af == AF_INET6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(4242);
    a->sin6_scope_id = 3;
    a->sin6_flowinfo = htonl(7);
    return inet_pton(AF_INET6, c.ip, &a->sin6_addr) == 1;
  }
  auto *a = reinterpret_cast<sockaddr_in *>(ss);
  a->sin_family = AF_INET;
  a->sin_port = htons(4242);
  return inet_pton(AF_INET, c.ip, &a->sin_addr) == 1;
}

std::string Text(const sockaddr_storage &ss) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(ss).sin_addr, buf, sizeof buf);
  }
  return buf;
}

uint16_t Port(const sockaddr_storage &ss) {
  return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(ss).sin6_port
                                        : reinterpret_cast<const sockaddr_in &>(ss).sin_port);
}

TEST(BindRule, NodeTakesEveryAddressSandboxOnlyLoopBackOnes) {
  for (const RuleCase &c : kRuleCases) {
    SCOPED_TRACE(std::string(c.ip) + (c.af == AF_INET6 ? " (IPv6)" : " (IPv4)"));
    EXPECT_EQ(c.loopback, nrv_bind_is_loopback_text(c.ip, c.af));
    sockaddr_storage ss;
    const bool parsed = Parse(c, &ss);
    if (parsed) EXPECT_EQ(c.loopback, nrv_bind_is_loopback(reinterpret_cast<sockaddr *>(&ss)));

    // NORVANE_ROOT unset: a node binds what it is given.
    ASSERT_FALSE(nrv_bind_confined());
    EXPECT_STREQ(c.ip, nrv_bind_text(c.ip, c.af));
    if (parsed) {
      sockaddr_storage node = ss;
      EXPECT_FALSE(nrv_bind_addr(reinterpret_cast<sockaddr *>(&node)));
      EXPECT_EQ(0, memcmp(&node, &ss, sizeof ss));
    }

    NrvTempRoot root;
    ASSERT_TRUE(nrv_bind_confined());
    const char *loop = c.af == AF_INET6 ? "::1" : "127.0.0.1";
    EXPECT_STREQ(c.loopback ? c.ip : loop, nrv_bind_text(c.ip, c.af));
    if (!parsed) continue;
    sockaddr_storage boxed = ss;
    EXPECT_EQ(!c.loopback, nrv_bind_addr(reinterpret_cast<sockaddr *>(&boxed)));
    EXPECT_EQ(Text(c.loopback ? ss : boxed), c.loopback ? Text(ss) : loop);
    EXPECT_EQ(4242, Port(boxed));  // the port is the caller's
    if (c.af == AF_INET6 && !c.loopback) {
      const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(boxed);
      EXPECT_EQ(0u, v6.sin6_scope_id);
      EXPECT_EQ(0u, v6.sin6_flowinfo);
    }
  }
}

TEST(BindRule, NullAndOtherFamiliesAreNoAddressToTurn) {
  NrvTempRoot root;
  EXPECT_STREQ("127.0.0.1", nrv_bind_text(nullptr, AF_INET));
  EXPECT_STREQ("::1", nrv_bind_text(nullptr, AF_INET6));
  EXPECT_FALSE(nrv_bind_is_loopback(nullptr));
  EXPECT_FALSE(nrv_bind_addr(nullptr));
  sockaddr_storage unix_addr{};
  unix_addr.ss_family = AF_UNIX;
  EXPECT_FALSE(nrv_bind_is_loopback(reinterpret_cast<sockaddr *>(&unix_addr)));
  EXPECT_FALSE(nrv_bind_addr(reinterpret_cast<sockaddr *>(&unix_addr)));
  EXPECT_EQ(-1, nrv_bind(-1, nullptr, 0));
  EXPECT_EQ(EINVAL, errno);
}

// A real socket bound through the rule in a sandbox, from the unspecified address and from one the
// machine may hold: it ends up on loop-back, on the port asked for when one was (0: the kernel's).
TEST(BindRule, ASandboxSocketIsBoundOnLoopBack) {
  NrvTempRoot root;
  struct Bound {
    const char *ip;
    int af;
    const char *on;
  } rows[] = {{"0.0.0.0", AF_INET, "127.0.0.1"},
              {"192.0.2.77", AF_INET, "127.0.0.1"},
              {"127.0.0.3", AF_INET, "127.0.0.3"},
              {"::", AF_INET6, "::1"}};
  for (const Bound &b : rows) {
    SCOPED_TRACE(b.ip);
    const int fd = socket(b.af, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 && b.af == AF_INET6) continue;  // no IPv6 here
    ASSERT_GE(fd, 0);
    sockaddr_storage ss;
    ASSERT_TRUE(Parse({b.ip, b.af, false, false}, &ss));
    reinterpret_cast<sockaddr_in &>(ss).sin_port = 0;  // the port sits at the same place in both
    const socklen_t len = b.af == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const int rc = nrv_bind(fd, reinterpret_cast<sockaddr *>(&ss), len);
    if (rc != 0 && b.af == AF_INET6 && errno == EADDRNOTAVAIL) {  // IPv6 without ::1
      close(fd);
      continue;
    }
    ASSERT_EQ(0, rc) << strerror(errno);
    sockaddr_storage got{};
    socklen_t got_len = sizeof got;
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr *>(&got), &got_len));
    EXPECT_EQ(b.on, Text(got));
    EXPECT_NE(0, Port(got));
    // The caller's address is its own: the rule worked on a copy.
    EXPECT_EQ(b.ip, Text(ss));
    close(fd);
  }
}

// The destination rule's lines, as a program's sink gets them.
struct SaidLine {
  bool repeat;
  std::string text;
};
std::mutex g_said_mu;
std::vector<SaidLine> g_said;

void TakeLine(const char *, int, const char *, bool repeat, const char *text) {
  std::lock_guard<std::mutex> lock(g_said_mu);
  g_said.push_back({repeat, text});
}

// Catches the rule's lines for its life, from a rule that has said nothing yet.
class DestLines {
 public:
  DestLines() {
    nrv_dest_TEST_forget();
    Take();
    nrv_dest_set_log_sink(TakeLine);
  }
  ~DestLines() {
    nrv_dest_set_log_sink(nullptr);
    nrv_dest_TEST_forget();
  }
  std::vector<SaidLine> Take() {
    std::lock_guard<std::mutex> lock(g_said_mu);
    std::vector<SaidLine> out;
    out.swap(g_said);
    return out;
  }
};

// The case's address in the text form of a gRPC target: "ADDRESS:PORT", "[ADDRESS]:PORT" for IPv6.
std::string TargetOf(const RuleCase &c) {
  return c.af == AF_INET6 ? "[" + std::string(c.ip) + "]:4242" : std::string(c.ip) + ":4242";
}

TEST(DestRule, NodeReachesEveryAddressSandboxOnlyLoopBackOnes) {
  DestLines lines;
  for (const RuleCase &c : kRuleCases) {
    SCOPED_TRACE(std::string(c.ip) + (c.af == AF_INET6 ? " (IPv6)" : " (IPv4)"));
    sockaddr_storage ss;
    const bool parsed = Parse(c, &ss);
    const auto *sa = reinterpret_cast<const sockaddr *>(&ss);
    const socklen_t len = c.af == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const std::string target = TargetOf(c);

    ASSERT_FALSE(nrv_bind_confined());
    if (parsed) EXPECT_TRUE(nrv_dest_allowed(sa, len));
    EXPECT_TRUE(nrv_dest_text_allowed(target.c_str()));
    EXPECT_TRUE(nrv_dest_text_check(target.c_str(), "no channel made"));

    NrvTempRoot root;
    if (parsed) EXPECT_EQ(c.reached, nrv_dest_allowed(sa, len));
    // A text is judged as the address it parses to; one that is none is refused.
    EXPECT_EQ(parsed && c.reached, nrv_dest_text_allowed(target.c_str())) << target;
    errno = 0;
    EXPECT_EQ(parsed && c.reached, nrv_dest_text_check(target.c_str(), "no channel made")) << target;
    if (!(parsed && c.reached)) EXPECT_EQ(kNrvDestRefusedErrno, errno);
  }
  // Only the sandbox's refusals were said.
  for (const SaidLine &l : lines.Take()) {
    EXPECT_NE(std::string::npos, l.text.find("is not a loop-back address and NORVANE_ROOT is set (a sandbox, which "
                                             "reaches loop-back addresses only): no channel made"))
        << l.text;
  }
}

// The targets a gRPC channel may be given: with a scheme, a UNIX one (not this rule's), and the texts a
// sandbox refuses for naming no loop-back address and port of their own (a name, a list, no port).
TEST(DestRule, TextTargetsOfAChannel) {
  struct Target {
    const char *text;
    bool reached;
  };
  constexpr Target kTargets[] = {
      {"127.0.0.1:10533", true},
      {"127.0.0.2:1", true},
      {"[::1]:10533", true},
      {"ipv4:127.0.0.1:10533", true},
      {"ipv6:[::1]:10533", true},
      {"unix:/run/some.sock", true},
      {"unix-abstract:some", true},
      {"192.0.2.2:10533", false},
      {"[fd00::2]:10533", false},
      {"ipv4:192.0.2.2:10533", false},
      {"localhost:10533", false},
      {"dns:///127.0.0.1:10533", false},
      {"127.0.0.1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:10533x", false},
      {"127.0.0.1:10533,192.0.2.2:10533", false},
      {"ipv4:127.0.0.1:1,192.0.2.2:1", false},
      {"[::1]10533", false},
      {"::1:10533", false},
      {"", false},
  };
  for (const Target &t : kTargets) {
    SCOPED_TRACE(t.text);
    EXPECT_TRUE(nrv_dest_text_allowed(t.text));
    NrvTempRoot root;
    EXPECT_EQ(t.reached, nrv_dest_text_allowed(t.text));
  }
  EXPECT_TRUE(nrv_dest_text_allowed(nullptr));
  NrvTempRoot root;
  EXPECT_FALSE(nrv_dest_text_allowed(nullptr));
}

sockaddr_in V4(const char *ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  EXPECT_EQ(1, inet_pton(AF_INET, ip, &a.sin_addr));
  return a;
}

// The socket's own end: port 0 while nothing went out on it (a connect or a send binds a port first).
uint16_t OwnPort(int fd) {
  sockaddr_storage own{};
  socklen_t len = sizeof own;
  EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr *>(&own), &len));
  return Port(own);
}

// A sandbox's connect and datagrams to an address off loop-back (TEST-NET) are refused before the kernel
// sees them: no SYN, no datagram, the socket unconnected and unbound; one line names the destination,
// a retry's is a repeat. A listener's loop-back address that is not 127.0.0.1 is reached.
TEST(DestRule, ASandboxConnectsAndSendsToLoopBackOnly) {
  NrvTempRoot root;
  DestLines lines;
  const sockaddr_in far = V4("192.0.2.2", 10534);
  const auto *far_sa = reinterpret_cast<const sockaddr *>(&far);

  // Non-blocking: were it let through, the connect would be under way (or fail for want of a route) at once.
  const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(tcp, 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "first connect" : "retry");
    errno = 0;
    EXPECT_EQ(-1, nrv_connect(tcp, far_sa, sizeof far));
    EXPECT_EQ(kNrvDestRefusedErrno, errno) << strerror(errno);
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    EXPECT_EQ(-1, getpeername(tcp, reinterpret_cast<sockaddr *>(&peer), &peer_len));
    EXPECT_EQ(ENOTCONN, errno);
    EXPECT_EQ(0, OwnPort(tcp));
    const std::vector<SaidLine> said = lines.Take();
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ(attempt == 1, said[0].repeat);
    EXPECT_EQ("192.0.2.2:10534 is not a loop-back address and NORVANE_ROOT is set (a sandbox, which reaches "
              "loop-back addresses only): no connection made",
              said[0].text);
  }
  close(tcp);

  // A datagram to that address (a destination of its own: its first line), by sendto and by sendmsg.
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  const sockaddr_in far_udp = V4("192.0.2.2", 10901);
  char probe[8] = "probe";
  errno = 0;
  EXPECT_EQ(-1, nrv_sendto(udp, probe, sizeof probe, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&far_udp),
                           sizeof far_udp));
  EXPECT_EQ(kNrvDestRefusedErrno, errno);
  iovec iov{probe, sizeof probe};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in *>(&far_udp);
  msg.msg_namelen = sizeof far_udp;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  errno = 0;
  EXPECT_EQ(-1, nrv_sendmsg(udp, &msg, MSG_DONTWAIT));
  EXPECT_EQ(kNrvDestRefusedErrno, errno);
  EXPECT_EQ(0, OwnPort(udp));
  std::vector<SaidLine> said = lines.Take();
  ASSERT_EQ(2u, said.size());
  EXPECT_FALSE(said[0].repeat);
  EXPECT_TRUE(said[1].repeat);
  EXPECT_EQ("192.0.2.2:10901 is not a loop-back address and NORVANE_ROOT is set (a sandbox, which reaches "
            "loop-back addresses only): no datagram sent",
            said[0].text);

  // 127.0.0.2 is loop-back: a listener there is reached, and a datagram to it arrives.
  const int lis = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lis, 0);
  sockaddr_in at = V4("127.0.0.2", 0);
  socklen_t at_len = sizeof at;
  ASSERT_EQ(0, bind(lis, reinterpret_cast<sockaddr *>(&at), sizeof at)) << strerror(errno);
  ASSERT_EQ(0, listen(lis, 1));
  ASSERT_EQ(0, getsockname(lis, reinterpret_cast<sockaddr *>(&at), &at_len));
  const int near = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(near, 0);
  EXPECT_EQ(0, nrv_connect(near, reinterpret_cast<sockaddr *>(&at), sizeof at)) << strerror(errno);
  close(near);
  close(lis);
  const int sink = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sink, 0);
  sockaddr_in to = V4("127.0.0.2", 0);
  socklen_t to_len = sizeof to;
  ASSERT_EQ(0, bind(sink, reinterpret_cast<sockaddr *>(&to), sizeof to));
  ASSERT_EQ(0, getsockname(sink, reinterpret_cast<sockaddr *>(&to), &to_len));
  EXPECT_EQ(static_cast<ssize_t>(sizeof probe),
            nrv_sendto(udp, probe, sizeof probe, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
  char got[8] = "";
  EXPECT_EQ(static_cast<ssize_t>(sizeof probe), recv(sink, got, sizeof got, 0));
  close(sink);
  close(udp);
  EXPECT_TRUE(lines.Take().empty());
}

// The shorter forms the kernel takes as inet destinations are judged too: an IPv6 address without its
// scope (RFC 2133's 24 bytes), and a datagram's AF_UNSPEC address, which an IPv4 socket sends to as an
// IPv4 one. A connect to AF_UNSPEC only dissolves a UDP socket's association: left to the kernel.
TEST(DestRule, ShortAndUnspecifiedFormsTheKernelSendsToAreJudged) {
  NrvTempRoot root;
  DestLines lines;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(10534);
  ASSERT_EQ(1, inet_pton(AF_INET6, "fd00::2", &v6.sin6_addr));
  const int tcp6 = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);  // -1 without IPv6: still refused
  errno = 0;
  EXPECT_EQ(-1, nrv_connect(tcp6, reinterpret_cast<const sockaddr *>(&v6), offsetof(sockaddr_in6, sin6_scope_id)));
  EXPECT_EQ(kNrvDestRefusedErrno, errno) << strerror(errno);
  if (tcp6 >= 0) close(tcp6);

  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in unspec = V4("192.0.2.2", 10901);
  unspec.sin_family = AF_UNSPEC;
  errno = 0;
  EXPECT_EQ(-1, nrv_sendto(udp, "x", 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&unspec), sizeof unspec));
  EXPECT_EQ(kNrvDestRefusedErrno, errno) << strerror(errno);
  EXPECT_EQ(0, OwnPort(udp));
  EXPECT_EQ(0, nrv_connect(udp, reinterpret_cast<const sockaddr *>(&unspec), sizeof unspec)) << strerror(errno);
  close(udp);

  const std::vector<SaidLine> said = lines.Take();
  ASSERT_EQ(2u, said.size());
  EXPECT_EQ(0u, said[0].text.find("[fd00::2]:10534 is not a loop-back address")) << said[0].text;
  EXPECT_EQ(0u, said[1].text.find("192.0.2.2:10901 is not a loop-back address")) << said[1].text;
}

// What is not an inet destination the rule leaves to the kernel, in a sandbox too: a UNIX socket's path,
// a connected socket's send (no address), an address too short for its family. A node's connect to an
// address off loop-back is the kernel's too (a UDP connect: nothing is sent).
TEST(DestRule, OtherFamiliesShortAddressesAndANodeAreTheKernels) {
  DestLines lines;
  {
    NrvTempRoot root;
    const int ux = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(ux, 0);
    sockaddr_un path{};
    path.sun_family = AF_UNIX;
    snprintf(path.sun_path, sizeof path.sun_path, "%s/none.sock", root.path().c_str());
    errno = 0;
    EXPECT_EQ(-1, nrv_connect(ux, reinterpret_cast<sockaddr *>(&path), sizeof path));
    EXPECT_EQ(ENOENT, errno);
    close(ux);
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair));
    EXPECT_EQ(1, nrv_sendto(pair[0], "x", 1, 0, nullptr, 0));
    close(pair[0]);
    close(pair[1]);
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    const sockaddr_in far = V4("192.0.2.2", 10534);
    errno = 0;
    EXPECT_EQ(-1, nrv_connect(udp, reinterpret_cast<const sockaddr *>(&far), sizeof far - 4));
    EXPECT_EQ(EINVAL, errno);
    close(udp);
  }
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  const sockaddr_in far = V4("192.0.2.2", 10534);
  errno = 0;
  const int rc = nrv_connect(udp, reinterpret_cast<const sockaddr *>(&far), sizeof far);
  // Connected, or no route on this machine: the kernel's answer either way.
  if (rc != 0) EXPECT_NE(kNrvDestRefusedErrno, errno) << strerror(errno);
  close(udp);
  EXPECT_TRUE(lines.Take().empty());
}

// A refused target's text comes from a setting or a command: in its line a control character shows as
// '?' and a long text is cut, so that it cannot break the log's lines or fill them.
TEST(DestRule, ANamedTargetCannotBreakTheLogsLines) {
  NrvTempRoot root;
  DestLines lines;
  const std::string long_name(200, 'h');
  EXPECT_FALSE(nrv_dest_text_check("peer\n\x7f\x01x:1", "no channel made"));
  EXPECT_FALSE(nrv_dest_text_check((long_name + ":1").c_str(), "no channel made"));
  EXPECT_FALSE(nrv_dest_text_check(nullptr, "no channel made"));
  const std::vector<SaidLine> said = lines.Take();
  ASSERT_EQ(3u, said.size());
  EXPECT_EQ(0u, said[0].text.find("peer???x:1 is not a loop-back address")) << said[0].text;
  EXPECT_EQ(0u, said[1].text.find(std::string(96, 'h') + "... is not a loop-back address")) << said[1].text;
  EXPECT_EQ(0u, said[2].text.find("(no target) is not a loop-back address")) << said[2].text;
}

// The memory of destinations said is bounded: the first 256 refused are each a warning once, and past
// them every refusal is a repeat, a new destination's too, so that a client that names ever new ones
// cannot grow it.
TEST(DestRule, TheDestinationsSaidAreBounded) {
  NrvTempRoot root;
  DestLines lines;
  auto refuse = [](int port) {
    const std::string target = "192.0.2.2:" + std::to_string(port);
    EXPECT_FALSE(nrv_dest_text_check(target.c_str(), "no channel made"));
  };
  for (int port = 1; port <= 256; ++port) refuse(port);
  std::vector<SaidLine> said = lines.Take();
  ASSERT_EQ(256u, said.size());
  EXPECT_TRUE(std::none_of(said.begin(), said.end(), [](const SaidLine &l) { return l.repeat; }));
  refuse(257);  // a new destination past the bound
  refuse(1);    // one said before
  said = lines.Take();
  ASSERT_EQ(2u, said.size());
  EXPECT_EQ(0u, said[0].text.find("192.0.2.2:257 is not a loop-back address")) << said[0].text;
  EXPECT_TRUE(said[0].repeat);
  EXPECT_TRUE(said[1].repeat);
}

}  // namespace
