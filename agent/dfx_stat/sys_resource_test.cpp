// The ports' traffic flags: no table, a flagged and an unflagged port, the name bound.
#include "dfx_stat/sys_resource.h"

#include <gtest/gtest.h>

#include "utility/norvane_agent_err.h"

namespace {

// The table is a process-wide static that outlives the case, so it is dropped first and last.
TEST(SysResource, PortFlags) {
  agent_sys_resource_reset();
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("eth0"), 0);  // no table yet
  ASSERT_EQ(agent_sys_resource_set_device_flow("eth0", 1), 0);
  ASSERT_EQ(agent_sys_resource_set_device_flow("eth1", 0), 0);
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("eth0"), 1);
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("eth1"), 0);
  // The table exists by now, but this port was never judged; a missing entry reads as not flagged.
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("eth2"), 0);
  EXPECT_EQ(agent_sys_resource_device_flow_exceed(nullptr), 0);
  // Nineteen characters and the NUL fill the 20-byte key exactly, so this name is legal but
  // unknown.
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("a_port_name_of_19ch"), 0);
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("a_port_name_of_20chr"), DA_ERR_INNER_ERROR);
  EXPECT_EQ(agent_sys_resource_set_device_flow("a_port_name_of_20chr", 1), DA_ERR_INNER_ERROR);
  EXPECT_EQ(agent_sys_resource_cpu_is_exceed(), 0);
  agent_sys_resource_reset();
}

}  // namespace
