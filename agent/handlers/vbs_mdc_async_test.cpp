#include "handlers/vbs_mdc_async.h"
#include "handlers/vbs_mdc_bodies.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client_pool/channel_test_support.h"
#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "core/manage_link_test_fixture.h"
#include "net/net_test_support.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"

namespace {

using chan_test::North;

// A heap request as the asynchronous thread hands it over.
norvane_agent_req_hdr *HeapRequest(int32_t type, const std::vector<uint8_t> &body) {
  auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
  req->type = type;
  req->length = static_cast<uint32_t>(body.size());
  if (!body.empty()) {
    req->value = static_cast<uint8_t *>(malloc(body.size()));
    memcpy(req->value, body.data(), body.size());
  }
  return req;
}
void FreeRequest(norvane_agent_req_hdr *req) {
  free(req->value);
  free(req);
}

// The 0x7D body: manager address, flag, count, then {key, value, 8 bytes} records.
std::vector<uint8_t> LimitBody(uint32_t flag, const std::vector<std::pair<std::string, std::string>> &records,
                               const std::string &ip = "10.0.0.1") {
  rtc_test::Body b;
  b.Text(ip, 64).U32(htonl(flag)).U32(htonl(static_cast<uint32_t>(records.size())));
  for (const auto &r : records) b.Text(r.first, 48).Text(r.second, 48).Fill(8);
  return b.bytes();
}

constexpr const char *kAsyncVbsConf = "/opt/norvane/vbs/conf/vbs_CSN7_config.cfg";
constexpr const char *kConfText = "[NRV_GLOBAL]\ng_iops_limit_per_vbs=0\n";

class VbsLimits : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
    saved_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof g_agent_sys_val.g_cluster_sn, "CSN7");
    std::filesystem::create_directories(std::filesystem::path(root_.Path(kAsyncVbsConf)).parent_path());
  }
  void TearDown() override {
    g_agent_sys_val = saved_;
    rtc_test::Fixture::TearDown();
  }
  agent_sys_val saved_{};
};

TEST_F(VbsLimits, LocalChangeAnswersItself) {
  const std::string file = root_.Path(kAsyncVbsConf);
  const std::string script = "norvane_agent_handle.sh [mod_vbs_proc_cfg] [" + file + "] ";
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    std::string reply;
    int32_t status;
    std::string conf;  // "" = unchanged
    std::string calls;
  } cases[] = {
      {"no record: six empty values", LimitBody(1, {}), "", 0, "", script + "[] [] [] [] [] []\n"},
      {"values in key order, a later record overriding",
       LimitBody(1, {{"g_io_limit_alarm_report_period", "60"}, {"g_iops_limit_per_vbs", "100"},
                     {"g_iops_limit_per_vbs", "200"}}),
       "", 0, "[NRV_GLOBAL]\ng_io_limit_alarm_report_period=60\ng_iops_limit_per_vbs=200\n",
       script + "[200] [] [] [] [] [60]\n"},
      {"script failure", LimitBody(1, {{"g_iobw_limit_per_vbs", "5"}}), "norvane_agent_handle.sh mod_vbs_proc_cfg* result=3;value=x;",
       DA_ERR_RUN_SHELL, "[NRV_GLOBAL]\ng_iobw_limit_per_vbs=5\ng_iops_limit_per_vbs=0\n", script + "[] [5] [] [] [] []\n"},
      {"second key outside the six: the first stays written",
       LimitBody(1, {{"g_io_limit_alarm_ratio", "7"}, {"other_key", "1"}}), "", 1,
       "[NRV_GLOBAL]\ng_io_limit_alarm_ratio=7\ng_iops_limit_per_vbs=0\n", ""},
      {"a value with a semicolon is not written", LimitBody(1, {{"g_iops_limit_per_vbs", "1;reboot"}}), "", 1, "", ""},
      {"one byte more than the records", [] { auto b = LimitBody(1, {}); b.push_back(0); return b; }(), "", 1, "", ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write(kAsyncVbsConf, kConfText);
    root_.Write("/replies", "", 0644);
    if (!c.reply.empty()) root_.AddReply(c.reply);
    ClearCalls();
    North north;
    norvane_agent_req_hdr *req = HeapRequest(0x7D, c.body);
    ASSERT_EQ(norvane_agent_dynamic_modify_vbs_para(req, north.agent_fd(), north.user()), 0);
    north.HandedOver();
    chan_test::Answer a = north.Read();
    ASSERT_TRUE(a.got);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, "");
    EXPECT_TRUE(a.closed_after);
    EXPECT_EQ(root_.Read(kAsyncVbsConf), c.conf.empty() ? std::string(kConfText) : c.conf);
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), c.calls);
  }
}

TEST_F(VbsLimits, RefusalsLeaveTheRequestToTheThread) {
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
  } cases[] = {
      {"67 bytes", std::vector<uint8_t>(67, 0)},
      {"manager address with a semicolon", LimitBody(1, {}, "10.0.0.1;x")},
      {"forwarded change of 175 bytes", [] { auto b = LimitBody(0, {{"k", "v"}}); b.pop_back(); return b; }()},
      {"forwarded value with a line feed", LimitBody(0, {{"g_iops_limit_per_vbs", "1\nx=2"}})},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write(kAsyncVbsConf, kConfText);
    North north;
    norvane_agent_req_hdr *req = HeapRequest(0x7D, c.body);
    EXPECT_EQ(norvane_agent_dynamic_modify_vbs_para(req, north.agent_fd(), north.user()), 1);
    FreeRequest(req);
    EXPECT_EQ(root_.Read(kAsyncVbsConf), kConfText);
  }
  North north;
  norvane_agent_req_hdr *req = HeapRequest(0x7D, {});
  EXPECT_EQ(norvane_agent_dynamic_modify_vbs_para(req, north.agent_fd(), north.user()), 1);
  FreeRequest(req);
}

