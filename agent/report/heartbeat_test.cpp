#include <string.h>

#include <fstream>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "heartbeat_message.pb.h"
#include "report/heartbeat.h"
#include "report/report_test_support.h"

namespace cmd = com::zentho::base::cmd;

namespace {

using report_test::ChannelFixture;

heartbeat_response *Beat(bool reboot = true, const char *version = "7") {
  heartbeat_request req = {};
  snprintf(req.ping_corpus_version, sizeof(req.ping_corpus_version), "%s", version);
  req.agent_reboot_flag = reboot;
  return notify_heartbeat(&req, "127.0.0.9", 5);
}

struct ResponseDeleter {
  void operator()(heartbeat_response *r) const { release_heartbeat_response(r); }
};
using Response = std::unique_ptr<heartbeat_response, ResponseDeleter>;

class HeartbeatClientTest : public ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    server_ = &StartServer();
    Target(*server_);
  }
  nrv_test::GrpcStandIn *server_ = nullptr;
};

TEST_F(HeartbeatClientTest, RequestAndAnswerFields) {
  cmd::HeartBeatResponse answer;
  answer.set_msg_version(43);
  answer.set_manager_float_ip("10.1.1.1");
  answer.set_cluster_esn("ESN-1");
  answer.set_reboot_flag(true);
  server_->SetHeartBeatAnswer(answer);
  Response resp(Beat(true, "v12"));
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(resp->msg_version, 43u);
  EXPECT_STREQ(resp->manager_float_ip, "10.1.1.1");
  EXPECT_STREQ(resp->cluster_esn, "ESN-1");
  EXPECT_TRUE(resp->reboot_flag);
  EXPECT_EQ(resp->ping_corpus, nullptr);
  EXPECT_EQ(resp->ping_corpus_size, 0u);
  auto beats = server_->HeartBeats();
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].manage_ip(), "127.0.0.9");
  EXPECT_EQ(beats[0].ping_corpus_version(), "v12");
  EXPECT_TRUE(beats[0].agent_reboot_flag());
}

TEST_F(HeartbeatClientTest, OverlongAnswerTextsSpoilTheWholeAnswer) {
  struct Case {
    const char *name;
    std::string float_ip, esn;
    bool usable;
  };
  const Case cases[] = {
      {"63-character float IP", std::string(63, 'a'), "e", true},
      {"64-character float IP", std::string(64, 'a'), "e", false},
      {"31-character serial", "1.1.1.1", std::string(31, 's'), true},
      {"32-character serial", "1.1.1.1", std::string(32, 's'), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cmd::HeartBeatResponse answer;
    answer.set_manager_float_ip(c.float_ip);
    answer.set_cluster_esn(c.esn);
    server_->SetHeartBeatAnswer(answer);
    Response resp(Beat());
    EXPECT_EQ(resp != nullptr, c.usable);
  }
}

TEST_F(HeartbeatClientTest, FailedBeatDropsTheChannel) {
  cmd::HeartBeatResponse answer;
  server_->SetHeartBeatAnswer(answer, {14, "down for a moment"});
  EXPECT_EQ(Response(Beat()), nullptr);
  server_->SetHeartBeatAnswer(answer);
  EXPECT_NE(Response(Beat()), nullptr);
  EXPECT_EQ(server_->ConnectionCount(), 2u);
  EXPECT_NE(Response(Beat()), nullptr);
  EXPECT_EQ(server_->ConnectionCount(), 2u);
}

TEST_F(HeartbeatClientTest, NetmaskReport) {
  storage_ip_netmask_request req = {};
  req.ip_netmask_num = 2;
  snprintf(req.ip_netmask[0].src_ip, 64, "192.168.1.5");
  snprintf(req.ip_netmask[0].netmask, 64, "255.255.255.0");
  snprintf(req.ip_netmask[1].src_ip, 64, "fd00::5");
  snprintf(req.ip_netmask[1].netmask, 64, "64");
  EXPECT_EQ(notify_storage_ip_netmask(&req, "10.0.0.1", 5), UVO_GRPC_OK);
  EXPECT_EQ(notify_storage_ip_netmask(&req, "", 5), UVO_GRPC_INVALID_ARGS);
  EXPECT_EQ(notify_storage_ip_netmask(nullptr, "10.0.0.1", 5), UVO_GRPC_INVALID_ARGS);
  auto calls = server_->Netmasks();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].manage_ip(), "10.0.0.1");
  ASSERT_EQ(calls[0].src_netmask_info_size(), 2);
  EXPECT_EQ(calls[0].src_netmask_info(1).src_ip(), "fd00::5");
  EXPECT_EQ(calls[0].src_netmask_info(1).net_mask(), "64");
  server_->SetNetmaskAnswer({13, "inner"});
  EXPECT_EQ(notify_storage_ip_netmask(&req, "10.0.0.1", 5), UVO_GRPC_FAIL);
}

