// The metadata volume store: service_vol.cfg loaded at start-up, appended and rewritten by key, the
// device-name refresh by slot and type against the node's disks, and deletion that survives a reload.
#include <gtest/gtest.h>
#include <unistd.h>

#include "rep/component_vol.h"
#include "rep/vol_test_support.h"

namespace {

using vol_test::Vol;

class VolStore : public vol_test::Fixture {
 protected:
  size_t Components() {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    return g_component_vol.component.size();
  }
  // A copy of the volumes of (type, id); empty when there is no record.
  std::vector<process_vol> Vols(const char *type, nrv_u32 id) {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    component_vol *c = get_exist_vol_component(type, id);
    return c == nullptr ? std::vector<process_vol>{} : c->process;
  }
  component_vol *Record(const char *type, nrv_u32 id) {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    return get_vol_component(type, id);
  }
};

constexpr const char *kTwoEntries =
    "[global]\ncomponent_list=dr\ndr_id_list=1\n\n"
    "[dr_1_zk]\ndr_1_num=2\ndr_1_section=ZK\ndr_1_type_key=zk_type\ndr_1_vol_type=physicalVolume\n"
    "dr_1_0_key=zk_volume\ndr_1_0_type=0\ndr_1_0_disk=/dev/sdb\ndr_1_0_value=ESN_B\ndr_1_0_slot=7\n"
    "dr_1_1_key=ccdb_volume\ndr_1_1_type=2\ndr_1_1_disk=/dev/vbs1\ndr_1_1_value=vol1\ndr_1_1_slot=-1\n";

TEST_F(VolStore, LoadAtStartUp) {
  struct Case {
    const char *name;
    const char *file;  // nullptr: no file
    int ret;
    size_t components;
    size_t vols;  // of dr 1
  } cases[] = {
      {"no file", nullptr, 0, 0, 0},
      {"type without id list", "[global]\ncomponent_list=dr\n", 0, 0, 0},
      {"cluster without count", "[global]\ncomponent_list=dr\ndr_id_list=1\n", 0, 0, 0},
      {"two entries", kTwoEntries, 0, 1, 2},
      {"second entry without its slot",
       "[global]\ncomponent_list=dr\ndr_id_list=1\n\n[dr_1_zk]\ndr_1_num=2\ndr_1_section=ZK\ndr_1_type_key=t\n"
       "dr_1_vol_type=physicalVolume\ndr_1_0_key=a\ndr_1_0_type=0\ndr_1_0_disk=/dev/sdb\ndr_1_0_value=E\n"
       "dr_1_0_slot=7\ndr_1_1_key=b\ndr_1_1_type=0\ndr_1_1_disk=/dev/sdc\ndr_1_1_value=F\n",
       1, 0, 0},
      {"count without the section keys", "[global]\ncomponent_list=dr\ndr_id_list=1\n\n[dr_1_zk]\ndr_1_num=0\n", 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(VolCfg().c_str());
    if (c.file != nullptr) conf_test::WriteFile(VolCfg(), c.file);
    root_.Write("/opt/kelvane/agent/tmp/component_disk_check_result", "stale");
    ClearCalls();
    EXPECT_EQ(InitComponentVol(), c.ret);
    EXPECT_EQ(Components(), c.components);
    EXPECT_EQ(Vols("dr", 1).size(), c.vols);
    EXPECT_NE(access(root_.Path("/opt/kelvane/agent/tmp/component_disk_check_result").c_str(), F_OK), 0);
  }
  unlink(VolCfg().c_str());
  conf_test::WriteFile(VolCfg(), kTwoEntries);
  ASSERT_EQ(InitComponentVol(), 0);
  auto vols = Vols("dr", 1);
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_STREQ(vols[1].key, "ccdb_volume");
  EXPECT_EQ(vols[1].type, 2);
  EXPECT_EQ(vols[1].slot, -1);
  EXPECT_STREQ(vols[0].disk_name, "/dev/sdb");
  EXPECT_EQ(vols[0].slot, 7);
}

TEST_F(VolStore, AppendAndRewriteByKey) {
  component_vol *c = Record("dr", 1);
  ASSERT_NE(c, nullptr);
  snprintf(c->section, sizeof(c->section), "ZK");
  snprintf(c->type_key, sizeof(c->type_key), "zk_type");
  snprintf(c->vol_type, sizeof(c->vol_type), "physicalVolume");
  ASSERT_EQ(write_component_vol_info(c), 0);
  process_vol whole = Vol("zk_volume", "ESN_B", "/dev/sdb", 0, -1);
  process_vol part = Vol("ccdb_volume", "ESN_C", "/dev/sdc2", 0, -1);
  ASSERT_EQ(add_vol_process_to_memory_and_file(&whole, c), 0);
  ASSERT_EQ(add_vol_process_to_memory_and_file(&part, c), 0);
  // The whole disk takes its slot from its ESN; the partition keeps -1, so that it is refreshed as
  // the partition it is rather than as its whole disk.
  auto vols = Vols("dr", 1);
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[0].slot, 7);
  EXPECT_EQ(vols[1].slot, -1);

  process_vol moved = Vol("ccdb_volume", "ESN_D", "/dev/sdd", 0, 4);
  ASSERT_EQ(update_vol_process_to_memory_and_file(&moved, c), 0);
  vols = Vols("dr", 1);
  EXPECT_STREQ(vols[1].disk_name, "/dev/sdd");
  EXPECT_EQ(vols[1].alarm.start_flag, 2);

  remove_all_vol_info();
  ASSERT_EQ(InitComponentVol(), 0);
  vols = Vols("dr", 1);
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_STREQ(vols[0].key, "zk_volume");
  EXPECT_EQ(vols[0].slot, 7);
  EXPECT_STREQ(vols[1].key, "ccdb_volume");
  EXPECT_STREQ(vols[1].value, "ESN_D");
  EXPECT_EQ(vols[1].slot, 4);
  EXPECT_EQ(conf_test::ReadFile(CheckCfg()), "[COMPONENT_DISK_CHECK]\ndr_1_ccdb_volume=/dev/sdd\ndr_1_zk_volume=/dev/sdb\n");

  c = Record("dr", 1);
  process_vol unknown = Vol("nope", "X", "/dev/sdx", 0, 3);
  EXPECT_EQ(update_vol_conf_by_component(c, &unknown), 1);
  EXPECT_EQ(update_vol_process_to_memory(&unknown, c), 1);
}

TEST_F(VolStore, AppendRefusesAnIllegalCount) {
  conf_test::WriteFile(VolCfg(), "[dr_1_zk]\ndr_1_num=-3\n");
  component_vol *c = Record("dr", 1);
  process_vol v = Vol("k", "ESN_B", "/dev/sdb", 0, 7);
  EXPECT_EQ(write_vol_conf_by_component(c, &v), 1);
  EXPECT_NE(RunLog().find("vol num is illegal"), std::string::npos);
  EXPECT_EQ(conf_test::ReadFile(VolCfg()), "[dr_1_zk]\ndr_1_num=-3\n");
}

TEST_F(VolStore, DeviceNameRefresh) {
  root_.AddReply("norvane_agent_handle.sh merge_zk_new_partition* result=0;value=/dev/sdb1;");
  root_.AddReply("norvane_agent_handle.sh get_zk_path_by_scsi_id* result=0;value=sdx;");
  root_.AddReply("component_process_disk.sh get_disk_by_vbs* result=0;value=/dev/vbs1;");
  struct Case {
    const char *name;
    process_vol vol;
    int ret;
    const char *disk;   // after the refresh
    const char *calls;  // of the scripts that refresh
  } cases[] = {
      {"logical volume without ESN", Vol("k", "lvm_default_esn", "/dev/dm-1", 0, -1), 0, "/dev/dm-1", ""},
      {"system disk", Vol("k", "sys_disk", "sys_disk", 3, 130), 0, "sys_disk", ""},
      {"directory", Vol("k", "sys_disk_mode", "sys_disk_mode", 4, 129), 0, "sys_disk_mode", ""},
      {"disk in its slot", Vol("k", "ESN_B", "/dev/old", 0, 7), 0, "/dev/sdb", ""},
      {"another disk in the slot", Vol("k", "ESN_OTHER", "/dev/old", 0, 7), 1, "/dev/old", ""},
      {"M.2 by slot", Vol("k", "ESN_M2", "/dev/old", 0, 500), 0, "/dev/sde", ""},
      {"partition by its disk's ESN", Vol("k", "ESN_B", "/dev/sdz1", 0, -1), 0, "/dev/sdb1",
       "norvane_agent_handle.sh [merge_zk_new_partition] [/dev/sdz1] [sdb]\n"},
      {"partition of a disk gone", Vol("k", "ESN_GONE", "/dev/sdz1", 0, -1), 1, "/dev/sdz1", ""},
      {"RAID1 by SCSI id", Vol("k", "scsi-3600 x", "/dev/old", 1, -1), 0, "/dev/sdx",
       "norvane_agent_handle.sh [get_zk_path_by_scsi_id] [scsi-3600 x]\n"},
      {"VBS volume", Vol("k", "vol$(id)", "/dev/old", 2, -1), 0, "/dev/vbs1",
       "component_process_disk.sh [get_disk_by_vbs] [vol$(id)]\n"},
      {"unknown type without slot", Vol("k", "x", "/dev/old", 7, -1), 1, "/dev/old", ""},
      {"non-disk type with a slot", Vol("k", "x", "/dev/old", 2, 3), 1, "/dev/old", ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    EXPECT_EQ(update_component_metadata_dev_name(&c.vol), c.ret);
    EXPECT_STREQ(c.vol.disk_name, c.disk);
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh") + CallsOf("component_process_disk.sh"), c.calls);
  }
}

// A script's answer is cut to what the name holds, "/dev/" counted; a script that fails leaves the name.
TEST_F(VolStore, DeviceNameFromScriptAnswer) {
  const std::string answer(70, 'a');
  root_.AddReply("norvane_agent_handle.sh get_zk_path_by_scsi_id* result=0;value=" + answer + ";");
  root_.AddReply("component_process_disk.sh get_disk_by_vbs* result=0;value=" + answer + ";");
  process_vol scsi = Vol("k", "scsi-1", "/dev/old", 1, -1);
  EXPECT_EQ(update_component_metadata_dev_name(&scsi), 0);
  EXPECT_EQ(std::string(scsi.disk_name), "/dev/" + answer.substr(0, sizeof(scsi.disk_name) - 1 - 5));
  process_vol vbs = Vol("k", "vol1", "/dev/old", 2, -1);
  EXPECT_EQ(update_component_metadata_dev_name(&vbs), 0);
  EXPECT_EQ(std::string(vbs.disk_name), answer.substr(0, sizeof(vbs.disk_name) - 1));

  root_.AddReply("component_process_disk.sh get_disk_by_vbs* result=1;value=;");
  process_vol failed = Vol("k", "vol1", "/dev/old", 2, -1);
  EXPECT_EQ(update_component_metadata_dev_name(&failed), 1);
  EXPECT_STREQ(failed.disk_name, "/dev/old");
  EXPECT_NE(RunLog().find("get_zk_disk_partition failed."), std::string::npos);
}

TEST_F(VolStore, RefreshAllMarksFailures) {
  component_vol *c = Record("dr", 1);
  process_vol ok = Vol("a", "ESN_B", "/dev/x", 0, 7);
  process_vol gone = Vol("b", "ESN_OTHER", "/dev/sdc", 0, 3);
  gone.update_flag = 0;
  ok.update_flag = 1;
  ASSERT_EQ(add_vol_process(&ok, c), 0);
  ASSERT_EQ(add_vol_process(&gone, c), 0);
  refresh_component_metadata_dev_name();
  auto vols = Vols("dr", 1);
  EXPECT_EQ(vols[0].update_flag, 0u);
  EXPECT_STREQ(vols[0].disk_name, "/dev/sdb");
  EXPECT_EQ(vols[1].update_flag, 1u);
  EXPECT_STREQ(vols[1].disk_name, "/dev/sdc");  // the last known name is kept
}

// A deleted cluster's volumes are gone from memory and from the file: a reload brings none back.
TEST_F(VolStore, DeleteSurvivesReload) {
  conf_test::WriteFile(VolCfg(), std::string(kTwoEntries) +
                                     "\n[dr_2_zk]\ndr_2_num=1\ndr_2_section=ZK\ndr_2_type_key=t\ndr_2_vol_type=m2_disk\n"
                                     "dr_2_0_key=k\ndr_2_0_type=0\ndr_2_0_disk=/dev/sde\ndr_2_0_value=ESN_M2\n"
                                     "dr_2_0_slot=500\n");
  conf_test::WriteFile(VolCfg(), [&] {
    std::string s = conf_test::ReadFile(VolCfg());
    s.replace(s.find("dr_id_list=1"), 12, "dr_id_list=1@2");
    return s;
  }());
  ASSERT_EQ(InitComponentVol(), 0);
  ASSERT_EQ(Components(), 2u);
  ClearCalls();
  EXPECT_EQ(delete_vol_by_component("dr", 1), 0);
  EXPECT_EQ(Vols("dr", 1).size(), 0u);
  EXPECT_NE(CallsRelOf("component_process_monitor.sh")
                .find("component_process_monitor.sh [clear_vol_cfg] [dr] [1] [/opt/kelvane/agent/conf/componentConfig/"
                      "service_vol.cfg]"),
            std::string::npos);
  // Not in memory any more: still a success, and the clear still runs.
  ClearCalls();
  EXPECT_EQ(delete_vol_by_component("dr", 1), 0);
  EXPECT_NE(CallsOf("component_process_monitor.sh").find("[clear_vol_cfg]"), std::string::npos);
  remove_all_vol_info();
  ASSERT_EQ(InitComponentVol(), 0);
  EXPECT_EQ(Vols("dr", 1).size(), 0u);
  EXPECT_EQ(Vols("dr", 2).size(), 1u);

  EXPECT_EQ(clear_vol_metadata_by_no_cluster("dr"), 0);
  remove_all_vol_info();
  ASSERT_EQ(InitComponentVol(), 0);
  EXPECT_EQ(Components(), 0u);
  EXPECT_EQ(clear_vol_metadata_by_no_cluster("zk"), 0);

  root_.AddReply("component_process_monitor.sh clear_vol_cfg* result=1;value=fail;");
  EXPECT_EQ(delete_vol_by_component("dr", 9), 1);
}

}  // namespace
