#include "node_info.h"

#include <string>

#include "test_support.h"

namespace {

using namespace sorrelin_test;

class NodeInfoTest : public SorrelinTest {
 protected:
  void SetUp() override {
    TEST_ResetNodeInfo();
    InstallStandInScripts(root_);
  }
  void TearDown() override { TEST_ResetNodeInfo(); }
};

TEST_F(NodeInfoTest, RoleTable) {
  struct Case {
    const char *role;
    bool storage, management, vbs, dpc, compute, dpcOnly;
  };
  constexpr Case kCases[] = {
      {"storage,compute", true, false, true, false, false, false},
      {"dpc_compute", false, false, false, true, true, true},
      {"computeX", false, false, true, false, true, false},
      {"storage, management", true, false, false, false, false, false},
      {"management,dpc_compute,storage", true, true, false, true, false, false},
      {"", false, false, false, false, false, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.role);
    TEST_ResetNodeInfo();
    WriteFile(root_.Path("/opt/network/network_config.ini"), std::string("x=1\nrole=") + c.role + "\n");
    OruGetNodeRole();
    EXPECT_EQ(c.storage, g_roleIsStorage);
    EXPECT_EQ(c.management, g_roleIsManagement);
    EXPECT_EQ(c.vbs, g_roleIsVbsCompute);
    EXPECT_EQ(c.dpc, g_roleIsDpcCompute);
    EXPECT_EQ(c.compute, g_roleIsCompute);
    EXPECT_EQ(c.dpcOnly, g_roleIsDpcComputeOnly);
  }
}

TEST_F(NodeInfoTest, MissingRoleFileLeavesNoRoles) {
  OruGetNodeRole();
  EXPECT_FALSE(g_roleIsStorage);
  EXPECT_TRUE(RunLogHas("Can't get role from "));
}

TEST_F(NodeInfoTest, BoardTypeTable) {
  struct Case {
    const char *answer;
    int type;
    bool proprietary;
  };
  constexpr Case kCases[] = {
      {"result=0;value=9\n", 9, true},   {"result=0;value=5\n", 5, false},  {"result=0;value=10;", 10, true},
      {"result=1;value=9;", 0, false},   {"result=0;value=abc;", 0, false}, {"", 0, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.answer);
    SetNodeBoardType(4);
    SetReply(root_, "load_baseboard_type", c.answer);
    LoadNodeBaseBoard();
    EXPECT_EQ(c.type, GetNodeBoardType());
    EXPECT_EQ(c.proprietary, IsProprietaryServer());
  }
  // The command ends with a blank after the sub-command.
  EXPECT_EQ("agent_sys_disk.sh load_baseboard_type", Calls(root_).back());
}

}  // namespace
