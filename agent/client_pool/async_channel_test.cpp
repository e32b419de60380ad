#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_pool/agent_async_ev.h"
#include "client_pool/channel_test_support.h"
#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_sync_service.h"
#include "core/agent_epoll.h"
#include "manager/stand_in_manager.h"
#include "net/agent_net_conn.h"
#include "net/net_test_support.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"
#include "monitor/agent_watchdog.h"
#include "utility/agent_thread_slots.h"
#include "utility/nrv_req.h"
#include "utility/oru_timer.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;
using std::chrono::milliseconds;
using std::chrono::seconds;

using namespace chan_test;

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    StartChannelOnce();
    TEST_net_reset_agent_node_ids();
    ASSERT_TRUE(vbs_.ok());
    root_.VbsSerialConf("1", "4:" + std::to_string(vbs_.port()));
    root_.Write("/opt/norvane/vbs/conf/vbs_cluster_info", "[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=10.0.0.1\n");
    free_vbs_op_info();
    ASSERT_EQ(InitUvoVbs(), 0);
    g_vbs_op_info.head->vbs_sock_info[0].vbs_status = 0;
    // The management service for the notices (127.0.0.2: loop-back, but not the text the link refuses).
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
    g_agent_sys_val.connect_timeout = 5;
    g_agent_sys_val.sent_recv_manage_timeout = 5;
  }
  void TearDown() override {
    EXPECT_TRUE(Eventually([] { return async_ev_pending_count() == 0; }));
    EXPECT_TRUE(Eventually(NodeIdsAllFree));
    free_vbs_op_info();
  }

  // Submits one request to the fake VBS with `ticks` of 100 ms; the answer the management side gets.
  Answer Submit(int32_t type, uint32_t ticks) {
    North north;
    norvane_agent_req_hdr *req = Request(type, "BODY");
    int ret = async_ev_send_msg_2vbs(req, 0x29000001, north.agent_fd(), north.user(), ticks, nullptr, nullptr,
                                     "127.0.0.1");
    EXPECT_EQ(ret, 0);
    if (ret != 0) {
      norvane_agent_req_free(req);
      return {};
    }
    north.HandedOver();
    return north.Read();
  }

  net_test::NetRoot root_;
  FakeStorage vbs_;
  nrv_test::StandInManager mgr_;
};

TEST_F(Channel, EveryRequestEndsWithTheProcessAnswerOrItsTimeOut) {
  StorageReply raw2;
  raw2.raw = true;
  raw2.body = std::string("\x01\x02", 2);
  const struct {
    const char *name;
    StorageReply reply;
    int32_t want_status;
    std::string want_body;
  } cases[] = {
      {"return code and body", Reply(StorageReply::Mode::kAnswer, 0, "ok"), 0, Le32(0) + "ok"},
      {"failing return code", Reply(StorageReply::Mode::kAnswer, 7, ""), 7, Le32(7)},
      {"unknown command", Reply(StorageReply::Mode::kUnsupported), DA_ERR_TYPE, Le32(DA_ERR_TYPE)},
      {"silent", Reply(StorageReply::Mode::kNever), DA_ERR_REC_TIMEOUT, ""},
      {"body shorter than a return code", raw2, DA_ERR_REC_TIMEOUT, ""},
      {"closes mid-body", Reply(StorageReply::Mode::kCloseMidBody, 0, "0123456789"), DA_ERR_REC_TIMEOUT, ""},
      {"announces over 40 MiB", Reply(StorageReply::Mode::kOversize), DA_ERR_REC_TIMEOUT, ""},
      {"stray answers first", [] {
         StorageReply r;
         r.stray_before = 2;
         r.ret_code = 3;
         return r;
       }(), -1, ""},  // the stray answers carry other ids: none matches, the request times out
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vbs_.SetReply(c.reply);
    Answer a = Submit(0x55, 5);
    ASSERT_TRUE(a.got);
    if (c.want_status == -1) {
      EXPECT_EQ(a.status, DA_ERR_REC_TIMEOUT);
    } else {
      EXPECT_EQ(a.status, c.want_status);
      EXPECT_EQ(a.body, c.want_body);
    }
    EXPECT_TRUE(a.closed_after);  // the management connection is released after its answer
  }
  // What the fake received: the head filled by the channel and the body behind it.
  auto reqs = vbs_.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(+reqs[0].head.cmd_type, 0x29000001u);
  EXPECT_EQ(+reqs[0].head.dst_nid, (1u << 20) | (2u << 16) | 4);
  EXPECT_EQ(reqs[0].body, "BODY");
  EXPECT_NE(+reqs[0].head.request_id, 0u);
}

