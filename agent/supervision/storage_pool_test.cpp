/*
 * Checks the slot-list functions on plain arrays and the pool functions against a hand-written
 * cluster information file. The StoragePool cases write that file, run the code, then compare
 * three things: the returned records or in-memory list, the keys left in the file, and the
 * recorded pool script calls. The in-memory list is global to the process, so it is emptied around
 * each case. Scripted replies make a chosen script call fail, which shows what is kept when a step
 * is refused.
 */
#include "storage_pool.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/oru_ini.h"
#include "storage_pool_conf.h"
#include "supervision_seams.h"
#include "supervision_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using supervision_test::SupervisionTest;

// Reads up to the first end marker, as the code under test does, so entries behind a marker would
// not show up. Values are widened to int for readable failure output.
std::vector<int> Slots(const nrv_u16 *a, int len = POOL_OSD_SLOT_NUM) {
  std::vector<int> out;
  for (int i = 0; i < len && a[i] != POOL_SLOT_END; ++i) out.push_back(a[i]);
  return out;
}

// Every entry is preset first, so the list is properly ended for any shorter input. v must not
// have more than len values, as the copy loop does not check.
void Fill(nrv_u16 *a, std::initializer_list<int> v, int len = POOL_OSD_SLOT_NUM) {
  std::fill(a, a + len, static_cast<nrv_u16>(POOL_SLOT_END));
  int i = 0;
  for (int s : v) a[i++] = static_cast<nrv_u16>(s);
}

TEST(PoolSlots, UpdateCheckAndBounds) {
  nrv_u16 list[POOL_OSD_SLOT_NUM];
  Fill(list, {5});
  EXPECT_EQ(update_slot_list(list, POOL_OSD_SLOT_NUM, 5), 0);
  EXPECT_EQ(Slots(list), (std::vector<int>{5}));
  EXPECT_EQ(update_slot_list(list, POOL_OSD_SLOT_NUM, 6), 0);
  EXPECT_EQ(Slots(list), (std::vector<int>{5, 6}));
  // Slots 0 to 127 fill every entry, leaving no end marker, so the search must stop at len. 200
  // finds no room, while 127 is found in the very last entry.
  for (int i = 0; i < POOL_OSD_SLOT_NUM; ++i) list[i] = static_cast<nrv_u16>(i);
  EXPECT_EQ(update_slot_list(list, POOL_OSD_SLOT_NUM, 200), 1) << "a full list";
  EXPECT_EQ(update_slot_list(list, POOL_OSD_SLOT_NUM, 127), 0) << "present in a full list";
  EXPECT_EQ(update_slot_list(nullptr, POOL_OSD_SLOT_NUM, 1), 1);

  struct Check {
    std::initializer_list<int> list;
    int slot, want;
  };
  // One row per answer: an empty list gives -2, a list without the slot -1, and a list holding it
  // 0.
  const Check checks[] = {{{}, 3, -2}, {{3, 4}, 5, -1}, {{3, 4}, 4, 0}};
  for (const Check &c : checks) {
    Fill(list, c.list);
    EXPECT_EQ(check_slot_from_list(list, POOL_OSD_SLOT_NUM, c.slot), c.want) << c.slot;
  }

  struct Bound {
    int min, max, cur, want_min, want_max;
  };
  // Rows cover both bounds unset, a slot inside, one below, one above, and only the minimum unset.
  // In the last row 12 replaces the -1 and also raises the maximum from 9.
  const Bound bounds[] = {{-1, -1, 7, 7, 7}, {3, 9, 5, 3, 9}, {3, 9, 1, 1, 9}, {3, 9, 12, 3, 12}, {-1, 9, 12, 12, 12}};
  for (const Bound &b : bounds) {
    int mn = b.min, mx = b.max;
    EXPECT_EQ(set_slot_min_max(&mn, &mx, b.cur), 0);
    EXPECT_EQ(mn, b.want_min);
    EXPECT_EQ(mx, b.want_max);
  }
  EXPECT_EQ(set_slot_min_max(nullptr, nullptr, 1), 1);
}

