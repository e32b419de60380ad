// Calls that lower folders make into higher ones through what the program registers at start
// (program_env_test.cpp wires as main does).
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "disk/component_disk_hooks.h"
#include "rep/component_vol.h"

namespace {

class ComponentVolumes : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    g_component_vol.component.clear();
  }
  static component_vol *Add(const char *type) {
    auto c = std::make_unique<component_vol>();
    snprintf(c->component_type, sizeof c->component_type, "%s", type);
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    g_component_vol.component.push_back(std::move(c));
    return g_component_vol.component.back().get();
  }
  static process_vol Vol(const char *key, const char *esn, const char *disk, nrv_u16 type, nrv_s16 slot) {
    process_vol v{};
    snprintf(v.key, sizeof v.key, "%s", key);
    snprintf(v.value, sizeof v.value, "%s", esn);
    snprintf(v.disk_name, sizeof v.disk_name, "%s", disk);
    v.type = type;
    v.slot = slot;
    return v;
  }
};

// The disk records ask for the replication CCDB volume: the first volume of the first component that
// has one.
TEST_F(ComponentVolumes, TheReplicationCcdbVolumeComesFromTheList) {
  rep_ccdb_vol_t vol{};
  EXPECT_EQ(ds_get_rep_ccdb_vol(&vol), 1) << "an empty list has no volume";
  Add("zk");  // a component without volumes is passed over
  component_vol *ccdb = Add("ccdb");
  ccdb->process.push_back(Vol("ccdb_data", "ESN-7", "/dev/sdf", 0, 12));
  ccdb->process.push_back(Vol("ccdb_log", "ESN-8", "/dev/sdg", 0, 13));
  Add("rep")->process.push_back(Vol("rep_data", "ESN-9", "/dev/sdh", 0, 14));
  ASSERT_EQ(ds_get_rep_ccdb_vol(&vol), 0);
  EXPECT_STREQ(vol.key, "ccdb_data");
  EXPECT_STREQ(vol.value, "ESN-7");
  EXPECT_STREQ(vol.disk_name, "/dev/sdf");
  EXPECT_EQ(vol.type, 0);
  EXPECT_EQ(vol.slot, 12);
  EXPECT_EQ(ds_get_rep_ccdb_vol(nullptr), 1);
}

}  // namespace
