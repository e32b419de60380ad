#include "sys_read.h"

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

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
    memset(&g_sysDiskReadIoInfo, 0, sizeof(g_sysDiskReadIoInfo));
    memset(&g_zkDiskReadIoInfo, 0, sizeof(g_zkDiskReadIoInfo));
  }
};

TEST_F(SysReadTest, DiskListTable) {
  struct Case {
    const char *rsp;
    int result;
    const char *firstModel;
    unsigned oui;
    unsigned long long offset;
  };
  constexpr Case kCases[] = {
      {"/dev/sda@ME619DXFMDE6TF@486834@2048\n", 1, "ME619DXFMDE6TF", 0x486834, 2048},
      {"/dev/sda@LITEON CV8-8E240@0@0,/dev/sdb@M2@1@1\n", 2, "LITEON CV8-8E240", 0, 0},
      {"/dev/sda@A@0@0,/dev/sdb@B@0@0,/dev/sdc@C@0@0\n", -2, "A", 0, 0},
      {"/dev/sda@ME619DXFMDE6TF@486834\n", -1, "", 0, 0},
      {"\n", -1, "", 0, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.rsp);
    SysDiskReadIoInfo g = {};
    EXPECT_EQ(c.result, ParseDiskReadIoInfo(c.rsp, &g, 2, true));
    EXPECT_STREQ(c.firstModel, g.diskInfo[0].diskModel);
    if (c.result > 0) {
      EXPECT_EQ(c.oui, g.diskInfo[0].ouiId);
      EXPECT_EQ(c.offset, g.diskInfo[0].readOffset);
      EXPECT_EQ((uint32_t)c.result, g.diskNum);
    }
  }
}

TEST_F(SysReadTest, WhichDisksNeedReading) {
  struct Case {
    const char *model;
    unsigned oui;
    bool sys, zk;
  };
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
  SetReply(root_, "getSysDiskReadIoInfo", "result=0;value=/dev/sda@ME619DXFMDE6TF@0@0\n");
  EXPECT_NE(0, InitSysDiskGroup());
  EXPECT_TRUE(RunLogHas("[SYS_READ]System disk num is 1!"));
  SetReply(root_, "getSysDiskReadIoInfo", "result=0;value=/dev/sda@ME619DXFMDE6TF@0@0,/dev/sdb@X@486834@8\n");
  EXPECT_EQ(0, InitSysDiskGroup());
  EXPECT_EQ("agent_sys_disk.sh setSysDiskIoScheduler /dev/sdb mq-deadline", Calls(root_).back());
  EXPECT_EQ(0, CloseSysDiskOsFlushCache());
  EXPECT_EQ("agent_sys_disk.sh configOsFlushCache sys_disk sdb enable", Calls(root_).back());
  EXPECT_EQ(1, SetOstrinOsFlushCacheFenceSwitch(E_DISK_PURPOSE_UNKNOWN, "sda", true));
  EXPECT_TRUE(RunLogHas("[SYS_READ] Get disk purpose failed, type: 0"));
}

