/*
 * Checks the send-fault and session-ack codecs in both directions. Expected and input bytes come
 * from string builders that nest: varint makes tags and numbers, vfield and lfield make fields,
 * and srv, cmc and ack_head join those into messages. The tests compare encoder output with such
 * strings, feed such strings to the decoders, and send one filled record through both directions.
 * They share the fixture's CM memory, so what a codec hands out has to be released before the test
 * body ends.
 */
#include "cm_msg_zul_agent_codec.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "cm_msg_test_util.h"
#include "cm_pb_msg.h"

namespace {

using cm_test::CmMemory;

// A protobuf writer of our own, so fixtures do not come from the code under test.
std::string varint(uint64_t v) {
  std::string out;
  // Base 128 with the low seven bits first; a set top bit says that another byte follows. 0x1234
  // gives 0xb4 (0x34 with the top bit set), then 0x24.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
// The tag is the field number shifted left by three with wire type 0 in the low bits, so vfield(4,
// 3) gives the bytes 20 03 in hex.
std::string vfield(uint32_t num, uint64_t v) { return varint(num << 3) + varint(v); }
// Wire type 2 puts a byte count before the payload, which serves texts and nested messages alike;
// field 5 gets the tag 0x2a.
std::string lfield(uint32_t num, const std::string &s) { return varint((num << 3) | 2) + varint(s.size()) + s; }
std::string srv(const std::string &ip, uint32_t lsid, uint32_t pad) {
  return lfield(1, ip) + vfield(2, lsid) + vfield(3, pad);
}
// num and servers are separate, so the stated count need not match the entries written. Entry j
// gets ls_id 20 + j and pad j % 2: entry 1 carries 21 and 1.
std::string cmc(uint64_t session, uint32_t num, int servers, const std::string &cur = srv("cur", 9, 0)) {
  std::string e = vfield(1, session) + vfield(2, num);
  for (int j = 0; j < servers; ++j) e += lfield(3, srv("10.0.0." + std::to_string(j) + ":90", 20 + j, j % 2));
  return e + lfield(4, cur);
}
std::string ack_head(uint32_t lsid, uint32_t version, uint32_t state) {
  return vfield(1, 0) + vfield(2, lsid) + vfield(3, version) + vfield(4, state);
}

class AgentCodec : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mem_.ok()); }
  // Runs after a failed ASSERT too, so a test that stops early can report leftover blocks on top
  // of its real failure.
  void TearDown() override { EXPECT_EQ(cm_msg_test::lv_live(mem_), 0) << "a codec left CM memory behind"; }
  CmMemory mem_;
};

TEST_F(AgentCodec, SendFaultWireFormAndMissingReason) {
  const CM_AGENT_SEND_FAULT_S in{7, 3, 0x1234, CM_AGENT_PROCESS_STATE_RESTART};
  void *msg = nullptr;
  u32 len = 0;
  ASSERT_EQ(encodeSendFaultBuff(&in, &msg, &len), 0);
  const std::string want = vfield(1, 7) + vfield(2, 3) + vfield(3, 0x1234) + vfield(4, 3);
  // Built with len because packed bytes are not a C string. The nine bytes here are 08 07 10 03 18
  // b4 24 20 03.
  EXPECT_EQ(std::string(static_cast<char *>(msg), len), want) << "the reason is always written";
  freePbMsg(&msg);

  struct Case {
    std::string bytes;
    int32 ret;
    // Looked at only in rows whose ret is 0.
    u32 reason;
  } cases[] = {
      {vfield(1, 7) + vfield(2, 3) + vfield(3, 0x1234) + vfield(4, 2), 0, 2},
      {vfield(1, 7) + vfield(2, 3) + vfield(3, 0x1234), 0, 1},  // field 4 absent: a fault
      {vfield(1, 7) + vfield(2, 3), CM_ERR_MALLOC_FAIL, 0},     // a required field missing
      {"\xff\xff", CM_ERR_MALLOC_FAIL, 0},
  };
  for (const Case &c : cases) {
    CM_AGENT_SEND_FAULT_S *out = nullptr;
    EXPECT_EQ(decodeSendFaultBuff(c.bytes.data(), static_cast<u32>(c.bytes.size()), &out), c.ret);
    ASSERT_NE(out, nullptr) << "the record is handed out also on failure";
    if (c.ret == 0) {
      EXPECT_EQ(out->lsid, 7u);
      EXPECT_EQ(out->version, 3u);
      EXPECT_EQ(out->cmSession, 0x1234u);
      EXPECT_EQ(out->fault_reason, c.reason);
    }
    // Released after refused inputs as well, or TearDown would count the record.
    freeSendFaultBuff(out);
  }
  CM_AGENT_SEND_FAULT_S *out = nullptr;
  EXPECT_EQ(decodeSendFaultBuff(nullptr, 4, &out), -1);
  freeSendFaultBuff(out);
}

