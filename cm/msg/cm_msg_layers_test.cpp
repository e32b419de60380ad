// The messaging layers end to end against the fake CM endpoint over loop-back: sends, the receive
// queues, check functions and handlers under the big lock, heartbeats, version refusal, short frames,
// agent requests and their answers, scheduling checks, only-request mode and a restart.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cm_communicate.h"
#include "cm_msg_layer_test_util.h"
#include "common/cm_util.h"
#include "tvax_fake_clock.h"

namespace cm_msg_layers_test {

using cm_layer_test::Call;
using cm_layer_test::Calls;
using nrv_test::FakeCmHead;

constexpr u32 kLs = 7;

// Written on the thread that runs the check functions and read by the test's thread, hence atomic.
std::atomic<int> g_checks{0};
std::atomic<bool> g_check_in_lock{false};
// Notes the lock state before it counts, so a case that sees the new count also sees that call's
// state. g_check_in_lock keeps the latest call's answer.
s32 CountingCheck(u32, u32, u64, u64, u64 op, u64, tvuc_eid_t, u8) {
  g_check_in_lock = cm_test::holds_big_lock();
  ++g_checks;
  return op == CM_MSG_TYPE_CMC_REPORT_DROP ? -1 : 0;  // refuses 46
}

// A check function for command 29 that holds the normal receive queue's thread (and the big lock) on
// its first call until the case releases it.
class HeldCheck {
 public:
  // g_ is set before the row is registered, because Check is static and finds its object through
  // g_ on another thread. The row stays registered after this object is gone, so its flow
  // parameter has static storage.
  HeldCheck() {
    g_ = this;
    static cm_flow_ctrl_param_s open{0, CM_MSG_DROP_NEW, 0, 0};
    cm_msg_reg_handle_tbl(CM_MSG_TYPE_REPORT_ALARM, "held", Calls::Handler<29>, CM_MSG_CTRL, &open, cm_flow_ctrl_add,
                          &HeldCheck::Check);
  }
  // Release comes first so that a check still waiting can return. Check reads g_, so no command 29
  // may be on its way by now; the cases await the handler calls of those they posted before held
  // goes out of scope.
  ~HeldCheck() {
    Release();
    g_ = nullptr;
  }
  // False when no check function got in within kLimit.
  bool AwaitInside() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, cm_layer_test::kLimit, [&] { return inside_; });
  }
  // The flag stays set, so a second call, such as the destructor's after a case released it,
  // changes nothing.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      release_ = true;
    }
    cv_.notify_all();
  }

 private:
  // The first call reports itself inside and waits; inside_ stays true, so later calls pass
  // straight through. The wait gives up mu_ but not the big lock, which is what the cases need
  // held. The predicate covers a Release that comes before the wait.
  static s32 Check(u32, u32, u64, u64, u64, u64, tvuc_eid_t, u8) {
    std::unique_lock<std::mutex> lock(g_->mu_);
    if (!g_->inside_) {
      g_->inside_ = true;
      g_->cv_.notify_all();
      g_->cv_.wait(lock, [] { return g_->release_; });
    }
    // Zero accepts the message, so command 29 still reaches its recording handler once released.
    return 0;
  }
  static HeldCheck *g_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool inside_ = false;
  bool release_ = false;
};
HeldCheck *HeldCheck::g_ = nullptr;

