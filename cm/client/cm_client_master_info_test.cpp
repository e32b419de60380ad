// The master a client follows, the back-end record, and the node-fault broadcast: one request 225 per
// CM server, each ending in one callback without the big lock, refusals before anything is sent.
#include "cm_client_master_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cm_client_adapter_send.h"
#include "cm_client_bootstrap.h"
#include "cm_client_test_util.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_report_codec.h"

namespace master_info_test {

using namespace cmc_test;

// Replaces the adapter's send with CaptureSend, which stores each request or refuses a chosen one,
// and later plays the adapter's answer by calling the stored pCb. What the user's callback
// receives lands in g_called, together with the state of the big lock. A case therefore runs in
// two halves: the broadcast fills g_sent, then answer ends the requests one by one. The globals
// are shared by the cases, so SetUp resets them, and the refusal table does so again for each row.
struct Sent {
  msg_adapter_send_req_s req;
  std::string body;
};
std::vector<Sent> g_sent;
// No send gets the index SIZE_MAX, so the default refuses nothing.
size_t g_refuse_at = SIZE_MAX;  // the send of this index (counting refused ones) fails with -7
size_t g_sends = 0;

// The body is copied because the broadcast frees it once the sends are done; the stored pointer is
// then cleared so that no case reads through it.
s32 CaptureSend(msg_adapter_send_req_s *req, const void *) {
  if (g_sends++ == g_refuse_at) return -7;
  g_sent.push_back({*req, std::string(req->pMsg_buf, req->buf_len)});
  g_sent.back().req.pMsg_buf = nullptr;
  return 0;
}

struct Called {
  int32 result;
  bool locked;
};
std::vector<Called> g_called;
// Samples the lock inside the callback, the only moment at which it shows how the callback was
// entered.
void OnResult(void *, int32 result) {
  g_called.push_back({result, cm_test::holds_big_lock()});
}

// A working client of the main virtual DS on LS 5 in a three-server cluster, the first server its master;
// a client of a plain DS on the same LS.
class MasterInfo : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    g_sent.clear();
    g_called.clear();
    g_refuse_at = SIZE_MAX;
    g_sends = 0;
    cmc_set_adapter_send(CaptureSend);
    base_ = next_server_base();
    auto cms = cluster("mi" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms);
    main_ = open(cms, CM_DEFAULT_GROUP_NAME, 5, reg(5, CM_MAIN_VIRTUAL_DS_NAME, CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, main_);
    plain_ = open(cms, CM_DEFAULT_GROUP_NAME, 5, reg(5, "plainds", CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, plain_);
    BigLock lock;
    auto ls = main_->get_local_service();
    // The servers' LS ids start at base_ + 1, so this names the first of the three. The first case
    // reads it back together with version 41.
    ASSERT_EQ(0, ls->update_master_address(base_ + 1));
    ls->update_master_version(41);
    ls->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
  }
  void TearDown() override {
    // The hook is global: left in place, it would catch the sends of later tests.
    cmc_set_adapter_send(nullptr);
    main_.reset();
    plain_.reset();
    ClientTree::TearDown();
  }
  // The adapter ends request i with ret and the master's answer ack_ret (no answer body when ret != 0).
  void answer(size_t i, int32 ret, int32 ack_ret) {
    // The two codes travel apart: ret is the adapter's own result, while ack_ret sits inside the
    // encoded body and is seen only when ret is 0.
    cmc_report_ls_state_ack_t ack{};
    ack.ret = ack_ret;
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, encodeReportLsStateAck(&ack, &buf, &len));
    {
      // pCb is entered with the big lock held, yet the cases expect OnResult to run without it, so
      // the code between the two has to let go of it.
      BigLock lock;
      g_sent.at(i).req.pCb(ret, g_sent.at(i).req.pCtx, ret == 0 ? buf : nullptr, ret == 0 ? len : 0);
    }
    freePbMsg(&buf);
  }

  u32 base_ = 0;
  std::shared_ptr<cm_client> main_, plain_;
};

TEST_F(MasterInfo, TheMasterOfAnOpenClient) {
  cm_server_master_info_t info{};
  snprintf(info.ip, sizeof info.ip, "untouched");
  // The table holds 60 clients at most, so an id 1000 higher can never be open. The text put into
  // ip beforehand shows that the failing call wrote nothing.
  EXPECT_EQ(-1, CM_get_master_info(main_->get_client_id() + 1000, &info));
  EXPECT_STREQ("untouched", info.ip);
  EXPECT_EQ(-1, CM_get_master_info(main_->get_client_id(), nullptr));
  ASSERT_EQ(0, CM_get_master_info(main_->get_client_id(), &info));
  EXPECT_STREQ("10.0.0.1:901", info.ip);
  EXPECT_EQ(base_ + 1, info.ls_id);
  EXPECT_EQ(41u, info.masterVersion);
}