// A node's cluster information file written by hand; the pool list empty before each case.
class StoragePool : public SupervisionTest {
 protected:
  // The base set-up comes first because SetInfo builds its path from root_. The file starts with
  // one unrelated key, so a case that writes nothing more runs with a file that has no pool keys.
  void SetUp() override {
    SupervisionTest::SetUp();
    clear_all_pool_storage_info();
    SetInfo("[NORVANE_CLUSTER_INFO]\nzk_status=1\n");
  }
  void TearDown() override {
    clear_all_pool_storage_info();
    SupervisionTest::TearDown();
  }
  static std::string InfoFile() { return root_->Path("/opt/kelvane/agent/conf/norvane_cluster_info"); }
  static void SetInfo(const std::string &text) { oru_test::WriteFile(InfoFile(), text); }
  // Returns "<absent>" for any non-zero read result, which keeps a missing key distinct from one
  // that is present but empty.
  static std::string Key(const char *section, const std::string &key) {
    char v[256] = {0};
    return read_profile_string(section, key.c_str(), v, sizeof(v), "", InfoFile().c_str()) == 0 ? v : "<absent>";
  }
  static std::string Own(const std::string &key) { return Key("NORVANE_CLUSTER_INFO", key); }
  static std::string Opp(const std::string &key) { return Key("OPPOSITE_NORVANE_CLUSTER_INFO", key); }
  // Pool script calls, the sandbox root cut.
  static std::vector<std::string> PoolCalls() {
    std::vector<std::string> out;
    std::string calls = Calls();
    // Each hit is cut from the script name to the end of its line, and the search resumes there.
    // If the last line has no newline, end is npos: substr takes the rest and the next find ends
    // the loop.
    for (size_t at = 0; (at = calls.find("multi_pool_oper.sh", at)) != std::string::npos;) {
      size_t end = calls.find('\n', at);
      out.push_back(calls.substr(at, end - at));
      at = end;
    }
    return out;
  }
  // Gives the keys a record needs in order to build. Serials, bounds, status and slot list are
  // left to extra; without them they read as "0", zeros and an empty list.
  static std::string PoolKeys(int id, int media, const std::string &extra = "") {
    std::string p = "osd_" + std::to_string(id);
    return p + "_ssd_media_num=" + std::to_string(media) + "\n" + p + "_storageUseSsdSize=3200\n" + p +
           "_storageMinOsdSize=800\n" + p + "_storage_type=1\n" + extra;
  }
};

TEST_F(StoragePool, PoolListAndSlotListTexts) {
  // The two sections hold different pool lists, so the ids returned show which section and key
  // were used.
  SetInfo("[NORVANE_CLUSTER_INFO]\nosd_pool_list=1@2@\nosd_1_slot_list=-1,\nosd_2_slot_list=3,4,\n"
          "osd_3_slot_list=3,4,5\nosd_4_slot_list=\n"
          "[OPPOSITE_NORVANE_CLUSTER_INFO]\nopposite_osd_pool_list=9\n");
  nrv_u16 ids[8];
  ASSERT_EQ(get_storage_pool_array("osd", 1, ids, 8), 0);
  EXPECT_EQ(Slots(ids, 8), (std::vector<int>{1, 2, 0})) << "a trailing '@' adds a pool 0";
  ASSERT_EQ(get_storage_pool_array("osd", 0, ids, 8), 0);
  EXPECT_EQ(Slots(ids, 8), (std::vector<int>{1, 2, 0})) << "only \"OSD\" picks the opposite list";
  ASSERT_EQ(get_storage_pool_array("OSD", 0, ids, 8), 0);
  EXPECT_EQ(Slots(ids, 8), (std::vector<int>{9}));
  EXPECT_EQ(get_storage_pool_array("vbs", 1, ids, 8), 2) << "an absent key";

  struct Case {
    const char *key;
    int ret;
    std::vector<int> slots;
  };
  // osd_4 is present with no value and fails, while osd_5 does not appear at all and gives an
  // empty list. osd_2 and osd_3 show that the final comma makes no difference.
  const Case cases[] = {{"osd_1_slot_list", 0, {}},     {"osd_2_slot_list", 0, {3, 4}},
                        {"osd_3_slot_list", 0, {3, 4, 5}}, {"osd_4_slot_list", 1, {}},
                        {"osd_5_slot_list", 0, {}}};
  for (const Case &c : cases) {
    nrv_u16 list[POOL_OSD_SLOT_NUM];
    EXPECT_EQ(read_storage_pool_param_slot_list(c.key, list, POOL_OSD_SLOT_NUM), c.ret) << c.key;
    EXPECT_EQ(Slots(list), c.slots) << c.key;
  }
}

