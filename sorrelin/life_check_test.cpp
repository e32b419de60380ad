#include "life_check.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "meet_rounds.h"
#include "root_path.h"
#include "smart_map.h"
#include "test_support.h"

namespace {

using namespace sorrelin_test;

constexpr char kModel[] = "ME619DXFMDE6TF";

// g_smartInfo, g_checkCfg and the map table are process-wide, so each test starts them afresh. The
// preset conf opens the alarm switch and sets the DIDO threshold to 3; the preset list names sda
// and sdb.
class LifeCheckTest : public SorrelinTest {
 protected:
  void SetUp() override {
    InstallStandInScripts(root_);
    TEST_ResetDiskSmartMaps();
    ASSERT_EQ(0, InitDiskSmartInfoMaps());  // no map file: defaults
    memset(g_smartInfo, 0, sizeof(g_smartInfo));
    memset(&g_checkCfg, 0, sizeof(g_checkCfg));
    g_diskNum = 0;
    WriteRootConf(root_, "dm_alarm_switch=1\nLIFE_NOTIFY_DIDO_THRESHOLD=3\n");
    SetReply(root_, "getM2DiskCheckInfo", "result=0;value=/dev/sda@ESN1,/dev/sdb@ESN2\n");
  }
  void TearDown() override { TEST_ResetDiskSmartMaps(); }
  std::string ConfText() { return ReadFile(RootConfPath(root_)); }
  void Disk(const char *name, uint64_t pe, uint8_t sb, uint64_t offUnc, uint64_t onUnc) {
    MakeDisk(root_, name, kModel, {{167, 2, 100, pe}, {231, 2, 100, sb}, {198, 2, 100, offUnc}, {160, 2, 100, onUnc}});
  }
};

TEST_F(LifeCheckTest, DecisionTable) {
  struct Case {
    uint64_t pe, sb, ref;
    bool alarm;
  };
  // The rows pin both sides of each limit: 9001 alarms by PE alone where 9000 does not; at PE 7000
  // spare blocks of 59 alarm and 60 do not; a reference of 3 counts where 2 does not. At PE 5000
  // with spare blocks at 90 even a reference of 9 is not enough, because below the first PE level
  // the spare blocks must be low as well.
  constexpr Case kCases[] = {
      {9001, 100, 0, true}, {5000, 70, 3, true},  {5000, 70, 2, false}, {5000, 90, 9, false},
      {7000, 59, 0, true},  {7000, 60, 0, false}, {7000, 90, 3, true},  {9000, 90, 2, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.pe) + "/" + std::to_string(c.sb) + "/" + std::to_string(c.ref));
    g_smartInfo[0].pe = c.pe;
    g_smartInfo[0].sb = c.sb;
    g_checkCfg.unc_ref[0] = c.ref;
    EXPECT_EQ(c.alarm, IsPeAndSbCheckNeedAlarm(0, kModel));
  }
  EXPECT_FALSE(IsPeAndSbCheckNeedAlarm(0, "UNKNOWN"));
}

