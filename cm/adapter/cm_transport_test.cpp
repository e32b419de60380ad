// The CM transport and net adapter against a fake CM endpoint over loop-back: start and stop, address
// lists, registration, posts, the receive path, responses, re-wrapping, reactors and the EID-object
// table.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/prctl.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cm_adapter.h"
#include "cm_peer_rule.h"
#include "common/cm_msg_monitor.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cms.h"
#include "peerowner/outbound_check.h"
#include "peerowner/peer_owner_fixture.h"
#include "tvuc_internal.h"

namespace cm_transport_test {

using namespace std::chrono_literals;

constexpr u32 kLs = 7;
constexpr auto kLimit = 20s;

// What the endpoints' receive callback got.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> data;
  std::vector<CM_ADAPTER_MSG_CONTEX_S> ctx;
  std::vector<std::string> threads;
  std::vector<void *> kept;  // messages the test answers or re-wraps later
  bool keep = false;
  bool Await(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kLimit, [&] { return data.size() >= n; });
  }
};
Received *g_rx = nullptr;

s32 OnRequest(void *msg, void *data, void *dstCtx) {
  Received *rx = g_rx;
  char name[16] = {};
  prctl(PR_GET_NAME, name);
  std::lock_guard<std::mutex> lock(rx->mu);
  rx->data.emplace_back(static_cast<char *>(data), cm_netAdapterGetMsgLen(msg, 1));
  rx->ctx.push_back(*static_cast<CM_ADAPTER_MSG_CONTEX_S *>(dstCtx));
  rx->threads.emplace_back(name);
  if (rx->keep) {
    rx->kept.push_back(msg);
  } else {
    cm_netAdapterFreeMem(msg, 1);
  }
  rx->cv.notify_all();
  return 0;
}

s32 OnResponse(int, void *, void *) { return 0; }

// Completions of the test's sends.
struct Done {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<s32> results;
  static s32 Cb(s32 result, tvuc_msg_param_s *param, void *ctx) {
    auto *d = static_cast<Done *>(ctx);
    tvuc_msg_free(param->msg);
    std::lock_guard<std::mutex> lock(d->mu);
    d->results.push_back(result);
    d->cv.notify_all();
    return 0;
  }
  bool Await(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kLimit, [&] { return results.size() >= n; });
  }
};

CM_NET_REG_PARAM_S RegParam(u32 ls, u32 sub, const char *ip, const char *be = nullptr) {
  CM_NET_REG_PARAM_S p{};
  p.lsid = ls;
  p.mid = 392;
  p.submid = sub;
  p.ip = const_cast<char *>(ip);
  p.be_addr = const_cast<char *>(be);
  p.recvCallback = {OnRequest, OnResponse};
  return p;
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rx = &rx_;
    ASSERT_EQ(0, cm_adapter_init_umm(392, false));
    ASSERT_EQ(0, cm_netAdapterInit(kLs, 3, second_level_));
  }
  void TearDown() override {
    for (void *obj : objs_) EXPECT_EQ(0, cm_netAdapterUnreg(obj));
    for (void *m : rx_.kept) cm_netAdapterFreeMem(m, 1);
    EXPECT_EQ(0, cm_netAdapterFinit());
    EXPECT_EQ(0, cm_adapter_fini_umm());
    g_rx = nullptr;
  }
  void *Reg(CM_NET_REG_PARAM_S p, u32 type = CM_MSG_REG_TYPE_NORMAL) {
    void *obj = nullptr;
    EXPECT_EQ(0, cm_netAdapterReg(&p, type, &obj));
    if (obj != nullptr) objs_.push_back(obj);
    return obj;
  }
  // A post of bytes (raw, no fill) to the fake.
  s32 Post(void *obj, const std::string &bytes, u32 cmd, const std::string &ip, Done *done, nrv_test::FakeCms &to) {
    CM_MSG_SEND_PARAM_S p{};
    p.pMsg_buf = const_cast<char *>(bytes.data());
    p.buf_len = static_cast<u32>(bytes.size());
    p.cmd_type = cmd;
    p.ls_id = tvuc_get_serviceid_from_eid(to.eid());
    p.mid = tvuc_get_pid_from_eid(to.eid());
    p.sub_mid = static_cast<u8>(tvuc_get_subpid_from_eid(to.eid()));
    snprintf(p.dstIp, sizeof(p.dstIp), "%s", ip.c_str());
    p.pCb = &Done::Cb;
    p.pCtx = done;
    return cm_sendPostMsg(&p, CM_MSG_TYPE_NORMAL, obj);
  }
  std::string FakeUrl(const nrv_test::FakeCms &f) { return "127.0.0.1:" + std::to_string(f.port()); }
  // An endpoint of sub-module sub whose first post reached the fake (started at LS fake_ls), so that the
  // fake can answer over that connection.
  void *Connected(nrv_test::FakeCms &fake, u32 fake_ls, u32 sub) {
    EXPECT_TRUE(fake.Start({0, 392, 0, fake_ls, 0, true}));
    void *obj = Reg(RegParam(kLs, sub, nullptr));
    Done done;
    EXPECT_EQ(0, Post(obj, "hello", 240, FakeUrl(fake), &done, fake));
    EXPECT_TRUE(fake.WaitForBlocks(1));
    EXPECT_TRUE(done.Await(1));
    return obj;
  }

  bool second_level_ = false;
  cm_test::FreshClock clock_;
  cm_test::CmLog log_;
  Received rx_;
  std::vector<void *> objs_;
};

