#include "net_adapter/comm_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net_adapter/comm_test_fake.h"
#include "net_adapter/relay_handlers.h"
#include "pick_port.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_support.h"

namespace {

using Answer = FakeComponent::Answer;
using Bytes = std::vector<uint8_t>;

// One parameter record {key[48]; u16 value_len; value}.
Bytes Param(const std::string &key, const std::string &value, bool nul = true) {
  Bytes out(48, 0);
  memcpy(out.data(), key.data(), std::min<size_t>(key.size(), 48));
  nrv_u16 len = static_cast<nrv_u16>(value.size() + (nul ? 1 : 0));
  out.push_back(static_cast<uint8_t>(len & 0xFF));
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.insert(out.end(), value.begin(), value.end());
  if (nul) out.push_back(0);
  return out;
}

Bytes Block(const std::vector<Bytes> &params, const std::string &records) {
  Bytes out;
  nrv_u16 n = static_cast<nrv_u16>(params.size());
  out.push_back(static_cast<uint8_t>(n & 0xFF));
  out.push_back(static_cast<uint8_t>(n >> 8));
  for (const Bytes &p : params) out.insert(out.end(), p.begin(), p.end());
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// A 0xF23 body: 128 bytes of head, rep_uvi_agt_head, then data.
Bytes Custom(const char *component, const char *dest, nrv_u32 time_out, const Bytes &data, size_t dest_len = 0) {
  Bytes out(REP_CUSTOM_HEAD_LEN, 0);
  rep_uvi_agt_head head{};
  snprintf(head.component_name, sizeof(head.component_name), "%s", component);
  if (dest_len != 0) {
    memset(head.dest, 'a', dest_len);  // no NUL within the field
  } else {
    snprintf(head.dest, sizeof(head.dest), "%s", dest);
  }
  head.id = 3;
  head.time_out = time_out;
  memcpy(out.data() + REP_CUSTOM_AGT_HEAD_OFFSET, &head, sizeof(head));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

struct MgmtRead {
  std::vector<std::pair<int32_t, std::string>> answers;
  bool closed = false;
};

MgmtRead ReadMgmt(int fd) {
  MgmtRead out;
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

class Relay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCommEndpoints(); }
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_relay_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir_ = tmpl;
  }
  void TearDown() override {
    for (int fd : mgmt_) close(fd);
    std::filesystem::remove_all(dir_);
  }
  std::string Cfg(uint16_t port) {
    std::string file = dir_ + "/dr.cfg";
    std::ofstream(file) << "[GLOBAL]\nlocal_ip=21:127.0.0.1:" << port
                        << "\nservice_comm_opcode=9\nservice_comm_pid=7\nservice_comm_sub_pid=3\n";
    return file;
  }
  // Hands a request to an asynchronous handler as the asynchronous thread does; its return.
  int Handle(int (*handler)(norvane_agent_req_hdr *, int, ev_user_data_t *), int32_t type, const Bytes &body) {
    int sp[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
    mgmt_.push_back(sp[1]);
    auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
    req->type = type;
    req->length = static_cast<uint32_t>(body.size());
    req->value = static_cast<uint8_t *>(malloc(body.empty() ? 1 : body.size()));
    if (!body.empty()) memcpy(req->value, body.data(), body.size());
    auto *user = static_cast<ev_user_data_t *>(calloc(1, sizeof(ev_user_data_t)));
    int ret = handler(req, sp[0], user);
    if (ret != 0) {
      // Refused: the asynchronous thread answers and frees.
      norvane_agent_req_free(req);
      free(user);
      close(sp[0]);
    }
    return ret;
  }
  std::string dir_;
  std::vector<int> mgmt_;
};

TEST_F(Relay, CustomCommandToDataService) {
  FakeComponent fake(TVUC_LOCALE_TYPE, 7, 3, 21);
  fake.answer = Answer::kRecords;
  fake.records = {'o', 'k'};
  std::string cfg = Cfg(fake.port);
  struct Case {
    const char *name;
    const char *component;
    Bytes data;
    int32_t want_status;
    const char *want_body;
    const char *want_records;  // what the fake receives after the header; null: nothing reaches it
  } cases[] = {
      {"daz", "daz", Block({Param("processConfigFile", cfg), Param("section", "GLOBAL")}, "recs"), 0, "ok", "recs"},
      {"capitals", "DAZ", Block({Param("section", "NONE"), Param("processConfigFile", cfg), Param("section", "GLOBAL")},
                               "r2"),
       0, "ok", "r2"},
      {"password logged masked", "daz",
       Block({Param("password", "s3cret"), Param("processConfigFile", cfg), Param("section", "GLOBAL")}, ""), 0, "ok", ""},
      {"no config file", "daz", Block({Param("section", "GLOBAL")}, "x"), DA_ERR_NET_SEND, "", nullptr},
      {"value without NUL", "daz", Block({Param("processConfigFile", cfg, false), Param("section", "GLOBAL")}, "x"),
       DA_ERR_NET_SEND, "", nullptr},
      {"record past the data", "daz", Bytes{2, 0, 'a'}, DA_ERR_NET_SEND, "", nullptr},
      {"no records at all", "daz", Bytes{}, DA_ERR_NET_SEND, "", nullptr},
  };
  size_t reached = 0;
  for (const Case &c : cases) {
    ASSERT_EQ(0, Handle(norvane_agent_rep_custom_cmd, 0xF23, Custom(c.component, "dr", 20, c.data))) << c.name;
    MgmtRead got = ReadMgmt(mgmt_.back());
    ASSERT_EQ(1u, got.answers.size()) << c.name;
    EXPECT_EQ(c.want_status, got.answers[0].first) << c.name;
    EXPECT_EQ(c.want_body, got.answers[0].second) << c.name;
    EXPECT_TRUE(got.closed) << c.name;
    if (c.want_records != nullptr) {
      ++reached;
      ASSERT_TRUE(fake.Await(reached)) << c.name;
      std::lock_guard<std::mutex> lock(fake.mu);
      EXPECT_EQ(c.want_records, std::string(fake.got.back().begin() + 84, fake.got.back().end())) << c.name;
    }
    std::lock_guard<std::mutex> lock(rep_comm.lock);
    EXPECT_TRUE(rep_comm.lnks.empty()) << c.name;
  }
  std::lock_guard<std::mutex> lock(fake.mu);
  EXPECT_EQ(reached, fake.got.size());
}

TEST_F(Relay, CustomCommandRefusals) {
  // Under the head length: the asynchronous thread answers 1.
  EXPECT_EQ(1, Handle(norvane_agent_rep_custom_cmd, 0xF23, Bytes(175, 0)));
  // A destination name of 16 characters without its NUL: closed without an answer.
  ASSERT_EQ(0, Handle(norvane_agent_rep_custom_cmd, 0xF23, Custom("dr", "", 20, {}, 16)));
  MgmtRead got = ReadMgmt(mgmt_.back());
  EXPECT_TRUE(got.answers.empty());
  EXPECT_TRUE(got.closed);
  // Exactly the head, an unknown component: the replication sender asks xyz's address script, which
  // this node does not have.
  ASSERT_EQ(0, Handle(norvane_agent_rep_custom_cmd, 0xF23, Custom("xyz", "cm", 20, {})));
  got = ReadMgmt(mgmt_.back());
  ASSERT_EQ(1u, got.answers.size());
  EXPECT_EQ(DA_ERR_NET_SEND, got.answers[0].first);
  // The endpoint not ready.
  g_rep_comm_init_flag = 0;
  ASSERT_EQ(0, Handle(norvane_agent_rep_custom_cmd, 0xF23, Custom("dr", "cm", 20, {})));
  g_rep_comm_init_flag = 1;
  got = ReadMgmt(mgmt_.back());
  ASSERT_EQ(1u, got.answers.size());
  EXPECT_EQ(DA_ERR_NET_SEND, got.answers[0].first);
}

TEST_F(Relay, TimeOutOfTheRequest) {
  FakeComponent fake(TVUC_LOCALE_TYPE, 7, 3, 21);
  fake.answer = Answer::kNone;
  std::string cfg = Cfg(fake.port);
  Bytes data = Block({Param("processConfigFile", cfg), Param("section", "GLOBAL")}, "");
  struct Case {
    nrv_u32 time_out;
    nrv_u32 threshold;
  } cases[] = {{0, 120}, {1, 1}, {1200, 1200}, {1201, 120}};
  for (const Case &c : cases) {
    ASSERT_EQ(0, Handle(norvane_agent_rep_custom_cmd, 0xF23, Custom("daz", "dr", c.time_out, data)));
    nrv_u32 threshold = 0;
    nrv_u32 id = 0;
    {
      std::lock_guard<std::mutex> lock(g_session_ctrl.lock);
      if (!g_session_ctrl.session_list.empty()) {
        threshold = g_session_ctrl.session_list.back()->time_threshold;
        id = g_session_ctrl.session_list.back()->session_Id;
      }
    }
    if (c.time_out == 1) {
      // Nothing answers: the library's time-out does.
      MgmtRead got = ReadMgmt(mgmt_.back());
      ASSERT_EQ(1u, got.answers.size());
      EXPECT_EQ(DA_ERR_NET_RECV, got.answers[0].first);
      continue;
    }
    EXPECT_EQ(c.threshold, threshold) << c.time_out;
    rep_session_handle_resp(id, 5, nullptr, 0);
    MgmtRead got = ReadMgmt(mgmt_.back());
    ASSERT_EQ(1u, got.answers.size());
    EXPECT_EQ(5, got.answers[0].first);
  }
}

TEST_F(Relay, KeyManagementRelay) {
  FakeComponent kms(TVUC_NORMAL_TYPE, KMS_DST_PID, 0, 12);
  kms.answer = Answer::kKms;
  kms.status = 7;
  kms.records = {'p'};
  EXPECT_EQ(1, Handle(send_msg_to_kms, 0x134, Bytes(5, 0)));
  Bytes body(6, 0);
  oru_import_kms_key_req_t head{12, kms.port};
  memcpy(body.data(), &head, sizeof(head));
  body.push_back('k');
  ASSERT_EQ(0, Handle(send_msg_to_kms, 0x134, body));
  MgmtRead got = ReadMgmt(mgmt_.back());
  ASSERT_EQ(1u, got.answers.size());
  EXPECT_EQ(7, got.answers[0].first);
  EXPECT_EQ("p", got.answers[0].second);
  // Nothing listens at this port: the library's send result ends it with 500010.
  NrvRefusedPort refused;
  ASSERT_GT(refused.port(), 0);
  head.port = static_cast<decltype(head.port)>(refused.port());
  memcpy(body.data(), &head, sizeof(head));
  ASSERT_EQ(0, Handle(send_msg_to_kms, 0x134, body));
  got = ReadMgmt(mgmt_.back());
  ASSERT_EQ(1u, got.answers.size());
  EXPECT_EQ(DA_ERR_NET_SEND, got.answers[0].first);
  kms_session_mgnt_interval_func(nullptr);
}

int g_built = 0;
int g_destroyed = 0;
int g_result = -1;
std::string g_answer;
std::mutex g_mu;
std::condition_variable g_cv;
int Build(void *, void **data, nrv_u32 *len) {
  ++g_built;
  *data = strdup("fault");
  *len = 5;
  return 0;
}
void Destroy(void *data, nrv_u32) {
  ++g_destroyed;
  free(data);
}
int Result(void *, nrv_s32 result, const void *data, nrv_u32 len) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_result = result;
  g_answer.assign(static_cast<const char *>(data), len);
  g_cv.notify_all();
  return 0;
}

TEST_F(Relay, InternalSend) {
  FakeComponent fake(TVUC_LOCALE_TYPE, 7, 3, 21);
  fake.answer = Answer::kRecords;
  fake.records = {'a', 'n', 's'};
  std::string cfg = Cfg(fake.port);
  DestInfo dest{"daz", "dr", cfg.c_str(), "GLOBAL"};
  g_built = g_destroyed = 0;
  g_result = -1;
  g_answer.clear();
  g_rep_comm_init_flag = 0;
  EXPECT_EQ(1, SendMsg(&dest, Build, 10, Destroy, Result, nullptr));
  g_rep_comm_init_flag = 1;
  EXPECT_EQ(0, g_built) << "not ready: the builder is never called";
  ASSERT_EQ(0, SendMsg(&dest, Build, 10, Destroy, Result, nullptr));
  EXPECT_EQ(1, g_built);
  EXPECT_EQ(1, g_destroyed);
  std::unique_lock<std::mutex> lock(g_mu);
  ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_result != -1; }));
  EXPECT_EQ(0, g_result);
  EXPECT_EQ("ans", g_answer);
}

