// Sends without the network: the delay monitor on the fake clock, timed responses, the in-process block
// pools, routes and the forward switch.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "cm_communicate.h"
#include "cm_msg_layer_test_util.h"
#include "common/cm_thread.h"
#include "tvax_fake_clock.h"

namespace cm_msg_send_test {

using namespace std::chrono_literals;

// The timer manager on a clock that stands still until the case moves it.
class DelayMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    cm_clearMsgDelayMonitor();
    ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
    ASSERT_TRUE(clock_.wait_sleepers(1));
  }
  void TearDown() override {
    clock_.run_free();
    EXPECT_EQ(0, cm_timer_exit());
  }
  // A completion of a send posted latency_us ago, between LS 3 and LS 9.
  void Complete(s32 result, u64 latency_us) {
    tvuc_msg_param_s p{};
    tvuc_eid_make(0, 392, 5, 3, &p.sendEid);
    tvuc_eid_make(0, 392, 0, 9, &p.recvEid);
    const u64 posted = cm_get_cur_time() - latency_us;
    EXPECT_EQ(0, cm_msg_send_cb(result, &p, reinterpret_cast<void *>(static_cast<uintptr_t>(posted))));
  }
  bool AwaitLines(const std::string &part, size_t n) {
    return cm_layer_test::AwaitTrue([&] { return log_.count(part) >= n; });
  }
  tvax_test::FakeClock clock_{cm_test::fresh_clock_start_ns()};
  cm_test::CmMemory mem_;
  cm_test::CmLog log_;
};

TEST_F(DelayMonitor, OneWarningPerWindowNamingTheSlowest) {
  Complete(0, 499999);  // not slow
  EXPECT_EQ(0, g_cmMsgDelayMonitor.valid);
  Complete(0, 600000);
  Complete(0, 900000);
  Complete(0, 700000);
  EXPECT_EQ(1, g_cmMsgDelayMonitor.valid);
  EXPECT_EQ(900000u, g_cmMsgDelayMonitor.intvalTime);
  EXPECT_EQ(3u, g_cmMsgDelayMonitor.sendLsid);
  EXPECT_EQ(9u, g_cmMsgDelayMonitor.recvLsid);
  clock_.advance_us(3100000);  // past the 3 s window on the timer's 100 ms grid
  ASSERT_TRUE(AwaitLines("CM: recv msg by tvuc too late (900000)us", 1));
  EXPECT_EQ(1u, log_.count("too late"));
  EXPECT_EQ(1u, log_.count("sendLsid=3, recvLsid=9"));
  ASSERT_TRUE(clock_.wait_sleepers(1));
  EXPECT_EQ(0, g_cmMsgDelayMonitor.valid);
  EXPECT_EQ(0xFFFFFFFFu, g_cmMsgDelayMonitor.sendLsid);
  // The next slow send opens a new window.
  Complete(0, 650000);
  EXPECT_EQ(1, g_cmMsgDelayMonitor.valid);
  clock_.advance_us(3100000);  // past the 3 s window on the timer's 100 ms grid
  ASSERT_TRUE(AwaitLines("too late (650000)us", 1));
}

TEST_F(DelayMonitor, AFailedSendIsLoggedOnly) {
  Complete(-5, 2000000);
  EXPECT_EQ(1u, log_.count("send msg failed: ret=-5"));
  EXPECT_EQ(0, g_cmMsgDelayMonitor.valid);
  cm_updateMsgDelayMonitor(nullptr, 1, 1, 1);
  EXPECT_EQ(1u, log_.count("input param null."));
}

// A message object whose post to a context returns at once, for timing the response forms alone.
s32 PostReturns(CM_MSG_SEND_PARAM_S *, void *, cm_msg_obj_s *) { return 0; }
const cm_msg_obj_ops_s kQuietOps = {nullptr, PostReturns, nullptr, nullptr, nullptr, nullptr};

