#include "disk_monitor.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_tls.h"
#include "dido/media_table.h"
#include "disk/zk_slot_file.h"
#include "manager/stand_in_manager.h"
#include "pick_port.h"
#include "process_monitor.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_test_sandbox.h"
#include "utility/oru_timer.h"

namespace {

using nrv_test::ManagerAnswer;
using nrv_test::ManagerRequest;
using nrv_test::MediaRow;

constexpr uint64_t kHddSectors = 7814037168ULL;  // about 3.6 TiB
// 3125627568 sectors are about 1490 GiB, or 1.6 TB.
constexpr uint64_t kNvmeSectors = 3125627568ULL;

// Takes the text up to the first zero byte, or the full field when there is none. Nothing checks
// the range, so the body must hold off + len bytes.
std::string Field(const std::vector<uint8_t> &b, size_t off, size_t len) {
  std::string s(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + len));
  return s.substr(0, s.find('\0'));
}
template <typename T>
T Num(const std::vector<uint8_t> &b, size_t off) {
  // The body is packed, so a number may sit at an odd offset such as 197; memcpy reads it without
  // an alignment demand, in host byte order.
  T v{};
  memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

// ---- The changed-disk list: debounce and ageing ----

class ChangedDiskList : public testing::Test {
 protected:
  // The list belongs to the process, not to the fixture, so it is emptied before and after each
  // case.
  void SetUp() override { TEST_disk_change_list_reset(); }
  void TearDown() override { TEST_disk_change_list_reset(); }
};

TEST_F(ChangedDiskList, ThreeReportsPerEsnThenRefused) {
  struct Case {
    int reports;
    int shake;
  };
  // The third report is the last one let through: with 2 counted the answer is still 0, with 3 it
  // turns to 1.
  constexpr Case kCases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.reports);
    TEST_disk_change_list_reset();
    for (int i = 0; i < c.reports; ++i) add_disk_info_to_list("ESN-A");
    EXPECT_EQ(check_shake_time("ESN-A"), c.shake);
    EXPECT_EQ(check_shake_time("ESN-B"), 0);  // another disk is untouched
  }
  EXPECT_EQ(check_shake_time(nullptr), 1);
}

TEST_F(ChangedDiskList, EntryLivesFor144AgeingCalls) {
  add_disk_info_to_list("ESN-A");
  // 143 calls of 10 make 1430, one step short of the 1440 at which an entry is removed.
  for (int i = 0; i < 143; ++i) check_chang_disk_status();
  int count = 0;
  int age = 0;
  TEST_disk_change_entry("ESN-A", &count, &age);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(age, 1430);
  add_disk_info_to_list("ESN-A");  // a later report does not renew the entry
  check_chang_disk_status();
  TEST_disk_change_entry("ESN-A", &count, &age);
  // The 144th call reached 1440 and removed the entry, although the second report came just before
  // it.
  EXPECT_EQ(count, -1);
  // After the window the disk may be reported three more times.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(check_shake_time("ESN-A"), 0);
    add_disk_info_to_list("ESN-A");
  }
  EXPECT_EQ(check_shake_time("ESN-A"), 1);
}

TEST_F(ChangedDiskList, AtMostThirtyRemovedPerCallInListOrder) {
  for (int i = 0; i < 45; ++i) add_disk_info_to_list(("E" + std::to_string(i)).c_str());
  for (int i = 0; i < 143; ++i) check_chang_disk_status();
  // All 45 entries stand at 1430 here, so they reach the limit together in the next call.
  EXPECT_EQ(TEST_disk_change_list_size(), 45);
  check_chang_disk_status();
  EXPECT_EQ(TEST_disk_change_list_size(), 15);
  int count = 0;
  int age = 0;
  TEST_disk_change_entry("E29", &count, &age);
  EXPECT_EQ(count, -1);
  TEST_disk_change_entry("E30", &count, &age);
  EXPECT_EQ(count, 1);
  // E0 to E29 went first. E30 has reached the limit too, but the cap of 30 keeps it until the next
  // call.
  EXPECT_EQ(age, 1440);
  check_chang_disk_status();
  EXPECT_EQ(TEST_disk_change_list_size(), 0);
}

