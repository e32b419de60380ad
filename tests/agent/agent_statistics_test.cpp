// The statistics cycle of a running agent, with schedule seconds of 10 ms (a 9-s cycle every 90 ms)
// and the performance-statistics library sampling every 50 ms into its journal: one supervised OSD on
// the sandbox's disk SANDBOX-HDD-1 (sdd) of pool 3, kept running by its heartbeats, a cache device,
// collector files laid as fixtures, a fake VBS whose attach list puts three volumes in pools 3 and 5
// and whose pool answer holds two pools, the volume statistics script's answer, a stand-in management
// service on 127.0.0.2, and a fixture network tree (a port nrvfix0 whose counters the cases write,
// "lo" and a plain file). The cases ask one agent, started once for the suite.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent_harness.h"
#include "manager/stand_in_manager.h"
#include "storage_fake/fake_storage.h"

namespace agent_prog {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kAttachQuery = 0x2900002B;
constexpr uint32_t kPoolQuery = 0x2900001D;
constexpr int32_t kBadBody = 0x3000003;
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

// The VBS's pool answer: retcode 0, two pools of 1000 units (250 and 1000 used).
std::string PoolAnswer() {
  std::string body(14, '\0');
  uint16_t count = 2;
  memcpy(body.data() + 12, &count, 2);
  auto pool = [](uint32_t id, uint64_t used) {
    std::string p(44, '\0');
    uint64_t total = 1000;
    memcpy(p.data(), &id, 4);
    memcpy(p.data() + 4, &total, 8);
    memcpy(p.data() + 20, &used, 8);
    return p;
  };
  return body + pool(3, 250) + pool(5, 1000);
}

// The counters of the fixture port nrvfix0, in the kernel's file names.
constexpr const char *kPortCounters[] = {"tx_bytes",  "rx_bytes",  "tx_packets", "rx_packets",
                                         "tx_errors", "rx_errors", "tx_dropped", "rx_dropped"};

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
    nrv_test::StorageReply pools;
    pools.raw = true;
    pools.body = PoolAnswer();
    vbs_->SetReplyFor(kPoolQuery, pools);
    manager_ = std::make_unique<nrv_test::StandInManager>();
    agent_->SetEnv({"NORVANE_TEST_SECOND_MS=10", "NORVANE_PERF_PERIOD_MS=50"});
    failure_ = LayAndStart(*box_, *agent_, [] { BeforeStart(); });
    if (failure_.empty() && manager_->port() <= 0) failure_ = "no stand-in manager: " + manager_->Error();
  }
  static void TearDownTestSuite() {
    agent_.reset();
    box_.reset();
    vbs_.reset();
    manager_.reset();
  }
  static void BeforeStart() {
    Sandbox &box = *box_;
    const std::string conf = box.Path("/opt/kelvane/agent/conf/");
    nrv_test::ManagerOptions mopt;
    mopt.cert_file = box.Path("/manager/manager.crt");
    mopt.key_file = box.Path("/manager/manager.key");
    if (!manager_->Start(mopt)) return;
    std::string settings = ReadFile(conf + "norvane_agent_conf");
    if (size_t at = settings.find("norvane_manager_port="); at != std::string::npos) {
      settings.replace(at, settings.find('\n', at) - at, "norvane_manager_port=" + std::to_string(manager_->port()));
      WriteFile(conf + "norvane_agent_conf", settings);
    }
    const std::string ini_path = box.Path("/opt/network/network_config.ini");
    std::string ini = ReadFile(ini_path);
    const std::string own = "service_float_ip=127.0.0.1";
    if (size_t ip = ini.find(own); ip != std::string::npos) WriteFile(ini_path, ini.replace(ip, own.size(), "service_float_ip=127.0.0.2"));
    WriteFile(box.Path("/opt/norvane/vbs/conf/vbs_cluster_info"), "[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=127.0.0.2\n");
    // The network tree: nrvfix0 a link to its device folder as the kernel shows it, lo, a plain file.
    for (const char *dev : {"nrvfix0", "lo"}) {
      std::filesystem::create_directories(box.Path(std::string("/sys/devices/virtual/net/") + dev + "/statistics"));
      std::error_code ec;
      std::filesystem::create_directory_symlink(std::string("../../devices/virtual/net/") + dev,
                                                box.Path(std::string("/sys/class/net/") + dev), ec);
      for (const char *c : kPortCounters) WriteCounter(dev, c, 0);
    }
    WriteFile(box.Path("/sys/class/net/bonding_masters"), "bond0\n");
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
  // A counter file replaced whole, so that the agent never reads it half written.
  static void WriteCounter(const std::string &dev, const std::string &counter, uint64_t value) {
    const std::string path = box_->Path("/sys/devices/virtual/net/" + dev + "/statistics/" + counter);
    WriteFile(path + ".new", std::to_string(value) + "\n");
    std::filesystem::rename(path + ".new", path);
  }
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
  static std::unique_ptr<nrv_test::StandInManager> manager_;
  static std::string failure_;
};

std::unique_ptr<nrv_test::FakeStorage> AgentStatistics::vbs_;
std::unique_ptr<Sandbox> AgentStatistics::box_;
std::unique_ptr<AgentProcess> AgentStatistics::agent_;
std::unique_ptr<nrv_test::StandInManager> AgentStatistics::manager_;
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

