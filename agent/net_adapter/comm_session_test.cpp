#include "net_adapter/comm_session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "net_adapter/comm_relay.h"
#include "net_adapter/comm_test_fake.h"
#include "utility/norvane_agent_err.h"

namespace {

using Answer = FakeComponent::Answer;

// What the management service read on its connection: each answer (status, body), then whether the
// agent closed the connection.
struct SessionMgmtRead {
  std::vector<std::pair<int32_t, std::string>> answers;
  bool closed = false;
};

// Reads until the agent closes its end (each session closes it when it ends), at most 20 s.
SessionMgmtRead SessionReadMgmt(int fd) {
  SessionMgmtRead out;
  std::string buf;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) break;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n <= 0) {
      out.closed = n == 0;
      break;
    }
    buf.append(chunk, static_cast<size_t>(n));
  }
  size_t at = 0;
  while (buf.size() - at >= 8) {
    int32_t status;
    uint32_t len;
    memcpy(&status, buf.data() + at, 4);
    memcpy(&len, buf.data() + at + 4, 4);
    if (buf.size() - at - 8 < len) break;
    out.answers.emplace_back(status, buf.substr(at + 8, len));
    at += 8 + len;
  }
  return out;
}

class Sessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCommEndpoints(); }
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_session_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir_ = tmpl;
  }
  void TearDown() override {
    for (int fd : mgmt_) close(fd);
    std::filesystem::remove_all(dir_);
  }
  std::string Cfg(uint16_t port) {
    std::string file = dir_ + "/daz.cfg";
    std::ofstream(file) << "[GLOBAL]\nlocal_ip=21:127.0.0.1:" << port
                        << "\nservice_comm_opcode=9\nservice_comm_pid=7\nservice_comm_sub_pid=3\n";
    return file;
  }
  // A session waiting on a management connection of its own; the test keeps the other end.
  template <typename Session>
  Session *Waiting(Session *session, uint32_t threshold) {
    int sp[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
    mgmt_.push_back(sp[1]);
    session->req.north_socket = sp[0];
    session->req.user_data = static_cast<ev_user_data_t *>(calloc(1, sizeof(ev_user_data_t)));
    session->req.north_req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
    session->req.north_req->type = 0xF23;
    session->time_threshold = threshold;
    return session;
  }
  // Relays one request to the fake over a data-service link, as the senders do.
  rep_comm_session *Relay(FakeComponent &fake, const std::string &records, uint32_t threshold) {
    rep_comm_session *s = Waiting(rep_alloc_session(), threshold);
    rep_session_save(s);
    std::string cfg = Cfg(fake.port);
    std::lock_guard<std::mutex> lock(rep_comm.lock);
    s->lnk = GenerateLink("daz", "dr", cfg.c_str(), "GLOBAL");
    EXPECT_NE(nullptr, s->lnk);
    EXPECT_EQ(0, RepSendMsg(s, records.data(), static_cast<nrv_u32>(records.size())));
    return s;
  }
  std::string dir_;
  std::vector<int> mgmt_;
};

TEST_F(Sessions, OneAnswerPerSession) {
  struct Case {
    const char *name;
    Answer answer;
    std::vector<uint8_t> bytes;
    int32_t status;
    int32_t want_status;
    std::string want_body;
  } cases[] = {
      {"records", Answer::kRecords, {}, 0, 0, "abc"},
      {"header only", Answer::kBytes, std::vector<uint8_t>(84, 0x11), 0, 0, ""},
      {"failed result", Answer::kFailed, {}, 3, DA_ERR_NET_RECV, ""},
  };
  for (const Case &c : cases) {
    FakeComponent fake(TVUC_LOCALE_TYPE, 7, 3, 21);
    fake.answer = c.answer;
    fake.records = {'a', 'b', 'c'};
    fake.bytes = c.bytes;
    fake.status = c.status;
    Relay(fake, "request records", 20);
    SessionMgmtRead got = SessionReadMgmt(mgmt_.back());
    ASSERT_EQ(1u, got.answers.size()) << c.name;
    EXPECT_EQ(c.want_status, got.answers[0].first) << c.name;
    EXPECT_EQ(c.want_body, got.answers[0].second) << c.name;
    EXPECT_TRUE(got.closed) << c.name;
    // The request carried the session id and the agent's header.
    std::lock_guard<std::mutex> lock(fake.mu);
    ASSERT_EQ(1u, fake.got.size());
    NRV_DR_MSG_H head;
    memcpy(&head, fake.got[0].data(), sizeof(head));
    EXPECT_EQ(NRV_DR_MSG_MAGIC, head.magic);
    EXPECT_EQ(1u, head.version);
    EXPECT_EQ(15u, head.recordLen);
    EXPECT_EQ(9, fake.opcodes[0]);
    std::lock_guard<std::mutex> ep(rep_comm.lock);
    EXPECT_TRUE(rep_comm.lnks.empty()) << c.name << ": the link dies with its last session";
  }
}

