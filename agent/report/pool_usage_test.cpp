// The pool usage query in process: request bodies through the handler and the asynchronous channel to
// a fake VBS on loop-back, whose answers come back to the management side unchanged while the callback
// counts the pools it could read.
#include "report/pool_usage.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "client_pool/channel_test_support.h"
#include "report/stat_test_support.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"

namespace {

using nrv_test::StorageReply;

constexpr nrv_u16 kUsageUntouched = 7;

vbs_pool_capacity_info UsagePool(uint32_t id, uint64_t total, uint64_t used) {
  vbs_pool_capacity_info p{};
  p.pool_id = id;
  p.total_capacity = total;
  p.used_capacity = used;
  return p;
}

// An answer body: retcode, the count, then the records given.
std::string UsageAnswer(int32_t retcode, uint16_t count, const std::vector<vbs_pool_capacity_info> &pools) {
  vbs_query_all_pool_capacity head{};
  head.retcode = retcode;
  head.pool_num = count;
  std::string body(reinterpret_cast<const char *>(&head), sizeof head);
  for (const auto &p : pools) body.append(reinterpret_cast<const char *>(&p), sizeof p);
  return body;
}

// The manager's body: the address in its field, then the VBS command's body.
std::string UsageRequest(const std::string &ip, size_t ip_len, const std::string &tail) {
  std::string body(ip_len, '\0');
  memcpy(body.data(), ip.data(), std::min(ip.size(), ip_len));
  return body + tail;
}

std::string AllPoolsQuery() {
  vbs_query_pool_capacity_req q{};
  q.pool_id = 0xFFFFFFFFu;
  return std::string(reinterpret_cast<const char *>(&q), sizeof q);
}

class PoolUsage : public stat_test::StatFixture {
 protected:
  void SetUp() override {
    StatFixture::SetUp();
    chan_test::StartChannelOnce();
    ASSERT_TRUE(vbs_.ok());
    Write(std::string("/opt/norvane/vbs/conf/vbs_") + stat_test::kSerial + "_config.cfg",
          "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nvbs_url=1:" + std::to_string(vbs_.port()) + "\n");
    ASSERT_EQ(0, InitUvoVbs());
    g_vbs_op_info.head->vbs_sock_info[0].vbs_status = 0;
  }
  void TearDown() override {
    pool_usage_TEST_set_ticks(0);
    EXPECT_TRUE(chan_test::Eventually([] { return async_ev_pending_count() == 0; }));
    StatFixture::TearDown();
  }

  // One request through the handler: its result, and the answer the management side read when the
  // request went to the VBS.
  int Ask(uint8_t version, const std::string &body, chan_test::Answer *answer, int32_t type = 0x3C0) {
    chan_test::North north;
    auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
    req->type = type;
    req->version = version;
    req->length = static_cast<uint32_t>(body.size());
    req->value = static_cast<uint8_t *>(calloc(1, body.size() + 1));
    memcpy(req->value, body.data(), body.size());
    int rc = norvane_agent_get_pool_capacity(req, north.agent_fd(), north.user());
    if (rc != 0) {
      norvane_agent_req_free(req);
      return rc;
    }
    north.HandedOver();
    *answer = north.Read();
    return rc;
  }

