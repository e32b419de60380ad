// Component processes installed, stopped, started and removed through a running agent: 0xF25 writes
// the configuration (records, the agent's link keys, the metadata volumes' devices), records and
// starts the processes and hands them to the monitor; a start error leaves nothing behind; 0xF28 and
// 0xF29 stop and start them; 0xF26 removes them so that a restarted agent loads none; a broken
// service_vol.cfg stops the start-up. Each command runs a dozen stand-in scripts and the case
// restarts the agent twice: it takes tens of seconds on a loaded machine.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "agent_harness.h"

namespace agent_prog {
namespace {

constexpr char kComponentConf[] = "/opt/kelvane/agent/conf/componentConfig/";
// A command that runs a dozen stand-in scripts: generous on a loaded machine.
constexpr auto kSlow = std::chrono::seconds(120);


template <typename T>
std::string Raw(T v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof(v));
}
std::string Record(const std::string &key, const std::string &value) {
  return Field(key, 48) + Raw(static_cast<uint16_t>(value.size() + 1)) + value + std::string(1, '\0');
}
// 0xF25: head, one script-watched entry per node id, the records.
std::string AddBody(const std::string &pt, std::initializer_list<uint32_t> ids, const std::string &records) {
  std::string b = Field("dr", 64) + Raw(uint32_t{1}) + Field(pt, 32) + std::string(64, '\0') +
                  Raw(static_cast<uint16_t>(ids.size())) + Field("S", 64) + std::string(1, '\0') +
                  Raw(static_cast<uint16_t>(records.size()));
  for (uint32_t id : ids) b += Raw(id) + std::string(1, '\x01') + std::string(64, '\0');
  return b + records;
}
std::string DelBody(const std::string &pt, int16_t num) {
  return Field("dr", 64) + Raw(uint32_t{1}) + Field(pt, 32) + std::string(65, '\0') + Raw(num);
}
std::string PowerBody(const std::string &pt) { return Field("dr", 64) + Raw(uint32_t{1}) + Field(pt, 32) + std::string(256, '\0'); }

class AgentComponentLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeSubreaper();
    std::string why;
    int port = PickPortPair();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(box_.Lay(port, &why)) << why;
    WriteFile(box_.Path(std::string(kComponentConf) + "component_deploy.cfg"),
              "[dr_cluster]\ninstallDir=/opt/norvane/service/dr\n");
    // One metadata volume of dr cluster 1, on the system disk.
    WriteFile(box_.Path(std::string(kComponentConf) + "service_vol.cfg"),
              "[global]\ncomponent_list=dr\ndr_id_list=1\n\n[dr_1_zk]\ndr_1_num=1\ndr_1_section=S\n"
              "dr_1_type_key=zk_type\ndr_1_vol_type=physicalVolume\ndr_1_0_key=ccdb_volume_1\ndr_1_0_type=3\n"
              "dr_1_0_disk=sys_disk\ndr_1_0_value=sys_disk\ndr_1_0_slot=130\n");
    AppendFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_conf"),
               "\ncomponent_monitor_interval_ms=100\ncomponent_start_check_interval_ms=1\n");
  }
  void TearDown() override {
    ExpectNoSanitizerReport(box_);
  }
  std::string Calls() const { return ReadFile(box_.Path("/calls")); }
  std::string Mon() const { return ReadFile(box_.Path(std::string(kComponentConf) + "agentMonitor_dr_1")); }
  std::string Cfg(const char *pt) const {
    return ReadFile(box_.Path(std::string("/opt/norvane/service/dr/") + pt + "/config/" + pt + ".cfg"));
  }

  Sandbox box_;
};