TEST(DazParams, BlockLimits) {
  struct Case {
    const char *name;
    Bytes block;
    bool ok;
    const char *file;
  } cases[] = {
      {"two keys, the last file wins", Block({Param("processConfigFile", "/a"), Param("processConfigFile", "/b")}, "r"),
       true, "/b"},
      {"empty block", Bytes{0, 0}, true, ""},
      {"one byte", Bytes{1}, false, ""},
      {"count past the data", Bytes{3, 0}, false, ""},
      {"key without NUL", [] {
         Bytes p = Param("k", "v");
         memset(p.data(), 'k', 48);
         return Block({p}, "");
       }(), false, ""},
      {"value length past the data", [] {
         Bytes b = Block({Param("k", "v")}, "");
         b[2 + 48] = 200;
         return b;
       }(), false, ""},
      {"zero value length", [] {
         Bytes b = Block({Param("k", "")}, "");
         b[2 + 48] = 0;
         b.pop_back();
         return b;
       }(), false, ""},
  };
  for (const Case &c : cases) {
    daz_params out;
    EXPECT_EQ(c.ok, daz_parse_params(c.block.data(), c.block.size(), &out, false)) << c.name;
    if (c.ok) {
      EXPECT_EQ(c.file, out.config_file) << c.name;
    }
  }
}

// A secret's value in the parameter block never reaches the run log; other values are logged.
TEST(DazParams, SensitiveValuesAreMaskedInTheLog) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log{root};
  ASSERT_TRUE(log.ok());
  Bytes block = Block({Param("password", "Top5ecretPw"), Param("passwd", "0therSecret"), Param("admin_pwd", "Third5ecret"),
                       Param("api_token", "Fourth5ecret"), Param("section", "GLOBAL")},
                      "");
  daz_params out;
  ASSERT_TRUE(daz_parse_params(block.data(), block.size(), &out, true));
  std::string text = log.Text();
  for (const char *secret : {"Top5ecretPw", "0therSecret", "Third5ecret", "Fourth5ecret"}) {
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
  }
  EXPECT_NE(std::string::npos, text.find("(type: password, length: 12, value: *****)")) << text;
  EXPECT_NE(std::string::npos, text.find("value: GLOBAL")) << text;
}

}  // namespace