// Fixture with the real layers as LS 7 on one side and the fake endpoint as LS 21 on the other,
// joined over loop-back. Handlers record into calls_, and the cases compare what arrived there, at
// the fake and in the log.
class Messaging : public ::testing::Test {
 protected:
  // Handlers are registered after the layers start and before the endpoint exists, so a block
  // cannot arrive there ahead of its row.
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    g_checks = 0;
    ASSERT_TRUE(layers_.Start(kLs, only_req_));
    Register();
    cm_ = layers_.RegCm(kLs, CM_MSG_SUB_MID_CM_CLIENT_OM);
    ASSERT_NE(nullptr, cm_);
    ASSERT_EQ(0, cm_netAapterSetSrcAddr(cm_, "127.0.0.1", TVUC_ADDR_CLIENT));
    ASSERT_TRUE(fake_.Start({0, 392, 0, 21, 0, true}));
  }
  // The layers stop first: that ends their threads' work and releases what is still queued, so a
  // count other than 0 in either record pool is a leak. Stop does nothing for a case that has
  // already stopped them.
  void TearDown() override {
    layers_.Stop();
    fake_.Stop();
    EXPECT_EQ(0, mem_.live(CM_MPOOL_cm_msg_sch_s));
    EXPECT_EQ(0, mem_.live(CM_MPOOL_cm_inner_msg_sch_s));
  }
  // Each handler's template number equals its row's command, so a recorded cmd tells which row
  // ran. 200, 201, 398 and 399 stand on both sides of the adapter prefix bounds. CountingCheck
  // sits on 55 and 46 alone, so g_checks does not count other traffic.
  virtual void Register() {
    static cm_msg_reg_info_s rows[] = {
        {CM_MSG_TYPE_PUBLISH_LS_VIEW, "pub", Calls::Handler<55>, CM_MSG_PUB, {1, CM_MSG_DROP_NEW, 500, 500},
         cm_flow_ctrl_add, CountingCheck},
        {CM_MSG_TYPE_CMC_REPORT_DROP, "drop", Calls::Handler<46>, CM_MSG_CTRL, {1, CM_MSG_DROP_NEW, 500, 500},
         cm_flow_ctrl_add, CountingCheck},
        {CM_MSG_TYPE_HB_EX_ACK, "hb ack", Calls::Handler<54>, CM_MSG_HB, {1, CM_MSG_DROP_NEW, 500, 500},
         cm_flow_ctrl_add, nullptr},
        {CM_MSG_TYPE_HB_EX, "hb", Calls::Handler<53>, CM_MSG_HB, {1, CM_MSG_DROP_NEW, 500, 500}, cm_flow_ctrl_add,
         nullptr},
        {MA_OM_CMC_GET_MDLS_VIEW, "prefixed", Calls::Handler<240>, CM_MSG_REQ, {1, CM_MSG_DROP_NEW, 500, 500},
         cm_flow_ctrl_add, nullptr},
        {CM_CMD_TYPE_QUERY_DS, "agent query", Calls::Handler<5>, CM_MSG_REQ, {1, CM_MSG_DROP_NEW, 500, 500},
         cm_flow_ctrl_add, nullptr},
        {MA_CMD_TYPE_START, "200", Calls::Handler<200>, CM_MSG_REQ, {0, CM_MSG_DROP_NEW, 0, 0}, cm_flow_ctrl_add,
         nullptr},
        {201, "201", Calls::Handler<201>, CM_MSG_REQ, {0, CM_MSG_DROP_NEW, 0, 0}, cm_flow_ctrl_add, nullptr},
        {398, "398", Calls::Handler<398>, CM_MSG_REQ, {0, CM_MSG_DROP_NEW, 0, 0}, cm_flow_ctrl_add, nullptr},
        {MA_CMD_TYPE_END, "399", Calls::Handler<399>, CM_MSG_REQ, {0, CM_MSG_DROP_NEW, 0, 0}, cm_flow_ctrl_add,
         nullptr},
        {CM_MSG_TYPE_REPORT_SYS, "ctrl", Calls::Handler<30>, CM_MSG_CTRL, {0, CM_MSG_DROP_NEW, 0, 0},
         cm_flow_ctrl_add, nullptr},
    };
    ASSERT_EQ(0, cm_regMsgHandleFn(rows, sizeof(rows) / sizeof(rows[0])));
  }
  // A first send from the CM endpoint to the fake: the fake's blocks to it go over that connection.
  void Connect() { ConnectTo(fake_, cm_); }
  // Waiting for the block proves that the connection stands before the fake posts over it. That
  // block stays at index 0 of the fake's list, so later cases wait for 2 blocks and read index 1.
  // A failed ASSERT here leaves this function but not the caller.
  static void ConnectTo(nrv_test::FakeCms &peer, void *from) {
    cm_msg_send_param_s p{};
    p.cmd_type = CM_MSG_TYPE_REPORT_SYS;
    p.dst_ls_id = 21;
    p.dst_mid = 392;
    p.dst_sub_mid = 0;
    snprintf(p.dstIp, sizeof(p.dstIp), "127.0.0.1:%u", peer.port());
    ASSERT_EQ(0, cm_msg_send(&p, CM_MSG_TYPE_NORMAL, from));
    ASSERT_TRUE(peer.WaitForBlocks(1));
  }
  // The length is what the header will claim, independent of the payload posted with it.
  FakeCmHead Head(u64 cmd, u32 length, u32 srcLsid = 21) {
    FakeCmHead h;
    h.opCode = cmd;
    h.length = length;
    h.srcLsid = srcLsid;
    return h;
  }
  int PostToCm(const FakeCmHead &h, const std::string &payload, size_t cut = 0) {
    return fake_.PostBlock(cm_layer_test::Layers::Eid(cm_), h, payload, "", 5, cut);
  }

  // Read by SetUp when it starts the layers, so a derived fixture sets it before calling the base.
  bool only_req_ = false;
  cm_test::FreshClock clock_;
  cm_layer_test::MsgMemory mem_;
  cm_test::CmLog log_;
  Calls calls_;
  // Declared after the memory, log and recorder: members are destroyed in reverse order, so the
  // layers stop while those still exist.
  cm_layer_test::Layers layers_;
  nrv_test::FakeCms fake_;
  void *cm_ = nullptr;
};

