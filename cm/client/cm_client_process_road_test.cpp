// The production road of a storage process, in process and on the real clock (the session's heartbeats
// and leases run as in a process): the first CM_openClientForLs brings the library
// up (real message layer, timers, engine and threads), its client connects to fake CM servers over
// loop-back, rise and drop orders run the process's handler and the master gets 48 and 46, a report request from a
// newer master calls the status handler, the process's state reports reach that master and are answered, and a closed client's id serves the next open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm_client_fsm.h"
#include "cm_client_handle_msg.h"
#include "cm_client_manager.h"
#include "cm_client_open.h"
#include "cm_client_report.h"
#include "cm_client_resource.h"
#include "cm_client_test_util.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_cluster.h"
#include "cm_client_master_info.h"
#include "cm_client_report.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_msg_zul_agent_codec.h"
#include "olm.h"
#include "tvax_await.h"

namespace process_road_test {


std::mutex g_mu;
std::vector<s32> g_events;
std::atomic<int32> g_command_result{0};
std::atomic<int> g_commands{0}, g_status{0};

void OnEvent(CM_EVENT_S *event) {
  std::lock_guard<std::mutex> l(g_mu);
  g_events.push_back(event->type);
}
int32 OnCommand(CM_LS_COMMAND_S *) {
  ++g_commands;
  return g_command_result.load();
}
void OnStatus() { ++g_status; }
bool heard(s32 type) {
  std::lock_guard<std::mutex> l(g_mu);
  for (s32 e : g_events) {
    if (e == type) return true;
  }
  return false;
}

u32 role_state(u32 client_id) {
  cmc_test::BigLock lock;
  auto c = torvo::cm::client::cm_client_manager::get_instance()->get_client(client_id);
  return c != nullptr && c->get_role_inst() != nullptr ? fsmGetState(c->get_role_inst())
                                                        : static_cast<u32>(CM_CLIENT_ROLE_STATE_BUTT);
}

std::mutex g_report_mu;
std::vector<int32> g_reported;
void OnReported(void *, int32 result) {
  std::lock_guard<std::mutex> l(g_report_mu);
  g_reported.push_back(result);
}
size_t reported() {
  std::lock_guard<std::mutex> l(g_report_mu);
  return g_reported.size();
}

// The client id's reports reach the master (whichever server the client follows: each answers) with
// command 208 and the LS's pairs; the answer, an acceptance then a refusal, ends each in one callback.
void ReportToMaster(u32 id, nrv_test::FakeCmCluster &servers) {
  CM_KV_S kv{};
  snprintf(kv.key, sizeof kv.key, "lsk_state");
  kv.valueLen = 2;
  memcpy(kv.value, "up", 2);
  const struct {
    const char *what;
    int32 master_ret;
    int32 want;
  } cases[] = {{"accepted", 0, 0}, {"refused", 77, 77}};
  for (const auto &c : cases) {
    std::vector<size_t> before;
    for (size_t i = 0; i < servers.size(); ++i) {
      servers[i].srv.SetAnswer(MA_CMD_CMC_REPORT_LS_STATE, {nrv_test::FakeCmServer::ReportAck(c.master_ret, "", 3)});
      before.push_back(servers[i].srv.Requests().size());
    }
    const size_t called = reported();
    ASSERT_EQ(0, CM_reportLsBusinessStatusAsyn(id, &kv, 1, OnReported, nullptr)) << c.what;
    ASSERT_TRUE(tvax_test::await([&] { return reported() > called; })) << c.what;
    {
      std::lock_guard<std::mutex> l(g_report_mu);
      ASSERT_EQ(called + 1, g_reported.size()) << c.what;
      EXPECT_EQ(c.want, g_reported.back()) << c.what;
    }
    bool seen = false;
    for (size_t i = 0; i < servers.size(); ++i) {
      const auto got = servers[i].srv.Requests();
      if (got.size() == before[i]) continue;
      seen = true;
      EXPECT_EQ(MA_CMD_CMC_REPORT_LS_STATE, got.back().cmd) << c.what;
      cmc_report_kv_state_t *rec = nullptr;
      ASSERT_EQ(0, decodeCmcReportKvState(got.back().body.data(), static_cast<u32>(got.back().body.size()), &rec));
      EXPECT_EQ(7u, rec->ls_id) << c.what;
      EXPECT_STREQ(CM_MAIN_VIRTUAL_DS_NAME, rec->ds_name) << c.what;
      EXPECT_STREQ("lsk_state", rec->ls_kv[0].key) << c.what;
      freeCmcReportKvState(rec);
    }
    EXPECT_TRUE(seen) << c.what;
  }
}

// A node fault goes to each of the three servers as 225 with the address; one refuses, and each
// server's answer ends in its own callback.
void BroadcastNodeFault(u32 id, nrv_test::FakeCmCluster &servers) {
  std::vector<size_t> before;
  for (size_t i = 0; i < servers.size(); ++i) {
    servers[i].srv.SetAnswer(MA_CMD_CMC_BROADCAST_NODE_FAULT,
                              {nrv_test::FakeCmServer::ReportAck(i == 1 ? 1605639 : 0, "", std::nullopt)});
    before.push_back(servers[i].srv.Requests().size());
  }
  const size_t called = reported();
  ASSERT_EQ(0, CM_broadcastNodeFault(id, "10.9.9.9", OnReported, nullptr));
  ASSERT_TRUE(tvax_test::await([&] { return reported() >= called + servers.size(); }));
  std::vector<int32> results;
  {
    std::lock_guard<std::mutex> l(g_report_mu);
    EXPECT_EQ(called + servers.size(), g_reported.size());
    results.assign(g_reported.begin() + static_cast<std::ptrdiff_t>(called), g_reported.end());
  }
  std::sort(results.begin(), results.end());
  EXPECT_EQ((std::vector<int32>{0, 0, 1605639}), results);
  // Each server got the fault: the request adapter's sweep sends an unanswered request again, so a server
  // may get it twice on a loaded machine (each still ends in one callback, checked above).
  for (size_t i = 0; i < servers.size(); ++i) {
    const auto got = servers[i].srv.Requests();
    const nrv_test::FakeCmsRequest *last = nullptr;
    for (size_t k = before[i]; k < got.size(); ++k) {
      if (got[k].cmd == MA_CMD_CMC_BROADCAST_NODE_FAULT) last = &got[k];
    }
    ASSERT_NE(nullptr, last) << i;
    cmc_broadcast_node_fault_t *fault = nullptr;
    ASSERT_EQ(0, decodeBroadcastNodeFault(last->body.data(), static_cast<u32>(last->body.size()), &fault));
    EXPECT_STREQ("10.9.9.9", fault->node_fault_ip);
    freeBroadcastNodeFault(fault);
  }
}

// Plays the node's CM agent on the olm channel: the answers the process sends back.
std::mutex g_agent_mu;
std::vector<std::string> g_agent_answers;
void OnAgentAnswer(uint32_t, void *msg, int32_t len) {
  std::lock_guard<std::mutex> l(g_agent_mu);
  g_agent_answers.emplace_back(static_cast<const char *>(msg), static_cast<size_t>(len));
}

// The agent's query for LS 7 (asked again, as the agent does, until the process answers): the packed
// answer for version 1, the 848-byte past one otherwise; both name the session and the three servers.
void AskSession(u32 cma_version, std::string *answer) {
  {
    std::lock_guard<std::mutex> l(g_agent_mu);
    g_agent_answers.clear();
  }
  CM_AGENT_PROCESS_GET_SESSION_INFO_S q{7, 3, 0, CM_AGENT_STATE_GET_SESSION, cma_version};
  for (int i = 0; i < 60; ++i) {
    (void)olm_server_send_to_agent(7, CM_MODULE_ID, &q, sizeof q);
    if (tvax_test::await(
            [] {
              std::lock_guard<std::mutex> l(g_agent_mu);
              return !g_agent_answers.empty();
            },
            std::chrono::seconds(1))) {
      break;
    }
  }
  std::lock_guard<std::mutex> l(g_agent_mu);
  ASSERT_FALSE(g_agent_answers.empty()) << cma_version;
  *answer = g_agent_answers.front();
}

void AgentAsksForSessions(u32 first_ls_id) {
  std::string packed, past;
  AskSession(1, &packed);
  if (::testing::Test::HasFatalFailure()) return;
  cma_get_session_ack_t ack{};
  ASSERT_EQ(0, cma_session_ack_decode_pb(packed.data(), packed.size(), &ack));
  EXPECT_EQ(7u, ack.lsid);
  EXPECT_EQ(3u, ack.version);
  EXPECT_NE(0u, ack.cmc_info[0].cmSession);
  EXPECT_EQ(3u, ack.cmc_info[0].cm_num);
  EXPECT_GE(ack.cmc_info[0].cur_server.ls_id, first_ls_id) << "one of the three servers is master";
  EXPECT_LE(ack.cmc_info[0].cur_server.ls_id, first_ls_id + 2);
  EXPECT_NE('\0', ack.cmc_info[0].cur_server.ip[0]);
  AskSession(0, &past);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(848u, past.size());
  cma_get_session_ack_past_t raw;
  memcpy(&raw, past.data(), sizeof raw);
  EXPECT_EQ(ack.cmc_info[0].cmSession, raw.cmc_info[0].cmSession);
  EXPECT_EQ(3u, raw.cmc_info[0].cm_num);
  EXPECT_EQ(ack.cmc_info[0].cur_server.ls_id, raw.cmc_info[0].cur_server.ls_id);
  EXPECT_STREQ(ack.cmc_info[0].cur_server.ip, raw.cmc_info[0].cur_server.ip);
}

class CmcProcessRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    {  // a repeated run starts from no event heard
      std::lock_guard<std::mutex> l(g_mu);
      g_events.clear();
    }
    g_command_result = 0;
    g_commands = 0;
    g_status = 0;
    std::filesystem::create_directories(root_.path() + "/proc");
    std::ofstream(root_.path() + "/proc/cpuinfo") << "flags : fpu\n";  // a physical machine
    ASSERT_TRUE(cluster_.Start(cmc_test::next_server_base(), CM_DEFAULT_GROUP_NAME));
  }
  void TearDown() override {
    for (u32 id : open_) (void)CM_closeClientForLs(id);
    cluster_.Stop();
    cm_client_resource_reset();
    olm_msg_stop();
    cmc_set_msg_calls(nullptr);
  }

  cm_test::SandboxRoot root_;
  nrv_test::FakeCmCluster cluster_;
  std::vector<u32> open_;
};