// ---- Reports and passes against a stand-in management service ----

// One sandbox root per suite (laying TLS material takes a while), with the disk and supervision script
// answers; each case starts from the default replies, an empty media table and an empty list.
class DiskMonitorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A write to a connection the other side has closed then returns an error instead of ending
    // the test process.
    signal(SIGPIPE, SIG_IGN);
    sandbox_ = std::make_unique<oru_test::SandboxRoot>(std::initializer_list<const char *>{
        "10-tree.sh", "20-scripts.sh", "32-log-conf.sh", "40-tls.sh", "42-manager-tls.sh", "60-disks.sh",
        "60-supervision.sh"});
    // Kept so that SetUp can undo the replies a case adds.
    replies_ = oru_test::ReadFile(sandbox_->Path("/replies"));
  }
  static void TearDownTestSuite() { sandbox_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(sandbox_->laid());
    setenv("NORVANE_ROOT", sandbox_->root().c_str(), 1);
    ASSERT_EQ(oru_dir_init(), 0);
    oru_test::WriteFile(sandbox_->Path("/replies"), replies_);
    oru_test::WriteFile(sandbox_->Path("/calls"), "");
    nrv_test::WriteMediaTable(sandbox_->root(), {});
    // Clears what an earlier case set, the TLS switch included, so a case talks plain unless it
    // calls UseTls.
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    g_agent_sys_val.sys_openssl_ctx_verify = 1;
    g_agent_sys_val.node_high_temp_check_period = 60;
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
    // -1 matches none of the slots the cases use; FilteredChangesAreNotSent sets its own.
    g_zk_slot = -1;
    process_monitor_lists_reset();
    TEST_disk_change_list_reset();
  }
  void TearDown() override {
    mgr_.Stop();
    if (tls_mgr_ != nullptr) tls_mgr_->Stop();
    process_monitor_lists_reset();
    TEST_disk_change_list_reset();
    g_zk_slot = -1;
  }

  // The agent's TLS context and a TLS stand-in the agent trusts; the switch on.
  void UseTls() {
    // A context may already be open in this process, so it is closed before a new one is built.
    ctx_close();
    ASSERT_EQ(InitUvoOpenSsl(), 0);
    g_agent_sys_val.norvane_openssl_switch = 1;
    nrv_test::ManagerOptions opt;
    opt.cert_file = sandbox_->Path("/manager/manager.crt");
    opt.key_file = sandbox_->Path("/manager/manager.key");
    tls_mgr_ = std::make_unique<nrv_test::StandInManager>();
    ASSERT_TRUE(tls_mgr_->Start(opt)) << tls_mgr_->Error();
    g_agent_sys_val.manager_port = tls_mgr_->port();
  }
  nrv_test::StandInManager &Mgr() { return tls_mgr_ != nullptr ? *tls_mgr_ : mgr_; }

  static void Media(const std::vector<MediaRow> &rows) { nrv_test::WriteMediaTable(sandbox_->root(), rows); }

  // type and length are left at 0: the sending code supplies the message type, as
  // ReportBytesOverPlainAndTls checks.
  static disk_change_req HddReq(const char *esn, uint16_t slot) {
    disk_change_req req{};
    snprintf(req.disk_info.disk_sn, sizeof(req.disk_info.disk_sn), "%s", esn);
    req.disk_info.slot_no = slot;
    snprintf(req.disk_info.disk_type, sizeof(req.disk_info.disk_type), "4");
    return req;
  }

  // Shared by the suite: files a case writes under the root outlive it unless SetUp rewrites them
  // or the case restores them.
  static inline std::unique_ptr<oru_test::SandboxRoot> sandbox_;
  static inline std::string replies_;
  nrv_test::StandInManager mgr_;
  std::unique_ptr<nrv_test::StandInManager> tls_mgr_;
};

