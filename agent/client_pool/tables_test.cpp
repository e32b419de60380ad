#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "net/agent_net_conn.h"
#include "net/net_test_support.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"

namespace {

using nrv_test::FakeStorage;

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    free_vbs_op_info();
    init_g_vfs_info();
    init_g_process_info(NODE_PROCESS_KVS);
  }
  void TearDown() override {
    free_vbs_op_info();
    init_g_vfs_info();
    init_g_process_info(NODE_PROCESS_KVS);
    g_net_next_vfs = nullptr;
  }
  void Vbs(const std::string &managers, const std::string &url) {
    root_.Write("/opt/norvane/vbs/conf/vbs_cluster_info", "[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=" + managers + "\n");
    root_.VbsSerialConf("1", url);
  }
  void Vfs(const std::string &manager, const std::string &url) {
    vfs_managers_ += (vfs_managers_.empty() ? "" : ",") + manager;
    root_.Write("/opt/norvane/vfs/conf/vfs_cluster_info", "[DA_MID_VFS_MANAGER_IPS]\nvfs_manager_ips=" + vfs_managers_ + "\n");
    root_.Write("/opt/norvane/vfs/conf/vfs_" + manager + "_conf.cfg", "[NRV_MID_VFS]\nvfs_url=" + url + "\n");
  }
  void Kvs(const std::string &manager, const std::string &url) {
    kvs_managers_ += (kvs_managers_.empty() ? "" : ",") + manager;
    root_.Write("/opt/kelvane/kvs/conf/kvs_cluster_info", "[DA_MID_KVS_MANAGER_IPS]\nkvs_manager_ips=" + kvs_managers_ + "\n");
    root_.Write("/opt/kelvane/kvs/conf/kvs_" + manager + "_conf.cfg", "[NRV_MID_KVS]\nkvs_url=" + url + "\n");
  }
  net_test::NetRoot root_;
  std::string vfs_managers_;
  std::string kvs_managers_;
};

std::vector<uint32_t> VbsIds(const vbs_op_info_s_m *rec) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < rec->vbs_num; ++i) ids.push_back(rec->vbs_sock_info[i].vbs_id_port_info.vbs_nid);
  return ids;
}

TEST_F(Tables, VbsLoading) {
  const struct {
    const char *name;
    std::string url;
    int records;
    std::vector<uint32_t> ids;
  } cases[] = {
      {"one entry", "5:10200", 1, {5}},
      {"twelve items keep ten", "1:1,2:2,3:3,4:4,5:5,6:6,7:7,8:8,9:9,10:10,11:11,12:12", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"an item without ':' drops the record", "5:10200,6", 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    free_vbs_op_info();
    Vbs("10.0.0.1", c.url);
    EXPECT_EQ(InitUvoVbs(), 0);
    ASSERT_EQ(g_vbs_op_info.vbs_manager_num, c.records);
    if (c.records == 0) continue;
    const vbs_op_info_s_m *rec = g_vbs_op_info.head;
    EXPECT_EQ(VbsIds(rec), c.ids);
    EXPECT_STREQ(rec->vbs_ip, "127.0.0.1");
    EXPECT_STREQ(rec->manager_ip, "10.0.0.1");
    EXPECT_EQ(rec->vbs_sock_info[0].vbs_status, 1);
    EXPECT_EQ(rec->vbs_sock_info[0].vbs_sock, -1);
  }
  free_vbs_op_info();
  EXPECT_EQ(InitUvoVbs(), 0);  // no file: an empty table, start-up goes on
}

// Entries A (running), B (not), C (running) from cursor 0: C, A, C. All stopped: -1.
TEST_F(Tables, RotationSkipsStoppedEntries) {
  Vbs("10.0.0.1", "1:11,2:12,3:13");
  ASSERT_EQ(InitUvoVbs(), 0);
  vbs_op_info_s_m *rec = g_vbs_op_info.head;
  rec->vbs_sock_info[0].vbs_status = 0;
  rec->vbs_sock_info[2].vbs_status = 0;
  g_vbs_op_info.cur_vbs_op_info = rec;
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) got.push_back(get_connect_vbs());
  EXPECT_EQ(got, (std::vector<int>{2, 0, 2}));
  rec->vbs_sock_info[0].vbs_status = 1;
  rec->vbs_sock_info[2].vbs_status = 1;
  EXPECT_EQ(get_connect_vbs(), -1);
}