TEST_F(VbsLimits, ForwardedChangeWritesAnyKeyBeforeTheVbsIsAsked) {
  root_.Write(kAsyncVbsConf, kConfText);
  North north;
  norvane_agent_req_hdr *req = HeapRequest(0x7D, LimitBody(0, {{"any_key", "9"}}));
  // No VBS runs here: the forward fails and the request stays with the thread.
  EXPECT_NE(norvane_agent_dynamic_modify_vbs_para(req, north.agent_fd(), north.user()), 0);
  FreeRequest(req);
  EXPECT_EQ(root_.Read(kAsyncVbsConf), "[NRV_GLOBAL]\nany_key=9\ng_iops_limit_per_vbs=0\n");
}

TEST(DiskPoolStatus, AnswerOfTheMdc) {
  std::string tail11 = "ABCDEFGHIJK";
  struct Case {
    const char *name;
    std::string body;  // retcode first
    int32_t status;
    std::string answer;
  } cases[] = {
      {"retcode 0 and 20 bytes", chan_test::Le32(0) + tail11 + "123456789", 0, tail11},
      {"retcode 5", chan_test::Le32(5) + tail11 + "123456789", 5, chan_test::Le32(5) + tail11 + "123456789"},
      {"14 bytes pass unchanged", chan_test::Le32(0) + "0123456789", 0, chan_test::Le32(0) + "0123456789"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    norvane_agent_rsp_hdr rsp{};
    rsp.length = static_cast<uint32_t>(c.body.size());
    rsp.value = static_cast<uint8_t *>(malloc(c.body.size()));
    memcpy(rsp.value, c.body.data(), c.body.size());
    get_norvane_status_callback(nullptr, &rsp, nullptr);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp.value), rsp.length), c.answer);
    free(rsp.value);
  }
}

TEST(DiskPoolStatus, QueryReachesTheMdcAndItsElevenBytesTheManager) {
  chan_test::StartChannelOnce();
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  nrv_test::FakeStorage mdc;
  ASSERT_TRUE(mdc.ok());
  root.MdcConf(3, 1, mdc.port());
  mdc.SetReply(chan_test::Reply(nrv_test::StorageReply::Mode::kAnswer, 0, "ABCDEFGHIJK123456789"));

  // A body of 3 bytes asks nobody.
  North bad;
  norvane_agent_req_hdr *req = HeapRequest(0x25A, {0, 7, 0});
  EXPECT_EQ(norvane_agent_get_norvane_status(req, bad.agent_fd(), bad.user()), 1);
  FreeRequest(req);

  North north;
  req = HeapRequest(0x25A, {0, 7});
  ASSERT_EQ(norvane_agent_get_norvane_status(req, north.agent_fd(), north.user()), 0);
  north.HandedOver();
  chan_test::Answer a = north.Read();
  ASSERT_TRUE(a.got);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.body, "ABCDEFGHIJK");
  std::vector<nrv_test::StorageMessage> sent = mdc.Requests();
  ASSERT_EQ(sent.size(), 1u);
  uint32_t cmd = sent[0].head.cmd_type;
  EXPECT_EQ(cmd, NRV_CMD_AGENT_GET_SYS_STATUS);
  uint16_t pool = 7;
  EXPECT_EQ(sent[0].body, std::string(reinterpret_cast<char *>(&pool), 2) + std::string(8, '\0'));
}

using nrv_outbound_test::ManageLink;
using nrv_test::ManagerAnswer;

TEST_F(ManageLink, DetachByIpAsksTheManagerFirst) {
  North north;
  // The manager address field of message version 0, as the relay requires.
  const std::vector<uint8_t> body = rtc_test::Body().Text("10.0.0.3", 16).bytes();
  // The manager's refusal is the answer's status; nothing goes on to the VBS.
  mgr_.SetAnswer(0x8C, ManagerAnswer::Status(9));
  norvane_agent_req_hdr *req = HeapRequest(0x8C, body);
  EXPECT_EQ(norvane_agent_detach_volume_by_ip(req, north.agent_fd(), north.user()), 9);
  EXPECT_EQ(std::vector<uint8_t>(req->value, req->value + req->length), body);
  FreeRequest(req);
  auto reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].type, 0x8Cu);
  EXPECT_EQ(reqs[0].Text(), std::string(body.begin(), body.end()));

  // Its answer's body becomes the VBS request's body (no VBS runs here, so that step fails; the VBS
  // path may have put its message head in front).
  mgr_.SetAnswer(0x8C, ManagerAnswer::Status(0, "volume-list"));
  req = HeapRequest(0x8C, body);
  EXPECT_NE(norvane_agent_detach_volume_by_ip(req, north.agent_fd(), north.user()), 0);
  std::string sent(reinterpret_cast<char *>(req->value), req->length);
  EXPECT_NE(sent.find("volume-list"), std::string::npos);
  FreeRequest(req);

  // No manager: DA_FAIL. Its address is held, never listened on: the stand-in's port let go could be
  // another program's server meanwhile.
  mgr_.Stop();
  NrvRefusedPort gone(g_agent_sys_val.manager_ip);
  ASSERT_GT(gone.port(), 0);
  g_agent_sys_val.manager_port = gone.port();
  req = HeapRequest(0x8C, body);
  EXPECT_EQ(norvane_agent_detach_volume_by_ip(req, north.agent_fd(), north.user()), DA_FAIL);
  FreeRequest(req);
  req = HeapRequest(0x8C, {});
  EXPECT_EQ(norvane_agent_detach_volume_by_ip(req, north.agent_fd(), north.user()), 1);
  FreeRequest(req);
}

}  // namespace
