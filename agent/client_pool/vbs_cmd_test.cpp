#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "client_pool/agent_vbs_cmd.h"

namespace {

norvane_agent_req_hdr Req(int32_t type, uint32_t len, uint8_t fill = 0) {
  norvane_agent_req_hdr r{};
  r.type = type;
  r.length = len;
  if (len > 0) {
    r.value = static_cast<uint8_t *>(malloc(len));
    memset(r.value, fill, len);
  }
  return r;
}

TEST(VbsCmdMap, CodesAndMinimumLengths) {
  const struct {
    uint32_t code, vbs, len;
  } cases[] = {
      {0x51, 0x29A0043D, 222},         // fixed before the table; length still from its row
      {0x29A00528, 0x29A00528, 0},     // fixed, no row
      {0x710, 0x29000001, 222},        // first row
      {0x67, 0x29000017, 208},         // same VBS code as 0x767, own length
      {0x395, 0x29000327, 128},        // last row
      {0xF46, 0x29009081, 2068},
      {0x12345, 0, 0},                 // unknown
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(get_cmd(c.code), c.vbs);
    EXPECT_EQ(get_len(c.code), c.len);
  }
}

TEST(VbsCmdMap, BodyLengthCheck) {
  const struct {
    int32_t type;
    uint32_t len;
    int want;
  } cases[] = {
      {0x7B, 3, -1},           // 3 + 98 < 102
      {0x7B, 4, 0},
      {0x12345, 0, 0},         // no row: minimum 0
      {0x7B, 0xFFFFFF9E, -1},  // would wrap
  };
  for (const auto &c : cases) {
    norvane_agent_req_hdr r{};
    r.type = c.type;
    r.length = c.len;
    EXPECT_EQ(check_req_value(&r), c.want) << c.type << "/" << c.len;
  }
  EXPECT_EQ(check_req_value(nullptr), -1);
}

// Removing the manager IP: bodies no longer than the field, or of 163,850 bytes and more, go whole.
TEST(VbsMessagePrepare, ManagerIpRemoval) {
  const struct {
    uint32_t len;
    uint32_t want;
  } cases[] = {{16, 0}, {17, 1}, {163849, 163833}, {163850, 0}, {10, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    norvane_agent_req_hdr r = Req(0x52, c.len);  // a code without conversions
    if (c.len > 16) r.value[16] = 0x77;
    ASSERT_EQ(op_request_del_manger_ip(&r, 16), 0);
    EXPECT_EQ(+r.length, c.want);
    EXPECT_EQ(r.value == nullptr, c.want == 0);
    if (c.want > 0) {
      EXPECT_EQ(r.value[0], 0x77);
    }
    // Then the head room: a dropped body gives a head-only message.
    ASSERT_EQ(op_alloc_head_and_byte_order(&r), 0);
    EXPECT_EQ(+r.length, c.want + 98);
    EXPECT_EQ(std::vector<uint8_t>(r.value, r.value + 98), std::vector<uint8_t>(98, 0));
    free(r.value);
  }
  norvane_agent_req_hdr r = Req(0x51, 4, 1);
  ASSERT_EQ(op_request_del_cmd_code(&r), 0);
  EXPECT_EQ(+r.length, 0u);
  EXPECT_TRUE(r.value == nullptr);
}

TEST(VbsMessagePrepare, ByteOrderConversion) {
  // 0x65 on 296 bytes: offset 290 converted, then 294 does not fit.
  std::vector<uint8_t> m(296, 0);
  uint32_t net = htonl(0x01020304);
  memcpy(&m[290], &net, 4);
  EXPECT_EQ(byte_order_convert_n2h(m.data(), 0x65, 296), -1);
  uint32_t got;
  memcpy(&got, &m[290], 4);
  EXPECT_EQ(got, 0x01020304u);

  // 0x67: a 16-bit field at 202 and a 32-bit one at 204.
  std::vector<uint8_t> v(208, 0);
  uint16_t n16 = htons(0x0A0B);
  memcpy(&v[202], &n16, 2);
  memcpy(&v[204], &net, 4);
  ASSERT_EQ(byte_order_convert_n2h(v.data(), 0x67, 208), 0);
  uint16_t h16;
  memcpy(&h16, &v[202], 2);
  memcpy(&got, &v[204], 4);
  EXPECT_EQ(h16, 0x0A0B);
  EXPECT_EQ(got, 0x01020304u);
  EXPECT_EQ(byte_order_convert_n2h(nullptr, 0x67, 208), -1);
  EXPECT_EQ(byte_order_convert_n2h(v.data(), 0x12345, 0), 0);  // nothing listed

  // Through the head room: body offsets move by 98.
  norvane_agent_req_hdr r = Req(0x6D, 4);
  memcpy(r.value, &net, 4);
  ASSERT_EQ(op_alloc_head_and_byte_order(&r), 0);
  memcpy(&got, r.value + 98, 4);
  EXPECT_EQ(got, 0x01020304u);
  free(r.value);
}

TEST(VbsMessagePrepare, RefusesInconsistentRequests) {
  norvane_agent_req_hdr r{};
  r.type = 0x51;
  r.value = static_cast<uint8_t *>(malloc(4));
  r.length = 0;  // a body pointer without length
  EXPECT_EQ(op_alloc_head_and_byte_order(&r), -1);
  free(r.value);
  r.value = nullptr;
  r.length = 4;  // a length without body
  EXPECT_EQ(op_alloc_head_and_byte_order(&r), -1);
  EXPECT_EQ(op_alloc_head_and_byte_order(nullptr), -1);
  // The body too short for a listed field: the old body stays with the request.
  norvane_agent_req_hdr s = Req(0x6D, 2);
  EXPECT_EQ(op_alloc_head_and_byte_order(&s), -1);
  EXPECT_EQ(+s.length, 2u);
  free(s.value);
}

}  // namespace