// An answer after the time-out is never read: the agent closes the storage connection.
TEST_F(Channel, LateAnswerIsNeverRead) {
  StorageReply late;
  late.delay_ms = 1500;
  vbs_.SetReply(late);
  Answer a = Submit(0x55, 2);
  ASSERT_TRUE(a.got);
  EXPECT_EQ(a.status, DA_ERR_REC_TIMEOUT);
  EXPECT_TRUE(vbs_.WaitForClosed(1, seconds(20)));
}

// Volume changes that succeeded or timed out reach the management service; failed ones do not.
TEST_F(Channel, NoticesFollowSuccessAndTimeOut) {
  vbs_.SetReply(Reply(StorageReply::Mode::kAnswer, 5, ""));
  EXPECT_EQ(Submit(0x51, 50).status, 5);
  vbs_.SetReply(Reply(StorageReply::Mode::kAnswer, 0, ""));
  EXPECT_EQ(Submit(0x51, 50).status, 0);
  ASSERT_TRUE(mgr_.WaitForRequests(1, seconds(20)));
  vbs_.SetReply(Reply(StorageReply::Mode::kNever));
  EXPECT_EQ(Submit(0x53, 2).status, DA_ERR_REC_TIMEOUT);
  ASSERT_TRUE(mgr_.WaitForRequests(2, seconds(20)));
  vbs_.SetReply(Reply(StorageReply::Mode::kAnswer, 0, ""));
  EXPECT_EQ(Submit(0x55, 50).status, 0);  // a query: no notice
  auto got = mgr_.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, 0x51u);
  EXPECT_EQ(got[1].type, 0x53u);
  EXPECT_EQ(got[0].body.size(), 98u + 4u);  // the forwarded message, head included
}

TEST_F(Channel, SubmissionFailuresLeaveTheRequestWithTheCaller) {
  North north;
  norvane_agent_req_hdr *req = Request(0x55, "x");
  EXPECT_EQ(async_ev_send_msg_2vbs(req, 1, north.agent_fd(), north.user(), 5, nullptr, nullptr, "10.9.9.9"),
            DA_ERR_NO_AVALIABLE_VBS);
  g_vbs_op_info.head->vbs_sock_info[0].vbs_status = 1;
  EXPECT_EQ(async_ev_send_msg_2vbs(req, 1, north.agent_fd(), north.user(), 5, nullptr, nullptr, "127.0.0.1"),
            DA_ERR_NO_AVALIABLE_VBS);
  EXPECT_EQ(async_ev_send_msg_2vfs(req, 1, north.agent_fd(), north.user(), 5, nullptr, "127.0.0.1"),
            DA_ERR_NET_CONNECT);
  EXPECT_EQ(async_ev_send_msg_2kvs(req, 1, north.agent_fd(), north.user(), 5, nullptr, "127.0.0.1"),
            DA_ERR_NET_CONNECT);
  EXPECT_EQ(async_ev_send_msg_2vbs(nullptr, 1, north.agent_fd(), north.user(), 5, nullptr, nullptr, "127.0.0.1"),
            DA_ERR_PARA);
  req->length = 97;
  EXPECT_EQ(async_ev_send_msg_2vbs(req, 1, north.agent_fd(), north.user(), 5, nullptr, nullptr, "127.0.0.1"),
            DA_ERR_PARA);
  req->length = 99;
  EXPECT_TRUE(NodeIdsAllFree());
  norvane_agent_req_free(req);
}

