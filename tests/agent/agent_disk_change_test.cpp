// A pool's disks in the running agent: the disk change (0xF91) and the cache disk change (0xF113) keep
// the pool's cache list in conf/agentMonitor, and the disk expansion (0xF09) of the opposite controller
// records its OSDs, through the management client.
#include <gtest/gtest.h>

#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

std::string Hex(const std::string &bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string Be32(unsigned v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
std::string Text(const std::string &s, size_t width) { return s + std::string(width - s.size(), '\0'); }
// A serial list: byte count in host order, then 64-byte records.
std::string List(std::initializer_list<std::string> esns) {
  std::string out = Le16(static_cast<unsigned>(esns.size() * 64));
  for (const std::string &e : esns) out += Text(e, 64);
  return out;
}
// One OSD record of message version 51 (352 bytes) of pool 3.
std::string Osd352(const std::string &sn, unsigned slot) {
  std::string r = Text(sn, 64) + Be16(3) + Be16(1) + Be16(2) + Be16(3) + Be16(slot);
  r += Text("10.0.0.1", 64) + Text("", 64) + Be16(9000) + std::string(1, '\1') + Be32(100) + Be32(10) +
       std::string(1, '\0') + Be16(1);
  r += Text("10.1.0.1", 64) + Text("", 64) + Be16(5) + std::string(6, '\0');
  return r;
}

class AgentDiskChange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", LayAndStart(box_, agent_, [&] {
                const std::string mon = box_.Path("/opt/kelvane/agent/conf/agentMonitor");
                WriteFile(mon, ReadFile(mon) + "\n[OSD_PROCESS]\nosd_3_cache=A@B\n");
                const std::string info = box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info");
                WriteFile(info, ReadFile(info) + "\n[OPPOSITE_NORVANE_CLUSTER_INFO]\nopposite_osd_3_ssd_media_num=0\n");
              }));
  }
  void TearDown() override { ExpectNoSanitizerReport(box_); }
  RunResult Send(const std::string &type, int version, const std::string &bytes) {
    return MgmtOverTls(box_, type, {"--version", std::to_string(version), "--body-hex", Hex(bytes)});
  }
  std::string Monitor() const { return ReadFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor")); }

  Sandbox box_;
  AgentProcess agent_{&box_};
};

// Lays a sandbox, starts the agent and runs the client three times: some seconds on a busy machine.
TEST_F(AgentDiskChange, CacheListAndOppositeExpansionThroughTheRows) {
  // Cache disk A leaves and N arrives (neither known to the media service: no format, no release).
  RunResult change = Send("0xF91", 0, Le16(3) + List({}) + List({}) + List({"A"}) + List({"N"}));
  ASSERT_TRUE(change.Exited(0)) << change.status << "\n" << change.out << change.err;
  EXPECT_EQ(change.out.rfind("status=0 ", 0), 0u) << change.out;
  EXPECT_NE(Monitor().find("osd_3_cache=B@N\n"), std::string::npos) << Monitor();

  RunResult swap = Send("0xF113", 0, Le16(3) + Text("B", 64) + Text("M", 64));
  ASSERT_TRUE(swap.Exited(0)) << swap.status << "\n" << swap.out << swap.err;
  EXPECT_EQ(swap.out.rfind("status=0 ", 0), 0u) << swap.out;
  EXPECT_NE(Monitor().find("osd_3_cache=N@M\n"), std::string::npos) << Monitor();

  // The opposite controller's pool grows by two OSDs and a cache disk; nothing is started here.
  WriteFile(box_.Path("/calls"), "");
  const std::string osds = Osd352("OPA", 4) + Osd352("OPB", 6);
  RunResult grow = Send("0xF09", 51, Be16(3) + std::string(1, '\0') + Be32(static_cast<unsigned>(osds.size())) + osds +
                                         List({}) + List({"C1"}));
  ASSERT_TRUE(grow.Exited(0)) << grow.status << "\n" << grow.out << grow.err;
  EXPECT_EQ(grow.out.rfind("status=0 ", 0), 0u) << grow.out;
  const std::string mon = Monitor();
  EXPECT_NE(mon.find("opposite_osd_3_cache=C1\n"), std::string::npos) << mon;
  EXPECT_NE(mon.find("OPB"), std::string::npos) << mon;
  const std::string info = ReadFile(box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info"));
  EXPECT_NE(info.find("opposite_osd_3_slot_list=4,6,"), std::string::npos) << info;
  const std::string calls = ReadFile(box_.Path("/calls"));
  EXPECT_NE(calls.find("norvane_agent_handle.sh [check_osd_conf] [3]"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("[add_osd]"), std::string::npos) << calls;
  EXPECT_TRUE(agent_.Alive());
}

}  // namespace
}  // namespace agent_prog