TEST_F(Transport, StartTwiceAndAStoppedTransport) {
  EXPECT_EQ(0, cm_norvaneTvucInit(kLs, false));
  EXPECT_EQ(1u, log_.count("cm_norvaneCmucInit is inited."));
  ASSERT_EQ(0, cm_netAdapterFinit());
  CM_NET_REG_PARAM_S p = RegParam(kLs, 5, nullptr);
  void *obj = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(-1, cm_netAdapterReg(&p, CM_MSG_REG_TYPE_NORMAL, &obj));
  EXPECT_EQ(reinterpret_cast<void *>(0x1), obj);
  EXPECT_EQ(1u, log_.count("g_msgMgr.startFlag is FALSE"));
  CM_MSG_SEND_PARAM_S sp{};
  cm_msg_obj_s fake_obj{};
  log_.clear();
  EXPECT_EQ(CM_ERR_UNABLE_WORKING, cm_norvaneTvucSendPost(&sp, 1, &fake_obj));
  EXPECT_EQ(CM_ERR_UNABLE_WORKING, cm_norvaneTvucSendRspByDstctx(&sp, &sp, &fake_obj));
  EXPECT_EQ(CM_ERR_UNABLE_WORKING, cm_norvaneTvucAllocMsg(nullptr, 8, nullptr, nullptr, &fake_obj));
  EXPECT_EQ(0u, log_.lines().size());  // a stopped transport's -102 is not logged
  u32 free_mode = 0;
  EXPECT_EQ(-1, cm_norvaneHandleReqMsg(nullptr, &free_mode));
  EXPECT_EQ(0u, free_mode);  // the message stays the library's
  EXPECT_EQ(0, cm_norvaneTvucUnreg(&fake_obj));
  EXPECT_EQ(0, cm_norvaneTvucFinit());
  ASSERT_EQ(0, cm_netAdapterInit(kLs, 3, false));
}

