// Supervision in the running agent: the monitor thread loads the monitored-process file at start and
// makes the heartbeat FIFOs; command 0x781 from the management client reloads the supervised processes
// through the monitor script.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "agent_harness.h"
#include "dido/stand_in_dido.h"

namespace agent_prog {
namespace {

class AgentSupervision : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    int port = PickPortPair();
    ASSERT_GT(port, 0) << "no free port pair";
    std::string why;
    ASSERT_TRUE(box_.Lay(port, &why)) << why;
    // The file the deployment handlers' worked example leaves behind.
    WriteFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor"),
              ReadFile(SourceDir() + "/agent/supervision/testdata/worked_example.agentMonitor"));
    // Its OSDs stand in pool 3.
    std::string cluster = box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info");
    std::string text = ReadFile(cluster);
    size_t at = text.find("[NORVANE_CLUSTER_INFO]\n");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 23, "osd_pool_list=3\n");
    WriteFile(cluster, text);
    ASSERT_TRUE(agent_.Start(&why)) << why;
    // The monitor's own load at start comes first; the cases look at what follows.
    ASSERT_TRUE(WaitFor([&] { return box_.RunLogHas("norvane_agent add process monitor success"); }, 30s))
        << box_.RunLog();
    WriteFile(box_.Path("/calls"), "");
  }
  void TearDown() override {
    ExpectNoSanitizerReport(box_);
  }
  RunResult Refresh(const std::string &body) {
    return MgmtOverTls(box_, "0x781", {"--body-text", body});
  }

  Sandbox box_;
  AgentProcess agent_{&box_};
};

TEST_F(AgentSupervision, RefreshReloadsTheFilesNames) {
  RunResult r = Refresh("{\"action\":\"no_action\"}");
  ASSERT_TRUE(r.Exited(0)) << r.status << "\n" << r.out << r.err;
  EXPECT_EQ("status=0 length=0\n", r.out);
  std::string calls = ReadFile(box_.Path("/calls"));
  EXPECT_NE(calls.find("norvane_agent_handle_monitor_process.sh [monitor_process] [check_other_process_exist] "
                       "[no_action]\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("[query_process_name]\n"), std::string::npos) << calls;
  // Each name of the file is reloaded: its para rule is asked for.
  for (const char *name : {"ZK", "MDC", "VFS", "OSD"}) {
    EXPECT_NE(calls.find(std::string("[check_process_para] [") + name + "]\n"), std::string::npos) << name;
  }
  // The supervised OSD of pool 3 waits for its pool's parameters in the retry list; the removed one is
  // not loaded.
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("add_monitor_process_to_memory failed. process_name=OSD, poolId=3, para=A1"); }, 30s))
      << box_.RunLog();
  EXPECT_FALSE(box_.RunLogHas("para=B2"));
  EXPECT_TRUE(agent_.Alive());
}

TEST_F(AgentSupervision, MonitorMakesTheHeartbeatFifosOfTheFile) {
  std::string dir = box_.Path("/opt/kelvane/agent/fifo/");
  struct stat st {};
  for (const char *fifo : {"_MDC", "2_VFS", "nrv_agent_listen_fifo"}) {
    EXPECT_TRUE(stat((dir + fifo).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << fifo;
  }
  // ZooKeeper is watched by its status script: no FIFO.
  EXPECT_NE(stat((dir + "ZKSN01_ZK").c_str(), &st), 0);
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("init_monitor_process start."); }, 30s)) << box_.RunLog();
  EXPECT_TRUE(agent_.Alive());
}

TEST_F(AgentSupervision, MalformedRefreshIsRefused) {
  const struct {
    const char *body;
    const char *out;
  } cases[] = {
      {"{\"action\":5}", "status=500013 (DA_ERR_MALLOC_FAIL) length=0\n"},
      {"not json", "status=500013 (DA_ERR_MALLOC_FAIL) length=0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    RunResult r = Refresh(c.body);
    ASSERT_TRUE(r.Exited(0)) << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(c.out, r.out);
  }
  EXPECT_EQ(ReadFile(box_.Path("/calls")).find("check_other_process_exist"), std::string::npos);
  EXPECT_TRUE(agent_.Alive());
}

// The monitor cycle of a running agent over a file supervising the MDC, a VFS (id 1 of the sandbox's
// manager) and ZooKeeper in a directory, one cycle a second: the silent VFS and MDC are started
// again, and the failing ZooKeeper is restarted between the disk statistics stop and start.
class AgentSupervisionCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    int port = PickPortPair();
    ASSERT_GT(port, 0) << "no free port pair";
    std::string why;
    ASSERT_TRUE(box_.Lay(port, &why)) << why;
    WriteFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor"),
              "[ZK_PROCESS]\nzk_para=ZKSN01\nzk_alarm_status=True\nzk_is_monitor=True\nprocess_name=ZK\n\n"
              "[MDC_PROCESS]\nmdc_alarm_status=True\nmdc_is_monitor=True\nprocess_name=MDC\n\n"
              "[VFS_PROCESS]\nvfs_1_is_monitor=True\nvfs_1_para=1\nvfs_alarm_status=True\nvfs_num=1\n"
              "process_name=VFS\n");
    WriteFile(box_.Path("/opt/kelvane/agent/conf/zk_slot_info"), "zk_slot=129\nzk_esn=ZKSN01\n");
    std::string conf = box_.Path("/opt/kelvane/agent/conf/norvane_agent_conf");
    std::string text = ReadFile(conf);
    size_t at = text.find("norvane_agent_progress_monitor_time=10\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 39, "norvane_agent_progress_monitor_time=1\n");
    WriteFile(conf, text);
    box_.AddReply("norvane_agent_handle_monitor_process.sh monitor_process?zk_status* result=1;value=x;");
    ASSERT_TRUE(agent_.Start(&why)) << why;
  }
  void TearDown() override { ExpectNoSanitizerReport(box_); }

  Sandbox box_;
  AgentProcess agent_{&box_};
};

