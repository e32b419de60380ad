#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/oru_op_log.h"
#include "config_test_support.h"

namespace {

constexpr const char *kIni = "/opt/network/network_config.ini";
constexpr const char *kNodeIp = "/etc/node_manager_ip";
constexpr const char *kManagerIp = "/opt/kelvane/agent/conf/norvane_manager_ip";

void ResetRoles() {
  g_nodeRoleIsVbsCompute = g_nodeRoleIsDpcCompute = g_nodeRoleIsStorage = g_nodeRoleIsManagement = false;
  g_node_role_is_compute = g_node_role_is_dpc_compute_only = false;
}

struct RoleCase {
  const char *role;
  bool vbs, dpc, storage, management, compute, dpc_only;
};

constexpr RoleCase kRoles[] = {
    {"storage,dpc_compute", false, true, true, false, false, false},
    {"compute", true, false, false, false, true, false},
    {"compute2", true, false, false, false, true, false},
    {"dpc_compute", false, true, false, false, true, true},
    {"management,storage", false, false, true, true, false, false},
    {"storage, compute", false, false, true, false, false, false},
};

TEST(NodeRole, Table) {
  conf_test::Root root(false);
  std::filesystem::create_directories(root.Path("/opt/network"));
  for (const RoleCase &c : kRoles) {
    SCOPED_TRACE(c.role);
    ResetRoles();
    root.Write(kIni, std::string("om_ip=10.0.0.1\nrole=") + c.role + "\n");
    oru_get_node_role();
    EXPECT_EQ(g_nodeRoleIsVbsCompute, c.vbs);
    EXPECT_EQ(g_nodeRoleIsDpcCompute, c.dpc);
    EXPECT_EQ(g_nodeRoleIsStorage, c.storage);
    EXPECT_EQ(g_nodeRoleIsManagement, c.management);
    EXPECT_EQ(g_node_role_is_compute, c.compute);
    EXPECT_EQ(g_node_role_is_dpc_compute_only, c.dpc_only);
  }
}

TEST(NodeAddresses, CopiedToTheAddressFiles) {
  conf_test::Root root(false);
  std::filesystem::create_directories(root.Path("/opt/network"));
  std::filesystem::create_directories(root.Path("/etc"));
  // No network_config.ini: nothing written, success.
  EXPECT_EQ(oru_get_om_ip(), 0);
  EXPECT_NE(access(root.Path(kNodeIp).c_str(), F_OK), 0);

  root.Write(kIni, "om_ip=10.1.1.1\nservice_float_ip=10.1.1.9\n");
  ASSERT_EQ(oru_get_om_ip(), 0);
  EXPECT_EQ(root.Read(kNodeIp), "node_manager_ip=10.1.1.1");
  EXPECT_EQ(root.Read(kManagerIp), "norvane_manager_ip=10.1.1.9");

  // Same address: the file is not rewritten.
  struct stat before {};
  ASSERT_EQ(stat(root.Path(kNodeIp).c_str(), &before), 0);
  ASSERT_EQ(oru_get_om_ip(), 0);
  struct stat after {};
  ASSERT_EQ(stat(root.Path(kNodeIp).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  root.Write(kIni, "om_ip=\nservice_float_ip=10.1.1.9\n");
  EXPECT_EQ(oru_get_om_ip(), 1);
  root.Write(kIni, "role=storage\n");
  EXPECT_EQ(oru_get_om_ip(), 1);
  EXPECT_EQ(InitUvoOpLog(), 1);
}

TEST(NodeAddresses, ValueWithLineEndIsNotWritten) {
  conf_test::Root root(false);
  std::filesystem::create_directories(root.Path("/etc"));
  root.Write(kNodeIp, "node_manager_ip=1.1.1.1");
  EXPECT_EQ(write_value_to_cfg_by_key(root.Path(kNodeIp).c_str(), "node_manager_ip", "2.2.2.2\nx=1"), 1);
  EXPECT_EQ(root.Read(kNodeIp), "node_manager_ip=1.1.1.1");
  char buf[8];
  root.Write("/etc/v", "k=123456789\n");
  EXPECT_EQ(load_value_to_cfg_by_key(root.Path("/etc/v").c_str(), "k", buf, sizeof(buf)), 1);
  root.Write("/etc/v", "k=12345678\n");
  EXPECT_EQ(load_value_to_cfg_by_key(root.Path("/etc/v").c_str(), "k", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "1234567");
}

}  // namespace