// The system disks (sda, sdb by the inquiry script's default answer) and the disks of a small node.
const MediaRow kSysA{"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512, 0, kHddSectors};
const MediaRow kSysB{"sdb", "SYS-B", DIDO_MEDIA_TYPE_SATA_HDD, 1, 512, 0, kHddSectors};
// Slot 3 with 4096-byte sectors, so that a size taken from this row is told from the 512 of the
// others.
const MediaRow kHdd1{"sdd", "HDD-1", DIDO_MEDIA_TYPE_SAS_HDD, 3, 4096, 0, kHddSectors};
const MediaRow kNvme1{"nvme0n1", "NVME-1", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 512, 0, kNvmeSectors};

TEST_F(DiskMonitorTest, ReportBytesOverPlainAndTls) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    if (tls) {
      ASSERT_NO_FATAL_FAILURE(UseTls());
    }
    disk_change_req hdd = HddReq("HDD-ESN-0123456789", 12);
    hdd.disk_info.disk_capacity = 3726;
    hdd.disk_info.expander_id = 3;
    snprintf(hdd.disk_info.osd_storage_ip, sizeof(hdd.disk_info.osd_storage_ip), "192.168.20.11");
    hdd.disk_info.disk_size = 4000787030016ULL;
    hdd.disk_info.sector_size = 4096;
    hdd.disk_info.logic_sector_size = 512;
    EXPECT_EQ(disk_change_to_manage(&hdd), 0);

    nvme_dev_change_req nvme{};
    snprintf(nvme.nvme_info.old_nvme_dev.disk_sn, DISK_SN_LEN, "OLD");
    snprintf(nvme.nvme_info.new_nvme_dev.disk_sn, DISK_SN_LEN, "NEW");
    nvme.nvme_info.new_nvme_dev.slot_no = 5001;
    EXPECT_EQ(nvme_change_to_manage(&nvme), 0);

    std::vector<ManagerRequest> got = Mgr().Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].tls, tls);
    EXPECT_EQ(got[0].type, 1u);
    ASSERT_EQ(got[0].body.size(), 209u);
    // The offsets follow the packed record: serial 0, slot 64, capacity 66, type 68, expander 132,
    // address 133, size 197, sector sizes 205 and 207, which ends at 209.
    const std::vector<uint8_t> &b = got[0].body;
    EXPECT_EQ(Field(b, 0, 64), "HDD-ESN-0123456789");
    EXPECT_EQ(Num<uint16_t>(b, 64), 12);
    EXPECT_EQ(Num<uint16_t>(b, 66), 3726);
    EXPECT_EQ(Field(b, 68, 64), "4");
    EXPECT_EQ(b[132], 3);
    EXPECT_EQ(Field(b, 133, 64), "192.168.20.11");
    EXPECT_EQ(Num<uint64_t>(b, 197), 4000787030016ULL);
    EXPECT_EQ(Num<uint16_t>(b, 205), 4096);
    EXPECT_EQ(Num<uint16_t>(b, 207), 512);
    EXPECT_EQ(got[1].type, 8u);
    ASSERT_EQ(got[1].body.size(), 410u);
    EXPECT_EQ(Field(got[1].body, 0, 64), "OLD");
    // The new disk's record starts after the 205 bytes of the old one.
    EXPECT_EQ(Field(got[1].body, 205, 64), "NEW");
    EXPECT_EQ(Num<uint16_t>(got[1].body, 205 + 64), 5001);
  }
}