TEST_F(Sessions, ShortAnswerIsIgnoredAndTheScanEndsTheSession) {
  FakeComponent fake(TVUC_LOCALE_TYPE, 7, 3, 21);
  fake.answer = Answer::kBytes;
  fake.bytes = std::vector<uint8_t>(83, 0x22);
  // A library time-out far away (600 s): only the scan can end this one.
  Relay(fake, "x", 600);
  ASSERT_TRUE(fake.Await(1));
  {
    std::lock_guard<std::mutex> lock(g_session_ctrl.lock);
    for (rep_comm_session *s : g_session_ctrl.session_list) s->time_threshold = 1;
  }
  pollfd p{mgmt_.back(), POLLIN, 0};
  session_mgnt_interval_func(nullptr);
  EXPECT_EQ(0, poll(&p, 1, 0)) << "the first pass leaves a threshold-1 session";
  session_mgnt_interval_func(nullptr);
  SessionMgmtRead got = SessionReadMgmt(mgmt_.back());
  ASSERT_EQ(1u, got.answers.size());
  EXPECT_EQ(DA_ERR_REC_TIMEOUT, got.answers[0].first);
  EXPECT_TRUE(got.closed);
}

TEST_F(Sessions, SilentComponentGivesTheLibraryTimeOut) {
  FakeComponent fake(TVUC_LOCALE_TYPE, 7, 3, 21);
  fake.answer = Answer::kNone;
  Relay(fake, "x", 1);
  SessionMgmtRead got = SessionReadMgmt(mgmt_.back());
  ASSERT_EQ(1u, got.answers.size());
  EXPECT_EQ(DA_ERR_NET_RECV, got.answers[0].first);
}

TEST_F(Sessions, AnswerAfterTheScanFindsNoSession) {
  FakeComponent fake(TVUC_LOCALE_TYPE, 7, 3, 21);
  fake.answer = Answer::kLate;
  fake.records = {'z'};
  fake.delay = std::chrono::milliseconds(300);
  Relay(fake, "x", 5);
  ASSERT_TRUE(fake.Await(1));
  {
    std::lock_guard<std::mutex> lock(g_session_ctrl.lock);
    for (rep_comm_session *s : g_session_ctrl.session_list) s->time_threshold = 0;  // the next pass ends it
  }
  session_mgnt_interval_func(nullptr);
  SessionMgmtRead got = SessionReadMgmt(mgmt_.back());
  ASSERT_EQ(1u, got.answers.size());
  EXPECT_EQ(DA_ERR_REC_TIMEOUT, got.answers[0].first);
  // The late answer then arrives and is dropped; the link went with the session.
  for (std::thread &t : fake.late) t.join();
  fake.late.clear();
  std::lock_guard<std::mutex> lock(g_session_ctrl.lock);
  EXPECT_TRUE(g_session_ctrl.session_list.empty());
}

int g_internal_result = -1;
int g_internal_calls = 0;
int Internal(void *, nrv_s32 result, const void *, nrv_u32 len) {
  g_internal_result = result;
  g_internal_calls += 1;
  EXPECT_EQ(0u, len);
  return 0;
}

TEST_F(Sessions, InternalSenderHearsTheScan) {
  g_internal_result = -1;
  g_internal_calls = 0;
  rep_comm_session *s = rep_alloc_session();
  rep_comm_session *t = rep_alloc_session();
  EXPECT_EQ(s->session_Id + 1, t->session_Id);
  free_session(t);
  s->respCallBack = Internal;
  s->time_threshold = 0;
  nrv_u32 id = s->session_Id;
  rep_session_save(s);
  session_mgnt_interval_func(nullptr);
  EXPECT_EQ(1, g_internal_calls);
  EXPECT_EQ(DA_ERR_REC_TIMEOUT, g_internal_result);
  EXPECT_EQ(0, rep_session_handle_resp(id, 0, nullptr, 0)) << "gone: nothing to answer";
  EXPECT_EQ(1, g_internal_calls);
}

