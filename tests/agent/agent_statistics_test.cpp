// The statistics cycle of a running agent, with schedule seconds of 10 ms (a 9-s cycle every 90 ms)
// and the performance-statistics library sampling every 50 ms into its journal: one supervised OSD on
// the sandbox's disk SANDBOX-HDD-1 (sdd) of pool 3, kept running by its heartbeats, a cache device,
// collector files laid as fixtures, a fake VBS whose attach list puts three volumes in pools 3 and 5,
// and the volume statistics script's answer. The cases ask one agent, started once for the suite.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent_harness.h"
#include "storage_fake/fake_storage.h"

namespace agent_prog {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kAttachQuery = 0x2900002B;
constexpr const char *kBusy = "sdx,10.7,1,100,50,2,1,3|sdy,20.6,1,100,50,4,3,5|sdz,0,0,0,0,0,0,0";
constexpr const char *kQuiet = "sdx,0,0,0,0,0,0,0|sdy,0,0,0,0,0,0,0|sdz,0,0,0,0,0,0,0";

std::string AttachList() {
  auto volume = [](const char *dev, uint32_t pool) {
    std::string v(244, '\0');
    memcpy(v.data(), dev, strlen(dev));                 // vol_name
    memcpy(v.data() + 96, "/dev/", 5);                  // dev_name
    memcpy(v.data() + 101, dev, strlen(dev));
    memcpy(v.data() + 232, &pool, 4);
    return v;
  };
  std::string head(16, '\0');
  int32_t count = 3;
  memcpy(head.data() + 12, &count, 4);
  return head + volume("sdx", 3) + volume("sdy", 3) + volume("sdz", 5);
}

// A classic iostat block of sdd with the given read IOPS.
std::string IostatBlock(int r_iops) {
  return "avg-cpu:  %user   %nice %system %iowait  %steal   %idle\n           1.0    0.0    1.0    0.0    0.0   98.0\n\n"
         "Device:         rrqm/s   wrqm/s     r/s     w/s    rkB/s    wkB/s avgrq-sz avgqu-sz   await r_await w_await  "
         "svctm  %util\nsdd 0.00 1.00 " +
         std::to_string(r_iops) + ".00 20.00 400.00 800.00 0 0 2.50 1.00 3.00 0 55.00\n\n";
}

class AgentStatistics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vbs_ = std::make_unique<nrv_test::FakeStorage>();
    box_ = std::make_unique<Sandbox>();
    agent_ = std::make_unique<AgentProcess>(box_.get());
    if (!vbs_->ok()) {
      failure_ = "no fake VBS";
      return;
    }
    nrv_test::StorageReply attach;
    attach.raw = true;
    attach.body = AttachList();
    vbs_->SetReplyFor(kAttachQuery, attach);  // every other query (the VBS's status) answers 0
    agent_->SetEnv({"NORVANE_TEST_SECOND_MS=10", "NORVANE_PERF_PERIOD_MS=50"});
    failure_ = LayAndStart(*box_, *agent_, [] { BeforeStart(); });
  }
  static void TearDownTestSuite() {
    agent_.reset();
    box_.reset();
    vbs_.reset();
  }
  static void BeforeStart() {
    Sandbox &box = *box_;
    const std::string conf = box.Path("/opt/kelvane/agent/conf/");
    WriteFile(conf + "agentMonitor",
              "[OSD_PROCESS]\nosd_3_1_is_monitor=True\nosd_3_1_para=SANDBOX-HDD-1\nosd_3_1_out_reason=0\n"
              "osd_3_1_vnode_id=0\nosd_alarm_status=True\nosd_3_num=1\nprocess_name=OSD\n");
    std::string cluster = ReadFile(conf + "norvane_cluster_info");
    size_t at = cluster.find("osd_pool_list=3\n");
    if (at == std::string::npos) return;
    cluster.insert(at + 16, "osd_3_ssd_media_num=0\nosd_3_storageMinOsdSize=1\nosd_3_storage_type=4\nosd_3_slot_list=3\n");
    WriteFile(conf + "norvane_cluster_info", cluster);
    std::string agent_conf = ReadFile(conf + "norvane_agent_conf");
    at = agent_conf.find("norvane_agent_progress_monitor_time=10\n");
    if (at != std::string::npos) agent_conf.replace(at, 39, "norvane_agent_progress_monitor_time=1\n");
    WriteFile(conf + "norvane_agent_conf", agent_conf);
    WriteFile(box.Path("/opt/norvane/vbs/conf/vbs_2102351SANDBOX0000001_config.cfg"),
              "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nvbs_url=1:" + std::to_string(vbs_->port()) +
                  "\n[NRV_MID_ISCSI]\niscsi_switch=close\niscsi_compatibility_switch=close\nlun_acl_feature=disable\n");
    // Three blocks: only the last one's values count.
    WriteFile(box.Path("/opt/kelvane/agent/tmp/iostat.out"), IostatBlock(1) + IostatBlock(2) + IostatBlock(10));
    std::filesystem::create_directories(box.Path("/opt/kelvane/persistence_layer/agent/tmp"));
    WriteFile(box.Path("/opt/kelvane/persistence_layer/agent/tmp/spdk_iostat.out"),
              "Device: r/s\nnvme9n1 1 2 3 4 0 0 1500 2000 1 0 77\n");
    box.AddReply("norvane_agent_handle.sh stat_operate?check_stat_cmd_exist?io_stat result=0;value=1;");
    box.AddReply("norvane_agent_handle.sh stat_operate?get_cache_disk_info result=0;value=nvme9n1=CACHE-1;");
    box.AddReply(std::string("norvane_agent_handle.sh stat_operate?get_volume_iostat_all result=0;value=") + kBusy + ";");
  }
  void SetUp() override { ASSERT_EQ("", failure_); }
  void TearDown() override { ExpectNoSanitizerReport(*box_); }

  static std::string Journal() { return ReadFile(box_->Path("/var/log/perf_journal")); }
  // Waits for every line in lines to appear in the journal after its first `from` bytes, keeping the OSD
  // running meanwhile.
  static bool JournalGets(size_t from, const std::vector<std::string> &lines, std::chrono::milliseconds deadline) {
    return WaitFor(
        [&] {
          (void)WriteProcessHeartbeat(box_->Path("/opt/kelvane/agent/fifo/_OSD"), "OSD", "SANDBOX-HDD-1", 1);
          std::string j = Journal();
          if (j.size() < from) return false;
          j.erase(0, from);
          for (const std::string &l : lines) {
            if (j.find(l) == std::string::npos) return false;
          }
          return true;
        },
        deadline);
  }

  static std::unique_ptr<nrv_test::FakeStorage> vbs_;
  static std::unique_ptr<Sandbox> box_;
  static std::unique_ptr<AgentProcess> agent_;
  static std::string failure_;
};