// A monitor configuration from the test client lands whole: the file and the script run with its type;
// a LUN id holding a line feed leaves no file and no run. The query returns the VBS's own file.
TEST_F(AgentStatistics, PerfMonitorConfigLandsWholeOrNotAtAll) {
  auto body = [](uint32_t type, const std::vector<std::string> &luns, const std::vector<std::string> &inis) {
    std::string b = U32(type) + U32(static_cast<uint32_t>(luns.size()));
    for (const auto &l : luns) b += Field(l, 16);
    b += U32(static_cast<uint32_t>(inis.size()));
    for (const auto &i : inis) b += Field(i, 224);
    return b;
  };
  const std::string file = box_->Path("/opt/kelvane/agent/conf/perf_stat.cfg.new");
  RunResult ok = MgmtOverTls(*box_, "0xF86", {"--body-hex", Hex(body(0, {"LUN-1", "LUN-2"}, {"iqn.2026-01.node:a"}))});
  ASSERT_TRUE(ok.Exited(0)) << ok.out << ok.err;
  EXPECT_EQ("status=0 length=0\n", ok.out) << Tail(box_->RunLog());
  EXPECT_EQ("outint 30\nlun LUN-1\nlun LUN-2\nini iqn.2026-01.node:a\n", ReadFile(file));
  const std::string calls = ReadFile(box_->Path("/calls"));
  EXPECT_EQ(1u, Count(calls, "operate_perf_stat_cfg.sh [0]\n")) << Tail(calls);

  RunResult bad = MgmtOverTls(*box_, "0xF86", {"--body-hex", Hex(body(1, {"LUN-1\noutint 1"}, {}))});
  ASSERT_TRUE(bad.Exited(0)) << bad.out << bad.err;
  EXPECT_EQ(0u, bad.out.find("status=50331651 "));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(0u, Count(ReadFile(box_->Path("/calls")), "operate_perf_stat_cfg.sh [1]"));

  const std::string laid = "outint 30\nlun LUN-7\nini iqn.2026-01.node:b\n";
  WriteFile(box_->Path("/opt/norvane/vbs/conf/perf_stat.cfg"), laid);
  Reply query = Client(*box_).Tls(Frame(0xF87));
  ASSERT_TRUE(query.Answered()) << query.Describe();
  EXPECT_EQ(0, query.status());
  EXPECT_EQ(laid, query.body());
}

// The pool usage answer is the VBS's, byte for byte; the VBS gets the body behind the address.
TEST_F(AgentStatistics, PoolUsageAnswerIsTheVbsAnswer) {
  std::string query = U32(0xFFFFFFFFu) + std::string(16, '\0');
  Reply r = Client(*box_).Tls(Frame(0x3C0, 0, Field("127.0.0.2", 16) + query));
  ASSERT_TRUE(r.Answered()) << r.Describe() << Tail(box_->RunLog());
  EXPECT_EQ(0, r.status());
  EXPECT_EQ(PoolAnswer(), r.body());
  bool asked = false;
  for (const auto &m : vbs_->Requests()) asked = asked || (m.head.cmd_type == kPoolQuery && m.body == query);
  EXPECT_TRUE(asked);
  Reply refused = Client(*box_).Tls(Frame(0x3C0, 0, Field("127.0.0.2;x", 16) + query));
  ASSERT_TRUE(refused.Answered()) << refused.Describe();
  EXPECT_EQ(1, refused.status());
}

// After start-up the management service is asked once to push the monitor configuration again.
TEST_F(AgentStatistics, ManagerGetsThePerfMonitorSyncAfterStartUp) {
  auto sync = [] {
    for (const auto &r : manager_->Requests()) {
      if (r.type == 0x3006) return r.Text();
    }
    return std::string();
  };
  auto lines = [] {
    std::string log = box_->RunLog(), out;
    for (size_t at = 0; (at = log.find("perf monitor", at)) != std::string::npos; ++at) {
      size_t b = log.rfind('\n', at), e = log.find('\n', at);
      out += log.substr(b == std::string::npos ? 0 : b + 1, e == std::string::npos ? std::string::npos : e - b) ;
      at = e == std::string::npos ? log.size() : e;
    }
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return !sync().empty(); }, 60s)) << lines();
  EXPECT_EQ(Field("127.0.0.1", 64), sync());
}

// The fixture port's rates reach the journal; lo and the plain file never become objects. Each try
// raises every counter by five seconds' worth; a pass that read some counters before the raise and
// some after, or a rate the sampler missed between two passes, gives way to the next try.
TEST_F(AgentStatistics, FixturePortRatesReachTheJournal) {
  ASSERT_TRUE(JournalGets(0, {" type=213 object=\"1:nrvfix0\" values="}, 120s)) << Tail(box_->RunLog());
  constexpr uint64_t kStep[] = {51200, 102400, 50, 25, 5, 10, 15, 20};  // 10 kB/s, 20 kB/s, 10/s, 5/s ...
  const std::string want = " type=213 object=\"1:nrvfix0\" values=10,20,10,5,1,2,3,4\n";
  uint64_t value[8] = {};
  bool seen = false;
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    const size_t mark = Journal().size();
    for (size_t k = 0; k < 8; ++k) WriteCounter("nrvfix0", kPortCounters[k], value[k] += kStep[k]);
    seen = JournalGets(mark, {want}, 5s);
  }
  EXPECT_TRUE(seen) << Tail(Journal());
  const std::string journal = Journal();
  EXPECT_EQ(std::string::npos, journal.find("object=\"1:lo\""));
  EXPECT_EQ(std::string::npos, journal.find("bonding_masters"));
}

}  // namespace
}  // namespace agent_prog
