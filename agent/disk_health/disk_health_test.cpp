/*
 * Drives the disk checks without real disks, by writing the files they read into a sandbox root
 * and passing the cycle count by hand instead of waiting. Effects are observed in four places: the
 * reports caught by a fake reporter, the recorded script calls, the alarm journal and the status
 * bits of the system-disk record. The checks work on process-wide settings and disk records, so
 * the fixture sets known values before a test and puts the settings back afterwards. Notify flags
 * and counters carry over from one step to the next within a test, so the order of the steps is
 * part of what is tested.
 */
#include "disk_health/disk_health.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "disk/board_identity.h"
#include "disk/disk_records.h"
#include "supervision/sys_disk_alarm.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_test_support.h"

namespace {

// One call of the fault reporter. The strings are copied, so a report can still be compared after
// the check that passed the pointers has returned.
struct Report {
  int process, notify, category, slot;
  std::string serial, name;
  bool operator==(const Report &o) const {
    return process == o.process && notify == o.notify && category == o.category && slot == o.slot &&
           serial == o.serial && name == o.name;
  }
};
// Lets a failed comparison print the fields of a report.
std::ostream &operator<<(std::ostream &os, const Report &r) {
  return os << "{" << r.process << "," << r.notify << "," << r.category << "," << r.slot << "," << r.serial << ","
            << r.name << "}";
}

// Shared by all tests that use the fake reporter. SetUp empties the list and makes reports succeed
// again.
std::vector<Report> g_reports;
int g_report_result = 0;

// The call is recorded even when the configured result is a failure, so the size of g_reports
// counts attempts, not deliveries.
int FakeReporter(int process, int notify, int category, int slot, const char *serial, const char *name) {
  g_reports.push_back({process, notify, category, slot, serial, name});
  return g_report_result;
}

class DiskHealth : public rtc_test::Fixture {
 protected:
  DiskHealth() = default;
  explicit DiskHealth(const std::vector<std::string> &more) : rtc_test::Fixture(more) {}
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    // The static local runs the initialisation once per process, although SetUp runs again for
    // each test.
    static const int locks = InitUvoMetadiskInfo();
    ASSERT_EQ(locks, 0);
    // The copy must be taken before the settings below are changed, because TearDown writes it
    // back.
    saved_ = g_agent_sys_val;
    // The expected values in the tests rest on these standards: service times in milliseconds, and
    // utilisation in percent. A disk of type 0 is judged by the HDD value and type 1 by the SSD
    // value.
    g_agent_sys_val.ssd_slow_disk_std = 10;
    g_agent_sys_val.sata_ssd_slow_disk_std = 30;
    g_agent_sys_val.hdd_slow_disk_std = 150;
    g_agent_sys_val.slow_disk_util_std = 6;
    g_agent_sys_val.zk_disk_check_interval = 20;
    // The address must not be the loop-back one, since ReportSysDiskStatus then returns 1 and the
    // tests that expect a delivered report would fail.
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.5");
    g_agent_sys_val.manager_ip_family = 0;
    SetCtrlBoardType(BASEBOARD_OTHER);
    SetSysDisks({{2, "SYS-ESN-A", "/dev/sda"}});
    g_reports.clear();
    g_report_result = 0;
    OruSetDiskFaultReporter(FakeReporter);
    mkdir(root_.Path("/proc").c_str(), 0755);
    // Everything starts as unknown, so a healthy disk still has its ends reported once. Tests that
    // want to see only new conditions set the slots to 1 first.
    for (int &f : flags_) f = -1;
    ClearCalls();
  }
  void TearDown() override {
    OruSetDiskFaultReporter(nullptr);
    g_agent_sys_val = saved_;
    SetCtrlBoardType(BASEBOARD_OTHER);
    rtc_test::Fixture::TearDown();
  }
  struct SysDisk {
    int slot;
    const char *esn, *name;
  };
  // Both entries are reset, whatever the number of disks passed, so status bits and identities
  // left by an earlier test cannot show up in this one. Entries beyond the second are not stored.
  static void SetSysDisks(const std::vector<SysDisk> &disks) {
    pthread_mutex_lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
    g_ds_sys_disk_info.disk_num = static_cast<uint16_t>(disks.size());
    for (size_t i = 0; i < 2; ++i) {
      _ds_sys_disk_info_t &d = g_ds_sys_disk_info.sys_disk_info[i];
      d = {};
      if (i < disks.size()) {
        d.dev_slot = disks[i].slot;
        snprintf(d.dev_esn, sizeof(d.dev_esn), "%s", disks[i].esn);
        snprintf(d.dev_name, sizeof(d.dev_name), "%s", disks[i].name);
        d.dev_type = 0;
      }
    }
    pthread_mutex_unlock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
  }
  static int SysStatus(int i) {
    pthread_mutex_lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
    int s = g_ds_sys_disk_info.sys_disk_info[i].status;
    pthread_mutex_unlock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
    return s;
  }
  // /proc/diskstats with one line for name (the other fields fixed).
  void DiskStats(const std::string &name, uint64_t rd, uint64_t wr, uint32_t io_ms, uint32_t weighted) {
    // The decoy line has the wanted name plus an "x", which a prefix comparison would take by
    // mistake. In the second line the reads are field 4, the writes field 8, the busy time field
    // 13 and the weighted time field 14.
    std::string text = "   8       0 " + name + "x 1 2 3 4 5 6 7 8 9 10 11\n" +  // a longer name first
                       "   8       1 " + name + " " + std::to_string(rd) + " 0 0 0 " + std::to_string(wr) +
                       " 0 0 0 0 " + std::to_string(io_ms) + " " + std::to_string(weighted) + "\n";
    root_.Write("/proc/diskstats", text, 0644);
  }
  // The journal grows during a test, so tests that need the newest entry remember the old text and
  // look only at what follows it.
  std::string Journal() const { return root_.Read("/var/log/alarm_journal"); }

