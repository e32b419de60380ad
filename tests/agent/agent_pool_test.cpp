// Storage pools in the running agent: command 0x450 for an own NVMe pool whose card is in the laid
// media table stores the pool in the cluster information file, and a restarted agent loads it again.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "agent_harness.h"

namespace agent_prog {
namespace {

// The 32,786-byte body at its offsets, network order: own side, pool 3, cards of 1,600 GB split into
// OSDs of 800 GB, NVMe, the laid node's card, service type 2.
std::string PoolBodyHex() {
  std::string b;
  auto u8 = [&b](unsigned v) { b.push_back(static_cast<char>(v)); };
  auto be16 = [&u8](unsigned v) { u8(v >> 8); u8(v & 0xFF); };
  auto be32 = [&be16](unsigned v) { be16(v >> 16); be16(v & 0xFFFF); };
  u8(1);
  be16(3);
  be32(1600);
  be32(800);
  u8(8);
  be32(1);
  std::string sn = "SANDBOX-NVME-1";
  sn.resize(64 * 512, '\0');
  b += sn;
  be16(2);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : b) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

class AgentPool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ("", LayAndStart(box_, agent_)); }
  void TearDown() override { ExpectNoSanitizerReport(box_); }
  std::vector<std::string> PoolCalls() {
    std::vector<std::string> out;
    std::string calls = ReadFile(box_.Path("/calls"));
    for (size_t at = 0; at < calls.size();) {
      size_t end = calls.find('\n', at);
      std::string line = calls.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? calls.size() : end + 1;
      if (line.rfind("multi_pool_oper.sh [add_storage_pool_info]", 0) == 0) out.push_back(line);
    }
    return out;
  }
  std::string Info() { return ReadFile(box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info")); }

  Sandbox box_;
  AgentProcess agent_{&box_};
};

// Lays a sandbox, starts the agent twice and scans the media twice: 20 to 40 s on a busy machine.
TEST_F(AgentPool, ParametersAreStoredAndLoadedAfterARestart) {
  RunResult set = MgmtOverTls(box_, "0x450", {"--body-hex", PoolBodyHex()});
  ASSERT_TRUE(set.Exited(0)) << set.status << "\n" << set.out << set.err;
  EXPECT_EQ(set.out.rfind("status=0 length=0", 0), 0u) << set.out;
  EXPECT_EQ(PoolCalls(), std::vector<std::string>{"multi_pool_oper.sh [add_storage_pool_info] [3] [2] [1]"});
  const std::string info = Info();
  for (const char *line : {"\nosd_3_storageMinOsdSize=800\n", "\nosd_3_storageUseSsdSize=1600\n", "\nosd_3_storage_type=8\n",
                           "\nosd_3_ssd_media_num=1\n", "\nosd_3_0_esn=SANDBOX-NVME-1\n"}) {
    EXPECT_NE(info.find(line), std::string::npos) << line << info;
  }
  EXPECT_NE(info.find("\nosd_pool_list=3"), std::string::npos) << info;

  // After a restart the step "StoragePoolConf" has the pool again: a repeat keeps its record.
  ASSERT_GE(agent_.SignalAndReap(SIGTERM), 0);
  std::string why;
  ASSERT_TRUE(agent_.Start(&why)) << why;
  RunResult again = MgmtOverTls(box_, "0x450", {"--body-hex", PoolBodyHex()});
  ASSERT_TRUE(again.Exited(0)) << again.out << again.err;
  EXPECT_EQ(again.out.rfind("status=0 length=0", 0), 0u) << again.out;
  // The run log is written in batches: its line can trail the answer.
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("refresh osd_min_slot and osd_max_slot."); }, 30s))
      << "the pool was not loaded at start";

  // A card below 98 % of the nominal size is refused and changes nothing.
  std::string big = PoolBodyHex();
  big.replace(6, 8, "00000834");  // 2,100 GB
  RunResult refused = MgmtOverTls(box_, "0x450", {"--body-hex", big});
  ASSERT_TRUE(refused.Exited(0)) << refused.out << refused.err;
  EXPECT_EQ(refused.out.rfind("status=50331651", 0), 0u) << refused.out;
  EXPECT_NE(Info().find("\nosd_3_storageUseSsdSize=1600\n"), std::string::npos);
}

}  // namespace
}  // namespace agent_prog
