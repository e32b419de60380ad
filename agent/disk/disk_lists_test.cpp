#include "disk/disk_lists.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::MediaRow;

class DiskListTest : public ::testing::Test {
 protected:
  // A sandbox that could not be laid ends the test here, before the directory lookup is
  // initialised on a missing tree.
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
  }
  // Empties the reply file first, so that the answer of an earlier case can't be picked up, then
  // adds a single successful reply. For "sys_disk:sda2" the line ends in
  // "result=0;value=sys_disk:sda2;".
  void SysDisks(const char *value) {
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    sandbox_.AddReply(std::string("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=") +
                      value + ";");
  }
  // A set drops order and repeats, so a test that cares about either has to look at dev_disk_num
  // or at an index too.
  template <typename List>
  static std::set<std::string> Names(const List &list) {
    std::set<std::string> out;
    for (int i = 0; i < list.dev_disk_num; ++i) out.insert(NameOf(list.dev_disk_info[i]));
    return out;
  }
  // The three list types keep the name in different records; the overload is picked by the type of
  // the list entry, which lets Names serve them all.
  static std::string NameOf(const dm_disk_info_t &d) { return d.disk_name; }
  static std::string NameOf(const disk_info_with_sector_t &d) { return d.dm_disk_info.disk_name; }
  static std::string NameOf(const ds_dm_disk_info_t &d) { return d.disk_name; }
  oru_test::SandboxRoot sandbox_;
};