TEST_F(DiskMonitorTest, OnlyAnsweredReportsAreCounted) {
  struct Case {
    const char *name;
    bool refuse;      // the service is gone
    uint32_t status;  // else its answer
    int result;
    int counted;
  };
  // A count of -1 means that no entry was made: a report that was refused or never arrived uses up
  // none of the three attempts.
  const Case kCases[] = {
      {"accepted", false, 0, 0, 1},
      {"non-zero status", false, 543001, 543001, -1},
      {"connection refused", true, 0, 1, -1},
  };
  // The service gone: its address held, never listened on (the stand-in's port let go could be another
  // program's server meanwhile, which would count the report).
  NrvRefusedPort gone(g_agent_sys_val.manager_ip);
  ASSERT_GT(gone.port(), 0);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TEST_disk_change_list_reset();
    mgr_.SetAnswer(DISK_CHANGE_TYPE_HDD, ManagerAnswer::Status(c.status, "refused by policy"));
    g_agent_sys_val.manager_port = c.refuse ? gone.port() : mgr_.port();
    disk_change_req req = HddReq("ESN-C", 7);
    EXPECT_EQ(disk_change_handle(&req, DISK_CHANGE_OP_ADD), c.result);
    int count = 0;
    int age = 0;
    TEST_disk_change_entry("ESN-C", &count, &age);
    EXPECT_EQ(count, c.counted);
  }
}

TEST_F(DiskMonitorTest, FilteredChangesAreNotSent) {
  // The ZooKeeper disk's slot, and an ESN reported three times already.
  g_zk_slot = 9;
  disk_change_req zk = HddReq("ZK-ESN", 9);
  // The ZooKeeper disk is filtered by its slot and counts as handled: 0 with nothing sent.
  EXPECT_EQ(disk_change_handle(&zk, DISK_CHANGE_OP_ADD), 0);
  for (int i = 0; i < 3; ++i) add_disk_info_to_list("OFTEN");
  disk_change_req often = HddReq("OFTEN", 4);
  EXPECT_EQ(disk_change_handle(&often, DISK_CHANGE_OP_ADD), 0);
  nvme_dev_change_req nvme{};
  snprintf(nvme.nvme_info.new_nvme_dev.disk_sn, DISK_SN_LEN, "OFTEN");
  // HDD and NVMe reports share one count per ESN, but the NVMe call answers an error where the HDD
  // call answers 0.
  EXPECT_EQ(nvme_dev_change_handle(&nvme), DA_ERR_PARA);
  // Counts connections rather than requests, so even a link opened and abandoned would show.
  EXPECT_EQ(mgr_.ConnectionCount(), 0u);
  // Another operation than "added" is not debounced.
  EXPECT_EQ(disk_change_handle(&often, 2), 0);
  EXPECT_EQ(mgr_.Requests().size(), 1u);
}

// The real inventory and passes, no other task.
DiskMonitorTasks PassesOnly() {
  // The cycle skips null tasks; what stays is the loading and comparing of both inventories.
  DiskMonitorTasks t = kDiskMonitorTasks;
  t.high_temp = nullptr;
  t.osd_cache = nullptr;
  t.zk_cache = nullptr;
  t.white_list = nullptr;
  return t;
}

