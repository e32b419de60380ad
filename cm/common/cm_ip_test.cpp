// Address texts: ports cut and read, family checks, list splits and walks, the copy limit, and whole-address
// matching between lists.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_ip.h"
#include "cm_test_util.h"

namespace cm_ip_test {

TEST(CmIpPort, CutAndRead) {
  struct Case {
    const char *in;
    const char *left;  // the text after the cut
    const char *port;  // null: none
  } cases[] = {
      {"10.0.0.1:", "10.0.0.1", nullptr},   {"[::1]", "[::1]", nullptr},       {"[::1]:8080", "[::1]", "8080"},
      {"10.0.0.1:80", "10.0.0.1", "80"},    {"10.0.0.1", "10.0.0.1", nullptr}, {"fe80::1", "fe80:", "1"},
      {"[fe80::1]x", "[fe80::1]x", nullptr}, {"a@b:9", "a@b", "9"},
  };
  for (const Case &c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    const char *port = CmCutPortOfIp(buf);
    EXPECT_STREQ(c.left, buf) << c.in;
    if (c.port == nullptr) {
      EXPECT_EQ(nullptr, port) << c.in;
    } else {
      EXPECT_STREQ(c.port, port) << c.in;
    }
  }
  EXPECT_EQ(nullptr, CmCutPortOfIp(nullptr));

  // The limiter of a CM_LOG statement is a static that outlives a test, so the exact line counts
  // below depend on the clock the test starts with.
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  uint32 port = 0;
  const char v6[] = "[::1]:8080";
  EXPECT_EQ(0, CmGetPortOfIp(v6, &port));
  EXPECT_EQ(8080u, port);
  // Reading the port must leave the text whole, unlike CmCutPortOfIp, which writes a NUL over the
  // separator.
  EXPECT_STREQ("[::1]:8080", v6);
  EXPECT_EQ(-1, CmGetPortOfIp("10.0.0.1", &port));
  EXPECT_EQ(1u, log.count("Can not find port in ip (10.0.0.1)"));
  EXPECT_EQ(-1, CmGetPortOfIp("10.0.0.1:", &port));
  EXPECT_EQ(-1, CmGetPortOfIp("10.0.0.1:80", nullptr));
}

TEST(CmIpPort, CutExtendAndReplaceWithZero) {
  struct Case {
    // "[]" is the smallest bracketed text: its ']' is at index 1, so the inner length is 1 - 1 = 0
    // and an empty string remains.
    const char *in, *out;
  } extend[] = {{"[fe80::1]:2000", "fe80::1"}, {"[::1]", "::1"}, {"10.0.0.1:80", "10.0.0.1"}, {"[]", ""}};
  for (const Case &c : extend) {
    char buf[64];
    strcpy(buf, c.in);
    CmCutPortOfIpExtend(buf);
    EXPECT_STREQ(c.out, buf) << c.in;
  }
  CmCutPortOfIpExtend(nullptr);

  cm_test::FreshClock clock;
  cm_test::CmLog log;
  Case zero[] = {{"10.1.1.1:2000", "10.1.1.1:0"}, {"[fe80::1]:2000", "[fe80::1]:0"}, {"10.1.1.1", "10.1.1.1:0"}};
  for (const Case &c : zero) {
    // The buffer has the full field size because CmReplacePort2Zero takes CM_ADDR_FIELD_LEN as its
    // bound, whatever the caller really passes.
    char field[CM_ADDR_FIELD_LEN] = {0};
    strcpy(field, c.in);
    EXPECT_EQ(0, CmReplacePort2Zero(field));
    EXPECT_STREQ(c.out, field);
    EXPECT_EQ(std::string("Format addr to ") + c.out, log.texts().back());
  }
  char full[CM_ADDR_FIELD_LEN];
  // The text fills indexes 0 to 61; adding ":0" and its NUL would take 65 bytes of the 64.
  memset(full, '1', sizeof(full) - 2);
  full[sizeof(full) - 2] = '\0';  // 62 characters: no room for ":0"
  EXPECT_NE(0, CmReplacePort2Zero(full));
  EXPECT_EQ(1u, log.count("to be 0 failed("));
}

TEST(CmIpCheck, FamiliesAndValidity) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  struct Case {
    const char *ip;
    int32 ok;
  } cases[] = {
      {"10.0.0.1", 0},  {"256.0.0.1", -1}, {"10.0.0", -1},    {"[::1]", 0},      {"[]", -1},
      {"[fe80::1]", 0}, {"[fe80::g]", -1}, {"{::1}", -1},     {"[10.0.0.1]", -1}, {"", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(c.ok, CmCheckIp(c.ip)) << c.ip;
  EXPECT_EQ(TVUC_ADDR_FAMILY_IPV6, CmGetIpFamily("[::1]"));
  EXPECT_EQ(TVUC_ADDR_FAMILY_IPV4, CmGetIpFamily("::1"));
  // 66 characters less the two ends are 64, one more than the 63 that fit beside the NUL, so the
  // length test refuses the text before it is copied.
  EXPECT_EQ(-1, CmCheckIpv6Valid(("[" + std::string(64, '1') + "]").c_str())) << "64 characters between the brackets";
  EXPECT_EQ(0, CmCheckIpv6Valid("x::1y")) << "the first and last characters are not looked at";
  // The length refusal ends in ")" and the parse refusal in ").", so the message tells which of
  // the two turned the text down.
  EXPECT_EQ(1u, log.count("Invalid ipv6 ([])"));
  EXPECT_EQ(1u, log.count("Invalid ipv4 (256.0.0.1)."));
}

TEST(CmIpList, SplitIntoAnArray) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  char ips[3][CM_IP_ENTRY_LEN];
  // A start value that no call produces shows whether the count was really written.
  uint32 cnt = 99;
  EXPECT_EQ(0, CmMultiIp2Array("10.0.0.1@10.0.0.2:9000", ips, 2, &cnt));
  EXPECT_EQ(2u, cnt);
  EXPECT_STREQ("10.0.0.1", ips[0]);
  EXPECT_STREQ("10.0.0.2", ips[1]);
  // Same list with room for one: the first address is stored and counted before the second one
  // ends the split.
  EXPECT_EQ(-1, CmMultiIp2Array("10.0.0.1@10.0.0.2:9000", ips, 1, &cnt));
  EXPECT_EQ(1u, cnt);
  EXPECT_EQ(1u, log.count("Addr (10.0.0.1@10.0.0.2:9000) has (1) ips. it is too many."));
  EXPECT_EQ(-1, CmMultiIp2Array("10.0.0.3@10.0.0.x:9000", ips, 3, &cnt));
  EXPECT_EQ(1u, cnt);
  EXPECT_STREQ("10.0.0.3", ips[0]);
  EXPECT_EQ(1u, log.count("has invalid ip(10.0.0.x)."));
  EXPECT_EQ(0, CmMultiIp2Array("[fe80::1]@[fe80::2]:10", ips, 3, &cnt));
  EXPECT_EQ(2u, cnt);
  EXPECT_STREQ("[fe80::2]", ips[1]);
  // No token means success with zero entries, not an error.
  EXPECT_EQ(0, CmMultiIp2Array("", ips, 3, &cnt));
  EXPECT_EQ(0u, cnt);
  cnt = 42;
  // A null argument returns before the count is touched, hence the 42 afterwards.
  EXPECT_EQ(-1, CmMultiIp2Array(nullptr, ips, 3, &cnt));
  EXPECT_EQ(42u, cnt);
}

struct Visit {
  tvuc_addr_family family;
  std::string ip, port;
};

// The address is recorded before the result is chosen, so the one that stops the walk is in the
// vector too. The strings are copies, since ip and port point into a buffer that ends with
// CmIpTravel.
int32 collect(tvuc_addr_family family, char *ip, char *port, void *ctx) {
  static_cast<std::vector<Visit> *>(ctx)->push_back({family, ip, port != nullptr ? port : "(null)"});
  return std::string(ip) == "10.9.9.9" ? 5 : 0;
}

TEST(CmIpList, WalkAndCheck) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  std::vector<Visit> seen;
  EXPECT_EQ(0, CmIpTravel("[fe80::1]@[fe80::2]:10", collect, &seen));
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(TVUC_ADDR_FAMILY_IPV6, seen[0].family);
  EXPECT_EQ("[fe80::1]", seen[0].ip);
  // The one port at the end of the list reaches each address.
  EXPECT_EQ("10", seen[1].port);
  seen.clear();
  EXPECT_EQ(5, CmIpTravel("10.0.0.1@10.9.9.9@10.0.0.3", collect, &seen)) << "the first nonzero result, at once";
  EXPECT_EQ(2u, seen.size());
  EXPECT_EQ("10.0.0.1", seen[0].ip);
  EXPECT_EQ("(null)", seen[0].port);
  // The traveller gets a null port for a list without one, while the log line shows it as empty
  // text.
  EXPECT_EQ(1u, log.count("invalid addr (10.9.9.9:)."));
  EXPECT_EQ(-1, CmIpTravel("10.0.0.1", nullptr, nullptr));
  EXPECT_EQ(0, CmCheckMultiIps("10.0.0.1@10.0.0.2:80"));
  EXPECT_EQ(-1, CmCheckMultiIps("10.0.0.1@10.0.0.x:80"));
  EXPECT_EQ(1u, log.count("Invalid (10.0.0.x)."));
  EXPECT_EQ(1u, log.count("Invalid backend ip (10.0.0.1@10.0.0.x:80)."));
}

