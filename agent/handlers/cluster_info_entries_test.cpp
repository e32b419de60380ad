#include "handlers/cluster_info_entries.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/runtime_cfg_test_support.h"

namespace {

// A laid root: its cluster-information file has every count at 0. Laying takes a few seconds on a
// loaded machine, so each test walks a whole sequence.
class ClusterInfo : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    init_norvane_cluster_status_info();
  }
  void TearDown() override {
    init_norvane_cluster_status_info();
    rtc_test::Fixture::TearDown();
  }
  std::string File() const { return root_.Read("/opt/kelvane/agent/conf/norvane_cluster_info"); }
  std::string Key(const std::string &key) const {
    std::string text = File();
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "(none)";
    size_t end = text.find('\n', at + 1);
    return text.substr(at + key.size() + 2, end - at - key.size() - 2);
  }
  // What the start-up loader makes of the file: "manager:status:id@id..." per record, newest first.
  std::string Loaded() const {
    EXPECT_EQ(0, get_agent_norvane_cluster_info());
    std::string out;
    for (vbs_cluster_info *r = norvane_cluster_status_info.vbs_cluster_info_head; r != nullptr; r = r->next) {
      out += std::string(r->manager_ip) + ":" + std::to_string(r->vbs_status) + ":";
      for (int i = 0; i < r->vbs_num; ++i) out += (i != 0 ? "@" : "") + std::to_string(r->vbs_id[i]);
      out += ";";
    }
    return out;
  }
};

std::vector<vbs_id_port_info> Ids(std::initializer_list<uint32_t> ids) {
  std::vector<vbs_id_port_info> v;
  for (uint32_t id : ids) v.push_back({id, 10200});
  return v;
}

// Some thirty key writes, each replacing the file through the move procedure's script: several seconds.
TEST_F(ClusterInfo, AddExpandRemoveAndStopReloadAtStartUp) {
  auto first = Ids({11, 12});
  ASSERT_EQ(0, set_norvane_cluster_vbs_info(first.data(), 2, "10.20.0.1"));
  EXPECT_EQ("11@12", Key("vbs_1_id"));
  EXPECT_EQ("2", Key("vbs_1_num"));
  EXPECT_EQ("1", Key("vbs_1_cluster_index"));
  EXPECT_EQ("10.20.0.1", Key("vbs_1_manager_ip"));
  EXPECT_EQ("1", Key("vbs_1_status"));
  EXPECT_EQ("1", Key("vbs_cluster_num"));

  // Expansion past ten ids keeps ten.
  auto more = Ids({1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_EQ(0, set_expansion_norvane_cluster_vbs_info("10.20.0.1", more.data(), 9));
  EXPECT_EQ("11@12@1@2@3@4@5@6@7@8", Key("vbs_1_id"));
  EXPECT_EQ("10", Key("vbs_1_num"));

  // A second manager with twelve instances: at most ten recorded, and the count says ten.
  auto twelve = Ids({21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32});
  ASSERT_EQ(0, set_norvane_cluster_vbs_info(twelve.data(), 12, "10.20.0.2"));
  EXPECT_EQ("10", Key("vbs_2_num"));
  EXPECT_EQ("2", Key("vbs_cluster_num"));

  // Removing an id held, and one not held.
  ASSERT_EQ(0, clear_norvane_cluster_vbs_by_id_and_fresh("10.20.0.1", 12));
  EXPECT_EQ("11@1@2@3@4@5@6@7@8", Key("vbs_1_id"));
  EXPECT_EQ("9", Key("vbs_1_num"));
  ASSERT_EQ(0, clear_norvane_cluster_vbs_by_id_and_fresh("10.20.0.1", 99));
  EXPECT_EQ("9", Key("vbs_1_num"));
  EXPECT_EQ(0, clear_norvane_cluster_vbs_by_id_and_fresh("10.20.0.9", 1));  // no such manager

  // The second manager stops: id "0", status 0, its num left as it was.
  ASSERT_EQ(0, refresh_norvane_cluster_vbs(0, "ignored", "10.20.0.2"));
  EXPECT_EQ("0", Key("vbs_2_id"));
  EXPECT_EQ("0", Key("vbs_2_status"));
  EXPECT_EQ("10", Key("vbs_2_num"));

  EXPECT_EQ("10.20.0.2:0:;10.20.0.1:1:11@1@2@3@4@5@6@7@8;", Loaded());
}

TEST_F(ClusterInfo, RemovingTheLastIdCannotBeWrittenAndSaysSo) {
  auto one = Ids({5});
  ASSERT_EQ(0, set_norvane_cluster_vbs_info(one.data(), 1, "10.20.0.1"));
  EXPECT_EQ(1, clear_norvane_cluster_vbs_by_id_and_fresh("10.20.0.1", 5));
  cluster_vbs_info_t *rec = get_vbs_cluster_info_by_manager_ip("10.20.0.1");
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(0, rec->vbs_num);
  EXPECT_EQ("5", Key("vbs_1_id"));  // the file keeps its last good list
  EXPECT_EQ(nullptr, get_vbs_cluster_info_by_manager_ip("10.20.0.3"));
  EXPECT_EQ(1, refresh_norvane_cluster_vbs(1, nullptr, "10.20.0.1"));
}

TEST_F(ClusterInfo, ManagersAddedFromSeveralThreadsAllLand) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> results(kThreads, -1);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      auto ids = Ids({static_cast<uint32_t>(100 + t)});
      results[t] = set_norvane_cluster_vbs_info(ids.data(), 1, ("10.30.0." + std::to_string(t)).c_str());
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, results[t]) << t;
  EXPECT_EQ(std::to_string(kThreads), Key("vbs_cluster_num"));
  std::string loaded = Loaded();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(std::string::npos, loaded.find("10.30.0." + std::to_string(t) + ":1:" + std::to_string(100 + t) + ";"))
        << loaded;
  }
}

TEST_F(ClusterInfo, MdcAndZooKeeperStatusReachMemoryOnlyAfterTheFile) {
  ASSERT_EQ(0, set_norvane_cluster_mdc_info(1));
  ASSERT_EQ(0, set_norvane_cluster_zk_info(1));
  EXPECT_EQ("1", Key("mdc_status"));
  EXPECT_EQ("1", Key("zk_status"));
  EXPECT_EQ(1, norvane_cluster_status_info.mdc_status);
  EXPECT_EQ(1, norvane_cluster_status_info.zk_status);
  // The file cannot be replaced: the write fails and memory keeps the old value.
  const std::string conf = root_.Path("/opt/kelvane/agent/conf");
  std::filesystem::remove(conf + "/norvane_cluster_info");
  std::filesystem::create_directory(conf + "/norvane_cluster_info");
  EXPECT_EQ(1, set_norvane_cluster_zk_info(0));
  EXPECT_EQ(1, norvane_cluster_status_info.zk_status);
  EXPECT_EQ(1, set_norvane_cluster_mdc_info(0));
  EXPECT_EQ(1, norvane_cluster_status_info.mdc_status);
}

}  // namespace