  agent_sys_val saved_{};
  int flags_[DS_NOTIFY_FLAG_NUM];
  ds_slow_disk_count_t cnt_{};
  ds_io_block_count_t io_{};
};

TEST_F(DiskHealth, DiskStatsReader) {
  root_.Write("/proc/diskstats",
              "   8       0 sdb 1 2 3 4 5 6 7 8 9 10\n"  // 13 fields: skipped
              "   8      16 sdbb 9 9 9 9 9 9 9 9 9 9 9\n"
              "   8      17 sdb 11 0 0 0 22 0 0 0 0 33 44\n",
              0644);
  ds_io_block_count_t c{};
  ASSERT_EQ(ds_get_diskstats("/dev/sdb", &c), 0);
  EXPECT_EQ(c.rd_ios, 11u);
  EXPECT_EQ(c.wr_ios, 22u);
  EXPECT_EQ(c.tot_ticks, 33u);
  EXPECT_EQ(c.rq_ticks, 44u);
  ds_slow_disk_count_t s{};
  // A marker value: it must survive each failed query, which shows that the record is left
  // unchanged.
  s.rd_ios = 5;
  // The three names fail for different reasons: no /dev/ prefix, nothing after the prefix, and no
  // line for the disk.
  for (const char *bad : {"sdb", "/dev/", "/dev/sdz"}) {
    EXPECT_EQ(ds_query_diskstats(bad, &s), 1) << bad;
    EXPECT_EQ(s.rd_ios, 5u) << bad;
  }
  unlink(root_.Path("/proc/diskstats").c_str());
  EXPECT_EQ(ds_query_diskstats("/dev/sdb", &s), 1);
}

TEST_F(DiskHealth, ServiceTimeOfOneSample) {
  struct Case {
    const char *name;
    uint64_t rd0, wr0;
    uint32_t ms0;
    uint64_t rd1, wr1;
    uint32_t ms1;
    bool present;
    uint64_t svctm;
  } cases[] = {
      {"busy", 100, 100, 1000, 110, 110, 1600, true, 30},
      {"utilisation equal to the standard", 100, 100, 1000, 101, 100, 1180, true, 0},
      {"just above it", 100, 100, 1000, 101, 100, 1210, true, 210},
      {"no IO", 100, 100, 1000, 100, 100, 1600, true, 0},
      {"counter wrapped", 1, 1, 0xFFFFFF00u, 3, 1, 0x100u, true, 256},
      {"disk missing: zero baseline", 100, 100, 1000, 0, 0, 0, false, 0},
  };
  // Samples are 3000 ms apart. "busy" is 600 ms for 20 IOs, which is 30 ms each. 180 ms is exactly
  // 6 percent and gives 0, while 210 ms is 7 percent and counts. In the wrapped case the 32-bit
  // difference from 0xFFFFFF00 to 0x100 is 512 ms, and two IOs make 256 ms each.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DiskStats(c.present ? "sda" : "sdq", c.rd1, c.wr1, c.ms1, 7);
    ds_slow_disk_count_t old{};
    old.rd_ios = c.rd0;
    old.wr_ios = c.wr0;
    old.tot_ticks = c.ms0;
    EXPECT_EQ(ds_slow_disk_check_min_period("/dev/sda", &old), c.svctm);
    // The baseline moves on in all cases, also when the service time is 0. For the missing disk it
    // becomes zero.
    EXPECT_EQ(old.rd_ios, c.rd1);
    EXPECT_EQ(old.wr_ios, c.wr1);
    EXPECT_EQ(old.tot_ticks, c.ms1);
  }
}