// The MDC entry: a head-only message goes without a segment descriptor, and the answer comes back.
TEST_F(Channel, MdcRequests) {
  FakeStorage mdc;
  ASSERT_TRUE(mdc.ok());
  root_.MdcConf(2, 1, mdc.port());
  mdc.SetReply(Reply(StorageReply::Mode::kAnswer, 0, "m"));
  North north;
  norvane_agent_req_hdr *req = Request(0x401, "");
  ASSERT_EQ(async_ev_send_msg_2mdc(req, 0x19000010, north.agent_fd(), north.user(), 20, nullptr), 0);
  north.HandedOver();
  Answer a = north.Read();
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.body, Le32(0) + "m");
  auto reqs = mdc.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(+reqs[0].head.seg_num, 0);
  EXPECT_EQ(+reqs[0].head.dst_nid, (2u << 20) | 1);
}

// Many requests whose answers arrive around their time-out: each management connection gets exactly
// one answer, then its close; nothing stays pending and every node id is free again. (Runs a few
// seconds: the answers are timed to meet the time-out scan.)
TEST_F(Channel, AnswersAroundTheirTimeOutEndEachRequestOnce) {
  StorageReply edge;
  edge.delay_ms = 300;
  edge.ret_code = 0;
  vbs_.SetReply(edge);
  constexpr int kRequests = 40;
  std::vector<std::unique_ptr<North>> norths;
  for (int i = 0; i < kRequests; ++i) {
    norths.push_back(std::make_unique<North>());
    norvane_agent_req_hdr *req = Request(0x55, "S");
    ASSERT_EQ(async_ev_send_msg_2vbs(req, 1, norths.back()->agent_fd(), norths.back()->user(), 3, nullptr, nullptr,
                                     "127.0.0.1"),
              0);
    norths.back()->HandedOver();
  }
  int answered = 0;
  int timed_out = 0;
  for (auto &n : norths) {
    Answer a = n->Read();
    ASSERT_TRUE(a.got);
    EXPECT_TRUE(a.closed_after);
    if (a.status == 0) ++answered;
    if (a.status == DA_ERR_REC_TIMEOUT) ++timed_out;
  }
  EXPECT_EQ(answered + timed_out, kRequests);
}


// An alarm query: sent on its own connection, its answer handed to the filler by the channel, and the
// query counted as received whether answered or timed out.
TEST_F(Channel, AlarmQueriesReachTheFillerOnce) {
  FakeStorage osd;
  ASSERT_TRUE(osd.ok());
  auto *all = static_cast<all_process_alarm_t *>(calloc(1, sizeof(all_process_alarm_t)));
  std::string body(16 + 716, '\0');
  int32_t word = DA_ERR_REC_TIMEOUT;
  uint32_t n = 1;
  memcpy(body.data(), &word, 4);
  memcpy(body.data() + 12, &n, 4);
  StorageReply r;
  r.raw = true;
  r.body = body;
  osd.SetReply(r);
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    if (!answered) osd.SetReply(Reply(StorageReply::Mode::kNever));
    req_meta_data meta{};
    ASSERT_EQ(net_alloc_req_meta(&meta), 0);
    norvane_agent_req_hdr *req = Request(0, "");
    nrv_message_head_t *head = reinterpret_cast<nrv_message_head_t *>(req->value);
    ASSERT_EQ(agent_set_osd_head(head, 0x77, 0x10001, 98, meta.req_id, meta.agent_id), 0);
    process_net_info info{meta.req_id, 3, 1, meta.agent_id};
    auto *args = static_cast<fill_alarm_args_t *>(calloc(1, sizeof(fill_alarm_args_t)));
    args->all_process_alarms = all;
    snprintf(args->process_name, sizeof(args->process_name), "osd");
    uint16_t before = all->recv_process_num;
    ASSERT_EQ(handle_norvane_service_with_timeout(req, "127.0.0.1", osd.port(), 1, &info, args), 0);
    EXPECT_TRUE(Eventually([&] { return __atomic_load_n(&all->recv_process_num, __ATOMIC_ACQUIRE) == before + 1; }));
  }
  EXPECT_EQ(all->send_process_num, 2);
  ASSERT_NE(all->process_alarms[0], nullptr);
  EXPECT_EQ(all->process_alarms[0]->alarm_num, 1u);
  EXPECT_EQ(all->process_alarms[1], nullptr);  // the timed-out query stored nothing
  free(all->process_alarms[0]);
  free(all);
}