std::unique_ptr<nrv_test::FakeStorage> AgentStatistics::vbs_;
std::unique_ptr<Sandbox> AgentStatistics::box_;
std::unique_ptr<AgentProcess> AgentStatistics::agent_;
std::string AgentStatistics::failure_;

// Each disk's figures from the last block (the cache device's from the SPDK table, its waits in ms),
// pool 3's sums (read IOPS 10.7 + 20.6 cut to 31) with waits averaged over its two volumes, pool 5 with
// its idle volume, and the node's sums.
TEST_F(AgentStatistics, DisksPoolsAndTheNodeReachTheJournal) {
  box_->AddReply(std::string("norvane_agent_handle.sh stat_operate?get_volume_iostat_all result=0;value=") + kBusy + ";");
  const std::vector<std::string> lines = {
      " type=10 object=\"1:SANDBOX-HDD-1\" values=10,20,400,800,1,3,2,55,30,1200,40,40\n",
      " type=10 object=\"1:CACHE-1\" values=1,2,3,4,2,2,1,77,3,7,3,2\n",
      " type=216 object=\"3\" values=31,2,200,100,2,4,3,33,300,6,50\n",
      " type=216 object=\"5\" values=0,0,0,0,0,0,0,0,0,0,0\n",
      " type=16385 object=\"1\" values=31,2,200,100,2,4,3,33,300\n",
  };
  EXPECT_TRUE(JournalGets(Journal().size(), lines, 120s)) << Tail(Journal()) << Tail(box_->RunLog());
  EXPECT_GE(vbs_->Requests().size(), 2u);
}

