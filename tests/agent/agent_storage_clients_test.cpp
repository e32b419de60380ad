// The agent's storage-process clients as a whole program: started in a laid sandbox, it loads its VBS,
// VFS and KVS client tables from the laid instance files and starts the asynchronous channel; the
// parameter and splitter commands reach their scripts.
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
  // The VBS rows reach the forwarder: with no VBS confirmed running (nothing in this build marks a
  // loaded VBS as running) a request for the sandbox's manager finds none; a short management body is
  // refused before any VBS is chosen.
  Client client(box);
  std::string ip(16, '\0');
  ip.replace(0, 9, "127.0.0.1");
  const struct {
    uint32_t type;
    std::string body;
    int32_t status;
  } forwards[] = {
      {0x55, ip + std::string(112, 'v'), 50560010},
      {0x7B, "abc", 0x3000003},
  };
  for (const auto &f : forwards) {
    SCOPED_TRACE(f.type);
    Reply r = client.Tls(Frame(f.type, 0, f.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(r.status(), f.status);
  }
  // The parameter and splitter rows reach their scripts, each field one argument (version 0: 16-byte
  // address fields; host-order integers).
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); };
  auto field = [](const std::string &t, size_t w) { return t + std::string(w - t.size(), '\0'); };
  const std::string param = field("tickTime", 48) + u16(5) + std::string("2000", 5);
  const std::string cm = field("cm_ip_list", 48) + u16(10) + std::string("012345678", 10);
  int32_t op_add = 1;
  const struct {
    uint32_t type;
    std::string body;
    std::string call;
  } scripts[] = {
      {0xF18, field("t1", 16) + field("zoo", 16) + u16(5) + ip + u16(static_cast<uint16_t>(param.size())) + param,
       "dynamic_mod_para.sh [zk] [zoo] [t1] [tickTime=2000] [5] [127.0.0.1]\n"},
      {0xF59, ip + std::string(reinterpret_cast<const char *>(&op_add), 4) + u16(3) + field("dsware", 32) + u16(0) +
                  u16(static_cast<uint16_t>(cm.size())) + cm,
       "multi_pool_oper.sh [notify_process] [127.0.0.1] [2] [12] [3]\n"},
  };
  for (const auto &c : scripts) {
    SCOPED_TRACE(c.type);
    Reply r = client.Tls(Frame(c.type, 0, c.body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(r.status(), 0);
    EXPECT_NE(ReadFile(box.Path("/calls")).find(c.call), std::string::npos) << ReadFile(box.Path("/calls"));
  }
  agent.Kill();
  ExpectNoSanitizerReport(box);
}

}  // namespace
}  // namespace agent_prog
