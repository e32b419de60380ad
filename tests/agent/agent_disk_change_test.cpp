// A pool's disks in the running agent: the disk change (0xF91) and the cache disk change (0xF113) keep
// the pool's cache list in conf/agentMonitor, and the disk expansion (0xF09) of the opposite controller
// records its OSDs, through the management client. On the own controller the versioned add-OSD (0xF06)
// and the expansion start the OSDs of an HDD pool through the heartbeat FIFO and put them under
// supervision, and the card repair (0xB0) restarts the OSDs of a replaced NVMe card at their old cuts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_harness.h"
#include "dido/stand_in_dido.h"

namespace agent_prog {
namespace {


std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// A serial list: byte count in host order, then 64-byte records.
std::string List(std::initializer_list<std::string> esns) {
  std::string out = Le16(static_cast<unsigned>(esns.size() * 64));
  for (const std::string &e : esns) out += Field(e, 64);
  return out;
}
// One OSD record of message version 51 (352 bytes) of pool 3.
std::string Osd352(const std::string &sn, unsigned slot) {
  std::string r = Field(sn, 64) + Be16(3) + Be16(1) + Be16(2) + Be16(3) + Be16(slot);
  r += Field("10.0.0.1", 64) + Field("", 64) + Be16(9000) + std::string(1, '\1') + Be32(100) + Be32(10) +
       std::string(1, '\0') + Be16(1);
  r += Field("10.1.0.1", 64) + Field("", 64) + Be16(5) + std::string(6, '\0');
  return r;
}

std::string Le32(unsigned v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
// One OSD record of message version 52 (1,122 bytes, host order): one storage and one back-end address.
std::string Osd1122(const std::string &sn, unsigned slot, unsigned pool = 3) {
  std::string r = Field(sn, 64) + Le16(pool) + Le16(1) + Le16(2) + Le16(3) + Le16(slot) + std::string(1, '\1');
  for (int i = 0; i < 8; ++i) r += Field(i == 0 ? "10.0.0.1" : "", 64);
  r += Le16(9000) + std::string(1, '\1') + Le16(100) + Le16(0) + Le16(10) + Le16(0) + std::string(1, '\0') + Le16(1);
  r += std::string(1, '\1');
  for (int i = 0; i < 8; ++i) r += Field(i == 0 ? "10.1.0.1" : "", 64);
  return r + Le16(5) + std::string(6, '\0');
}
// A parameter block: byte count, then 48-byte keys with their value length and NUL-ended values.
std::string ParamBlock(std::initializer_list<std::pair<std::string, std::string>> params) {
  std::string records;
  for (const auto &[k, v] : params) records += Field(k, 48) + Le16(static_cast<unsigned>(v.size() + 1)) + v + '\0';
  return Le16(static_cast<unsigned>(records.size())) + records;
}
// The versioned add-OSD body (0xF06, message version 52) at its byte offsets, host order: pool, side,
// controller address, OSD records, 644-byte MDC entries, the OSD, global and pool parameter blocks,
// then the main and cache serial lists.
std::string AddOsdBody(std::initializer_list<std::pair<std::string, unsigned>> osds,
                       std::initializer_list<std::string> cache) {
  std::string records;
  for (const auto &[sn, slot] : osds) records += Osd1122(sn, slot);
  const std::string mdc = Le16(1) + Field("10.2.0.1", 128) + Field("10.3.0.1", 512) + Le16(10100);
  const unsigned n = static_cast<unsigned>(records.size());
  return Le16(3) + std::string(1, '\1') + Field("10.4.0.1", 64) + Le32(n) + records +
         Le16(static_cast<unsigned>(mdc.size())) + mdc + ParamBlock({{"osd_log_level", "1"}}) +
         ParamBlock({{"g_other", "x1"}}) + ParamBlock({{"pool_k", "v"}}) + List({}) + List(cache);
}

// The card-repair body (0xB0, message version 52), host order: pool, side, 1,122-byte OSD records, the
// empty main and cache lists, then the old and new card serial pairs of 128 bytes.
std::string RepairBody(unsigned pool, std::initializer_list<std::pair<std::string, unsigned>> osds,
                       std::initializer_list<std::pair<std::string, std::string>> pairs) {
  std::string records;
  for (const auto &[sn, slot] : osds) records += Osd1122(sn, slot, pool);
  std::string cards;
  for (const auto &[old_sn, new_sn] : pairs) cards += Field(old_sn, 64) + Field(new_sn, 64);
  return Le16(pool) + std::string(1, '\1') + Le32(static_cast<unsigned>(records.size())) + records + Le16(0) +
         Le16(0) + Le32(static_cast<unsigned>(cards.size())) + cards;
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

  RunResult swap = Send("0xF113", 0, Le16(3) + Field("B", 64) + Field("M", 64));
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

// Two own-side pools laid before start, without OSDs: HDD pool 3 (the lay lists pool 3) and pool 4 on
// the laid NVMe card, split into two OSDs of 800 GB (slots 64 and 65). OSD starts waited for at most
// 30 s: a start answered in time ends the wait at the next 5-s poll, and a loaded machine may need a
// relaunch before the monitor thread has read the record.
class AgentOwnExpansion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", LayAndStart(box_, agent_, [&] {
                const std::string info = box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info");
                std::string text = ReadFile(info);
                text.replace(text.find("[NORVANE_CLUSTER_INFO]\n"), 23,
                             "[NORVANE_CLUSTER_INFO]\nosd_3_ssd_media_num=0\nosd_3_storageMinOsdSize=0\n"
                             "osd_3_storage_type=4\n"
                             "osd_4_ssd_media_num=1\nosd_4_0_esn=SANDBOX-NVME-1\nosd_4_storageUseSsdSize=1600\n"
                             "osd_4_storageMinOsdSize=800\nosd_4_storage_type=8\nosd_4_min_slot=64\n"
                             "osd_4_max_slot=65\nosd_4_status=1\nosd_4_slot_list=64,65,\n");
                ASSERT_NE(text.find("\nosd_pool_list=3\n"), std::string::npos) << text;
                text.replace(text.find("\nosd_pool_list=3\n"), 17, "\nosd_pool_list=3@4\n");
                WriteFile(info, text);
                // The pools' OSD configurations, as their creation leaves them: no NVDIMM in use.
                for (const char *pool : {"3", "4"}) {
                  WriteFile(box_.Path(std::string("/opt/kelvane/persistence_layer/osd/conf/osd_") + pool + "_conf.cfg"),
                            "[NRV_GLOBAL]\np_nvdimm_switch=close\n");
                }
                const std::string times = box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg");
                std::string t = ReadFile(times);
                t.replace(t.find("start_osd_time_out=540"), 22, "start_osd_time_out=30");
                WriteFile(times, t);
                // The node's control address, which the add writes into the pool's OSD configuration.
                const std::string control = box_.Path("/opt/kelvane/agent/conf/node_control_ip");
                WriteFile(control, "node_control_ip=127.0.0.1\n");
                ASSERT_EQ(chmod(control.c_str(), 0600), 0);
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

// Lays a sandbox, starts the agent, adds two OSDs to pool 3 (0xF06), expands it by two more (0xF09) and
// restarts the OSDs of pool 4's replaced card (0xB0), one agent run for the three: each request writes
// some 8 s of monitor and cluster file entries, then its OSD start polls every 5 s and ends on the second
// or third poll. About two minutes, up to three per request on a busy machine.
TEST_F(AgentOwnExpansion, StartsTheNewOsdsAndSupervisesThem) {
  // The OSDs of the request under way answer their start on the FIFO it makes, once a second while they
  // are named (as often as a relaunch may need, and no oftener: every record costs the monitor thread a
  // script run under the lock the request needs to delete the FIFO). The feeder stops on every path.
  struct Feeder {
    std::mutex mutex;
    std::vector<std::string> serials;
    std::atomic<bool> done{false};
    std::thread thread;
    void Feed(std::vector<std::string> list) {
      std::lock_guard<std::mutex> lock(mutex);
      serials = std::move(list);
    }
    ~Feeder() {
      done = true;
      if (thread.joinable()) thread.join();
    }
  } feeder;
  feeder.thread = std::thread([this, &feeder] {
    const std::string fifo = box_.Path("/opt/kelvane/agent/fifo/_OSD");
    while (!feeder.done) {
      std::vector<std::string> list;
      {
        std::lock_guard<std::mutex> lock(feeder.mutex);
        list = feeder.serials;
      }
      for (const std::string &sn : list) (void)WriteProcessHeartbeat(fifo, "OSD", sn, 0);
      (void)WaitFor([&] { return feeder.done.load(); }, 1s);
    }
  });
  const std::string mon_file = box_.Path("/opt/kelvane/agent/conf/agentMonitor");
  const std::string info_file = box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info");

  // The versioned add of the pool's first OSDs: configuration, start and supervision.
  feeder.Feed({"SANDBOX-HDD-1", "SANDBOX-HDD-2"});
  RunResult add = MgmtOverTls(box_, "0xF06",
                              {"--version", "52", "--body-hex",
                               Hex(AddOsdBody({{"SANDBOX-HDD-1", 3}, {"SANDBOX-HDD-2", 4}}, {"CACHE-1"}))},
                              180s);
  ASSERT_TRUE(add.Exited(0)) << add.status << "\n" << add.out << add.err << box_.RunLog();
  EXPECT_EQ(add.out.rfind("status=0 ", 0), 0u) << add.out << box_.RunLog();
  std::string mon = ReadFile(mon_file);
  for (const char *line : {"_para=SANDBOX-HDD-1\n", "_para=SANDBOX-HDD-2\n", "\nosd_3_cache=CACHE-1\n"}) {
    EXPECT_NE(mon.find(line), std::string::npos) << line << mon;
  }
  EXPECT_NE(ReadFile(info_file).find("\nosd_3_slot_list=3,4,"), std::string::npos) << ReadFile(info_file);
  const std::string osd_conf = ReadFile(box_.Path("/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg"));
  EXPECT_NE(osd_conf.find("ctrl_ip=10.4.0.1"), std::string::npos) << osd_conf;

  // The expansion onto two more disks and a second cache disk.
  feeder.Feed({"SANDBOX-HDD-3", "SANDBOX-HDD-4"});
  const std::string records = Osd352("SANDBOX-HDD-3", 5) + Osd352("SANDBOX-HDD-4", 6);
  RunResult grow =
      MgmtOverTls(box_, "0xF09", {"--version", "51", "--body-hex",
                                  Hex(Be16(3) + std::string(1, '\1') + Be32(static_cast<unsigned>(records.size())) +
                                      records + List({}) + List({"CACHE-2"}))},
                  180s);
  ASSERT_TRUE(grow.Exited(0)) << grow.status << "\n" << grow.out << grow.err;
  EXPECT_EQ(grow.out.rfind("status=0 ", 0), 0u) << grow.out << box_.RunLog();
  mon = ReadFile(mon_file);
  for (const char *line : {"_para=SANDBOX-HDD-1\n", "_para=SANDBOX-HDD-2\n", "_para=SANDBOX-HDD-3\n",
                           "_para=SANDBOX-HDD-4\n", "\nosd_3_cache=CACHE-1@CACHE-2\n"}) {
    EXPECT_NE(mon.find(line), std::string::npos) << line << mon;
  }
  const std::string info = ReadFile(info_file);
  EXPECT_NE(info.find("\nosd_3_slot_list=3,4,5,6,"), std::string::npos) << info;

  // The card of pool 4 was replaced: its two OSDs start again on the new card, each at the cut it had
  // on the old one (the cuts differ in length), and are supervised again.
  box_.AddReply("norvane_agent_handle.sh get_ssd_cut_osd_len?OLD-CARD-A "
                "result=0;value=start_location=0@len=800000000000;");
  box_.AddReply("norvane_agent_handle.sh get_ssd_cut_osd_len?OLD-CARD-B "
                "result=0;value=start_location=800000000000@len=700000000000;");
  WriteFile(box_.Path("/calls"), "");
  feeder.Feed({"SANDBOX-NVME-1_64", "SANDBOX-NVME-1_65"});
  RunResult repair = MgmtOverTls(
      box_, "0xB0",
      {"--version", "52", "--body-hex",
       Hex(RepairBody(4, {{"SANDBOX-NVME-1_64", 64}, {"SANDBOX-NVME-1_65", 65}},
                      {{"OLD-CARD-A", "SANDBOX-NVME-1_64"}, {"OLD-CARD-B", "SANDBOX-NVME-1_65"}}))},
      180s);
  feeder.Feed({});
  ASSERT_TRUE(repair.Exited(0)) << repair.status << "\n" << repair.out << repair.err << box_.RunLog();
  EXPECT_EQ(repair.out.rfind("status=0 ", 0), 0u) << repair.out << box_.RunLog();
  const std::string calls = ReadFile(box_.Path("/calls"));
  size_t at = 0;
  for (const char *launch : {"[write_ssd_disk_info] [SANDBOX-NVME-1_64] [/dev/nvme0n1] [64] [0] [800000000000] [",
                             "[add_osd] [async_ssd_add] [SANDBOX-NVME-1_64] [/dev/nvme0n1] [64] [0] [800000000000] [",
                             "[write_ssd_disk_info] [SANDBOX-NVME-1_65] [/dev/nvme0n1] [65] [800000000000] "
                             "[700000000000] [",
                             "[add_osd] [async_ssd_add] [SANDBOX-NVME-1_65] [/dev/nvme0n1] [65] [800000000000] "
                             "[700000000000] ["}) {
    at = calls.find(launch, at);
    ASSERT_NE(at, std::string::npos) << launch << "\n" << calls;
  }
  // Each OSD's own cut is what the slot table keeps.
  EXPECT_TRUE(WaitFor([&] {
    return box_.RunLogHas("esn=SANDBOX-NVME-1_64, slot_no=64, start_location=0, disk_len=800000000000") &&
           box_.RunLogHas("esn=SANDBOX-NVME-1_65, slot_no=65, start_location=800000000000, disk_len=700000000000");
  })) << box_.RunLog();
  mon = ReadFile(mon_file);
  for (const char *line : {"_para=SANDBOX-NVME-1_64\n", "_para=SANDBOX-NVME-1_65\n"}) {
    EXPECT_NE(mon.find(line), std::string::npos) << line << mon;
  }
  EXPECT_NE(ReadFile(info_file).find("\nosd_4_slot_list=64,65,"), std::string::npos) << ReadFile(info_file);
  EXPECT_TRUE(agent_.Alive());
}

}  // namespace
}  // namespace agent_prog