// n copies of v.
std::vector<uint64_t> Rep(size_t n, uint64_t v) { return std::vector<uint64_t>(n, v); }
std::vector<uint64_t> Cat(std::vector<uint64_t> a, const std::vector<uint64_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// A window of 100 samples: `slow` at 150 ms (the HDD standard) and the rest good, 5 of them without
// IO, alternating so that 20 good samples never follow each other.
std::vector<uint64_t> Window(int slow) {
  std::vector<uint64_t> out;
  // The first five good samples are 0, meaning no IO, and the later ones 10 ms. That leaves 95
  // samples with IO, of which 57 slow ones are exactly 60 percent and 56 just under 59.
  int good = 100 - slow, no_io = 5;
  while (slow > 0 || good > 0) {
    if (slow > 0) {
      out.push_back(150);
      --slow;
    }
    if (good > 0) {
      out.push_back(no_io-- > 0 ? 0 : 10);
      --good;
    }
  }
  return out;
}

TEST(SlowDiskCount, Judgements) {
  // This test does not use the fixture, so it has to save and restore the settings itself.
  agent_sys_val saved = g_agent_sys_val;
  g_agent_sys_val.hdd_slow_disk_std = 150;
  g_agent_sys_val.ssd_slow_disk_std = 10;
  struct Case {
    const char *name;
    int disk_type;
    std::vector<uint64_t> samples;
    int at;  // index of the one decided sample; -1 none
    int result;
  } cases[] = {
      {"exactly the standard is slow: the 60th", 0, Rep(60, 150), 59, 1},
      {"59 slow decide nothing", 0, Rep(59, 150), -1, 0},
      {"ten serious samples", 0, Rep(10, 1000), 9, 1},
      {"999 ms is not serious", 0, Rep(10, 999), -1, 0},
      {"a good sample restarts the serious run", 0, Cat(Cat(Rep(9, 1000), Rep(1, 10)), Rep(9, 1000)), -1, 0},
      {"20 good samples restore", 0, Rep(20, 149), 19, 2},
      {"19 good samples do not", 0, Rep(19, 0), -1, 0},
      {"SSD standard", 1, Rep(60, 10), 59, 1},
      {"95 with IO, 57 slow", 0, Window(57), 99, 1},
      {"95 with IO, 56 slow", 0, Window(56), -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ds_slow_disk_count_t cnt{};
    for (size_t i = 0; i < c.samples.size(); ++i) {
      int r = ds_slow_disk_check_max_period(c.samples[i], "/dev/sda", &cnt, c.disk_type);
      // The result of every sample is checked, so a decision that comes too early fails the test
      // just as a missing one does.
      EXPECT_EQ(r, static_cast<int>(i) == c.at ? c.result : 0) << "sample " << i;
    }
  }
  // A complete window without a decision starts a new one.
  ds_slow_disk_count_t cnt{};
  // 56 slow samples out of 95 fall short of a decision, so the counters checked next can only have
  // been cleared by the window reaching its end.
  for (uint64_t s : Window(56)) (void)ds_slow_disk_check_max_period(s, "/dev/sda", &cnt, 0);
  EXPECT_EQ(cnt.max_loop_period_counter, 0u);
  EXPECT_EQ(cnt.slow_disk_counter, 0u);
  g_agent_sys_val = saved;
}

TEST(IoBlockRule, TwelveInARow) {
  struct Case {
    const char *name;
    int process_type;
    std::vector<int> states;  // 0 blocked, 1 normal
    int at;                   // the one decided sample; -1 none
    int need_notify;
  } cases[] = {
      {"11 blocked", 4, std::vector<int>(11, 0), -1, -1},
      {"12 blocked", 4, std::vector<int>(12, 0), 11, 0},
      {"a normal sample restarts the count", 4,
       [] {
         std::vector<int> v(11, 0);
         v.push_back(1);
         v.insert(v.end(), 11, 0);
         return v;
       }(),
       -1, -1},
      {"12 normal", 4, std::vector<int>(12, 1), 11, 1},
      {"a metadata disk is decided at once", 1, {0}, 0, 0},
  };
  // A system disk needs twelve equal samples in a row. Eleven blocked, one normal and eleven
  // blocked contain 22 blocked samples but no run of twelve, so nothing is decided. Process type 1
  // decides on its first sample.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ds_io_block_count_t cnt{};
    int flags[DS_NOTIFY_FLAG_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1};
    for (size_t i = 0; i < c.states.size(); ++i) {
      int need = -1;
      int r = ds_disk_io_block_notify(c.process_type, c.states[i], &need, &cnt, flags);
      bool decided = static_cast<int>(i) == c.at;
      EXPECT_EQ(r, decided ? 0 : 1) << "sample " << i;
      // The output must keep its -1 while the function is still counting, so that a caller cannot
      // mistake it for a start (0) or an end (1).
      EXPECT_EQ(need, decided ? c.need_notify : -1) << "sample " << i;
    }
  }
}

TEST_F(DiskHealth, SlowSystemDiskIsReportedOnceAfterASuccessfulReport) {
  // Serious samples: 3000 ms busy for 2 IOs every 3 s.
  uint64_t ios = 100;
  uint32_t ms = 1000;
  // Each tick writes the counters, runs the check and then advances them, even when the check
  // skips that cycle. Reads and writes both grow by 1, so a sample is 3000 ms for two IOs, or 1500
  // ms each, which is above the 1000 ms limit for a serious sample.
  auto tick = [&](uint32_t count) {
    DiskStats("sda", ios, ios, ms, 5);
    ds_sys_slow_disk_check(count, 0, &cnt_, flags_);
    ios += 1;
    ms += 3000;
  };
  tick(2);  // not a third cycle: nothing read
  EXPECT_EQ(cnt_.max_loop_slipping_flag, 0u);
  // The first sample has nothing to be compared with. It only stores the counters, so the ten
  // serious samples are counted from the next third cycle.
  tick(3);  // baseline
  EXPECT_EQ(cnt_.max_loop_slipping_flag, 1u);
  g_report_result = 1;  // the management service is away: the judgement is repeated
  for (uint32_t i = 1; i <= 10; ++i) tick(3 + 3 * i);
  ASSERT_EQ(g_reports.size(), 1u);
  // After a failed report neither the flag nor the status bit may change. A flag of 0 here would
  // stop the later report from being sent.
  EXPECT_EQ(flags_[DS_DISK_SLOW], -1);
  EXPECT_EQ(SysStatus(0) & DS_SYS_DISK_SLOW, 0);
  g_report_result = 0;
  // Another ten serious samples are needed before the second attempt, so a failed report is
  // repeated per judgement and not per sample.
  for (uint32_t i = 11; i <= 20; ++i) tick(3 + 3 * i);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[1], (Report{4, 1, 0, 2, "SYS-ESN-A", "/dev/sda"}));
  EXPECT_EQ(flags_[DS_DISK_SLOW], 0);
  EXPECT_EQ(SysStatus(0) & DS_SYS_DISK_SLOW, DS_SYS_DISK_SLOW);
  EXPECT_NE(Journal().find("location=\"10.0.0.5;/dev/sda;slow disk\""), std::string::npos) << Journal();
  for (uint32_t i = 21; i <= 30; ++i) tick(3 + 3 * i);
  EXPECT_EQ(g_reports.size(), 2u);  // still slow: nothing new

  // Proprietary hardware has no diskstats checks.
  SetCtrlBoardType(BASEBOARD_TAVIRN_4861);
  // A fresh record is used because its slipping flag turns 1 on the first sample that is taken.
  // Staying at 0 shows that the check returned before reading anything.
  ds_slow_disk_count_t fresh{};
  ds_sys_slow_disk_check(3, 0, &fresh, flags_);
  EXPECT_EQ(fresh.max_loop_slipping_flag, 0u);
}

