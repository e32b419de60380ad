#include "version/v1/pool_param.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "deploy/deploy_test_support.h"
#include "dido/media_table.h"
#include "disk/ssd_slots.h"
#include "handlers/deploy_test_support.h"
#include "supervision/storage_pool_conf.h"
#include "utility/norvane_agent_err.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;
using node_deploy_test::DeployTest;

constexpr uint64_t kGb = 1000000000ULL;

struct PoolParams {
  uint8_t own_side = 1;
  uint16_t pool = 3;
  uint32_t min_ssd = 1600, min_osd = 800;
  uint8_t type = DIDO_MEDIA_TYPE_PCIE_SSD;
  std::vector<std::string> cards = {"CARD1"};
  int32_t media_num = -1;  // -1: the number of cards
  uint16_t service_type = 2;
};

// The 32,786-byte body at its offsets, network order.
Wire PoolBody(const PoolParams &p) {
  Wire w;
  w.U8(p.own_side).Be16(p.pool).Be32(p.min_ssd).Be32(p.min_osd).U8(p.type);
  w.Be32(p.media_num < 0 ? static_cast<uint32_t>(p.cards.size()) : static_cast<uint32_t>(p.media_num));
  for (size_t i = 0; i < 512; ++i) w.Text(i < p.cards.size() ? p.cards[i] : "", 64);
  return w.Be16(p.service_type);
}

// A node with PCIe cards of 1,600, 980 and 979 GB in the stand-in DIDO service's table.
class PoolParam : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    clear_all_pool_storage_info();
    ssd_osd_info_init();
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_zk_partition_disk result=0;value=zk_partition_disk:sdz;");
    std::vector<nrv_test::MediaRow> rows = {{"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0}};
    for (auto [name, sn, gb] : {std::tuple{"nvme0n1", "CARD1", 1600}, {"nvme1n1", "CARD980", 980},
                                {"nvme2n1", "CARD979", 979}}) {
      nrv_test::MediaRow r{name, sn, DIDO_MEDIA_TYPE_PCIE_SSD, static_cast<uint32_t>(10 + rows.size())};
      r.capacity = static_cast<uint64_t>(gb) * kGb / 512;
      rows.push_back(r);
    }
    nrv_test::WriteMediaTable(root_->root(), rows);
  }
  void TearDown() override {
    clear_all_pool_storage_info();
    ssd_osd_info_init();
    DeployTest::TearDown();
  }
  static int Send(const Wire &body) {
    Req r(body, 0, 0x450);
    norvane_agent_rsp_hdr rsp{-1, 9, nullptr};
    norvane_agent_set_storage_pool_param(&r.req, &rsp);
    EXPECT_EQ(rsp.length, 0u);
    EXPECT_EQ(rsp.value, nullptr);
    return rsp.status;
  }
  static bool InList(uint16_t pool) { return norvane_agent_qry_pool_stoarge_info(pool, nullptr) == 0; }
  static std::string OppKey(const std::string &key) {
    char v[64] = {0};
    return read_profile_string("OPPOSITE_NORVANE_CLUSTER_INFO", key.c_str(), v, sizeof(v), "", ClusterInfoFile().c_str()) == 0
               ? v
               : "<absent>";
  }
  static std::vector<std::string> PoolCalls() {
    std::vector<std::string> out;
    for (const std::string &l : CallLines()) {
      if (l.rfind("multi_pool_oper.sh", 0) == 0) out.push_back(l);
    }
    return out;
  }
};

