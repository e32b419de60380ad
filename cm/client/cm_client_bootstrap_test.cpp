// Bootstrap: the requests a local service sends its servers and what the master's answers change.
#include "cm_client_bootstrap.h"

#include <string.h>

#include "cm_client_handle_msg.h"
#include "cm_client_test_util.h"
#include "cm_local_service.h"
#include "msg/cm_pb_msg.h"

namespace cmc_test {
namespace {

constexpr uint64_t kNone = UINT64_MAX;

struct Decoded {
  cm_msg_send_param_s param;
  cmc_bootstrap_req_t req;
};

std::vector<Decoded> decode_sent(FakeMsgLayer &layer) {
  std::vector<Decoded> out;
  for (const auto &s : layer.sent()) {
    cmc_bootstrap_req_t *req = nullptr;
    EXPECT_EQ(0, decodeBootStrapReq(s.body.data(), static_cast<uint32_t>(s.body.size()), &req));
    if (req == nullptr) continue;
    out.push_back({s.param, *req});
    freeBootStrapReq(req);
  }
  return out;
}

class Bootstrap : public OneService {
 protected:
  void SetUp() override {
    OneService::SetUp();
    cm_client_set_common_init(1);
  }
  void TearDown() override {
    cm_client_set_common_init(0);
    cm_client_set_is_back_end(0);
    cmc_set_upcalls(nullptr);
    OneService::TearDown();
  }

  void send(local_service *ls) {
    BigLock lock;
    cm_client_send_bootstrap_fn(ls);
  }

  // The master's answer for LS 5, as the handler takes it off the wire.
  cmc_bootstrap_res_t answer(int32_t retcode, uint64_t session) {
    cmc_bootstrap_res_t res{};
    res.retcode = retcode;
    res.version = 4;
    res.session_id = session;
    res.cm_master.cm_id = base_ + 2;
    res.cm_master.masterVersion = 9;
    res.cm_client.ls_id = 5;
    res.client_hb_interval = 100000;
    res.client_hb_timeout = 7000000;
    res.client_hb_false_timeout = 3000000;
    snprintf(res.md_name, sizeof(res.md_name), "%s", CM_DEFAULT_GROUP_NAME);
    snprintf(res.cluster_name, sizeof(res.cluster_name), "%s", ls_->get_cluster_name().c_str());
    return res;
  }

  void deliver(const cmc_bootstrap_res_t &res) {
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, encodeBootStrapRes(&res, &buf, &len));
    CM_MSG_HANDLE_CTX_S ctx{};
    ctx.commCtx.srcEid = 0x77;
    {
      BigLock lock;
      cm_client_handle_bootstrap_ack_fn(static_cast<char *>(buf), len, &ctx);
    }
    deletePbMsg(buf);
  }
};

TEST_F(Bootstrap, OneRequestPerServerWithTheServiceFields) {
  ls_->set_session_id(kNone);
  send(ls_.get());
  const auto sent = decode_sent(msg_);
  ASSERT_EQ(3u, sent.size());
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto &[param, req] = sent[i];
    EXPECT_EQ(CM_MSG_TYPE_CMC_BOOTSTRAP, param.cmd_type);
    EXPECT_EQ(CM_MSG_SUB_MID_SERVER, param.dst_sub_mid);
    EXPECT_EQ(392u, param.dst_mid);
    EXPECT_EQ(base_ + 1 + i, param.dst_ls_id);
    EXPECT_EQ("10.0.0." + std::to_string(i + 1) + ":90" + std::to_string(i + 1), std::string(param.dstIp));
    EXPECT_EQ(5u, req.cmc_self.ls_id);
    EXPECT_EQ(kNone, req.session_id);
    EXPECT_STREQ("ds", req.ds_name);
    EXPECT_STREQ(CM_DEFAULT_GROUP_NAME, req.md_name);
    EXPECT_STREQ(ls_->get_cluster_name().c_str(), req.cluster_name);
    EXPECT_EQ(0, req.is_back_end_msg);
    EXPECT_NE(0u, req.sendReqTimeStamp);
  }
}

TEST_F(Bootstrap, NothingSentBeforeTheLibraryIsSetUp) {
  cm_client_set_common_init(0);
  send(ls_.get());
  EXPECT_TRUE(msg_.sent().empty());
}

