// A pool's disks in the running agent: the disk change (0xF91) and the cache disk change (0xF113) keep
// the pool's cache list in conf/agentMonitor, and the disk expansion (0xF09) of the opposite controller
// records its OSDs, through the management client. On the own controller the expansion starts the OSDs
// of an HDD pool through the heartbeat FIFO and puts them under supervision.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "agent_harness.h"
#include "dido/stand_in_dido.h"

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

// An own-side HDD pool 3 laid before start (the lay lists pool 3; no OSD yet), OSD starts waited for at
// most 15 s.
class AgentOwnExpansion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", LayAndStart(box_, agent_, [&] {
                const std::string info = box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info");
                std::string text = ReadFile(info);
                text.replace(text.find("[NORVANE_CLUSTER_INFO]\n"), 23,
                             "[NORVANE_CLUSTER_INFO]\nosd_3_ssd_media_num=0\nosd_3_storageMinOsdSize=0\n"
                             "osd_3_storage_type=4\n");
                WriteFile(info, text);
                // The pool's OSD configuration, as its creation leaves it: no NVDIMM in use.
                WriteFile(box_.Path("/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg"),
                          "[NRV_GLOBAL]\np_nvdimm_switch=close\n");
                const std::string times = box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg");
                std::string t = ReadFile(times);
                t.replace(t.find("start_osd_time_out=540"), 22, "start_osd_time_out=15");
                WriteFile(times, t);
                ASSERT_TRUE(dido_.Start());
              }));
  }
  void TearDown() override {
    ExpectNoSanitizerReport(box_);
    dido_.Stop();
  }

  Sandbox box_;
  nrv_test::StandInDido dido_{box_.dir()};  // the disk service that swaps the disks' drivers
  AgentProcess agent_{&box_};
};

// Lays a sandbox, starts the agent and expands the pool: about 8 s of monitor and cluster file writes,
// then the OSD start, which polls every 5 s and ends on the second poll. About 25 s, up to a minute and
// a half on a busy machine.
TEST_F(AgentOwnExpansion, StartsTheNewOsdsAndSupervisesThem) {
  // The OSDs answer their start on the FIFO the expansion makes, as often as it is there to read.
  std::atomic<bool> done{false};
  std::thread osds([&] {
    const std::string fifo = box_.Path("/opt/kelvane/agent/fifo/_OSD");
    while (!done) {
      for (const char *sn : {"SANDBOX-HDD-1", "SANDBOX-HDD-2"}) (void)WriteProcessHeartbeat(fifo, "OSD", sn, 0);
      (void)WaitFor([&] { return done.load(); }, 200ms);
    }
  });
  const std::string records = Osd352("SANDBOX-HDD-1", 3) + Osd352("SANDBOX-HDD-2", 4);
  RunResult grow =
      MgmtOverTls(box_, "0xF09", {"--version", "51", "--body-hex",
                                  Hex(Be16(3) + std::string(1, '\1') + Be32(static_cast<unsigned>(records.size())) +
                                      records + List({}) + List({"CACHE-1"}))},
                  90s);
  done = true;
  osds.join();
  ASSERT_TRUE(grow.Exited(0)) << grow.status << "\n" << grow.out << grow.err;
  EXPECT_EQ(grow.out.rfind("status=0 ", 0), 0u) << grow.out << box_.RunLog();
  const std::string mon = ReadFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor"));
  for (const char *line : {"_para=SANDBOX-HDD-1\n", "_para=SANDBOX-HDD-2\n", "\nosd_3_cache=CACHE-1\n"}) {
    EXPECT_NE(mon.find(line), std::string::npos) << line << mon;
  }
  const std::string info = ReadFile(box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info"));
  EXPECT_NE(info.find("\nosd_3_slot_list=3,4,"), std::string::npos) << info;
  EXPECT_TRUE(agent_.Alive());
}

}  // namespace
}  // namespace agent_prog
