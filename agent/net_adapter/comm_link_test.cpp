#include "net_adapter/comm_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "file_config/oru_user_map_fixture.h"
#include "net_adapter/comm_test_fake.h"
#include "net_adapter/component_msg.h"
#include "peerowner/peer_owner_fixture.h"
#include "rep/agent_tvuc_param.h"
#include "tvuc_internal.h"
#include "utility/norvane_agent_err.h"

namespace {

using namespace std::chrono_literals;

TEST(ComponentMsg, HeaderLengthsDecideWhatIsRead) {
  std::vector<uint8_t> bytes(200, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  struct Case {
    uint32_t len;
    bool dr_ok;
    uint32_t dr_records;
    bool kms_ok;
    uint32_t kms_param;
  } cases[] = {
      {0, false, 0, false, 0},  {51, false, 0, false, 0}, {52, false, 0, true, 0},
      {83, false, 0, true, 31}, {84, true, 0, true, 32},  {200, true, 116, true, 148},
  };
  for (const Case &c : cases) {
    const uint8_t *records = nullptr;
    uint32_t records_len = 99;
    EXPECT_EQ(c.dr_ok, nrv_dr_msg_records(bytes.data(), c.len, &records, &records_len)) << c.len;
    if (c.dr_ok) {
      EXPECT_EQ(c.dr_records, records_len) << c.len;
      EXPECT_EQ(bytes.data() + 84, records);
    }
    int32_t status = 0;
    const uint8_t *param = nullptr;
    uint32_t param_len = 99;
    EXPECT_EQ(c.kms_ok, kmms_msg_answer(bytes.data(), c.len, &status, &param, &param_len)) << c.len;
    if (c.kms_ok) {
      EXPECT_EQ(c.kms_param, param_len) << c.len;
      EXPECT_EQ(0x0B0A0908, status);  // bytes 8..11, whatever magic and recordLen hold
    }
  }
}

TEST(CommAddrList, WalkTable) {
  struct Case {
    const char *list;
    std::vector<nrv_u32> linkable;   // service ids that give a link
    std::vector<std::pair<nrv_u32, nrv_u16>> tried;
    bool linked;
  } cases[] = {
      {"7:10.0.0.1:20001,8:10.0.0.2:20002", {7, 8}, {{7, 20001}}, true},
      {"7:10.0.0.1:20001,8:10.0.0.2:20002", {8}, {{7, 20001}, {8, 20002}}, true},
      {"7:10.0.0.1:20001,8:10.0.0.2:20002", {}, {{7, 20001}, {8, 20002}}, false},
      {"7:10.0.0.1,8:10.0.0.2:20002", {8}, {}, false},  // a first entry without its port: none
      {"7:10.0.0.1:20001,\n8:1.1.1.1:2", {8}, {{7, 20001}}, false},
      {"7:10.0.0.1:20001,", {}, {{7, 20001}}, false},
      {"", {7}, {}, false},
      {"x:1.1.1.1:5", {7}, {}, false},
  };
  link_info fake{};
  for (const Case &c : cases) {
    std::vector<std::pair<nrv_u32, nrv_u16>> tried;
    link_info *got = comm_walk_addr_list(c.list, 0, "dr", "cm", [&](nrv_u32 id, nrv_u16 port) -> link_info * {
      tried.emplace_back(id, port);
      for (nrv_u32 ok : c.linkable) {
        if (ok == id) return &fake;
      }
      return nullptr;
    });
    EXPECT_EQ(c.linked, got != nullptr) << c.list;
    EXPECT_EQ(c.tried, tried) << c.list;
  }
}

// Both endpoints are set up once per process, as the agent does.
class CommLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCommEndpoints(); }
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_comm_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string DazCfg(const std::string &local_ip, int opcode) {
    std::string file = dir_ + "/daz.cfg";
    std::ofstream(file) << "[GLOBAL]\nlocal_ip=" << local_ip << "\nservice_comm_opcode=" << opcode
                        << "\nservice_comm_pid=7\nservice_comm_sub_pid=3\n";
    return file;
  }
  std::string dir_;
};

TEST_F(CommLink, SetUpPublishesTheServiceId) {
  EXPECT_EQ(1, g_rep_comm_init_flag.load());
  EXPECT_EQ(1, g_kms_comm_init_flag.load());
  EXPECT_NE(0, tvuc_listen_port_get(rep_comm.local_eidObj));
  std::string file = dir_ + "/process.cfg";
  std::ofstream(file) << "[GLOBAL]\n";
  ASSERT_EQ(0, set_agent_tvuc_param(file.c_str(), "GLOBAL"));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("uvo_service_id=589824")) << text;
  EXPECT_NE(std::string::npos, text.find("uvo_pid=1")) << text;
}

