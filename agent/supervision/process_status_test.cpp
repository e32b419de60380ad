// Liveness into the client tables, and the OSD status script's answers.
#include "process_status.h"

#include "client_pool/agent_client_pool.h"
#include "supervision_test_support.h"

namespace supervision_test {
namespace {

class ProcessStatusTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    vfs_ = vfs_op_info_s_m{};
    vfs_.vfs_num = 2;
    vfs_.vfs_sock_info[0].vfs_id_port_info.vfs_nid = 11;
    vfs_.vfs_sock_info[1].vfs_id_port_info.vfs_nid = 12;
    g_vfs_op_info.head = &vfs_;
    g_vfs_op_info.vfs_manager_num = 1;
    kvs_ = process_op_info_s_m{};
    kvs_.process_num = 1;
    kvs_.process_sock_info[0].process_id_port_info.process_nid = 21;
    g_process_op_info[NODE_PROCESS_KVS].head = &kvs_;
    g_process_op_info[NODE_PROCESS_KVS].process_manager_num = 1;
  }
  void TearDown() override {
    g_vfs_op_info.head = nullptr;
    g_vfs_op_info.vfs_manager_num = 0;
    g_process_op_info[NODE_PROCESS_KVS].head = nullptr;
    g_process_op_info[NODE_PROCESS_KVS].process_manager_num = 0;
    SupervisionTest::TearDown();
  }
  vfs_op_info_s_m vfs_{};
  process_op_info_s_m kvs_{};
};

TEST_F(ProcessStatusTest, StatusReachesTheMatchingEntryOnly) {
  set_vfs_status("12", 1);
  EXPECT_EQ(vfs_.vfs_sock_info[0].vfs_status, 0);
  EXPECT_EQ(vfs_.vfs_sock_info[1].vfs_status, 1);
  set_vfs_status("12", 0);
  EXPECT_EQ(vfs_.vfs_sock_info[1].vfs_status, 0);
  set_vfs_status("13", 1);  // not in any table: nothing changes
  set_vfs_status(nullptr, 1);
  for (const auto &e : vfs_.vfs_sock_info) EXPECT_EQ(e.vfs_status, 0);
  set_kvs_status("21", 1);
  EXPECT_EQ(kvs_.process_sock_info[0].process_status, 1);
  set_kvs_status("11", 0);  // a VFS id is no KVS id
  EXPECT_EQ(kvs_.process_sock_info[0].process_status, 1);
}

TEST_F(ProcessStatusTest, OnlyDeadItselfIsDead) {
  const struct {
    const char *reply;
    int dead;
  } cases[] = {
      {"result=0;value=dead;", 1},  {"result=0;value=deadly;", 0}, {"result=0;value=Dead;", 0},
      {"result=0;value=alive;", 0}, {"result=1;value=dead;", 0},
  };
  process_node_s *osd = Link("OSD", "SER1", 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    AddReply(std::string("norvane_agent_handle_monitor_process.sh monitor_process?osd_process_status ") + c.reply);
    ClearCalls();
    EXPECT_EQ(isOsdProcessInTstate(osd), c.dead);
    EXPECT_EQ(Calls(), "norvane_agent_handle_monitor_process.sh [monitor_process] [osd_process_status]\n");
  }
}

}  // namespace
}  // namespace supervision_test