TEST_F(CmcProcessRoad, OpenConnectRiseReportCloseAndReopen) {
  ASSERT_EQ(0, is_client_common_init());
  ASSERT_EQ(OLM_OK, olm_server_register_message_handler(CM_MODULE_ID, OnAgentAnswer));
  CM_REG_LS_S ls{7, OnEvent, OnCommand, OnStatus};
  u32 id = 0;
  ASSERT_EQ(0, CM_openClientForLs(cluster_.hosts().c_str(), &ls, &id));
  open_.push_back(id);
  EXPECT_EQ(1, is_client_common_init()) << "the first open brought the library up";
  ASSERT_TRUE(tvax_test::await([] { return heard(CM_EVENT_TYPE_CONNECT); })) << "the client connects";
  // An order finds an IDLE client deaf: the road goes on once the connection made it a slave.
  ASSERT_TRUE(tvax_test::await([id] { return role_state(id) == CM_CLIENT_ROLE_STATE_SLAVE; }));

  // The master orders the rise; the handler's result goes back as 48.
  nrv_test::FakeCmClusterServer &master = cluster_[0];
  nrv_test::FakeRoleOrder order;
  order.client_ls_id = 7;
  order.ds_name = CM_MAIN_VIRTUAL_DS_NAME;
  order.version = 4;
  order.session = master.fake->session;
  order.snd_no = 1000;
  ASSERT_EQ(0, master.orders->Rise(order));
  ASSERT_TRUE(tvax_test::await([&] { return !master.orders->Answers().empty(); }));
  EXPECT_EQ(1, g_commands.load());
  EXPECT_EQ(48u, master.orders->Answers()[0].op);
  EXPECT_EQ(0, master.orders->Answers()[0].retcode);

  // A drop whose handler fails is answered 46 with -1.
  g_command_result = -1;
  order.snd_no = 1001;
  ASSERT_EQ(0, master.orders->Drop(order));
  ASSERT_TRUE(tvax_test::await([&] { return master.orders->Answers().size() >= 2; }));
  EXPECT_EQ(2, g_commands.load());
  EXPECT_EQ(46u, master.orders->Answers()[1].op);
  EXPECT_EQ(-1, master.orders->Answers()[1].retcode);

  // A newer master asks for the reports: the DS's status handler is called.
  nrv_test::FakeCmClusterServer &next = cluster_[1];
  order.version = 9;
  order.session = next.fake->session;
  order.snd_no = 1002;
  // Posted once the client's heartbeats have reached that server.
  ASSERT_TRUE(tvax_test::await([&] { return next.orders->ReportRequest(order) == 0; }));
  ASSERT_TRUE(tvax_test::await([] { return g_status.load() >= 1; }));

  // The process reports its LS's state to the new master.
  ReportToMaster(id, cluster_);
  if (HasFatalFailure()) return;
  BroadcastNodeFault(id, cluster_);
  if (HasFatalFailure()) return;
  AgentAsksForSessions(cluster_[0].ls_id);
  if (HasFatalFailure()) return;

  // A closed client's id is the next open's.
  ASSERT_EQ(0, CM_closeClientForLs(id));
  open_.clear();
  u32 again = 0;
  ASSERT_EQ(0, CM_openClientForLs(cluster_.hosts().c_str(), &ls, &again));
  open_.push_back(again);
  EXPECT_EQ(id, again);
}