// The replication endpoint's port keeps the peers of root, the agent's user and the script user map's
// users, and closes any other user's at once.
TEST_F(CommLink, TheComponentPortTakesTheUsersOfTheScriptUserMap) {
  // Skipped without root: a socket of another user (setfsuid) can be made only with root's rights; CI
  // runs as root and runs it.
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
  oru_test::LoadUserMap("/opt/b.sh=nobody\n");
  const uint16_t port = tvuc_listen_port_get(rep_comm.local_eidObj);
  auto connect_as = [port](uid_t uid) {
    const int fd = peer_test::ConnectAs(uid, port);
    EXPECT_GE(fd, 0);
    return fd;
  };
  const uint32_t held = tvuc_test_accepted(rep_comm.CommMgr);
  const int stranger = connect_as(4242);
  pollfd p{stranger, POLLIN, 0};
  EXPECT_EQ(1, poll(&p, 1, 20000));
  char c;
  EXPECT_EQ(0, recv(stranger, &c, 1, MSG_DONTWAIT)) << "closed by the agent";
  const int component = connect_as(65534);
  EXPECT_EQ(held + 1, tvuc_test_accepted(rep_comm.CommMgr));
  EXPECT_EQ(-1, recv(component, &c, 1, MSG_DONTWAIT)) << "still open";
  for (int fd : {stranger, component}) close(fd);
  oru_test::LoadUserMap("");
}

TEST_F(CommLink, DataServiceLinkIsReusedAndDiesWithItsLastReference) {
  FakeComponent fake(TVUC_LOCALE_TYPE, 7, 3, 21);
  std::string cfg = DazCfg("21:127.0.0.1:" + std::to_string(fake.port) + ",22:127.0.0.1:1", 0x33);
  link_info *first = nullptr;
  link_info *second = nullptr;
  {
    std::lock_guard<std::mutex> lock(rep_comm.lock);
    first = GenerateLink("daz", "dr", cfg.c_str(), "GLOBAL");
    second = GenerateLink("daz", "dr", cfg.c_str(), "GLOBAL");
  }
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(2, first->ref);
  EXPECT_EQ(21u, first->serviceId);
  EXPECT_EQ(0x33, first->comm_opcode);
  EXPECT_EQ(7, first->dst_pid);
  EXPECT_EQ(3, first->dst_sub_pid);
  // Another type with the same service id finds this link; other names and ids do not.
  {
    std::lock_guard<std::mutex> lock(rep_comm.lock);
    EXPECT_EQ(first, rep_comm_get_link_by_service_id("dr", "cm", 21));
    EXPECT_EQ(nullptr, rep_comm_get_link_by_service_id("dr", "cm", 99));
    EXPECT_EQ(nullptr, rep_comm_get_link("daz", "dswar"));
  }

  // A request over the link reaches the component with the link's opcode, from the agent's EID.
  std::vector<uint8_t> msg(84 + 5, 0);
  memcpy(msg.data() + 84, "hello", 5);
  auto *ctx = static_cast<nrv_u32 *>(malloc(sizeof(nrv_u32)));
  *ctx = 0;
  {
    // The endpoint lock is held across the send, as the senders do: the callbacks must not need it.
    std::lock_guard<std::mutex> lock(rep_comm.lock);
    ASSERT_EQ(0, rep_SendCtrlMsg(first, msg.data(), static_cast<nrv_u32>(msg.size()), ctx, 1));
  }
  ASSERT_TRUE(fake.Await(1));
  {
    std::lock_guard<std::mutex> lock(fake.mu);
    EXPECT_EQ(msg, fake.got[0]);
    EXPECT_EQ(0x33, fake.opcodes[0]);
    EXPECT_EQ(rep_comm.localEid, fake.sources[0]);
  }

  rep_comm_remove_lnk(first);
  {
    std::lock_guard<std::mutex> lock(rep_comm.lock);
    EXPECT_EQ(first, rep_comm_get_link("daz", "dr")) << "one session still holds it";
  }
  rep_comm_remove_lnk(first);
  std::lock_guard<std::mutex> lock(rep_comm.lock);
  EXPECT_EQ(nullptr, rep_comm_get_link("daz", "dr"));
  EXPECT_TRUE(rep_comm.lnks.empty());
}