TEST_F(DiskHealth, BlockedSystemDisk) {
  SetSysDisks({{2, "SYS-ESN-A", "/dev/sda"}, {3, "SYS-ESN-B", "/dev/sdb"}});
  uint32_t weighted = 10;
  // The IO counts and the busy time stand still while the weighted time rises by 100 per sample:
  // requests are waiting and none completes. The check flag 1 selects the second system disk.
  auto blocked = [&](uint32_t count) {
    DiskStats("sdb", 50, 50, 100, weighted += 100);
    ds_sysdisk_io_block_check(count, 1, 4, &io_, flags_);
  };
  blocked(5);  // first sample against a zero record: the IO counts moved, normal
  for (uint32_t i = 2; i <= 12; ++i) blocked(5 * i);
  EXPECT_TRUE(g_reports.empty());
  blocked(5 * 13);  // the 12th blocked sample
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], (Report{4, 6, 0, 3, "SYS-ESN-B", "/dev/sdb"}));
  EXPECT_EQ(flags_[DS_DISK_IO_BLOCK], 0);
  EXPECT_EQ(SysStatus(1) & DS_SYS_DISK_IO_BLOCK, DS_SYS_DISK_IO_BLOCK);
  EXPECT_EQ(SysStatus(0), 0);

  // The end of the block fails to reach the management service: the slot goes back to unknown.
  g_report_result = 1;
  // The file is written once and then left alone. The first sample sees the IO counts move from 50
  // to 60, and the later ones see no waiting time added, so all twelve are normal and the end is
  // decided on the last.
  DiskStats("sdb", 60, 60, 100, weighted);
  for (uint32_t i = 14; i <= 25; ++i) ds_sysdisk_io_block_check(5 * i, 1, 4, &io_, flags_);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(flags_[DS_DISK_IO_BLOCK], -1);
  // The end was not delivered, so the status bit stays set and still matches what was last
  // reported.
  EXPECT_EQ(SysStatus(1) & DS_SYS_DISK_IO_BLOCK, DS_SYS_DISK_IO_BLOCK);
}

