#include "sys_read.h"

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "disk_answer.h"
#include "meet_rounds.h"
#include "node_info.h"
#include "root_conf.h"
#include "test_support.h"

namespace {

using namespace sorrelin_test;

class SysReadTest : public SorrelinTest {
 protected:
  void SetUp() override {
    InstallStandInScripts(root_);
    // The groups are process-wide, so entries or a ready state left by one case would otherwise
    // reach the next. Zero also means READ_NOT_READY.
    memset(&g_sysDiskReadIoInfo, 0, sizeof(g_sysDiskReadIoInfo));
    memset(&g_zkDiskReadIoInfo, 0, sizeof(g_zkDiskReadIoInfo));
  }
};

TEST_F(SysReadTest, WhichDisksNeedReading) {
  struct Case {
    const char *model;
    unsigned oui;
    bool sys, zk;
  };
  // The system rule matches the model case-sensitively, as the first two rows show, while the ZK
  // rule takes lower-case models too. OUI 0x486834 alone is enough for the system rule but not for
  // the ZK rule, and the last row satisfies both at once.
  constexpr Case kCases[] = {
      {"ME619DXFMDE6TF", 0, true, false},   {"me619dxfmde6tf", 0, false, false},
      {"OTHER", 0x486834, true, false},     {"me619gxehde3te", 0, false, true},
      {"LITEON CV8-8E240", 0, false, true}, {"SSSTC cv8-8e240", 0x486834, true, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.model);
    SingleDiskReadIoInfo d = {};
    strncpy(d.diskName, "/dev/sda", sizeof(d.diskName) - 1);
    strncpy(d.diskModel, c.model, sizeof(d.diskModel) - 1);
    d.ouiId = c.oui;
    EXPECT_EQ(c.sys, SysDiskNeedReadIo(&d));
    EXPECT_EQ(c.zk, ZkDiskNeedReadIo(&d));
  }
}

TEST_F(SysReadTest, SystemGroupNeedsTwoDisksAndSetsSchedulers) {
  // An entry is path, model, OUI and sector offset joined by @, and commas separate entries. One
  // entry is too few for the system group.
  SetReply(root_, "getSysDiskReadIoInfo", "result=0;value=/dev/sda@ME619DXFMDE6TF@0@0\n");
  EXPECT_NE(0, InitSysDiskGroup());
  EXPECT_TRUE(RunLogHas("[SYS_READ]System disk num is 1!"));
  SetReply(root_, "getSysDiskReadIoInfo", "result=0;value=/dev/sda@ME619DXFMDE6TF@0@0,/dev/sdb@X@486834@8\n");
  EXPECT_EQ(0, InitSysDiskGroup());
  // The last call names the second disk, so the scheduler was set for the whole list and not just
  // its first entry.
  EXPECT_EQ("agent_sys_disk.sh setSysDiskIoScheduler /dev/sdb mq-deadline", Calls(root_).back());
  EXPECT_EQ(0, CloseSysDiskOsFlushCache());
  // The flush-cache call works on the group that the initialisation above left behind, and passes
  // the short name sdb, not the path.
  EXPECT_EQ("agent_sys_disk.sh configOsFlushCache sys_disk sdb enable", Calls(root_).back());
  EXPECT_EQ(1, SetOstrinOsFlushCacheFenceSwitch(E_DISK_PURPOSE_UNKNOWN, "sda", true));
  EXPECT_TRUE(RunLogHas("[SYS_READ] Get disk purpose failed, type: 0"));
}

// A disk name of the answer that is not a device directly under /dev fails the group's initialisation
// with the line naming it: no scheduler or flush-cache call takes it, and the group keeps no entry
// that a reading thread would open.
TEST_F(SysReadTest, ADiskNameThatIsNotADeviceUnderDevIsNeverPassedOn) {
  // The second name would resolve to /dev/sda and is still refused, because it is not written as a
  // name directly under /dev. The others cover a subfolder, a blank, a leading dash and a quote.
  const char *const kNames[] = {"/dev/../../../OUTSIDE/disk", "/dev/../dev/sda", "/dev/disk/by-id/ata-X", "/dev/sd b",
                                "/dev/-o", "/dev/it's"};
  // Without the slot file the ZK initialisation stops before it asks for a disk list, and the name
  // would never be examined.
  WriteFile(root_.Path("/opt/kelvane/agent/conf/zk_slot_info"), "1\n");
  for (const char *name : kNames) {
    SCOPED_TRACE(name);
    memset(&g_sysDiskReadIoInfo, 0, sizeof(g_sysDiskReadIoInfo));
    memset(&g_zkDiskReadIoInfo, 0, sizeof(g_zkDiskReadIoInfo));
    // The bad name follows a good one, so the case also shows that one refused name drops the
    // whole list: /dev/sda gets no scheduler call either.
    SetReply(root_, "getSysDiskReadIoInfo",
             std::string("result=0;value=/dev/sda@ME619DXFMDE6TF@0@0,") + name + "@ME619DXFMDE6TF@486834@8\n");
    SetReply(root_, "getM2DiskReadIoInfo", std::string("result=0;value=") + name + "@ME619GXEHDE3TE@0@0\n");
    // The calls file only grows, so it is removed to let each name's list start empty.
    unlink(root_.Path("/argv").c_str());
    EXPECT_NE(0, InitSysDiskGroup());
    // With no entries this succeeds without calling the script, which is why only the two queries
    // are expected below.
    EXPECT_EQ(0, CloseSysDiskOsFlushCache());
    EXPECT_NE(0, InitZkDiskGroup());
    const std::vector<std::string> expect = {"agent_sys_disk.sh [getSysDiskReadIoInfo]",
                                             "agent_sys_disk.sh [getM2DiskReadIoInfo]"};
    EXPECT_EQ(expect, ArgvCalls(root_));
    EXPECT_EQ(0u, g_sysDiskReadIoInfo.diskNum);
    EXPECT_EQ(0u, g_zkDiskReadIoInfo.diskNum);
    for (const char *tag : {"[SYS_READ]", "[Disk Detect] "}) {
      EXPECT_TRUE(RunLogHas(std::string(tag) + "disk name refused, not a device directly under /dev: " + name + "\n")) << tag;
    }
  }
  // The flush-cache fence takes its short names from the group's entries, each a device under /dev.
  SetReply(root_, "getSysDiskReadIoInfo", "result=0;value=/dev/sda@ME619DXFMDE6TF@0@0,/dev/nvme0n1@X@486834@8\n");
  unlink(root_.Path("/argv").c_str());
  ASSERT_EQ(0, InitSysDiskGroup());
  EXPECT_EQ(0, CloseSysDiskOsFlushCache());
  // The order matters: the query, then the scheduler for each disk by full path, then the fence
  // for each disk by short name.
  const std::vector<std::string> expect = {
      "agent_sys_disk.sh [getSysDiskReadIoInfo]",
      "agent_sys_disk.sh [setSysDiskIoScheduler] [/dev/sda] [mq-deadline]",
      "agent_sys_disk.sh [setSysDiskIoScheduler] [/dev/nvme0n1] [mq-deadline]",
      "agent_sys_disk.sh [configOsFlushCache] [sys_disk] [sda] [enable]",
      "agent_sys_disk.sh [configOsFlushCache] [sys_disk] [nvme0n1] [enable]",
  };
  EXPECT_EQ(expect, ArgvCalls(root_));
}

TEST_F(SysReadTest, AReaderRoundThatMeetsAPublicationCopiesOneWholeEntry) {
  // The service thread publishes the next disk list (InitSysDiskGroup) while the ready group's two
  // reading threads take their rounds: each copy is one entry of one list, never parts of two.
  const std::string kAnswers[2] = {"/dev/sda@ME619DXFMDE6TF@486834@8,/dev/sdb@ME619DXFMDE6AF@0@16",
                                   "/dev/sdc@ME619DXFNEC6CF@0@24,/dev/sdd@OTHER@486834@32"};
  // The expected entries come from the same answers through the parser, which returns the number
  // of entries, so they can be compared field by field with what a reader copied.
  SysDiskReadIoInfo lists[2] = {};
  for (int l = 0; l < 2; ++l) ASSERT_EQ(2, ParseDiskReadIoInfo(kAnswers[l].c_str(), &lists[l], 2, false));
  SetReply(root_, "getSysDiskReadIoInfo", "result=0;value=" + kAnswers[0] + "\n");
  ASSERT_EQ(0, InitSysDiskGroup());
  // A take returns false while the group is not ready, and no service thread runs here to set the
  // state. It is set before the threads start.
  g_sysDiskReadIoInfo.state = READ_READY;

  constexpr int kRounds = 4;
  struct Take {
    bool ready = false;
    SingleDiskReadIoInfo disk = {};
  };
  // Sized up front with one element per round and slot, so the readers never write the same one:
  // round 3, slot 1 uses element 7.
  std::vector<Take> takes(kRounds * 2);
  auto reader = [&](uint32_t slot) {
    return [&, slot](int r) {
      Take &t = takes[r * 2 + slot];
      t.ready = TEST_TakeReadyDisk(&g_sysDiskReadIoInfo, slot, &t.disk);
    };
  };
  // Round 0 is given list 1 to replace the list 0 published above, round 1 goes back to list 0,
  // and so on. Each publication thus changes the entries, and a torn copy would show.
  nrv_meet_in_rounds(
      kRounds, {[](int) { EXPECT_EQ(0, InitSysDiskGroup()); }, reader(0), reader(1)},
      [&](int r) { SetReply(root_, "getSysDiskReadIoInfo", "result=0;value=" + kAnswers[(r + 1) % 2] + "\n"); });
  // Compares the fields shared under the lock; readFd and readCnt belong to the reading thread.
  auto same = [](const SingleDiskReadIoInfo &a, const SingleDiskReadIoInfo &b) {
    return strcmp(a.diskName, b.diskName) == 0 && strcmp(a.diskModel, b.diskModel) == 0 && a.ouiId == b.ouiId &&
           a.readOffset == b.readOffset;
  };
  for (int i = 0; i < kRounds * 2; ++i) {
    const Take &t = takes[i];
    SCOPED_TRACE("round " + std::to_string(i / 2) + ", slot " + std::to_string(i % 2) + ": " + t.disk.diskName +
                 "@" + t.disk.diskModel + "@" + std::to_string(t.disk.ouiId) + "@" + std::to_string(t.disk.readOffset));
    EXPECT_TRUE(t.ready);
    // A take may fall before or after the publication, so either list is right, but a mix such as
    // /dev/sdc with offset 8 matches neither.
    EXPECT_TRUE(same(t.disk, lists[0].diskInfo[i % 2]) || same(t.disk, lists[1].diskInfo[i % 2]));
  }
}

TEST_F(SysReadTest, ZkGroupNeedsSlotFileAndOneDisk) {
  SetReply(root_, "getM2DiskReadIoInfo", "result=0;value=/dev/sdc@ME619GXEHDE3TE@0@0\n");
  EXPECT_NE(0, InitZkDiskGroup());
  EXPECT_TRUE(RunLogHas("[Disk Detect] There is no zk process,no need read zk disk!"));
  // The slot file is checked first, so no script has run yet.
  EXPECT_TRUE(Calls(root_).empty());
  // An empty file is enough: its presence counts, not its content.
  WriteFile(root_.Path("/opt/kelvane/agent/conf/zk_slot_info"), "");
  SetReply(root_, "getM2DiskReadIoInfo", "result=0;value=/dev/sdc@A@0@0,/dev/sdd@B@0@0\n");
  EXPECT_NE(0, InitZkDiskGroup());
  EXPECT_TRUE(RunLogHas("[Disk Detect] invalid ZK disk: 2, expect: 1"));
  SetReply(root_, "getM2DiskReadIoInfo", "result=0;value=/dev/sdc@ME619GXEHDE3TE@0@0\n");
  EXPECT_EQ(0, InitZkDiskGroup());
  // A non-zero result fails the initialisation even though a value follows it, and the log carries
  // both the return code and the script's own result.
  SetReply(root_, "getM2DiskReadIoInfo", "result=4;value=x;");
  EXPECT_NE(0, InitZkDiskGroup());
  EXPECT_TRUE(RunLogHas("[Disk Detect] get ZK disk read IO info failed: -1, shell result: 4"));
}

TEST_F(SysReadTest, ServicesStartOnlyOnStorageWithSwitchOn) {
  TEST_ResetNodeInfo();
  // The switch is on, so the node's role is the only reason left for not starting.
  g_rootSysVar.sysReadSwitch = 1;
  EXPECT_EQ(0, StartSysDiskCheckService());
  EXPECT_EQ(0, StartZkDiskCheckService());
  EXPECT_TRUE(RunLogHas("[SYS_READ]node is not storage, unnecessary to start system disk io monitor."));
  EXPECT_TRUE(RunLogHas("[Disk Detect] node is not storage, unnecessary to start ZK disk io monitor."));
  // Now the role allows the service and the switch alone holds it back. Declining to start still
  // returns 0.
  g_roleIsStorage = true;
  g_rootSysVar.sysReadSwitch = 0;
  EXPECT_EQ(0, StartSysDiskCheckService());
  EXPECT_TRUE(RunLogHas("[SYS_READ]sys read switch is close,no need start read service."));
  // The role is a global, so it is put back for the cases that follow.
  TEST_ResetNodeInfo();
}

}  // namespace