TEST_F(AgentComponentLifecycle, AddStopStartRemove) {
  std::string why;
  {
    AgentProcess agent(&box_);
    ASSERT_TRUE(agent.Start(&why)) << why;
    Client client(box_);

    Reply add = client.Tls(Frame(0xF25, 0, AddBody("cm", {1, 2}, Record("port", "7000"))), kSlow);
    ASSERT_TRUE(add.Answered()) << add.Describe();
    EXPECT_EQ(add.status(), 0);
    EXPECT_EQ(add.body(), Raw(int32_t{0}));
    const std::string cfg = Cfg("cm");
    for (const char *line : {"port=7000\n", "uvo_service_port=", "uvo_pid=1\n", "uvo_service_id=",
                             "ccdb_volume_1=sys_disk\n", "mediaDiskInfo=sys_disk\n", "zk_type=physicalVolume\n"}) {
      EXPECT_NE(cfg.find(line), std::string::npos) << line << "\n" << cfg;
    }
    EXPECT_NE(Mon().find("cm_1_para=1\n"), std::string::npos) << Mon();
    EXPECT_NE(Mon().find("cm_2_para=2\n"), std::string::npos) << Mon();
    // Monitored: the reviews ask both for their status.
    const size_t seen = Count(Calls(), "dr_cm.sh [status] [2]");
    ASSERT_TRUE(WaitFor([&] { return Count(Calls(), "dr_cm.sh [status] [2]") >= seen + 3; }, 60s));

    // A start error: status 0 with the code, and nothing of zk left behind.
    box_.AddReply("dr_zk.sh start* result=3;value=refused;");
    Reply bad = client.Tls(Frame(0xF25, 0, AddBody("zk", {1}, Record("port", "7001"))), kSlow);
    ASSERT_TRUE(bad.Answered()) << bad.Describe();
    EXPECT_EQ(bad.status(), 0);
    EXPECT_EQ(bad.body(), Raw(int32_t{3}));
    EXPECT_EQ(Cfg("zk"), "");
    EXPECT_EQ(Mon().find("zk_PROCESS"), std::string::npos) << Mon();

    Reply off = client.Tls(Frame(0xF28, 0, PowerBody("cm")), kSlow);
    EXPECT_EQ(off.status(), 0) << off.Describe();
    EXPECT_NE(Calls().find("dr_cm.sh [stop] [1]\n"), std::string::npos);
    EXPECT_NE(Calls().find("dr_cm.sh [stop] [2]\n"), std::string::npos);
    const size_t reviews = Count(Calls(), "dr_cm.sh [status] [2]");
    Reply on = client.Tls(Frame(0xF29, 0, PowerBody("cm")), kSlow);
    EXPECT_EQ(on.status(), 0) << on.Describe();
    // Power-on hands the processes back to the monitor as starting: its reviews ask for their status
    // again (the stand-in answers "running", so no start is needed).
    EXPECT_TRUE(WaitFor([&] { return Count(Calls(), "dr_cm.sh [status] [2]") > reviews; }, 60s)) << Calls();

    Reply refused = client.Tls(Frame(0xF26, 0, DelBody("../cm", -1)), kSlow);
    EXPECT_EQ(refused.status(), 500004) << refused.Describe();
    EXPECT_NE(Cfg("cm"), "");

    Reply del = client.Tls(Frame(0xF26, 0, DelBody("cm", -1)), kSlow);
    EXPECT_EQ(del.status(), 0) << del.Describe();
    EXPECT_EQ(Cfg("cm"), "");
    EXPECT_EQ(Mon().find("cm_PROCESS"), std::string::npos) << Mon();
    agent.Kill();
  }
  {
    // A restarted agent loads none of them.
    AgentProcess again(&box_);
    ASSERT_TRUE(again.Start(&why)) << why;
    const std::string before = Calls();
    ASSERT_TRUE(WaitFor([&] { return box_.RunLog().find("(6:ComponentService) successed") != std::string::npos; }, 30s));
    // An absence cannot be awaited: reviews run every 100 ms, so a second of them would have asked a
    // loaded process for its status.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Calls().substr(before.size()).find("dr_cm.sh [status]"), std::string::npos);
    again.Kill();
  }
  // A broken service_vol.cfg stops the start-up at its step.
  WriteFile(box_.Path(std::string(kComponentConf) + "service_vol.cfg"),
            "[global]\ncomponent_list=dr\ndr_id_list=1\n\n[dr_1_zk]\ndr_1_num=2\ndr_1_section=S\n"
            "dr_1_type_key=t\ndr_1_vol_type=physicalVolume\n");
  const size_t seen = box_.RunLog().size();
  AgentProcess broken(&box_);
  const int status = broken.Launch();
  EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  // The launcher's status comes once the start's lines are written.
  ASSERT_NE(box_.RunLog().find("(5:ComponentVol) failed.", seen), std::string::npos) << box_.RunLog();
  EXPECT_EQ(box_.RunLog().find("step (6:ComponentService)", seen), std::string::npos);
}


