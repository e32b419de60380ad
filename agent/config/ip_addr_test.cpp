#include "config/agent_ip.h"

#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "utility/norvane_agent_err.h"

namespace {

TEST(IpWidths, ByVersion) {
  struct Case {
    uint8_t v;
    int ip, storage, osd, mdc;
  };
  constexpr Case cases[] = {
      {0, 16, 16, 160, 68},   {41, 16, 16, 160, 68},  {42, 64, 64, 352, 260}, {49, 64, 64, 352, 260},
      {50, 16, 16, 160, 68},  {51, 64, 64, 352, 260}, {52, 64, 513, 1122, 644}, {255, 64, 513, 1122, 644},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(get_ip_len_from_version(c.v), c.ip);
    EXPECT_EQ(get_storage_ip_len_from_version(c.v), c.storage);
    EXPECT_EQ(get_osd_info_struct_len(c.v), c.osd);
    EXPECT_EQ(get_mdc_info_v1_struct_len(c.v), c.mdc);
  }
}

TEST(IpFunctions, LoopbackFamilyAndUrls) {
  EXPECT_EQ(is_loop_addr("10.0.0.1", "10.0.0.1"), 1);
  EXPECT_EQ(is_loop_addr("10.0.0.1", "10.0.0.2"), 0);
  EXPECT_EQ(is_loop_addr("fe80::1", "::1"), 1);
  int fam = -1;
  char both[] = "ipv6 and ipv4";
  ASSERT_EQ(parse_ip_family_to_enum(both, &fam), 0);
  EXPECT_EQ(fam, 0);
  char bad[] = "ip";
  EXPECT_EQ(parse_ip_family_to_enum(bad, &fam), 1);
  char text[8];
  ASSERT_EQ(get_ip_family_by_enum(1, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "\"ipv6\"");
  EXPECT_EQ(get_ip_family_by_enum(2, text, sizeof(text)), 1);

  int saved = g_agent_sys_val.cluster_ip_num;
  char url[] = "3:[fe80::1]@[fe80::2]:10001";
  char id[32], port[32];
  g_agent_sys_val.cluster_ip_num = 2;
  ASSERT_EQ(parse_url_ipv6(url, id, sizeof(id), port, sizeof(port)), 0);
  EXPECT_STREQ(id, "3");
  EXPECT_STREQ(port, "10001");
  g_agent_sys_val.cluster_ip_num = 1;
  EXPECT_NE(parse_url_ipv6(url, id, sizeof(id), port, sizeof(port)), 0);
  g_agent_sys_val.cluster_ip_num = saved;

  nrv_sockaddr_t sa;
  ASSERT_EQ(nrv_inet_pton("::1", 8080, &sa, IP_FAMILY_IPV6), 0);
  char ip[64];
  int p = 0;
  ASSERT_EQ(nrv_inet_ntop(ip, &p, &sa, IP_FAMILY_IPV6), 0);
  EXPECT_STREQ(ip, "::1");
  EXPECT_EQ(p, 8080);
  EXPECT_EQ(nrv_inet_pton("not an ip", 1, &sa, IP_FAMILY_IPV4), -1);
}

// The dotted quad of the accepted peer, against the C library's text, over the digit-count edges.
TEST(IpFunctions, Ipv4TextMatchesTheLibrary) {
  for (const char *text : {"0.0.0.0", "127.0.0.1", "9.10.99.100", "255.255.255.255", "10.0.200.5", "192.168.1.254"}) {
    nrv_sockaddr_t sa;
    ASSERT_EQ(nrv_inet_pton(text, 27113, &sa, IP_FAMILY_IPV4), 0) << text;
    char ip[16];
    memset(ip, 'x', sizeof(ip));
    int port = 0;
    ASSERT_EQ(nrv_inet_ntop(ip, &port, &sa, IP_FAMILY_IPV4), 0) << text;
    char want[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &sa.v4.sin_addr, want, sizeof(want)), nullptr);
    EXPECT_STREQ(ip, want);
    EXPECT_STREQ(ip, text);
    EXPECT_EQ(port, 27113);
  }
}

TEST(IpFunctions, ManagerIpFromWideBodyIsCut) {
  std::vector<uint8_t> body(64, 'a');
  norvane_agent_req_hdr req = {0x28, 64, 42, body.data()};
  char ip[64];
  ASSERT_EQ(analyze_manager_ip_by_version(&req, ip, sizeof(ip)), 0);
  EXPECT_EQ(strlen(ip), 63u);
  req.length = 10;  // unterminated and short
  EXPECT_EQ(analyze_manager_ip_by_version(&req, ip, sizeof(ip)), DA_ERR_PARA);
}

}  // namespace