// The watchdog's keep-alive for the queue thread beats its slot and never reaches a management
// connection: a request pending meanwhile gets its storage process's answer, and only that.
struct SlotsLocked {
  SlotsLocked() { pthread_mutex_lock(&g_agent_pthread_t.lock); }
  ~SlotsLocked() { pthread_mutex_unlock(&g_agent_pthread_t.lock); }
};

TEST_F(Channel, KeepAlivesBeatTheQueueThreadAndReachNoClient) {
  agent_thread_hb_func keep_alive = nullptr;
  {
    SlotsLocked lock;
    keep_alive = agent_pthread_hb[AGENT_ASYNC_EV_T].func;
    agent_pthread_hb[AGENT_ASYNC_EV_T].cur_times = 5;
  }
  ASSERT_NE(keep_alive, nullptr);
  keep_alive();
  EXPECT_TRUE(Eventually([] {
    SlotsLocked lock;
    return agent_pthread_hb[AGENT_ASYNC_EV_T].cur_times == 0;
  }));

  StorageReply slow = Reply(StorageReply::Mode::kAnswer, 0, "vbs");
  slow.delay_ms = 300;
  vbs_.SetReply(slow);
  North north;
  norvane_agent_req_hdr *req = Request(0x55, "K");
  ASSERT_EQ(async_ev_send_msg_2vbs(req, 1, north.agent_fd(), north.user(), 100, nullptr, nullptr, "127.0.0.1"), 0);
  north.HandedOver();
  for (int i = 0; i < 20; ++i) keep_alive();
  Answer a = north.Read();
  ASSERT_TRUE(a.got);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.body, Le32(0) + "vbs");
  EXPECT_TRUE(a.closed_after);
}

// Flow-trace points of a traced request: its send, its registration and each time-out tick; none for
// a request without a flow, and none at all while no trace library is loaded.
std::mutex g_trace_mutex;
std::vector<std::string> g_trace_tokens;
int RecordTrace(const FlowLogInfo_S *flow, tagFlowLogTraceInfo *info, int kind, int) {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  // The channel's points (the queues record theirs as kinds 4 and 5, the audit log its own tokens).
  static const std::string kChannel[] = {"net async send", "net async send failed", "south", "async"};
  if (kind == 9 && flow != nullptr && flow->flowId == 42 && info != nullptr && info->token != nullptr &&
      std::find(std::begin(kChannel), std::end(kChannel), info->token) != std::end(kChannel)) {
    g_trace_tokens.push_back(info->token);
  }
  return 0;
}

TEST_F(Channel, TracedRequestsRecordTheirFlowPoints) {
  vbs_.SetReply(Reply(StorageReply::Mode::kNever));
  FlowLogInfo_S *flow = FlsGetFlowLogInfo();
  const FlowLogInfo_S saved = *flow;
  for (bool loaded : {false, true}) {
    SCOPED_TRACE(loaded);
    g_flsGlobl.flsTraceLog = loaded ? RecordTrace : nullptr;
    flow->flowId = 42;
    EXPECT_EQ(Submit(0x55, 2).status, DA_ERR_REC_TIMEOUT);
    flow->flowId = ~0ULL;
    EXPECT_EQ(Submit(0x55, 2).status, DA_ERR_REC_TIMEOUT);
    std::lock_guard<std::mutex> lock(g_trace_mutex);
    if (!loaded) {
      EXPECT_TRUE(g_trace_tokens.empty());
      continue;
    }
    ASSERT_GE(g_trace_tokens.size(), 3u);
    EXPECT_EQ(g_trace_tokens[0], "net async send");
    EXPECT_EQ(g_trace_tokens[1], "south");
    for (size_t i = 2; i < g_trace_tokens.size(); ++i) EXPECT_EQ(g_trace_tokens[i], "async");
  }
  g_flsGlobl.flsTraceLog = nullptr;
  *flow = saved;
}

}  // namespace