// 0xF52 candidates of the laid node: key, slot -1, the device path.
std::string Candidates(std::initializer_list<std::pair<const char *, const char *>> c) {
  std::string area;
  for (const auto &[key, dev] : c) {
    area += Field(key, 48) + Raw(int16_t{-1}) + Raw(static_cast<uint16_t>(strlen(dev) + 1)) + dev + std::string(1, '\0');
  }
  return Field("127.0.0.1", 16) + Field("physicalVolume", 64) + Raw(static_cast<uint16_t>(area.size())) + area;
}
std::string SetVolBody(const std::string &records, uint16_t num) {
  return Field("dr", 64) + Field("S", 64) + Field("zk_type", 64) + std::string(64, '\0') + Raw(uint32_t{1}) +
         Field("physicalVolume", 64) + Raw(num) + records;
}
std::string VolRecord(const char *key, const char *esn, const char *dev, int16_t slot) {
  return Field(key, 48) + Field(esn, 256) + Field(dev, 64) + Raw(uint16_t{0}) + Raw(slot);
}

// The metadata volumes and the component queries through a running agent, on a node without stored
// volumes. Commands run a dozen stand-in scripts each and the agent restarts once: tens of seconds.
class AgentComponentVolumes : public AgentComponentLifecycle {
 protected:
  void SetUp() override {
    AgentComponentLifecycle::SetUp();
    unlink(box_.Path(std::string(kComponentConf) + "service_vol.cfg").c_str());
    box_.AddReply("norvane_agent_handle.sh query_cluster_sn result=0;value=SN-OWN;");
  }
};