// Every case lays its files again, scans the stand-in media and writes keys through the stand-in move
// script: about a second a case on a busy machine.
TEST_F(PoolParam, StatusTable) {
  struct Case {
    const char *what;
    PoolParams p;
    int extra_bytes;  // added to (or cut from) the body
    int status;
    bool stored;  // in the pool list
  };
  auto with = [](auto change) {
    PoolParams p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"own PCIe pool", PoolParams{}, 0, 0, true},
      {"one byte short", PoolParams{}, -1, DA_ERR_PARA, false},
      {"one byte long", PoolParams{}, 1, DA_ERR_PARA, false},
      {"513 serials", with([](PoolParams &p) { p.media_num = 513; }), 0, DA_ERR_PARA, false},
      {"129 serials fail the key write", with([](PoolParams &p) { p.media_num = 129; p.type = DIDO_MEDIA_TYPE_SATA_HDD; }),
       0, DA_ERR_WRITE_NORVANE_FILE, false},
      {"no OSD size", with([](PoolParams &p) { p.min_osd = 0; }), 0, 1, false},
      {"513 OSDs per card", with([](PoolParams &p) { p.min_ssd = 410001; }), 0, 1, false},
      {"3200/800 needs cards of 3,136 GB", with([](PoolParams &p) { p.min_ssd = 3200; }), 0, DA_ERR_PARA, false},
      {"980 GB card at 98 % of 1,000", with([](PoolParams &p) { p.min_ssd = 1000; p.cards = {"CARD980"}; }), 0, 0, true},
      {"979 GB card below 98 % of 1,000", with([](PoolParams &p) { p.min_ssd = 1000; p.cards = {"CARD979"}; }), 0,
       DA_ERR_PARA, false},
      {"HDD pool, no card scan", with([](PoolParams &p) { p.type = DIDO_MEDIA_TYPE_SATA_HDD; p.cards = {"NONE"}; }), 0, 0,
       true},
      {"SATA SSD pool without OSD size", with([](PoolParams &p) { p.type = DIDO_MEDIA_TYPE_SATA_SSD; p.min_osd = 0; }), 0, 0,
       true},
      {"opposite pool without OSD size", with([](PoolParams &p) { p.own_side = 0; p.min_osd = 0; }), 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Wire body = PoolBody(c.p);
    std::vector<uint8_t> bytes = body.bytes();
    if (c.extra_bytes < 0) bytes.resize(bytes.size() - 1);
    if (c.extra_bytes > 0) bytes.push_back(0);
    Req r(bytes, 0, 0x450);
    norvane_agent_rsp_hdr rsp{-1, 9, nullptr};
    norvane_agent_set_storage_pool_param(&r.req, &rsp);
    EXPECT_EQ(rsp.status, c.status) << Calls();
    EXPECT_EQ(rsp.length, 0u);
    EXPECT_EQ(InList(3), c.stored);
  }
  norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
  norvane_agent_req_hdr empty{0x450, 0, 0, nullptr};
  norvane_agent_set_storage_pool_param(&empty, &rsp);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
}

TEST_F(PoolParam, OwnPoolIsStoredAndSurvivesARestart) {
  PoolParams p;
  p.min_ssd = 960;  // both cards hold 98 % of it
  p.min_osd = 480;
  p.cards = {"CARD1", "CARD980"};
  ASSERT_EQ(Send(PoolBody(p)), 0);
  EXPECT_EQ(PoolCalls(), std::vector<std::string>{"multi_pool_oper.sh [add_storage_pool_info] [3] [2] [1]"});
  EXPECT_EQ(ClusterKey("osd_3_storageUseSsdSize"), "960");
  EXPECT_EQ(ClusterKey("osd_3_storageMinOsdSize"), "480");
  EXPECT_EQ(ClusterKey("osd_3_1_esn"), "CARD980");
  clear_all_pool_storage_info();
  ASSERT_EQ(InitStoragePoolConf(), 0);
  storage_param got{};
  ASSERT_EQ(norvane_agent_qry_pool_stoarge_info(3, &got), 0);
  EXPECT_EQ(got.pool_param.ssd_media_num, 2u);
  EXPECT_STREQ(got.pool_param.ssd_esns[0].card_sn, "CARD1");
  EXPECT_EQ(got.pool_param.stoarge_type, DIDO_MEDIA_TYPE_PCIE_SSD);
}