TEST_F(StoragePool, StartUpLoadsTheWholePoolsOnly) {
  // Five ids are listed but only 3 and 5 load: 4 lacks its card count, 6 claims 513 cards, one
  // above the limit, and 7 has no keys at all.
  std::string text = "[NORVANE_CLUSTER_INFO]\nosd_pool_list=3@4@5@6@7\n";
  text += PoolKeys(3, 2, "osd_3_0_esn=CARD0\nosd_3_1_esn=CARD1\nosd_3_min_slot=3\nosd_3_max_slot=9\nosd_3_status=1\n"
                         "osd_3_slot_list=3,9,\n");
  // Pool 4: every key but the card count.
  text += "osd_4_storageMinOsdSize=800\nosd_4_storage_type=1\nosd_4_slot_list=1,\n";
  text += PoolKeys(5, 0);  // no bounds: an absent key reads as 0
  text += PoolKeys(6, 513);
  SetInfo(text);
  EXPECT_EQ(InitStoragePoolConf(), 0);
  storage_param all[8];
  // The snapshot keeps the order of the pool list, so pool 5 directly follows pool 3 although 4
  // was rejected between them.
  ASSERT_EQ(pool_storage_info_snapshot(all, 8), 2u);
  EXPECT_EQ(all[0].pool_param.poolId, 3);
  EXPECT_EQ(all[1].pool_param.poolId, 5);
  const storage_param &p = all[0];
  EXPECT_EQ(p.pool_param.own_side, 1);
  EXPECT_EQ(p.pool_param.ssd_media_num, 2u);
  EXPECT_STREQ(p.pool_param.ssd_esns[1].card_sn, "CARD1");
  EXPECT_EQ(p.pool_param.storageMinSsdSize, 3200u);
  EXPECT_EQ(p.pool_param.storageMinOsdSize, 800u);
  EXPECT_EQ(p.pool_param.stoarge_type, 1);
  EXPECT_EQ(p.osd_min_slot, 3u);
  EXPECT_EQ(p.osd_max_slot, 9u);
  EXPECT_EQ(p.osd_status, 1);
  EXPECT_EQ(Slots(p.osd_slot_list), (std::vector<int>{3, 9}));
  // Pool 5 has no bound keys, and an absent key reads as 0, not as the all-ones "none" value.
  EXPECT_EQ(all[1].osd_min_slot, 0u);
  EXPECT_EQ(oper_osd_check_slot_is_exist(9), 0);
  EXPECT_EQ(oper_osd_check_slot_is_exist(0x10009), 0) << "the low 16 bits";
  EXPECT_EQ(oper_osd_check_slot_is_exist(4), 1);

  // The second load must also drop the pools of the first, which the empty snapshot and the failed
  // lookup of slot 9 confirm.
  SetInfo("[NORVANE_CLUSTER_INFO]\nzk_status=1\n");
  EXPECT_EQ(InitStoragePoolConf(), 0) << "no pool list never fails the step";
  EXPECT_EQ(pool_storage_info_snapshot(nullptr, 8), 0u);
  EXPECT_EQ(oper_osd_check_slot_is_exist(9), 1);
}