// A pool whose volumes fall quiet is kept for three cycles, then published as zeros.
TEST_F(AgentStatistics, QuietPoolIsKeptThreeCyclesThenZeros) {
  box_->AddReply(std::string("norvane_agent_handle.sh stat_operate?get_volume_iostat_all result=0;value=") + kBusy + ";");
  ASSERT_TRUE(JournalGets(Journal().size(), {" type=216 object=\"3\" values=31,"}, 120s)) << Tail(box_->RunLog());
  const size_t held_before = Count(box_->RunLog(), "sync count is 3, not sync...");
  const size_t mark = Journal().size();
  box_->AddReply(std::string("norvane_agent_handle.sh stat_operate?get_volume_iostat_all result=0;value=") + kQuiet + ";");
  ASSERT_TRUE(JournalGets(mark, {" type=216 object=\"3\" values=0,0,0,0,0,0,0,0,0,0,0\n"}, 120s))
      << Tail(Journal()) << Tail(box_->RunLog());
  // The run log is written out a little later than the journal.
  EXPECT_TRUE(WaitFor([&] { return Count(box_->RunLog(), "sync count is 3, not sync...") > held_before; }, 30s))
      << Tail(box_->RunLog());
  // Held back before zeros came: the old sums were still sampled after the volumes fell quiet.
  std::string after = Journal().substr(mark);
  size_t zeros = after.find(" type=216 object=\"3\" values=0,");
  size_t kept = after.find(" type=216 object=\"3\" values=31,");
  EXPECT_LT(kept, zeros) << Tail(after);
  box_->AddReply(std::string("norvane_agent_handle.sh stat_operate?get_volume_iostat_all result=0;value=") + kBusy + ";");
}

// The sampling interval: a value with more than digits never reaches the script; a number does, as
// one argument.
TEST_F(AgentStatistics, IntervalSetterRefusesInjectedText) {
  auto set = [&](const std::string &value) {
    std::string key = "sys_pms_interval";
    std::string rec = key + std::string(48 - key.size(), '\0');
    uint16_t len = static_cast<uint16_t>(value.size() + 1);
    rec += static_cast<char>(len >> 8);
    rec += static_cast<char>(len & 0xFF);
    rec += value + '\0';
    std::string body;
    body += static_cast<char>(rec.size() >> 8);
    body += static_cast<char>(rec.size() & 0xFF);
    return Client(*box_).Tls(Frame(0xF01, 0, body + rec));
  };
  Reply refused = set("100;reboot");
  ASSERT_TRUE(refused.Answered()) << refused.Describe();
  EXPECT_NE(0, refused.status());
  EXPECT_EQ(std::string::npos, ReadFile(box_->Path("/calls")).find("[set_sys_para] [sys_pms_interval]"));
  Reply ok = set("600");
  ASSERT_TRUE(ok.Answered()) << ok.Describe();
  EXPECT_EQ(0, ok.status()) << Tail(box_->RunLog());
  EXPECT_NE(std::string::npos, ReadFile(box_->Path("/calls")).find("[set_sys_para] [sys_pms_interval] [600]\n"));
}

}  // namespace
}  // namespace agent_prog