// Two sends by different calls: one is compared byte for byte with its header, both by the
// priority they arrived with, 7 for the heartbeat and 5 for the other.
TEST_F(Messaging, ASentBlockReachesTheFakeWithItsHeader) {
  cm_msg_set_send_info_fn([](u32, u32, u64 *s, u64 *n, u64 *a, u64 *v) {
    *s = 0x51;
    *n = 0x52;
    *a = 0x53;
    *v = 0;
  });
  char payload[] = "payload";
  cm_msg_send_param_s p{};
  p.pMsg_buf = payload;
  p.buf_len = 7;
  p.cmd_type = CM_MSG_TYPE_HB_EX;
  p.dst_ls_id = 21;
  p.dst_mid = 392;
  p.send_time = 0x99;
  snprintf(p.dstIp, sizeof(p.dstIp), "127.0.0.1:%u", fake_.port());
  ASSERT_EQ(0, cm_msg_send(&p, CM_MSG_TYPE_NORMAL, cm_));
  p.cmd_type = CM_MSG_TYPE_REPORT_SYS;
  ASSERT_EQ(0, cm_sendPostMsgComm(kLs, 21, CM_MSG_TYPE_REPORT_SYS, payload, 7, CM_MSG_TYPE_NORMAL, cm_, 0,
                                  CM_MSG_SUB_MID_SERVER));
  ASSERT_TRUE(fake_.WaitForBlocks(2));
  // Taken out once both blocks have arrived, so neither send can miss the provider.
  cm_msg_set_send_info_fn(nullptr);
  auto blocks = fake_.Blocks();
  // 72 + 7 bytes. Version is expected as 0 by leaving offset 8 alone. src_ls_id was left 0 in the
  // parameters, yet offset 64 must hold 7, the sending endpoint's own LS.
  cm_layer_test::Bytes want(79);
  want.Put(0, 4, 0x1a2b3c4d).Put(16, 8, 0x51).Put(24, 8, 0x52).Put(32, 8, 0x53).Put(40, 8, 53).Put(48, 4, 7);
  want.Put(56, 8, 0x99).Put(64, 4, kLs);
  for (int i = 0; i < 7; ++i) want.Put(72 + i, 1, static_cast<u8>(payload[i]));
  EXPECT_EQ(want.str(), blocks[0].data);
  EXPECT_EQ(7u, blocks[0].prio);  // a heartbeat command
  EXPECT_EQ(5u, blocks[1].prio);
  EXPECT_EQ(30u, blocks[1].head().opCode);
  EXPECT_EQ(0u, blocks[1].head().send_time);
}

// Follows blocks from the wire through the check function to the handler, then sends one the check
// refuses and one with a foreign magic.
TEST_F(Messaging, ABlockFromTheFakeIsCheckedAndHandledUnderTheBigLock) {
  Connect();
  ASSERT_EQ(0, PostToCm(Head(CM_MSG_TYPE_PUBLISH_LS_VIEW, 3, 33), "abc"));
  FakeCmHead forwarded = Head(CM_MSG_TYPE_PUBLISH_LS_VIEW, 1, 44);
  forwarded.flags = 1;  // isDstLsidValid: the source LS is the header's
  forwarded.dstLsid = 99;
  ASSERT_EQ(0, PostToCm(forwarded, "x"));
  ASSERT_TRUE(calls_.Await(2));
  auto all = calls_.All();
  EXPECT_EQ("abc", all[0].payload);
  EXPECT_TRUE(all[0].in_big_lock);
  // The thread's name is its manager's: the handler runs on the thread of the CM_MSG_PUB row's
  // manager, not on the receiving one.
  EXPECT_EQ("CM_MSG_PUB", all[0].thread);
  EXPECT_EQ(33u, all[0].ctx.srcLsid);
  EXPECT_EQ(0u, all[0].ctx.dstLsid);
  EXPECT_EQ(fake_.eid(), all[0].ctx.commCtx.srcEid);
  EXPECT_EQ(0u, all[0].ctx.commCtx.requestId);
  EXPECT_EQ(99u, all[1].ctx.dstLsid);
  EXPECT_EQ(2, g_checks.load());
  EXPECT_TRUE(g_check_in_lock);
  // A refused check drops the message; a magic that is not ours is not looked at.
  FakeCmHead odd = Head(CM_MSG_TYPE_CMC_REPORT_DROP, 0);
  ASSERT_EQ(0, PostToCm(odd, ""));
  odd = Head(CM_MSG_TYPE_PUBLISH_LS_VIEW, 1);
  odd.magic = 0xdeadbeef;
  ASSERT_EQ(0, PostToCm(odd, "m"));
  // The block with the odd magic doubles as the marker behind the refused one: it becomes the
  // third recorded call, and a count of 2 + 2 = 4 shows that both went through the check.
  ASSERT_TRUE(calls_.Await(3));
  EXPECT_EQ(55u, calls_.All()[2].cmd);
  EXPECT_EQ(4, g_checks.load());
}