// 512 serials, each read from the file on its own as the loader does: about 15 s under the sanitizers
// on a busy machine, so this bound has a case of its own.
TEST_F(StoragePool, StartUpAcceptsTheLargestCardList) {
  // Only the last of the 512 serials is written, so finding it at index 511 proves that absent
  // serials still take up their own entries.
  SetInfo("[NORVANE_CLUSTER_INFO]\nosd_pool_list=7\n" + PoolKeys(7, 512, "osd_7_511_esn=LAST\n"));
  EXPECT_EQ(InitStoragePoolConf(), 0);
  storage_param p{};
  ASSERT_EQ(norvane_agent_qry_pool_stoarge_info(7, &p), 0);
  EXPECT_EQ(p.pool_param.ssd_media_num, 512u);
  EXPECT_STREQ(p.pool_param.ssd_esns[0].card_sn, "0") << "an absent serial reads as \"0\"";
  EXPECT_STREQ(p.pool_param.ssd_esns[511].card_sn, "LAST");
}

TEST_F(StoragePool, SavedParametersReadBackOnEitherSide) {
  for (nrv_u8 side : {1, 0}) {
    SCOPED_TRACE(side ? "own" : "opposite");
    // Called by hand so that each side starts with a fresh file and an empty list; the fixture
    // itself sets up only once per case.
    SetUp();
    storage_param rec{};
    rec.pool_param.own_side = side;
    rec.pool_param.poolId = 4;
    rec.pool_param.storageMinSsdSize = 3200;
    rec.pool_param.storageMinOsdSize = 1600;
    rec.pool_param.stoarge_type = 8;
    rec.pool_param.ssd_media_num = 2;
    // The service type is not among the parameter keys written by the save, so it is checked in
    // the script call below and not in the record read back.
    rec.pool_param.serviceType = 7;
    snprintf(rec.pool_param.ssd_esns[0].card_sn, POOL_SSD_ESN_LEN, "CARD-A");
    snprintf(rec.pool_param.ssd_esns[1].card_sn, POOL_SSD_ESN_LEN, "CARD-B");
    ASSERT_EQ(save_stoarge_pool_info_2_conf(&rec), 0) << Calls();
    EXPECT_EQ(PoolCalls(), std::vector<std::string>{"multi_pool_oper.sh [add_storage_pool_info] [4] [7] [" +
                                                    std::to_string(side) + "]"});
    nrv_u16 ids[4];
    // The opposite list is reached only with upper-case "OSD" and side 0, hence the different
    // process name for each side.
    ASSERT_EQ(get_storage_pool_array(side ? "osd" : "OSD", side, ids, 4), 0);
    EXPECT_EQ(Slots(ids, 4), std::vector<int>{4});
    std::unique_ptr<storage_param> back = get_pool_info_from_norvane_cluster_cfg(4, side);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->pool_param.storageMinSsdSize, 3200u);
    EXPECT_EQ(back->pool_param.storageMinOsdSize, 1600u);
    EXPECT_EQ(back->pool_param.stoarge_type, 8);
    EXPECT_STREQ(back->pool_param.ssd_esns[1].card_sn, "CARD-B");
    EXPECT_EQ(Slots(back->osd_slot_list), std::vector<int>{});
    // Only the opposite save writes bounds. The decimal text must survive the trip back to
    // UINT32_MAX, and the own section must stay without the pool's keys.
    if (side == 0) {
      EXPECT_EQ(Opp("opposite_osd_4_min_slot"), "4294967295");
      EXPECT_EQ(back->osd_min_slot, UINT32_MAX);
      EXPECT_EQ(back->osd_max_slot, UINT32_MAX);
      EXPECT_EQ(Own("osd_4_storageMinOsdSize"), "<absent>");
    }
  }
}

