#include <gtest/gtest.h>

#include <string>

#include "config/oru_cluster_info.h"
#include "config_test_support.h"

namespace {

constexpr const char *kFile = "/opt/kelvane/agent/conf/norvane_cluster_info";
constexpr const char *kHead =
    "[NORVANE_CLUSTER_INFO]\nopensm_ib0_status=1\nopensm_ib1_status=0\nopensm_ib2_status=1\nopensm_ib3_status=0\n"
    "node_fault_status=1\nmdc_status=1\nzk_status=1\n";

struct LoadCase {
  const char *name;
  const char *text;
  int ok;  // 1: the load succeeds
};

const std::string kCounts0 = "vbs_cluster_num=0\nvfs_cluster_num=0\nkvs_cluster_num=0\n";

TEST(ClusterInfo, TableOfFiles) {
  conf_test::Root root;
  ASSERT_TRUE(root.laid());
  const LoadCase cases[] = {
      {"nothing deployed", "", 1},
      {"no opensm 2 and 3", "", 1},
      {"opensm 0 missing", "", 0},
      {"vbs status 0 needs no ids", "vbs_cluster_num=1\nvbs_1_manager_ip=10.0.0.1\nvbs_1_cluster_index=0\nvbs_1_status=0\n", 1},
      {"vfs status 0 still needs ids", "vfs_cluster_num=1\nvfs_1_num=0\nvfs_1_manager_ip=a\nvfs_1_cluster_index=0\nvfs_1_status=0\n", 0},
      {"vfs without ids", "vfs_cluster_num=1\nvfs_1_num=0\nvfs_1_manager_ip=a\nvfs_1_cluster_index=0\nvfs_1_status=0\nvfs_1_id=\n", 1},
      {"vbs num above the ids", "vbs_cluster_num=1\nvbs_1_manager_ip=a\nvbs_1_cluster_index=0\nvbs_1_status=1\nvbs_1_num=3\nvbs_1_id=1@2\n", 0},
      {"vbs num below the ids", "vbs_cluster_num=1\nvbs_1_manager_ip=a\nvbs_1_cluster_index=0\nvbs_1_status=1\nvbs_1_num=2\nvbs_1_id=1@2@3\n", 1},
      {"more than ten ids", "vbs_cluster_num=1\nvbs_1_manager_ip=a\nvbs_1_cluster_index=0\nvbs_1_status=1\nvbs_1_num=11\nvbs_1_id=1@2@3@4@5@6@7@8@9@10@11\n", 0},
      {"kvs count missing", "vbs_cluster_num=0\nvfs_cluster_num=0\n", 0},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    std::string head = kHead;
    if (name == "no opensm 2 and 3") head = "opensm_ib0_status=1\nopensm_ib1_status=0\nmdc_status=1\nzk_status=1\n";
    if (name == "opensm 0 missing") head = "opensm_ib1_status=0\nmdc_status=1\nzk_status=1\n";
    std::string body = c.text;
    // Counts the case doesn't give are 0.
    for (const char *count : {"vbs_cluster_num", "vfs_cluster_num", "kvs_cluster_num"}) {
      if (body.find(count) == std::string::npos && name != "kvs count missing") body += std::string(count) + "=0\n";
    }
    root.Write(kFile, head + body);
    EXPECT_EQ(get_agent_norvane_cluster_info() == 0, c.ok == 1);
  }
}

TEST(ClusterInfo, RecordsAndListOrder) {
  conf_test::Root root;
  ASSERT_TRUE(root.laid());
  root.Write(kFile, std::string(kHead) +
                        "vbs_cluster_num=2\n"
                        "vbs_1_manager_ip=10.0.0.1\nvbs_1_cluster_index=4\nvbs_1_status=1\nvbs_1_num=2\nvbs_1_id=7@8\n"
                        "vbs_2_manager_ip=10.0.0.2\nvbs_2_cluster_index=5\nvbs_2_status=0\n"
                        "vfs_cluster_num=1\nvfs_1_num=1\nvfs_1_manager_ip=10.0.0.3\nvfs_1_cluster_index=1\n"
                        "vfs_1_status=1\nvfs_1_id=9\n"
                        "kvs_cluster_num=1\nkvs_1_num=3\nkvs_1_manager_ip=10.0.0.4\nkvs_1_cluster_index=2\n"
                        "kvs_1_status=1\nkvs_1_id=1@2@3\n");
  ASSERT_EQ(get_agent_norvane_cluster_info(), 0);
  const norvane_cluster_info &c = norvane_cluster_status_info;
  EXPECT_EQ(c.opensm_ib0_status, 1);
  EXPECT_EQ(c.opensm_ib2_status, 1);
  EXPECT_EQ(c.node_fault_status, 1);
  EXPECT_EQ(c.net_fault_status, 0);
  EXPECT_EQ(c.mdc_status, 1);
  ASSERT_NE(c.vbs_cluster_info_head, nullptr);
  EXPECT_STREQ(c.vbs_cluster_info_head->manager_ip, "10.0.0.2");
  EXPECT_EQ(c.vbs_cluster_info_head->vbs_num, 0);
  const vbs_cluster_info *second = c.vbs_cluster_info_head->next;
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->manager_ip, "10.0.0.1");
  EXPECT_EQ(second->vbs_cluster_index, 4);
  EXPECT_EQ(second->vbs_num, 2);
  EXPECT_EQ(second->vbs_id[0], 7);
  EXPECT_EQ(second->vbs_id[1], 8);
  EXPECT_EQ(second->next, nullptr);
  ASSERT_NE(c.vfs_cluster_info_head, nullptr);
  EXPECT_EQ(c.vfs_cluster_info_head->vfs_id[0], 9);
  ASSERT_NE(c.process_cluster_info_head, nullptr);
  EXPECT_EQ(c.process_cluster_num, 1);
  EXPECT_EQ(c.process_cluster_info_head->process_id[2], 3);
  EXPECT_NE(root.Calls().find("norvane_agent_handle.sh [check_vbs_conf_with_agentMonitor_conf]"), std::string::npos);
}

TEST(ClusterInfo, FailedConsistencyScriptDoesNotStopTheLoad) {
  conf_test::Root root;
  ASSERT_TRUE(root.laid());
  root.AddReply("norvane_agent_handle.sh check_vbs_conf* result=1;value=bad;");
  EXPECT_EQ(get_agent_norvane_cluster_info(), 0);
}

}  // namespace
