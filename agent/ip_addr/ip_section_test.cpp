#include "ip_addr/ip_section.h"

#include <gtest/gtest.h>

#include <string>

#include "utility/norvane_agent_err.h"

namespace {

struct Resolved {
  int status;
  std::string beg, end;
  int type;
};

Resolved Resolve(const std::string &section) {
  char beg[IP_SECTION_TEXT_LEN] = {};
  char end[IP_SECTION_TEXT_LEN] = {};
  int type = -2;
  int status = ip_section_resolve(section.c_str(), beg, end, &type);
  return {status, beg, end, type};
}

TEST(IpSection, ResolvesRangesAndMasks) {
  struct Case {
    const char *section;
    const char *beg, *end;
    int type;
  };
  const Case cases[] = {
      {"192.168.1.10-192.168.1.20", "192.168.1.10", "192.168.1.20", 0},
      {"192.168.1.77/24", "192.168.1.1", "192.168.1.254", 0},
      {"10.9.8.7/8", "10.0.0.1", "10.255.255.254", 0},
      {"200.1.2.3/1", "128.0.0.1", "255.255.255.254", 0},  // top half: unsigned, no sign trouble
      {"10.0.0.5-10.0.0.5", "10.0.0.5", "10.0.0.5", 0},
      {"2001:db8::5/64", "2001:db8::1", "2001:db8::ffff:ffff:ffff:fffe", 1},
      {"2001:db8::5/60", "2001:db8::1", "2001:db8:0:f:ffff:ffff:ffff:fffe", 1},
      {"2001:db8::5/128", "2001:db8::5", "2001:db8::5", 1},
      {"fe80::1-ff00::1", "fe80::1", "ff00::1", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    Resolved r = Resolve(c.section);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.beg, c.beg);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.type, c.type);
  }
}

TEST(IpSection, RefusesBadSections) {
  struct Case {
    const char *section;
    int status;
  };
  const Case cases[] = {
      {"10.0.0.5/32", DA_ERR_INVALID_IP_FORMAT},  // no usable address: first above last
      {"10.0.0.5/31", DA_ERR_INVALID_IP_FORMAT},
      {"255.255.255.255/32", DA_ERR_INVALID_IP_FORMAT},  // must not wrap into the whole space
      {"0.0.0.0/32", DA_ERR_INVALID_IP_FORMAT},
      {"2001:db8::5/127", DA_ERR_INVALID_IP_FORMAT},
      {"192.168.1.20-192.168.1.10", DA_ERR_INVALID_IP_FORMAT},
      {"200.0.0.1-100.0.0.1", DA_ERR_INVALID_IP_FORMAT},  // above 128.0.0.0 ordered right
      {"10.0.0.1", DA_ERR_INVALID_IP_FORMAT},
      {"10.0.0.1/0", DA_ERR_INVALID_IP_FORMAT},
      {"10.0.0.1/x", DA_ERR_INVALID_IP_FORMAT},
      {"10.0.0.1/33", DA_ERR_INVALID_IP_FORMAT},
      {"2001:db8::1/129", DA_ERR_INVALID_IP_FORMAT},
      {"10.0.0.1/", DA_ERR_INVALID_IP_FORMAT},
      {"/24", DA_ERR_INVALID_IP_FORMAT},
      {"10.0.0.1-2001:db8::1", DA_ERR_INVALID_IP_FORMAT},  // end of another family
      {"10.0.0.256-10.0.0.9", 1},
      {"host/24", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    EXPECT_EQ(Resolve(c.section).status, c.status);
  }
  EXPECT_EQ(Resolve("10.0.0.1-" + std::string(128, '9')).status, DA_ERR_INVALID_IP_FORMAT);
}

TEST(IpSection, NullArguments) {
  char beg[IP_SECTION_TEXT_LEN], end[IP_SECTION_TEXT_LEN];
  int type = 0, result = 0;
  EXPECT_EQ(ip_section_resolve(nullptr, beg, end, &type), DA_ERR_PARA);
  EXPECT_EQ(ip_section_resolve("10.0.0.1-10.0.0.2", beg, end, nullptr), DA_ERR_PARA);
  EXPECT_EQ(ip_compare_by_value("10.0.0.1", nullptr, 0, &result), DA_ERR_PARA);
  EXPECT_EQ(ip_valid_check(nullptr, &type), 1);
}

TEST(IpSection, CompareIsUnsignedHighestWordFirst) {
  struct Case {
    const char *a, *b;
    int type, result;
  };
  const Case cases[] = {
      {"127.255.255.255", "128.0.0.0", 0, 1},
      {"255.255.255.255", "1.0.0.0", 0, -1},
      {"10.0.0.1", "10.0.0.1", 0, 0},
      {"::ffff:ffff", "1::", 1, 1},
      {"8000::", "7fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    int result = 5;
    EXPECT_EQ(ip_compare_by_value(c.a, c.b, c.type, &result), 0);
    EXPECT_EQ(result, c.result);
  }
  int result = 0;
  EXPECT_EQ(ip_compare_by_value("10.0.0.1", "10.0.0.2", 2, &result), 1);
  EXPECT_EQ(ip_compare_by_value("10.0.0.1", "::1", 0, &result), DA_ERR_INVALID_IP_FORMAT);
}

TEST(IpSection, ValidCheckGivesTheFamily) {
  struct Case {
    const char *ip;
    int status, type;
  };
  const Case cases[] = {{"192.0.2.1", 0, 0}, {"2001:db8::1", 0, 1}, {"::", 0, 1}, {"192.0.2", 1, -1},
                        {"", 1, -1}, {"192.0.2.1 ", 1, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ip);
    int type = 9;
    EXPECT_EQ(ip_valid_check(c.ip, &type), c.status);
    EXPECT_EQ(type, c.type);
  }
}

}  // namespace