TEST(TransportAddr, ListsTable) {
  cm_test::FreshClock clock;
  struct Case {
    const char *text;
    u32 type;
    s32 ret;
    std::vector<std::string> urls;
    const char *line;
  } cases[] = {
      {"127.0.0.1@127.0.0.2:5000", TVUC_ADDR_SERVER, 0, {"127.0.0.1:5000", "127.0.0.2:5000"}, nullptr},
      {"127.0.0.1@127.0.0.2@127.0.0.3@127.0.0.4@127.0.0.5@127.0.0.6@127.0.0.7:5000",
       TVUC_ADDR_SERVER,
       -1,
       {"127.0.0.1:5000", "127.0.0.2:5000", "127.0.0.3:5000", "127.0.0.4:5000", "127.0.0.5:5000", "127.0.0.6:5000"},
       "Ip num is too much (6), ip (127.0.0.7)."},
      {"127.0.0.1", TVUC_ADDR_SERVER, -1, {}, "The port of server type address (127.0.0.1) can not be null."},
      {"127.0.0.1", TVUC_ADDR_CLIENT, 0, {"127.0.0.1:0"}, nullptr},
      {"127.0.0.1:8080", TVUC_ADDR_CLIENT, 0, {"127.0.0.1:0"}, nullptr},
      {"[::1]@[fe80::1]:10", TVUC_ADDR_SERVER, 0, {"[::1]:10", "[fe80::1]:10"}, nullptr},
      {"[0000:0000:0000:0000:0000:0000:0000:0001]@[0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:01]:65535",
       TVUC_ADDR_SERVER,
       -1,
       {"[0000:0000:0000:0000:0000:0000:0000:0001]:65535"},
       "Copy ip ("},
  };
  for (const Case &c : cases) {
    cm_test::CmLog log;
    CM_MULTI_TVUC_ADDR_S list;
    CmMultiTvucAddrInit(&list, c.type);
    EXPECT_EQ(c.ret, CmMultiTvucAddrAppend(&list, c.text)) << c.text;
    std::vector<std::string> urls;
    for (u32 i = 0; i < list.cnt; ++i) urls.emplace_back(list.addrs[i].Url);
    EXPECT_EQ(c.urls, urls) << c.text;
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log.count(c.line)) << c.text;
      EXPECT_EQ(1u, log.count("Server src eid addr(")) << c.text;
    }
  }
  CM_MULTI_TVUC_ADDR_S v6;
  CmMultiTvucAddrInit(&v6, TVUC_ADDR_SERVER);
  ASSERT_EQ(0, CmMultiTvucAddrAppend(&v6, "[::1]:10"));
  EXPECT_EQ(u32{TVUC_ADDR_IPV6}, v6.addrs[0].AddrFamily);
  cm_test::CmLog log;
  EXPECT_EQ(-1, CmMultiTvucAddrAppendOne(0, const_cast<char *>("1.1.1.1"), nullptr, nullptr));
  EXPECT_EQ(1u, log.count("Context is null."));
  CM_MULTI_TVUC_ADDR_S empty;
  CmMultiTvucAddrInit(&empty, TVUC_ADDR_SERVER);
  EXPECT_EQ(-1, CmSetMultiTvucAddr2SrcEidObj(&empty, nullptr));
  EXPECT_EQ(1u, log.count("Invalid addr cnt (0)."));
}