TEST_F(StoragePool, SaveRefusals) {
  EXPECT_EQ(save_stoarge_pool_info_2_conf(nullptr), DA_ERR_PARA);
  storage_param rec{};
  rec.pool_param.own_side = 1;
  rec.pool_param.poolId = 4;
  // One above the 128 serials a save accepts, though well within the 512 a record can hold.
  rec.pool_param.ssd_media_num = 129;
  EXPECT_EQ(save_stoarge_pool_info_2_conf(&rec), 1);
  EXPECT_EQ(Own("osd_4_ssd_media_num"), "129") << "the four leading keys stay written";
  EXPECT_EQ(Own("osd_4_0_esn"), "<absent>");
  EXPECT_TRUE(PoolCalls().empty());

  // With no cards the count check and the serial loop pass, so the only step left to fail is the
  // script, whose reply is set to result 1.
  rec.pool_param.ssd_media_num = 0;
  AddReply("multi_pool_oper.sh add_storage_pool_info* result=1;value=no;");
  EXPECT_EQ(save_stoarge_pool_info_2_conf(&rec), 1) << "the pool script refuses";
}

TEST_F(StoragePool, RecordingSlotsWritesFileThenList) {
  storage_param pool{};
  pool.pool_param.own_side = 1;
  pool.pool_param.poolId = 3;
  // Slot 3 is already recorded and comes again as a new OSD, so the expected list holds it once.
  // The dead slots are given as 9, 1 to show that order is kept while the bounds become 1 and 9.
  Fill(pool.osd_slot_list, {3});
  ASSERT_EQ(save_pool_storage_info_2_mem(&pool), 0);
  osd_info_v52 osds[2]{};
  osds[0].slot_no = 4;
  osds[1].slot_no = 3;
  nrv_u16 dead[POOL_OSD_SLOT_NUM];
  Fill(dead, {9, 1});
  ASSERT_EQ(set_norvane_cluster_osd_info(3, osds, 2, dead, 1), 0);
  EXPECT_EQ(Own("osd_3_slot_list"), "3,4,9,1,");
  EXPECT_EQ(Own("osd_3_min_slot"), "1");
  EXPECT_EQ(Own("osd_3_max_slot"), "9");
  EXPECT_EQ(Own("osd_3_status"), "1");
  storage_param got{};
  ASSERT_EQ(norvane_agent_qry_pool_stoarge_info(3, &got), 0);
  EXPECT_EQ(Slots(got.osd_slot_list), (std::vector<int>{3, 4, 9, 1}));
  EXPECT_EQ(got.osd_min_slot, 1u);
  EXPECT_EQ(got.osd_max_slot, 9u);
  EXPECT_EQ(got.osd_status, 1);

  // A key write that fails answers 1 and the list keeps the pool as it was.
  osds[0].slot_no = 20;
  // Refusing the mv_file call makes the key write fail. Slot 20 must then be missing from the
  // in-memory record.
  AddReply("agent_operate_sys.sh mv_file* result=1;value=no;");
  EXPECT_EQ(set_norvane_cluster_osd_info(3, osds, 1, nullptr, 1), 1);
  ASSERT_EQ(norvane_agent_qry_pool_stoarge_info(3, &got), 0);
  EXPECT_EQ(Slots(got.osd_slot_list), (std::vector<int>{3, 4, 9, 1}));
  EXPECT_EQ(set_norvane_cluster_osd_info(8, osds, 1, nullptr, 1), 1) << "a pool not in the list";
  // A null OSD array is refused only together with a non-zero count.
  EXPECT_EQ(set_norvane_cluster_osd_info(3, nullptr, 1, nullptr, 1), 1);
}