TEST_F(DiskMonitorTest, HddPassReportsNewAndReplacedDisksOnly) {
  Media({kSysA, kSysB, kHdd1});
  DiskMonitorRun run;
  run.secs = 60;
  const DiskMonitorTasks none = PassesOnly();
  disk_monitor_cycle(&run, none);  // loads the snapshot: nothing is new
  ASSERT_TRUE(run.hdd_loaded);
  EXPECT_EQ(mgr_.ConnectionCount(), 0u);

  // A new disk, and disks in the slots that are never reported.
  MediaRow hdd2{"sde", "HDD-2", DIDO_MEDIA_TYPE_SAS_HDD, 4, 512, 0, kHddSectors};
  std::vector<MediaRow> rows = {kSysA, kSysB, kHdd1, hdd2};
  for (uint32_t slot : {1024u, 129u, 130u}) {
    // The remainders 2, 3 and 4 give the distinct names sdr, sds and sdt.
    rows.push_back({"sd" + std::string(1, static_cast<char>('p' + slot % 7)), "SKIP-" + std::to_string(slot),
                    DIDO_MEDIA_TYPE_SAS_HDD, slot, 512, 0, kHddSectors});
  }
  Media(rows);
  disk_monitor_cycle(&run, none);
  std::vector<ManagerRequest> got = mgr_.Requests();
  // Of the four added disks just HDD-2 is reported; the three special slots are passed over.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 1u);
  ASSERT_EQ(got[0].body.size(), 209u);
  EXPECT_EQ(Field(got[0].body, 0, 64), "HDD-2");
  EXPECT_EQ(Num<uint16_t>(got[0].body, 64), 4);
  EXPECT_EQ(Num<uint16_t>(got[0].body, 66), static_cast<uint16_t>(kHddSectors >> 21));
  EXPECT_EQ(Field(got[0].body, 68, 64), "4");
  EXPECT_EQ(Field(got[0].body, 133, 64), "192.168.20.11");
  EXPECT_EQ(Num<uint64_t>(got[0].body, 197), kHddSectors << 9);

  disk_monitor_cycle(&run, none);  // nothing changed since
  EXPECT_EQ(mgr_.Requests().size(), 1u);

  // A disk replaced in its slot is new; a removed disk is not reported.
  MediaRow swapped = kHdd1;
  swapped.esn = "HDD-1-NEW";
  // HDD-2 and the three skipped disks disappear in the same step, so the one new request must be
  // the swapped disk.
  Media({kSysA, kSysB, swapped});
  disk_monitor_cycle(&run, none);
  got = mgr_.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Field(got[1].body, 0, 64), "HDD-1-NEW");
  // Offset 207 is the logical sector size, here 4096 from the swapped disk's row.
  EXPECT_EQ(Num<uint16_t>(got[1].body, 207), 4096);

  // An unreadable inventory keeps the snapshot: the next readable pass compares with it.
  unlink(sandbox_->Path("/dev/dido-dm").c_str());
  // Called directly because the cycle drops the pass's return value.
  EXPECT_EQ(check_node_disk(&run.hdd), 1);
  Media({kSysA, kSysB, swapped});
  disk_monitor_cycle(&run, none);
  EXPECT_EQ(mgr_.Requests().size(), 2u);
}

TEST_F(DiskMonitorTest, NvmePassReportsReplacedNewAndReturnedCards) {
  Media({kSysA, kSysB, kNvme1});
  DiskMonitorRun run;
  run.secs = 60;
  const DiskMonitorTasks none = PassesOnly();
  disk_monitor_cycle(&run, none);
  ASSERT_TRUE(run.nvme_loaded);
  EXPECT_EQ(mgr_.ConnectionCount(), 0u);

  struct Step {
    const char *name;
    std::vector<MediaRow> cards;
    const char *old_esn;  // nullptr: no report
    const char *new_esn;
    uint16_t slot;
  };
  MediaRow replaced = kNvme1;
  replaced.esn = "NVME-2";
  MediaRow second{"nvme1n1", "NVME-3", DIDO_MEDIA_TYPE_NVME_SSD, 5002, 512, 0, kNvmeSectors};
  // The steps build on one another through run. NVME-2 is reported twice, in the first and the
  // last step, which stays under the limit of three.
  const Step kSteps[] = {
      {"replaced in its slot", {replaced}, "NVME-1", "NVME-2", 5001},
      {"unchanged", {replaced}, nullptr, nullptr, 0},
      {"a new slot", {replaced, second}, "NVME-3", "NVME-3", 5002},
      {"pulled", {second}, nullptr, nullptr, 0},
      {"put back", {replaced, second}, "NVME-2", "NVME-2", 5001},
  };
  size_t seen = 0;
  for (const Step &s : kSteps) {
    SCOPED_TRACE(s.name);
    std::vector<MediaRow> rows = {kSysA, kSysB};
    rows.insert(rows.end(), s.cards.begin(), s.cards.end());
    Media(rows);
    disk_monitor_cycle(&run, none);
    std::vector<ManagerRequest> got = mgr_.Requests();
    if (s.old_esn == nullptr) {
      EXPECT_EQ(got.size(), seen);
      continue;
    }
    ASSERT_EQ(got.size(), seen + 1);
    const ManagerRequest &r = got[seen++];
    EXPECT_EQ(r.type, 8u);
    ASSERT_EQ(r.body.size(), 410u);
    // For a new or returned card the old record repeats the new serial; the replacement step alone
    // shows two.
    EXPECT_EQ(Field(r.body, 0, 64), s.old_esn);
    EXPECT_EQ(Field(r.body, 205, 64), s.new_esn);
    EXPECT_EQ(Num<uint16_t>(r.body, 205 + 64), s.slot);
    EXPECT_EQ(Num<uint16_t>(r.body, 64), s.slot);
    EXPECT_EQ(r.body[205 + 132], 0);  // no expander on NVMe
    EXPECT_EQ(Field(r.body, 205 + 133, 64), "192.168.20.11");
  }
}

