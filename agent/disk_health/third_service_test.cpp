#include "disk_health/third_service.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "disk/disk_records.h"

namespace {

using nrv_test::MediaRow;

class ThirdService : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    static const int locks = InitUvoMetadiskInfo();
    ASSERT_EQ(locks, 0);
    saved_ = g_agent_sys_val;
    g_agent_sys_val.zk_disk_check_interval = 20;
    g_node_role_is_compute = false;
    nrv_test::WriteMediaTable(root_.root(), {{"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512, 0, 1000},
                                             {"sdc", "ZK-ESN", DIDO_MEDIA_TYPE_SATA_SSD, 3, 512, 0, 1000}});
    ASSERT_TRUE(dido_.Start());
    root_.Write("/opt/kelvane/agent/conf/zk_slot_info", "zk_slot=3\nzk_esn=ZK-ESN\n", 0644);
    SetZkSubhealthCheckSwitch(true);
    ClearCalls();
  }
  void TearDown() override {
    dido_.Stop();
    g_ds_need_resume_zk = false;
    g_ds_need_resume_daz_ccdb = false;
    SetZkSubhealthCheckSwitch(false);
    g_agent_sys_val = saved_;
    rtc_test::Fixture::TearDown();
  }
  // The owners' notifications in order.
  std::string Notifications() const {
    std::istringstream in(root_.Calls());
    std::string line, out;
    while (std::getline(in, line)) {
      if (line.rfind("zkHandle.sh ", 0) == 0 || line.rfind("subhealth.sh ", 0) == 0) out += line + "\n";
    }
    return out;
  }
  agent_sys_val saved_{};
  nrv_test::StandInDido dido_{root_.root()};
};

std::string Resumes(const std::string &script) {
  std::string out;
  for (int type : {5, 2, 3, 1, 6, 4, 8}) {
    out += script + " [disk_stat_notify] [" + std::to_string(type) + "] [1] [-1] [unknown] [unknown]\n";
  }
  return out;
}

TEST_F(ThirdService, OneCycleResumesThenChecksInOrder) {
  root_.Write("/replies",
              "norvane_agent_handle.sh get_zk_dev_name* result=0;value=sdc;\n"
              "subhealth.sh * result=1;value=down;\n",
              0644);
  g_ds_need_resume_zk = true;
  g_ds_need_resume_daz_ccdb = true;
  ThirdServiceState st;
  st.count = 60;
  agent_third_service_cycle(&st);
  // The ZooKeeper resume went out whole; the DAZ CCDB one failed and stays due. Then the ZooKeeper
  // disk, present and healthy in the list, is checked: nothing more to report after the resume.
  EXPECT_EQ(Notifications(), Resumes("zkHandle.sh") + Resumes("subhealth.sh"));
  EXPECT_FALSE(g_ds_need_resume_zk);
  EXPECT_TRUE(g_ds_need_resume_daz_ccdb);
  for (int slot : {0, 1, 2, 3, 4, 6, 7}) EXPECT_EQ(st.notify_zk[slot], 1) << slot;
  EXPECT_EQ(st.notify_zk[DS_DISK_RAID_DOWN_GRADE], -1);

  ClearCalls();
  root_.Write("/replies", "norvane_agent_handle.sh get_zk_dev_name* result=0;value=sdc;\n", 0644);
  st.count = 61;
  agent_third_service_cycle(&st);
  EXPECT_EQ(Notifications(), Resumes("subhealth.sh"));
  EXPECT_FALSE(g_ds_need_resume_daz_ccdb);
}

TEST_F(ThirdService, ComputeNodesOnlyWatchTheSdiEndpoint) {
  g_node_role_is_compute = true;
  g_ds_need_resume_zk = true;
  ThirdServiceState st;
  st.count = 60;
  agent_third_service_cycle(&st);
  EXPECT_EQ(Notifications(), "");
  EXPECT_TRUE(g_ds_need_resume_zk);
  g_node_role_is_compute = false;
}

TEST(RaidPeriod, EveryThreeHundredCyclesOnOneHardwareRaidDisk) {
  int counter = 299;
  int flags[DS_NOTIFY_FLAG_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1};
  RaidPeriodCheck(&counter, 1, 0, flags);
  EXPECT_EQ(counter, 300);
  RaidPeriodCheck(&counter, 2, 0, flags);  // two disks: waits
  EXPECT_EQ(counter, 300);
  RaidPeriodCheck(&counter, 1, 1, flags);  // software RAID: waits
  EXPECT_EQ(counter, 300);
}

}  // namespace
