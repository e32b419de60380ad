// The disk subsystem in a running agent: the board identity learnt at start-up and the disk-owner tool
// command, against the sandbox's disk scripts and devices.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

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
  EXPECT_TRUE(WaitFor([&] { return box.RunLogHas("board type:0, node_id:1"); }, 30s)) << box.RunLog();
  // A late start-up step: its line may reach the run log after the first answer over TLS.
  EXPECT_TRUE(WaitFor([&] { return box.RunLogHas("env is not 38240-failover, no need to set disk owner."); })) << box.RunLog();
  Client client(box);
  Reply r = client.Plain(Frame(0x530));
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_EQ(ReadFile(box.Path("/dev/damctl.calls")), "");
  std::string out = box.AgentOutput();
  EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
}

// The names of a scan answer's entries.
std::vector<std::string> ScanNames(const std::string &body) {
  std::vector<std::string> out;
  if (body.size() < 2) return out;
  uint16_t n = 0;
  memcpy(&n, body.data(), 2);
  for (size_t i = 0; i < n && 2 + (i + 1) * 260 <= body.size(); ++i) out.emplace_back(body.c_str() + 2 + i * 260);
  return out;
}

std::string Field(const std::string &text, size_t width) {
  std::string f(width, '\0');
  memcpy(f.data(), text.data(), text.size());
  return f;
}

// The media commands against the laid node (sda and sdb system disks, sdc the ZooKeeper partition
// disk, four data HDDs, an NVMe card, a RAID entry) and the ZooKeeper switch. Laying and starting take
// seconds; each scan runs a few stand-in scripts.
TEST(AgentDisks, MediaCommandsOverTheLaidNode) {
  BecomeSubreaper();
  Sandbox box;
  AgentProcess agent(&box);
  std::string why;
  int port = PickPortPair();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(box.Lay(port, &why)) << why;
  // The NVMe card reports write protection (hw_status 12) in the laid table.
  {
    std::fstream media(box.Path("/dev/dido-dm.media"), std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t wp = 12;
    media.seekp(7 * 458 + 272);
    media.write(reinterpret_cast<const char *>(&wp), sizeof wp);
  }
  ASSERT_TRUE(agent.Start(&why)) << why;
  Client client(box);

  Reply scan = client.Tls(Frame(0x300));
  ASSERT_TRUE(scan.Answered()) << scan.Describe();
  EXPECT_EQ(scan.status(), 0);
  EXPECT_EQ(scan.length(), 133122u);
  EXPECT_EQ(ScanNames(scan.body()), (std::vector<std::string>{"sdd", "sde", "sdf", "sdg", "nvme0n1"}));

  Reply meta = client.Tls(Frame(0x305));
  ASSERT_TRUE(meta.Answered()) << meta.Describe();
  EXPECT_EQ(meta.status(), 0);
  EXPECT_EQ(ScanNames(meta.body()), (std::vector<std::string>{"sdc", "sdd", "sde", "sdf", "sdg", "nvme0n1"}));
  EXPECT_EQ(meta.length(), 2u + 6 * 260);

  uint32_t one = htonl(1), slot = htonl(3);
  std::string write_body = std::string(reinterpret_cast<char *>(&one), 4) + std::string(reinterpret_cast<char *>(&slot), 4) +
                           Field("SANDBOX-HDD-1", 64) + Field("sdd", 64);
  Reply wr = client.Tls(Frame(0x302, 0, write_body));
  ASSERT_TRUE(wr.Answered()) << wr.Describe();
  EXPECT_EQ(wr.status(), 0);
  std::string flags = ReadFile(box.Path("/dev/dido-dm.flags"));
  ASSERT_EQ(flags.size(), 8704u) << "the driver's write table";
  EXPECT_STREQ(flags.c_str() + 4, "sdd") << "entry 0 names the disk after its slot";

  uint16_t two = htons(2);
  std::string cache_body = Field("cache", 48) + std::string(1, '\1') + std::string(reinterpret_cast<char *>(&two), 2) +
                           Field("SANDBOX-ZK-1", 64) + Field("SANDBOX-NVME-1", 64);
  Reply cache = client.Tls(Frame(0xF04, 0, cache_body));
  ASSERT_TRUE(cache.Answered()) << cache.Describe();
  EXPECT_EQ(cache.status(), 0x200D82D) << "a write-protected cache SSD";
  EXPECT_EQ(cache.length(), 0u);

  std::string sw = Field("", 32) + Field("uvi_confirm", 32) + Field("192.168.30.12", 64);
  Reply zk = client.Tls(Frame(0xF10, 0, sw));
  ASSERT_TRUE(zk.Answered()) << zk.Describe();
  EXPECT_EQ(zk.status(), 0);
  EXPECT_NE(ReadFile(box.Path("/calls")).find("norvane_zk.sh [zk_switch_master] [192.168.30.12]"), std::string::npos);
  std::string out = box.AgentOutput();
  EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out;
}

}  // namespace
}  // namespace agent_prog