TEST_F(LifeCheckTest, UncReferenceTable) {
  struct Case {
    const char *stored;
    uint64_t unc;
    uint64_t ref;
    const char *expect;
  };
  // Growth of 1 adds 1 and growth of 5 adds 5; with nothing stored, 40 becomes the base and the
  // reference stays 0; an unchanged reading changes nothing. In the last row ESN10 begins with
  // ESN1, so a lookup by prefix would take the wrong key.
  constexpr Case kCases[] = {
      {"unc_num_ESN1=10\nunc_ref_ESN1=0\n", 11, 1, "unc_num_ESN1=11\nunc_ref_ESN1=1\n"},
      {"unc_num_ESN1=10\nunc_ref_ESN1=0\n", 15, 5, "unc_num_ESN1=15\nunc_ref_ESN1=5\n"},
      {"", 40, 0, "unc_num_ESN1=40\nunc_ref_ESN1=0\n"},
      {"unc_num_ESN1=40\nunc_ref_ESN1=2\n", 40, 2, "unc_num_ESN1=40\nunc_ref_ESN1=2\n"},
      {"unc_num_ESN10=7\nunc_num_ESN1=1\nunc_ref_ESN1=0\n", 2, 1, "unc_num_ESN10=7\nunc_num_ESN1=2\nunc_ref_ESN1=1\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.stored);
    WriteRootConf(root_, c.stored);
    g_smartInfo[0].unc = c.unc;
    UpdateUncInfo("ESN1", kModel, 0);
    EXPECT_EQ(c.ref, g_checkCfg.unc_ref[0]);
    EXPECT_EQ(c.unc, g_checkCfg.unc_num[0]);
    EXPECT_EQ(c.expect, ConfText());
  }
  // Without a map entry nothing is written.
  WriteRootConf(root_, "x=1\n");
  UpdateUncInfo("ESN1", "UNKNOWN", 0);
  EXPECT_EQ("x=1\n", ConfText());
}

TEST_F(LifeCheckTest, DailyChecksCountAlarmsAndNotifyDidoAtThreshold) {
  Disk("sda", 9500, 90, 0, 0);
  Disk("sdb", 100, 100, 0, 0);
  RootDiskCheckCfgInit();
  for (int day = 1; day <= 4; ++day) {
    SCOPED_TRACE(day);
    UpdatePeAndUncAlarm();
    EXPECT_NE(std::string::npos, ConfText().find("DISK_0_LIFE_ALARM_COUNT=" + std::to_string(day) + "\n")) << ConfText();
    EXPECT_NE(std::string::npos, ConfText().find("DISK_1_LIFE_ALARM_COUNT=0\n"));
    int notified = 0;
    for (const std::string &call : Calls(root_)) notified += call == "norvane_dido_tool.sh dido_set_health_status sda 17";
    // Calls are summed since the test began: day 3 shows 1 and day 4 shows 2.
    EXPECT_EQ(day >= 3 ? day - 2 : 0, notified);
  }
  // SB is 0, not 90: the daily pass does not read spare blocks, and the fixture zeroed the field.
  EXPECT_NE(std::string::npos, AlarmLogText().find("[LIFE_CHECK]DISK:/dev/sda, PE:9500, SB:0, UNC_REF:0, UNC_NUM:0"));
  int alarms = 0;
  for (const std::string &call : Calls(root_)) alarms += call == "agent_sys_disk.sh sendSysDiskAlarm 64425165621 /dev/sda ESN1";
  // The alarm script runs on each of the four days; the threshold holds back only the DIDO notice.
  EXPECT_EQ(4, alarms);
  // A day without alarm writes 0.
  Disk("sda", 100, 100, 0, 0);
  UpdatePeAndUncAlarm();
  EXPECT_NE(std::string::npos, ConfText().find("DISK_0_LIFE_ALARM_COUNT=0\n"));
}

TEST_F(LifeCheckTest, ADiskListChangedDuringACheckLeavesItsCallsWithTheCheckedDisk) {
  // The total-write thread refreshes the disk list too: here slot 0 turns to another disk while this
  // check's alarm script runs. The DIDO notice that follows names the disk whose values raised the alarm.
  Disk("sda", 9500, 90, 0, 0);
  Disk("sdb", 100, 100, 0, 0);
  RootDiskCheckCfgInit();
  g_checkCfg.notify_dido_threshold = 1;
  HeldAlarmCall alarm(root_);
  ASSERT_TRUE(alarm.ready());
  std::thread check(UpdatePeAndUncAlarm);
  bool held = alarm.WaitHeld();
  SetReply(root_, "getM2DiskCheckInfo", "result=0;value=/dev/sdc@ESN9,/dev/sdb@ESN2\n");
  // This can finish while the alarm script is held only because the check keeps no lock during its
  // script calls.
  EXPECT_EQ(0, UpdateRootDiskInfo());
  EXPECT_TRUE(alarm.Release());
  check.join();
  // Asserted after the join: leaving the test earlier would destroy a joinable std::thread, which
  // ends the process.
  ASSERT_TRUE(held);
  std::vector<std::string> dido;
  for (const std::string &call : Calls(root_)) {
    if (call.find("dido_set_health_status") != std::string::npos) dido.push_back(call);
  }
  EXPECT_EQ(std::vector<std::string>{"norvane_dido_tool.sh dido_set_health_status sda 17"}, dido);
}

TEST_F(LifeCheckTest, SwitchOffStillLogsAndCounts) {
  WriteRootConf(root_, "dm_alarm_switch=0\n");
  RootDiskCheckCfgInit();
  Disk("sda", 9500, 90, 0, 0);
  Disk("sdb", 100, 100, 0, 0);
  UpdatePeAndUncAlarm();
  // The count rises although nothing was handed over, as SendSysDiskAlarm does not look at the
  // switch.
  EXPECT_NE(std::string::npos, ConfText().find("DISK_0_LIFE_ALARM_COUNT=1\n"));
  EXPECT_NE(std::string::npos, AlarmLogText().find("[LIFE_CHECK]DISK:/dev/sda"));
  for (const std::string &call : Calls(root_)) EXPECT_EQ(std::string::npos, call.find("sendSysDiskAlarm"));
  EXPECT_TRUE(RunLogHas("[SYS_CHECK]dm alarm switch is closed!"));
  // Threshold 0 (key missing): the first alarming day notifies.
  for (const std::string &call : Calls(root_)) {
    // Finding the call ends the test as passed; falling out of the loop is the failure.
    if (call.find("dido_set_health_status") != std::string::npos) return;
  }
  ADD_FAILURE() << "no DIDO notification with threshold 0";
}

TEST_F(LifeCheckTest, DiskListRefresh) {
  SetReply(root_, "getM2DiskCheckInfo", "result=0;value=/dev/sda@ESN1,/dev/sdb@ESN2\n");
  ASSERT_EQ(0, UpdateRootDiskInfo());
  EXPECT_EQ(2, g_diskNum);
  g_smartInfo[1].priviousTotalWrite = 5.0;
  g_smartInfo[1].abnormalArray[3] = 4;
  g_smartInfo[1].totalWriteIndex = 4;
  // Same serial: the history stays; a new serial clears it.
  ASSERT_EQ(0, UpdateRootDiskInfo());
  EXPECT_EQ(5.0, g_smartInfo[1].priviousTotalWrite);
  SetReply(root_, "getM2DiskCheckInfo", "result=0;value=/dev/sda@ESN1,/dev/sdb@ESN3\n");
  ASSERT_EQ(0, UpdateRootDiskInfo());
  EXPECT_EQ(0.0, g_smartInfo[1].priviousTotalWrite);
  EXPECT_EQ(0, g_smartInfo[1].abnormalArray[3]);
  EXPECT_EQ(0, g_smartInfo[1].totalWriteIndex);
  EXPECT_STREQ("ESN3", g_smartInfo[1].diskEsn);
  SetReply(root_, "getM2DiskCheckInfo", "result=0;value=/dev/sdc@A,/dev/sdd@B,/dev/sde@C\n");
  EXPECT_EQ(-1, UpdateRootDiskInfo());
  EXPECT_EQ(2, g_diskNum);
  EXPECT_TRUE(RunLogHas("sys disk num:3 is too more!"));
  SetReply(root_, "getM2DiskCheckInfo", "result=0;value=/dev/sda\n");
  EXPECT_EQ(-1, UpdateRootDiskInfo());
  EXPECT_TRUE(RunLogHas("analyze shell command rsp failed- disk_info=/dev/sda"));
}

TEST_F(LifeCheckTest, ACopyThatMeetsARefreshTakesNameAndSerialFromOneList) {
  // The total-write thread refreshes the disk list while the life-check thread copies a disk's path
  // and serial: each copy is one list's pair for its slot, never the path of one and the serial of the
  // other.
  const char *const kLists[2][2][2] = {{{"/dev/sda", "ESN1"}, {"/dev/sdb", "ESN2"}},
                                       {{"/dev/sdc", "ESN3"}, {"/dev/sdd", "ESN4"}}};
  auto answer = [&](int l) {
    return std::string("result=0;value=") + kLists[l][0][0] + "@" + kLists[l][0][1] + "," + kLists[l][1][0] + "@" +
           kLists[l][1][1] + "\n";
  };
  SetReply(root_, "getM2DiskCheckInfo", answer(0));
  ASSERT_EQ(0, UpdateRootDiskInfo());

  constexpr int kRounds = 4;
  struct Copy {
    bool known = false;
    SysDiskId id = {};
  };
  // Element r * 2 + k holds round r's copy of disk k; i / 2 and i % 2 below undo that.
  std::vector<Copy> copies(kRounds * 2);
  // The reply alternates with the round number: round 0 sets list 1 while list 0 is loaded, so a
  // refresh changes both paths and both serials.
  nrv_meet_in_rounds(
      kRounds,
      {[](int) { EXPECT_EQ(0, UpdateRootDiskInfo()); },
       [&](int r) {
         for (int k = 0; k < 2; ++k) copies[r * 2 + k].known = CopySysDiskId(k, &copies[r * 2 + k].id);
       }},
      [&](int r) { SetReply(root_, "getM2DiskCheckInfo", answer((r + 1) % 2)); });
  for (int i = 0; i < kRounds * 2; ++i) {
    const Copy &c = copies[i];
    SCOPED_TRACE("round " + std::to_string(i / 2) + ": " + c.id.diskName + "@" + c.id.diskEsn);
    EXPECT_TRUE(c.known);
    bool one = false;
    for (const auto &list : kLists) {
      // Either list is right, depending on which thread came first; a path from one with a serial
      // from the other is not.
      one = one || (strcmp(c.id.diskName, list[i % 2][0]) == 0 && strcmp(c.id.diskEsn, list[i % 2][1]) == 0);
    }
    EXPECT_TRUE(one);
  }
}

TEST_F(LifeCheckTest, SerialsFromTheDiskListReachScriptsAsOneArgumentEach) {
  // A serial as the disk-list script answers it, then the alarm and DIDO calls made for its disk. Tabs,
  // quotes, globs, braces, "#" and "~" would split, expand or break the line if it went to bash
  // unquoted. An empty expectation: the line is refused and nothing runs.
  struct Case {
    const char *entry;
    const char *alarm;
  };
  constexpr Case kCases[] = {
      {"/dev/sda@SN#2", "[/dev/sda] [SN#2]"},
      {"/dev/sda@SN*", "[/dev/sda] [SN*]"},
      {"/dev/sda@O'Brien", "[/dev/sda] [O'Brien]"},
      {"/dev/sda@''", "[/dev/sda] ['']"},
      {"/dev/sda@(x)", "[/dev/sda] [(x)]"},
      {"/dev/sda@{a..c}", "[/dev/sda] [{a..c}]"},
      {"/dev/sda@~", "[/dev/sda] [~]"},
      {"/dev/sda@\"S\"", "[/dev/sda] [\"S\"]"},
      {"/dev/sda@$(true)", ""},
  };
  g_checkCfg.dm_alarm_switch = 1;
  g_checkCfg.notify_dido_threshold = 0;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.entry);
    SetReply(root_, "getM2DiskCheckInfo", std::string("result=0;value=") + c.entry + "\n");
    ASSERT_EQ(0, UpdateRootDiskInfo());
    ASSERT_EQ(1, g_diskNum);
    // Drops the calls recorded so far, the list refresh among them, so only the alarm and the
    // notice of this case are compared.
    unlink(root_.Path("/argv").c_str());
    HandleAlarmToDm(g_smartInfo[0].diskName, g_smartInfo[0].diskEsn, ROOT_LIFE_ALARM_ID);
    SysDiskId id;
    ASSERT_TRUE(CopySysDiskId(0, &id));
    NotifyDidoStopOsd(0, id);
    std::vector<std::string> expect;
    if (*c.alarm != '\0') expect.push_back(std::string("agent_sys_disk.sh [sendSysDiskAlarm] [64425165621] ") + c.alarm);
    // Expected in the last case as well: this call carries the short disk name, not the serial, so
    // a refused serial does not stop it.
    expect.push_back("norvane_dido_tool.sh [dido_set_health_status] [sda] [17]");
    EXPECT_EQ(expect, ArgvCalls(root_));
  }
  EXPECT_TRUE(RunLogHas("contains injection char 0x24"));
}

