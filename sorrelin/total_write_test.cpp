#include "total_write.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "life_check.h"
#include "smart_map.h"
#include "test_support.h"

namespace {

using namespace sorrelin_test;

const char *kConf =
    "dm_alarm_switch=1\n"
    "NAND_WRITTEN_THRES_A_480G=20000\nNAND_WRITTEN_THRES_B_480G=10000\nNAND_WRITTEN_THRES_C_480G=5000\n"
    "DPRT_OVERLOAD_LEVEL0=0\nDPRT_OVERLOAD_LEVEL1=1\nDPRT_OVERLOAD_LEVEL2=3\nDPRT_OVERLOAD_LEVEL3=5\n"
    "TOTAL_SCORE_THRESHOLD50=50\nTOTAL_SCORE_THRESHOLD30=30\n";

class TotalWriteTest : public SorrelinTest {
 protected:
  void SetUp() override {
    InstallStandInScripts(root_);
    TEST_ResetDiskSmartMaps();
    // A 480 GB model with 1 MB per raw unit, and a 100 GB one.
    WriteFile(root_.Path("/opt/kelvane/agent/sorrelin/conf/uvo_disk_smart_info_maps.cfg"),
              "V,M480= PE : 167 , SpareBlock : 231 , TotalNANDWrite : 245 , TotalNANDWriteUnit : 1 , OffLineUNC : 198 , "
              "OnLineUNC : 160 , PeLevel1 : 6000 , PeLevel2 : 9000 , SpareBlockLevel1 : 80 , SpareBlockLevel2 : 60 , "
              "UncThreshold : 3 , DeviceSize : 480 , RawValue\n"
              "V,M100= PE : 167 , SpareBlock : 231 , TotalNANDWrite : 245 , TotalNANDWriteUnit : 1 , OffLineUNC : 198 , "
              "OnLineUNC : 160 , PeLevel1 : 6000 , PeLevel2 : 9000 , SpareBlockLevel1 : 80 , SpareBlockLevel2 : 60 , "
              "UncThreshold : 3 , DeviceSize : 100 , RawValue\n");
    ASSERT_EQ(0, InitDiskSmartInfoMaps());
    memset(g_smartInfo, 0, sizeof(g_smartInfo));
    g_diskNum = 0;
    WriteRootConf(root_, kConf);
    RootDiskCheckCfgInit();
    SetReply(root_, "getM2DiskCheckInfo", "result=0;value=/dev/sda@ESN1\n");
    Total(1000);
  }
  void TearDown() override { TEST_ResetDiskSmartMaps(); }
  void Total(uint64_t mb, const char *model = "M480") { MakeDisk(root_, "sda", model, {{245, 2, 100, mb}}); }
  int AlarmsHandedOver() {
    int n = 0;
    for (const std::string &c : Calls(root_)) n += c == "agent_sys_disk.sh sendSysDiskAlarm 64425165622 /dev/sda ESN1";
    return n;
  }
};

TEST_F(TotalWriteTest, DayScores) {
  struct Case {
    double today;
    int score;
  };
  constexpr Case kCases[] = {{12000, 3}, {25000, 5}, {4000, 0}, {5001, 1}, {20000, 3}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.today);
    EXPECT_EQ(c.score, AbnormalValue(c.today, "/dev/sda"));
  }
  EXPECT_EQ(300000.0, TotalWriteThreshold("/dev/sda"));
}

TEST_F(TotalWriteTest, PoliciesBySumAndDay) {
  EXPECT_EQ(0, ExecutePolicy("/dev/sda", "ESN1", 35, 100));
  EXPECT_EQ(0, AlarmsHandedOver());
  EXPECT_NE(std::string::npos, AlarmLogText().find("[TOTAL_WRITE] DISK : /dev/sda, 15 days total score : 35, today write value : 100.000000MB"));
  EXPECT_EQ(0, ExecutePolicy("/dev/sda", "ESN1", 50, 100));
  EXPECT_EQ(1, AlarmsHandedOver());
  EXPECT_EQ(0, ExecutePolicy("/dev/sda", "ESN1", 0, 300001));
  EXPECT_EQ(2, AlarmsHandedOver());
  EXPECT_EQ(0, ExecutePolicy("/dev/sda", "ESN1", 10, 100));
  EXPECT_EQ(2, AlarmsHandedOver());
  EXPECT_TRUE(RunLogHas("DISK: /dev/sda, DO POLICY 4"));
}