TEST_F(Messaging, HeartbeatsHaveTheirOwnQueueAndTheAckNoBigLock) {
  Connect();
  // The receive stage counts each heartbeat acknowledgement in its scheduling statistic, nothing else.
  CM_SCHED_STAT_S &ackStat = g_cm_schedStat[CM_SCHED_STAT_MSG_HB_ACK];
  // Cleared so that a value other than 0 can come from this case alone; it must still be 0 after
  // the ordinary command 29.
  ackStat.lastTime = 0;
  // The normal queue's thread is held inside a check function, holding the big lock.
  HeldCheck held;
  ASSERT_EQ(0, PostToCm(Head(CM_MSG_TYPE_REPORT_ALARM, 0), ""));
  ASSERT_TRUE(held.AwaitInside());
  EXPECT_EQ(0u, ackStat.lastTime);
  // The acknowledgement has to arrive while the normal queue's thread stands still with the big
  // lock held. If it shared that queue or took that lock, the Await below would run into its
  // limit.
  ASSERT_EQ(0, PostToCm(Head(CM_MSG_TYPE_HB_EX_ACK, 2), "ok"));
  ASSERT_TRUE(calls_.Await(1));
  EXPECT_NE(0u, ackStat.lastTime);
  const Call ack = calls_.All()[0];
  EXPECT_EQ(54u, ack.cmd);
  EXPECT_FALSE(ack.in_big_lock);
  EXPECT_EQ("CM_MSG_HB", ack.thread);
  held.Release();
  // The held message comes second although it was posted first.
  ASSERT_TRUE(calls_.Await(2));
  EXPECT_EQ(29u, calls_.All()[1].cmd);
  for (u64 cmd : {53ull, 54ull, 62ull, 63ull, 76ull, 77ull, 132ull}) EXPECT_EQ(CM_MSG_Q_TYPE_HB, CmDeliverMsgToQueue(cmd));
  EXPECT_EQ(CM_MSG_Q_TYPE_PTVIEW, CmDeliverMsgToQueue(294));
  EXPECT_EQ(CM_MSG_Q_TYPE_NORMAL, CmDeliverMsgToQueue(55));
}

// The software version is 0, so a header with version 1 is newer and must be answered with command
// 98 instead of being handled.
TEST_F(Messaging, VersionOneIsRefusedAndTheFakeGets98) {
  Connect();
  FakeCmHead newer = Head(CM_MSG_TYPE_PUBLISH_LS_VIEW, 1);
  newer.version = 1;
  ASSERT_EQ(0, PostToCm(newer, "v"));
  // Block 0 is the one Connect sent; the notice is block 1.
  ASSERT_TRUE(fake_.WaitForBlocks(2));
  const nrv_test::FakeCmsBlock notice = fake_.Blocks()[1];
  EXPECT_EQ(98u, notice.head().opCode);
  EXPECT_EQ(0u, notice.head().length);
  EXPECT_EQ(72u, notice.data.size());
  // The notice leaves from the endpoint the refused block came in by, under its LS and EID.
  EXPECT_EQ(kLs, notice.head().srcLsid);
  EXPECT_EQ(cm_layer_test::Layers::Eid(cm_), notice.src_eid);
  // The refusal's last line follows the notice: await it.
  EXPECT_TRUE(cm_layer_test::AwaitTrue([&] { return log_.count("version incompatible.") >= 1; }));
  EXPECT_EQ(1u, log_.count("Msg version(1) greater than software version(0), cmd_type(55)"));
  EXPECT_EQ(1u, log_.count("version incompatible."));
  // Version 0 goes through.
  ASSERT_EQ(0, PostToCm(Head(CM_MSG_TYPE_PUBLISH_LS_VIEW, 1), "w"));
  // The first call recorded at all is "w", so "v" did not reach the handler before it.
  ASSERT_TRUE(calls_.Await(1));
  EXPECT_EQ("w", calls_.All()[0].payload);
}