// The disks as the sandbox lays them, their counters in /proc/diskstats among them.
class DiskHealthOfStandIns : public DiskHealth {
 protected:
  DiskHealthOfStandIns() : DiskHealth({"60-disks.sh"}) {}
};

// A sandbox node: healthy system disks and no management service (its address is the loop-back one).
// The checks judge the disks well and report that, again at every judgement since the alarm cannot go
// out; the run log says so once. With a manager address the ends go out once and the reports stop.
TEST_F(DiskHealthOfStandIns, HealthySystemDisksAtALoopBackManager) {
  SetSysDisks({{0, "SANDBOX-SYS-A", "/dev/sda"}, {1, "SANDBOX-SYS-B", "/dev/sdb"}});
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.1");
  oru_peer_TEST_reset();
  ds_slow_disk_count_t slow[2]{};
  ds_io_block_count_t io[2]{};
  int flags[2][DS_NOTIFY_FLAG_NUM];
  // Each disk has its own flags and counters. Sharing them would let the report for one disk
  // silence the other.
  for (auto &disk : flags) {
    for (int &f : disk) f = -1;
  }
  uint32_t count = 0;
  // The watch's cycles, a second each on a node.
  auto run = [&](uint32_t cycles) {
    // The count is kept between calls of run, so the second phase goes on with cycle 301 and the
    // rhythm of every third and fifth cycle is not broken.
    for (uint32_t end = count + cycles; count < end;) {
      ++count;
      for (int d = 0; d < 2; ++d) ds_sys_slow_disk_check(count, d, &slow[d], flags[d]);
      for (int d = 0; d < 2; ++d) ds_sysdisk_io_block_check(count, d, DS_PROCESS_SYS_DISK, &io[d], flags[d]);
    }
  };
  run(300);
  for (const Report &r : g_reports) EXPECT_EQ(r.category, DS_RESUME) << r;
  // Two disks with two conditions make four ends. More than four therefore means that at least one
  // was repeated.
  EXPECT_GT(g_reports.size(), 4u) << "the ends are reported again while the alarm cannot go out";
  std::map<std::string, int> sites = nrv_test::FailureSites(RunLog());
  EXPECT_FALSE(sites.empty());
  for (const auto &[site, lines] : sites) EXPECT_EQ(lines, 1) << site << "\n" << RunLog();
  const std::string log = RunLog(), absent = "so system disk health don't alarm.";
  ASSERT_NE(log.find(absent), std::string::npos);
  // The second search starts one character after the first hit, so finding nothing proves that the
  // message was logged exactly once.
  EXPECT_EQ(log.find(absent, log.find(absent) + 1), std::string::npos);

  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.5");
  // The flags and counters are kept on purpose. Only the list is emptied, so it shows what is sent
  // once the address allows it.
  g_reports.clear();
  run(300);
  std::vector<Report> ends;
  for (int notify : {DS_NOTIFY_SLOW, DS_NOTIFY_IO_BLOCK}) {
    ends.push_back({4, notify, DS_RESUME, 0, "SANDBOX-SYS-A", "/dev/sda"});
    ends.push_back({4, notify, DS_RESUME, 1, "SANDBOX-SYS-B", "/dev/sdb"});
  }
  // Slow-disk and IO-block decisions fall in different cycles, so the reports are sorted by notify
  // type and slot, the order in which the expected list was built.
  std::sort(g_reports.begin(), g_reports.end(), [](const Report &a, const Report &b) {
    return std::tie(a.notify, a.slot) < std::tie(b.notify, b.slot);
  });
  EXPECT_EQ(g_reports, ends);
  EXPECT_NE(RunLog().find("system disk health alarms are sent again"), std::string::npos);
  EXPECT_NE(Journal().find("location=\"10.0.0.5;/dev/sdb;io block\""), std::string::npos) << Journal();
}