// ---- Cadence of the cycle's tasks, on fake tasks ----

int g_ht = 0, g_osd = 0, g_zk = 0, g_wl = 0, g_hdd_pass = 0, g_nvme_pass = 0, g_loads = 0;
// The HDD snapshot loads at the second attempt, the NVMe table never.
const DiskMonitorTasks kCountingTasks = {
    [] { return ++g_ht, 0; },
    [] { ++g_osd; },
    [] { ++g_zk; },
    [] { return ++g_wl, 0; },
    [](dev_list_with_sector_t *) { return ++g_loads >= 2 ? 0 : 1; },
    [](dev_list_with_sector_t *) { return ++g_hdd_pass, 0; },
    [](nvme_dev_lis_t *) { return 1; },
    [](nvme_dev_lis_t *) { return ++g_nvme_pass, 0; },
};

TEST_F(DiskMonitorTest, TaskCadenceFollowsThePeriod) {
  struct Case {
    uint32_t secs;
    int high_temp_period;
    int cycles;
    int ht, cache, wl;
  };
  // At 10 seconds the temperature check comes every 60 / 10 = 6 cycles, 120 times in 720, and the
  // caches every 360. At 120 seconds the caches wait for the 30th cycle, while the white list runs
  // at cycles 0 and 15, the first multiple of 900 being 1800.
  constexpr Case kCases[] = {
      {10, 60, 720, 120, 2, 8},     // white list at cycles 0, 90, ... 630; caches at 360 and 720
      {4000, 60, 18, 18, 18, 2},    // over an hour: caches every cycle; white list when 4000 x n % 900 is 0
      {120, 60, 30, 30, 1, 2},      // a period above the temperature period runs its check every cycle
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.secs);
    // The fake tasks have no state but these counters, so g_loads must restart as well or the
    // first load would succeed.
    g_ht = g_osd = g_zk = g_wl = g_hdd_pass = g_nvme_pass = g_loads = 0;
    g_agent_sys_val.node_high_temp_check_period = c.high_temp_period;
    DiskMonitorRun run;
    run.secs = c.secs;
    for (int i = 0; i < c.cycles; ++i) disk_monitor_cycle(&run, kCountingTasks);
    EXPECT_EQ(g_ht, c.ht);
    EXPECT_EQ(g_osd, c.cache);
    EXPECT_EQ(g_zk, c.cache);
    EXPECT_EQ(g_wl, c.wl);
    EXPECT_EQ(g_loads, 2);  // no reload once loaded
    // The first load fails, so one cycle passes without a comparison.
    EXPECT_EQ(g_hdd_pass, c.cycles - 1);  // compared in the cycle that loaded
    // The NVMe load never succeeds, so its pass must not run.
    EXPECT_EQ(g_nvme_pass, 0);
  }
}

