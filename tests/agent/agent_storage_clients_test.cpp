// The agent's storage-process clients as a whole program: started in a laid sandbox, it loads its VBS,
// VFS and KVS client tables from the laid instance files and starts the asynchronous channel.
#include <gtest/gtest.h>

#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

TEST(AgentStorageClients, TablesLoadAndTheChannelStarts) {
  BecomeSubreaper();
  int port = PickPortPair();
  ASSERT_GT(port, 0);
  Sandbox box;
  std::string why;
  ASSERT_TRUE(box.Lay(port, &why)) << why;
  AgentProcess agent(&box);
  ASSERT_TRUE(agent.Start(&why)) << why;
  const std::string lines[] = {
      "[IPV6]VBS manager ip: 127.0.0.1",
      "VFS manager ip: 127.0.0.1",
      "kvs manager ip: 127.0.0.1",
      "(7:UvoVBS) successed",
      "(8:UvoVFS) successed",
      "(9:AgentOpProcess) successed",
      "(10:AsyncMsgQueue) successed",
  };
  for (const auto &line : lines) {
    EXPECT_TRUE(WaitFor([&] { return box.RunLogHas(line); })) << line << "\n" << box.RunLog();
  }
  for (const char *bad : {"Refresh VBS info failed.", "Refresh VFS info failed.", "Refresh KVS info failed."}) {
    EXPECT_FALSE(box.RunLogHas(bad)) << bad;
  }
  agent.Kill();
  std::string out = box.AgentOutput();
  EXPECT_EQ(std::string::npos, out.find("AddressSanitizer")) << out;
  EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
}

}  // namespace
}  // namespace agent_prog