TEST_F(TotalWriteTest, CyclesRingAndLowerTotal) {
  TotalWriteCycle();  // first sample: score 0, amount 0
  EXPECT_EQ(1, g_smartInfo[0].totalWriteIndex);
  EXPECT_EQ(1000.0, g_smartInfo[0].priviousTotalWrite);
  EXPECT_TRUE(RunLogHas("DISK: /dev/sda, ABNORMAL ARRAY INDEX 0 VALUE = 0"));
  uint64_t total = 1000;
  for (int cycle = 1; cycle <= 15; ++cycle) {
    total += 12000;  // scores 3 each
    Total(total);
    TotalWriteCycle();
  }
  // The sixteenth cycle wrote slot 0 again: fifteen scores of 3.
  EXPECT_EQ(1, g_smartInfo[0].totalWriteIndex);
  EXPECT_EQ(45, SumAbnormalArray(g_smartInfo[0].abnormalArray));
  EXPECT_EQ(0, AlarmsHandedOver());
  EXPECT_NE(std::string::npos, AlarmLogText().find("15 days total score : 45"));
  // A lower total leaves the history and the ring untouched.
  Total(10);
  TotalWriteCycle();
  EXPECT_EQ(1, g_smartInfo[0].totalWriteIndex);
  EXPECT_EQ((double)total, g_smartInfo[0].priviousTotalWrite);
  EXPECT_TRUE(RunLogHas("is not valid, mabe disk is fault"));
}

TEST(TotalWriteScore, SumHeldToAnIntsRange) {
  // Day scores are root_agent_conf's DPRT_OVERLOAD_LEVEL numbers as they stand. Added as ints, fifteen
  // large ones overflow (a sanitizer stops the child then; a plain build wraps to a low score): the sum
  // runs in a child so that either way this case fails by its assertion.
  struct Case {
    int day;
    int sum;
  };
  constexpr Case kCases[] = {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MAX / 15, INT_MAX / 15 * 15}, {-3, -45}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.day);
    int days[ROOT_WRITE_WINDOW];
    for (int &d : days) d = c.day;
    EXPECT_EXIT(_exit(SumAbnormalArray(days) == c.sum ? 0 : 1), ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(TotalWriteTest, DiskWithoutThresholdsGetsNoPolicy) {
  Total(1000, "M100");
  EXPECT_EQ(-15.0, TotalWriteThreshold("/dev/sda"));
  EXPECT_EQ(-1, ExecutePolicy("/dev/sda", "ESN1", 99, 1e9));
  EXPECT_EQ(0, AbnormalValue(1e12, "/dev/sda"));
  EXPECT_EQ(0, AlarmsHandedOver());
}

TEST_F(TotalWriteTest, ANewDiskKeepsItsClearedHistoryWhenACycleRanAcrossTheChange) {
  // The life-check thread refreshes the disk list too: here the serial changes while this cycle's alarm
  // script runs. The cycle's amounts belong to the disk that left, not to the new one.
  TotalWriteCycle();
  ASSERT_EQ(1000.0, g_smartInfo[0].priviousTotalWrite);
  HeldAlarmCall alarm(root_);
  ASSERT_TRUE(alarm.ready());
  Total(1000 + 400000);  // over the 15-day limit: Policy1 hands an alarm over
  std::thread cycle(TotalWriteCycle);
  bool held = alarm.WaitHeld();
  SetReply(root_, "getM2DiskCheckInfo", "result=0;value=/dev/sda@ESN9\n");
  EXPECT_EQ(0, UpdateRootDiskInfo());
  EXPECT_TRUE(alarm.Release());
  cycle.join();
  ASSERT_TRUE(held);
  EXPECT_EQ(1, AlarmsHandedOver());
  EXPECT_STREQ("ESN9", g_smartInfo[0].diskEsn);
  EXPECT_EQ(0.0, g_smartInfo[0].priviousTotalWrite);
  EXPECT_EQ(0, g_smartInfo[0].totalWriteIndex);
  EXPECT_EQ(0, SumAbnormalArray(g_smartInfo[0].abnormalArray));
}

}  // namespace