// ---- Start, stop and the module step ----

TEST_F(DiskMonitorTest, ModuleStepFailsOnlyForASupervisedZooKeeperWithoutSlot) {
  struct Case {
    const char *name;
    const char *slot_file;  // nullptr: none
    const char *monitor;
    int result;
  };
  // An absent slot file passes even with supervision on; failure needs both an unreadable file and
  // zk_is_monitor=True.
  const Case kCases[] = {
      {"no slot file", nullptr, "[ZK_PROCESS]\nzk_is_monitor=True\n", 0},
      {"readable slot file", "zk_slot=7\nzk_esn=ZK-7\n", "[ZK_PROCESS]\nzk_is_monitor=True\n", 0},
      {"unreadable, supervised", "garbage\n", "[ZK_PROCESS]\nzk_is_monitor=True\n", 1},
      {"unreadable, not supervised", "garbage\n", "[ZK_PROCESS]\nzk_is_monitor=False\n", 0},
      {"unreadable, no key", "garbage\n", "", 0},
  };
  std::string slot_path = sandbox_->Path("/opt/kelvane/agent/conf/zk_slot_info");
  std::string monitor_path = sandbox_->Path("/opt/kelvane/agent/conf/agentMonitor");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the previous case, since a case without one expects none.
    unlink(slot_path.c_str());
    if (c.slot_file != nullptr) oru_test::WriteFile(slot_path, c.slot_file);
    oru_test::WriteFile(monitor_path, c.monitor, 0600);
    EXPECT_EQ(InitUvoDiskMonitorService(), c.result);
  }
  // The root is shared by the suite, so the slot file is removed and the monitor file emptied for
  // later cases.
  unlink(slot_path.c_str());
  oru_test::WriteFile(monitor_path, "", 0600);
}

int TimerReady() {
  // A static, so the timers are initialised once per process even when two cases ask.
  static const int ready = agent_nrv_timer_initialize();
  return ready;
}

TEST_F(DiskMonitorTest, StartNeedsOsdsAndRunsOneThread) {
  ASSERT_EQ(TimerReady(), 0);
  g_agent_sys_val.disk_monitor_time = 1;
  struct Case {
    const char *name;
    const char *reply;  // the OSD-count answer
    const char *ko;     // the kernel module answer, nullptr: default
    int result;
    int running;
  };
  // The order matters: a module load that succeeded is remembered for the process, so the failing
  // one must come before the first success. The last case starts again while the thread is wanted
  // and must leave it alone.
  const Case kCases[] = {
      {"script fails", "result=1;value=x;", nullptr, 1, 0},
      {"no OSD", "result=0;value=0;", nullptr, 0, 0},
      {"module load fails", "result=0;value=2;", "result=1;value=x;", 1, 0},
      {"OSDs", "result=0;value=2;", nullptr, 0, 1},
      {"started already", "result=0;value=2;", nullptr, 0, 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    oru_test::WriteFile(sandbox_->Path("/replies"), replies_);
    sandbox_->AddReply("norvane_agent_handle.sh ko_operate?load_inquiry_disk_ko* result=0;value=ok;");
    if (c.ko != nullptr) sandbox_->AddReply(std::string("norvane_agent_handle.sh ko_operate?load_inquiry_disk_ko* ") + c.ko);
    sandbox_->AddReply(std::string("norvane_agent_handle.sh get_osd_num_in_monitor_file ") + c.reply);
    EXPECT_EQ(start_disk_monitor_thread_service(), c.result);
    EXPECT_EQ(g_disk_monitor_create.load(), c.running);
  }
  uint32_t timer = g_auto_in_timer_id;
  stop_disk_monitor_service();
  // The stop does not wait for the thread, so the join makes sure it has left before the restart.
  TEST_disk_monitor_join();
  EXPECT_EQ(g_disk_monitor_create.load(), 0);
  // A start after a stop keeps the one auto-in timer.
  EXPECT_EQ(start_disk_monitor_thread_service(), 0);
  EXPECT_EQ(g_auto_in_timer_id, timer);
  stop_disk_monitor_service();
  TEST_disk_monitor_join();
}

TEST_F(DiskMonitorTest, SandboxCountsTheMonitorFilesOsds) {
  struct Case {
    const char *file;
    int count;  // > 0 starts the thread
  };
  const Case kCases[] = {
      {"", 0},
      {"[OSD_PROCESS]\nosd_1_num=2\nosd_1_1_para=A\nosd_1_2_para=B\n", 2},
  };
  ASSERT_EQ(TimerReady(), 0);
  g_agent_sys_val.disk_monitor_time = 1;
  // No reply is added for the OSD count, so it has to come from the monitor file written below.
  sandbox_->AddReply("norvane_agent_handle.sh ko_operate?load_inquiry_disk_ko* result=0;value=ok;");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.file);
    oru_test::WriteFile(sandbox_->Path("/opt/kelvane/agent/conf/agentMonitor"), c.file, 0600);
    EXPECT_EQ(start_disk_monitor_thread_service(), 0);
    EXPECT_EQ(g_disk_monitor_create.load(), c.count > 0 ? 1 : 0);
    // Also run when no thread was started, where there is nothing to join.
    stop_disk_monitor_service();
    TEST_disk_monitor_join();
  }
  oru_test::WriteFile(sandbox_->Path("/opt/kelvane/agent/conf/agentMonitor"), "", 0600);
}