TEST_F(DiskHealth, StatusBitsByIndex) {
  // The entry is addressed by index alone: SetUp registered one disk, yet the bit of the second
  // entry can still be set. The third argument is the index, and the second is 0 to set and 1 to
  // clear.
  set_sys_disk_status(DS_SYS_DISK_FAULT, 0, 1);
  EXPECT_EQ(SysStatus(1), DS_SYS_DISK_FAULT);
  set_sys_disk_status(DS_SYS_DISK_SLOW, 0, 2);  // no third entry
  EXPECT_EQ(SysStatus(0), 0);
  EXPECT_EQ(SysStatus(1), DS_SYS_DISK_FAULT);
  set_sys_disk_status(DS_SYS_DISK_FAULT, 1, 1);
  EXPECT_EQ(SysStatus(1), 0);
}

// A detailed list with one entry.
std::unique_ptr<ds_dm_dev_lis_t> List(const char *serial, const char *name, int slot, uint32_t health,
                                      uint32_t alarm_type = 0) {
  auto l = std::make_unique<ds_dm_dev_lis_t>();
  memset(l.get(), 0, sizeof(*l));
  // Without a serial the list stays empty, which the tests use for a disk that is gone.
  if (serial != nullptr) {
    l->dev_disk_num = 1;
    ds_dm_disk_info_t &e = l->dev_disk_info[0];
    snprintf(e.disk_serial, sizeof(e.disk_serial), "%s", serial);
    snprintf(e.disk_name, sizeof(e.disk_name), "%s", name);
    e.disk_slot_id = slot;
    e.disk_health_state = health;
    e.disk_alarm_type = alarm_type;
  }
  return l;
}

// The record is global and the fixture does not reset it, so each test that calls ds_dido_check
// sets it first.
void SetZkDisk(int slot, const char *esn, const char *name) {
  pthread_mutex_lock(&g_ds_metadisk_info_zk.ds_disk_info_lock);
  g_ds_metadisk_info_zk.dev_slot = slot;
  snprintf(g_ds_metadisk_info_zk.dev_esn, sizeof(g_ds_metadisk_info_zk.dev_esn), "%s", esn);
  snprintf(g_ds_metadisk_info_zk.dev_name, sizeof(g_ds_metadisk_info_zk.dev_name), "%s", name);
  pthread_mutex_unlock(&g_ds_metadisk_info_zk.ds_disk_info_lock);
}

TEST_F(DiskHealth, MetadataDiskRowsInTableOrder) {
  SetZkDisk(3, "ZK ESN;1", "/dev/sdc");  // a blank and a ';': still one argument each
  // All ends count as reported already, so the first calls seen are starts.
  for (int &f : flags_) f = 1;
  auto present = List("ZK ESN;1", "/dev/sdc", 3, DS_HEALTH_MASK_SMART_EXCEED | DS_HEALTH_MASK_IO_SLOW);
  auto gone = List(nullptr, nullptr, 0, 0);
  const std::string head = "zkHandle.sh [disk_stat_notify] ";
  const std::string tail = " [3] [ZK ESN;1] [/dev/sdc]\n";
  struct Step {
    const char *name;
    uint32_t count;
    ds_dm_dev_lis_t *list;
    std::string calls;
  } steps[] = {
      {"not a check cycle", 19, present.get(), ""},
      {"SMART row first", 20, present.get(), head + "[2] [0]" + tail},
      {"then the slow row", 40, present.get(), head + "[1] [0]" + tail},
      {"nothing new", 60, present.get(), ""},
      {"gone", 80, gone.get(), head + "[5] [0]" + tail},
      {"gone once", 100, gone.get(), ""},
      {"back once", 120, present.get(), head + "[5] [1]" + tail},
  };
  // The steps share the flags and must run in this order. Both health bits are set from the start,
  // yet one check reports one of these rows, so the slow row waits for cycle 40. When the disk
  // returns at 120, those two rows are not repeated because their slots are still 0.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    ClearCalls();
    ds_dido_check(s.count, DS_PROCESS_ZK, flags_, s.list);
    EXPECT_EQ(CallsOf("zkHandle.sh"), s.calls);
  }
}

