// The disk subsystem in a running agent: the board identity learnt at start-up and the disk-owner tool
// command, against the sandbox's disk scripts and devices.
#include <gtest/gtest.h>

#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

// Laying a root and starting the agent (certificates, every start-up step) takes seconds on its own.
TEST(AgentDisks, BoardIdentityAtStartAndOwnerToolOffFailoverBoards) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  std::string why;
  int port = PickPortPair();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(box.Lay(port, &why)) << why;
  // Node B of an ordinary board: the node id is learnt, but no disk is claimed off failover boards.
  box.AddReply("hardware_handle.sh get_server_node_id* result=0;value=1;");
  ASSERT_TRUE(agent.Start(&why)) << why;
  EXPECT_TRUE(box.RunLogHas("board type:0, node_id:1")) << box.RunLog();
  EXPECT_TRUE(box.RunLogHas("env is not 38240-failover, no need to set disk owner."));
  Client client(box);
  Reply r = client.Plain(Frame(0x530));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_EQ(ReadFile(box.Path("/dev/damctl.calls")), "");
  std::string out = box.AgentOutput();
  EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
}

}  // namespace
}  // namespace agent_prog
