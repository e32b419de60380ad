#include "ssd_split.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "disk/ssd_slots.h"
#include "handlers/deploy_records.h"
#include "dido/media_table.h"
#include "monitor_ops.h"
#include "supervision_test_support.h"

namespace {

using supervision_test::SupervisionTest;

constexpr uint64_t kGb = 1000000000ULL;

storage_param Pool(nrv_u16 id, nrv_u8 type, nrv_u32 ssd_gb, nrv_u32 osd_gb, std::initializer_list<const char *> cards) {
  storage_param p{};
  p.pool_param.own_side = 1;
  p.pool_param.poolId = id;
  p.pool_param.stoarge_type = type;
  p.pool_param.storageMinSsdSize = ssd_gb;
  p.pool_param.storageMinOsdSize = osd_gb;
  for (const char *c : cards) snprintf(p.pool_param.ssd_esns[p.pool_param.ssd_media_num++].card_sn, POOL_SSD_ESN_LEN, "%s", c);
  return p;
}

TEST(SsdSplitCount, OsdsPerCard) {
  struct Case {
    nrv_u8 type;
    nrv_u32 ssd, osd;
    int ret;
    nrv_u32 n;
  };
  const Case cases[] = {
      {DIDO_MEDIA_TYPE_PCIE_SSD, 1600, 800, 0, 2}, {DIDO_MEDIA_TYPE_NVME_SSD, 3200, 800, 0, 4},
      {DIDO_MEDIA_TYPE_PCIE_SSD, 410001, 800, 0, 513},
      {DIDO_MEDIA_TYPE_PCIE_SSD, 1200, 800, 0, 1},  // an exact half rounds down
      {DIDO_MEDIA_TYPE_PCIE_SSD, 1201, 800, 0, 2},  {DIDO_MEDIA_TYPE_SAS_SSD, 960, 480, 0, 2},
      {DIDO_MEDIA_TYPE_SATA_HDD, 1600, 800, 1, 0},  {DIDO_MEDIA_TYPE_SAS_HDD, 1600, 800, 1, 0},
      {DIDO_MEDIA_TYPE_PCIE_SSD, 1600, 0, 1, 0},    // no OSD size: no count, never a division by 0
  };
  for (const Case &c : cases) {
    clear_all_pool_storage_info();
    storage_param p = Pool(3, c.type, c.ssd, c.osd, {});
    ASSERT_EQ(save_pool_storage_info_2_mem(&p), 0);
    nrv_u32 n = 0;
    EXPECT_EQ(dm_ssd_pool_per_median_osd_num(3, &n), c.ret) << int{c.type} << " " << c.ssd << "/" << c.osd;
    if (c.ret == 0) {
      EXPECT_EQ(n, c.n) << c.ssd << "/" << c.osd;
    }
  }
  nrv_u32 n = 0;
  EXPECT_EQ(dm_ssd_pool_per_median_osd_num(4, &n), 1) << "an unknown pool";
  clear_all_pool_storage_info();
  EXPECT_EQ(storage_pool_get_ssd_health(0x20000), 65573);
  EXPECT_EQ(storage_pool_get_ssd_health(0x20001), 65573);
  EXPECT_EQ(storage_pool_get_ssd_health(0x10000), 0);
}

// Two PCIe cards (1.6 TB and 1.5 TB) and a SATA SSD in the stand-in DIDO service's media table.
class SsdSplit : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    clear_all_pool_storage_info();
    ssd_osd_info_init();
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_zk_partition_disk result=0;value=zk_partition_disk:sdz;");
    nrv_test::MediaRow c1{"nvme0n1", "CARD1", DIDO_MEDIA_TYPE_PCIE_SSD, 11};
    c1.capacity = 1600 * kGb / 512;
    nrv_test::MediaRow c2{"nvme1n1", "CARD2", DIDO_MEDIA_TYPE_PCIE_SSD, 12};
    c2.capacity = 1500 * kGb / 512;
    c2.hw_status = 0x20000;
    nrv_test::MediaRow sata{"sdc", "SATA1", DIDO_MEDIA_TYPE_SATA_SSD, 3};
    sata.capacity = (1ULL << 40) / 512;
    nrv_test::WriteMediaTable(root_->root(), {{"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0}, c1, c2, sata});
  }
  void TearDown() override {
    clear_all_pool_storage_info();
    ssd_osd_info_init();
    SupervisionTest::TearDown();
  }
};

TEST_F(SsdSplit, CardsSplitIntoOneVirtualDiskPerOsd) {
  storage_param p = Pool(3, DIDO_MEDIA_TYPE_PCIE_SSD, 1600, 800, {"CARD2", "CARD1", "ABSENT"});
  ASSERT_EQ(save_pool_storage_info_2_mem(&p), 0);
  auto list = std::make_unique<dm_dev_lis_t>();
  ASSERT_EQ(get_storage_pool_disk_2_dm_dev(3, list.get()), 0) << Calls();
  ASSERT_EQ(list->dev_disk_num, 4);
  struct Want {
    const char *name;
    int32_t host;
    uint64_t size;
    int health;
  };
  // Scan order (CARD1 first), two pieces each; the smaller card's pieces are half of it.
  const Want want[] = {{"nvme0n1", 11, 800 * kGb, 0},
                       {"nvme0n1", 11, 800 * kGb, 0},
                       {"nvme1n1", 12, 750 * kGb, 65573},
                       {"nvme1n1", 12, 750 * kGb, 65573}};
  std::vector<std::string> serials;
  for (int i = 0; i < 4; ++i) {
    const dm_disk_info_t &d = list->dev_disk_info[i];
    EXPECT_STREQ(d.disk_name, want[i].name) << i;
    // The record is packed: its fields are compared as copies.
    EXPECT_EQ(+d.host_id, want[i].host) << i;
    EXPECT_EQ(+d.disk_size, want[i].size) << i;
    EXPECT_EQ(static_cast<int>(d.disk_health_state), want[i].health) << i;
    EXPECT_EQ(static_cast<int>(d.disk_type), DIDO_MEDIA_TYPE_PCIE_SSD);
    EXPECT_EQ(+d.disk_slot_id, 64 + i);
    serials.push_back(d.disk_serial);
  }
  EXPECT_EQ(serials, (std::vector<std::string>{"CARD1_64", "CARD1_65", "CARD2_66", "CARD2_67"}));

  // A second split reuses the cards' slots; the lookup by serial finds a piece.
  ASSERT_EQ(get_storage_pool_disk_2_dm_dev(3, list.get()), 0);
  EXPECT_STREQ(list->dev_disk_info[3].disk_serial, "CARD2_67");
  dm_disk_info_t d{};
  EXPECT_EQ(separater_get_disk_info_by_sn(&p, "CARD2_66", &d), 0);
  EXPECT_EQ(+d.disk_slot_id, 66);
  EXPECT_EQ(separater_get_disk_info_by_sn(&p, "CARD9_66", &d), 2);
  EXPECT_EQ(get_storage_pool_disk_2_dm_dev(8, list.get()), 1) << "an unknown pool";
}

TEST_F(SsdSplit, PoolsWithoutAnOsdCountDoNotSplit) {
  for (auto [type, osd] : {std::pair<nrv_u8, nrv_u32>{DIDO_MEDIA_TYPE_SATA_HDD, 800}, {DIDO_MEDIA_TYPE_PCIE_SSD, 0}}) {
    clear_all_pool_storage_info();
    storage_param p = Pool(3, type, 1600, osd, {"CARD1"});
    ASSERT_EQ(save_pool_storage_info_2_mem(&p), 0);
    auto list = std::make_unique<dm_dev_lis_t>();
    list->dev_disk_num = 7;
    EXPECT_EQ(get_storage_pool_disk_2_dm_dev(3, list.get()), DA_ERR_POOL_NOT_FOUND) << int{type};
    EXPECT_EQ(list->dev_disk_num, 7) << "the caller's count stays";
  }
}

// SAS and SATA SSDs are split cards only in pools 128 to 255, and never for the batch lookup.
TEST_F(SsdSplit, LookupFollowsTheMediaTypeAndPoolRange) {
  struct Case {
    nrv_u16 pool;
    nrv_u8 type;
    int single, batch;
  };
  const Case cases[] = {
      {130, DIDO_MEDIA_TYPE_SATA_SSD, 0, 2},
      {10, DIDO_MEDIA_TYPE_SATA_SSD, 2, 2},
      {130, DIDO_MEDIA_TYPE_NVDIMM, 1, 1},
  };
  auto none = std::make_unique<dm_dev_lis_t>();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pool " << c.pool << " type " << int{c.type});
    clear_all_pool_storage_info();
    ssd_osd_info_init();
    storage_param p = Pool(c.pool, c.type, 1024, 512, {"SATA1"});
    ASSERT_EQ(save_pool_storage_info_2_mem(&p), 0);
    dm_disk_info_t d{};
    EXPECT_EQ(separater_get_disk_info_by_sn(&p, "SATA1_64", &d), c.single);
    EXPECT_EQ(separater_get_disk_info_by_sn_for_batch(&p, "SATA1_64", &d, none.get()), c.batch);
  }
}

// The pool's cards only, in scan order; a serial that merely starts like a card's is not the card.
TEST(SsdSplitFilter, KeepsThePoolsCardsInOrder) {
  storage_param p = Pool(3, DIDO_MEDIA_TYPE_PCIE_SSD, 1600, 800, {"CARD2", "CARD1"});
  const char *serials[] = {"CARD1", "SYS-A", "CARD1X", "CARD2", ""};
  const size_t n = sizeof(serials) / sizeof(serials[0]);
  std::vector<char> buf(sizeof(scan_media_rsp_t) + n * sizeof(uvo_media_info_t));
  auto *media = reinterpret_cast<scan_media_rsp_t *>(buf.data());
  media->media_num = n;
  for (size_t i = 0; i < n; ++i) {
    snprintf(media->p_media_info[i].dev_esn, sizeof(media->p_media_info[i].dev_esn), "%s", serials[i]);
    media->p_media_info[i].dev_slot = static_cast<int32_t>(i);
  }
  dm_ssd_filter_invalid_ssd(&p, media);
  ASSERT_EQ(media->media_num, 2);
  EXPECT_STREQ(media->p_media_info[0].dev_esn, "CARD1");
  EXPECT_EQ(+media->p_media_info[0].dev_slot, 0);
  EXPECT_STREQ(media->p_media_info[1].dev_esn, "CARD2");
  EXPECT_EQ(+media->p_media_info[1].dev_slot, 3) << "the record moves whole";
  storage_param none = Pool(4, DIDO_MEDIA_TYPE_PCIE_SSD, 1600, 800, {});
  dm_ssd_filter_invalid_ssd(&none, media);
  EXPECT_EQ(media->media_num, 0);
}

template <typename Osd>
Osd SsdOsd(const char *sn, nrv_u16 pool, nrv_u16 slot) {
  Osd o{};
  snprintf(o.osd_sn, sizeof(o.osd_sn), "%s", sn);
  o.pool_id = pool;
  o.slot_no = slot;
  return o;
}

// The requested OSDs against the pool's split cards, for the old and the v52 record: each must be a
// piece under its own slot; the first that is not fails the whole list.
TEST_F(SsdSplit, RequestedOsdsMustBePiecesUnderTheirSlots) {
  storage_param p = Pool(3, DIDO_MEDIA_TYPE_PCIE_SSD, 1600, 800, {"CARD1", "CARD2"});
  ASSERT_EQ(save_pool_storage_info_2_mem(&p), 0);
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, nrv_u16>> osds;
    int ret;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"two pieces", {{"CARD2_67", 67}, {"CARD1_64", 64}}, 0, {"CARD2_67", "CARD1_64"}},
      {"wrong slot", {{"CARD1_64", 64}, {"CARD1_65", 66}}, 1, {}},
      {"not a piece", {{"CARD3_64", 64}}, 1, {}},
      {"empty list", {}, 1, {}},
  };
  auto run = [&](auto tag) {
    using Osd = decltype(tag);
    for (const Case &c : cases) {
      std::vector<Osd> osds;
      for (auto [sn, slot] : c.osds) osds.push_back(SsdOsd<Osd>(sn, 3, slot));
      dm_disk_info_t chk[4]{};
      int n = -1;
      int r;
      if constexpr (std::is_same_v<Osd, osd_info>) {
        r = check_and_get_ssd_disk_list(osds.data(), static_cast<int>(osds.size()), chk, &n);
      } else {
        r = check_and_get_ssd_disk_list_v52(osds.data(), static_cast<int>(osds.size()), chk, &n);
      }
      EXPECT_EQ(r, c.ret) << c.name;
      if (c.ret != 0) continue;
      ASSERT_EQ(n, static_cast<int>(c.found.size())) << c.name;
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(chk[i].disk_serial, c.found[i]) << c.name;
        EXPECT_EQ(+chk[i].disk_slot_id, +osds[i].slot_no) << c.name;
        EXPECT_STREQ(chk[i].disk_name, c.found[i][4] == '1' ? "nvme0n1" : "nvme1n1") << c.name;
      }
    }
  };
  run(osd_info{});
  run(osd_info_v52{});
  int n = 0;
  dm_disk_info_t chk{};
  osd_info one = SsdOsd<osd_info>("CARD1_64", 3, 64);
  EXPECT_EQ(check_osd_input_param(nullptr, &chk, &n), 1);
  EXPECT_EQ(check_osd_input_param(&one, nullptr, &n), 1);
  EXPECT_EQ(check_osd_input_param(&one, &chk, nullptr), 1);
  EXPECT_EQ(check_osd_input_param(&one, &chk, &n), 0);
}

}  // namespace