// A disk name of the list that is not a device directly under /dev is refused with the line naming
// it: the disk is not read, no alarm is raised for it and no script gets its name, although a worn
// disk's files lie where the name leads (inside the root here).
TEST_F(LifeCheckTest, ADiskNameThatIsNotADeviceUnderDevIsNeitherReadNorPassedOn) {
  Disk("sda", 100, 100, 0, 0);
  // PE 9500 would raise an alarm if this disk were read, so an empty alarm log shows that it was
  // not.
  Disk("../worn", 9500, 90, 7, 7);
  RootDiskCheckCfgInit();
  g_checkCfg.notify_dido_threshold = 0;
  const struct {
    const char *list;
    const char *refused;
  } kCases[] = {
      {"/dev/../worn@SN9", "/dev/../worn"},
      {"/dev/sda@SN1,/dev/../worn@SN9", "/dev/../worn"},
      {"/dev/./../worn@SN9", "/dev/./../worn"},
      {"/dev/sd a@SN1", "/dev/sd a"},
      {"/dev/sda|true@SN1", "/dev/sda|true"},
      {"/dev/disk/by-id/ata-X@SN1", "/dev/disk/by-id/ata-X"},
      {"/dev/-o@SN1", "/dev/-o"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.list);
    // A refused list still stores the entries before the bad one, as in the second case, so the
    // slots are emptied for the next.
    memset(g_smartInfo, 0, sizeof(g_smartInfo));
    g_diskNum = 0;
    SetReply(root_, "getM2DiskCheckInfo", std::string("result=0;value=") + c.list + "\n");
    unlink(root_.Path("/argv").c_str());
    UpdatePeAndSbAlarm();
    UpdatePeAndUncAlarm();
    EXPECT_EQ(0, g_diskNum);
    // One list refresh for each of the two passes and no other script. In the second case this
    // holds for sda too, since the refused list leaves the count at 0.
    const std::vector<std::string> expect(2, "agent_sys_disk.sh [getM2DiskCheckInfo]");
    EXPECT_EQ(expect, ArgvCalls(root_));
    EXPECT_TRUE(RunLogHas(std::string("[SYS_CHECK]disk name refused, not a device directly under /dev: ") + c.refused + "\n"));
  }
  EXPECT_EQ("", AlarmLogText());
  // The lines that log readings print the disk name followed by a comma, so this text would betray
  // a read.
  EXPECT_FALSE(RunLogHas("worn,")) << RunLog();
  EXPECT_EQ(std::string::npos, ConfText().find("SN9")) << ConfText();
}

TEST_F(LifeCheckTest, ChecksWaitForTheMapTable) {
  // Loading the maps is what releases the checks; until then they have not started.
  TEST_ResetDiskSmartMaps();
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    WaitDiskSmartMapsLoadDone();
    released = true;
  });
  // Gives the waiter time to get through if it did not wait; a slow start can only hide that, not
  // fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(released);
  ASSERT_EQ(0, InitDiskSmartInfoMaps());
  waiter.join();
  EXPECT_TRUE(released);
}

}  // namespace