TEST_F(Messaging, ShortFramesAndPrefixesAreDroppedWithTheirLines) {
  Connect();
  // The marker must belong to the same manager as the block under test, since order holds within
  // one manager's queue: 55 for CM_MSG_PUB, 200 for the prefixed 240 in CM_MSG_REQ.
  struct Case {
    const char *name;
    std::string bytes;  // the whole block as the fake sends it
    const char *line;   // the drop's line, or null: handled
    std::string got;
    u64 marker;  // a command of the same manager, queued behind it
  };
  // Announced length and real payload are given apart, so they can disagree: length 10 with 9
  // bytes makes 81 bytes where 82 are needed.
  auto block = [&](u64 cmd, u32 length, const std::string &payload) {
    FakeCmHead h = Head(cmd, length);
    return std::string(reinterpret_cast<char *>(&h), sizeof(h)) + payload;
  };
  // The request id at 0 and buf_len at 12; bytes 8 to 11 stay zero. Of 20 payload bytes 4 remain
  // behind the prefix, so buf_len 4 fits and 5 does not.
  auto prefix = [](u64 req, u32 buf_len) {
    std::string p(16, '\0');
    memcpy(p.data(), &req, 8);
    memcpy(p.data() + 12, &buf_len, 4);
    return p;
  };
  const Case cases[] = {
      {"40 bytes", std::string(40, 'x'), "Receive msg len(40) less than the msg head len(72).", "", 55},
      {"one byte short", block(55, 10, std::string(9, 'y')), "pMsg buf len(81) less than pMsg head len(10)", "", 55},
      {"exact", block(55, 10, std::string(10, 'z')), nullptr, std::string(10, 'z'), 55},
      {"command 500", block(500, 0, ""), "get checkFn failed, cmd_type=500.", "", 55},
      {"prefix under 16", block(240, 8, std::string(8, 'p')), "Adapter prefix of cmd_type(240)", "", 200},
      {"prefix past the payload", block(240, 20, prefix(5, 5) + "abcd"), "Adapter prefix of cmd_type(240)", "", 200},
      {"prefix that fits", block(240, 20, prefix(5, 4) + "abcd"), nullptr, "abcd", 200},
  };
  size_t handled = 0;
  for (const Case &c : cases) {
    log_.clear();
    ASSERT_EQ(0, fake_.PostRaw(cm_layer_test::Layers::Eid(cm_), c.bytes)) << c.name;
    // A marker behind it on the same road shows it was dealt with.
    ASSERT_EQ(0, PostToCm(Head(c.marker, 1), "m")) << c.name;
    // A running total: a dropped block adds its marker's call, a handled one adds its own and the
    // marker's. It ends at 9, so the block under test is at handled - 2 and its marker at handled
    // - 1.
    handled += c.line == nullptr ? 2 : 1;
    ASSERT_TRUE(calls_.Await(handled)) << c.name;
    auto all = calls_.All();
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log_.count(c.line)) << c.name;
    } else {
      EXPECT_EQ(c.got, all[handled - 2].payload) << c.name;
    }
    EXPECT_EQ("m", all[handled - 1].payload) << c.name;
  }
  EXPECT_EQ(5u, calls_.All()[handled - 2].ctx.commCtx.requestId);  // the prefix's request id
}

