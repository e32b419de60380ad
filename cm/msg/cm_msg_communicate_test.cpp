// The messaging set-up as its users make it, and the request adapter over the whole layer: requests
// to a fake CM server on loop-back, answers as command 199, a silent server, a second answer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "cm_communicate.h"
#include "cm_msg_adapter.h"
#include "cm_msg_layer_test_util.h"
#include "common/cm_thread.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_server_client_codec.h"

namespace cm_msg_communicate_test {

using cm_layer_test::AwaitTrue;
using nrv_test::FakeCmHead;

constexpr u32 kLs = 7;
constexpr u32 kServerLs = 21;

struct Ended {
  std::mutex mu;
  std::vector<std::pair<s32, std::string>> calls;
  size_t count() {
    std::lock_guard<std::mutex> l(mu);
    return calls.size();
  }
};

void OnEnd(s32 ret, void *ctx, const void *buf, u32 len) {
  auto *e = static_cast<Ended *>(ctx);
  std::lock_guard<std::mutex> l(e->mu);
  e->calls.emplace_back(ret, buf == nullptr ? std::string() : std::string(static_cast<const char *>(buf), len));
}

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    ASSERT_EQ(0, cm_timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE));
  }
  void TearDown() override {
    for (u32 t = 0; t < CM_MSG_USER_TYPE_BUTT; ++t) cm_msg_communicate_finit(t);
    EXPECT_EQ(0u, g_cm_msg_communicate_mgr.startFlag);
    EXPECT_EQ(0, cm_timer_exit());
    EXPECT_EQ(0, mem_.live(CM_MPOOL_adapter_hash_data_s));
    EXPECT_EQ(0, mem_.live(CM_MPOOL_cm_msg_sch_s));
  }
  // Sets the layer up as the OM user and registers its endpoint.
  void* StartOm() {
    EXPECT_EQ(0, cm_msg_communicate_init(kLs, 392, nullptr, nullptr, CM_MSG_USER_TYPE_CMC_OM, 0));
    void *obj = nullptr;
    EXPECT_EQ(0, cm_msg_regedit_eid_cm(kLs, 392, 5, 1, nullptr, nullptr, nullptr, &obj));
    if (obj != nullptr) {
      EXPECT_EQ(0, cm_netAapterSetSrcAddr(obj, "127.0.0.1", TVUC_ADDR_CLIENT));
    }
    return obj;
  }

  cm_test::FreshClock clock_;
  cm_layer_test::MsgMemory mem_;
  cm_test::CmLog log_;
};

TEST_F(Setup, TheLastOfTwoUsersTakesTheLayerDownAndItStartsAgain) {
  ASSERT_EQ(0, cm_msg_communicate_init(kLs, 392, nullptr, nullptr, CM_MSG_USER_TYPE_CMC_OM, 0));
  ASSERT_EQ(0, cm_msg_communicate_init(kLs + 1, 392, nullptr, nullptr, CM_MSG_USER_TYPE_NS, 1));
  EXPECT_EQ(1u, log_.count("Init cm_msg_communicate_init begin.")) << "the second user only adds its bit";
  EXPECT_EQ(0, cm_msg_communicate_finit(CM_MSG_USER_TYPE_AGENT));
  EXPECT_EQ(0, cm_msg_communicate_finit(CM_MSG_USER_TYPE_CMC_OM));
  EXPECT_EQ(1u, g_cm_msg_communicate_mgr.startFlag) << "a user is left";
  EXPECT_EQ(0, cm_msg_communicate_finit(CM_MSG_USER_TYPE_NS));
  EXPECT_EQ(0u, g_cm_msg_communicate_mgr.startFlag);
  EXPECT_EQ(0u, g_cm_msg_communicate_mgr.user_flag);
  EXPECT_EQ(1u, log_.count("cm_msg fini ok"));

  void *obj = StartOm();
  ASSERT_NE(nullptr, obj);
  void *unchanged = obj;
  EXPECT_EQ(-1, cm_msg_regedit_eid_cm(kLs, 392, 5, 2, nullptr, nullptr, nullptr, &unchanged));
  EXPECT_EQ(obj, unchanged);
  msg_adapter_send_req_s r{};
  r.ma_cmd_type = MA_OM_CMC_GET_MDLS_VIEW;
  r.dst_ls_id = kServerLs;
  r.dst_mid = 392;
  EXPECT_NE(CM_ERR_UNABLE_WORKING, msg_adapter_send_req(&r, false, nullptr, nullptr, obj, false, false))
      << "the adapter runs again";
  EXPECT_EQ(0, cm_netAdapterUnreg(obj));
}

