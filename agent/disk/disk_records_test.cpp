#include "disk/disk_records.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "disk/dido_usr.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::MediaRow;

TEST(DiskRecordsTest, DiskTypeOfMediaType) {
  struct Case {
    uint32_t type;
    int disk_type;
  };
  const Case cases[] = {{1, 1}, {2, 1}, {8, 1}, {3, 2}, {11, 2}, {4, 0}, {5, 0}, {0, -1}, {6, -1}, {12, -1},
                        {0x104, 0}, {0x108, 1}};  // only the low 8 bits count
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(GetDiskType(c.type), c.disk_type);
  }
}

TEST(DiskRecordsTest, HealthCheckSlots) {
  struct Case {
    int slot;
    bool ccdb;
  };
  const Case cases[] = {{0, true}, {4999, true}, {5000, false}, {-1, false}, {129, false}, {130, false}, {1024, false},
                        {128, true}};
  for (bool on : {false, true}) {
    SetZkSubhealthCheckSwitch(on);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.slot);
      EXPECT_EQ(IsCheckCcdbDiskHealthCheck(c.slot), c.ccdb);
      EXPECT_EQ(IsCheckDiskHealthCheck(c.slot), c.ccdb && on);
    }
  }
  SetZkSubhealthCheckSwitch(false);
}

class MetadiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    ASSERT_EQ(InitUvoMetadiskInfo(), 0);
    // The record's disk type comes from the detailed scan of the user-mode service.
    ASSERT_TRUE(dido_.Start());
    DidoUsrLimits limits;
    limits.recv_timeout_s = 5;
    limits.retry_wait = [](int, unsigned) {};
    TEST_dido_usr_set_limits(limits);
    nrv_test::WriteMediaTable(sandbox_.root(), {{"sda", "SYS", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512},
                                                {"sdc", "ZKESN", DIDO_MEDIA_TYPE_SATA_SSD, 12, 512},
                                                {"sdm", "M2-A", DIDO_MEDIA_TYPE_M2_SATA, 20, 512},
                                                {"sdn", "M2-B", DIDO_MEDIA_TYPE_M2_SATA, 21, 512}});
  }
  void TearDown() override { TEST_dido_usr_set_limits(DidoUsrLimits{}); }
  void SlotFile(const char *name, const std::string &text) {
    oru_test::WriteFile(sandbox_.Path(std::string("/opt/kelvane/agent/conf/") + name), text);
  }
  oru_test::SandboxRoot sandbox_;
  nrv_test::StandInDido dido_{sandbox_.root()};
};

// The metadata records from their slot files: a known disk, an out-of-range slot, no file.
TEST_F(MetadiskTest, RecordsFollowTheSlotFiles) {
  struct Case {
    const char *what;
    const char *zk_file;  // null: no file
    int slot;
    const char *esn;
    const char *name;
    int type;
  };
  const Case cases[] = {
      {"the ZooKeeper disk in slot 12", "zk_slot=12\nzk_esn=ZKESN\n", 12, "ZKESN", "/dev/sdc", 2},
      {"slot 70000 is no slot", "zk_slot=70000\nzk_esn=ZKESN\n", -1, "ZKESN", "unknown", -1},
      {"an ESN that is not in the slot", "zk_slot=12\nzk_esn=OTHER\n", 12, "OTHER", "unknown", 2},
      {"no file", nullptr, -1, "", "unknown", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(sandbox_.Path("/opt/kelvane/agent/conf/zk_slot_info").c_str());
    if (c.zk_file != nullptr) SlotFile("zk_slot_info", c.zk_file);
    ds_update_metadisk_info();
    int slot = 0, type = 0;
    char esn[64], name[64];
    ds_copy_metadisk_info(&g_ds_metadisk_info_zk, &slot, esn, name, &type);
    EXPECT_EQ(slot, c.slot);
    EXPECT_STREQ(esn, c.esn);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(type, c.type);
  }
  // The DAZ CCDB record without its file keeps "unknown" as its ESN.
  int slot = 0;
  char esn[64];
  ds_copy_metadisk_info(&g_ds_metadisk_info_daz_ccdb, &slot, esn, nullptr, nullptr);
  EXPECT_EQ(slot, -1);
  EXPECT_STREQ(esn, "unknown");
}

TEST_F(MetadiskTest, M2RecordFromTheScan) {
  ds_init_m2_disk_notify_flag();
  EXPECT_EQ(g_ds_m2_disk_info.m2_disk_info[0].notify_flag, -1);
  EXPECT_STREQ(g_ds_m2_disk_info.m2_disk_info[9].dev_name, "unknown");
  g_ds_m2_disk_info.m2_disk_info[1].notify_count = 7;
  ASSERT_EQ(ds_update_m2disk_info(), 0);
  EXPECT_EQ(g_ds_m2_disk_info.disk_num, 2);
  EXPECT_STREQ(g_ds_m2_disk_info.m2_disk_info[0].dev_name, "/dev/sdm");
  EXPECT_STREQ(g_ds_m2_disk_info.m2_disk_info[1].dev_esn, "M2-B");
  EXPECT_EQ(g_ds_m2_disk_info.m2_disk_info[1].dev_slot, 21);
  EXPECT_EQ(g_ds_m2_disk_info.m2_disk_info[1].notify_count, 7u) << "the flush check's counters stay";

  nrv_test::WriteMediaTable(sandbox_.root(), {{"sda", "SYS", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512}});
  EXPECT_EQ(ds_update_m2disk_info(), 1) << "no M.2 disk";
  EXPECT_EQ(g_ds_m2_disk_info.disk_num, 0);
}

}  // namespace