TEST(CmIpList, TheCopyLimit) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  std::string fits = "10.0.0.1";
  while (fits.size() < 255) fits += "@";
  fits.resize(255);
  // At 256 characters the text leaves no room for the NUL in the 256-byte copy.
  const std::string tooLong = fits + "1";
  char ips[1][CM_IP_ENTRY_LEN];
  uint32 cnt = 7;
  EXPECT_EQ(-1, CmMultiIp2Array(tooLong.c_str(), ips, 1, &cnt));
  EXPECT_EQ(7u, cnt);
  // The null context is never used, because the copy fails before collect is called.
  EXPECT_EQ(-1, CmIpTravel(tooLong.c_str(), collect, nullptr));
  EXPECT_EQ(-1, CmCheckMultiIps(tooLong.c_str()));
  EXPECT_EQ(-1, CmHasSameIpInList(tooLong.c_str(), "10.0.0.1"));
  // One line for each of the four calls, all from the single statement in cm_copyIpList and so
  // from one bucket of 10.
  EXPECT_EQ(4u, log.count("cpy ip addr ("));
  // The 247 '@' behind the address form no tokens, so an array of one entry is enough.
  EXPECT_EQ(0, CmMultiIp2Array(fits.c_str(), ips, 1, &cnt)) << "255 characters are copied";
  EXPECT_EQ(1u, cnt);
}