TEST_F(CommLink, DataServiceLinkNeedsItsParameters) {
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {
      {"no opcode", "[GLOBAL]\nlocal_ip=5:127.0.0.1:1\nservice_comm_pid=7\nservice_comm_sub_pid=3\n"},
      {"no local_ip", "[GLOBAL]\nservice_comm_opcode=1\nservice_comm_pid=7\nservice_comm_sub_pid=3\n"},
      {"malformed first entry", "[GLOBAL]\nlocal_ip=5:127.0.0.1,6:127.0.0.1:1\nservice_comm_opcode=1\n"
                                "service_comm_pid=7\nservice_comm_sub_pid=3\n"},
  };
  for (const Case &c : cases) {
    std::string file = dir_ + "/bad.cfg";
    std::ofstream(file) << c.text;
    std::lock_guard<std::mutex> lock(rep_comm.lock);
    EXPECT_EQ(nullptr, GenerateLink("daz", "x", file.c_str(), "GLOBAL")) << c.name;
    EXPECT_TRUE(rep_comm.lnks.empty()) << c.name;
  }
  EXPECT_EQ(nullptr, daz_comm_create_conn_link("daz", nullptr, 1, 1, "f"));
}

TEST_F(CommLink, EveryKmsRequestGetsItsOwnLink) {
  link_info *a = kms_comm_create_conn_link(9, 30001);
  link_info *b = kms_comm_create_conn_link(9, 30001);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(KMS_DST_PID, a->dst_pid);
  EXPECT_EQ(0, a->dst_sub_pid);
  EXPECT_EQ(0, a->comm_opcode);
  comm_link_ref(a);
  comm_link_ref(b);
  link_info *held = a;
  EXPECT_EQ(0, KmsDetachLinkFromSession(&held));
  EXPECT_EQ(nullptr, held);
  EXPECT_EQ(0, KmsDetachLinkFromSession(&held)) << "an empty field is nothing to drop";
  EXPECT_EQ(0, KmsDestroyUnrefLinks());
  {
    std::lock_guard<std::recursive_mutex> lock(g_kms_comm.lock);
    ASSERT_EQ(1u, g_kms_comm.lnks.size());
    EXPECT_EQ(b, g_kms_comm.lnks.front());
  }
  EXPECT_EQ(0, ReduceLinkRef(b));
  EXPECT_EQ(0, ReduceLinkRef(b)) << "never below 0";
  EXPECT_EQ(0, b->ref);
  EXPECT_EQ(DA_ERR_PARA, ReduceLinkRef(nullptr));
  EXPECT_EQ(0, KmsDestroyUnrefLinks());
  std::lock_guard<std::recursive_mutex> lock(g_kms_comm.lock);
  EXPECT_TRUE(g_kms_comm.lnks.empty());
}

TEST_F(CommLink, KmsRequestReachesTheService) {
  FakeComponent kms(TVUC_NORMAL_TYPE, KMS_DST_PID, 0, 12);
  link_info *lnk = kms_comm_create_conn_link(12, kms.port);
  ASSERT_NE(nullptr, lnk);
  std::vector<uint8_t> msg(52 + 3, 0);
  auto *ctx = static_cast<nrv_u32 *>(malloc(sizeof(nrv_u32)));
  *ctx = 4;
  ASSERT_EQ(0, kms_SendCtrlMsg(lnk, msg.data(), static_cast<nrv_u32>(msg.size()), ctx, 1));
  ASSERT_TRUE(kms.Await(1));
  {
    std::lock_guard<std::mutex> lock(kms.mu);
    EXPECT_EQ(g_kms_comm.localEid, kms.sources[0]);
    EXPECT_EQ(55u, kms.got[0].size());
  }
  EXPECT_EQ(0, KmsDestroyUnrefLinks());
}

TEST_F(CommLink, SendRefusesWhatCannotGoOut) {
  link_info lnk{};
  auto *ctx = static_cast<nrv_u32 *>(malloc(sizeof(nrv_u32)));
  // No address for the link's EID: refused at once, the context freed here (the sanitizer build
  // reports it otherwise).
  std::vector<uint8_t> msg(84, 0);
  EXPECT_EQ(1, rep_SendCtrlMsg(&lnk, msg.data(), 84, ctx, 1));
  ctx = static_cast<nrv_u32 *>(malloc(sizeof(nrv_u32)));
  std::vector<uint8_t> huge(70000, 0);  // larger than every send class
  EXPECT_EQ(1, rep_SendCtrlMsg(&lnk, huge.data(), static_cast<nrv_u32>(huge.size()), ctx, 1));
  memset_and_free_tvuc_msg(nullptr);
}

}  // namespace