// The md-domain group's servers come from its partition view; the parameters are shown on one record.
TEST_F(Bootstrap, MdDomainGroupAsksTheWorker) {
  auto cms = cluster("md" + std::to_string(base_), hosts(base_ + 50, 2));
  auto md = open(cms, "md_group_a", 6, reg(6, "mdds", CM_CLIENT_TYPE_MDOMAIN));
  ASSERT_NE(nullptr, md);
  cm_server_ip_info_s server{};
  snprintf(server.ip, sizeof(server.ip), "10.0.0.9:909");
  server.ls_id = 42;
  struct Case {
    local_service *ls;
    u32 cmd;
    u8 sub_mid;
  } cases[] = {{md->get_local_service().get(), CM_MSG_TYPE_CMC_BOOTSTRAP_MD, CM_MSG_SUB_MID_CMS_WORKER},
               {ls_.get(), CM_MSG_TYPE_CMC_BOOTSTRAP, CM_MSG_SUB_MID_SERVER}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cmd);
    cm_msg_send_param_s param{};
    cm_client_fill_bootstrap_send_param(c.ls, &param, &server);
    EXPECT_EQ(c.cmd, param.cmd_type);
    EXPECT_EQ(c.sub_mid, param.dst_sub_mid);
    EXPECT_EQ(42u, param.dst_ls_id);
    EXPECT_STREQ("10.0.0.9:909", param.dstIp);
  }
}

TEST_F(Bootstrap, ServiceWithoutClientsSendsTheDefaultDsName) {
  ls_->remove_client(client_);
  cmc_bootstrap_req_t req{};
  EXPECT_EQ(0, cm_client_fill_bootstrap_req(&req, ls_.get()));
  EXPECT_STREQ(CMC_DEFAULT_DS_NAME, req.ds_name);
}

TEST_F(Bootstrap, BackEndProcessSendsAFrontEndRequestToTheServerListingItsAddress) {
  auto cms = cluster("be" + std::to_string(base_), hosts(base_ + 60, 3));
  auto c = open(cms, CM_DEFAULT_GROUP_NAME, 7, reg(7, "beds", CM_CLIENT_TYPE_VIRTUAL), "10.0.0.2");
  ASSERT_NE(nullptr, c);
  cm_client_set_is_back_end(1);
  send(c->get_local_service().get());
  const auto sent = decode_sent(msg_);
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(1, sent[0].req.is_back_end_msg);
  EXPECT_EQ(0, sent[1].req.is_back_end_msg) << sent[1].param.dstIp;
  EXPECT_EQ(1, sent[2].req.is_back_end_msg) << "the shared request keeps the back-end value";
}

// What an answer of the master changes in LS 5, whose session is `before`.
TEST_F(Bootstrap, AnswerTakesOnlyANewerSessionOrAnyWithoutOne) {
  struct Case {
    const char *name;
    int32_t retcode;
    uint64_t before, answered;
    bool taken;
  } cases[] = {
      {"newer", CMC_BOOTSTRAP_SUCCESS, 10, 11, true},
      {"equal", CMC_BOOTSTRAP_SUCCESS, 10, 10, false},
      {"older", CMC_BOOTSTRAP_SUCCESS, 10, 3, false},
      {"none yet", CMC_BOOTSTRAP_SUCCESS, kNone, 3, true},
      {"depart", CMC_BOOTSTRAP_INVALID_DO_NOT_START, 10, 20, false},
      {"failed", CMC_BOOTSTRAP_FAILED, 10, 20, false},
      {"repeat", CMC_BOOTSTRAP_REPEAT, 10, 20, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ls_->set_session_id(c.before);
    ASSERT_EQ(0, ls_->update_master_address(base_ + 1));
    deliver(answer(c.retcode, c.answered));
    EXPECT_EQ(c.taken ? c.answered : c.before, ls_->get_session_id());
    EXPECT_EQ(c.taken ? base_ + 2 : base_ + 1, ls_->get_master_lsid());
    if (c.taken) {
      EXPECT_EQ(9u, ls_->get_master_version());
      EXPECT_EQ(4u, ls_->communicate_info.GetVersion());
      EXPECT_EQ(7000000u, ls_->communicate_info.GetClientHbTimeout());
      EXPECT_EQ(3000000u, ls_->communicate_info.GetClientHbFalseTimeout());
      EXPECT_EQ(0u, ls_->communicate_info.GetSndNo());
      EXPECT_EQ(0u, ls_->communicate_info.GetAckNo());
    }
  }
}

TEST_F(Bootstrap, InitAnswerTellsTheUsersOncePerRequestTime) {
  ls_->set_session_id(10);
  cm_test::CmLog log;
  const std::string told = "Receive bootstrap init ack, serverLsid=" + std::to_string(base_ + 2) + ", cmcLsid=5";
  struct Step {
    uint64_t stamp;
    size_t told_after;
  } steps[] = {{500, 1}, {500, 1}, {400, 1}, {600, 2}, {0, 3}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.stamp);
    auto res = answer(CMC_BOOTSTRAP_INIT, 50);
    res.sendReqTimeStamp = s.stamp;
    deliver(res);
    EXPECT_EQ(s.told_after, log.count(told));
  }
  EXPECT_EQ(10u, ls_->get_session_id()) << "an INIT answer brings no session";
}

