// The SDI volume requests, answered on real sockets in a laid sandbox root.
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/agent_intake.h"
#include "core/answer_test_support.h"
#include "core/agent_queue.h"
#include "core/outbound_test_support.h"
#include "handlers/agent_sdi.h"
#include "handlers/agent_upgrade.h"
#include "utility/norvane_agent_err.h"

namespace {

using nrv_outbound_test::LaidRoot;

using nrv_answer_test::answer_bytes;
using nrv_answer_test::Conn;
using nrv_answer_test::make_req;
using nrv_answer_test::plain_user_data;

// ---- SDI volume requests ----

int g_sdi_calls = 0;
int g_detach_calls = 0;
int fake_sdi_fail(int, norvane_agent_req_hdr *) {
  ++g_sdi_calls;
  return 61;
}
int fake_detach(norvane_agent_req_hdr *) {
  ++g_detach_calls;
  return 0;
}

class SdiVolume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    root_.Lay(20000);
    g_norvane_agent_upgrade_flag = 0;
    g_sdi_calls = 0;  // counted per case, also when the program repeats its cases
    g_detach_calls = 0;
  }
  void TearDown() override { g_norvane_agent_upgrade_flag = 0; }

  // A batch body: head, list text and `extra` trailing bytes.
  static std::string Batch(const std::string &ip, int32_t num, int32_t strlen_field, const std::string &list,
                           size_t extra) {
    init_batch_volume_list_info head = {};
    snprintf(head.manager_ip, sizeof(head.manager_ip), "%s", ip.c_str());
    head.volume_list_num = num;
    head.volume_list_strlen = strlen_field;
    return std::string(reinterpret_cast<char *>(&head), sizeof(head)) + list + std::string(extra, '#');
  }

  int BatchStatus(const std::string &body) {
    norvane_agent_req_hdr *req = make_req(SDI_BATCH_ATTACH_VOLUME_TYPE, body);
    norvane_agent_rsp_hdr *rsp = sdi_handle_batch_attach_volume(req);
    int status = rsp == nullptr ? -1 : rsp->status;
    norvane_agent_rsp_free(rsp);
    norvane_agent_req_free(req);
    return status;
  }

  LaidRoot root_;
};

TEST_F(SdiVolume, BatchAttachBodies) {
  const std::string list = "vol-a vol-b";
  const int32_t n = static_cast<int32_t>(list.size());
  struct Case {
    const char *name;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"exactly head + list + 1", Batch("10.0.0.9", 2, n, list, 1), 0},
      {"head + list, no room for the NUL", Batch("10.0.0.9", 2, n, list, 0), DA_ERR_PARA},
      {"shorter than the head", std::string(71, 'x'), DA_ERR_PARA},
      {"negative list length", Batch("10.0.0.9", 2, -1, list, 1), DA_ERR_PARA},
      {"huge list length", Batch("10.0.0.9", 2, 0x7FFFFFFF, list, 1), DA_ERR_PARA},
      {"injection in the list", Batch("10.0.0.9", 2, 5, "a;b c", 1), DA_ERR_PARA},
      {"injection in the address", Batch("10.0.0.9`x`", 2, n, list, 1), DA_ERR_PARA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BatchStatus(c.body), c.status);
  }
  // The one accepted request ran the script once, with the list as one argument.
  std::string calls = root_.calls();
  EXPECT_NE(calls.find("sdi_vol_sync.sh [vol-a vol-b] [10.0.0.9] [2]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("norvane_handle_sdi_platform.sh [set_power_on_flag]"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("[a;b"), std::string::npos);
}

TEST_F(SdiVolume, BatchScriptResultsAndUpgradeMode) {
  const std::string body = Batch("10.0.0.9", 1, 3, "v-1", 1);
  root_.add_reply("sdi_vol_sync.sh * result=1234;value=bad;");
  EXPECT_EQ(BatchStatus(body), 1234);
  root_.add_reply("sdi_vol_sync.sh * result=0;value=ok;");
  root_.add_reply("norvane_handle_sdi_platform.sh set_power_on_flag result=9;value=bad;");
  EXPECT_EQ(BatchStatus(body), SDI_SET_POWER_FLAG_FAILED);
  g_norvane_agent_upgrade_flag = 1;
  EXPECT_EQ(BatchStatus(body), NRV_ERR_FORBID_OPERATE_WITHIN_UPGRADEMODE);
  EXPECT_EQ(BatchStatus(std::string(10, 'x')), DA_ERR_PARA);  // the length check comes first
}

TEST_F(SdiVolume, QueueEntriesAreAnsweredOnTheirConnection) {
  g_sdi_volume_ops.sdi_volume_handle = fake_sdi_fail;
  g_sdi_volume_ops.sdi_detach_vol = fake_detach;
  {
    // Detach: the SDI step fails, the normal handler still runs, the SDI result is answered.
    Conn c;
    pending_msg_t entry = {c.agent, plain_user_data(), make_req(SDI_DETACH_VOLUME_TYPE, "vol"), {0, 0}};
    int released = 0;
    EXPECT_EQ(sdi_msg_handle_hook(&entry, &released), 0);
    EXPECT_EQ(released, 1);
    free_ssl_data(static_cast<ev_user_data_t *>(entry.p_user_data), entry.fd);
    EXPECT_EQ(c.ReadUntilClosed(), answer_bytes(61, ""));
    EXPECT_EQ(g_sdi_calls, 1);
  }
  {
    // Attach whose normal handler fails: no SDI attach.
    Conn c;
    pending_msg_t entry = {c.agent, plain_user_data(), make_req(SDI_ATTACH_VOLUME_TYPE, "vol"), {0, 0}};
    EXPECT_EQ(sdi_msg_handle(&entry), 0);
    free_ssl_data(static_cast<ev_user_data_t *>(entry.p_user_data), entry.fd);
    EXPECT_EQ(c.ReadUntilClosed(), answer_bytes(DA_ERR_NOT_SUPPORT_FUNCTION, ""));
    EXPECT_EQ(g_sdi_calls, 1);
    EXPECT_EQ(g_detach_calls, 0);
  }
  {
    // Unsupported code: the request stays with the caller.
    Conn c;
    pending_msg_t entry = {c.agent, plain_user_data(), make_req(0x44, "x"), {0, 0}};
    int released = 0;
    EXPECT_NE(sdi_msg_handle_hook(&entry, &released), 0);
    EXPECT_EQ(released, 0);
    norvane_agent_req_free(entry.msg);
    free_ssl_data(static_cast<ev_user_data_t *>(entry.p_user_data), entry.fd);
  }
  {
    // No connection record: the request is freed here.
    pending_msg_t entry = {-1, nullptr, make_req(SDI_DETACH_VOLUME_TYPE, "x"), {0, 0}};
    EXPECT_EQ(sdi_check_pending_msg(&entry), 1);
    EXPECT_EQ(entry.msg, nullptr);
  }
}

}  // namespace