TEST(CmIpList, SameAddressInTwoLists) {
  struct Case {
    const char *a, *b;
    s8 same;
  } cases[] = {
      {"10.0.0.1:80", "10.0.0.11@10.0.0.12:80", 0},  // a prefix of another address
      {"10.0.0.1:80", "10.0.0.2:10", 0},              // inside the port text
      {"10.0.0.1:80", "10.0.0.1", 1},
      {"10.0.0.5@10.0.0.1:80", "10.0.0.11@10.0.0.1:9000", 1},
      {"[fe80::1]:80", "[fe80::2]@[fe80::1]:90", 1},
      {"[fe80::1]:80", "[fe80::10]:90", 0},
      {"1@10.0.0.7:1", "1.2.3.4@1:1", 0},  // a one-character address is not compared
      {"", "10.0.0.1", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.same, CmHasSameIpInList(c.a, c.b)) << c.a << " / " << c.b;
}

TEST(CmIpAddr, ParseIpAndPort) {
  struct Case {
    const char *in, *ip, *port;
  } cases[] = {
      {"[::1]:80", "[::1]", "80"},       {"10.0.0.1:80", "10.0.0.1", "80"}, {"host", "host", ""},
      {"[::1]", "[::1]", ""},            {"10.0.0.1:80:1", "10.0.0.1", "80:1"},
  };
  for (const Case &c : cases) {
    // The results point into this buffer, so it must be writable and outlive them.
    char buf[64];
    strcpy(buf, c.in);
    char *ip = nullptr, *port = nullptr;
    cm_parseIpAndPortFromAddr(buf, &ip, &port);
    EXPECT_STREQ(c.ip, ip) << c.in;
    EXPECT_STREQ(c.port, port) << c.in;
  }
}

}  // namespace cm_ip_test