  nrv_test::FakeStorage vbs_;
};

// What the VBS answers goes back as it came; the pools are counted only from an answer that holds them.
TEST_F(PoolUsage, AnswersGoBackUnchanged) {
  StorageReply silent;
  silent.mode = StorageReply::Mode::kNever;
  struct Case {
    const char *name;
    std::string body;  // the raw answer body; empty: the VBS stays silent
    int32_t status;
    nrv_u16 counted;
  } cases[] = {
      {"250 of 1000", UsageAnswer(0, 1, {UsagePool(3, 1000, 250)}), 0, 1},
      {"two pools", UsageAnswer(0, 2, {UsagePool(3, 1000, 250), UsagePool(5, 4, 4)}), 0, 2},
      {"the second pool's total 0", UsageAnswer(0, 2, {UsagePool(3, 1000, 250), UsagePool(5, 0, 0)}), 0, 0},
      {"no pool", UsageAnswer(0, 0, {}), 0, 0},
      {"60 bytes", UsageAnswer(0, 1, {UsagePool(3, 1000, 250)}) + "xx", 0, kUsageUntouched},
      {"3 announced and 2 sent", UsageAnswer(0, 3, {UsagePool(3, 1000, 250), UsagePool(5, 4, 4)}), 0,
       kUsageUntouched},
      {"13 bytes", UsageAnswer(0, 1, {}).substr(0, 13), 0, kUsageUntouched},
      {"the VBS's failure", UsageAnswer(9, 1, {UsagePool(3, 1000, 250)}), 9, kUsageUntouched},
      {"silent", "", DA_ERR_REC_TIMEOUT, kUsageUntouched},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_stat_comm_list.pool_usage_num = kUsageUntouched;
    if (c.body.empty()) {
      vbs_.SetReplyFor(NRV_CMD_VBS_QUERY_CAPACITY, silent);
      pool_usage_TEST_set_ticks(2);
    } else {
      StorageReply r;
      r.raw = true;
      r.body = c.body;
      vbs_.SetReplyFor(NRV_CMD_VBS_QUERY_CAPACITY, r);
    }
    chan_test::Answer a;
    ASSERT_EQ(0, Ask(0, UsageRequest("127.0.0.1", 16, AllPoolsQuery()), &a));
    ASSERT_TRUE(a.got);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.body, a.body);
    EXPECT_EQ(c.counted, g_stat_comm_list.pool_usage_num.load());
    pool_usage_TEST_set_ticks(0);
  }
  // The VBS got the command with the body behind the address.
  auto reqs = vbs_.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(NRV_CMD_VBS_QUERY_CAPACITY, +reqs[0].head.cmd_type);
  EXPECT_EQ(AllPoolsQuery(), reqs[0].body);
}

// Refused requests are answered at once and never reach the VBS.
TEST_F(PoolUsage, RequestBodies) {
  StorageReply ok;
  ok.raw = true;
  ok.body = UsageAnswer(0, 0, {});
  vbs_.SetReplyFor(NRV_CMD_VBS_QUERY_CAPACITY, ok);
  struct Case {
    const char *name;
    uint8_t version;
    std::string body;
    int32_t type;
    int rc;
  } cases[] = {
      {"version 41: the 16-byte address and 118 bytes", 41, UsageRequest("127.0.0.1", 16, std::string(118, 'a')), 0x3C0, 0},
      {"the address alone", 0, UsageRequest("127.0.0.1", 16, ""), 0x3C0, 0},
      {"version 51: a 64-byte address", 51, UsageRequest("127.0.0.1", 64, AllPoolsQuery()), 0x3C0, 0},
      {"119 bytes behind the address", 41, UsageRequest("127.0.0.1", 16, std::string(119, 'a')), 0x3C0, DA_FAIL},
      {"shorter than its address", 0, std::string(15, '1'), 0x3C0, DA_FAIL},
      {"shorter than a wide address", 52, UsageRequest("127.0.0.1", 16, AllPoolsQuery()).substr(0, 63), 0x3C0, DA_FAIL},
      {"an address with an injection character", 0, UsageRequest("127.0.0.1;x", 16, AllPoolsQuery()), 0x3C0, DA_FAIL},
      {"an address of another VBS", 0, UsageRequest("10.9.9.9", 16, AllPoolsQuery()), 0x3C0, DA_ERR_NO_AVALIABLE_VBS},
      {"an unmapped type", 0, UsageRequest("127.0.0.1", 16, AllPoolsQuery()), 0x7777, DA_ERR_TYPE},
  };
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    chan_test::Answer a;
    EXPECT_EQ(c.rc, Ask(c.version, c.body, &a, c.type));
    if (c.rc == 0) {
      ++sent;
      EXPECT_EQ(0, a.status);
    }
  }
  EXPECT_TRUE(vbs_.WaitForRequests(sent, std::chrono::seconds(20)));
  EXPECT_EQ(sent, vbs_.Requests().size());
}

// The logged rows of one pool.
TEST_F(PoolUsage, UsageRows) {
  stat_set_sztime(1700000000123ull);
  pool_usage_info rows[POOL_USAGE_ROWS];
  ASSERT_EQ(0, fill_pool_usage_info(3, 250.0 / 1000 * 100, rows));
  EXPECT_STREQ("time", rows[0].key);
  EXPECT_STREQ("1700000000123", rows[0].value);
  EXPECT_STREQ("pool_id", rows[1].key);
  EXPECT_STREQ("3", rows[1].value);
  EXPECT_STREQ("pool_usage", rows[2].key);
  EXPECT_STREQ("25.0000000", rows[2].value);
  ASSERT_EQ(0, fill_pool_usage_info(65535, 1.0 / 3 * 100, rows));
  EXPECT_STREQ("65535", rows[1].value);
  EXPECT_STREQ("33.3333333", rows[2].value);
}

}  // namespace