TEST_F(Tables, VbsLookupAndRemoval) {
  for (const char *m : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    Vbs(m, "1:11,2:12");
    ASSERT_EQ(get_vbs_op_info_single(m), 0);
  }
  // Newest first: 3, 2, 1. The loop-back text selects the head record.
  EXPECT_STREQ(get_vbs_op_info_by_manager_ip("127.0.0.1")->manager_ip, "10.0.0.3");
  EXPECT_STREQ(get_vbs_op_info_by_manager_ip("10.0.0.1")->manager_ip, "10.0.0.1");
  EXPECT_EQ(get_vbs_op_info_by_manager_ip("10.0.0.9"), nullptr);
  vbs_op_info_s_m copy;
  EXPECT_EQ(copy_single_vbs_op_info_by_manager_ip_with_mutex("10.0.0.2", &copy), 0);
  EXPECT_EQ(copy.next, nullptr);
  EXPECT_EQ(copy_single_vbs_op_info_by_manager_ip_with_mutex("10.0.0.9", &copy), NRV_ERROR_VBS_EXIST);
  EXPECT_EQ(copy_single_vbs_op_info_by_manager_ip_with_mutex(nullptr, &copy), DA_ERR_PARA);

  // The last VBS of the middle record goes: the others stay, count 2.
  int left = -1;
  ASSERT_EQ(clear_vbs_info_by_id("10.0.0.2", 1, &left), 0);
  EXPECT_EQ(left, 1);
  ASSERT_EQ(clear_vbs_info_by_id("10.0.0.2", 2, &left), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(g_vbs_op_info.vbs_manager_num, 2);
  EXPECT_EQ(get_vbs_op_info_by_manager_ip("10.0.0.2"), nullptr);
  EXPECT_NE(get_vbs_op_info_by_manager_ip("10.0.0.1"), nullptr);
  EXPECT_EQ(clear_vbs_info_by_id("10.0.0.9", 1, &left), 1);
  EXPECT_EQ(clear_vbs_info("10.0.0.3"), 0);
  EXPECT_EQ(clear_vbs_info("10.0.0.3"), 1);
  EXPECT_EQ(clear_vbs_info("10.0.0.1"), 0);
  EXPECT_EQ(g_vbs_op_info.vbs_manager_num, 0);
  EXPECT_EQ(clear_vbs_info("10.0.0.1"), 0);  // empty table
}

TEST_F(Tables, VfsLoadingRemovalAndDuplicates) {
  Vfs("10.0.0.1", "7:10300,8:10301");
  Vfs("10.0.0.2", "x:1");
  Vfs("10.0.0.3", "9:10302");
  ASSERT_EQ(InitUvoVfs(), 0);
  ASSERT_EQ(g_vfs_op_info.vfs_manager_num, 2);  // the bad record is left out
  vfs_op_info_s_m *one = get_vfs_op_info_by_manager_ip("10.0.0.1");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->vfs_num, 2);
  EXPECT_EQ(one->vfs_sock_info[1].vfs_status, 0);  // loaded as running

  vfs_op_info_s_m cand{};
  cand.vfs_num = 1;
  const struct {
    uint32_t nid;
    uint16_t port;
    int want;
  } cases[] = {{8, 1, 501018}, {50, 10302, 501019}, {50, 1, 0}, {9, 10300, 501018}};
  for (const auto &c : cases) {
    cand.vfs_sock_info[0].vfs_id_port_info = {c.nid, c.port};
    EXPECT_EQ(check_vfs_id_and_port_exists(&cand), c.want) << c.nid << ":" << c.port;
  }
  EXPECT_EQ(clear_vfs_info("10.0.0.3"), 0);
  EXPECT_EQ(g_vfs_op_info.vfs_manager_num, 1);
  EXPECT_EQ(clear_vfs_info("10.0.0.3"), 1);
}

// KVS ids 1, 2, 3 all running: successive socket choices reach 2, 3, 1, 2.
TEST_F(Tables, KvsSocketChoiceRotates) {
  FakeStorage a, b, c;
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  Kvs("10.0.0.1", "1:" + std::to_string(a.port()) + ",2:" + std::to_string(b.port()) + ",3:" + std::to_string(c.port()));
  ASSERT_EQ(InitAgentOpProcess(), 0);
  std::vector<uint32_t> got;
  for (int i = 0; i < 4; ++i) {
    int fd = -1;
    uint32_t nid = 0;
    char real[64] = {0};
    ASSERT_EQ(client_pool_get_activate_process_socket("127.0.0.1", 0x90011, &fd, &nid, real, NODE_PROCESS_KVS), 0);
    EXPECT_STREQ(real, "10.0.0.1");  // the loop-back rule picked the record
    got.push_back(nid);
    close_node_connect(fd);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 3, 1, 2}));
  EXPECT_EQ(a.Connections() + b.Connections() + c.Connections(), 4u);
  EXPECT_EQ(+b.Messages()[0].head.dst_nid, (4u << 16) | 2);

  process_op_info_s_m *rec = g_process_op_info[NODE_PROCESS_KVS].head;
  for (int i = 0; i < 3; ++i) rec->process_sock_info[i].process_status = 1;
  int fd = -1;
  uint32_t nid = 0;
  char real[64];
  EXPECT_EQ(client_pool_get_activate_process_socket("10.0.0.1", 0x90011, &fd, &nid, real, NODE_PROCESS_KVS),
            DA_ERR_NO_AVALIABLE_PROCESS);
  EXPECT_EQ(client_pool_get_activate_process_socket("10.0.0.7", 0x90011, &fd, &nid, real, NODE_PROCESS_KVS),
            DA_ERR_NO_AVALIABLE_PROCESS);
  EXPECT_EQ(client_pool_get_activate_process_socket(nullptr, 0x90011, &fd, &nid, real, NODE_PROCESS_KVS), 1);
}