TEST_F(MasterInfo, BackEndListIsTakenWholeOrNotAtAll) {
  cm_client_set_is_back_end(0);
  // The record belongs to the process and may hold an earlier list, so a refused call is compared
  // with this copy and not with zero.
  cm_client_back_end_info_t before{};
  cm_get_back_end_info(&before);
  for (const char *bad : {"", static_cast<const char *>(nullptr)}) {
    EXPECT_EQ(1, CM_setBackEndInfo(bad));
    EXPECT_EQ(0, cm_get_is_back_end());
    cm_client_back_end_info_t now{};
    cm_get_back_end_info(&now);
    EXPECT_EQ(before.server_num, now.server_num);
  }
  // An entry is an LS id, a colon and an address that has a colon of its own: the first gives
  // ls_id 31, and the port stays part of ip.
  ASSERT_EQ(0, CM_setBackEndInfo("31:10.1.0.1:7000,32:10.1.0.2:7000"));
  cm_client_back_end_info_t now{};
  cm_get_back_end_info(&now);
  EXPECT_EQ(1, now.is_back_end);
  ASSERT_EQ(2u, now.server_num);
  EXPECT_EQ(31u, now.server_ip[0].ls_id);
  EXPECT_STREQ("10.1.0.2:7000", now.server_ip[1].ip);
  EXPECT_EQ(1, cm_get_is_back_end());
  cm_client_set_is_back_end(0);  // the other cases' heartbeats are no back end's
}

TEST_F(MasterInfo, NodeFaultGoesToEveryServerAndEachAnswerCallsBackOnce) {
  ASSERT_EQ(0, CM_broadcastNodeFault(main_->get_client_id(), "10.9.9.9", OnResult, nullptr));
  ASSERT_EQ(3u, g_sent.size());
  for (size_t i = 0; i < 3; ++i) {
    const msg_adapter_send_req_s &r = g_sent[i].req;
    EXPECT_EQ(225u, r.ma_cmd_type);
    EXPECT_EQ(392u, r.dst_mid);
    EXPECT_EQ(0u, r.dst_sub_mid);
    // Requests go out in the order of the cluster's server list, so index i stands for LS id base_
    // + 1 + i and the address built from i + 1.
    EXPECT_EQ(base_ + 1 + i, r.dst_ls_id);
    EXPECT_EQ("10.0.0." + std::to_string(i + 1) + ":90" + std::to_string(i + 1), std::string(r.dstIp));
    EXPECT_EQ(0u, r.time_out) << "the adapter's default";
    cmc_broadcast_node_fault_t *fault = nullptr;
    ASSERT_EQ(0, decodeBroadcastNodeFault(g_sent[i].body.data(), static_cast<u32>(g_sent[i].body.size()), &fault));
    EXPECT_STREQ("10.9.9.9", fault->node_fault_ip);
    freeBroadcastNodeFault(fault);
  }
  // Sending alone reports nothing to the user; each callback waits for the answer to its own
  // request.
  EXPECT_TRUE(g_called.empty());
  answer(0, 0, 0);          // accepted
  answer(1, 0, 1605639);    // the server refuses
  answer(2, 1605635, 0);    // the adapter's time-out
  // The second result comes from the answer's body, the third from the adapter itself, which hands
  // over no body.
  ASSERT_EQ(3u, g_called.size());
  EXPECT_EQ(0, g_called[0].result);
  EXPECT_EQ(1605639, g_called[1].result);
  EXPECT_EQ(1605635, g_called[2].result);
  for (const Called &c : g_called) EXPECT_FALSE(c.locked);
}

TEST_F(MasterInfo, NodeFaultRefusals) {
  // The field holds 255 characters and a zero, so 256 is the shortest length that is refused.
  const std::string too_long(256, '1');
  // In the client column 0 is the main client, 1 the plain one, and anything else id 59, the
  // highest the table can give. Ids are handed out from the lowest, so with two clients open it is
  // unused.
  const struct {
    const char *what;
    u32 client;
    const char *ip;
    size_t refuse_at;
    int32 want;
    size_t sent;
  } cases[] = {
      {"null address", 0, nullptr, SIZE_MAX, 1605634, 0},
      {"address of 256", 0, too_long.c_str(), SIZE_MAX, 1605634, 0},
      {"not the main client", 1, "10.9.9.9", SIZE_MAX, 1, 0},
      {"unknown client", 2, "10.9.9.9", SIZE_MAX, 1, 0},
      {"second send fails", 0, "10.9.9.9", 1, 1, 2},
  };
  for (const auto &c : cases) {
    g_sent.clear();
    g_called.clear();
    g_sends = 0;
    // In the last row index 1 is refused: servers one and three are sent to, the call returns 1,
    // and two requests are left to answer.
    g_refuse_at = c.refuse_at;
    const u32 id = c.client == 0 ? main_->get_client_id() : c.client == 1 ? plain_->get_client_id() : 59;
    EXPECT_EQ(c.want, CM_broadcastNodeFault(id, c.ip, OnResult, nullptr)) << c.what;
    ASSERT_EQ(c.sent, g_sent.size()) << c.what;
    for (size_t i = 0; i < g_sent.size(); ++i) answer(i, 0, 0);  // the servers that got it still answer
    // The callbacks match the accepted sends exactly. A failed broadcast adds none of its own, but
    // after a partial failure the caller still hears from the servers that were reached.
    EXPECT_EQ(c.sent, g_called.size()) << c.what;
  }
}

}  // namespace master_info_test
