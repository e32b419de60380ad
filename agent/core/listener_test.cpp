// The listening sockets by management address and TLS switch.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_listen.h"

namespace {

TEST(AddressPlan, SocketsByManagementAddressAndTls) {
  struct Case {
    const char *mgmt;
    int tls;
    int plain_num;
    const char *plain0;
    const char *plain1;
    int tls_num;
    const char *tls0;
    const char *tls1;
  };
  const Case cases[] = {
      {"10.0.0.5", 0, 2, "10.0.0.5", "127.0.0.1", 2, "10.0.0.5", "127.0.0.1"},
      {"10.0.0.5", 1, 1, "127.0.0.1", nullptr, 2, "10.0.0.5", "127.0.0.1"},
      // Loop-back or empty address: the TLS port takes every address, the plain port stays on
      // loop-back while TLS is on.
      {"127.0.0.1", 1, 1, "127.0.0.1", nullptr, 1, "0.0.0.0", nullptr},
      {"", 1, 1, "127.0.0.1", nullptr, 1, "0.0.0.0", nullptr},
      {"127.0.0.1", 0, 1, "0.0.0.0", nullptr, 1, "0.0.0.0", nullptr},
  };
  agent_sys_val saved = g_agent_sys_val;
  g_agent_sys_val.manager_ip_family = 0;
  const char *root = getenv("NORVANE_ROOT");
  const std::string kept = root != nullptr ? root : "";
  // In a sandbox root (NORVANE_ROOT set) the any-address becomes the loop-back address.
  for (bool sandbox : {false, true}) {
    if (sandbox) {
      setenv("NORVANE_ROOT", "/tmp/sandbox", 1);
    } else {
      unsetenv("NORVANE_ROOT");
    }
    for (Case c : cases) {
      SCOPED_TRACE(std::string(c.mgmt) + " tls=" + std::to_string(c.tls) + (sandbox ? " sandbox" : ""));
      for (const char **ip : {&c.plain0, &c.plain1, &c.tls0, &c.tls1}) {
        if (sandbox && *ip != nullptr && std::string(*ip) == "0.0.0.0") *ip = "127.0.0.1";
      }
      snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", c.mgmt);
      g_agent_sys_val.norvane_openssl_switch = c.tls;
      set_agent_socket_num();
      set_openssl_socket_num();
      ASSERT_EQ(g_agent_socket.socket_num, c.plain_num);
      EXPECT_STREQ(GetSocketIpStrig(&g_agent_socket, 0), c.plain0);
      if (c.plain1 != nullptr) {
        EXPECT_STREQ(GetSocketIpStrig(&g_agent_socket, 1), c.plain1);
      }
      ASSERT_EQ(g_openssl_socket.socket_num, c.tls_num);
      EXPECT_STREQ(GetSocketIpStrig(&g_openssl_socket, 0), c.tls0);
      if (c.tls1 != nullptr) {
        EXPECT_STREQ(GetSocketIpStrig(&g_openssl_socket, 1), c.tls1);
      }
    }
  }
  if (root != nullptr) {
    setenv("NORVANE_ROOT", kept.c_str(), 1);
  } else {
    unsetenv("NORVANE_ROOT");
  }
  g_agent_sys_val = saved;
}

}  // namespace
