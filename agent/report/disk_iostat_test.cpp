// The watched disks' values from collector files laid as fixtures: the last block of each file, the
// SPDK fallback, the short form's await file, the sanity limits ending the walk, and the host checks.
#include "report/disk_iostat.h"

#include <gtest/gtest.h>

#include <string>

#include "report/stat_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using stat_test::StatFixture;

class DiskIostat : public StatFixture {
 protected:
  // Watches the named disks (OSD disks, no cache devices).
  static void Watch(std::initializer_list<const char *> paths) {
    agent_stat_comm_list &l = g_stat_comm_list;
    int i = 0;
    for (const char *p : paths) snprintf(l.io_dev_list[i++].device_name, 32, "%s", p);
    l.io_num = l.include_cache_io_num = static_cast<nrv_u16>(i);
  }
  static const device_path &Disk(int i) { return g_stat_comm_list.io_dev_list[i]; }
  static std::string Classic(const std::string &dev, double r_iops, double await) {
    return dev + " 0.00 0.00 " + std::to_string(r_iops) + " 20.00 400.00 800.00 0 0 " + std::to_string(await) +
           " 1.00 3.00 0 55.00\n";
  }
};

TEST_F(DiskIostat, LastBlockOfEachFileAndTheSpdkFallback) {
  Write(STAT_IOSTAT_FILE, "avg-cpu: 1\nDevice: r/s\n" + Classic("sdb", 1, 1) + "avg-cpu: 2\n" + Classic("sdb", 2, 1) +
                              "avg-cpu: 3\n" + Classic("sdba", 99, 1) + Classic("sdb", 10, 2.5) + Classic("sdc", 30, 1));
  Write(STAT_SPDK_IOSTAT_FILE, "Device: x\nnvme0n1 9 9 9 9 0 0 9 9 9 0 9\nDevice: y\nnvme0n1 1 2 3 4 0 0 1500 2000 1 0 77\n");
  Watch({"/dev/sdb", "/dev/sdc", "/dev/nvme0n1", "/dev/sdq"});
  ASSERT_EQ(0, get_agent_disk_iostat());
  // sdb is found in the line of sdba, which comes first in the last block.
  EXPECT_EQ(99, Disk(0).r_iops);
  EXPECT_EQ(30, Disk(1).r_iops);
  EXPECT_EQ(50, Disk(1).iops);
  EXPECT_EQ(1, Disk(2).r_iops);
  EXPECT_EQ(2, Disk(2).r_await);
  EXPECT_EQ(2, Disk(2).w_await);
  EXPECT_EQ(1, Disk(2).await);
  EXPECT_EQ(77, Disk(2).util);
  EXPECT_EQ(0, Disk(3).r_iops);  // in neither file: keeps its values
  // One collector check for the whole walk.
  EXPECT_EQ(1u, CallsWith("check_stat_process_is_exist"));
}

TEST_F(DiskIostat, ClassicLineValues) {
  Write(STAT_IOSTAT_FILE, "avg-cpu\nsdb 0.00 1.00 10.00 20.00 400.00 800.00 0 0 2.50 1.00 3.00 0 55.00\n");
  Watch({"/dev/sdb"});
  ASSERT_EQ(0, get_agent_disk_iostat());
  const device_path &d = Disk(0);
  const double got[] = {d.r_iops, d.w_iops, d.r_mbps, d.w_mbps, d.await, d.r_await, d.w_await,
                        d.util,   d.iops,   d.mbps,   d.r_avg_size, d.w_avg_size};
  const double want[] = {10, 20, 400, 800, 2.5, 1, 3, 55, 30, 1200, 40, 40};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(want[i], got[i]) << i;
}

TEST_F(DiskIostat, ShortFormTakesTheAwaitFile) {
  g_iostat_version_flag = true;
  Write(STAT_IOSTAT_FILE, "avg-cpu\nsdb 11 12 13 14 0 0 0 0 20 21 0 0 0 0 66\n");
  Write(STAT_IOSTAT_AWAIT_FILE, "avg-cpu\nsdb 1 1 1 7.5\navg-cpu\nsdb 1 1 1 8.5\n");
  Watch({"/dev/sdb"});
  ASSERT_EQ(0, get_agent_disk_iostat());
  EXPECT_EQ(8.5, Disk(0).await);
  EXPECT_EQ(20, Disk(0).r_await);
  // Without the await file the disk keeps its values.
  Write(STAT_IOSTAT_AWAIT_FILE, "");
  Write(STAT_IOSTAT_FILE, "avg-cpu\nsdb 99 12 13 14 0 0 0 0 20 21 0 0 0 0 66\n");
  ASSERT_EQ(0, get_agent_disk_iostat());
  EXPECT_EQ(11, Disk(0).r_iops);
}

