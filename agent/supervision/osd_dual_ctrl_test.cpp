// Dual-controller OSD start and stop from agentMonitor fixtures, through the stand-in scripts and the
// sandboxed media table; the 10-s settle wait runs on the virtual wait clock.
#include "osd_dual_ctrl.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "dido/media_table.h"
#include "disk/dido_usr.h"
#include "storage_pool.h"
#include "supervision_test_support.h"
#include "utility/nrv_clock.h"

namespace {

using supervision_test::Count;
using supervision_test::SupervisionTest;

struct Disk {
  const char *name;
  const char *esn;
  uint32_t slot;
  uint8_t vnode;
};

class DualCtrlOsd : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    nrv_wait_clock_virtual(true);
    // The sandbox has no DIDO service: one refused connect, not 60 half-second retries per start thread.
    saved_usr_ = dido_usr_limits();
    DidoUsrLimits usr;
    usr.connect_tries = 1;
    usr.retry_wait = [](int, unsigned) {};
    TEST_dido_usr_set_limits(usr);
    clear_all_pool_storage_info();
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    const std::string conf = root_->Path("/opt/kelvane/agent/conf/");
    oru_test::WriteFile(conf + "node_cluster_ip", "node_cluster_ip=192.0.2.1\n");
    oru_test::WriteFile(conf + "node_storage_ip", "node_storage_ip=198.51.100.1\n");
    oru_test::WriteFile(conf + "norvane_cluster_info", "osd_pool_list=1,\n");
    std::filesystem::create_directories(root_->Path("/opt/nubix/oam/public/conf"));
    oru_test::WriteFile(root_->Path("/opt/nubix/oam/public/conf/host_info.ini"), "[DEFAULT]\nhost_id=7\n", 0600);
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    Media({{"sdb", "A-1", 1, 2}, {"sdc", "A-2", 2, 2}, {"sdd", "A-3", 3, 2}, {"sde", "P-1", 11, 4},
           {"sdf", "P-2", 12, 5}});
  }
  void TearDown() override {
    clear_all_pool_storage_info();
    nrv_wait_clock_virtual(false);
    TEST_dido_usr_set_limits(saved_usr_);
    SupervisionTest::TearDown();
  }
  // The media table with each disk's vnode (expander id).
  static void Media(const std::vector<Disk> &disks) {
    std::vector<nrv_test::MediaRow> rows;
    for (const Disk &d : disks) rows.push_back({d.name, d.esn, DIDO_MEDIA_TYPE_SATA_HDD, d.slot});
    nrv_test::WriteMediaTable(root_->root(), rows);
    std::string bytes;
    for (size_t i = 0; i < disks.size(); ++i) {
      dido_media_intf_t rec = nrv_test::MediaRecord(rows[i]);
      rec.expander_id = disks[i].vnode;
      bytes.append(reinterpret_cast<const char *>(&rec), sizeof(rec));
    }
    oru_test::WriteFile(root_->Path("/dev/dido-dm.media"), bytes);
  }
  // The detached threads' calls: awaited until `n` lines hold `what` (bounded).
  static std::string AwaitCalls(const std::string &what, size_t n) {
    std::string calls;
    for (int i = 0; i < 3000; ++i) {
      calls = Calls();
      if (Count(calls, what) >= n) return calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "waited for " << n << " x " << what;
    return calls;
  }
  DidoUsrLimits saved_usr_;
  static std::string OsdConf(nrv_u16 pool) {
    char conf[128] = {0};
    norvane_agent_get_osd_conf(pool, conf, sizeof(conf));
    return conf;
  }
};

