#include "handlers/pool_mdc_queries.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "handlers/handler_call_test_support.h"
#include "handlers/script_mdc_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using handler_test::Answer;
using handler_test::Bytes;
using handler_test::Text;

using PoolMdcQueries = handler_test::ScriptMdcTest;

// The MDC's rebalance answer after its retcode: pool id, 8 reserved bytes, part_num, the entries.
std::string RebalanceTail(uint16_t pool, uint32_t num, uint32_t entries) {
  // num and entries are separate so that the count can promise more than follows, as in the case
  // with 3 and 2. The filler letters 'r' and 'x' would show up in the compared body if the handler
  // passed reserved bytes on.
  std::string b = Bytes(pool) + std::string(8, 'r') + Bytes(num);
  for (uint32_t i = 0; i < entries; ++i) {
    agt_part_rebalance_info_t e{};
    e.partid = 10 + i;
    e.steal_osdid = 20 + i;
    e.status = -1;
    e.progress = 50 + static_cast<int32_t>(i);
    memset(e.resvered, 'x', sizeof e.resvered);
    b += Bytes(e);
  }
  return b;
}

// The request carries the pool id big-endian. The expected answer keeps four fields of each part,
// 16 bytes, so two parts give 2 + 4 + 2 * 16 = 38 bytes. A nonzero retcode becomes the status and
// a short answer a receive error, both without a body.
TEST_F(PoolMdcQueries, RebalanceGoldenAnswers) {
  const std::string pool9("\x00\x09", 2);
  std::string two_parts = Bytes(uint16_t{9}) + Bytes(uint32_t{2});
  for (uint32_t i = 0; i < 2; ++i) {
    two_parts += Bytes(uint32_t{10 + i}) + Bytes(uint32_t{20 + i}) + Bytes(int32_t{-1}) + Bytes(int32_t(50 + i));
  }
  struct Case {
    const char *name;
    int32_t ret;
    std::string tail;
    int status;
    std::string body;
  } cases[] = {
      {"no parts", 0, RebalanceTail(9, 0, 0), 0, Bytes(uint16_t{9}) + Bytes(uint32_t{0})},
      {"two parts", 0, RebalanceTail(9, 2, 2), 0, two_parts},
      {"part_num beyond the answer", 0, RebalanceTail(9, 3, 2), DA_ERR_NET_RECV, ""},
      {"refused", 50160001, RebalanceTail(9, 0, 0), 50160001, ""},
      {"head and retcode only", 0, "", DA_ERR_NET_RECV, ""},
  };
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MdcReply(c.ret, c.tail);
    Answer a = handler_test::Call(norvane_agent_query_rebalance_info, pool9);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.body, a.body);
    // Messages are counted over the whole test, so sent grows with each case and the refusal at
    // the end is checked against the same total.
    nrv_test::StorageMessage m = MdcGot(++sent);
    EXPECT_EQ(static_cast<uint32_t>(NRV_CMD_AGENT_QUERY_RB_INFO), +m.head.cmd_type);
    EXPECT_EQ(Bytes(uint16_t{9}) + std::string(8, '\0'), m.body);
  }
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, handler_test::Call(norvane_agent_query_rebalance_info, std::string(3, '\0')).status);
  EXPECT_EQ(sent, MdcCount()) << "a 3-byte body is refused before anything is sent";
}

TEST_F(PoolMdcQueries, IbRateItems) {
  auto rec = [](const std::string &name, uint32_t rate) {
    ib_dev_rate_t r{};
    snprintf(r.ib_name, sizeof r.ib_name, "%s", name.c_str());
    r.ib_rate = rate;
    return Bytes(r);
  };
  std::string seventeen;
  std::string first16;
  for (int i = 0; i < 17; ++i) {
    // An item is name, rate and a closing comma, with '@' between items: mlx5_0,100,@mlx5_1,101,
    // and so on up to mlx5_16.
    seventeen += (i ? "@" : "") + std::string("mlx5_") + std::to_string(i) + "," + std::to_string(100 + i) + ",";
    if (i < 16) first16 += rec("mlx5_" + std::to_string(i), 100 + i);
  }
  struct Case {
    const char *name;
    std::string reply;
    int status;
    std::string body;
  } cases[] = {
      {"two devices", "result=0;value=mlx5_0,100,@mlx5_1,56,;", 0,
       Bytes(uint32_t{2}) + rec("mlx5_0", 100) + rec("mlx5_1", 56)},
      {"a item that does not match counts as zero", "result=0;value=mlx5_0,100,@junk;", 0,
       Bytes(uint32_t{2}) + rec("mlx5_0", 100) + rec("", 0)},
      {"17 items keep the first 16", "result=0;value=" + seventeen + ";", 0, Bytes(uint32_t{16}) + first16},
      {"not InfiniBand", "result=2;value=no;", DA_ERR_NIC_NOT_EXISTED, ""},
      {"script fails", "result=1;value=no;", DA_ERR_QUERY_IB_DEV_RATE_FAIL, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The call log is emptied for each case because the last check compares it whole.
    ClearCalls();
    AddReply("network_command.sh net_op?ib_ratequery " + c.reply);
    Answer a = handler_test::Call(norvane_agent_query_ib_dev_rate, std::string());
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.body, a.body);
    EXPECT_EQ("network_command.sh [net_op] [ib_ratequery]\n", Calls());
  }
}

// The retcode goes into the status. It is cut off the body only when it is 0 and at least 4 + 34 =
// 38 bytes came, and whatever follows those 38 is dropped; otherwise the body stays whole.
TEST(PoolStatusCallback, KeepsTheThirtyFourBytesAfterTheRetcode) {
  auto run = [](const std::string &answer, int *status) {
    norvane_agent_rsp_hdr rsp{};
    rsp.value = static_cast<uint8_t *>(malloc(answer.size() + 1));
    memcpy(rsp.value, answer.data(), answer.size());
    rsp.length = static_cast<uint32_t>(answer.size());
    get_storage_pool_status_callback(nullptr, &rsp, nullptr);
    *status = rsp.status;
    std::string out(reinterpret_cast<char *>(rsp.value), rsp.length);
    free(rsp.value);
    return out;
  };
  std::string info;
  for (int i = 0; i < 34; ++i) info += static_cast<char>('a' + i % 26);
  int status = -1;
  EXPECT_EQ(info, run(Bytes(int32_t{0}) + info, &status)) << "38 bytes become 34";
  EXPECT_EQ(0, status);
  EXPECT_EQ(info, run(Bytes(int32_t{0}) + info + "disk pools", &status));
  const std::string refused = Bytes(int32_t{7}) + info;
  EXPECT_EQ(refused, run(refused, &status));
  EXPECT_EQ(7, status);
  const std::string short37 = Bytes(int32_t{0}) + info.substr(0, 33);
  status = 0;
  EXPECT_EQ(short37, run(short37, &status)) << "37 bytes go on unchanged";
  EXPECT_EQ(0, status);
}

}  // namespace