TEST(TimedResponses, SlowLinesAndTheAverage) {
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  cm_test::DebugLevel debug;
  cm_test::CmLog log;
  cm_msg_obj_s obj{};
  obj.obj_ops = &kQuietOps;
  g_send_stat = {};
  const u64 t = clock.now_ns();
  clock.push_readings({t, t + 150000000ull});
  EXPECT_EQ(0, cm_msg_send_rsp_with_stat(1, 55, nullptr, 0, nullptr, &obj, "caller", 42));
  EXPECT_EQ(1u, log.count("SEND_MSG:caller, 42, time=150000 us."));
  clock.push_readings({t + 200000000ull, t + 300000000ull});
  EXPECT_EQ(0, cm_msg_send_rsp_with_stat(1, 55, nullptr, 0, nullptr, &obj, "caller", 43));
  EXPECT_EQ(0u, log.count("caller, 43"));  // 100000 us exactly is not slow
  EXPECT_EQ(2u, g_send_stat.count);
  EXPECT_EQ(250000u, g_send_stat.consumTime);
  // The 100000th timed response writes the average and starts a new one.
  g_send_stat.count = 99998;
  g_send_stat.consumTime = 99998ull * 10;
  clock.push_readings({t + 400000000ull, t + 400010000ull});
  EXPECT_EQ(0, cm_msg_send_rsp_with_stat(1, 55, nullptr, 0, nullptr, &obj, "caller", 44));
  EXPECT_EQ(0u, log.count("SEND_MSG:avg"));
  clock.push_readings({t + 500000000ull, t + 500010000ull});
  EXPECT_EQ(0, cm_msg_send_rsp_with_stat(1, 55, nullptr, 0, nullptr, &obj, "caller", 45));
  EXPECT_EQ(1u, log.count("SEND_MSG:avg=10"));
  EXPECT_EQ(0u, g_send_stat.count);
  clock.push_readings({t + 600000000ull, t + 600020000ull});
  CM_MSG_HANDLE_CTX_S ctx{};
  EXPECT_EQ(0, cm_msg_send_rsp_with_stat_with_ctx(&ctx, 55, nullptr, 0, nullptr, &obj, "caller", 46));
  EXPECT_EQ(1u, g_send_stat.count);
  EXPECT_EQ(20u, g_send_stat.consumTime);
}

// What the quiet object was asked to post.
CM_MSG_SEND_PARAM_S g_posted;
CM_ADAPTER_MSG_CONTEX_S g_posted_to;
s32 PostRecords(CM_MSG_SEND_PARAM_S *p, void *ctx, cm_msg_obj_s *) {
  g_posted = *p;
  g_posted_to = *static_cast<CM_ADAPTER_MSG_CONTEX_S *>(ctx);
  return 0;
}
const cm_msg_obj_ops_s kRecordingOps = {nullptr, PostRecords, nullptr, nullptr, nullptr, nullptr};

TEST(Responses, AddressedByTheHandlerContext) {
  cm_msg_obj_s obj{};
  obj.obj_ops = &kRecordingOps;
  CM_MSG_HANDLE_CTX_S ctx{};
  ctx.srcLsid = 11;
  ctx.dstLsid = 12;
  ctx.commCtx = {0xABC, 777, 3};
  char buf[] = "rsp";
  ASSERT_EQ(0, cm_msg_send_rsp_with_ctx(&ctx, 199, buf, 3, nullptr, &obj));
  EXPECT_EQ(0xABCu, g_posted_to.eid);
  EXPECT_EQ(0u, g_posted_to.reqId);  // the context's request id is not used
  EXPECT_EQ(3u, g_posted_to.nodeId);
  EXPECT_EQ(11u, g_posted.ls_id);
  EXPECT_EQ(12u, g_posted.srcLsid);
  EXPECT_EQ(75u, g_posted.buf_len);
  EXPECT_EQ(&cm_msg_send_rsp_fill_block, g_posted.pfill_block_func);
  EXPECT_EQ(&cm_msg_send_cb, g_posted.pCb);
  u64 eid = 0;
  tvuc_eid_make(0, 395, 1, 44, &eid);
  ASSERT_EQ(0, cm_msg_send_rsp(eid, 199, buf, 3, nullptr, &obj));
  EXPECT_EQ(eid, g_posted_to.eid);
  EXPECT_EQ(44u, g_posted.ls_id);
  cm_msg_send_param_s p = cm_fill_msg_send_param(eid, 199, buf, 3);
  EXPECT_EQ(44u, p.dst_ls_id);
  EXPECT_EQ(395u, p.dst_mid);
  EXPECT_EQ(1u, p.dst_sub_mid);
}

TEST(Routes, TheForwardSwitch) {
  cmc_set_forward_switch(false);
  cmc_set_forward_lsid(50);
  cm_route_s r = cmc_route_get(9);
  EXPECT_EQ(9u, r.forward_ls_id);
  EXPECT_EQ(0u, r.forward_times);
  cmc_set_forward_switch(true);
  r = cmc_route_get(9);
  EXPECT_EQ(50u, r.forward_ls_id);
  EXPECT_EQ(1u, r.forward_times);
  EXPECT_EQ(0u, cmc_route_get(50).forward_times);
  EXPECT_TRUE(cm_check_can_forward(0, 1));
  EXPECT_TRUE(cm_check_can_forward(0, 2));
  EXPECT_FALSE(cm_check_can_forward(0, 0));

  cm_msg_obj_s obj{};
  obj.obj_ops = &kRecordingOps;
  cm_msg_send_param_s p{};
  p.cmd_type = 240;
  p.dst_ls_id = 9;
  p.dst_mid = 392;
  p.dst_sub_mid = 1;
  snprintf(p.dstIp, sizeof(p.dstIp), "127.0.0.1:6");
  // Without route functions: straight to the destination.
  cm_reg_get_route_func(nullptr, nullptr);
  ASSERT_EQ(0, cm_send_forward_msg(&p, CM_MSG_TYPE_NORMAL, &obj));
  EXPECT_EQ(9u, tvuc_get_serviceid_from_eid(g_posted_to.eid));
  EXPECT_EQ(0u, g_posted.isForwardMsg);
  EXPECT_EQ(&cm_forward_msg_fill_block, g_posted.pfill_block_func);
  // With them and the switch on: through the forward CM server, the caller's address emptied.
  cm_reg_get_route_func(cmc_route_get, cm_check_can_forward);
  ASSERT_EQ(0, cm_send_forward_msg(&p, CM_MSG_TYPE_NORMAL, &obj));
  EXPECT_EQ(50u, tvuc_get_serviceid_from_eid(g_posted_to.eid));
  EXPECT_EQ(0u, tvuc_get_subpid_from_eid(g_posted_to.eid));
  EXPECT_EQ(392u, tvuc_get_pid_from_eid(g_posted_to.eid));
  EXPECT_EQ(1u, g_posted.isForwardMsg);
  EXPECT_EQ(9u, g_posted.ls_id);  // the header keeps the destination the caller addressed
  EXPECT_STREQ("", g_posted.dstIp);
  EXPECT_STREQ("", p.dstIp);
  cm_reg_get_route_func(nullptr, nullptr);
  cmc_set_forward_switch(false);
  cmc_set_forward_lsid(0xFFFFFFFFu);
}

