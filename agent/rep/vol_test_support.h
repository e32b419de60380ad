// Test support of the metadata volumes and CCDB disks: the component sandbox with a node's disks in
// the sandboxed DIDO device and the stand-in DIDO service, and this node's management address.
#pragma once

#include <memory>
#include <string>

#include "component_monitor/component_test_support.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "rep/component_vol.h"

namespace vol_test {

// sdb SATA HDD slot 7, sdc SAS HDD slot 3, sdd SAS SSD slot 4, sde M.2 slot 500, nvme0n1 NVMe,
// sdf a disk whose slot is no physical one.
inline const std::vector<nrv_test::MediaRow> &Disks() {
  static const std::vector<nrv_test::MediaRow> rows = {
      {"sdb", "ESN_B", DIDO_MEDIA_TYPE_SATA_HDD, 7},   {"sdc", "ESN_C", DIDO_MEDIA_TYPE_SAS_HDD, 3},
      {"sdd", "ESN_D", DIDO_MEDIA_TYPE_SAS_SSD, 4},    {"sde", "ESN_M2", DIDO_MEDIA_TYPE_M2_SATA, 500},
      {"nvme0n1", "ESN_N", DIDO_MEDIA_TYPE_NVME_SSD, 20}, {"sdf", "ESN_F", DIDO_MEDIA_TYPE_SAS_HDD, 5000},
  };
  return rows;
}

class Fixture : public comp_test::Fixture {
 protected:
  void SetUp() override {
    comp_test::Fixture::SetUp();
    nrv_test::WriteMediaTable(root_.root(), Disks());
    dido_ = std::make_unique<nrv_test::StandInDido>(root_.root());
    ASSERT_TRUE(dido_->Start());
    root_.AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
    remove_all_vol_info();
  }
  void TearDown() override {
    remove_all_vol_info();
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
    dido_.reset();
    comp_test::Fixture::TearDown();
  }
  // Replaces the disks of the node.
  void SetDisks(const std::vector<nrv_test::MediaRow> &rows) { nrv_test::WriteMediaTable(root_.root(), rows); }
  std::string VolCfg() const { return CompConf("service_vol.cfg"); }
  std::string CheckCfg() const { return CompConf("component_disk_check.cfg"); }

  std::unique_ptr<nrv_test::StandInDido> dido_;
};

inline process_vol Vol(const char *key, const char *value, const char *disk, nrv_u16 type, nrv_s16 slot) {
  process_vol v{};
  snprintf(v.key, sizeof(v.key), "%s", key);
  snprintf(v.value, sizeof(v.value), "%s", value);
  snprintf(v.disk_name, sizeof(v.disk_name), "%s", disk);
  v.type = type;
  v.slot = slot;
  return v;
}

}  // namespace vol_test