// The OM user's query against a fake CM server: the request arrives with its prefix, the 199 answer is
// delivered once, a second answer only logs, and a silent server gives one time-out.
TEST_F(Setup, TheOmRoadThroughAFakeCmServer) {
  void *obj = StartOm();
  ASSERT_NE(nullptr, obj);
  nrv_test::FakeCms server;
  ASSERT_TRUE(server.Start({0, 392, 0, kServerLs, 0, true}));
  Ended ended;
  auto send = [&](const std::string &request, u32 time_out_us) {
    msg_adapter_send_req_s r{};
    r.pMsg_buf = const_cast<char *>(request.data());
    r.buf_len = static_cast<u32>(request.size());
    r.ma_cmd_type = MA_OM_CMC_GET_MDLS_VIEW;
    r.src_ls_id = kLs;
    r.dst_ls_id = kServerLs;
    r.dst_mid = 392;
    r.time_out = time_out_us;
    snprintf(r.dstIp, sizeof(r.dstIp), "127.0.0.1:%u", server.port());
    r.pCtx = &ended;
    r.pCb = OnEnd;
    u64 id = 0;
    EXPECT_EQ(0, msg_adapter_send_req(&r, false, &id, nullptr, obj, false, false));
    return id;
  };
  auto answer = [&](u64 id, const std::string &bytes) {
    std::vector<char> raw(sizeof(adapter_response_msg_t) + bytes.size());
    auto *msg = reinterpret_cast<adapter_response_msg_t *>(raw.data());
    msg->req_id = id;
    msg->buf_len = static_cast<u32>(bytes.size());
    memcpy(msg->buf, bytes.data(), bytes.size());
    void *packed = nullptr;
    u32 len = 0;
    ASSERT_EQ(0, encodeAdapterResponseMsg(msg, &packed, &len));
    FakeCmHead h;
    h.opCode = CM_CMD_TYPE_RESPONCE;
    h.length = len;
    h.srcLsid = kServerLs;
    ASSERT_EQ(0, server.PostBlock(cm_layer_test::Layers::Eid(obj), h,
                                  std::string(static_cast<char *>(packed), len)));
    freePbMsg(&packed);
  };

  const std::string request("mdls view of ds-1");
  const u64 id = send(request, 3600u * 1000000u);
  ASSERT_TRUE(server.WaitForBlocks(1));
  const nrv_test::FakeCmsBlock block = server.Blocks().at(0);
  EXPECT_EQ(MA_OM_CMC_GET_MDLS_VIEW, block.head().opCode);
  ASSERT_EQ(72u + 16u + request.size(), block.data.size());
  adapter_request_msg_t prefix;
  memcpy(&prefix, block.data.data() + 72, sizeof(prefix));
  EXPECT_EQ(id, prefix.req_id);
  EXPECT_EQ(static_cast<u32>(MA_OM_CMC_GET_MDLS_VIEW), prefix.ma_cmd_type);
  EXPECT_EQ(request.size(), prefix.buf_len);
  EXPECT_EQ(request, block.data.substr(88));

  answer(id, "the view");
  ASSERT_TRUE(AwaitTrue([&] { return ended.count() == 1; }));
  answer(id, "a second answer");
  ASSERT_TRUE(AwaitTrue([&] { return log_.count("Req is not exist in hash") >= 1; }));

  send("nobody answers", 1000000);
  ASSERT_TRUE(server.WaitForBlocks(2));
  ASSERT_TRUE(AwaitTrue([&] { return ended.count() == 2; }));
  {
    std::lock_guard<std::mutex> l(ended.mu);
    EXPECT_EQ(0, ended.calls[0].first);
    EXPECT_EQ("the view", ended.calls[0].second);
    EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, ended.calls[1].first);
  }
  EXPECT_EQ(0, cm_netAdapterUnreg(obj));
  EXPECT_EQ(0, cm_msg_communicate_finit(CM_MSG_USER_TYPE_CMC_OM));
  EXPECT_EQ(2u, ended.count()) << "nothing more after the teardown";
  server.Stop();
}

}  // namespace cm_msg_communicate_test