TEST_F(DiskHealth, FirstChecksResumeEachClearRowOnce) {
  SetZkDisk(3, "ZK-ESN", "/dev/sdc");
  auto healthy = List("ZK-ESN", "/dev/sdc", 3, 0);
  const std::string head = "zkHandle.sh [disk_stat_notify] ";
  const std::string tail = " [3] [ZK-ESN] [/dev/sdc]\n";
  std::vector<std::string> expected = {
      head + "[5] [1]" + tail + head + "[2] [1]" + tail + head + "[4] [1]" + tail,
      head + "[3] [1]" + tail, head + "[1] [1]" + tail, head + "[6] [1]" + tail, head + "[8] [1]" + tail, ""};
  // With unknown flags the first check sends the ends of three conditions: missing (5), SMART (2)
  // and media fault (4). The other rows, 3, 1, 6 and 8, follow one per check, and the sixth check
  // has nothing left to send.
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    ClearCalls();
    ds_dido_check(20 * (i + 1), DS_PROCESS_ZK, flags_, healthy.get());
    EXPECT_EQ(CallsOf("zkHandle.sh"), expected[i]);
  }
}

TEST_F(DiskHealth, TemporarySlowIoOfTheZooKeeperDisk) {
  SetZkDisk(3, "ZK-ESN", "/dev/sdc");
  for (int &f : flags_) f = 1;
  auto slow = List("ZK-ESN", "/dev/sdc", 3, DS_HEALTH_MASK_TEMP_IO_SLOW);
  const std::string call = "zkHandle.sh [disk_stat_notify] [8] [0] [3] [ZK-ESN] [/dev/sdc]\n";
  struct Step {
    const char *reply;
    int slot;
  } steps[] = {{"exit=0 result=255;value=busy;", 1}, {"result=255;value=busy;", 1}, {"result=0;value=ok;", 0}};
  // While the script answers 255 the slot stays at 1 and the next check asks again. The answer 0
  // records the start. Reusing count 20 is fine, because the count only decides whether a check
  // runs.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.reply);
    ClearCalls();
    root_.Write("/replies", std::string("zkHandle.sh * ") + s.reply + "\n", 0644);
    ds_dido_check(20, DS_PROCESS_ZK, flags_, slow.get());
    EXPECT_EQ(CallsOf("zkHandle.sh"), call);
    EXPECT_EQ(flags_[DS_DISK_TEMP_SLOW], s.slot);
  }
  // The reply file is still in place, so the silence comes from the recorded slot and not from the
  // script's answer.
  ClearCalls();
  ds_dido_check(20, DS_PROCESS_ZK, flags_, slow.get());
  EXPECT_EQ(CallsOf("zkHandle.sh"), "");
}

TEST_F(DiskHealth, UnknownMetadataDiskIsLeftAlone) {
  // The list holds a different disk, so a check that went on with this empty identity would find
  // it absent and report it missing.
  SetZkDisk(-1, "", "");
  auto list = List("ZK-ESN", "/dev/sdc", 3, 0);
  ds_dido_check(20, DS_PROCESS_ZK, flags_, list.get());
  EXPECT_EQ(CallsOf("zkHandle.sh"), "");
  EXPECT_EQ(flags_[DS_DISK_NOT_EXIST], -1);
}

