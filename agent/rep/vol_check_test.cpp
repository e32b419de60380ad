// Resolution of requested metadata volumes, their legality and the in-use checks, against the
// node's disks held by the sandboxed DIDO device and the stand-in DIDO service.
#include <gtest/gtest.h>

#include "disk/disk_lists.h"
#include "rep/vol_check.h"
#include "rep/vol_resolve.h"
#include "rep/vol_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using vol_test::Vol;

TEST(DiskNameMatch, Examples) {
  struct Case {
    const char *a;
    const char *b;
    int want;
  } cases[] = {
      {"sda", "sda1", 0},         {"sda1", "sda", 0},           {"sda1", "sda2", 1},   {"sda", "sdb", 1},
      {"sda", "sdab", 1},         {"sda10", "sda1", 1},         {"sda", "sda", 0},     {"nvme0n1", "nvme0n1p1", 0},
      {"nvme0n1p1", "nvme0n1p2", 1}, {"nvme0n1", "nvme1n1", 1}, {"nvme0n1p1", "nvme0n1p1", 0},
      {"/dev/sda", "sda", 1},     {"/dev/sda", "/dev/sda3", 0}, {"", "sda", DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(strncmp_disk_name(c.a, c.b, 64), c.want);
  }
  EXPECT_EQ(strncmp_disk_name("sda", "sda", 0), DA_ERR_PARA);
  EXPECT_EQ(strncmp_disk_name(nullptr, "sda", 64), DA_ERR_PARA);
}

TEST(DiskNameMatch, WholeDiskTest) {
  struct Case {
    const char *name;
    int want;
  } cases[] = {{"sdb", 1}, {"sdb1", 0}, {"/dev/sdb", 1}, {"nvme0n1", 1}, {"nvme0n1p2", 0}, {"", DA_ERR_PARA}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_is_partition(c.name, 64), c.want);
  }
}

// A requested volume as it travels: key, slot, value length, value with its NUL.
std::vector<uint8_t> Param(const char *key, nrv_s16 slot, const std::string &value) {
  rtc_test::Body b;
  b.Text(key, 48).Raw(&slot, 2).U16(static_cast<uint16_t>(value.size() + 1)).Text(value, value.size() + 1);
  return b.bytes();
}

class VolResolve : public vol_test::Fixture {};