// ---- The auto-in tick ----

TEST_F(DiskMonitorTest, AutoInTickDampsOsdReturnsByReason) {
  // These are hours, while ages count minutes: 470 + 10 = 480 is 8 x 60 and clears the first
  // entry, but is well under the 48 x 60 = 2880 of the second.
  g_agent_sys_val.default_fault_recover_anti_shock_period = 48;
  g_agent_sys_val.lost_heartbeat_recover_anti_shock_period = 8;
  struct Case {
    const char *para;
    int auto_in_times;
    int reason;
    int age;
    int age_after;
    int times_after;
  };
  const Case kCases[] = {
      {"LOST-HB", 1, -160007, 470, 0, 0},     // reaches 8 hours: cleared
      {"OTHER", 1, -160003, 470, 480, 1},     // the 48-hour default applies
      {"NEVER-IN", 0, -160007, 0, 0, 0},      // no return: does not age
  };
  // Pointers to the very nodes in the supervision list, so the effect of the tick can be read from
  // them.
  std::vector<process_node_s *> nodes;
  for (const Case &c : kCases) {
    auto *node = new process_node_s{};
    snprintf(node->process.name, sizeof(node->process.name), "OSD");
    snprintf(node->process.para, sizeof(node->process.para), "%s", c.para);
    node->process.auto_in_times = c.auto_in_times;
    node->process.auto_in_reason_last_time = c.reason;
    node->process.avoid_shake_time = c.age;
    list_init_head(&node->head);
    ASSERT_EQ(add_process_to_process_monitor("OSD", node), 0);
    nodes.push_back(node);
  }
  add_disk_info_to_list("AGED");
  auto_in_Callback(nullptr);
  for (size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(kCases[i].para);
    EXPECT_EQ(nodes[i]->process.avoid_shake_time, kCases[i].age_after);
    EXPECT_EQ(nodes[i]->process.auto_in_times, kCases[i].times_after);
  }
  int count = 0;
  int age = 0;
  TEST_disk_change_entry("AGED", &count, &age);
  // The same tick aged the changed-disk list by one step of 10.
  EXPECT_EQ(age, 10);
}

}  // namespace