TEST_F(Transport, RegistrationAndItsAddresses) {
  // Neither address: registered, no source address yet; the client gives its address afterwards.
  void *om = Reg(RegParam(kLs, 5, nullptr));
  ASSERT_NE(nullptr, om);
  EXPECT_EQ(1u, log_.count("ls (7), mid (392), submid (5) no ip."));
  TvucEidObj *eid_obj = static_cast<cm_msg_obj_s *>(om)->obj.pEid_obj;
  EXPECT_EQ(0, tvuc_listen_port_get(eid_obj));
  EXPECT_EQ(0, cm_netAapterSetSrcAddr(om, "127.0.0.1:9", TVUC_ADDR_CLIENT));
  EXPECT_EQ("127.0.0.1:0", eid_obj->client_url);

  // A local endpoint: the server list only.
  void *local = Reg(RegParam(8, 0, "127.0.0.1:0"), CM_MSG_REG_TYPE_LOCAL);
  ASSERT_NE(nullptr, local);
  TvucEidObj *local_obj = static_cast<cm_msg_obj_s *>(local)->obj.pEid_obj;
  EXPECT_NE(0, tvuc_listen_port_get(local_obj));
  EXPECT_EQ("", local_obj->client_url);
  EXPECT_EQ(2u, tvuc_get_type_from_eid(static_cast<cm_msg_obj_s *>(local)->obj.eid));

  // A normal endpoint: the server list, then the client list of ip with port 0.
  void *normal = Reg(RegParam(9, 2, "127.0.0.1:0"));
  ASSERT_NE(nullptr, normal);
  EXPECT_NE(0, tvuc_listen_port_get(static_cast<cm_msg_obj_s *>(normal)->obj.pEid_obj));
  EXPECT_EQ("127.0.0.1:0", static_cast<cm_msg_obj_s *>(normal)->obj.pEid_obj->client_url);
  u32 lsid = 0;
  EXPECT_EQ(0, cm_getLsidByMsgObj(normal, &lsid));
  EXPECT_EQ(9u, lsid);

  // A normal endpoint given only a back-end address has no client list: refused, nothing left behind.
  CM_NET_REG_PARAM_S be_only = RegParam(10, 1, nullptr, "127.0.0.1:0");
  void *none = nullptr;
  log_.clear();
  EXPECT_EQ(-1, cm_netAdapterReg(&be_only, CM_MSG_REG_TYPE_NORMAL, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(1u, log_.count("Cm reg eid failed("));
  EXPECT_EQ(-1, cm_netAdapterReg(&be_only, 2, &none));

  // Five objects at most.
  Reg(RegParam(11, 1, nullptr));
  Reg(RegParam(12, 1, nullptr));
  ASSERT_EQ(5u, objs_.size());
  log_.clear();
  CM_NET_REG_PARAM_S sixth = RegParam(13, 1, nullptr);
  EXPECT_EQ(-1, cm_netAdapterReg(&sixth, CM_MSG_REG_TYPE_NORMAL, &none));
  EXPECT_EQ(1u, log_.count("Malloc mem failed"));
  // Unregistering one frees its object for a new registration.
  EXPECT_EQ(0, cm_netAdapterUnreg(objs_.back()));
  objs_.pop_back();
  EXPECT_NE(nullptr, Reg(RegParam(13, 1, nullptr)));
}

TEST_F(Transport, PostsReachTheFakeByteExactAtTheirPriority) {
  nrv_test::FakeCms fake;
  ASSERT_TRUE(fake.Start({0, 392, 0, 21, 0, true}));
  void *obj = Reg(RegParam(kLs, 5, nullptr));
  ASSERT_EQ(0, cm_netAapterSetSrcAddr(obj, "127.0.0.1", TVUC_ADDR_CLIENT));
  Done done;
  const std::string hb("heartbeat\0bytes", 15);
  const std::string req(300, 'r');
  const u32 before = g_cmMsgMonitor.cur_record_info.record_num;
  ASSERT_EQ(0, Post(obj, hb, 53, FakeUrl(fake), &done, fake));
  ASSERT_EQ(0, Post(obj, req, 240, "", &done, fake));  // no address given again: the one set stays
  ASSERT_TRUE(fake.WaitForBlocks(2));
  ASSERT_TRUE(done.Await(2));
  EXPECT_EQ((std::vector<s32>{0, 0}), done.results);
  auto blocks = fake.Blocks();
  EXPECT_EQ(hb, blocks[0].data);
  EXPECT_EQ(7u, blocks[0].prio);
  EXPECT_EQ(req, blocks[1].data);
  EXPECT_EQ(5u, blocks[1].prio);
  EXPECT_EQ(u32{TVUC_MSG_POST}, blocks[0].msg_type);
  EXPECT_EQ(static_cast<cm_msg_obj_s *>(obj)->obj.eid, blocks[0].src_eid);
  EXPECT_EQ(before + 2, g_cmMsgMonitor.cur_record_info.record_num);
  for (u32 cmd : {53u, 54u, 62u, 63u, 76u, 77u, 132u}) EXPECT_EQ(7u, cm_norvaneTvucMsgPrio(cmd)) << cmd;
  for (u32 cmd : {0u, 55u, 98u, 199u, 240u, 499u}) EXPECT_EQ(5u, cm_norvaneTvucMsgPrio(cmd)) << cmd;
}

// The cluster manager's and name service's processes run as the node's product users: a connection one
// of the peer rule's users accepted gets the post; without the rule only root's and the process's own do.
TEST_F(Transport, APostGoesToAConnectionAUserOfThePeerRuleAccepted) {
  // Skipped without root: a socket of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
  static constexpr uint32_t kNobody = 65534;
  static constexpr auto kAdmitNobody = [](uint32_t uid) { return uid == kNobody; };
  struct Step {
    const char *name;
    bool (*rule)(uint32_t);
    bool restart;  // set before the transport starts
    bool gets;
  };
  const Step steps[] = {
      {"the rule, set before the start", +kAdmitNobody, true, true},
      {"the rule taken away while running", nullptr, false, false},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    cm_norvaneTvucPeerRuleSet(step.rule);
    if (step.restart) {
      ASSERT_EQ(0, cm_netAdapterFinit());
      ASSERT_EQ(0, cm_netAdapterInit(kLs, 3, false));
    }
    void *obj = Reg(RegParam(kLs, 5, nullptr));
    uint16_t port = 0;
    const int l = peer_test::ListenAs(0, &port);
    ASSERT_GE(l, 0);
    peer_test::AcceptingThread acceptor(kNobody, l);
    CM_MSG_SEND_PARAM_S p{};
    p.pMsg_buf = const_cast<char *>("hello");
    p.buf_len = 5;
    p.cmd_type = 240;
    p.ls_id = 23;
    p.mid = 392;
    snprintf(p.dstIp, sizeof(p.dstIp), "127.0.0.1:%u", port);
    Done done;
    p.pCb = &Done::Cb;
    p.pCtx = &done;
    ASSERT_EQ(0, cm_sendPostMsg(&p, CM_MSG_TYPE_NORMAL, obj));
    const int served = acceptor.Take();
    ASSERT_GE(served, 0);
    ASSERT_TRUE(done.Await(1));
    EXPECT_EQ(step.gets, done.results[0] == 0) << done.results[0];
    char head[8];
    EXPECT_EQ(step.gets ? 8 : 0, recv(served, head, sizeof(head), MSG_WAITALL)) << "bytes the accepting user got";
    EXPECT_EQ(0, cm_netAdapterUnreg(obj));
    objs_.clear();
    close(served);
    close(l);
  }
  cm_norvaneTvucPeerRuleSet(nullptr);
}

TEST_F(Transport, AFailedPostIsFreedAndNotCalledBack) {
  nrv_test::FakeCms fake;
  ASSERT_TRUE(fake.Start({0, 392, 0, 22, 0, true}));
  void *obj = Reg(RegParam(kLs, 5, nullptr));
  Done done;
  // No address for the fake and no connection from it: the library refuses at once.
  EXPECT_EQ(TVUC_ERR_NO_ADDR, Post(obj, "x", 240, "", &done, fake));
  EXPECT_EQ(1u, log_.count("Send msg error, dst_ls_id=22 ip= type=240, ret=2"));
  EXPECT_TRUE(done.results.empty());
  // The message went back: the endpoint can still take all 100 of its smallest class.
  std::vector<TvucMsg *> all;
  TvucEidObj *eid_obj = static_cast<cm_msg_obj_s *>(obj)->obj.pEid_obj;
  for (int i = 0; i < 100; ++i) {
    tagTvucMsgAllocParam ap{eid_obj, nullptr, 200, TVUC_CTRL, TVUC_TYPE_POST};
    all.push_back(tvuc_msg_alloc(&ap));
    ASSERT_NE(nullptr, all.back());
  }
  for (TvucMsg *m : all) tvuc_msg_free(m);
  CM_MSG_SEND_PARAM_S p{};
  EXPECT_EQ(CM_ERR_INVALID_ARG, cm_norvaneTvucSendPost(nullptr, 1, static_cast<cm_msg_obj_s *>(obj)));
  EXPECT_EQ(1u, log_.count("Parm error pMsgSendParam (nil),  pmsg_obj"));
  p.buf_len = 4;  // neither a fill function nor a buffer
  EXPECT_EQ(-1, cm_norvaneTvucSendPost(&p, 1, static_cast<cm_msg_obj_s *>(obj)));
  EXPECT_EQ(1u, log_.count("CM prepare tvuc msg failed"));
}

TEST_F(Transport, ReceivedRequestsReachTheirEndpointsCallback) {
  nrv_test::FakeCms fake;
  void *obj = Connected(fake, 23, 5);
  // The fake answers over the connection the post came on.
  const u64 eid = static_cast<cm_msg_obj_s *>(obj)->obj.eid;
  ASSERT_EQ(0, fake.PostRaw(eid, "answer"));
  ASSERT_TRUE(rx_.Await(1));
  EXPECT_EQ("answer", rx_.data[0]);
  EXPECT_EQ(fake.eid(), rx_.ctx[0].eid);
  EXPECT_NE(0u, rx_.ctx[0].reqId);
  EXPECT_EQ(0u, rx_.ctx[0].nodeId);
  EXPECT_EQ("tvuc_cb", rx_.threads[0]);

  // A message for an EID no endpoint has: its copy is freed and -100 returned.
  tagTvucMsgAllocParam ap{static_cast<cm_msg_obj_s *>(obj)->obj.pEid_obj, nullptr, 8, TVUC_CTRL, TVUC_TYPE_POST};
  TvucMsg *stray = tvuc_msg_alloc(&ap);
  tvuc_msgparam_set(stray, fake.eid(), eid + 1, 0);
  u32 free_mode = 0;
  EXPECT_EQ(CM_ERR_INVALID_ARG, cm_norvaneHandleReqMsg(stray, &free_mode));
  EXPECT_EQ(u32{TVUC_SELF_FREE}, free_mode);
  EXPECT_EQ(1u, log_.count("Can not find msg callback function"));
  tvuc_msg_free(stray);  // the emptied shell stays the library's
}

TEST_F(Transport, ResponsesAndReWrappedMessages) {
  nrv_test::FakeCms fake;
  ASSERT_TRUE(fake.Start({0, 392, 1, 24, 0, false}));
  void *obj = Reg(RegParam(kLs, 2, "127.0.0.1:0"));
  const u64 eid = static_cast<cm_msg_obj_s *>(obj)->obj.eid;
  const std::string url = "127.0.0.1:" + std::to_string(tvuc_listen_port_get(static_cast<cm_msg_obj_s *>(obj)->obj.pEid_obj));
  rx_.keep = true;
  nrv_test::FakeAgentHead head;
  head.serialId = 0x77;
  ASSERT_EQ(0, fake.SendAgentRequest(eid, url, head, nrv_test::FakeCms::AgentRecord(0xE00000003ull, "")));
  ASSERT_TRUE(rx_.Await(1));
  void *req = rx_.kept[0];

  // A re-wrapped message carries the received one's endpoints.
  void *wrapped = nullptr;
  void *wrapped_data = nullptr;
  ASSERT_EQ(0, cm_allocNewMsg(req, 100, &wrapped, &wrapped_data, obj));
  EXPECT_EQ(fake.eid(), tvuc_src_eid_get(static_cast<TvucMsg *>(wrapped)));
  EXPECT_EQ(eid, tvuc_dst_eid_get(static_cast<TvucMsg *>(wrapped)));
  EXPECT_EQ(100u, cm_netAdapterGetMsgLen(wrapped, 0));
  EXPECT_EQ(wrapped_data, cm_netAdapterGetDataAddr(wrapped, 0));
  CM_COMM_ID_INFO_S id{};
  id.srcNodeId = 9;
  ASSERT_EQ(0, cm_netAdapterGetIdInfoByMsg(wrapped, 0, &id));
  EXPECT_EQ(24u, id.srcLsid);
  EXPECT_EQ(1u, id.srcSubMid);
  EXPECT_EQ(392u, id.srcMid);
  EXPECT_EQ(kLs, id.dstLsid);
  EXPECT_EQ(2u, id.dstSubMid);
  EXPECT_EQ(9u, id.srcNodeId);  // not touched
  EXPECT_EQ(-1, cm_netAdapterGetIdInfoByMsg(nullptr, 0, &id));
  cm_netAdapterFreeMem(wrapped, 0);

  // The answer goes back as the response to the recorded request.
  const std::string answer = "agent answer";
  CM_MSG_SEND_PARAM_S p{};
  p.pMsg_buf = const_cast<char *>(answer.data());
  p.buf_len = static_cast<u32>(answer.size());
  Done done;
  p.pCb = &Done::Cb;
  p.pCtx = &done;
  ASSERT_EQ(0, cm_sendRspMsgByContext(&p, &rx_.ctx[0], obj));
  ASSERT_TRUE(fake.WaitForAnswers(1));
  EXPECT_EQ(0, fake.Answers()[0].result);
  EXPECT_EQ(answer, fake.Answers()[0].data);
  ASSERT_TRUE(done.Await(1));
}

TEST_F(Transport, NullPointersAtTheDispatchEntries) {
  CM_MSG_SEND_PARAM_S p{};
  CM_ADAPTER_MSG_CONTEX_S ctx{};
  u32 lsid = 0;
  void *out = nullptr;
  const s32 rpe = RETURN_PARAM_ERROR;
  EXPECT_EQ(rpe, cm_sendPostMsg(&p, 1, nullptr));
  EXPECT_EQ(rpe, cm_sendPostMsg(nullptr, 1, &p));
  EXPECT_EQ(rpe, cm_sendPostMsgByContext(&p, &ctx, nullptr));
  EXPECT_EQ(rpe, cm_sendPostMsgByContext(&p, nullptr, &p));
  EXPECT_EQ(rpe, cm_sendRspMsgByContext(&p, &ctx, nullptr));
  EXPECT_EQ(rpe, cm_netAdapterUnreg(nullptr));
  EXPECT_EQ(rpe, cm_getLsidByMsgObj(nullptr, &lsid));
  EXPECT_EQ(rpe, cm_allocNewMsg(nullptr, 8, &out, &out, nullptr));
  EXPECT_EQ(50331651, rpe);
  EXPECT_EQ(2u, log_.count("Param is null , pMsgSendParam="));
  EXPECT_EQ(8u, log_.count("Param is null "));
  EXPECT_EQ(392, cmTypeToMid(CM_MSG_MID_TYPE_CMS));
  EXPECT_EQ(395, cmTypeToMid(CM_MSG_MID_TYPE_CMC));
  EXPECT_EQ(65535, cmTypeToMid(CM_MSG_MID_TYPE_BUTT));
  EXPECT_EQ(CM_MSG_MID_TYPE_CMS, cmMidToType(392));
  EXPECT_EQ(CM_MSG_MID_TYPE_CMC, cmMidToType(395));
  EXPECT_EQ(CM_MSG_MID_TYPE_BUTT, cmMidToType(100));
}

TEST_F(Transport, EidObjectTable) {
  void *a = Reg(RegParam(kLs, 5, nullptr));
  void *b = Reg(RegParam(kLs, 3, nullptr));
  cm_msg_obj_s others[3] = {};
  for (u32 i = 0; i < 3; ++i) tvuc_eid_make(0, 392, 1, 100 + i, &others[i].obj.eid);
  EXPECT_EQ(-1, cm_netAdapterInsertHt(a));
  EXPECT_EQ(1u, log_.count("pEid_obj_mgr hash NULL."));
  EXPECT_EQ(nullptr, cm_netAdapterFindHtByLsId(0, 392, 5, kLs));
  ASSERT_EQ(0, cm_netAdapterCreateHt());
  ASSERT_EQ(0, cm_netAdapterInsertHt(a));
  ASSERT_EQ(0, cm_netAdapterInsertHt(b));
  ASSERT_EQ(0, cm_netAdapterInsertHt(&others[0]));
  ASSERT_EQ(0, cm_netAdapterInsertHt(&others[1]));
  log_.clear();
  EXPECT_EQ(CM_ERR_MALLOC_FAIL, cm_netAdapterInsertHt(&others[2]));
  EXPECT_EQ(1u, log_.count("Malloc pEidObjNode failed."));
  cm_msg_eidobj_ht_data_s *entry = cm_netAdapterFindHtByLsId(0, 392, 5, kLs);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(a, entry->pMsgObj);
  EXPECT_EQ(256u, entry->hash.uiKey1);
  EXPECT_EQ(2u, cm_netAdapterAddEidObjRefCount(entry));
  cm_netAdapterDelHt(a);
  EXPECT_EQ(1u, log_.count("msgObj ref count dec, now(1)"));
  EXPECT_EQ(entry, cm_netAdapterFindHtByLsId(0, 392, 5, kLs));
  cm_netAdapterDelHt(a);
  EXPECT_EQ(nullptr, cm_netAdapterFindHtByLsId(0, 392, 5, kLs));
  // The entry went back to its pool: a fifth object fits again.
  EXPECT_EQ(0, cm_netAdapterInsertHt(&others[2]));
  log_.clear();
  cm_netAdapterDelHt(a);
  EXPECT_EQ(1u, log_.count("find eid obj failed."));
  EXPECT_EQ(nullptr, cm_netAdapterFindHtByLsId(0, 392, 5, 0x1000000));
  EXPECT_EQ(1u, log_.count("make eid failed"));
  cm_netAdapterFinitHt();
  EXPECT_EQ(nullptr, cm_getEidobjMgr()->ht_eidobj.hash);
  // Every entry went back, whatever its count.
  ASSERT_EQ(0, cm_netAdapterCreateHt());
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(0, cm_netAdapterInsertHt(i < 3 ? &others[i] : a));
  cm_netAdapterFinitHt();
}

// A second-level process: the instance replaces the manager and each endpoint runs on reactor threads.
class SecondLevelTransport : public Transport {
 protected:
  void SetUp() override {
    second_level_ = true;
    Transport::SetUp();
  }
};

TEST_F(SecondLevelTransport, RequestsRunOnTheEndpointsReactor) {
  nrv_test::FakeCms fake;
  void *obj = Connected(fake, 25, 1);
  ASSERT_EQ(0, fake.PostRaw(static_cast<cm_msg_obj_s *>(obj)->obj.eid, "answer"));
  ASSERT_TRUE(rx_.Await(1));
  EXPECT_EQ("cm_ctrl", rx_.threads[0]);
}

TEST(SecondLevelStart, ANullInstanceFailsTheStart) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  // Another instance of this pid and LS id holds the place: the library gives no handle.
  tvuc_necessary_cfg cfg{1024, 64, 1, 0, 0, 1024, 1024, 0, 0};
  tvuc_instance_param inst{2048, 2048, 392, 31, 0, 0, 1};
  TvucMgr *other = tvuc_reg_instance(&cfg, nullptr, &inst);
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(-1, cm_norvaneTvucInit(31, true));
  EXPECT_EQ(0u, g_msgMgr.startFlag);
  EXPECT_EQ(1u, log.count("Init g_msgMgr.pCommMgr failed"));
  tvuc_all_fini(other);
  EXPECT_EQ(0, cm_norvaneTvucInit(31, true));
  EXPECT_EQ(0, cm_norvaneTvucFinit());
}

}  // namespace cm_transport_test