// In-process blocks: from their command's pool, or LV memory with a line.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    ASSERT_EQ(0, cm_msg_mgr_global_init());
  }
  void TearDown() override { cm_msg_mgr_global_fini(); }
  cm_test::FreshClock clock_;
  cm_layer_test::MsgMemory mem_;
  cm_test::CmLog log_;
};

void Nop(char *, u32, CM_MSG_HANDLE_CTX_S *) {}

TEST_F(InProcess, PoolTableAndBlocks) {
  const u32 pools[][2] = {{56, 46}, {25, 47}, {26, 80}, {55, 48}, {27, 49}, {22, 50}, {23, 50}, {24, 50},
                          {64, 51}, {70, 58}, {69, 73}, {65, 52}, {66, 52}, {85, 53}, {57, 54}, {45, 54},
                          {72, 75}, {73, 78}, {130, 81}, {180, 82}, {181, 83}, {182, 84}, {183, 85}};
  for (const auto &row : pools) EXPECT_EQ(row[1], get_poolId_by_cmdType(row[0])) << row[0];
  EXPECT_EQ(0xFFFFFFFFu, get_poolId_by_cmdType(CM_MSG_TYPE_HB_EX));

  CM_INNER_MSG_INFO_S rows[] = {{CM_MSG_TYPE_ZK_CB, "zk cb", Nop, cm_mergeDuplicateMsg, CM_MSG_INNER},
                                {CM_MSG_TYPE_HB_EX, "hb", Nop, cm_mergeDuplicateMsg, CM_MSG_INNER}};
  ASSERT_EQ(0, cm_regInnerMsg(rows, 2));
  char payload[] = "zk";
  ASSERT_EQ(0, cm_msg_send_to_thread(CM_MSG_TYPE_ZK_CB, payload, 2));
  EXPECT_EQ(1, mem_.live(CM_MPOOL_cm_syn_op_queue_zk_cb_msg_event_t));
  EXPECT_EQ(0u, log_.count("should not be lv mem"));
  ASSERT_EQ(0, cm_msg_send_to_thread(CM_MSG_TYPE_HB_EX, nullptr, 0));
  EXPECT_EQ(1u, log_.count("cmd_type=53 should not be lv mem"));
  cm_msg_sch_s *r = get_cm_msg_sch(CM_MSG_INNER);
  ASSERT_NE(nullptr, r);
  // The in-process header: every field written, the rest 0.
  cm_layer_test::Bytes want(74);
  want.Put(0, 4, 0x1a2b3c4d).Put(40, 8, 56).Put(48, 4, 2).Put(72, 1, 'z').Put(73, 1, 'k');
  EXPECT_EQ(want.str(), std::string(static_cast<char *>(r->pMsg), 74));
  EXPECT_EQ(1u, r->isThreadMsg);
  cm_msg_release_sch(r);
  EXPECT_EQ(0, mem_.live(CM_MPOOL_cm_syn_op_queue_zk_cb_msg_event_t));
  r = get_cm_msg_sch(CM_MSG_INNER);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0u, static_cast<cm_msg_block_s *>(r->pMsg)->head.length);
  cm_msg_release_sch(r);
  // A command without a row: refused, nothing kept.
  EXPECT_EQ(CM_ERR_MALLOC_FAIL, cm_msg_send_to_thread(CM_MSG_TYPE_REPORT_SYS, nullptr, 0));
  EXPECT_EQ(1u, log_.count("cm_dispatch_normal_msg failed:cmdtype=30"));
  EXPECT_EQ(0, mem_.live(CM_MPOOL_cm_inner_msg_sch_s));
}

}  // namespace cm_msg_send_test