// The report pool exhausted: the report's -101 becomes 0 for the caller, whose callback hears the
// time-out once, 2 s later, on the timer thread.
std::atomic<int> g_results{0};
std::atomic<int32> g_last_result{0};
void OnResult(void *, int32 result) {
  g_last_result = result;
  ++g_results;
}

TEST_F(CmcProcessRoad, AReportWithoutMemoryTimesOutThroughItsCallback) {
  CM_REG_LS_S ls{8, OnEvent, OnCommand, OnStatus};
  u32 id = 0;
  ASSERT_EQ(0, CM_openClientForLs(cluster_.hosts().c_str(), &ls, &id));
  open_.push_back(id);
  ASSERT_TRUE(tvax_test::await([] { return heard(CM_EVENT_TYPE_CONNECT); }));

  std::vector<void *> held;
  constexpr size_t kRecord = 2 * sizeof(void *);  // a pending report's context and callback
  while (void *b = cm_mem_malloc(CM_MPOOL_cmc_report_state_asyn_t, kRecord)) held.push_back(b);
  ASSERT_FALSE(held.empty());
  CM_KV_S kv{};
  snprintf(kv.key, sizeof kv.key, "k");
  kv.valueLen = 1;
  kv.value[0] = 'v';
  g_results = 0;
  EXPECT_EQ(0, CM_reportLsBusinessStatusAsyn(id, &kv, 1, OnResult, nullptr));
  EXPECT_EQ(CM_ERROR_CODE_FAIL, CM_reportLsBusinessStatusAsyn(id, &kv, 1, nullptr, nullptr))
      << "without a callback the failure is the caller's";
  for (void *b : held) cm_mem_free(CM_MPOOL_cmc_report_state_asyn_t, b);
  ASSERT_TRUE(tvax_test::await([] { return g_results.load() == 1; }));
  EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, g_last_result.load());
}

}  // namespace process_road_test