cma_get_session_ack_t sample_ack() {
  cma_get_session_ack_t a{};
  a.ret = -3;
  a.lsid = 7;
  a.version = 4;
  a.cm_agent_state = CM_AGENT_STATE_GET_SESSION;
  // Session, count and server values follow from the indexes, so a swapped entry shows up. cm_num
  // starts at 2, below the nine server slots filled, which lets the round trip show that the count
  // does not limit the copying.
  for (u32 i = 0; i < CMA_CMC_NUM; ++i) {
    a.cmc_info[i].cmSession = 0x100 + i;
    a.cmc_info[i].cm_num = 2 + i;
    for (u32 j = 0; j < CMA_CM_SERVER_MAX; ++j) {
      snprintf(a.cmc_info[i].server_ip[j].ip, CM_SERVER_IP_LEN, "192.0.2.%u:%u", j, 9000 + i);
      a.cmc_info[i].server_ip[j].ls_id = 30 + j;
      a.cmc_info[i].server_ip[j].pad = i;
    }
    snprintf(a.cmc_info[i].cur_server.ip, CM_SERVER_IP_LEN, "master%u", i);
    a.cmc_info[i].cur_server.ls_id = 40 + i;
  }
  // A full 256-byte text without a terminator travels as its first 255 characters.
  memset(a.cmc_info[1].server_ip[8].ip, 'x', CM_SERVER_IP_LEN);
  return a;
}

TEST_F(AgentCodec, SessionAckRoundTripKeepsNineServersAndTexts) {
  const cma_get_session_ack_t in = sample_ack();
  size_t len = 0;
  void *buf = cma_session_ack_encode_pb(&in, &len);
  ASSERT_NE(buf, nullptr);
  cma_get_session_ack_t out{};
  ASSERT_EQ(cma_session_ack_decode_pb(buf, len, &out), 0);
  cma_session_ack_destroy_encode_pb(buf);
  EXPECT_EQ(out.ret, -3);
  EXPECT_EQ(out.lsid, 7u);
  EXPECT_EQ(out.version, 4u);
  EXPECT_EQ(out.cm_agent_state, 1u);
  for (u32 i = 0; i < CMA_CMC_NUM; ++i) {
    EXPECT_EQ(out.cmc_info[i].cmSession, 0x100u + i);
    EXPECT_EQ(out.cmc_info[i].cm_num, 2u + i);
    for (u32 j = 0; j < CMA_CM_SERVER_MAX; ++j) {
      SCOPED_TRACE(std::to_string(i) + "/" + std::to_string(j));
      // Entry 1/8 has no terminator in the input, so reading it as a C string would run past the
      // field; its expected text is spelled out instead.
      const std::string want = i == 1 && j == 8 ? std::string(255, 'x') : in.cmc_info[i].server_ip[j].ip;
      EXPECT_EQ(std::string(out.cmc_info[i].server_ip[j].ip), want) << "all nine entries, whatever cm_num";
      EXPECT_EQ(out.cmc_info[i].server_ip[j].ls_id, 30u + j);
      EXPECT_EQ(out.cmc_info[i].server_ip[j].pad, i);
    }
    EXPECT_STREQ(out.cmc_info[i].cur_server.ip, in.cmc_info[i].cur_server.ip);
    EXPECT_EQ(out.cmc_info[i].cur_server.ls_id, 40u + i);
  }
}

TEST_F(AgentCodec, SessionAckDecodeOfHandWrittenAnswers) {
  struct Case {
    const char *name;
    std::string bytes;
    int32 ret;
    bool servers;  // entry 0's servers and master copied
  } cases[] = {
      {"two entries", ack_head(7, 4, 2) + lfield(5, cmc(0x55, 3, 3)) + lfield(5, cmc(0x66, 0, 0)), 0, true},
      {"ten servers", ack_head(7, 4, 2) + lfield(5, cmc(0x55, 10, 10)) + lfield(5, cmc(0x66, 0, 0)), 0, false},
      {"one entry", ack_head(7, 4, 2) + lfield(5, cmc(0x55, 3, 3)), -1, false},
      {"no master", ack_head(7, 4, 2) + lfield(5, vfield(1, 5) + vfield(2, 0)) + lfield(5, cmc(0x66, 0, 0)), -1,
       false},
      {"no state", vfield(1, 0) + vfield(2, 7) + vfield(3, 4) + lfield(5, cmc(1, 0, 0)) + lfield(5, cmc(2, 0, 0)),
       -1, false},
      {"garbage", std::string("\x0a\xff\xff\xff", 4), -1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cma_get_session_ack_t out{};
    out.cmc_info[0].cur_server.ls_id = 0xdead;  // what the record held before
    EXPECT_EQ(cma_session_ack_decode_pb(c.bytes.data(), c.bytes.size(), &out), c.ret);
    if (c.ret != 0) {
      EXPECT_EQ(out.lsid, 0u) << "a refused answer fills nothing";
      continue;
    }
    EXPECT_EQ(out.lsid, 7u);
    EXPECT_EQ(out.cmc_info[0].cmSession, 0x55u);
    EXPECT_EQ(out.cmc_info[1].cmSession, 0x66u);
    if (c.servers) {
      EXPECT_EQ(out.cmc_info[0].cm_num, 3u);
      EXPECT_STREQ(out.cmc_info[0].server_ip[1].ip, "10.0.0.1:90");
      EXPECT_EQ(out.cmc_info[0].server_ip[1].ls_id, 21u);
      EXPECT_EQ(out.cmc_info[0].server_ip[1].pad, 1u);
      EXPECT_EQ(out.cmc_info[0].cur_server.ls_id, 9u);
    } else {
      // Ten servers exceed the nine slots: the result is still 0, but the slots stay zero from
      // out{} and the master keeps the 0xdead set above.
      EXPECT_EQ(out.cmc_info[0].cm_num, 10u) << "session and count kept";
      EXPECT_EQ(out.cmc_info[0].server_ip[0].ls_id, 0u);
      EXPECT_EQ(out.cmc_info[0].cur_server.ls_id, 0xdeadu) << "no master copied";
    }
  }
}

}  // namespace
