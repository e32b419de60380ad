// Supervision in the running agent: the monitor thread loads the monitored-process file at start and
// makes the heartbeat FIFOs; command 0x781 from the management client reloads the supervised processes
// through the monitor script; the monitor cycle restarts processes and refreshes alarms, and services
// are stopped and started by type.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "agent_harness.h"
#include "dido/stand_in_dido.h"
#include "storage_fake/fake_storage.h"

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
// manager), ZooKeeper on slot 129, the subnet manager of ib0 and the JBOD manager, one cycle every 120
// schedule seconds of 5 ms: the silent VFS and MDC are started again, the failing ZooKeeper is restarted
// between the disk statistics stop and start, the subnet and JBOD managers whose status scripts fail
// are started again with their own scripts, the alarm refresh runs every fifth cycle (600 schedule
// seconds), services are stopped and started by type (a VBS start waiting for the manager's fake VBS
// on loop-back, or timing out while it says it is not running), and records whose processes say they
// are not to be watched again leave the file. The node's address is not loop-back, so alarms are sent;
// the alarm library refuses every alarm until the case lets it through.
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
              "process_name=VFS\n\n"
              "[OPENSM_PROCESS]\nopensm_1_is_monitor=True\nopensm_1_para=ib0\nopensm_alarm_status=True\n"
              "opensm_num=1\nprocess_name=OPENSM\n\n"
              "[JBODMNG_PROCESS]\njbodmng_is_monitor=True\njbodmng_alarm_status=True\nprocess_name=JBODMNG\n");
    WriteFile(box_.Path("/opt/kelvane/agent/conf/zk_slot_info"), "zk_slot=129\nzk_esn=ZKSN01\n");
    Replace("/opt/kelvane/agent/conf/norvane_agent_conf", "norvane_agent_progress_monitor_time=10\n",
            "norvane_agent_progress_monitor_time=120\n");
    Replace("/opt/network/network_config.ini", "om_ip=127.0.0.1", "om_ip=127.0.0.2");
    WriteFile(box_.Path("/var/log/alarm_refuse"), "1000000\n");
    // The manager's one VBS (id 1) is a fake on loop-back; a VBS start waits two seconds at most.
    ASSERT_TRUE(vbs_.ok());
    Replace("/opt/norvane/vbs/conf/vbs_2102351SANDBOX0000001_config.cfg", "vbs_url=1:10200",
            "vbs_url=1:" + std::to_string(vbs_.port()));
    Replace("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg", "start_vbs_time_out=60\n", "start_vbs_time_out=2\n");
    box_.AddReply("norvane_agent_handle_monitor_process.sh monitor_process?zk_status* result=1;value=x;");
    box_.AddReply("network_command.sh check_opensm?ib0 result=1;value=down;");
    box_.AddReply("norvane_agent_handle_monitor_process.sh monitor_process?jbodmng_status result=1;value=down;");
    agent_.SetEnv({"NORVANE_TEST_SECOND_MS=5"});
    ASSERT_TRUE(agent_.Start(&why)) << why;
  }
  void TearDown() override { ExpectNoSanitizerReport(box_); }
  void Replace(const std::string &file, const std::string &from, const std::string &to) {
    std::string text = ReadFile(box_.Path(file));
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << file;
    WriteFile(box_.Path(file), text.replace(at, from.size(), to));
  }
  std::string Calls() const { return ReadFile(box_.Path("/calls")); }
  std::string Journal() const { return ReadFile(box_.Path("/var/log/alarm_journal")); }
  std::string MonitorFile() const { return ReadFile(box_.Path("/opt/kelvane/agent/conf/agentMonitor")); }

  nrv_test::FakeStorage vbs_;
  Sandbox box_;
  AgentProcess agent_{&box_};
};