TEST_F(AgentComponentVolumes, VolumesVersionsChecksAndClusterCommands) {
  std::string why;
  std::string resolved;
  {
    AgentProcess agent(&box_);
    ASSERT_TRUE(agent.Start(&why)) << why;
    Client client(box_);
    Reply query = client.Tls(
        Frame(0xF52, 0, Candidates({{"zk_volume", "/dev/sdd"}, {"ccdb_volume", "/dev/sde"}, {"log_volume", "/dev/sdf"}})),
        kSlow);
    ASSERT_EQ(query.status(), 0) << query.Describe();
    ASSERT_EQ(query.body().size(), 4u + 3 * 372) << query.Describe();
    EXPECT_EQ(query.body().substr(0, 4), Raw(uint32_t{3}));
    resolved = query.body().substr(4);
    const struct {
      const char *key, *esn, *dev;
      int16_t slot;
    } want[] = {{"zk_volume", "SANDBOX-HDD-1", "/dev/sdd", 3},
                {"ccdb_volume", "SANDBOX-HDD-2", "/dev/sde", 4},
                {"log_volume", "SANDBOX-HDD-3", "/dev/sdf", 5}};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(resolved.substr(372 * i, 372), VolRecord(want[i].key, want[i].esn, want[i].dev, want[i].slot)) << i;
    }
    Reply sys = client.Tls(Frame(0xF52, 0, Candidates({{"zk_volume", "/dev/sdd"}, {"ccdb_volume", "/dev/sda"}})), kSlow);
    EXPECT_EQ(sys.status(), 50560017) << sys.Describe();
    EXPECT_EQ(sys.body(), "");

    Reply set = client.Tls(Frame(0xF48, 0, SetVolBody(resolved, 3)), kSlow);
    ASSERT_EQ(set.status(), 0) << set.Describe();
    EXPECT_NE(ReadFile(box_.Path(std::string(kComponentConf) + "service_vol.cfg")).find("dr_1_num=3"), std::string::npos);
    agent.Kill();
  }
  AgentProcess agent(&box_);
  ASSERT_TRUE(agent.Start(&why)) << why;
  Client client(box_);
  // The restarted agent loaded the volumes: an add writes their devices into the process configuration.
  Reply add = client.Tls(Frame(0xF25, 0, AddBody("cm", {1}, Record("port", "7000"))), kSlow);
  ASSERT_EQ(add.status(), 0) << add.Describe();
  for (const char *line : {"zk_volume=/dev/sdd\n", "ccdb_volume=/dev/sde\n", "log_volume=/dev/sdf\n"}) {
    EXPECT_NE(Cfg("cm").find(line), std::string::npos) << line << Cfg("cm");
  }
  // One volume moves; the monitored process's configuration follows and the slow-disk check restarts.
  Reply move = client.Tls(
      Frame(0xF63, 0, Field("dr", 64) + std::string(64, '\0') + Raw(uint32_t{1}) + Field("physicalVolume", 64) +
                          Raw(uint16_t{1}) + VolRecord("zk_volume", "SANDBOX-HDD-4", "/dev/sdg", 6)),
      kSlow);
  EXPECT_EQ(move.status(), 0) << move.Describe();
  EXPECT_NE(Cfg("cm").find("zk_volume=/dev/sdg\n"), std::string::npos) << Cfg("cm");
  EXPECT_NE(Calls().find("component_process_monitor.sh [start_vol_check]"), std::string::npos);

  // The monitored process and the cloud-backup entry.
  box_.AddReply("norvane_agent_handle.sh cloudbackup?status result=0;value=5@ls1@OK;");
  Reply info = client.Tls(Frame(0xF31, 0, Field("127.0.0.1", 64)), kSlow);
  ASSERT_EQ(info.status(), 0) << info.Describe();
  EXPECT_EQ(info.body(), Raw(uint32_t{2}) + Field("dr", 64) + Raw(uint32_t{1}) + Field("cm", 32) + Field("1", 64) +
                             Field("OK", 32) + Field("dr", 64) + Raw(uint32_t{5}) + Field("cloudbackup", 32) +
                             Field("ls1", 64) + Field("OK", 32));

  // Versions: the package named by 0xF42 and its version file.
  std::filesystem::create_directories(box_.Path("/opt/norvane/service/dr/version"));
  WriteFile(box_.Path("/opt/norvane/service/dr/version/drsoftVersion"), "nodeVersion=8.1.0\n");
  Reply param = client.Tls(Frame(0xF42, 0, Field("dr", 64) + Raw(uint16_t{50 + 7}) + Record("serviceSoft", "drsoft")),
                           kSlow);
  EXPECT_EQ(param.status(), 0) << param.Describe();
  Reply versions = client.Tls(Frame(0xF49, 0, Field("dr", 64)), kSlow);
  EXPECT_EQ(versions.status(), 0) << versions.Describe();
  EXPECT_EQ(versions.body(), Field("dr", 128) + Raw(uint16_t{1}) + Field("drsoft", 64) + Field("8.1.0", 64));

  // The node check: the monitored process is there, another is free.
  auto check = [&](const char *pt, int16_t id) {
    return client.Tls(Frame(0xF4B, 0, Field("dr", 64) + Raw(uint32_t{1}) + Field(pt, 32) + std::string(64, '\0') + Raw(id)),
                      kSlow)
        .status();
  };
  EXPECT_EQ(check("cm", 1), 543057);
  EXPECT_EQ(check("zk", 1), 0);

  // The ZooKeeper list is written, then the process is stopped, set up and started again.
  const size_t before = Calls().size();
  const std::string url = "10.0.0.1:2181";
  Reply flush = client.Tls(Frame(0xF92, 0, Field("dr", 64) + Field("cm", 32) + Raw(uint32_t{1}) + std::string(64, '\0') +
                                               Field("ZK", 64) + Field("SN-OWN", 256) + Field("/opt/norvane/service/dr", 256) +
                                               Field("/opt/norvane/service/dr/cm/config/cm.cfg", 256) +
                                               Raw(static_cast<uint16_t>(url.size())) + url),
                           kSlow);
  EXPECT_EQ(flush.status(), 0) << flush.Describe();
  EXPECT_NE(Cfg("cm").find("zk_ip_list=10.0.0.1:2181\n"), std::string::npos) << Cfg("cm");
  const std::string after = Calls().substr(before);
  const size_t stop = after.find("dr_cm.sh [stop] [1]");
  const size_t setup = after.find("dr_cm.sh [setup] [1]");
  const size_t start = after.find("dr_cm.sh [start] [1]");
  EXPECT_TRUE(stop != std::string::npos && setup != std::string::npos && start != std::string::npos && stop < setup &&
              setup < start)
      << after;

  // A white-listed component script gets its action as one argument.
  Reply action = client.Tls(Frame(0xF93, 0, Field("cm", 32) + std::string(64, '\0') + Field("check ok", 64) +
                                                Field(box_.Path("/opt/norvane/service/dr/cm/script/dr_cm.sh"), 256)),
                            kSlow);
  EXPECT_EQ(action.status(), 0) << action.Describe();
  EXPECT_NE(Calls().find("dr_cm.sh [check ok]\n"), std::string::npos);

  // The volumes are dropped.
  Reply clear = client.Tls(Frame(0xF4A, 0, Field("dr", 64) + Raw(uint32_t{1}) + std::string(64, '\0')), kSlow);
  EXPECT_EQ(clear.status(), 0) << clear.Describe();
  EXPECT_NE(Calls().find("component_process_monitor.sh [clear_vol_cfg] [dr] [1]"), std::string::npos);
  agent.Kill();
}

}  // namespace
}  // namespace agent_prog
