#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "client_pool/agent_cluster_entries.h"
#include "client_pool/agent_process_register.h"
#include "config/oru_ini.h"
#include "utility/oru_test_sandbox.h"

namespace {

constexpr const char *kClusterFile = "/opt/kelvane/agent/conf/norvane_cluster_info";

class ClusterEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    init_norvane_cluster_status_info();
    oru_test::WriteFile(box_.Path(kClusterFile), "[NORVANE_CLUSTER_INFO]\nmdc_status=1\n");
  }
  void TearDown() override { init_norvane_cluster_status_info(); }

  // Value of key in section of the cluster file, "-" when absent.
  std::string Value(const char *section, const std::string &key) const {
    char v[256] = {0};
    if (read_profile_string(section, key.c_str(), v, sizeof(v), "-", box_.Path(kClusterFile).c_str()) != 0) {
      return "-";
    }
    return v;
  }
  static void AddVfs(const char *ip, int index, int num) {
    auto *rec = static_cast<vfs_cluster_info *>(calloc(1, sizeof(vfs_cluster_info)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "%s", ip);
    rec->vfs_cluster_index = index;
    rec->vfs_num = num;
    rec->next = norvane_cluster_status_info.vfs_cluster_info_head;
    norvane_cluster_status_info.vfs_cluster_info_head = rec;
    ++norvane_cluster_status_info.vfs_cluster_num;
  }
  static void AddKvs(const char *ip, int index, int num) {
    auto *rec = static_cast<process_cluster_info *>(calloc(1, sizeof(process_cluster_info)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "%s", ip);
    rec->process_cluster_index = index;
    rec->process_num = num;
    rec->next = norvane_cluster_status_info.process_cluster_info_head;
    norvane_cluster_status_info.process_cluster_info_head = rec;
    ++norvane_cluster_status_info.process_cluster_num;
  }
  oru_test::SandboxRoot box_{oru_test::kScriptParts};
};

// Per kind: which keys a refresh writes for status 1 and for a clearing (status 0, id "null").
// Some seconds: each value goes through the configuration writer's move of the whole file.
TEST_F(ClusterEntries, RefreshWritesTheKeysOfItsStatus) {
  AddVfs("10.0.0.1", 1, 2);
  AddVfs("10.0.0.2", 2, 3);
  AddKvs("10.0.0.1", 1, 2);
  AddKvs("10.0.0.2", 2, 3);
  EXPECT_EQ(refresh_norvane_cluster_vfs(1, "7@8@9@", "10.0.0.2"), 0);
  EXPECT_EQ(Value("VFS_CLUSTER_INFO", "vfs_2_id"), "7@8@9@");
  EXPECT_EQ(Value("VFS_CLUSTER_INFO", "vfs_2_num"), "3");
  EXPECT_EQ(Value("VFS_CLUSTER_INFO", "vfs_2_cluster_index"), "2");
  EXPECT_EQ(Value("VFS_CLUSTER_INFO", "vfs_2_manager_ip"), "10.0.0.2");
  EXPECT_EQ(Value("VFS_CLUSTER_INFO", "vfs_2_status"), "1");
  EXPECT_EQ(Value("NORVANE_CLUSTER_INFO", "vfs_cluster_num"), "2");
  EXPECT_EQ(Value("NORVANE_CLUSTER_INFO", "mdc_status"), "1");
  EXPECT_EQ(get_vfs_cluster_info_by_manager_ip("10.0.0.2")->vfs_status, 1);

  EXPECT_EQ(refresh_norvane_cluster_vfs(0, "null", "10.0.0.1"), 0);
  EXPECT_EQ(Value("VFS_CLUSTER_INFO", "vfs_1_status"), "0");
  EXPECT_EQ(Value("VFS_CLUSTER_INFO", "vfs_1_id"), "-");
  EXPECT_EQ(Value("VFS_CLUSTER_INFO", "vfs_1_num"), "-");

  EXPECT_EQ(refresh_norvane_cluster_process(1, "4@5@6@", "10.0.0.2", "kvs"), 0);
  EXPECT_EQ(Value("KVS_CLUSTER_INFO", "kvs_2_id"), "4@5@6@");
  EXPECT_EQ(Value("KVS_CLUSTER_INFO", "kvs_2_manager_ip"), "10.0.0.2");
  EXPECT_EQ(Value("NORVANE_CLUSTER_INFO", "kvs_cluster_num"), "2");
  EXPECT_EQ(refresh_norvane_cluster_process(0, "null", "10.0.0.1", "kvs"), 0);
  EXPECT_EQ(Value("KVS_CLUSTER_INFO", "kvs_1_id"), "0");
  EXPECT_EQ(Value("KVS_CLUSTER_INFO", "kvs_1_status"), "0");
  EXPECT_EQ(Value("KVS_CLUSTER_INFO", "kvs_1_num"), "-");
  EXPECT_EQ(Value("KVS_CLUSTER_INFO", "kvs_1_manager_ip"), "-");
  EXPECT_EQ(get_process_cluster_info_by_manager_ip("10.0.0.1")->process_status, 0);
}

TEST_F(ClusterEntries, RefreshRefusals) {
  EXPECT_EQ(refresh_norvane_cluster_vfs(1, "1@", "10.0.0.1"), 0) << "no cluster record: nothing to write";
  EXPECT_EQ(refresh_norvane_cluster_process(1, "1@", "10.0.0.1", "kvs"), 0);
  EXPECT_EQ(Value("VFS_CLUSTER_INFO", "vfs_1_status"), "-");
  AddVfs("10.0.0.1", 1, 1);
  AddKvs("10.0.0.1", 1, 1);
  EXPECT_EQ(refresh_norvane_cluster_vfs(1, "1@", "10.0.0.9"), 1);
  EXPECT_EQ(refresh_norvane_cluster_process(1, "1@", "10.0.0.9", "kvs"), 1);
  EXPECT_EQ(refresh_norvane_cluster_vfs(1, nullptr, "10.0.0.1"), 1);
  EXPECT_EQ(refresh_norvane_cluster_process(1, "1@", nullptr, "kvs"), 1);
  EXPECT_EQ(refresh_norvane_cluster_process(1, "1@", "10.0.0.1", nullptr), 1);
  // A value that does not fit the 127 characters is refused, not cut.
  EXPECT_EQ(refresh_norvane_cluster_vfs(1, std::string(200, '1').c_str(), "10.0.0.1"), 1);
  EXPECT_EQ(Value("VFS_CLUSTER_INFO", "vfs_1_id"), "-");
  EXPECT_EQ(get_vfs_cluster_info_by_manager_ip(nullptr), nullptr);
}

// The add-process registration records its instances so that the start-up loader reads them back,
// also when the request names more instances than a record holds.
TEST_F(ClusterEntries, RegisteredInstancesLoadBackAtStart) {
  const struct {
    int instances;
    int loaded;
  } cases[] = {{3, 3}, {10, 10}, {12, 10}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.instances);
    init_norvane_cluster_status_info();
    oru_test::WriteFile(box_.Path(kClusterFile), "[NORVANE_CLUSTER_INFO]\nmdc_status=1\n");
    add_process_req *req = init_add_process_req("kvs");
    ASSERT_NE(req, nullptr);
    snprintf(req->manager_ip, sizeof(req->manager_ip), "10.0.0.5");
    req->process_info_len = static_cast<uint16_t>(6 * c.instances);
    req->process_info = static_cast<process_id_port_info_t *>(calloc(c.instances, sizeof(process_id_port_info_t)));
    for (int i = 0; i < c.instances; ++i) req->process_info[i].process_nid = static_cast<uint32_t>(100 + i);
    EXPECT_EQ(set_norvane_cluster_process_info(req), 0);
    EXPECT_EQ(set_norvane_cluster_process_info(req), 0) << "a second request reuses the record";
    EXPECT_EQ(norvane_cluster_status_info.process_cluster_num, 1);
    free_add_process_req(req);
    EXPECT_EQ(Value("KVS_CLUSTER_INFO", "kvs_1_status"), "1");

    init_norvane_cluster_status_info();
    norvane_cluster_status_info.process_cluster_num = 1;
    ASSERT_EQ(load_process_cluster_infos("kvs"), 0);
    const process_cluster_info *rec = norvane_cluster_status_info.process_cluster_info_head;
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->manager_ip, "10.0.0.5");
    EXPECT_EQ(rec->process_num, c.loaded);
    EXPECT_EQ(rec->process_id[c.loaded - 1], 100 + c.loaded - 1);
  }
}