// One node with a row for each case the lists treat differently. The nameless RAID row and the one
// in DIDO_RAID_SLOT are expected in the full list but not in the data lists, sdf is expected among
// both data disks and cards, and hioa is the row with a health fault.
const std::vector<MediaRow> kNode = {
    {"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512},
    {"sdb", "SYS-B", DIDO_MEDIA_TYPE_SATA_HDD, 1, 512},
    {"sdc", "ZK", DIDO_MEDIA_TYPE_SATA_SSD, 2, 512},
    {"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512},
    {"", "RAID", DIDO_MEDIA_TYPE_SAS_HDD, 4, 0},
    {"sde", "RAID2", DIDO_MEDIA_TYPE_SAS_HDD, DIDO_RAID_SLOT, 512},
    {"sdf", "M2", DIDO_MEDIA_TYPE_M2_SATA, 5, 512},
    {"nvme0n1", "NV", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 512},
    {"hioa", "PCIE", DIDO_MEDIA_TYPE_PCIE_SSD, 6, 512, DIDO_MEDIA_FAULT},
};

// Which disks each list holds for the system-disk answer of the inquiry script.
TEST_F(DiskListTest, DataDiskListsWithoutSystemAndRaidDisks) {
  nrv_test::WriteMediaTable(sandbox_.root(), kNode);
  struct Case {
    const char *sys;
    std::set<std::string> data;
  };
  // The @ separates two system disks, so the first answer takes both sda and sdb out of the data
  // disks.
  const Case cases[] = {
      {"sys_disk:sda@sdb", {"sdc", "sdd", "sdf"}},
      {"sys_disk:sda2", {"sdb", "sdc", "sdd", "sdf"}},  // a partition names its disk
      {"sys_disk:", {"sda", "sdb", "sdc", "sdd", "sdf"}},  // the bare answer: no system disk
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sys);
    SysDisks(c.sys);
    auto plain = std::make_unique<dm_dev_lis_t>();
    ASSERT_EQ(aio_dm_get_hdd_disk_info(plain.get()), 0);
    EXPECT_EQ(Names(*plain), c.data);
    // The list with sector sizes has to select exactly the disks of the plain one.
    auto sector = std::make_unique<dev_list_with_sector_t>();
    ASSERT_EQ(aio_dm_get_hdd_disk_info_with_sector(sector.get()), 0);
    EXPECT_EQ(Names(*sector), c.data);
  }
  auto all = std::make_unique<dm_dev_lis_t>();
  // The bare answer of the last case is still in force, so the two RAID rows, "" and sde, are all
  // that the full list adds to that case's five names.
  ASSERT_EQ(aio_dm_get_all_hdd_disk_info(all.get()), 0);
  EXPECT_EQ(Names(*all), (std::set<std::string>{"sda", "sdb", "sdc", "sdd", "", "sde", "sdf"}));
  // This reply is appended without emptying the file, so the check counts on the newer line being
  // the one used.
  sandbox_.AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=3;value=x;");
  EXPECT_EQ(aio_dm_get_hdd_disk_info(all.get()), 1) << "a failed inquiry fails the list";
}

// With sda and sdb as system disks, three data disks remain (sdc, sdd, sdf). The storage list puts
// hioa at index 3 and nvme0n1 at index 4, which makes five: sdf is in both source lists but
// counted once. The same record is filled twice, so the count of 5 also shows that a call starts
// the list afresh instead of appending to the three cards already there.
TEST_F(DiskListTest, CardListsAndCombinations) {
  nrv_test::WriteMediaTable(sandbox_.root(), kNode);
  SysDisks("sys_disk:sda@sdb");
  auto list = std::make_unique<dm_dev_lis_t>();
  ASSERT_EQ(aio_dm_get_ssd_or_nvme_disk_info(list.get()), 0);
  EXPECT_EQ(Names(*list), (std::set<std::string>{"sdf", "nvme0n1", "hioa"})) << "M.2 is in both lists";
  ASSERT_EQ(aio_dm_get_storage_disk_info(list.get()), 0);
  const int num = list->dev_disk_num;
  ASSERT_EQ(num, 5);
  EXPECT_EQ(std::string(list->dev_disk_info[3].disk_name), "hioa") << "data disks, then PCIe, then NVMe";
  // The fault bit of the hioa row has to arrive as the card's health state, and its slot 6 as
  // host_id.
  const int health = list->dev_disk_info[3].disk_health_state;
  const int host = list->dev_disk_info[3].host_id;
  EXPECT_EQ(health, DEV_DISK_SSD_SEU_STATUS_IS_UNOK);
  EXPECT_EQ(host, 6);
  EXPECT_EQ(std::string(list->dev_disk_info[4].disk_name), "nvme0n1");
  auto nvme = std::make_unique<nvme_dev_lis_t>();
  ASSERT_EQ(query_nvme_info_for_auto_in(nvme.get()), 0);
  const int nvme_num = nvme->dev_disk_num;
  ASSERT_EQ(nvme_num, 1);
  EXPECT_EQ(nvme->nvme_status[0], 1);
}

// 24 cards fill the list; with 25 the call has to fail rather than hand back a list cut short.
// Names, serials and slots all differ, so no row can pass for a repeat of another.
TEST_F(DiskListTest, AtMost24Cards) {
  for (int cards : {24, 25}) {
    SCOPED_TRACE(cards);
    std::vector<MediaRow> rows;
    for (int i = 0; i < cards; ++i) {
      rows.push_back({"hio" + std::to_string(i), "C" + std::to_string(i), DIDO_MEDIA_TYPE_PCIE_SSD,
                      static_cast<uint32_t>(i)});
    }
    nrv_test::WriteMediaTable(sandbox_.root(), rows);
    dm_ssd_list list{};
    EXPECT_EQ(dm_get_ssd_info(&list), cards == 24 ? 0 : 1);
    if (cards == 24) {
      const int num = list.dev_disk_num;
      EXPECT_EQ(num, 24);
    }
  }
}

// The detailed list follows the service's health bit masks; kind 0 keeps nothing.
TEST_F(DiskListTest, DetailedListByKind) {
  nrv_test::WriteMediaTable(sandbox_.root(), {{"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512, DIDO_MEDIA_SMART_EXCEED},
                                              {"nvme0n1", "NV", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 512}});
  nrv_test::StandInDido dido(sandbox_.root());
  ASSERT_TRUE(dido.Start());
  struct Case {
    int kind;
    std::set<std::string> names;
  };
  // Kind acts as two bits: 1 selects the HDD, 2 the NVMe device, and 3 both. Names in this list
  // carry the /dev/ prefix, unlike those of the other lists.
  const Case cases[] = {{0, {}}, {1, {"/dev/sdd"}}, {2, {"/dev/nvme0n1"}}, {3, {"/dev/sdd", "/dev/nvme0n1"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    auto list = std::make_unique<ds_dm_dev_lis_t>();
    ASSERT_EQ(ds_get_disk_info_from_dido(list.get(), c.kind), 0);
    EXPECT_EQ(Names(*list), c.names);
    // Index 0 is known to be sdd for kind 1; the set comparison says nothing about the order for
    // kind 3. The health value is a mask, so the row's state is expected as a shifted bit and not
    // as the plain number.
    if (c.kind == 1) {
      const uint32_t health = list->dev_disk_info[0].disk_health_state;
      EXPECT_EQ(health, 1u << DIDO_MEDIA_SMART_EXCEED);
    }
  }
}

// The relation is not transitive: sda1 and sda2 both match sda but not each other, so it can't
// serve as a sort order or a lookup key. "sda" against "sdaa" differs because the character after
// the shorter name is a letter; in "sda2" it is a digit, which marks a partition.
TEST(DiskNameCompare, SameDiskOrPartition) {
  struct Case {
    const char *a;
    const char *b;
    int same;  // 0 same disk
  };
  const Case cases[] = {
      {"sda", "sda", 0},          {"sda", "sda2", 0},         {"sda2", "sda", 0},
      {"sda1", "sda2", 1},        {"sda", "sdb", 1},          {"sda", "sdaa", 1},
      {"nvme0n1", "nvme0n1p3", 0}, {"nvme0n1", "nvme1n1", 1}, {"nvme0n1p1", "nvme0n1p2", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(strncmp_disk_name(c.a, c.b, 128), c.same);
  }
  // Both calls are turned down before any character is compared, so even two equal names give the
  // error when the limit is 0.
  EXPECT_EQ(strncmp_disk_name("", "sda", 128), DA_ERR_PARA);
  EXPECT_EQ(strncmp_disk_name("sda", "sda", 0), DA_ERR_PARA);
}

}  // namespace

namespace {

// The disks laid by the sandbox: the data-disk list holds the ZooKeeper SSD and the four HDDs, not the
// system disks sda and sdb nor the RAID entry; the cards hold the NVMe device. Laying the four sandbox
// parts (scripts, disk tables) takes seconds on a loaded machine.
TEST(LaidSandboxDisks, DataDiskList) {
  // The sandbox is built from these named parts alone, so the disks expected below come from
  // 60-disks.sh and not from a table written by the test.
  oru_test::SandboxRoot sandbox({"10-tree.sh", "20-scripts.sh", "32-log-conf.sh", "60-disks.sh"});
  ASSERT_TRUE(sandbox.laid());
  (void)oru_dir_init();
  auto list = std::make_unique<dm_dev_lis_t>();
  ASSERT_EQ(aio_dm_get_hdd_disk_info(list.get()), 0);
  std::set<std::string> names;
  for (int i = 0; i < list->dev_disk_num; ++i) names.insert(list->dev_disk_info[i].disk_name);
  EXPECT_EQ(names, (std::set<std::string>{"sdc", "sdd", "sde", "sdf", "sdg"}));
  ASSERT_EQ(aio_dm_get_storage_disk_info(list.get()), 0);
  const int num = list->dev_disk_num;
  ASSERT_EQ(num, 6);
  // Five data disks take indexes 0 to 4, so the NVMe device comes sixth.
  EXPECT_STREQ(list->dev_disk_info[5].disk_name, "nvme0n1");
  // A known serial is answered with 2 and an unknown one with 0.
  EXPECT_EQ(check_disk_exist_by_esn("SANDBOX-HDD-3"), 2);
  EXPECT_EQ(check_disk_exist_by_esn("SANDBOX-HDD-9"), 0);
}

}  // namespace