TEST_F(Bootstrap, UnusableAnswersChangeNothing) {
  ls_->set_session_id(10);
  auto unknown = answer(CMC_BOOTSTRAP_SUCCESS, 20);
  unknown.cm_client.ls_id = 99;
  deliver(unknown);
  auto other_cluster = answer(CMC_BOOTSTRAP_SUCCESS, 20);
  snprintf(other_cluster.cluster_name, sizeof(other_cluster.cluster_name), "no_such_cluster");
  deliver(other_cluster);
  char garbage[] = {'\x0a', '\x7f', '\x01'};
  CM_MSG_HANDLE_CTX_S ctx{};
  {
    BigLock lock;
    cm_client_handle_bootstrap_ack_fn(garbage, sizeof(garbage), &ctx);
    cm_client_handle_bootstrap_ack_fn(nullptr, 4, &ctx);
    cm_client_handle_bootstrap_ack_fn(garbage, sizeof(garbage), nullptr);
  }
  EXPECT_EQ(10u, ls_->get_session_id());
}

// The servers' reset command on the clock hook: LS 5's last heartbeat was 1 s ago.
TEST_F(Bootstrap, ResetMovesTheLastHeartbeatBackNeverForward) {
  cm_test::FreshClock clock;
  struct Case {
    const char *name;
    u32 ls_id;
    int64_t back_ms;
    uint64_t session;  // 0: none carried
    int64_t last_ago_ms;  // expected afterwards
  } cases[] = {
      {"three seconds back", 5, 3000, 0, 3000},
      {"half a second: not earlier", 5, 500, 0, 1000},
      {"own session", 5, 3000, 10, 3000},
      {"other session", 5, 3000, 11, 1000},
      {"negative", 5, -5000, 0, 1000},
      {"beyond the clock's start", 5, INT64_MAX, 0, 1000},
      {"unknown service", 99, 3000, 0, 1000},
  };
  ls_->set_session_id(10);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clock.advance_us(5000000);
    const uint64_t now = cm_get_cur_time();
    ls_->communicate_info.SetLastHbTime(now - 1000000);
    cmc_set_lasthb_command_s cmd{c.ls_id, c.back_ms, c.session};
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, encode_set_lasthb_command_msg(&cmd, &buf, &len));
    CM_MSG_HANDLE_CTX_S ctx{};
    ctx.commCtx.srcEid = base_ + 1;
    cm_client_handle_reset_lasthb_fn(static_cast<char *>(buf), len, &ctx);
    deletePbMsg(buf);
    EXPECT_EQ(now - static_cast<uint64_t>(c.last_ago_ms) * 1000u, ls_->communicate_info.GetLastHbTime());
  }
  char garbage[] = {'\x08', '\x80'};
  CM_MSG_HANDLE_CTX_S ctx{};
  cm_client_handle_reset_lasthb_fn(garbage, sizeof(garbage), &ctx);
  cm_client_handle_reset_lasthb_fn(garbage, sizeof(garbage), nullptr);
}

int g_departs = 0;

TEST_F(Bootstrap, DepartTellsTheNameServiceOnlyForItsOwnClient) {
  g_departs = 0;
  CMC_UPCALLS_S up{};
  up.ns_om_recv_depart = [] { ++g_departs; };
  cmc_set_upcalls(&up);
  deliver(answer(CMC_BOOTSTRAP_INVALID_DO_NOT_START, 20));
  EXPECT_EQ(0, g_departs) << "LS 5 has no ns_global client";
  auto ns = open(ls_->get_cm_server_info(), CM_DEFAULT_GROUP_NAME, 5, reg(5, "ns_global", CM_CLIENT_TYPE_VIRTUAL));
  ASSERT_NE(nullptr, ns);
  deliver(answer(CMC_BOOTSTRAP_INVALID_DO_NOT_START, 20));
  EXPECT_EQ(1, g_departs);
  deliver(answer(CMC_BOOTSTRAP_FAILED, 20));
  EXPECT_EQ(1, g_departs);
  EXPECT_EQ(-1, cm_client_ns_extend_retry(nullptr));
}

TEST_F(Bootstrap, TableRowTakesTheAnswerOnTheControlManagerWithoutCheck) {
  u32 n = 0;
  const cm_msg_reg_info_s *rows = cm_client_msg_rows(&n);
  const cm_msg_reg_info_s *row = nullptr;
  for (u32 i = 0; i < n; ++i) {
    if (rows[i].cmd_type == CM_MSG_TYPE_CMC_BOOTSTRAP_ACK) row = &rows[i];
  }
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(cm_client_handle_bootstrap_ack_fn, row->handle_func);
  EXPECT_EQ(CM_MSG_CTRL, row->mgrType);
  EXPECT_EQ(nullptr, row->checkFn);
}

}  // namespace
}  // namespace cmc_test
