// The listening addresses' rule: every address on a node, loop-back ones only in a sandbox, and the
// line that says why an address was turned away.
#include "config/listen_ip.h"

#include <string>

#include <gtest/gtest.h>

#include "config/agent_ip.h"
#include "utility/oru_test_support.h"

namespace {

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct RuleCase {
  const char *ip;
  int32_t family;
  bool loopback;  // kept in a sandbox; else turned to the family's loop-back address
};

// 127.0.0.0/8 and ::1 are loop-back, parsed: neither the unspecified address nor a text that merely
// begins like the loop-back one, nor an address of the other family.
constexpr RuleCase kRuleCases[] = {
    {"127.0.0.1", IP_FAMILY_IPV4, true},
    {"127.0.0.2", IP_FAMILY_IPV4, true},
    {"127.255.255.254", IP_FAMILY_IPV4, true},
    {"::1", IP_FAMILY_IPV6, true},
    {"0:0:0:0:0:0:0:1", IP_FAMILY_IPV6, true},
    {"192.168.77.9", IP_FAMILY_IPV4, false},
    {"192.0.2.77", IP_FAMILY_IPV4, false},
    {"128.0.0.1", IP_FAMILY_IPV4, false},
    {"0.0.0.0", IP_FAMILY_IPV4, false},
    {"127.0", IP_FAMILY_IPV4, false},
    {"", IP_FAMILY_IPV4, false},
    {"::1", IP_FAMILY_IPV4, false},
    {"127.0.0.1", IP_FAMILY_IPV6, false},
    {"::", IP_FAMILY_IPV6, false},
    {"::ffff:127.0.0.1", IP_FAMILY_IPV6, false},
    {"fd00::2", IP_FAMILY_IPV6, false},
};

TEST(ListenIp, NodeTakesEveryAddressSandboxOnlyLoopBackOnes) {
  for (const RuleCase &c : kRuleCases) {
    SCOPED_TRACE(std::string(c.ip) + (c.family == IP_FAMILY_IPV6 ? " (IPv6)" : " (IPv4)"));
    EXPECT_EQ(c.loopback, nrv_ip_is_loopback(c.ip, c.family));
    EXPECT_STREQ(c.ip, nrv_listen_ip(c.ip, c.family, "the address"));  // NORVANE_ROOT unset: a node
    nrv_test::TempRoot root;
    nrv_test::RunLog log(root);
    ASSERT_TRUE(log.ok());
    const char *loop = c.family == IP_FAMILY_IPV6 ? "::1" : "127.0.0.1";
    EXPECT_STREQ(c.loopback ? c.ip : loop, nrv_listen_ip(c.ip, c.family, "the address"));
  }
}

// One WARN line for an address turned away, however often a listener asks; another address gets its own,
// and the plan's any-address none.
TEST(ListenIp, AnAddressTurnedAwayIsSaidOnce) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  TEST_nrv_listen_ip_reset();
  const char *kNamed = "the node's management address";
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ("127.0.0.1", nrv_listen_ip("192.168.77.9", IP_FAMILY_IPV4, kNamed));
    EXPECT_STREQ("127.0.0.1", nrv_listen_ip("0.0.0.0", IP_FAMILY_IPV4, nullptr));
    EXPECT_STREQ("127.0.0.2", nrv_listen_ip("127.0.0.2", IP_FAMILY_IPV4, kNamed));
  }
  EXPECT_STREQ("::1", nrv_listen_ip("fd00::2", IP_FAMILY_IPV6, kNamed));
  const std::string text = log.Text();
  const std::string first = "the node's management address 192.168.77.9 is not a loop-back address and NORVANE_ROOT is set";
  EXPECT_EQ(1u, Count(text, first)) << text;
  EXPECT_EQ(1u, Count(text, "the node's management address fd00::2 is not a loop-back address")) << text;
  EXPECT_EQ(2u, Count(text, "[WARN]")) << text;
  EXPECT_EQ(2u, Count(text, "no port listens there")) << text;
  EXPECT_EQ(0u, Count(text, "0.0.0.0")) << text;
  EXPECT_EQ(0u, Count(text, "127.0.0.2")) << text;
  TEST_nrv_listen_ip_reset();
}

}  // namespace