// Requests go in with an agent header and record, reach the handler of the mapped command, and the
// answer must return to the request it belongs to.
TEST_F(Messaging, AgentRequestsAreConvertedHandledAndAnswered) {
  void *uvo = layers_.RegUvo(kLs);
  ASSERT_NE(nullptr, uvo);
  const u64 to = cm_layer_test::Layers::Eid(uvo);
  const std::string url = cm_layer_test::Layers::Url(uvo);
  // The hook runs on the handler's thread after the call is recorded. It sends back the first 84
  // payload bytes, the agent header, so the serial id makes the round trip.
  calls_.Hook([](const Call &c) {
    if (c.cmd != CM_CMD_TYPE_QUERY_DS) return;
    std::string answer = c.payload.substr(0, 84) + "answer";
    EXPECT_EQ(0, cm_msg_send_to_uvo(c.ctx.commCtx.srcEid, c.ctx.commCtx.requestId, answer.data(),
                                    static_cast<u32>(answer.size())));
  });
  // The record with "abc" is 8 + 3 = 11 bytes and the message 84 + 11 = 95. A recordLen of 12
  // needs 96 and is refused; 0xFFFFFFB0 would wrap to 4 in a 32-bit sum. Zero is accepted, since
  // the opcode is there all the same.
  struct Case {
    const char *name;
    u32 recordLen;  // the header's
    std::string record;
    const char *line;
  } cases[] = {
      {"good", 11, nrv_test::FakeCms::AgentRecord(0xE00000003ull, "abc"), nullptr},
      {"empty record", 0, nrv_test::FakeCms::AgentRecord(0xE00000003ull, ""), nullptr},
      {"unknown opcode", 8, nrv_test::FakeCms::AgentRecord(0xE00000007ull, ""), "Invalid uvo opcode="},
      {"recordLen past the data", 12, nrv_test::FakeCms::AgentRecord(0xE00000003ull, "abc"),
       "Invalid uvo msg len=95"},
      {"recordLen wrapping", 0xFFFFFFB0u, nrv_test::FakeCms::AgentRecord(0xE00000003ull, "abc"),
       "Invalid uvo msg len=95"},
  };
  size_t answers = 0;  // answers and time-outs the fake should have by now
  size_t handled = 0;
  for (const Case &c : cases) {
    log_.clear();
    nrv_test::FakeAgentHead head;
    head.serialId = 0x4242;
    head.recordLen = c.recordLen;
    // A refused request gets no answer, so it has a time-out of 1 and the case does not wait long
    // for it.
    ASSERT_EQ(0, fake_.SendAgentRequest(to, url, head, c.record, c.line == nullptr ? 20000 : 1)) << c.name;
    if (c.line != nullptr) {
      // The next good request on the same road shows the bad one was dealt with.
      head.recordLen = 11;
      ASSERT_EQ(0, fake_.SendAgentRequest(to, url, head, nrv_test::FakeCms::AgentRecord(0xE00000003ull, "abc")));
    }
    // One handler call per round either way: the good request itself, or the one sent behind the
    // bad.
    ++handled;
    ASSERT_TRUE(calls_.Await(handled)) << c.name;
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log_.count(c.line)) << c.name;
    }
    const Call call = calls_.All()[handled - 1];
    if (c.line == nullptr) {
      // The handler gets the agent header and recordLen bytes: 95 for the good case, 84 for the
      // empty record, although its opcode bytes did arrive.
      EXPECT_EQ(84u + c.recordLen, call.payload.size()) << c.name;
      EXPECT_EQ(c.record.substr(0, c.recordLen), call.payload.substr(84)) << c.name;
    }
    EXPECT_EQ(0u, call.ctx.srcLsid);  // the converted header leaves no leftovers
    EXPECT_NE(0u, call.ctx.commCtx.requestId);
    // A refused round yields two results, its time-out and the answer to the request behind it;
    // over the five rounds the total goes 1, 2, 4, 6, 8.
    answers += c.line != nullptr ? 2 : 1;
    ASSERT_TRUE(fake_.WaitForAnswers(answers)) << c.name;
  }
  for (const auto &a : fake_.Answers()) {
    if (a.result != 0) continue;  // the refused requests' time-outs
    EXPECT_EQ(84u + 6, a.data.size());
    EXPECT_EQ("answer", a.data.substr(84));
    NRV_DR_MSG_H h;
    memcpy(&h, a.data.data(), sizeof(h));
    EXPECT_EQ(0x4242u, h.serialId);
  }
}

