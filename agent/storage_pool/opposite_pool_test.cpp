#include "storage_pool/opposite_pool.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "handlers/deploy_records.h"
#include "supervision/storage_pool_conf.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

constexpr const char *kClusterInfo = "/opt/kelvane/agent/conf/norvane_cluster_info";

std::vector<nrv_u16> Slots(const storage_param &p, size_t n) { return std::vector<nrv_u16>(p.osd_slot_list, p.osd_slot_list + n); }

storage_param OwnRecord(nrv_u16 pool, const std::vector<nrv_u16> &slots) {
  storage_param p{};
  p.pool_param.own_side = 1;
  p.pool_param.poolId = pool;
  for (nrv_u16 &s : p.osd_slot_list) s = POOL_SLOT_END;
  for (size_t i = 0; i < slots.size(); ++i) p.osd_slot_list[i] = slots[i];
  p.osd_min_slot = slots.empty() ? UINT32_MAX : slots.front();
  p.osd_max_slot = slots.empty() ? 0 : slots.back();
  return p;
}

int Save(const storage_param &p) { return save_pool_storage_info_2_mem(&p); }

std::string SlotText(const std::vector<nrv_u16> &slots) {
  std::string t;
  for (nrv_u16 s : slots) t += std::to_string(s) + ",";
  return t;
}

// The opposite keys of pool 1 (optional keys left out by name).
std::string OppositeKeys(const std::vector<nrv_u16> &slots, const std::string &omit = "") {
  std::string t = "[OPPOSITE_NORVANE_CLUSTER_INFO]\nopposite_osd_pool_list=1,\n";
  const std::pair<const char *, std::string> keys[] = {
      {"opposite_osd_1_storageUseSsdSize", "800"}, {"opposite_osd_1_storageMinOsdSize", "100"},
      {"opposite_osd_1_min_slot", std::to_string(slots.empty() ? 0 : slots.front())},
      {"opposite_osd_1_max_slot", std::to_string(slots.empty() ? 0 : slots.back())},
      {"opposite_osd_1_status", "1"}, {"opposite_osd_1_storage_type", "4"},
      {"opposite_osd_1_slot_list", SlotText(slots)}};
  for (const auto &k : keys) {
    if (omit != k.first) t += std::string(k.first) + "=" + k.second + "\n";
  }
  return t;
}

class OppositePool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    ASSERT_EQ(oru_dir_init(), 0);
    clear_all_pool_storage_info();
  }
  void TearDown() override { clear_all_pool_storage_info(); }
  void Write(const std::string &text) { oru_test::WriteFile(box_.Path(kClusterInfo), text); }
  std::string Read() const { return oru_test::ReadFile(box_.Path(kClusterInfo)); }
  // The key writes replace the file through the root script: the stand-ins are laid.
  oru_test::SandboxRoot box_;
};

