// The CM header as each writer leaves it, byte for byte; the agent opcode table; the frame checks.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_communicate.h"
#include "cm_msg_layer_test_util.h"

namespace cm_msg_head_test {

using cm_layer_test::Bytes;

// The session value carries both LS numbers, so a header shows which pair its writer asked for:
// src 7 and dst 9 give 0x1111000000000709.
void SessionInfo(u32 src, u32 dst, u64 *session, u64 *snd, u64 *ack, u64 *version) {
  *session = 0x1111000000000000ull | (u64{src} << 8) | dst;
  *snd = 0x2222;
  *ack = 0x3333;
  *version = 4;
}

// One row of the golden test: a writer with the isForwardMsg and mid it is given, then the header
// values expected from it.
struct Fill {
  const char *name;
  cm_fill_block_data_func fn;
  u32 isForwardMsg;
  u32 mid;
  // Expected byte 69, low bit first: isDstLsidValid, isForwardMsg, two bits of midType, four of
  // subMid. With sub_mid 1, 0x13 has both flags set and midType 0; 0x17 has midType 1 and 0x1b
  // midType 2.
  u8 flags;
  u32 dstLsid;
  u32 srcLsid;
  u64 session;
};

// The header every normal writer leaves for (src 7 -> dst 9, command 55, payload "abcd").
Bytes Header(u32 srcLsid, u64 session, u8 flags, u32 dstLsid) {
  // 72 header bytes and 4 of payload, zero from the start; what no Put covers, such as padding1 at
  // 4 and reserve at 70, is thereby expected as zero.
  Bytes b(76);
  b.Put(0, 4, 0x1a2b3c4d).Put(8, 8, 4).Put(16, 8, session).Put(24, 8, 0x2222).Put(32, 8, 0x3333);
  b.Put(40, 8, 55).Put(48, 4, 4).Put(52, 4, dstLsid).Put(56, 8, 0x55).Put(64, 4, srcLsid).Put(68, 1, 1);
  b.Put(69, 1, flags).Put(72, 1, 'a').Put(73, 1, 'b').Put(74, 1, 'c').Put(75, 1, 'd');
  return b;
}

TEST(CmMsgHead, GoldenBytesPerFill) {
  cm_msg_set_send_info_fn(SessionInfo);
  const u64 own = 0x1111000000000000ull | (7u << 8) | 9u;  // the session of 7 with 9
  const Fill fills[] = {
      {"normal", cm_msg_send_fill_block, 0, 392, 0, 0, 7, own},
      {"relayed", cm_msg_send_fill_block, 1, 392, 0, 0, 3, 0x9999},
      {"normal, isForwardMsg 2: no relay", cm_msg_send_fill_block, 2, 392, 0, 0, 7, own},
      {"forward, not forwarding", cm_forward_msg_fill_block, 0, 392, 0, 0, 7, own},
      {"forward to 392", cm_forward_msg_fill_block, 1, 392, 0x13, 9, 7, own},
      {"forward to 395, isForwardMsg 2", cm_forward_msg_fill_block, 2, 395, 0x17, 9, 7, own},
      {"forward to another module", cm_forward_msg_fill_block, 1, 100, 0x1b, 9, 7, own},
      {"response", cm_msg_send_rsp_fill_block, 1, 392, 0, 0, 7, own},
  };
  for (const Fill &f : fills) {
    char payload[] = "abcd";
    CM_MSG_SEND_PARAM_S p{};
    p.pMsg_buf = payload;
    // Here buf_len counts the header too: 76 must come out as length 4.
    p.buf_len = 76;
    p.cmd_type = 55;
    p.ls_id = 9;
    p.mid = f.mid;
    p.sub_mid = 1;
    // LS 3 and session 0x9999 differ from what LS 7 fills in for itself; the relayed row expects
    // them in its header, the other rows must ignore them.
    p.srcLsid = 3;
    p.sessionId = 0x9999;
    p.send_time = 0x55;
    p.isBackEndMsg = 1;
    p.isForwardMsg = f.isForwardMsg;
    // Leftovers in the buffer must not survive any writer.
    std::string buf(76, '\xAA');
    f.fn(7, buf.data(), &p);
    EXPECT_EQ(Header(f.srcLsid, f.session, f.flags, f.dstLsid).str(), buf) << f.name;
  }
  // A block without payload: 72 bytes, length 0.
  CM_MSG_SEND_PARAM_S p{};
  p.buf_len = 72;
  p.cmd_type = 98;
  std::string empty(72, '\xAA');
  cm_msg_send_fill_block(7, empty.data(), &p);
  EXPECT_EQ(0u, reinterpret_cast<const cm_msg_head_s *>(empty.data())->length);
  EXPECT_EQ(98u, reinterpret_cast<const cm_msg_head_s *>(empty.data())->opCode);
  cm_msg_set_send_info_fn(nullptr);
  cm_test::CmLog log;
  cm_fill_block_common(7, nullptr, &p);
  EXPECT_EQ(1u, log.count("input param is NULL, pMsg_block=(nil)"));
}

TEST(CmMsgHead, SendParametersCopied) {
  cm_msg_send_param_s in{};
  char payload[] = "xy";
  in.pMsg_buf = payload;
  // Payload bytes alone in this structure; the copy adds the 72-byte header, hence 74 below.
  in.buf_len = 2;
  in.cmd_type = 240;
  in.src_ls_id = 3;
  in.dst_ls_id = 9;
  in.dst_mid = 395;
  in.send_time = 77;
  in.sessionId = 88;
  in.dst_sub_mid = 5;
  in.isBackEndMsg = 1;
  in.isForwardMsg = 1;
  snprintf(in.dstIp, sizeof(in.dstIp), "127.0.0.1:5");
  // Non-null, so that a copied pointer would show in out.
  in.pCtx = &in;
  CM_MSG_SEND_PARAM_S out{};
  cm_copy_msg_send_param(&in, &out);
  EXPECT_EQ(74u, out.buf_len);
  EXPECT_EQ(payload, out.pMsg_buf);
  EXPECT_EQ(240u, out.cmd_type);
  EXPECT_EQ(9u, out.ls_id);
  EXPECT_EQ(3u, out.srcLsid);
  EXPECT_EQ(395u, out.mid);
  EXPECT_EQ(5u, out.sub_mid);
  EXPECT_EQ(77u, out.send_time);
  EXPECT_EQ(88u, out.sessionId);
  EXPECT_EQ(1u, out.isForwardMsg);
  EXPECT_EQ(1u, out.isBackEndMsg);
  EXPECT_STREQ("127.0.0.1:5", out.dstIp);
  EXPECT_EQ(nullptr, out.pCtx);  // the caller's context and callback are not taken
}

TEST(CmMsgHead, AgentOpcodeTable) {
  struct Case {
    u64 opcode;
    u64 cmd;
  } known[] = {{0xE00000001ull, 1},  {0xE00000002ull, 2},   {0xE00000005ull, 3},   {0xE00000006ull, 4},
               {0xE00000004ull, 6},  {0xE00000003ull, 5},   {0xE00000011ull, 15},  {0xE00000021ull, 140},
               {0xE00000022ull, 141}, {0xE00000023ull, 142}, {0xE00000024ull, 143}};
  for (const Case &c : known) {
    u64 cmd = 999;
    EXPECT_EQ(0, cm_msg_get_cmd_from_opcode(c.opcode, &cmd));
    EXPECT_EQ(c.cmd, cmd) << std::hex << c.opcode;
  }
  // Zero, a gap in the numbering, the value after the last row, and the create-DS opcode with one
  // higher bit set, which would match if the compare dropped the upper bits.
  for (u64 unknown : {0ull, 0xE00000007ull, 0xE00000025ull, 0x1E00000001ull}) {
    u64 cmd = 999;
    EXPECT_EQ(-1, cm_msg_get_cmd_from_opcode(unknown, &cmd));
    EXPECT_EQ(999u, cmd);
  }
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  u64 opcode = 0;
  EXPECT_EQ(-1, cm_msg_get_uvo_opcode(nullptr, &opcode));
  EXPECT_EQ(1u, log.count("input pMsg is NULL."));
  std::string msg(84, '\0');
  u64 op = 0xE00000003ull;
  msg.append(reinterpret_cast<char *>(&op), 8);
  u64 cmd = 0;
  EXPECT_EQ(0, cm_get_cmd_type_from_uvo_msg(msg.data(), &cmd));
  EXPECT_EQ(5u, cmd);
  EXPECT_EQ(-1, cm_get_cmd_type_from_uvo_msg(nullptr, &cmd));
  EXPECT_EQ(2u, log.count("pMsg is NULL."));  // and "input pMsg is NULL." before
}

// The smallest message is 84 + 8 = 92 bytes, even for recordLen 0. Above that 84 + recordLen
// decides: 100 bytes hold 16 but not 17. In 32 bits 84 + 0xFFFFFFB0 would wrap to 4 and pass; in
// 64 bits it is far above 100.
TEST(CmMsgFrame, AgentMessagesWithinTheirBytes) {
  struct Case {
    u32 len;        // bytes that arrived
    u32 recordLen;  // what the header says
    s32 ret;
  } cases[] = {
      {83, 0, -1},          {91, 0, -1},          {92, 0, 0},   {92, 8, 0},
      {92, 9, -1},          {100, 16, 0},         {100, 17, -1}, {100, 0xFFFFFFFFu, -1},
      {100, 0xFFFFFFB0u, -1},
  };
  for (const Case &c : cases) {
    std::string msg(c.len, '\0');
    // The length field is the header's last four bytes, 80 to 83; an 83-byte message has no room
    // for it, and the opcode below needs 92 bytes.
    if (c.len >= 84) memcpy(msg.data() + 80, &c.recordLen, 4);
    const u64 op = 0xE00000001ull;
    if (c.len >= 92) memcpy(msg.data() + 84, &op, 8);
    u64 opcode = 0;
    u32 recordLen = 0;
    EXPECT_EQ(c.ret, cm_msg_uvo_frame_check(msg.data(), c.len, &opcode, &recordLen)) << c.len << "/" << c.recordLen;
    if (c.ret == 0) {
      EXPECT_EQ(op, opcode);
      EXPECT_EQ(c.recordLen, recordLen);
    }
  }
}

// Commands 200 and 399 lie outside the prefix range and get all 20 bytes; 201 and 398 get buf_len
// of them, at most 20 - 16 = 4. A length of 16 with buf_len 0 is valid and gives an empty payload.
TEST(CmMsgFrame, PayloadAndAdapterPrefix) {
  struct Case {
    u64 cmd;
    u32 length;      // the header's
    u64 dataLen;     // what arrived in all
    u32 prefix_len;  // the prefix's buf_len
    s32 ret;
    u32 got;
  } cases[] = {
      {200, 20, 92, 0, 0, 20},   {399, 20, 92, 0, 0, 20},  {200, 20, 91, 0, -1, 0}, {201, 20, 92, 4, 0, 4},
      {398, 20, 92, 4, 0, 4},    {201, 20, 92, 5, -2, 0},  {201, 15, 87, 0, -2, 0}, {201, 16, 88, 0, 0, 0},
      {201, 16, 88, 1, -2, 0},   {240, 20, 92, 0xFFFFFFFFu, -2, 0},
  };
  for (const Case &c : cases) {
    // The buffer has the full announced length even where dataLen is smaller: the short case must
    // be refused by the number passed in.
    std::string block(72 + c.length, '\0');
    auto *b = reinterpret_cast<cm_msg_block_s *>(block.data());
    b->head.opCode = c.cmd;
    b->head.length = c.length;
    const u64 req = 0x123456789ull;
    if (c.length >= 16) {
      memcpy(b->buf, &req, 8);
      memcpy(b->buf + 12, &c.prefix_len, 4);
    }
    const char *payload = nullptr;
    u32 len = 0;
    u64 id = 0;
    EXPECT_EQ(c.ret, cm_msg_block_payload(b, c.dataLen, true, &payload, &len, &id)) << c.cmd << "/" << c.length;
    if (c.ret == 0) {
      EXPECT_EQ(c.got, len);
      const bool prefixed = c.cmd > 200 && c.cmd < 399;
      // The result points into the block, behind the prefix where there is one; nothing is copied.
      // Without a prefix the id keeps the 0 it started with.
      EXPECT_EQ(b->buf + (prefixed ? 16 : 0), payload);
      EXPECT_EQ(prefixed ? req : 0u, id);
    }
  }
}

}  // namespace cm_msg_head_test