TEST_F(AgentSupervisionCycle, SilentAndFailingProcessesAreStartedAgain) {
  const std::string vfs_start = "norvane_agent_handle.sh [add_vfs] [1] [";
  const std::string zk_start = "[monitor_process] [zk_start] [ZKSN01] [/dev/null]";
  // The VFS and the MDC write no heartbeats: their credit runs out within a few one-second cycles.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string c = ReadFile(box_.Path("/calls"));
        return c.find(vfs_start) != std::string::npos && c.find("[add_mdc]") != std::string::npos;
      },
      60s))
      << ReadFile(box_.Path("/calls")) << box_.RunLog();
  std::string calls = ReadFile(box_.Path("/calls"));
  EXPECT_LT(calls.find("norvane_agent_handle.sh [vfs_clear_resource]"), calls.find(vfs_start))
      << "the VFS resources are cleared before the start";
  // The failing ZooKeeper: its status script, then the statistics stopped, the restart asked for and
  // the statistics restarted. The slot file is read into memory by the disk monitor's start step,
  // which this build does not have yet: the restart itself is refused for the unknown slot, logged.
  size_t status = calls.find("[monitor_process] [zk_status]");
  ASSERT_NE(status, std::string::npos) << calls;
  size_t stop = calls.find("[stat_operate] [stop_zk_stat] [zk_disk_io_stat]", status);
  size_t restart = calls.find("[stat_operate] [start_zk_stat] [zk_disk_io_stat]", status);
  EXPECT_NE(stop, std::string::npos) << calls;
  EXPECT_LT(stop, restart) << calls;
  EXPECT_TRUE(calls.find(zk_start) != std::string::npos || WaitFor([&] {
                return box_.RunLogHas("error, start zk: g_zk_slot=-1, process.para=ZKSN01 is not equal then config");
              }, 30s))
      << box_.RunLog();
  EXPECT_TRUE(agent_.Alive());
}

// The OSD step of a running agent over a file supervising one OSD on the sandbox's disk SANDBOX-HDD-1
// (sdd, slot 3) of pool 3, whose parameters the cluster information file holds, one cycle a second:
// the silent OSD's vnode process is pulled and its instance started by a start thread, the disk's
// drivers replaced through the stand-in DIDO service. Some tens of seconds: the agent starts, the OSD
// loses its one cycle of credit, and the driver replacement waits one poll for the disk to be ready.
class AgentOsdStart : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    int port = PickPortPair();
    ASSERT_GT(port, 0) << "no free port pair";
    std::string why;
    ASSERT_TRUE(box_.Lay(port, &why)) << why;
    WriteFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor"),
              "[OSD_PROCESS]\nosd_3_1_is_monitor=True\nosd_3_1_para=SANDBOX-HDD-1\nosd_3_1_out_reason=0\n"
              "osd_3_1_vnode_id=5\nosd_alarm_status=True\nosd_3_num=1\nprocess_name=OSD\n");
    std::string cluster = box_.Path("/opt/kelvane/agent/conf/norvane_cluster_info");
    std::string text = ReadFile(cluster);
    size_t at = text.find("osd_pool_list=3\n");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + 16,
                "osd_3_ssd_media_num=0\nosd_3_storageUseSsdSize=0\nosd_3_storageMinOsdSize=0\nosd_3_min_slot=0\n"
                "osd_3_max_slot=11\nosd_3_status=1\nosd_3_storage_type=4\n");
    WriteFile(cluster, text);
    std::string conf = box_.Path("/opt/kelvane/agent/conf/norvane_agent_conf");
    text = ReadFile(conf);
    at = text.find("norvane_agent_progress_monitor_time=10\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 39, "norvane_agent_progress_monitor_time=1\n");
    WriteFile(conf, text);
    ASSERT_TRUE(dido_.Start());
    ASSERT_TRUE(agent_.Start(&why)) << why;
  }
  void TearDown() override {
    ExpectNoSanitizerReport(box_);
    dido_.Stop();
  }

  Sandbox box_;
  nrv_test::StandInDido dido_{box_.dir()};
  AgentProcess agent_{&box_};
};

TEST_F(AgentOsdStart, SilentOsdIsPulledAndItsInstanceStarted) {
  const std::string instance = "norvane_agent_handle.sh [add_osd] [add_hdd_instance] [SANDBOX-HDD-1] [/dev/sdd] [3] [";
  ASSERT_TRUE(WaitFor([&] { return box_.RunLogHas("fast add osd command ok, osd_esn:SANDBOX-HDD-1"); }, 60s))
      << ReadFile(box_.Path("/calls")) << box_.RunLog();
  std::string calls = ReadFile(box_.Path("/calls"));
  size_t pull = calls.find("norvane_agent_handle.sh [add_osd] [pull_osd_process] [5] [");
  size_t power = calls.find("norvane_agent_handle.sh [power_on_and_turn_up] [sdd] [3]");
  size_t add = calls.find(instance);
  ASSERT_NE(add, std::string::npos) << calls;
  EXPECT_LT(pull, power) << calls;
  EXPECT_LT(power, add) << calls;
  EXPECT_NE(calls.find("] [1] [4] [0] [5] [", add), std::string::npos) << calls;
  // The OSD's pool is known: the record joined the shared OSD heartbeat FIFO.
  struct stat st {};
  EXPECT_TRUE(stat(box_.Path("/opt/kelvane/agent/fifo/_OSD").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(agent_.Alive());
}

}  // namespace
}  // namespace agent_prog
