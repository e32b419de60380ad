// The start and update pretreatment of a component process: the current devices of the component's
// volumes written into its process configuration, component_disk_check.cfg and service_vol.cfg.
#include <gtest/gtest.h>

#include "rep/vol_test_support.h"
#include "rep/volume_pretreatment.h"
#include "utility/norvane_agent_err.h"

namespace {

// Three volumes of dr cluster 1: the disk that left slot 3, the SATA disk in slot 7 and a CCDB
// volume on the system disk.
constexpr const char *kVols =
    "[global]\ncomponent_list=dr\ndr_id_list=1\n\n"
    "[dr_1_zk]\ndr_1_num=3\ndr_1_section=ZK\ndr_1_type_key=zk_type\ndr_1_vol_type=physicalVolume\n"
    "dr_1_0_key=zk_volume\ndr_1_0_type=0\ndr_1_0_disk=/dev/sdc\ndr_1_0_value=ESN_GONE\ndr_1_0_slot=3\n"
    "dr_1_1_key=zk_log\ndr_1_1_type=0\ndr_1_1_disk=/dev/old\ndr_1_1_value=ESN_B\ndr_1_1_slot=7\n"
    "dr_1_2_key=ccdb_volume_1\ndr_1_2_type=3\ndr_1_2_disk=sys_disk\ndr_1_2_value=sys_disk\ndr_1_2_slot=130\n";

class Pretreatment : public vol_test::Fixture {
 protected:
  std::string ProcessCfg(const char *pt) const {
    return root_.Read(std::string(comp_test::kDrInstall) + "/" + pt + "/config/" + pt + ".cfg");
  }
};

TEST_F(Pretreatment, StartWritesCurrentDevices) {
  conf_test::WriteFile(VolCfg(), kVols);
  ASSERT_EQ(InitComponentVol(), 0);
  WriteProcessCfg("cm", "[ZK]\nport=1\n");
  ClearCalls();
  int update_result = 0;
  EXPECT_EQ(pretreatment_for_start("dr", "cm", 1, &update_result), 0);
  EXPECT_EQ(update_result, 1);
  const std::string cfg = ProcessCfg("cm");
  EXPECT_NE(cfg.find("zk_volume=NULL\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("zk_log=/dev/sdb\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("ccdb_volume_1=sys_disk\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("mediaDiskInfo=sys_disk\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("zk_type=physicalVolume\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("port=1\n"), std::string::npos) << cfg;
  const std::string check = conf_test::ReadFile(CheckCfg());
  EXPECT_NE(check.find("dr_1_zk_volume=NULL\n"), std::string::npos) << check;
  EXPECT_NE(check.find("dr_1_zk_log=/dev/sdb\n"), std::string::npos) << check;
  // Each volume back into its own entry; a lost device keeps its last known name there.
  const std::string vol = conf_test::ReadFile(VolCfg());
  EXPECT_NE(vol.find("dr_1_0_key=zk_volume\n"), std::string::npos) << vol;
  EXPECT_NE(vol.find("dr_1_0_disk=/dev/sdc\n"), std::string::npos) << vol;
  EXPECT_NE(vol.find("dr_1_1_key=zk_log\n"), std::string::npos) << vol;
  EXPECT_NE(vol.find("dr_1_1_disk=/dev/sdb\n"), std::string::npos) << vol;
  EXPECT_NE(vol.find("dr_1_2_key=ccdb_volume_1\n"), std::string::npos) << vol;
  EXPECT_NE(CallsOf("component_process_monitor.sh").find("[set_authority]"), std::string::npos);

  // The update pretreatment writes the stored device of one key, no refresh.
  WriteProcessCfg("cm", "[ZK]\n");
  EXPECT_EQ(pretreatment_for_update("dr", "cm", 1, "zk_log"), 0);
  EXPECT_EQ(ProcessCfg("cm"), "[ZK]\nzk_log=/dev/sdb\n");
  WriteProcessCfg("cm", "[ZK]\n");
  ClearCalls();
  EXPECT_EQ(pretreatment_for_update("dr", "cm", 1, "no_such_key"), 0);
  EXPECT_EQ(ProcessCfg("cm"), "[ZK]\n");
  EXPECT_NE(CallsOf("component_process_monitor.sh").find("[set_authority]"), std::string::npos);
}

TEST_F(Pretreatment, WithoutVolumes) {
  struct Case {
    const char *name;
    const char *process;
    const char *reply;
    int want;
    bool flow;  // the CCDB flow control asked for
  } cases[] = {
      {"plain process", "cm", "", 0, false},
      {"CCDB server", "ccdb_server", "", 0, true},
      {"CCDB server whose flow control fails", "ccdb_server", "norvane_agent_handle.sh lvm_flow_control* result=1;value=x;",
       NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL, true},
  };
  const std::string base = root_.Read("/replies");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/replies", base + (c.reply[0] ? std::string(c.reply) + "\n" : ""), 0644);
    WriteProcessCfg(c.process, "[S]\na=1\n");
    ClearCalls();
    int update_result = 0;
    EXPECT_EQ(pretreatment_for_start("dr", c.process, 1, &update_result), c.want);
    EXPECT_EQ(update_result, 0);
    EXPECT_EQ(ProcessCfg(c.process), "[S]\na=1\n");
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh").find("lvm_flow_control") != std::string::npos, c.flow);
  }
  int update_result = 0;
  EXPECT_EQ(pretreatment_for_start("zz", "cm", 1, &update_result), 1);  // not installed
}

TEST_F(Pretreatment, SlowDiskCheck) {
  EXPECT_EQ(start_slow_component_disk_check(), 0);
  EXPECT_EQ(stop_slow_component_disk_check(), 0);
  EXPECT_EQ(CallsOf("component_process_monitor.sh"),
            "component_process_monitor.sh [start_vol_check] [start_metadata_check] [component_disk_io_stat]\n"
            "component_process_monitor.sh [stop_vol_check] [component_disk_io_stat]\n");
  root_.AddReply("component_process_monitor.sh *_vol_check* result=1;value=x;");
  EXPECT_EQ(start_slow_component_disk_check(), 1);
  EXPECT_EQ(stop_slow_component_disk_check(), 1);
}

}  // namespace