TEST_F(Messaging, ScheduleChecks) {
  // 320 waits at most 6 s in its manager's queue.
  for (const auto &[waited, valid] : std::vector<std::pair<u64, s32>>{{6000000, 1}, {6000001, 0}}) {
    void *mem = nullptr;
    cm_inner_msg_malloc_sch(&mem);
    auto *r = static_cast<cm_msg_sch_s *>(mem);
    r->isThreadMsg = 1;
    r->cmd_type = MA_CMD_TYPE_SUBSCRIBE_MD;
    r->pMsg = alloc_msg_block(MA_CMD_TYPE_SUBSCRIBE_MD, 72);
    r->recvMsgTime = cm_get_cur_time() - waited;
    log_.clear();
    EXPECT_EQ(valid, cm_msgSchIsValid(r)) << waited;
    // An accepted record is still the caller's to release. A refused one is not released here, and
    // TearDown expects none left.
    if (valid == 1) {
      cm_msg_release_sch(r);
    } else {
      EXPECT_EQ(1u, log_.count("sched cm_msg(320) from queue too late, interval=6000001 us, drop msg."));
    }
  }
  EXPECT_EQ(0, cm_msgSchIsValid(nullptr));
  // Slow handlers by band.
  cm_msg_head_s head{};
  head.opCode = 55;
  // Exactly 500000 us is not yet slow. Above it each time gives one line, however many bands it
  // has passed.
  for (const auto &[used, lines] : std::vector<std::pair<u64, size_t>>{
           {500000, 0}, {500001, 1}, {1000001, 1}, {2000001, 1}, {4000001, 1}}) {
    log_.clear();
    cm_print_schedule_log(&head, 1000, 1000 + used);
    EXPECT_EQ(lines, log_.count("Handle MSG:{cmd_type=55, session_id=0x0, snd_no=0x0, ack_no=0x0}, used " +
                                std::to_string(used) + " us."))
        << used;
  }
  // In-process messages: no identity, version or length check; the prefix from 201 to 398 only.
  std::string payload = std::string(16, '\0') + "rest";
  // buf_len 2 of the 4 bytes behind the prefix: 201 and 398 must hand on "re", while 200 and 399
  // hand on all 20 bytes, prefix included. The four rows share one manager, so the calls come in
  // sending order.
  const u32 inner_len = 2;
  memcpy(payload.data() + 12, &inner_len, 4);
  for (u32 cmd : {200u, 201u, 398u, 399u}) {
    ASSERT_EQ(0, cm_msg_send_to_thread(cmd, payload.data(), static_cast<u32>(payload.size()))) << cmd;
  }
  ASSERT_TRUE(calls_.Await(4));
  auto all = calls_.All();
  EXPECT_EQ(payload, all[0].payload);
  EXPECT_EQ("re", all[1].payload);
  EXPECT_EQ("re", all[2].payload);
  EXPECT_EQ(payload, all[3].payload);
  EXPECT_EQ(0u, all[0].ctx.commCtx.srcEid);
  EXPECT_EQ(0u, all[0].ctx.commCtx.requestId);
}

// Everything set up by the first start has to be torn down well enough for a second one: handlers,
// endpoint and fake are all made anew, and a block must get through again.
TEST_F(Messaging, StopAndStartAgainInOneProcess) {
  Connect();
  layers_.Stop();
  fake_.Stop();
  ASSERT_TRUE(layers_.Start(kLs));
  Register();
  cm_ = layers_.RegCm(kLs, CM_MSG_SUB_MID_CM_CLIENT_OM);
  ASSERT_EQ(0, cm_netAapterSetSrcAddr(cm_, "127.0.0.1", TVUC_ADDR_CLIENT));
  nrv_test::FakeCms again;
  ASSERT_TRUE(again.Start({0, 392, 0, 21, 0, true}));
  // Needed because a failed ASSERT inside ConnectTo would otherwise let this case run on.
  ASSERT_NO_FATAL_FAILURE(ConnectTo(again, cm_));
  ASSERT_EQ(0, again.PostBlock(cm_layer_test::Layers::Eid(cm_), Head(CM_MSG_TYPE_PUBLISH_LS_VIEW, 2), "ok"));
  ASSERT_TRUE(calls_.Await(1));
  EXPECT_EQ("ok", calls_.All()[0].payload);
  // Stopped here because TearDown knows fake_ and not this second fake; the layers go first, as
  // there.
  layers_.Stop();
  again.Stop();
}

// The source LS a check function and a schedule record see.
std::atomic<u32> g_checked_src{0};
std::atomic<u32> g_queued_src{0};
s32 RecordSrc(u32 src, u32, u64, u64, u64, u64, tvuc_eid_t, u8) {
  g_checked_src = src;
  return 0;
}
// Still passes the record on to cm_flow_ctrl_add; without that it would not be queued and the
// handler would not run.
void QueueRecordingSrc(void *param, cm_msg_sch_s *record) {
  g_queued_src = record->src_lsid;
  cm_flow_ctrl_add(param, record);
}

