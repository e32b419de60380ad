// A stress for the sanitizers: eight senders on two peers flood three managers under flow control while
// the handlers are held, then run and answer; one peer dies under the answers; the layers stop and
// start again and a message still gets through. Nothing may leak, cross or be counted twice.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cm_communicate.h"
#include "cm_msg_layer_test_util.h"
#include "pick_port.h"

namespace cm_msg_stress_test {

constexpr u32 kLs = 7;
constexpr u32 kCmds[] = {CM_MSG_TYPE_PUBLISH_LS_VIEW, CM_MSG_TYPE_REPORT_SYS, CM_MSG_TYPE_RESET_LASTHB_TIME};
constexpr int kSenders = 8;
constexpr int kPerSender = 150;

std::mutex g_gate_mu;
std::condition_variable g_gate_cv;
bool g_gate_open = false;
std::atomic<int> g_handled[3];
void *g_obj = nullptr;

template <int I>
void Handler(char *buf, u32 len, CM_MSG_HANDLE_CTX_S *ctx) {
  {
    std::unique_lock<std::mutex> lock(g_gate_mu);
    g_gate_cv.wait(lock, [] { return g_gate_open; });
  }
  ++g_handled[I];
  // The answer goes back to the sender; a dead sender's answer fails and is freed.
  (void)cm_msg_send_rsp_with_ctx(ctx, CM_MSG_TYPE_REPORT_ALARM, buf, len, nullptr, g_obj);
}

TEST(MessagingStress, FloodsAPeerDeathAndARestart) {
  cm_test::FreshClock clock;
  cm_layer_test::MsgMemory mem;
  ASSERT_TRUE(mem.ok());
  cm_layer_test::Layers layers;
  g_gate_open = false;
  for (auto &h : g_handled) h = 0;
  static cm_msg_reg_info_s rows[] = {
      {kCmds[0], "pub", Handler<0>, CM_MSG_PUB, {1, CM_MSG_DROP_NEW, 40, 10}, cm_flow_ctrl_add, nullptr},
      {kCmds[1], "ctrl", Handler<1>, CM_MSG_CTRL, {1, CM_MSG_DROP_OLD, 40, 10}, cm_flow_ctrl_add, nullptr},
      {kCmds[2], "req", Handler<2>, CM_MSG_REQ, {1, CM_MSG_DROP_NEW, 60, 60}, cm_flow_ctrl_add, nullptr},
  };
  auto start = [&] {
    ASSERT_TRUE(layers.Start(kLs));
    ASSERT_EQ(0, cm_regMsgHandleFn(rows, 3));
    g_obj = layers.RegCm(kLs, CM_MSG_SUB_MID_CM_CLIENT);
    ASSERT_NE(nullptr, g_obj);
    ASSERT_EQ(0, cm_netAapterSetSrcAddr(g_obj, "127.0.0.1", TVUC_ADDR_CLIENT));
  };
  start();
  // The answers to the first peer, once it is gone, dial its address again: its port is held for the
  // case and shared with it, refused once it stops (let go, it could be another program's server, which
  // would get them).
  NrvRefusedPort first_port("127.0.0.1", true);
  ASSERT_GT(first_port.port(), 0);
  nrv_test::FakeCms peers[2];
  for (u32 i = 0; i < 2; ++i) {
    const uint16_t port = i == 0 ? static_cast<uint16_t>(first_port.port()) : 0;
    ASSERT_TRUE(peers[i].Start({0, 392, 0, 21 + i, port, true}));
    cm_msg_send_param_s p{};
    p.cmd_type = CM_MSG_TYPE_REPORT_ALARM;
    p.dst_ls_id = 21 + i;
    p.dst_mid = 392;
    snprintf(p.dstIp, sizeof(p.dstIp), "127.0.0.1:%u", peers[i].port());
    ASSERT_EQ(0, cm_msg_send(&p, CM_MSG_TYPE_NORMAL, g_obj));
    ASSERT_TRUE(peers[i].WaitForBlocks(1));
  }
  const u64 to = cm_layer_test::Layers::Eid(g_obj);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int n = 0; n < kPerSender; ++n) {
        nrv_test::FakeCmHead h;
        h.opCode = kCmds[n % 3];
        h.length = 8;
        h.srcLsid = static_cast<u32>(s * 16 + n % 16);
        EXPECT_EQ(0, peers[s % 2].PostBlock(to, h, "12345678"));
      }
    });
  }
  for (auto &t : senders) t.join();
  const auto await = cm_layer_test::AwaitTrue;
  auto row = [](int i) -> const cm_flow_ctrl_cmd_record_s & { return g_cm_msg_dispatch_tbl[kCmds[i]].flow_record; };
  // The held managers fill up: flow control has to drop for every command.
  EXPECT_TRUE(await([&] {
    return tvax_atomic64_read(&row(0).num_drop) > 0 && tvax_atomic64_read(&row(1).num_drop) > 0 &&
           tvax_atomic64_read(&row(2).num_drop) > 0;
  }));
  {
    std::lock_guard<std::mutex> lock(g_gate_mu);
    g_gate_open = true;
  }
  g_gate_cv.notify_all();
  peers[0].Stop();  // its answers now fail while the handlers run
  EXPECT_TRUE(await([&] { return g_handled[0] > 0 && g_handled[1] > 0 && g_handled[2] > 0; }));
  layers.Stop();
  // Every record counted in left again (handled, dropped, or released by the stop): no count lost.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, tvax_atomic64_read(&row(i).num_burst)) << i;
    EXPECT_LE(g_handled[i] + tvax_atomic64_read(&row(i).num_drop), tvax_atomic64_read(&row(i).num_total)) << i;
    EXPECT_LE(tvax_atomic64_read(&row(i).num_burst_max), i == 2 ? 60 : 40) << i;
  }
  EXPECT_EQ(0, mem.live(CM_MPOOL_cm_msg_sch_s));

  // Started again in the same process: a block still gets through.
  for (auto &h : g_handled) h = 0;
  start();
  cm_msg_send_param_s p{};
  p.cmd_type = CM_MSG_TYPE_REPORT_ALARM;
  p.dst_ls_id = 22;
  p.dst_mid = 392;
  snprintf(p.dstIp, sizeof(p.dstIp), "127.0.0.1:%u", peers[1].port());
  const size_t before = peers[1].Blocks().size();
  ASSERT_EQ(0, cm_msg_send(&p, CM_MSG_TYPE_NORMAL, g_obj));
  // This post itself, not a handler's answer of before the restart that reached the fake late (an
  // answer carries the eight bytes it answers, the post none): the fake answers over the connection
  // the post came on, and the earlier one is closed.
  EXPECT_TRUE(await([&] {
    const auto blocks = peers[1].Blocks();
    for (size_t i = before; i < blocks.size(); ++i) {
      if (blocks[i].head().opCode == CM_MSG_TYPE_REPORT_ALARM && blocks[i].data.size() == sizeof(nrv_test::FakeCmHead)) {
        return true;
      }
    }
    return false;
  }));
  nrv_test::FakeCmHead h;
  h.opCode = kCmds[2];
  h.length = 2;
  ASSERT_EQ(0, peers[1].PostBlock(cm_layer_test::Layers::Eid(g_obj), h, "hi"));
  EXPECT_TRUE(await([] { return g_handled[2] == 1; }));
  layers.Stop();
  peers[1].Stop();
  EXPECT_EQ(0, mem.live(CM_MPOOL_cm_msg_sch_s));
}

}  // namespace cm_msg_stress_test
