// The watch lists against process lists: a restarted OSD, a new disk, a shared device path, SSD, HDD
// and empty pool serials, too many pids or disks, and the cache devices behind the OSD disks.
#include "report/stat_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/stat_test_support.h"

namespace {

using stat_test::StatFixture;

process_s Proc(const char *name, int pid, const char *para = "", const char *path = "", int status = 0) {
  process_s p{};
  snprintf(p.name, sizeof p.name, "%s", name);
  p.pid = pid;
  p.status = status;
  snprintf(p.para, sizeof p.para, "%s", para);
  snprintf(p.path, sizeof p.path, "%s", path);
  return p;
}

class StatWatch : public StatFixture {
 protected:
  void SetUp() override {
    StatFixture::SetUp();
    Write("/opt/kelvane/agent/conf/norvane_cluster_info", "[NORVANE_CLUSTER_INFO]\nosd_pool_list=3@7\n");
    Pool(3, {"SSDCARD1"});
    Pool(7, {});
  }
  static void Pool(nrv_u16 id, std::vector<const char *> serials) {
    auto p = std::make_unique<storage_param>();
    p->pool_param.poolId = id;
    p->pool_param.ssd_media_num = static_cast<nrv_u32>(serials.size());
    for (size_t i = 0; i < serials.size(); ++i) {
      snprintf(p->pool_param.ssd_esns[i].card_sn, POOL_SSD_ESN_LEN, "%s", serials[i]);
    }
    ASSERT_EQ(0, save_pool_storage_info_2_mem(p.get()));
  }
  // One refresh over a list: {pid list changed, disk list changed} as the refresh reports them.
  static std::pair<bool, bool> Refresh(const std::vector<process_s> &list) {
    bool pids = compare_stat_topinfo(list.data(), list.size()) != 0;
    if (pids) {
      EXPECT_EQ(0, coverage_stat_toppid(list.data(), list.size()));
    }
    bool disks = compare_stat_ioinfo(list.data(), list.size()) != 0;
    if (disks) {
      EXPECT_EQ(0, coverage_stat_iodev(list.data(), list.size()));
    }
    return {pids, disks};
  }
  static std::vector<std::string> Disks() {
    std::vector<std::string> out;
    const agent_stat_comm_list &l = g_stat_comm_list;
    for (int i = 0; i < l.include_cache_io_num; ++i) {
      out.push_back(std::string(l.io_dev_list[i].device_name) + "=" + l.io_dev_list[i].sn);
    }
    return out;
  }
};

TEST_F(StatWatch, ChangesOfProcessesAndDisks) {
  const std::vector<process_s> start = {Proc("OSD", 100, "SSDCARD1-0001", "/dev/sdb"), Proc("VBS", 50),
                                        Proc("OSD", 101, "HDDSERIAL9", "/dev/sdc"),
                                        Proc("OSD", 0, "STOPPED", "/dev/sdx"),  // not running
                                        Proc("MDC", 60, "", "", 1)};            // not running
  EXPECT_EQ(std::make_pair(true, true), Refresh(start));
  EXPECT_EQ(3, g_stat_comm_list.top_num);
  EXPECT_EQ(50, g_stat_comm_list.top_pid_list[0]);
  EXPECT_EQ(101, g_stat_comm_list.top_pid_list[2]);
  // The SSD OSD is watched under the pool's card serial, the HDD OSD under its own parameter.
  EXPECT_EQ((std::vector<std::string>{"/dev/sdb=SSDCARD1", "/dev/sdc=HDDSERIAL9"}), Disks());
  EXPECT_EQ(std::make_pair(false, false), Refresh(start));

  struct Case {
    const char *name;
    std::vector<process_s> list;
    std::pair<bool, bool> changed;
    std::vector<std::string> disks;
  } cases[] = {
      {"a restarted OSD: new pid, same disk",
       {Proc("OSD", 200, "SSDCARD1-0001", "/dev/sdb"), Proc("VBS", 50), Proc("OSD", 101, "HDDSERIAL9", "/dev/sdc")},
       {true, false}, {"/dev/sdb=SSDCARD1", "/dev/sdc=HDDSERIAL9"}},
      {"a new OSD on a new disk",
       {Proc("OSD", 200, "SSDCARD1-0001", "/dev/sdb"), Proc("VBS", 50), Proc("OSD", 101, "HDDSERIAL9", "/dev/sdc"),
        Proc("OSD", 300, "HDDSERIAL5", "/dev/sdd")},
       {true, true}, {"/dev/sdb=SSDCARD1", "/dev/sdc=HDDSERIAL9", "/dev/sdd=HDDSERIAL5"}},
      {"two OSDs on one device path give one disk",
       {Proc("OSD", 200, "SSDCARD1-0001", "/dev/sdb"), Proc("OSD", 201, "SSDCARD1-0002", "/dev/sdb")},
       {true, true}, {"/dev/sdb=SSDCARD1"}},
      {"the same processes, a disk under another serial",
       {Proc("OSD", 200, "OTHER", "/dev/sdb"), Proc("OSD", 201, "SSDCARD1-0002", "/dev/sdb")},
       {false, true}, {"/dev/sdb=OTHER"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_stat_comm_list.disk_change_flag = 0;
    EXPECT_EQ(c.changed, Refresh(c.list));
    EXPECT_EQ(c.disks, Disks());
  }
}

TEST_F(StatWatch, RealSerialRules) {
  storage_param pool{};
  pool.pool_param.ssd_media_num = 2;
  snprintf(pool.pool_param.ssd_esns[0].card_sn, POOL_SSD_ESN_LEN, "SSDA");
  snprintf(pool.pool_param.ssd_esns[1].card_sn, POOL_SSD_ESN_LEN, "SSDB");
  struct Case {
    const char *para;
    int rc;
    const char *real;
  } cases[] = {{"SSDB-7", 1, "SSDB"}, {"HDD1", 2, "HDD1"}, {"SSD", 2, "SSD"}};
  for (const Case &c : cases) {
    char real[64] = {0};
    EXPECT_EQ(c.rc, agent_get_real_esn_from_pool_info(&pool, c.para, real, sizeof real)) << c.para;
    EXPECT_STREQ(c.real, real);
  }
  // An empty pool serial matches every parameter, as the pool list gives it.
  snprintf(pool.pool_param.ssd_esns[0].card_sn, POOL_SSD_ESN_LEN, "%s", "");
  char real[64] = {0};
  EXPECT_EQ(1, agent_get_real_esn_from_pool_info(&pool, "HDD1", real, sizeof real));
  EXPECT_STREQ("", real);
  EXPECT_EQ(-1, agent_get_real_esn_from_pool_info(nullptr, "HDD1", real, sizeof real));
  // Without the OSD pool list no serial can be found: the disk is not watched.
  Write("/opt/kelvane/agent/conf/norvane_cluster_info", "[NORVANE_CLUSTER_INFO]\n");
  EXPECT_EQ(-1, get_real_esn("HDD1", real, sizeof real));
  std::vector<process_s> list = {Proc("OSD", 5, "HDD1", "/dev/sdb")};
  EXPECT_EQ(1, compare_stat_ioinfo(list.data(), list.size()));
  EXPECT_EQ(0, coverage_stat_iodev(list.data(), list.size()));
  EXPECT_EQ(0, g_stat_comm_list.io_num);
}

TEST_F(StatWatch, TooManyPidsOrDisksLeaveTheListEmpty) {
  std::vector<process_s> pids;
  for (int i = 0; i < 128; ++i) pids.push_back(Proc("VBS", 1000 + i));
  EXPECT_EQ(0, coverage_stat_toppid(pids.data(), pids.size()));
  EXPECT_EQ(128, g_stat_comm_list.top_num);
  for (const process_s &last : {Proc("VBS", 5000), Proc("VBS", 0, "", "", 1)}) {  // 129 running; 128 and a stopped
    std::vector<process_s> more = pids;
    more.push_back(last);
    EXPECT_EQ(1, coverage_stat_toppid(more.data(), more.size()));
    EXPECT_EQ(0, g_stat_comm_list.top_num);
    EXPECT_EQ(1, compare_stat_topinfo(more.data(), more.size()));  // fails again next cycle
  }
  std::vector<process_s> osds;
  for (int i = 0; i < STAT_IO_DEV_MAX + 1; ++i) {
    osds.push_back(Proc("OSD", 10 + i, "HDD", ("/dev/d" + std::to_string(i)).c_str()));
  }
  EXPECT_EQ(1, coverage_stat_iodev(osds.data(), osds.size()));
  EXPECT_EQ(0, g_stat_comm_list.io_num);
  EXPECT_EQ(0, g_stat_comm_list.include_cache_io_num);
}

TEST_F(StatWatch, RefreshAppendsCacheDevicesWhileTheListHasRoom) {
  AddReply("norvane_agent_handle.sh stat_operate?get_cache_disk_info result=0;value=nvme0n1=CACHE1@@nvme1n1=CACHE2@bad;");
  std::vector<process_s> list = {Proc("OSD", 100, "HDD1", "/dev/sdb")};
  stat_test::ClearState();
  // Through the supervision lists: none here, so the refresh changes nothing.
  EXPECT_EQ(0, update_agent_stat());
  EXPECT_EQ(0, g_bchanged);
  ASSERT_EQ(0, coverage_stat_iodev(list.data(), list.size()));
  update_cache_dev_info();
  EXPECT_EQ((std::vector<std::string>{"/dev/sdb=HDD1", "nvme0n1=CACHE1", "nvme1n1=CACHE2"}), Disks());
  EXPECT_EQ(1, g_stat_comm_list.io_num);
  // A failed script: the OSD disks alone.
  AddReply("norvane_agent_handle.sh stat_operate?get_cache_disk_info result=1;value=failed;");
  update_cache_dev_info();
  EXPECT_EQ((std::vector<std::string>{"/dev/sdb=HDD1"}), Disks());
  // A full list of OSD disks: the cache devices find no room.
  AddReply("norvane_agent_handle.sh stat_operate?get_cache_disk_info result=0;value=c0=S0@c1=S1;");
  std::vector<process_s> full;
  for (int i = 0; i < STAT_IO_DEV_MAX - 1; ++i) full.push_back(Proc("OSD", 10 + i, "HDD", ("/dev/d" + std::to_string(i)).c_str()));
  ASSERT_EQ(0, coverage_stat_iodev(full.data(), full.size()));
  update_cache_dev_info();
  EXPECT_EQ(STAT_IO_DEV_MAX, g_stat_comm_list.include_cache_io_num);
  EXPECT_EQ("c0=S0", Disks().back());
}

}  // namespace