TEST_F(Messaging, AHeartbeatIsCheckedWithItsHeadersLsAndQueuedWithItsSenders) {
  // The row is changed in place before Connect, while no heartbeat is under way.
  cm_msg_dispatch_s &row = g_cm_msg_dispatch_tbl[CM_MSG_TYPE_HB_EX];
  row.checkFn = RecordSrc;
  row.flow_fn = QueueRecordingSrc;
  Connect();
  ASSERT_EQ(0, PostToCm(Head(CM_MSG_TYPE_HB_EX, 0, 44), ""));
  // Checking and queueing come before the handler, so both values are set once its call is
  // recorded.
  ASSERT_TRUE(calls_.Await(1));
  EXPECT_EQ(44u, g_checked_src.load());  // the header's, always, for 53
  EXPECT_EQ(21u, g_queued_src.load());   // the sender's endpoint, without isDstLsidValid
  FakeCmHead forwarded = Head(CM_MSG_TYPE_HB_EX, 0, 45);
  // With isDstLsidValid set, the queued record takes the header's LS as well: 45 in both places
  // instead of 44 and 21.
  forwarded.flags = 1;
  ASSERT_EQ(0, PostToCm(forwarded, ""));
  ASSERT_TRUE(calls_.Await(2));
  EXPECT_EQ(45u, g_checked_src.load());
  EXPECT_EQ(45u, g_queued_src.load());
}

TEST_F(Messaging, AFullReceiveQueueRefusesTheNext) {
  // An endpoint whose receive classes hold more than a queue: the queue is the limit, not the memory.
  void *cmc = layers_.RegCm(kLs + 1, CM_MSG_SUB_MID_CM_CLIENT);
  ASSERT_EQ(0, cm_netAapterSetSrcAddr(cmc, "127.0.0.1", TVUC_ADDR_CLIENT));
  ASSERT_NO_FATAL_FAILURE(ConnectTo(fake_, cmc));
  // The normal queue's thread is held in a check function.
  HeldCheck held;
  const u64 to = cm_layer_test::Layers::Eid(cmc);
  ASSERT_EQ(0, fake_.PostBlock(to, Head(CM_MSG_TYPE_REPORT_ALARM, 0), ""));
  ASSERT_TRUE(held.AwaitInside());
  log_.clear();
  // The held message has already left the queue, so 2048 of these fill it and the last one is
  // refused.
  for (int i = 0; i < 2049; ++i) ASSERT_EQ(0, fake_.PostBlock(to, Head(CM_MSG_TYPE_REPORT_ALARM, 0), ""));
  // The refusal writes its two lines one after the other: await the second.
  EXPECT_TRUE(cm_layer_test::AwaitTrue([&] { return log_.count("CM: put pMsgBlock into queue failed") >= 1; }));
  EXPECT_EQ(1u, log_.count("CM: put msg to queue[0] failed."));
  EXPECT_EQ(1u, log_.count("CM: put pMsgBlock into queue failed"));
  held.Release();
  ASSERT_TRUE(calls_.Await(2049));  // the held one and the 2048 the queue took
}

// Only-request mode: only CM_MSG_REQ has a thread; what waits elsewhere goes at the managers' end.
class OnlyRequest : public Messaging {
 protected:
  // The flag must be set before the base class starts the layers with it.
  void SetUp() override {
    only_req_ = true;
    Messaging::SetUp();
  }
};

// A command 30 for CM_MSG_CTRL has no thread to take it and stays counted in that manager, while
// the 200 sent after it is handled. One live in-process record is left, the waiting one.
TEST_F(OnlyRequest, OnlyTheRequestManagerRuns) {
  char p[] = "x";
  ASSERT_EQ(0, cm_msg_send_to_thread(CM_MSG_TYPE_REPORT_SYS, p, 1));  // CM_MSG_CTRL: waits
  ASSERT_EQ(0, cm_msg_send_to_thread(MA_CMD_TYPE_START, p, 1));       // CM_MSG_REQ: handled
  ASSERT_TRUE(calls_.Await(1));
  EXPECT_EQ(200u, calls_.All()[0].cmd);
  EXPECT_EQ("CM_MSG_REQ", calls_.All()[0].thread);
  EXPECT_EQ(1u, get_cm_msg_mgr(CM_MSG_CTRL)->msg_count);
  // The handled record is released after its handler returns; the waiting one stays.
  EXPECT_TRUE(cm_layer_test::AwaitTrue([&] { return mem_.live(CM_MPOOL_cm_inner_msg_sch_s) == 1; }));
  // TearDown checks that the finalised managers released it.
}

}  // namespace cm_msg_layers_test