TEST_F(DiskHealth, SystemDiskHealthBitsOnProprietaryHardware) {
  SetCtrlBoardType(BASEBOARD_TAVIRN_4861);
  for (int &f : flags_) f = 1;
  struct Step {
    const char *name;
    uint32_t health, alarm_type;
    std::vector<Report> reports;
    bool journal_only;  // the alarm without a fault report
    int status;
  } steps[] = {
      {"media fault", DS_HEALTH_MASK_WP, 0, {{4, 4, 0, 2, "SYS-ESN-A", "/dev/sda"}}, false, DS_SYS_DISK_FAULT},
      {"SMART on a type-29 entry: alarm only", DS_HEALTH_MASK_WP | DS_HEALTH_MASK_NOT_HEALTH_, 29, {}, true,
       DS_SYS_DISK_FAULT},
      {"both end in one check", 0, 29, {{4, 4, 1, 2, "SYS-ESN-A", "/dev/sda"}}, true, 0},
      {"nothing new", 0, 0, {}, false, 0},
  };
  // The flags carry over between steps. In the second step the media fault persists and is not
  // reported again. The third clears both conditions: the media fault ends with a report, the
  // SMART condition with an alarm alone, and the fault bit goes.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    g_reports.clear();
    std::string before = Journal();
    auto list = List("SYS-ESN-A", "/dev/sda", 2, s.health, s.alarm_type);
    ds_sys_dido_check(20, 0, flags_, list.get());
    EXPECT_EQ(g_reports, s.reports);
    std::string added = Journal().substr(before.size());
    EXPECT_EQ(added.find("smart exceed") != std::string::npos, s.journal_only) << added;
    EXPECT_EQ(SysStatus(0) & DS_SYS_DISK_FAULT, s.status);
  }
  // Ordinary servers read no health bits of their system disks.
  SetCtrlBoardType(BASEBOARD_OTHER);
  // The FATAL bit belongs to the media fault mask, so it would cause a report if the health bits
  // were read here.
  g_reports.clear();
  auto list = List("SYS-ESN-A", "/dev/sda", 2, DS_HEALTH_MASK_FATAL);
  ds_sys_dido_check(20, 0, flags_, list.get());
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(DiskHealth, SystemDiskAlarmTexts) {
  struct Case {
    int notify;
    const char *location;
    const char *id;
  } cases[] = {
      {1, "10.0.0.5;/dev/sda;slow disk", "0xF000A0233"}, {6, "10.0.0.5;/dev/sda;io block", "0xF000A0233"},
      {7, "10.0.0.5;ESN-7;RAID degradation", "0xF000A0133"}, {5, "10.0.0.5;/dev/sda;disk fault", "0xF000A0233"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.notify);
    // The RAID alarm names the disk by its ESN and has its own id, while the other three rows use
    // the device name.
    std::string before = Journal();
    EXPECT_EQ(OruSendSysDiskAlarm(c.notify, 0, "/dev/sda", "ESN-7"), 0);
    std::string added = Journal().substr(before.size());
    EXPECT_NE(added.find(std::string("location=\"") + c.location + "\""), std::string::npos) << added;
    EXPECT_NE(added.find(std::string("id=") + c.id), std::string::npos) << added;
  }
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.1");
  EXPECT_EQ(ReportSysDiskStatus(4, 1, 0, 2, "ESN", const_cast<char *>("/dev/sda")), 1);
  OruSetDiskFaultReporter(nullptr);
  // The usable address is put back so that the missing reporter is the one remaining reason for
  // the result 1.
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.5");
  EXPECT_EQ(ReportSysDiskStatus(4, 1, 0, 2, "ESN", const_cast<char *>("/dev/sda")), 1);  // no reporter
}

TEST_F(DiskHealth, NotifyScriptsOfTheOwners) {
  struct Case {
    int process;
    const char *script;
    int ret;
  } cases[] = {
      {1, "zkHandle.sh", 0},
      {2, "subhealth.sh", 0},
      {9, "", 1},
  };
  // The quote and the blank in the serial must reach the script unchanged inside one argument.
  // Process type 9 has no script, so nothing is called and the result is 1.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.process);
    ClearCalls();
    EXPECT_EQ(ds_notify(c.process, 5, 0, 7, "E'S N", "/dev/sdx"), c.ret);
    std::string calls = root_.Calls();
    EXPECT_EQ(calls, *c.script ? std::string(c.script) + " [disk_stat_notify] [5] [0] [7] [E'S N] [/dev/sdx]\n" : "");
  }
  // The script's own number is not passed on: its result 3 comes back as 1.
  root_.Write("/replies", "zkHandle.sh * result=3;value=no;\n", 0644);
  EXPECT_EQ(ds_notify(1, 5, 0, 7, "E", "/dev/sdx"), 1);
}

}  // namespace
