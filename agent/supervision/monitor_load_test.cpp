#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/oru_sys_val.h"
#include "dido/media_table.h"
#include "fml/fml.h"
#include "monitor_file.h"
#include "monitor_load.h"
#include "process_monitor.h"
#include "storage_pool.h"
#include "supervision_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using supervision_test::SupervisionTest;

class MonitorLoad : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    init_refresh_osd_process(NO_POOL_ID);
  }
  void TearDown() override {
    init_refresh_osd_process(NO_POOL_ID);
    SupervisionTest::TearDown();
  }
  static void DefaultReplies() { oru_test::WriteFile(root_->Path("/replies"), default_replies_); }
  static int Waiting() {
    PthreadLock lock(&g_refresh_osd_list_mutex);
    return g_wait_refresh_osd.refresh_num;
  }
  static wait_osd_process_t Entry(int i) {
    PthreadLock lock(&g_refresh_osd_list_mutex);
    return g_wait_refresh_osd.proc_refresh_list[i];
  }
};

TEST_F(MonitorLoad, CountBounds) {
  const struct {
    const char *count_line;  // null: no count key
    int result;
  } cases[] = {{"vfs_num=0", 0}, {"vfs_num=513", -1}, {"vfs_num=-1", -1}, {"vfs_num=x", -1}, {nullptr, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.count_line == nullptr ? "absent" : c.count_line);
    SetFile(std::string("[VFS_PROCESS]\nvfs_1_is_monitor=True\nvfs_1_para=2\n") +
            (c.count_line == nullptr ? "" : std::string(c.count_line) + "\n"));
    EXPECT_EQ(refresh_multi_process_to_memory("VFS_PROCESS", "VFS", "vfs", NO_POOL_ID, 0), c.result);
    EXPECT_EQ(process_monitor_lists_is_empty(), 1);
  }
  EXPECT_EQ(refresh_multi_process_to_memory(nullptr, "VFS", "vfs", NO_POOL_ID, 0), DA_ERR_PARA);
}

TEST_F(MonitorLoad, IndexedEntriesOfOneType) {
  SetFile(
      "[VFS_PROCESS]\n"
      "vfs_4_is_monitor=True\n"   // no para key: VFS needs one, nothing is added
      "vfs_3_para=3\n"            // no is_monitor key: skipped
      "vfs_2_is_monitor=False\nvfs_2_para=2\n"
      "vfs_1_is_monitor=True\nvfs_1_para=1\n"
      "vfs_num=4\nprocess_name=VFS\n");
  EXPECT_EQ(refresh_multi_process_to_memory("VFS_PROCESS", "VFS", "vfs", NO_POOL_ID, 1), 0);
  process_node_s *node = nullptr;
  EXPECT_EQ(check_process_in_memory("VFS", "1", &node), 0);
  EXPECT_EQ(node->process.need_start_flag, 1);
  for (const char *para : {"2", "3", ""}) {
    EXPECT_NE(check_process_in_memory("VFS", para, &node), 0) << para;
  }
}

TEST_F(MonitorLoad, OsdEntriesKeepTheirHealthInTheRetryList) {
  // This build knows no storage pool, so every OSD waits in the retry list with its health fields.
  SetFile(
      "[OSD_PROCESS]\n"
      "osd_3_3_is_monitor=True\nosd_3_3_para=C3\nosd_3_3_vnode_id=9\n"
      "osd_3_2_is_monitor=False\nosd_3_2_para=B2\nosd_3_2_out_reason=-160024\nosd_3_2_vnode_id=8\n"
      "osd_3_1_is_monitor=False\nosd_3_1_para=A1\nosd_3_1_out_reason=0\n"
      "osd_3_num=3\nprocess_name=OSD\n\n"
      "[OPPOSITE_OSD_PROCESS]\nopposite_osd_3_1_para=C3\nopposite_osd_3_num=1\n");
  EXPECT_EQ(refresh_multi_process_to_memory("OSD_PROCESS", "OSD", "osd", 3, 0), 0);
  ASSERT_EQ(Waiting(), 2);  // A1: removed without fault, not loaded
  const struct {
    const char *para;
    int is_monitor;
    int out_reason;
    nrv_u16 vnode_id;
    nrv_u16 add_flag;
  } expected[] = {{"B2", 1, -160024, 8, 0}, {"C3", 0, 0, 9, ASYNC_ADD_FLAG_TAKE_OVER}};
  for (int i = 0; i < 2; ++i) {
    wait_osd_process_t e = Entry(i);
    SCOPED_TRACE(e.proc_para);
    EXPECT_STREQ(e.proc_name, "OSD");
    EXPECT_STREQ(e.proc_para, expected[i].para);
    EXPECT_EQ(e.poolId, 3);
    EXPECT_EQ(e.osd_healthy.is_monitor, expected[i].is_monitor);
    EXPECT_EQ(e.osd_healthy.out_reason, expected[i].out_reason);
    EXPECT_EQ(e.osd_healthy.vnode_id, expected[i].vnode_id);
    EXPECT_EQ(e.osd_healthy.add_flag, expected[i].add_flag);
  }
}