class VfsServices : public ClusterEntries {};

TEST_F(VfsServices, ClearResourceRunsTheScript) {
  EXPECT_EQ(clear_vfs_resource(), 0);
  EXPECT_EQ(box_.Calls(), "norvane_agent_handle.sh [vfs_clear_resource]\n");
  box_.AddReply("norvane_agent_handle.sh vfs_clear_resource result=1;value=;");
  EXPECT_EQ(clear_vfs_resource(), 1);
}

// Candidates are tried in order until one passes; every field reaches the script as one argument.
TEST_F(VfsServices, ModuleCheckTriesCandidatesInOrder) {
  const std::string file = box_.Path("/vfs_modules.cfg");
  const struct {
    const char *name;
    const char *value;  // null: key missing
    const char *failing;  // reply glob that fails
    int result;
    std::string calls;
  } cases[] = {
      {"first passes", "m1,p1:m2,p2", nullptr, 0, "[check_vfs_nfsxfs] [nfs] [m1] [p1]\n"},
      {"second passes", "m1,p1:m2,p2", "check_vfs_nfsxfs?nfs?m1*", 0,
       "[check_vfs_nfsxfs] [nfs] [m1] [p1]\nnorvane_agent_handle.sh [check_vfs_nfsxfs] [nfs] [m2] [p2]\n"},
      {"none passes", "m1,p1", "check_vfs_nfsxfs*", 504002, "[check_vfs_nfsxfs] [nfs] [m1] [p1]\n"},
      {"candidate without package", "m1", nullptr, 504002, ""},
      {"empty list", "", nullptr, 504002, ""},
      {"key missing", nullptr, nullptr, 504002, ""},
      {"words stay whole", "m 1;x,p$(id)", nullptr, 0, "[check_vfs_nfsxfs] [nfs] [m 1;x] [p$(id)]\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(box_.Path("/calls").c_str());
    unlink(box_.Path("/replies").c_str());
    std::string text = "[NRV_MID_VFS]\n";
    if (c.value != nullptr) text += std::string("vfs_modules=") + c.value + "\n";
    oru_test::WriteFile(file, text);
    if (c.failing != nullptr) box_.AddReply(std::string("norvane_agent_handle.sh ") + c.failing + " result=1;value=;");
    EXPECT_EQ(check_nfs_xfs_from_file("NRV_MID_VFS", "vfs_modules", "nfs", file.c_str()), c.result);
    EXPECT_EQ(box_.Calls(), c.calls.empty() ? "" : "norvane_agent_handle.sh " + c.calls);
  }
  EXPECT_EQ(check_nfs_xfs_from_file("NRV_MID_VFS", "vfs_modules", "nfs", box_.Path("/nowhere").c_str()), 504002);
}

}  // namespace
