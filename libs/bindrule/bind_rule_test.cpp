// The bind rule: every address on a node, loop-back ones only in a sandbox, in text and socket-address
// form, and a real bind through it.
#include "bind_rule.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "temp_root.h"

namespace {

struct RuleCase {
  const char *ip;
  int af;
  bool loopback;  // kept in a sandbox; else turned to the family's loop-back address
};

// 127.0.0.0/8 and ::1 are loop-back, parsed: neither the unspecified address nor the host's or any
// other address, nor a text that merely begins like the loop-back one, nor an address of the other
// family, nor a v4-mapped loop-back address.
constexpr RuleCase kRuleCases[] = {
    {"127.0.0.1", AF_INET, true},
    {"127.0.0.2", AF_INET, true},
    {"127.255.255.254", AF_INET, true},
    {"::1", AF_INET6, true},
    {"0:0:0:0:0:0:0:1", AF_INET6, true},
    {"0.0.0.0", AF_INET, false},
    {"192.0.2.77", AF_INET, false},
    {"10.9.0.1", AF_INET, false},
    {"128.0.0.1", AF_INET, false},
    {"126.255.255.255", AF_INET, false},
    {"127.0", AF_INET, false},
    {"none", AF_INET, false},
    {"", AF_INET, false},
    {"::1", AF_INET, false},
    {"127.0.0.1", AF_INET6, false},
    {"::", AF_INET6, false},
    {"::ffff:127.0.0.1", AF_INET6, false},
    {"fd00::2", AF_INET6, false},
    {"fe80::1", AF_INET6, false},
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
    ASSERT_TRUE(Parse({b.ip, b.af, false}, &ss));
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

}  // namespace