TEST_F(VolResolve, RequestsAgainstTheNodesDisks) {
  root_.AddReply("norvane_agent_handle.sh get_dev_type?/dev/dm-3 result=0;value=lvm;");
  root_.AddReply("norvane_agent_handle.sh get_dev_type?/dev/sdf result=0;value=raid;");
  root_.AddReply("norvane_agent_handle.sh get_raid1_scsi_id?1?/dev/sdf result=0;value=scsi-77;");
  root_.AddReply("component_process_disk.sh get_disk_by_vbs* result=0;value=/dev/vbs7;");
  struct Case {
    const char *name;
    const char *kind;
    nrv_s16 slot;
    const char *value;
    int ret;
    nrv_u16 type;
    nrv_s16 slot_after;
    const char *value_after;
    const char *disk_after;
  } cases[] = {
      {"partition of a SATA disk", "physicalVolume", -1, "/dev/sdb1", 0, 0, -1, "ESN_B", "/dev/sdb1"},
      {"the SATA disk", "physicalVolume", -1, "/dev/sdb", 0, 0, 7, "ESN_B", "/dev/sdb"},
      {"NVMe keeps no slot", "physicalVolume", -1, "/dev/nvme0n1", 0, 0, -1, "ESN_N", "/dev/nvme0n1"},
      {"logical volume", "physicalVolume", -1, "/dev/dm-3", 0, 0, -1, "lvm_default_esn", "/dev/dm-3"},
      {"no physical slot: RAID1", "physicalVolume", -1, "/dev/sdf", 0, 1, -1, "scsi-77", "/dev/sdf"},
      {"slot without a name", "physicalVolume", 3, "no_disk_name", 0, 0, 3, "ESN_C", "/dev/sdc"},
      {"slot holding another disk", "physicalVolume", 3, "/dev/sdd", 1, 0, 3, "", "/dev/sdd"},
      {"empty slot", "physicalVolume", 11, "no_disk_name", 1, 0, 11, "", "no_disk_name"},
      {"name without /dev/", "physicalVolume", -1, "sdb", 1, 0, -1, "", "sdb"},
      {"directory marker with a slot", "physicalVolume", 12, "sys_disk_mode", 0, 4, 129, "sys_disk_mode", "sys_disk_mode"},
      {"system disk marker", "physicalVolume", -1, "sys_disk", 0, 3, 130, "sys_disk", "sys_disk"},
      {"M.2", "m2_disk", -1, "no_disk_name", 0, 0, 500, "ESN_M2", "/dev/sde"},
      {"VBS volume", "norvaneVolume", -1, "vol 7", 0, 2, -1, "vol 7", "/dev/vbs7"},
      {"VBS volume with a slot", "norvaneVolume", 4, "vol", 1, 0, 4, "", ""},
      {"unknown kind", "otherVolume", -1, "/dev/sdb", 1, 0, -1, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Param("zk_volume", c.slot, c.value);
    process_vol vol{};
    EXPECT_EQ(init_vol_info_from_param(reinterpret_cast<const vol_parameter *>(p.data()), &vol, c.kind), c.ret);
    EXPECT_STREQ(vol.key, "zk_volume");
    if (c.ret != 0) continue;
    EXPECT_EQ(vol.type, c.type);
    EXPECT_EQ(vol.slot, c.slot_after);
    EXPECT_STREQ(vol.value, c.value_after);
    EXPECT_STREQ(vol.disk_name, c.disk_after);
  }
  // Every word taken from the request reaches a script as exactly one argument.
  EXPECT_NE(CallsOf("component_process_disk.sh").find("component_process_disk.sh [get_disk_by_vbs] [vol 7]"),
            std::string::npos);
}

TEST_F(VolResolve, ResolvedRecordTakesTheCurrentDevice) {
  rsp_vol_parameter r{};
  snprintf(r.key, sizeof(r.key), "ccdb_volume");
  snprintf(r.value, sizeof(r.value), "ESN_C");
  snprintf(r.disk_name, sizeof(r.disk_name), "/dev/stale");
  r.slot = 3;
  process_vol vol{};
  ASSERT_EQ(check_and_init_vol_info(&r, &vol), 0);
  EXPECT_STREQ(vol.disk_name, "/dev/sdc");
  snprintf(r.value, sizeof(r.value), "ESN_REPLACED");
  EXPECT_EQ(check_and_init_vol_info(&r, &vol), 1);
}

TEST_F(VolResolve, Legality) {
  struct Case {
    const char *name;
    process_vol vol;
    const char *sys;
    const char *reply;  // one reply line for the case, "" none
    int want;
    const char *calls;  // the calls of the disk scripts, in order
  } cases[] = {
      {"VBS volume", Vol("k", "v", "/dev/vbs1", 2, -1), "sda", "", 0, ""},
      {"system disk", Vol("k", "sys_disk", "sys_disk", 3, 130), "sda", "", 0, ""},
      {"M.2", Vol("k", "E", "/dev/sde", 0, 500), "sda", "", 0, ""},
      {"directory", Vol("k", "d", "sys_disk_mode", 4, 129), "sda", "", 0, ""},
      {"partition of a system disk", Vol("k", "E", "/dev/sdb3", 0, -1), "sda@sdb", "", 1,
       "component_process_disk.sh [check_dev_name_by_vbs] [/dev/sdb3]\n"},
      {"free data disk", Vol("k", "ESN_C", "/dev/sdc", 0, 3), "", "", 0,
       "component_process_disk.sh [check_dev_name_by_vbs] [/dev/sdc]\ncomponent_process_disk.sh [get_disk] [sdc]\n"
       "component_process_disk.sh [check_osd] [ESN_C]\n"
       "norvane_agent_handle.sh [hv_disk_conflict_check] [hv_rep_zk_ccdb_check] [/dev/sdc]\n"},
      {"a VBS block device", Vol("k", "E", "/dev/sdc", 0, 3), "", "component_process_disk.sh check_dev_name_by_vbs* result=1;value=vbs;",
       1, "component_process_disk.sh [check_dev_name_by_vbs] [/dev/sdc]\n"},
      {"an OSD disk", Vol("k", "E", "/dev/sdc1", 0, -1), "", "component_process_disk.sh check_osd?ESN_C result=1;value=osd;", 1,
       "component_process_disk.sh [check_dev_name_by_vbs] [/dev/sdc1]\ncomponent_process_disk.sh [get_disk] [sdc1]\n"
       "component_process_disk.sh [check_osd] [ESN_C]\n"},
      {"disk the DIDO table does not hold", Vol("k", "E", "/dev/sdq", 0, -1), "", "", 0,
       "component_process_disk.sh [check_dev_name_by_vbs] [/dev/sdq]\ncomponent_process_disk.sh [get_disk] [sdq]\n"
       "norvane_agent_handle.sh [hv_disk_conflict_check] [hv_rep_zk_ccdb_check] [/dev/sdq]\n"},
      {"used by the virtualisation product", Vol("k", "E", "/dev/sdq", 0, -1), "",
       "norvane_agent_handle.sh hv_disk_conflict_check* result=1;value=used;", 1,
       "component_process_disk.sh [check_dev_name_by_vbs] [/dev/sdq]\ncomponent_process_disk.sh [get_disk] [sdq]\n"
       "norvane_agent_handle.sh [hv_disk_conflict_check] [hv_rep_zk_ccdb_check] [/dev/sdq]\n"},
  };
  const std::string base = root_.Read("/replies");
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/replies", base + (c.reply[0] ? std::string(c.reply) + "\n" : ""), 0644);
    ClearCalls();
    EXPECT_EQ(check_dev_legal(&c.vol, c.sys), c.want);
    std::string calls;
    std::istringstream in(root_.Calls());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("component_process_disk.sh", 0) == 0 || line.rfind("norvane_agent_handle.sh", 0) == 0) {
        calls += line + "\n";
      }
    }
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(VolResolve, SystemDisks) {
  struct Case {
    const char *reply;
    int want;
    const char *names;
  } cases[] = {
      {"result=0;value=sys_disk:;", 0, ""},
      {"result=0;value=sys_disk:sda@sdb;", 0, "sda@sdb"},
      {"result=0;value=disks;", 1, ""},
      {"result=1;value=x;", 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    root_.AddReply(std::string("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk ") + c.reply);
    char names[256] = {0};
    EXPECT_EQ(get_sys_dev(names, sizeof(names)), c.want);
    EXPECT_STREQ(names, c.names);
  }
}

// The in-use checks differ in what counts: the scan only volumes without slot or on the system disk,
// the start checks every volume whose last refresh succeeded.
TEST_F(VolResolve, InUse) {
  component_vol *c = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    c = get_vol_component("dr", 1);
  }
  process_vol in_slot = Vol("zk_volume", "ESN_C", "/dev/sdc", 0, 3);
  process_vol stale = Vol("old_volume", "ESN_GONE", "/dev/sdd", 0, -1);
  stale.update_flag = 1;
  process_vol part = Vol("ccdb_volume", "ESN_B", "/dev/sdb2", 0, -1);
  ASSERT_EQ(add_vol_process(&in_slot, c), 0);
  ASSERT_EQ(add_vol_process(&stale, c), 0);
  ASSERT_EQ(add_vol_process(&part, c), 0);
  struct Case {
    const char *disk;
    int scan;
    int start;
  } cases[] = {
      {"/dev/sdc", 0, 1}, {"/dev/sdc1", 0, 1}, {"/dev/sdd", 0, 0}, {"/dev/sdb", 1, 1}, {"/dev/sdb1", 0, 0},
      {"/dev/sde", 0, 0},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.disk);
    EXPECT_EQ(check_dev_exist_for_scan(cs.disk), cs.scan);
    EXPECT_EQ(check_dev_exist_when_start(cs.disk), cs.start);
  }
  EXPECT_EQ(check_slot_exist_when_start(3), 1);
  EXPECT_EQ(check_slot_exist_when_start(130), 0);
  EXPECT_EQ(check_slot_exist_when_start(4), 0);
  process_vol same_key = Vol("zk_volume", "ESN_C", "/dev/sdc", 0, 3);
  process_vol other_key = Vol("new_volume", "ESN_C", "/dev/sdc", 0, 3);
  EXPECT_EQ(check_update_dev_exist_when_start(&same_key), 0);
  EXPECT_EQ(check_update_dev_exist_when_start(&other_key), 1);
  EXPECT_EQ(check_key_exist_when_start("zk_volume", c), 1);
  EXPECT_EQ(check_key_exist_when_start("zk_volume2", c), 0);

  // OSD lists: an ESN whose disk a volume uses, a slot a volume holds, an ESN no disk has.
  struct Osd {
    const char *name;
    std::vector<std::pair<std::string, nrv_u16>> entries;
    int want;
  } osds[] = {
      {"free disks", {{"ESN_D", 0}, {"", 4}}, 0},
      {"a volume's disk by ESN", {{"ESN_D", 0}, {"ESN_C", 0}}, 1},
      {"a volume's slot", {{"", 3}}, 1},
      {"system-disk slot", {{"", 130}}, 0},
      {"ESN of no disk", {{"ESN_NONE", 0}}, 1},
  };
  for (const Osd &o : osds) {
    SCOPED_TRACE(o.name);
    std::vector<osd_info> v1(o.entries.size());
    std::vector<osd_info_v52> v2(o.entries.size());
    for (size_t i = 0; i < o.entries.size(); ++i) {
      snprintf(v1[i].osd_sn, sizeof(v1[i].osd_sn), "%s", o.entries[i].first.c_str());
      v1[i].slot_no = o.entries[i].second;
      snprintf(v2[i].osd_sn, sizeof(v2[i].osd_sn), "%s", o.entries[i].first.c_str());
      v2[i].slot_no = o.entries[i].second;
    }
    EXPECT_EQ(check_osd_legal_by_component(v1.data(), static_cast<int>(v1.size()), false), o.want);
    EXPECT_EQ(check_osd_legal_by_component(v2.data(), static_cast<int>(v2.size()), true), o.want);
  }

  EXPECT_EQ(check_zk_mount_is_used_by_service(2, "sdc"), 0);
  EXPECT_EQ(check_zk_mount_is_used_by_service(1, "sdc"), 1);
  EXPECT_EQ(check_zk_mount_is_used_by_service(0, "/dev/sde"), 0);
  EXPECT_EQ(check_zk_mount_is_used_by_service(0, ""), 1);
  root_.AddReply("norvane_agent_handle.sh check_zk_partition_size* result=2;value=small;");
  EXPECT_EQ(check_zk_partition_size("sdb1"), 2);
  EXPECT_NE(CallsOf("norvane_agent_handle.sh").find("[check_zk_partition_size] [/dev/sdb1]"), std::string::npos);
}

TEST_F(VolResolve, Probe) {
  root_.AddReply("component_process_disk.sh probe_io?/dev/sdc result=1;value=io error;");
  EXPECT_EQ(probe_metadata_volume("sys_disk_mode"), 0);
  EXPECT_EQ(probe_metadata_volume("m2_disk"), 0);
  EXPECT_EQ(probe_metadata_volume("/dev/sdb"), 0);
  EXPECT_EQ(probe_metadata_volume("/dev/sdc"), 1);
  EXPECT_EQ(CallsOf("component_process_disk.sh"),
            "component_process_disk.sh [probe_io] [/dev/sdb]\ncomponent_process_disk.sh [probe_io] [/dev/sdc]\n");
}

}  // namespace