TEST_F(DiskIostat, SanityLimitsEndTheWalk) {
  struct Case {
    double r_iops, w_iops, r_mbps, w_mbps, await;
    int invalid;
  } limits[] = {
      {5000000, 0, 0, 0, 0, 1}, {4999999.9, 0, 0, 0, 0, 0}, {0, 5000000, 0, 0, 0, 1},
      {0, 0, 5242880, 0, 0, 1}, {0, 0, 0, 5242879, 0, 0},   {0, 0, 0, 0, 30000, 1},
      {0, 0, 0, 0, 29999, 0},
  };
  for (const Case &c : limits) {
    EXPECT_EQ(c.invalid, judge_iostat_value_valid(c.r_iops, c.w_iops, c.r_mbps, c.w_mbps, c.await))
        << c.r_iops << " " << c.w_iops << " " << c.r_mbps << " " << c.w_mbps << " " << c.await;
  }
  Write(STAT_IOSTAT_FILE, "avg-cpu\n" + Classic("sdb", 10, 1) + Classic("sdc", 5000000, 1) + Classic("sdd", 30, 1));
  Watch({"/dev/sdb", "/dev/sdc", "/dev/sdd"});
  EXPECT_EQ(DA_ERR_INNER_ERROR, get_agent_disk_iostat());
  EXPECT_EQ(10, Disk(0).r_iops);
  EXPECT_EQ(0, Disk(1).r_iops);
  EXPECT_EQ(0, Disk(2).r_iops);  // after the invalid disk: not updated this cycle
}

TEST_F(DiskIostat, StoppedCollectorOrEmptyNameReadsNothing) {
  Write(STAT_IOSTAT_FILE, "avg-cpu\n" + Classic("sdb", 10, 1));
  AddReply("norvane_agent_handle.sh stat_operate?check_stat_process_is_exist?* result=0;value=0;");
  disk_stat_info v{};
  EXPECT_EQ(1, get_disk_iostat("/dev/sdb", &v));
  EXPECT_NE(std::string::npos, Calls().find("[check_stat_process_is_exist] [io_stat]")) << Calls();
  AddReply("norvane_agent_handle.sh stat_operate?check_stat_process_is_exist?* result=0;value=1;");
  EXPECT_EQ(1, get_disk_iostat("/dev/", &v));
  EXPECT_EQ(0, get_disk_iostat("sdb", &v));
  EXPECT_EQ(10, v.r_iops);
}

TEST_F(DiskIostat, LastBlockOfALargeFileIsReadFromItsEnd) {
  std::string block = "avg-cpu\n" + Classic("sdb", 1, 1);
  std::string text;
  while (text.size() < 300 * 1024) text += block;
  text += "avg-cpu\n" + Classic("sdb", 42, 1);
  Write(STAT_IOSTAT_FILE, text);
  std::string tail;
  ASSERT_EQ(0, stat_read_last_block(Path(STAT_IOSTAT_FILE).c_str(), "avg-cpu", &tail));
  EXPECT_EQ("avg-cpu\n" + Classic("sdb", 42, 1), tail);
  // A file without the header anywhere: nothing.
  Write(STAT_IOSTAT_FILE, std::string(200 * 1024, 'x'));
  EXPECT_EQ(1, stat_read_last_block(Path(STAT_IOSTAT_FILE).c_str(), "avg-cpu", &tail));
  EXPECT_EQ(1, stat_read_last_block(Path("/nowhere").c_str(), "avg-cpu", &tail));
}

TEST_F(DiskIostat, HostChecksPickTheLayout) {
  struct Case {
    const char *os, *version;
    bool above, short_form;
  } cases[] = {
      {"result=0;value=1;", "result=0;value=1;", true, true},
      {"result=0;value=0;", "result=0;value=1 ;", false, false},
      {"result=0;value=2;", "result=0;value=10;", false, false},
      {"result=0;value=x;", "result=1;value=fail;", false, false},
      {"result=1;value=1;", "result=0;value=1;", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.os) + " " + c.version);
    AddReply(std::string("norvane_agent_handle.sh IsOstrinVerAboveV2R9 ") + c.os);
    AddReply(std::string("norvane_agent_handle.sh stat_operate?check_iostat_version ") + c.version);
    g_isOstrinVerAboveV2r9 = !c.above;
    g_iostat_version_flag = !c.short_form;
    init_ostrinosv2r9_version();
    init_iostat_version_flag();
    EXPECT_EQ(c.above, g_isOstrinVerAboveV2r9);
    EXPECT_EQ(c.short_form, g_iostat_version_flag);
  }
}

}  // namespace