TEST_F(SysReadTest, DiskNamesFromTheAnswerReachScriptsAsOneArgumentEach) {
  // The second system disk's path as the script answers it, then the scheduler and flush-cache calls
  // made with it and with its short name.
  struct Case {
    const char *path;
    const char *scheduler;
    const char *flush;
  };
  constexpr Case kCases[] = {
      {"/dev/sd b", "[/dev/sd b]", "[sd]"},
      {"/dev/it's", "[/dev/it's]", "[it's]"},
      {"/dev/*", "[/dev/*]", "[*]"},
      {"/dev/x#y", "[/dev/x#y]", "[x#y]"},
      {"/dev/(b)", "[/dev/(b)]", "[(b)]"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    SetReply(root_, "getSysDiskReadIoInfo",
             std::string("result=0;value=/dev/sda@ME619DXFMDE6TF@0@0,") + c.path + "@X@486834@8\n");
    unlink(root_.Path("/argv").c_str());
    ASSERT_EQ(0, InitSysDiskGroup());
    EXPECT_EQ(0, CloseSysDiskOsFlushCache());
    std::vector<std::string> expect = {
        "agent_sys_disk.sh [getSysDiskReadIoInfo]",
        "agent_sys_disk.sh [setSysDiskIoScheduler] [/dev/sda] [mq-deadline]",
        std::string("agent_sys_disk.sh [setSysDiskIoScheduler] ") + c.scheduler + " [mq-deadline]",
        "agent_sys_disk.sh [configOsFlushCache] [sys_disk] [sda] [enable]",
        std::string("agent_sys_disk.sh [configOsFlushCache] [sys_disk] ") + c.flush + " [enable]",
    };
    EXPECT_EQ(expect, ArgvCalls(root_));
  }
}

TEST_F(SysReadTest, AReaderRoundThatMeetsAPublicationCopiesOneWholeEntry) {
  // The service thread publishes the next disk list (InitSysDiskGroup) while the ready group's two
  // reading threads take their rounds: each copy is one entry of one list, never parts of two.
  const std::string kAnswers[2] = {"/dev/sda@ME619DXFMDE6TF@486834@8,/dev/sdb@ME619DXFMDE6AF@0@16",
                                   "/dev/sdc@ME619DXFNEC6CF@0@24,/dev/sdd@OTHER@486834@32"};
  SysDiskReadIoInfo lists[2] = {};
  for (int l = 0; l < 2; ++l) ASSERT_EQ(2, ParseDiskReadIoInfo(kAnswers[l].c_str(), &lists[l], 2, false));
  SetReply(root_, "getSysDiskReadIoInfo", "result=0;value=" + kAnswers[0] + "\n");
  ASSERT_EQ(0, InitSysDiskGroup());
  g_sysDiskReadIoInfo.state = READ_READY;

  constexpr int kRounds = 4;
  struct Take {
    bool ready = false;
    SingleDiskReadIoInfo disk = {};
  };
  std::vector<Take> takes(kRounds * 2);
  auto reader = [&](uint32_t slot) {
    return [&, slot](int r) {
      Take &t = takes[r * 2 + slot];
      t.ready = TEST_TakeReadyDisk(&g_sysDiskReadIoInfo, slot, &t.disk);
    };
  };
  nrv_meet_in_rounds(
      kRounds, {[](int) { EXPECT_EQ(0, InitSysDiskGroup()); }, reader(0), reader(1)},
      [&](int r) { SetReply(root_, "getSysDiskReadIoInfo", "result=0;value=" + kAnswers[(r + 1) % 2] + "\n"); });
  auto same = [](const SingleDiskReadIoInfo &a, const SingleDiskReadIoInfo &b) {
    return strcmp(a.diskName, b.diskName) == 0 && strcmp(a.diskModel, b.diskModel) == 0 && a.ouiId == b.ouiId &&
           a.readOffset == b.readOffset;
  };
  for (int i = 0; i < kRounds * 2; ++i) {
    const Take &t = takes[i];
    SCOPED_TRACE("round " + std::to_string(i / 2) + ", slot " + std::to_string(i % 2) + ": " + t.disk.diskName +
                 "@" + t.disk.diskModel + "@" + std::to_string(t.disk.ouiId) + "@" + std::to_string(t.disk.readOffset));
    EXPECT_TRUE(t.ready);
    EXPECT_TRUE(same(t.disk, lists[0].diskInfo[i % 2]) || same(t.disk, lists[1].diskInfo[i % 2]));
  }
}

TEST_F(SysReadTest, ZkGroupNeedsSlotFileAndOneDisk) {
  SetReply(root_, "getM2DiskReadIoInfo", "result=0;value=/dev/sdc@ME619GXEHDE3TE@0@0\n");
  EXPECT_NE(0, InitZkDiskGroup());
  EXPECT_TRUE(RunLogHas("[Disk Detect] There is no zk process,no need read zk disk!"));
  EXPECT_TRUE(Calls(root_).empty());
  WriteFile(root_.Path("/opt/kelvane/agent/conf/zk_slot_info"), "");
  SetReply(root_, "getM2DiskReadIoInfo", "result=0;value=/dev/sdc@A@0@0,/dev/sdd@B@0@0\n");
  EXPECT_NE(0, InitZkDiskGroup());
  EXPECT_TRUE(RunLogHas("[Disk Detect] invalid ZK disk: 2, expect: 1"));
  SetReply(root_, "getM2DiskReadIoInfo", "result=0;value=/dev/sdc@ME619GXEHDE3TE@0@0\n");
  EXPECT_EQ(0, InitZkDiskGroup());
  SetReply(root_, "getM2DiskReadIoInfo", "result=4;value=x;");
  EXPECT_NE(0, InitZkDiskGroup());
  EXPECT_TRUE(RunLogHas("[Disk Detect] get ZK disk read IO info failed: -1, shell result: 4"));
}

TEST_F(SysReadTest, ServicesStartOnlyOnStorageWithSwitchOn) {
  TEST_ResetNodeInfo();
  g_rootSysVar.sysReadSwitch = 1;
  EXPECT_EQ(0, StartSysDiskCheckService());
  EXPECT_EQ(0, StartZkDiskCheckService());
  EXPECT_TRUE(RunLogHas("[SYS_READ]node is not storage, unnecessary to start system disk io monitor."));
  EXPECT_TRUE(RunLogHas("[Disk Detect] node is not storage, unnecessary to start ZK disk io monitor."));
  g_roleIsStorage = true;
  g_rootSysVar.sysReadSwitch = 0;
  EXPECT_EQ(0, StartSysDiskCheckService());
  EXPECT_TRUE(RunLogHas("[SYS_READ]sys read switch is close,no need start read service."));
  TEST_ResetNodeInfo();
}

}  // namespace