TEST_F(StoragePool, RecordingSlotsOfTheOppositeSideBuildsFromTheFile) {
  // The pool exists only in the opposite section and is not in the in-memory list, so success
  // proves the record was built from the file. Its "-1," list counts as empty, so 12 becomes the
  // sole slot and both bounds.
  SetInfo("[NORVANE_CLUSTER_INFO]\nzk_status=1\n[OPPOSITE_NORVANE_CLUSTER_INFO]\nopposite_osd_6_ssd_media_num=0\n"
          "opposite_osd_6_storageMinOsdSize=800\nopposite_osd_6_storage_type=4\nopposite_osd_6_slot_list=-1,\n");
  osd_info_v52 osd{};
  osd.slot_no = 12;
  ASSERT_EQ(set_norvane_cluster_osd_info(6, &osd, 1, nullptr, 0), 0);
  EXPECT_EQ(Opp("opposite_osd_6_slot_list"), "12,");
  EXPECT_EQ(Opp("opposite_osd_6_min_slot"), "12");
  EXPECT_EQ(pool_storage_info_snapshot(nullptr, 8), 0u) << "the opposite side stays out of the list";
  EXPECT_EQ(set_norvane_cluster_osd_info(7, &osd, 1, nullptr, 0), 1) << "no card count";

  // Calls the writer directly with an empty list, since the recording call above always had a slot
  // to add. The expected "-1," is the text the reader takes as empty.
  storage_param rec{};
  rec.pool_param.poolId = 6;
  nrv_u16 none[POOL_OSD_SLOT_NUM];
  Fill(none, {});
  ASSERT_EQ(refresh_norvane_cluster_osd(0, -1, -1, none, POOL_OSD_SLOT_NUM, &rec, 0), 0);
  EXPECT_EQ(Opp("opposite_osd_6_slot_list"), "-1,");
  EXPECT_EQ(Opp("opposite_osd_6_min_slot"), "-1");
}

TEST_F(StoragePool, ClearsForgetPools) {
  // The in-memory list is empty here, so the call returns before it reads the file or runs the
  // script.
  EXPECT_EQ(norvane_agent_clear_all_pool_osd(1), 0) << "nothing to clear";
  EXPECT_TRUE(PoolCalls().empty());

  SetInfo("[NORVANE_CLUSTER_INFO]\nosd_pool_list=3@5\n" + PoolKeys(3, 0, "osd_3_slot_list=3,\n") + PoolKeys(5, 0));
  // Loading first is needed: with an empty in-memory list the clear would return early and no
  // script call would be seen.
  ASSERT_EQ(InitStoragePoolConf(), 0);
  ASSERT_EQ(pool_storage_info_snapshot(nullptr, 8), 2u);
  EXPECT_EQ(norvane_agent_clear_all_pool_osd(1), 0) << Calls();
  EXPECT_EQ(PoolCalls(), (std::vector<std::string>{"multi_pool_oper.sh [rmv_storage_pool_info] [3] [1]",
                                                   "multi_pool_oper.sh [rmv_storage_pool_info] [5] [1]"}));
  // close_readonly is called only once all removals have succeeded, so its trace shows that the
  // walk reached its end.
  EXPECT_NE(Calls().find("[close_readonly]"), std::string::npos);
  EXPECT_EQ(pool_storage_info_snapshot(nullptr, 8), 0u);
  EXPECT_EQ(Own("osd_pool_list"), "<absent>") << "the stand-in took both ids out";

  // A failing pool stops the walk with the script's refusal; the pool stays in the file.
  SetInfo("[NORVANE_CLUSTER_INFO]\nosd_pool_list=3@5\n" + PoolKeys(3, 0) + PoolKeys(5, 0));
  ASSERT_EQ(InitStoragePoolConf(), 0);
  // Drops the calls of the first half, so that the comparison below sees only the second walk.
  ClearCalls();
  // The pattern refuses only the removal of pool 3. As 3 comes first, the missing call for pool 5
  // shows that the walk stops at the first failure.
  AddReply("multi_pool_oper.sh rmv_storage_pool_info?3* result=1;value=no;");
  EXPECT_EQ(norvane_agent_clear_all_pool_osd(1), 1);
  EXPECT_EQ(PoolCalls(), std::vector<std::string>{"multi_pool_oper.sh [rmv_storage_pool_info] [3] [1]"});
  EXPECT_EQ(Own("osd_pool_list"), "3@5");
}

}  // namespace