TEST_F(MonitorLoad, TakeOverFlagFromThePeerSide) {
  const struct {
    const char *file;
    int result;
    nrv_u16 flag;
  } cases[] = {
      {"", 0, 0},
      {"[OPPOSITE_OSD_PROCESS]\nopposite_osd_3_2_para=A1\nopposite_osd_3_1_para=X\nopposite_osd_3_num=2\n", 0, 1},
      {"[OPPOSITE_OSD_PROCESS]\nopposite_osd_4_1_para=A1\nopposite_osd_4_num=1\n", 0, 0},  // other pool
      {"[OPPOSITE_OSD_PROCESS]\nopposite_osd_3_num=0\n", -1, 0},
      {"[OPPOSITE_OSD_PROCESS]\nopposite_osd_3_num=513\n", -1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    SetFile(c.file);
    nrv_u16 flag = 0;
    EXPECT_EQ(get_osd_add_flag_from_file(3, "A1", &flag), c.result);
    EXPECT_EQ(flag, c.flag);
  }
}

TEST_F(MonitorLoad, RetryListHoldsSixtyFourAndDropsByPool) {
  osd_process_healthy h{};
  for (int i = 0; i < MAX_REFRESH_OSD_NUM; ++i) {
    ASSERT_EQ(add_refresh_osd_process("OSD", static_cast<nrv_u16>(i % 2 == 0 ? 5 : 3), ("SN" + std::to_string(i)).c_str(), &h), 0);
  }
  EXPECT_EQ(add_refresh_osd_process("OSD", 3, "SN64", &h), 1);
  EXPECT_EQ(Waiting(), MAX_REFRESH_OSD_NUM);
  init_refresh_osd_process(NO_POOL_ID);
  EXPECT_EQ(Waiting(), 0);

  for (nrv_u16 pool : {5, 3, 5}) ASSERT_EQ(add_refresh_osd_process("OSD", pool, ("P" + std::to_string(pool)).c_str(), &h), 0);
  init_refresh_osd_process(5);
  ASSERT_EQ(Waiting(), 1);
  EXPECT_EQ(Entry(0).poolId, 3);
}

TEST_F(MonitorLoad, FailedRetryAsksTheMdc) {
  ASSERT_EQ(add_monitor_process_to_file("OSD", "A1", 3, "", 7, 1), 0);
  ASSERT_EQ(modify_monitor_process_from_file("OSD", "A1", "out_reason", -160024, 3), 0);
  osd_process_healthy h{0, -160024, 0, 7, 0};
  for (const char *sn : {"A1", "B2", "C3"}) ASSERT_EQ(add_refresh_osd_process("OSD", 3, sn, &h), 0);
  AddReply("norvane_agent_handle.sh check_osd_from_mdc?3?A1 result=2;value=removed;");  // removed by the MDC
  AddReply("norvane_agent_handle.sh check_osd_from_mdc?3?B2 result=1;value=unreachable;");  // MDC unreachable
  AddReply("norvane_agent_handle.sh check_osd_from_mdc?3?C3 result=0;value=found;");  // still the MDC's
  ClearCalls();
  do_refresh_osd_process_to_mem();
  ASSERT_EQ(Waiting(), 2);
  EXPECT_STREQ(Entry(0).proc_para, "B2");
  EXPECT_STREQ(Entry(1).proc_para, "C3");
  EXPECT_NE(File().find("osd_3_1_is_monitor=False"), std::string::npos);
  EXPECT_NE(File().find("osd_3_1_out_reason=0"), std::string::npos);
  EXPECT_NE(Calls().find("norvane_agent_handle.sh [check_osd_from_mdc] [3] [A1]\n"), std::string::npos);
}

// An entry the MDC still has, whose disk this node does not see, raises the disk-missing alarm with the
// MDC's slot, or for an SSD-card pool the card's physical number and its own serial; it stays.
TEST_F(MonitorLoad, RetryEntryTheMdcStillHasRaisesTheDiskAlarm) {
  struct Case {
    const char *what;
    nrv_u8 pool_type;  // 0: pool unknown
    const char *para;
    const char *phy_reply;
    const char *location;  // null: no alarm
  };
  const Case cases[] = {
      {"HDD pool", DIDO_MEDIA_TYPE_SATA_HDD, "C3", nullptr, "location=\"127.0.0.2;8;C3\""},
      {"SSD-card pool", 1, "S1_64", "result=0;value=disk_sn=S1@phy_no=4@slot_no=64@start_location=0@len=100;",
       "location=\"127.0.0.2;4;S1\""},
      {"SSD-card pool, no physical number", 1, "S1_64", "result=1;value=failed;", nullptr},
      {"pool unknown", 0, "C3", nullptr, nullptr},
  };
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
  g_agent_sys_val.manager_ip_family = 0;
  mkdir(root_->Path("/var").c_str(), 0755);
  mkdir(root_->Path("/var/log").c_str(), 0755);
  nrv_test::WriteMediaTable(root_->root(), {{"sdb", "E1", DIDO_MEDIA_TYPE_SATA_HDD, 1}});
  osd_process_healthy h{0, 0, 0, 7, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    init_refresh_osd_process(NO_POOL_ID);
    clear_all_pool_storage_info();
    if (c.pool_type != 0) {
      storage_param pool{};
      pool.pool_param.poolId = 3;
      pool.pool_param.stoarge_type = c.pool_type;
      ASSERT_EQ(save_pool_storage_info_2_mem(&pool), 0);
    }
    DefaultReplies();
    AddReply(std::string("norvane_agent_handle.sh check_osd_from_mdc?3?") + c.para + " result=0;value=" + c.para +
             "@1@1@1@8@192.0.2.5@192.0.2.6@10000@;");
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_storage_ip_and_type result=0;value=198.51.100.1=4;");
    if (c.phy_reply != nullptr) AddReply(std::string("norvane_agent_handle.sh get_ssd_disk_info* ") + c.phy_reply);
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    ASSERT_EQ(add_refresh_osd_process("OSD", 3, c.para, &h), 0);
    do_refresh_osd_process_to_mem();
    EXPECT_EQ(Waiting(), 1);
    std::string journal = oru_test::ReadFile(root_->Path(FML_ALARM_JOURNAL));
    if (c.location == nullptr) {
      EXPECT_EQ(journal.find("id=0xF000A0134"), std::string::npos) << journal;
    } else {
      EXPECT_NE(journal.find("id=0xF000A0134"), std::string::npos) << journal << Calls();
      EXPECT_NE(journal.find(c.location), std::string::npos) << journal;
    }
  }
  clear_all_pool_storage_info();
  g_agent_sys_val.node_manager_ip[0] = '\0';
}

TEST_F(MonitorLoad, SsdCardPhysicalNumber) {
  const struct {
    const char *reply;
    int result;
  } cases[] = {
      {"result=0;value=disk_sn=SN_01@phy_no=4@slot_no=64@start_location=0@len=100;", 4},
      {"result=0;value=disk_sn=SN_01@phy_no=4@slot_no=64@start_location=0;", 1},
      {"result=1;value=failed;", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    AddReply(std::string("norvane_agent_handle.sh get_ssd_disk_info* ") + c.reply);
    EXPECT_EQ(get_ssd_phy_no_from_conf("SN_01"), c.result);
  }
}

}  // namespace