TEST_F(Sessions, KmsStatusAndParameters) {
  struct Case {
    const char *name;
    Answer answer;
    std::vector<uint8_t> bytes;
    int32_t status;
    int32_t want_status;
    std::string want_body;
  } cases[] = {
      {"status 7", Answer::kKms, {}, 7, 7, "key"},
      {"status 0", Answer::kKms, {}, 0, 0, "key"},
      {"header only", Answer::kBytes, std::vector<uint8_t>(52, 0), 0, 0, ""},
      {"failed result", Answer::kFailed, {}, 4, DA_ERR_NET_RECV, ""},
  };
  for (const Case &c : cases) {
    FakeComponent kms(TVUC_NORMAL_TYPE, KMS_DST_PID, 0, 12);
    kms.answer = c.answer;
    kms.records = {'k', 'e', 'y'};
    kms.bytes = c.bytes;
    kms.status = c.status;
    kms_comm_session *s = Waiting(kms_alloc_session(), 20);
    kms_session_save(s);
    {
      std::lock_guard<std::recursive_mutex> lock(g_kms_comm.lock);
      s->lnk = kms_comm_create_conn_link(12, kms.port);
      ASSERT_NE(nullptr, s->lnk);
      comm_link_ref(s->lnk);
      ASSERT_EQ(0, KmsSendMsg(s, "param", 5));
    }
    SessionMgmtRead got = SessionReadMgmt(mgmt_.back());
    ASSERT_EQ(1u, got.answers.size()) << c.name;
    EXPECT_EQ(c.want_status, got.answers[0].first) << c.name;
    EXPECT_EQ(c.want_body, got.answers[0].second) << c.name;
    std::lock_guard<std::mutex> lock(kms.mu);
    KMMS_MSG_S head;
    memcpy(&head, kms.got[0].data(), sizeof(head));
    EXPECT_EQ(3u, head.version);
    EXPECT_EQ(5u, head.bufLength);
    EXPECT_EQ("param", std::string(kms.got[0].begin() + 52, kms.got[0].end()));
  }
  kms_session_mgnt_interval_func(nullptr);
  std::lock_guard<std::recursive_mutex> lock(g_kms_comm.lock);
  EXPECT_TRUE(g_kms_comm.lnks.empty()) << "the KMS scan destroys links no session uses";
}

TEST(AlarmFlow, LimitPerPeriodAndTheToolCommand) {
  alarm_flow_control_func(nullptr);
  for (int i = 0; i < REP_ALARM_UPLOAD_LIMIT; ++i) {
    ASSERT_EQ(0, judge_can_upload_alarm()) << i;
    add_alarm_count();
  }
  EXPECT_EQ(1, judge_can_upload_alarm());
  alarm_flow_control_func(nullptr);
  EXPECT_EQ(0, judge_can_upload_alarm());
  // 0x522: answers whether one more may go and counts it either way.
  norvane_agent_rsp_hdr rsp{};
  for (int i = 0; i < REP_ALARM_UPLOAD_LIMIT; ++i) {
    ASSERT_EQ(0, judge_and_add_alarm(nullptr, &rsp));
    ASSERT_EQ(0, rsp.status) << i;
  }
  EXPECT_EQ(0, judge_and_add_alarm(nullptr, &rsp));
  EXPECT_EQ(1, rsp.status);
  EXPECT_EQ(1, judge_and_add_alarm(nullptr, nullptr));
  alarm_flow_control_func(nullptr);
}

// Answers racing the library's time-outs: every management connection gets exactly one answer and is
// closed; nothing leaks (the sanitizer build checks at exit).
TEST_F(Sessions, AnswersRacingTimeOuts) {
  FakeComponent fake(TVUC_LOCALE_TYPE, 7, 3, 21);
  fake.answer = Answer::kLate;
  fake.records = {'r'};
  fake.delay = std::chrono::milliseconds(1000);
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    Relay(fake, "race", 1);
  }
  for (int i = 0; i < kRequests; ++i) {
    SessionMgmtRead got = SessionReadMgmt(mgmt_[static_cast<size_t>(i)]);
    ASSERT_EQ(1u, got.answers.size()) << i;
    EXPECT_TRUE(got.answers[0].first == 0 || got.answers[0].first == DA_ERR_NET_RECV) << got.answers[0].first;
    EXPECT_TRUE(got.closed);
  }
  for (std::thread &t : fake.late) t.join();
  fake.late.clear();
  std::lock_guard<std::mutex> lock(rep_comm.lock);
  EXPECT_TRUE(rep_comm.lnks.empty());
}

}  // namespace