// Some tens of seconds: the agent starts, the refresh comes round twice (five cycles each, every cycle
// running the status scripts and restarts of ZooKeeper and the two managers), each start and stop runs
// its scripts (the VBS time-out row waits its two seconds), and the given-up records are followed for
// one more round of the cycle.
TEST_F(AgentSupervisionCycle, RestartsAlarmRefreshAndServicesByType) {
  const std::string vfs_start = "norvane_agent_handle.sh [add_vfs] [1] [";
  const std::string zk_start = "[monitor_process] [zk_start] [ZKSN01] [/dev/null]";
  // The VFS and the MDC write no heartbeats: their credit runs out within a few cycles.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string c = Calls();
        return c.find(vfs_start) != std::string::npos && c.find("[add_mdc]") != std::string::npos;
      },
      60s))
      << Calls() << box_.RunLog();
  std::string calls = Calls();
  EXPECT_LT(calls.find("norvane_agent_handle.sh [vfs_clear_resource]"), calls.find(vfs_start))
      << "the VFS resources are cleared before the start";
  // The failing ZooKeeper: its status script, then the statistics stopped, the restart on the device of
  // slot 129 (read from conf/zk_slot_info at start) and the statistics started again.
  auto restarted = [&](const std::string &c) {
    size_t status = c.find("[monitor_process] [zk_status]");
    size_t stop = c.find("[stat_operate] [stop_zk_stat] [zk_disk_io_stat]", status == std::string::npos ? 0 : status);
    size_t start = c.find(zk_start, stop == std::string::npos ? c.size() : stop);
    return status != std::string::npos && start != std::string::npos &&
           c.find("[stat_operate] [start_zk_stat] [zk_disk_io_stat]", start) != std::string::npos;
  };
  EXPECT_TRUE(WaitFor([&] { return restarted(Calls()); }, 30s)) << Calls() << box_.RunLog();
  // The subnet and JBOD managers write no heartbeats either: a failing status script is followed by the
  // manager's own start script.
  const struct {
    const char *status;
    const char *start;
  } managers[] = {
      {"network_command.sh [check_opensm] [ib0]\n", "network_command.sh [opensm_op] [start_opensm] [ib0]\n"},
      {"norvane_agent_handle_monitor_process.sh [monitor_process] [jbodmng_status]\n",
       "norvane_agent_handle_monitor_process.sh [monitor_process] [jbodmng_start]\n"},
  };
  for (const auto &m : managers) {
    SCOPED_TRACE(m.start);
    EXPECT_TRUE(WaitFor(
        [&] {
          std::string c = Calls();
          size_t status = c.find(m.status);
          return status != std::string::npos && c.find(m.start, status) != std::string::npos;
        },
        30s))
        << Calls();
  }
  // They answer again from here on; the check below, some cycles later, sees them no longer started.
  box_.AddReply("network_command.sh check_opensm?ib0 result=0;value=running;");
  box_.AddReply("norvane_agent_handle_monitor_process.sh monitor_process?jbodmng_status result=0;value=running;");

  // The refresh clears the alarms of ZooKeeper and the MDC, which the cluster information file does not
  // deploy here: the first refresh's clear is refused, the next refresh sends it again.
  const std::string zk_clear = "resource=\"ZK-127.0.0.2\"";
  auto refused_clear = [&] {
    std::string log = box_.RunLog();
    size_t at = log.find("type=1, level=3, cause=1");
    for (; at != std::string::npos; at = log.find("type=1, level=3, cause=1", at + 1)) {
      size_t end = log.find('\n', at);
      if (log.substr(at, end - at).find("resourceID=ZK-127.0.0.2") != std::string::npos &&
          log.find("OM_SendAlarm error, ret=3", end) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  auto cleared = [&](const std::string &resource) {
    std::string j = Journal();
    for (size_t at = j.find(resource); at != std::string::npos; at = j.find(resource, at + 1)) {
      size_t line = j.rfind('\n', at);
      line = line == std::string::npos ? 0 : line + 1;
      if (j.compare(line + 20, 13, "type=clear(1)") == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitFor(refused_clear, 60s)) << box_.RunLog();
  EXPECT_FALSE(cleared(zk_clear)) << Journal();
  ASSERT_EQ(0, unlink(box_.Path("/var/log/alarm_refuse").c_str()));
  ASSERT_TRUE(WaitFor([&] { return cleared(zk_clear); }, 60s)) << Journal() << box_.RunLog();
  EXPECT_TRUE(cleared("resource=\"MDC-127.0.0.2\"")) << Journal();

  // ZooKeeper answers again; once a whole cycle has seen it, no restart of the monitor is in flight,
  // and the managers are still checked but no longer started.
  box_.AddReply("norvane_agent_handle_monitor_process.sh monitor_process?zk_status* result=0;value=1;");
  WriteFile(box_.Path("/calls"), "");
  // The calls of one whole round of the cycle after the one in flight: from the first ZooKeeper status
  // check (each cycle runs one) to the next, which passes every list once.
  auto next_cycles = [&] {
    std::string c;
    size_t first = std::string::npos;
    EXPECT_TRUE(WaitFor(
        [&] {
          c = Calls();
          first = c.find("[zk_status]");
          return first != std::string::npos && c.find("[zk_status]", first + 1) != std::string::npos;
        },
        30s))
        << Calls();
    return first == std::string::npos ? std::string() : c.substr(first);
  };
  std::string later = next_cycles();
  for (const auto &m : managers) {
    EXPECT_NE(later.find(m.status), std::string::npos) << later;
    EXPECT_EQ(later.find(m.start), std::string::npos) << later;
  }
  // Stop and start by type (0x559, 0x55A): 16-byte manager field, type, pool, mode, action, reserved.
  auto body = [](const std::string &type, uint8_t mode) {
    std::string b = std::string("127.0.0.1") + std::string(7, '\0');
    b += type + std::string(32 - type.size(), '\0');
    b += std::string("\xff\xff", 2);
    b += static_cast<char>(mode);
    b += std::string(7, '\0');
    return b;
  };
  const struct {
    const char *what;
    uint32_t code;
    std::string type;
    uint8_t mode;
    int32_t status;
    const char *call;  // in ROOT/calls when the answer arrives; nullptr: no script
    const char *file;  // in conf/agentMonitor afterwards; nullptr: not checked
    int32_t vbs_says = 0;  // the fake VBS's answer to every request meanwhile (0: it runs)
  } cases[] = {
      {"stop zk", 0x559, "zk", 0, 0, "norvane_agent_handle.sh [stop_zk]", "zk_is_monitor=False"},
      {"start zk in mode 1 starts it at once", 0x55A, "zk", 1, 0, zk_start.c_str(), "zk_is_monitor=True"},
      {"stop mdc", 0x559, "mdc", 0, 0, "norvane_agent_handle.sh [stop_mdc]", "mdc_is_monitor=False"},
      {"start mdc", 0x55A, "mdc", 0, 0, nullptr, "mdc_is_monitor=True"},
      {"empty type stops nothing", 0x559, "", 0, 1, nullptr, nullptr},
      {"start vbs waits for the fake VBS", 0x55A, "vbs", 0, 0, "norvane_agent_handle.sh [check_and_add_vbs] [1] [",
       nullptr},
      {"start vbs times out while the VBS says it is not running", 0x55A, "vbs", 0, 501025 /* DA_ERR_PROCESS_START */,
       "norvane_agent_handle.sh [check_and_add_vbs] [1] [", nullptr, 1},
  };
  Client client(box_);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(box_.Path("/calls"), "");
    nrv_test::StorageReply says;
    says.ret_code = c.vbs_says;
    vbs_.SetReply(says);
    Reply r = client.Tls(Frame(c.code, 0, body(c.type, c.mode)));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(c.status, r.status()) << box_.RunLog();
    std::string got = Calls();
    if (c.call != nullptr) {
      EXPECT_NE(got.find(c.call), std::string::npos) << got;
    } else {
      // A process stop is the script's first argument; the statistics cycle's "[stat_operate] [stop_stat]"
      // may run meanwhile.
      EXPECT_EQ(got.find("handle.sh [stop_"), std::string::npos) << got;
      EXPECT_EQ(got.find("[zk_start]"), std::string::npos) << got;
    }
    if (c.file != nullptr) {
      EXPECT_NE(MonitorFile().find(c.file), std::string::npos) << MonitorFile();
    }
  }
  vbs_.SetReply(nrv_test::StorageReply{});

  // The VFS and the MDC say in a start record that they are not to be watched again: the next cycle
  // gives them up, takes the VFS entry out of the file and clears the MDC from the node (its file
  // entry, its clearing scripts), and removes both from memory, so neither is started again.
  ASSERT_NE(MonitorFile().find("vfs_1_is_monitor=True"), std::string::npos) << MonitorFile();
  ASSERT_NE(MonitorFile().find("mdc_is_monitor=True"), std::string::npos) << MonitorFile();
  WriteFile(box_.Path("/calls"), "");
  constexpr int kNotToBeWatched = 1;
  const std::string fifo = box_.Path("/opt/kelvane/agent/fifo/");
  ASSERT_TRUE(WaitFor([&] { return WriteProcessHeartbeat(fifo + "1_VFS", "VFS", "1", 0, kNotToBeWatched); }, 30s));
  ASSERT_TRUE(WaitFor([&] { return WriteProcessHeartbeat(fifo + "_MDC", "MDC", "", 0, kNotToBeWatched); }, 30s));
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string f = MonitorFile();
        std::string c = Calls();
        return f.find("vfs_1_is_monitor=False") != std::string::npos &&
               f.find("mdc_is_monitor=False") != std::string::npos &&
               c.find("norvane_agent_handle_monitor_process.sh [monitor_process] [mdc_clear]\n") != std::string::npos &&
               c.find("norvane_agent_handle.sh [clear_only_mdc]\n") != std::string::npos;
      },
      30s))
      << MonitorFile() << Calls() << box_.RunLog();
  EXPECT_TRUE(WaitFor([&] { return box_.RunLogHas("delete vfs."); }, 30s)) << box_.RunLog();
  WriteFile(box_.Path("/calls"), "");
  later = next_cycles();
  EXPECT_EQ(later.find("[add_vfs]"), std::string::npos) << later;
  EXPECT_EQ(later.find("[add_mdc]"), std::string::npos) << later;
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