// The corpus record that network sub-health walks: 52-byte head, each entry a 100-byte head and 64
// bytes a peer.
struct EntrySpec {
  std::string ip;
  uint32_t lid;
  std::vector<std::string> peer_ips;
  std::vector<uint32_t> peer_lids;
};

TEST_F(HeartbeatClientTest, PingCorpusRecords) {
  struct Case {
    const char *name;
    std::string version;
    std::vector<EntrySpec> entries;
    uint32_t size;  // 0: no corpus
  };
  const std::string ip64(64, '1');
  const Case cases[] = {
      {"3 and 1 peer IPs", "v1", {{"10.0.0.1", 0, {"10.0.1.1", "10.0.1.2", "10.0.1.3"}, {}},
                                  {"10.0.0.2", 0, {"10.0.2.1"}, {}}}, 508},
      {"LID entry", "v2", {{"", 7, {}, {11, 12}}}, 52 + 100 + 128},
      {"peerless entry", "v3", {{"10.0.0.3", 0, {}, {}}}, 152},
      {"64-character IP ends only its entry", "v4", {{ip64, 0, {"10.0.1.1"}, {}}, {"10.0.0.4", 0, {"10.0.4.1"}, {}}},
       52 + 164 + 164},
      {"16-character version discards the corpus", std::string(16, 'v'), {{"10.0.0.5", 0, {"10.0.5.1"}, {}}}, 0},
      {"15-character version", std::string(15, 'v'), {{"10.0.0.5", 0, {"10.0.5.1"}, {}}}, 52 + 164},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cmd::HeartBeatResponse answer;
    auto *corpus = answer.mutable_ping_corpus();
    corpus->set_ping_corpus_version(c.version);
    for (const EntrySpec &e : c.entries) {
      auto *entry = corpus->add_check_entrys();
      entry->set_ip(e.ip);
      entry->set_lid(e.lid);
      entry->set_storage_net_type(0x104);  // low byte 4
      entry->set_plane_idx(2);
      for (const auto &p : e.peer_ips) entry->add_peer_ips(p);
      for (uint32_t l : e.peer_lids) entry->add_peer_lids(l);
    }
    server_->SetHeartBeatAnswer(answer);
    Response resp(Beat());
    ASSERT_NE(resp, nullptr);
    ASSERT_EQ(resp->ping_corpus_size, c.size);
    if (c.size == 0) {
      EXPECT_EQ(resp->ping_corpus, nullptr);
      continue;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(resp->ping_corpus);
    EXPECT_EQ(std::string(resp->ping_corpus->version), c.version);
    EXPECT_EQ(resp->ping_corpus->local_ip_num, c.entries.size());
    size_t at = sizeof(ip_check_req_v51);
    for (const EntrySpec &e : c.entries) {
      const auto *head = reinterpret_cast<const check_entry_v51_t *>(bytes + at);
      size_t peers = e.peer_ips.empty() ? e.peer_lids.size() : e.peer_ips.size();
      EXPECT_EQ(head->storage_net_type, 4);
      EXPECT_EQ(head->plane_idx, 2);
      const uint8_t *peer = bytes + at + sizeof(check_entry_v51_t);
      if (e.ip.size() >= 64) {
        // Conversion ended at the IP; the entry still spans its peers' room.
        EXPECT_EQ(head->ip[0], '\0');
        EXPECT_EQ(head->ip_num, e.peer_ips.size());
        for (size_t i = 0; i < CHECK_ENTRY_PEER_LEN * peers; ++i) EXPECT_EQ(peer[i], 0) << i;
      } else if (!e.peer_lids.empty()) {
        EXPECT_EQ(head->lid, e.lid);
        EXPECT_EQ(head->ip_num, e.peer_lids.size());
        for (size_t i = 0; i < e.peer_lids.size(); ++i) {
          uint32_t lid;
          memcpy(&lid, peer + 4 * i, 4);
          EXPECT_EQ(lid, e.peer_lids[i]);
        }
        for (size_t i = 4 * e.peer_lids.size(); i < CHECK_ENTRY_PEER_LEN * peers; ++i) EXPECT_EQ(peer[i], 0) << i;
      } else {
        EXPECT_STREQ(head->ip, e.ip.c_str());
        EXPECT_EQ(head->ip_num, e.peer_ips.size());
        for (size_t i = 0; i < e.peer_ips.size(); ++i) {
          EXPECT_STREQ(reinterpret_cast<const char *>(peer + CHECK_ENTRY_PEER_LEN * i), e.peer_ips[i].c_str());
        }
      }
      at += sizeof(check_entry_v51_t) + CHECK_ENTRY_PEER_LEN * peers;
    }
    EXPECT_EQ(at, c.size);
  }
}

// Recording fakes of the services an answer updates.
struct Recorder {
  std::vector<std::string> calls;
  bool ib = false;
  bool netmask_body = true;
  int ping_result = 0;
};
Recorder *g_rec = nullptr;

int FakeSetIp(const char *ip, size_t size) {
  g_rec->calls.push_back("float_ip " + std::string(ip) + " " + std::to_string(size));
  return 0;
}
int FakeEsn(const char *esn) {
  g_rec->calls.push_back("esn " + std::string(esn));
  return 0;
}
int FakeSchedule(unsigned max_delay) {
  g_rec->calls.push_back("force_report " + std::to_string(max_delay));
  return 0;
}
int FakePing(norvane_agent_req_hdr *req) {
  g_rec->calls.push_back("ping_check len=" + std::to_string(req->length) + " version=" + std::to_string(req->version));
  return g_rec->ping_result;
}
bool FakeIb() { return g_rec->ib; }
int FakeNetmask(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  g_rec->calls.push_back("netmask_query");
  if (!g_rec->netmask_body) return 0;
  auto *body = static_cast<net_ping_storage_mask_resp_v51 *>(calloc(1, sizeof(net_ping_storage_mask_resp_v51)));
  body->storage_ip_num = 1;
  snprintf(body->ip_mask[0].src_ip, 64, "192.168.9.9");
  snprintf(body->ip_mask[0].net_mask, 64, "255.255.0.0");
  rsp->value = reinterpret_cast<uint8_t *>(body);
  rsp->length = sizeof(*body);
  return 0;
}

class HeartbeatAnswerTest : public HeartbeatClientTest {
 protected:
  void SetUp() override {
    HeartbeatClientTest::SetUp();
    saved_ = g_heartbeat_neighbours;
    g_heartbeat_neighbours.set_alarm_fetch_manager_ip = FakeSetIp;
    g_heartbeat_neighbours.norvane_agent_check_esn = FakeEsn;
    g_heartbeat_neighbours.schedule_force_report = FakeSchedule;
    g_heartbeat_neighbours.net_subhealth_ping_check = FakePing;
    g_heartbeat_neighbours.fe_is_ib_net = FakeIb;
    g_heartbeat_neighbours.be_is_ib_net = FakeIb;
    g_heartbeat_neighbours.net_get_storage_ip_netmask_v51 = FakeNetmask;
    g_rec = &rec_;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.9");
  }
  void TearDown() override {
    g_heartbeat_neighbours = saved_;
    g_rec = nullptr;
    HeartbeatClientTest::TearDown();
  }
  heartbeat_neighbours_t saved_;
  Recorder rec_;
};

TEST_F(HeartbeatAnswerTest, EachAnswerStepOnItsOwn) {
  struct Case {
    const char *name;
    uint32_t msg_version;
    std::string float_ip;
    bool reboot;
    bool corpus;
    bool ib;
    int ping_result;
    std::vector<std::string> calls;
    size_t netmask_reports;
  };
  const Case cases[] = {
      {"version 42: no serial check", 42, "", false, false, false, 0, {}, 0},
      {"version 43: serial check", 43, "", false, false, false, 0, {"esn ESN"}, 0},
      {"float IP", 42, "10.9.9.9", false, false, false, 0, {"float_ip 10.9.9.9 64"}, 0},
      {"reboot flag", 42, "", true, false, false, 0, {"force_report 10"}, 0},
      {"corpus, version 43: netmask report", 43, "", false, true, false, 0,
       {"esn ESN", "ping_check len=152 version=43", "netmask_query"}, 1},
      {"corpus, low byte 50: no netmask report", 0x132, "", false, true, false, 0,
       {"esn ESN", "ping_check len=152 version=50"}, 0},
      {"corpus, version 41: no netmask report", 41, "", false, true, false, 0, {"ping_check len=152 version=41"}, 0},
      {"corpus on InfiniBand: no netmask report", 43, "", false, true, true, 0,
       {"esn ESN", "ping_check len=152 version=43"}, 0},
      {"refused corpus: no netmask report, other steps run", 43, "10.9.9.9", true, true, false, 500000,
       {"float_ip 10.9.9.9 64", "esn ESN", "force_report 10", "ping_check len=152 version=43"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = Recorder{};
    rec_.ib = c.ib;
    rec_.ping_result = c.ping_result;
    cmd::HeartBeatResponse answer;
    answer.set_msg_version(c.msg_version);
    answer.set_manager_float_ip(c.float_ip);
    answer.set_cluster_esn("ESN");
    answer.set_reboot_flag(c.reboot);
    if (c.corpus) {
      auto *entry = answer.mutable_ping_corpus()->add_check_entrys();
      entry->set_ip("192.168.9.9");
      answer.mutable_ping_corpus()->set_ping_corpus_version("v");
    }
    server_->SetHeartBeatAnswer(answer);
    size_t before = server_->Netmasks().size();
    Response resp(Beat());
    ASSERT_NE(resp, nullptr);
    process_heartbeat_response(resp.get());
    EXPECT_EQ(rec_.calls, c.calls);
    auto netmasks = server_->Netmasks();
    ASSERT_EQ(netmasks.size() - before, c.netmask_reports);
    if (c.netmask_reports == 1) {
      EXPECT_EQ(netmasks.back().manage_ip(), "127.0.0.9");
      ASSERT_EQ(netmasks.back().src_netmask_info_size(), 1);
      EXPECT_EQ(netmasks.back().src_netmask_info(0).net_mask(), "255.255.0.0");
    }
  }
}

TEST_F(HeartbeatAnswerTest, BeatCarriesTheVersionSubHealthHolds) {
  snprintf(g_uvi_version, sizeof(g_uvi_version), "%s", "corpus-9");
  Response resp(send_heartbeat_to_uvi(false));
  ASSERT_NE(resp, nullptr);
  init_uvi_version();
  Response again(send_heartbeat_to_uvi(true));
  auto beats = server_->HeartBeats();
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[0].ping_corpus_version(), "corpus-9");
  EXPECT_FALSE(beats[0].agent_reboot_flag());
  EXPECT_EQ(beats[1].ping_corpus_version(), "0");
  EXPECT_TRUE(beats[1].agent_reboot_flag());
}

TEST(HeartbeatConfigTest, DefaultsForMissingOrNonPositiveValues) {
  struct Case {
    const char *text;
    int period, timeout;
  };
  const Case cases[] = {
      {"", 120, 5},
      {"heartheat_rpc_timeout=0\nheartbeat_report_period=-1\n", 120, 5},
      {"heartheat_rpc_timeout=7\nheartbeat_report_period=1\n", 1, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    conf_test::Root root(conf_test::Lay::kNone);
    conf_test::WriteFile(root.Conf("norvane_agent_conf"), c.text);
    load_heartbeat_service_config();
    EXPECT_EQ(g_service_config.report_period, c.period);
    EXPECT_EQ(g_service_config.rpc_timeout, c.timeout);
  }
}

}  // namespace
