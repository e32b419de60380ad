#include "disk/disk_identity.h"

#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::MediaRow;

TEST(DiskHealth, DidoStatusTranslation) {
  struct Case {
    uint32_t status;
    int state;
  };
  const Case cases[] = {
      {DIDO_MEDIA_SMART_EXCEED, DEV_DISK_SMART_EXCEED_DISK}, {DIDO_MEDIA_TEMPER_SERIOUS, DEV_DISK_HIGH_TEMP},
      {DIDO_MEDIA_TEMPER_FATAL, DEV_DISK_HIGH_TEMP},          {DIDO_MEDIA_IO_SLOW, DEV_DISK_SLOW_DISK},
      {DIDO_MEDIA_NOT_READY, DEV_DISK_INIT_DISK},             {DIDO_MEDIA_BLOCK_IO, DEV_DISK_BLOCK_IO},
      {DIDO_MEDIA_FAULT, DEV_DISK_GOOD_DISK},                 {DIDO_MEDIA_HEALTH_OK, DEV_DISK_GOOD_DISK},
      {0xFFFFFFFFu, DEV_DISK_GOOD_DISK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    dido_media_intf_t m{};
    m.hw_status = c.status;
    dm_disk_info_t d{};
    EXPECT_EQ(dm_get_disk_health_infor(&m, &d), c.state);
    EXPECT_EQ(static_cast<int>(d.disk_health_state), c.state);
  }
  EXPECT_EQ(dm_get_disk_health_infor(nullptr, nullptr), 1);
}

TEST(DiskFieldCopies, TextsAreCutToTheirFields) {
  MediaRow row{"sdd", "ESN1", DIDO_MEDIA_TYPE_SAS_HDD, 3};
  row.vendor = "VENDOR0123456789";    // 16 characters
  row.rev = "REV0123456789ABC";       // 16 characters
  row.model = std::string(32, 'M');
  row.capacity = 1234;
  dido_media_intf_t m = nrv_test::MediaRecord(row);
  dm_disk_info_t d{};
  dm_get_disk_esn(&m, &d);
  dm_get_disk_vendor(&m, &d);
  dm_get_disk_model(&m, &d);
  dm_get_disk_fw(&m, &d);
  EXPECT_STREQ(d.disk_serial, "ESN1");
  EXPECT_STREQ(d.disk_name, "sdd");
  EXPECT_STREQ(d.disk_vendor, "VENDOR012345678");
  EXPECT_STREQ(d.disk_version, "REV01234567");
  EXPECT_EQ(std::string(d.disk_model), std::string(31, 'M'));
  const uint64_t size = d.disk_size;
  EXPECT_EQ(size, 1234u);
}

TEST(DiskNames, CutAtTheLastUnderscore) {
  struct Case {
    const char *in;
    const char *out;
  };
  for (const Case &c : {Case{"A_B_07", "A_B"}, Case{"PLAIN", "PLAIN"}, Case{"_x", ""}}) {
    char buf[64] = {0};
    strcpy(buf, c.in);
    find_str_line_replace(buf, sizeof buf);
    EXPECT_STREQ(buf, c.out);
  }
}

class DiskLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    nrv_test::WriteMediaTable(sandbox_.root(), {{"sdd", "CARD", DIDO_MEDIA_TYPE_PCIE_SSD, 5},
                                                {"sde", "", DIDO_MEDIA_TYPE_SAS_HDD, 6},
                                                {"sdf", "SH", DIDO_MEDIA_TYPE_SAS_HDD, 7},
                                                {"md0", "MDX", DIDO_MEDIA_TYPE_SAS_HDD, 5000}});
  }
  oru_test::SandboxRoot sandbox_;
};

TEST_F(DiskLookupTest, ExistenceByEsn) {
  struct Case {
    const char *esn;
    int result;
  };
  const Case cases[] = {
      {"CARD", 2},       // the medium itself
      {"CARD_07", 2},    // a logical SSD of the card
      {"CARDX", 0},      // a longer ESN that the card's merely begins
      {"SHORT", 0},      // a shorter medium ESN ("SH") must not match
      {"", 0},           // the nameless medium's empty ESN matches nothing
      {"MISSING", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.esn);
    EXPECT_EQ(check_disk_exist_by_esn(c.esn), c.result);
  }
  EXPECT_EQ(check_disk_exist_by_esn(nullptr), 1);
  oru_test::WriteFile(sandbox_.Path("/dev/dido-dm.errno"), "16\n");
  EXPECT_EQ(check_disk_exist_by_esn("CARD"), 16) << "a busy driver is passed on";
}

TEST_F(DiskLookupTest, DeviceNameByEsn) {
  char name[64] = {0};
  EXPECT_EQ(get_dev_name_by_disk_esn("CARD", name, sizeof name), 0);
  EXPECT_STREQ(name, "sdd");
  EXPECT_EQ(get_dev_name_by_disk_esn("CARD_07", name, sizeof name), 1) << "only the whole ESN";
  auto scan = std::make_unique<dido_media_intf_req_t>();
  scan->p_media_info[0] = nrv_test::MediaRecord({"sdd", "CARD", DIDO_MEDIA_TYPE_PCIE_SSD, 5});
  memset(name, 0, sizeof name);
  EXPECT_EQ(get_dev_name_by_osd_esn("CARD_07", scan.get(), name, sizeof name), 0);
  EXPECT_STREQ(name, "sdd");
  EXPECT_EQ(get_dev_name_by_osd_esn("OTHER_07", scan.get(), name, sizeof name), 1);
}

// Slot 5000 or more is no physical disk: the RAID script answers, or "default_esn" stands in.
TEST_F(DiskLookupTest, EsnByDeviceName) {
  struct Case {
    const char *dev;
    const char *reply;  // get_raid1_scsi_id answer; null: none set
    const char *esn;
  };
  const Case cases[] = {
      {"sdf", nullptr, "SH"},
      {"md0", "result=0;value=RAID1ID;", "RAID1ID"},
      {"md0", "result=4;value=fail;", "default_esn"},
      {"sdz", "result=4;value=fail;", "default_esn"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dev);
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    if (c.reply != nullptr) sandbox_.AddReply(std::string("norvane_agent_handle.sh get_raid1_scsi_id* ") + c.reply);
    char esn[64] = {0};
    EXPECT_EQ(get_disk_esn_by_dev_name(c.dev, esn, 2, "/opt/zk path;x"), DA_OK);
    EXPECT_STREQ(esn, c.esn);
  }
  // The path reaches the script as one argument, whatever it holds.
  EXPECT_NE(sandbox_.Calls().find("norvane_agent_handle.sh [get_raid1_scsi_id] [2] [/opt/zk path;x]\n"),
            std::string::npos);
  oru_test::WriteFile(sandbox_.Path("/dev/dido-dm.errno"), "5\n");
  char esn[64] = {0};
  EXPECT_EQ(get_disk_esn_by_dev_name("sdf", esn, 2, "p"), DA_ERR_IOCTL_FAIL);
}

}  // namespace
