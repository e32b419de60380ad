// The device path of a metadata disk slot, from the node's disk lists.
#include "supervision/zk_disk_path.h"

#include <string>
#include <vector>

#include "dido/media_table.h"
#include "supervision_test_support.h"

namespace supervision_test {
namespace {

using nrv_test::MediaRow;

class ZkDiskPathTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    nrv_test::WriteMediaTable(root_->root(), kNode);
    root_->AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
  }
  static const std::vector<MediaRow> kNode;
};

// sda is the system disk: no lookup finds it. sdf (M.2) is in both lists.
const std::vector<MediaRow> ZkDiskPathTest::kNode = {
    {"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512},
    {"sdc", "ZK", DIDO_MEDIA_TYPE_SATA_SSD, 2, 512},
    {"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512},
    {"sdf", "M2", DIDO_MEDIA_TYPE_M2_SATA, 5, 512},
    {"nvme0n1", "NV", DIDO_MEDIA_TYPE_NVME_SSD, 7, 512},
};

TEST_F(ZkDiskPathTest, SlotThenSerial) {
  struct Case {
    int slot;
    const char *esn;  // nullptr: the slot alone
    int want;
    const char *path;
  };
  const Case cases[] = {
      {2, nullptr, 0, "/dev/sdc"},        // a data disk by slot
      {2, "ZK", 0, "/dev/sdc"},           // slot and matching serial
      {2, "H1", 2, ""},                   // a disk in the slot with another serial does not count
      {7, nullptr, 0, "/dev/nvme0n1"},    // the NVMe list after the data disks
      {9, "NV", 0, "/dev/nvme0n1"},       // the card list also by serial alone
      {9, "H1", 2, ""},                   // the data disks never by serial alone
      {0, nullptr, 2, ""},                // the system disk is no candidate
      {5, "M2", 0, "/dev/sdf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + " " + (c.esn == nullptr ? "(no esn)" : c.esn));
    char path[64] = {0};
    EXPECT_EQ(GetZkDiskPath(c.slot, path, sizeof(path), c.esn), c.want);
    EXPECT_STREQ(path, c.path);
  }
}

TEST_F(ZkDiskPathTest, PathIsCutToItsBuffer) {
  char path[8] = {0};
  EXPECT_EQ(GetZkDiskPath(7, path, sizeof(path), nullptr), 0);
  EXPECT_STREQ(path, "/dev/nv");
}

TEST_F(ZkDiskPathTest, RefusalsAndUnreadableLists) {
  char path[64] = {0};
  EXPECT_EQ(GetZkDiskPath(2, nullptr, sizeof(path), nullptr), 1);
  EXPECT_EQ(GetZkDiskPath(2, path, 0, nullptr), 1);
  root_->AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=3;value=x;");
  EXPECT_EQ(GetZkDiskPath(2, path, sizeof(path), nullptr), 1) << "a failed system-disk inquiry fails the lookup";
}

}  // namespace
}  // namespace supervision_test
