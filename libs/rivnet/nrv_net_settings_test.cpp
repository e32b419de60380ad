// The device list the data network adopts, and the settings a refused value leaves alone.
#include "rivnet/nrv_net_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(NetSettings, DeviceList) {
  struct Case {
    const char *text;
    int rc;
    std::vector<std::string> devs;  // after the call, from a list of "keep"
  };
  const Case cases[] = {
      {"ib0", 0, {"ib0"}},
      {"ib0,eth1,bond0.100", 0, {"ib0", "eth1", "bond0.100"}},
      {"abcdefghijklmno", 0, {"abcdefghijklmno"}},  // 15 characters
      {"abcdefghijklmnop", -1, {"keep"}},
      {"", -1, {"keep"}},
      {"ib0,", -1, {"keep"}},
      {",ib0", -1, {"keep"}},
      {"ib0,,eth1", -1, {"keep"}},
      {"ib 0", -1, {"keep"}},
      {"../ib0", -1, {"keep"}},
      {"ib0\n", -1, {"keep"}},
      {nullptr, -1, {"keep"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    nrv_net_settings_reset();
    ASSERT_EQ(0, nrv_net_parse_config_devs_name("keep"));
    EXPECT_EQ(c.rc, nrv_net_parse_config_devs_name(c.text));
    EXPECT_EQ(c.devs, nrv_net_get_config_devs());
  }
}

TEST(NetSettings, AddressTypeIsZeroOrOne) {
  nrv_net_settings_reset();
  EXPECT_EQ(0, nrv_set_sockaddr_type(1));
  EXPECT_EQ(-1, nrv_set_sockaddr_type(2));
  EXPECT_EQ(1u, nrv_get_sockaddr_type());
  EXPECT_EQ(0, nrv_set_sockaddr_type(0));
  EXPECT_EQ(0u, nrv_get_sockaddr_type());
}

}  // namespace