TEST_F(Tables, KvsRecordsWithoutInstancesOrBadItems) {
  Kvs("10.0.0.1", "");
  Kvs("10.0.0.2", "4:1,5");
  ASSERT_EQ(InitAgentOpProcess(), 0);
  ASSERT_EQ(g_process_op_info[NODE_PROCESS_KVS].process_manager_num, 1);
  int fd = -1;
  uint32_t nid = 0;
  char real[64];
  EXPECT_EQ(client_pool_get_activate_process_socket("10.0.0.1", 0x90011, &fd, &nid, real, NODE_PROCESS_KVS),
            DA_ERR_NO_AVALIABLE_PROCESS);
  EXPECT_EQ(clear_process_info("10.0.0.1", NODE_PROCESS_KVS), 0);
  EXPECT_EQ(g_process_op_info[NODE_PROCESS_KVS].process_manager_num, 0);
  EXPECT_EQ(g_process_op_info[NODE_PROCESS_KVS].cur_process_op_info, nullptr);
  EXPECT_EQ(clear_process_info("10.0.0.1", NODE_PROCESS_KVS), 0);  // table empty
}

TEST_F(Tables, VbsAndVfsSocketChoice) {
  FakeStorage vbs;
  ASSERT_TRUE(vbs.ok());
  Vbs("10.0.0.1", "4:" + std::to_string(vbs.port()));
  ASSERT_EQ(InitUvoVbs(), 0);
  int fd = -1;
  uint32_t nid = 0;
  char real[64];
  // Loaded entries are not confirmed running.
  EXPECT_EQ(client_pool_get_activate_vbs_socket("10.0.0.1", 0x90011, &fd, &nid, real), DA_ERR_NO_AVALIABLE_VBS);
  EXPECT_EQ(client_pool_get_activate_vbs_socket("10.0.0.8", 0x90011, &fd, &nid, real), DA_ERR_NO_AVALIABLE_VBS);
  EXPECT_EQ(client_pool_get_activate_vbs_socket("", 0x90011, &fd, &nid, real), 1);
  g_vbs_op_info.head->vbs_sock_info[0].vbs_status = 0;
  ASSERT_EQ(client_pool_get_activate_vbs_socket("10.0.0.1", 0x90011, &fd, &nid, real), 0);
  EXPECT_EQ(nid, 4u);
  close_node_connect(fd);
  vbs.SetHandshake({nrv_test::StorageHandshake::Mode::kWrongCmd});
  EXPECT_EQ(client_pool_get_activate_vbs_socket("10.0.0.1", 0x90011, &fd, &nid, real), NRV_VBS_CONNECT_FAILED);

  // VFS: the first chosen does not listen; the attempt moves on to the next running VFS, and the node
  // id returned is the connected one's.
  FakeStorage vfs;
  ASSERT_TRUE(vfs.ok());
  Vfs("10.0.0.1", "7:1,8:" + std::to_string(vfs.port()) + ",9:2");
  ASSERT_EQ(InitUvoVfs(), 0);
  g_vfs_op_info.head->connect_vfs_no = 2;  // next choice: index 0 (port 1, nothing there)
  ASSERT_EQ(client_pool_get_activate_vfs_socket("10.0.0.1", 0x90011, &fd, &nid, real), 0);
  EXPECT_EQ(nid, 8u);
  EXPECT_EQ(+vfs.Messages()[0].head.dst_nid, (3u << 16) | 8);
  close_node_connect(fd);
  EXPECT_EQ(client_pool_get_activate_vfs_socket("10.0.0.5", 0x90011, &fd, &nid, real), DA_ERR_NO_AVALIABLE_VFS);
  // The VFS gone: its port held, never listened on (its fake's port let go could be another program's
  // fake meanwhile).
  NrvRefusedPort gone;
  ASSERT_GT(gone.port(), 0);
  g_vfs_op_info.head->vfs_sock_info[1].vfs_id_port_info.vfs_port = static_cast<uint16_t>(gone.port());
  EXPECT_EQ(client_pool_get_activate_vfs_socket("10.0.0.1", 0x90011, &fd, &nid, real), DA_ERR_NET_CONNECT);
}

}  // namespace