// Take-over merge and give-back split of the slot lists.
TEST_F(OppositePool, MergeAndSplit) {
  struct Case {
    const char *what;
    std::vector<nrv_u16> own;  // empty: no own record of the pool
    std::vector<nrv_u16> opposite;
    std::vector<nrv_u16> merged;
    std::vector<nrv_u16> split;  // first entries after the give-back
    nrv_u32 min, max;
  };
  const nrv_u16 E = POOL_SLOT_END;
  const Case cases[] = {
      {"disjoint", {1, 2}, {3, 4}, {1, 2, 3, 4, E}, {1, 2, E, E, E}, 1, 2},
      {"overlapping", {1, 2}, {2, 3}, {1, 2, 3, E}, {1, E, E, E}, 1, 1},
      {"first entry emptied", {3, 5}, {3}, {3, 5, E}, {E, 5, E}, 65535, 0},
      {"no own record", {}, {6, 7}, {6, 7, E}, {E, E, E}, 65535, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_all_pool_storage_info();
    Write(OppositeKeys(c.opposite));
    if (!c.own.empty()) {
      ASSERT_EQ(Save(OwnRecord(1, c.own)), 0);
    }
    storage_param out{};
    ASSERT_EQ(tavirn_add_pool_opposite_info(&out), 0);
    EXPECT_EQ(Slots(out, c.merged.size()), c.merged);
    storage_param listed{};
    ASSERT_EQ(norvane_agent_qry_pool_stoarge_info(1, &listed), 0);
    EXPECT_EQ(Slots(listed, c.merged.size()), c.merged);
    EXPECT_EQ(listed.pool_param.own_side, c.own.empty() ? 0 : 1);

    storage_param back{};
    ASSERT_EQ(tavirn_del_pool_opposite_info(&back), 0);
    EXPECT_EQ(Slots(back, c.split.size()), c.split);
    EXPECT_EQ(back.osd_min_slot, c.min);
    EXPECT_EQ(back.osd_max_slot, c.max);
  }
}

// Bounds compare unsigned: an all-ones maximum on either side stays all ones; a full list takes no
// more slots.
TEST_F(OppositePool, MergeBoundsAndFullList) {
  storage_param local = OwnRecord(1, {10, 11});
  storage_param opposite = OwnRecord(1, {2});
  opposite.osd_max_slot = UINT32_MAX;
  tavirn_update_local_storage_param(&local, &opposite);
  EXPECT_EQ(local.osd_min_slot, 2u);
  EXPECT_EQ(local.osd_max_slot, UINT32_MAX);

  std::vector<nrv_u16> full(POOL_OSD_SLOT_NUM);
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<nrv_u16>(i);
  storage_param whole = OwnRecord(1, full);
  storage_param more = OwnRecord(1, {500});
  tavirn_update_local_storage_param(&whole, &more);
  EXPECT_EQ(std::count(whole.osd_slot_list, whole.osd_slot_list + POOL_OSD_SLOT_NUM, 500), 0);
}

// Keys the read needs and keys it does without.
TEST_F(OppositePool, ReadNeedsSizesNotBounds) {
  struct Case {
    const char *omit;
    int result;
  };
  const Case cases[] = {{"opposite_osd_1_storageMinOsdSize", 1}, {"opposite_osd_1_storageUseSsdSize", 1},
                        {"opposite_osd_1_min_slot", 0}, {"opposite_osd_1_status", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.omit);
    clear_all_pool_storage_info();
    Write(OppositeKeys({3, 4}, c.omit));
    storage_param out{};
    EXPECT_EQ(tavirn_add_pool_opposite_info(&out), c.result);
    EXPECT_EQ(norvane_agent_qry_pool_stoarge_info(1, nullptr), c.result);  // nothing added on failure
  }
  // Without the opposite slot list the give-back has nothing to take out.
  Write("[OPPOSITE_NORVANE_CLUSTER_INFO]\nopposite_osd_1_slot_list=\n");
  storage_param out{};
  EXPECT_EQ(tavirn_del_pool_opposite_info(&out), 1);
}

// A pool command replacing the record while take-over and give-back hand it back: the callers hold
// copies, so nothing they read was freed (the sanitizer build shows any such use). Thirty rounds of file
// reads against a busy writer: up to half a minute on a loaded machine.
TEST_F(OppositePool, RecordReplacedMeanwhile) {
  Write(OppositeKeys({3, 4}));
  ASSERT_EQ(Save(OwnRecord(1, {1, 2})), 0);
  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    const storage_param rec = OwnRecord(1, {1, 2});
    while (!stop) (void)save_pool_storage_info_2_mem(&rec);
  });
  for (int i = 0; i < 30; ++i) {
    storage_param out{};
    ASSERT_EQ(tavirn_add_pool_opposite_info(&out), 0);
    EXPECT_EQ(out.pool_param.poolId, 1);
    EXPECT_EQ(out.osd_slot_list[2], 3);
    storage_param back{};
    EXPECT_EQ(tavirn_del_pool_opposite_info(&back), 0);
    EXPECT_EQ(back.osd_slot_list[0], 1);
  }
  stop = true;
  replacer.join();
}

// The opposite controller's addresses from the first OSD entry.
TEST_F(OppositePool, OppositeAddresses) {
  std::vector<osd_info_v52> osds(1);
  memset(osds.data(), 0, sizeof(osd_info_v52));
  osds[0].osd_storage_ips_num = 2;
  snprintf(osds[0].osd_storage_ips[0], 64, "10.0.0.1");
  snprintf(osds[0].osd_storage_ips[1], 64, "10.0.0.2");
  osds[0].osd_storage_be_ips_num = 1;
  snprintf(osds[0].osd_storage_be_ips[0], 64, "10.1.0.1");
  Write("");
  EXPECT_EQ(refresh_cluster_opposite_ip_info(1, osds.data(), sizeof(osd_info_v52), 52), 0);
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(refresh_cluster_opposite_ip_info(0, osds.data(), sizeof(osd_info_v52) - 1, 52), 1);
  EXPECT_EQ(Read(), "");
  ASSERT_EQ(refresh_cluster_opposite_ip_info(0, osds.data(), sizeof(osd_info_v52), 52), 0);
  std::string text = Read();
  EXPECT_NE(text.find("opposite_cluster_ip=10.0.0.1@10.0.0.2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("opposite_storage_ip=10.1.0.1\n"), std::string::npos) << text;
  ASSERT_EQ(refresh_cluster_opposite_ip_info(0, osds.data(), sizeof(osd_info_v52), 51), 0);
  EXPECT_NE(Read().find("opposite_cluster_ip=10.0.0.1\n"), std::string::npos);
}

}  // namespace