// Each key goes through the stand-in move script: several seconds on a busy machine.
TEST_F(PoolParam, OppositePoolGoesToTheFileOnly) {
  PoolParams p;
  p.own_side = 0;
  p.pool = 7;
  ASSERT_EQ(Send(PoolBody(p)), 0);
  EXPECT_FALSE(InList(7));
  EXPECT_EQ(OppKey("opposite_osd_7_storageMinOsdSize"), "800");
  EXPECT_EQ(OppKey("opposite_osd_7_min_slot"), "4294967295");
  EXPECT_EQ(OppKey("opposite_osd_pool_list"), "7");
  EXPECT_EQ(PoolCalls(), std::vector<std::string>{"multi_pool_oper.sh [add_storage_pool_info] [7] [2] [0]"});
  AddReply("multi_pool_oper.sh add_storage_pool_info* result=1;value=no;");
  EXPECT_EQ(Send(PoolBody(p)), DA_ERR_WRITE_NORVANE_FILE);
}

// Four sends, each scanning the stand-in media and writing keys through the stand-in scripts: several
// seconds on a busy machine.
TEST_F(PoolParam, ResendKeepsSlotsAndGivesBackDroppedCards) {
  PoolParams p;
  p.min_ssd = 960;
  p.min_osd = 480;
  p.cards = {"CARD1", "CARD980"};
  ASSERT_EQ(Send(PoolBody(p)), 0);
  osd_info_v52 osd{};
  osd.slot_no = 64;
  ASSERT_EQ(set_norvane_cluster_osd_info(3, &osd, 1, nullptr, 1), 0);
  uint32_t slots[2];
  char c1[] = "CARD1", c980[] = "CARD980";
  ASSERT_EQ(dm_ssd_alloc_slot_no(c1, 11, slots, 2), 0);
  ASSERT_EQ(dm_ssd_alloc_slot_no(c980, 12, slots, 2), 0);
  ASSERT_EQ(ssd_osd_info_list.ssd_osd_num, 4);

  // CARD980 leaves while the MDC still knows its pieces: its slots stay.
  p.cards = {"CARD1"};
  ASSERT_EQ(Send(PoolBody(p)), 0);
  storage_param got{};
  ASSERT_EQ(norvane_agent_qry_pool_stoarge_info(3, &got), 0);
  EXPECT_EQ(got.osd_status, 1);
  EXPECT_EQ(got.osd_min_slot, 64u);
  EXPECT_EQ(got.osd_slot_list[0], 64);
  EXPECT_EQ(got.pool_param.ssd_media_num, 1u);
  EXPECT_EQ(ssd_osd_info_list.ssd_osd_num, 4);

  // The stored record no longer names the card, so only a drop from a record that names it again
  // gives the slots back, once the MDC has removed the pieces.
  p.cards = {"CARD1", "CARD980"};
  ASSERT_EQ(Send(PoolBody(p)), 0);
  AddReply("norvane_agent_handle.sh check_osd_from_mdc?3?CARD980_* result=2;value=kicked;");
  p.cards = {"CARD1"};
  ASSERT_EQ(Send(PoolBody(p)), 0);
  EXPECT_EQ(ssd_osd_info_list.ssd_osd_num, 2) << Calls();
  EXPECT_STREQ(ssd_osd_info_list.ssd_osd_info[0].phy_esn, "CARD1");
  ASSERT_EQ(norvane_agent_qry_pool_stoarge_info(3, &got), 0);
  EXPECT_EQ(got.osd_slot_list[0], 64) << "the slot bookkeeping survives every resend";
}

TEST_F(PoolParam, SerialsEndAtSixtyThreeCharacters) {
  pool_param_t pp{};
  PoolParams p;
  p.cards = {std::string(64, 'X')};
  Wire body = PoolBody(p);
  ASSERT_EQ(storage_pool_parameter_decode(body.bytes().data(), static_cast<uint32_t>(body.size()), &pp), 0);
  EXPECT_EQ(std::string(pp.ssd_esns[0].card_sn), std::string(63, 'X'));
  EXPECT_EQ(pp.poolId, 3);
  EXPECT_EQ(pp.storageMinSsdSize, 1600u);
  EXPECT_EQ(pp.serviceType, 2);
}

}  // namespace