// This controller's recovery: three OSDs of one vnode pull that vnode's process once, then three
// instance threads start with the normal flag.
TEST_F(DualCtrlOsd, RecoveryStartsOwnOsdsOneProcessPerVnode) {
  SetFile("[OSD_PROCESS]\nosd_1_num=3\nosd_1_1_para=A-1\nosd_1_2_para=A-2\nosd_1_3_para=A-3\n");
  const unsigned long before = nrv_wait_clock_ms();
  ASSERT_EQ(tavirn_start_osd_server_for_recover(), 0);
  EXPECT_EQ(nrv_wait_clock_ms() - before, 10000u);
  const std::string calls = AwaitCalls("[add_hdd_instance]", 3);
  EXPECT_EQ(Count(calls, "[add_osd] [pull_osd_process] [2] [" + OsdConf(1) + "] [1]"), 1u) << calls;
  EXPECT_LT(calls.find("[pull_osd_process]"), calls.find("[add_hdd_instance]"));
  EXPECT_NE(calls.find("[add_hdd_instance] [A-2] [/dev/sdc] [2] [" + OsdConf(1) +
                       "] [1] [5] [0] [2] [7] [192.0.2.1@192.0.2.1] [198.51.100.1@198.51.100.1]"),
            std::string::npos)
      << calls;
}

// The take-over walks the peer's entries (count and paras), not this controller's, with the take-over
// flag; one process per vnode.
TEST_F(DualCtrlOsd, TakeOverWalksPeerEntries) {
  SetFile("[OSD_PROCESS]\nosd_1_num=3\nosd_1_1_para=A-1\nosd_1_2_para=A-2\nosd_1_3_para=A-3\n"
          "[OPPOSITE_OSD_PROCESS]\nopposite_osd_1_num=2\nopposite_osd_1_1_para=P-1\nopposite_osd_1_2_para=P-2\n");
  ASSERT_EQ(tavirn_start_osd_server_hdd_v51(1), 0);
  const std::string calls = AwaitCalls("[add_hdd_instance]", 2);
  EXPECT_EQ(Count(calls, "[pull_osd_process] [4]"), 1u) << calls;
  EXPECT_EQ(Count(calls, "[pull_osd_process] [5]"), 1u) << calls;
  EXPECT_EQ(Count(calls, "[pull_osd_process] [2]"), 0u) << calls;
  EXPECT_NE(calls.find("[add_hdd_instance] [P-1] [/dev/sde] [11] [" + OsdConf(1) + "] [1] [5] [1] [4] [7]"),
            std::string::npos)
      << calls;
  EXPECT_EQ(Count(calls, "[A-"), 0u) << calls;
}

// The give-back stops each peer OSD in a thread of its own.
TEST_F(DualCtrlOsd, PeerStopOneThreadPerOsd) {
  SetFile("[OPPOSITE_OSD_PROCESS]\nopposite_osd_1_num=2\nopposite_osd_1_1_para=P-1\nopposite_osd_1_2_para=P-2\n");
  ASSERT_EQ(tavirn_stop_opposite_osd_server(1), 0);
  const std::string calls = AwaitCalls("[stop_one_osd]", 2);
  EXPECT_NE(calls.find("norvane_agent_handle.sh [stop_one_osd] [P-1]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("norvane_agent_handle.sh [stop_one_osd] [P-2]"), std::string::npos) << calls;
}

// Counts outside 0 to 512 are refused before anything is done.
TEST_F(DualCtrlOsd, CountsOutsideTheRangeAreRefused) {
  const char *files[] = {"[OPPOSITE_OSD_PROCESS]\nopposite_osd_1_num=513\nopposite_osd_1_1_para=P-1\n",
                         "[OPPOSITE_OSD_PROCESS]\nopposite_osd_1_num=-1\n", "[OPPOSITE_OSD_PROCESS]\n"};
  for (const char *f : files) {
    SCOPED_TRACE(f);
    SetFile(f);
    ClearCalls();
    const unsigned long before = nrv_wait_clock_ms();
    EXPECT_EQ(tavirn_start_osd_server_hdd_v51(1), 1);
    EXPECT_EQ(tavirn_stop_opposite_osd_server(1), 1);
    EXPECT_EQ(nrv_wait_clock_ms(), before);
    EXPECT_EQ(Calls(), "");
  }
  SetFile("[OSD_PROCESS]\nosd_1_num=513\n");
  EXPECT_EQ(tavirn_start_osd_server_for_recover(), 1);
}

}  // namespace
