/*
 * Runs the create, set, get and delete codecs from record to packed bytes and back, then makes
 * single steps fail and checks the outcome. A Node owns the strings that the input records point
 * at, take turns a packed message into a byte vector, and a decoder reads that vector into a
 * record whose buffers the test then releases. The failure tests pin the return code and the state
 * in which the output slot or the record is left. Messages for the decoder failures are packed
 * beforehand, so that only decoding meets the failing allocations.
 */
#include "ns_msg_codec.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_msg_test_util.h"
#include "ns_codec_internal.h"

namespace {

using cm_msg_test::fail_each_allocation;
using cm_test::CmLog;
using cm_test::CmMemory;
using Bytes = std::vector<uint8_t>;

using cm_msg_test::take;

// Records from info() borrow both strings, so the Node must outlive them and its strings must stay
// unchanged while such a record is in use.
struct Node {
  std::string path = "/cm/ns/topic-a";
  // Eight bytes, the first of them zero: the explicit length keeps std::string from stopping
  // there, and a codec that measured the value with strlen would carry 0 bytes instead of 8.
  std::string value = std::string("\x00\x01value\xff", 8);
  ns_name_info_t info() {
    // The three stat numbers differ so that swapped fields show up in expect_node, which has the
    // same numbers written in.
    return {path.data(), {11, 22, 33}, value.empty() ? nullptr : value.data(), static_cast<s32>(value.size())};
  }
};

// A failed ASSERT leaves only this helper; the calling test goes on to its release step.
void expect_node(const ns_name_info_t &got, const Node &want) {
  ASSERT_NE(got.path, nullptr);
  EXPECT_EQ(std::string(got.path), want.path.substr(0, 127));
  EXPECT_EQ(got.stat.create_idx, 11);
  EXPECT_EQ(got.stat.modify_idx, 22);
  EXPECT_EQ(got.stat.version, 33);
  ASSERT_EQ(got.value_len, static_cast<s32>(want.value.size()));
  if (want.value.empty()) {
    // Holds because the callers decode into zeroed records: an empty value leaves the pointer
    // unwritten.
    EXPECT_EQ(got.value, nullptr);
  } else {
    EXPECT_EQ(std::string(got.value, got.value_len), want.value);
  }
}

TEST(NsMsgCodec, EveryMemberRoundTrips) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // The second round has no value bytes, so the node is encoded from a null pointer with value_len
  // 0.
  for (const std::string &value : {std::string("\x00\x01value\xff", 8), std::string()}) {
    SCOPED_TRACE(value.size());
    Node n;
    n.value = value;
    void *msg = nullptr;
    uint32_t len = 0;
    {
      ns_create_req_s in{7, 30, n.info()}, out{};
      ASSERT_EQ(encodeNsCreateReq(&in, &msg, &len), 0);
      Bytes b = take(msg, len);
      ASSERT_EQ(decodeNsCreateReq(b.data(), len, &out), 0);
      EXPECT_EQ(out.ns_hdl, 7u);
      EXPECT_EQ(out.ttl, 30);
      expect_node(out.name_info, n);
      freeForNsCreateReq(&out);
      // The release clears the pointer too, so releasing the same record again would find no path
      // to free.
      EXPECT_EQ(out.name_info.path, nullptr);
    }
    {
      ns_set_req_s in{8, n.info()}, out{};
      ASSERT_EQ(encodeNsSetReq(&in, &msg, &len), 0);
      Bytes b = take(msg, len);
      ASSERT_EQ(decodeNsSetReq(b.data(), len, &out), 0);
      EXPECT_EQ(out.ns_hdl, 8u);
      expect_node(out.name_info, n);
      freeForNsSetReq(&out);
    }
    {
      ns_get_rsp_s in{-5, n.info()}, out{};
      ASSERT_EQ(encodeNsGetRsp(&in, &msg, &len), 0);
      Bytes b = take(msg, len);
      ASSERT_EQ(decodeNsGetRsp(b.data(), len, &out), 0);
      EXPECT_EQ(out.ret, -5);
      expect_node(out.name_info, n);
      freeForNsGetRsp(&out);
    }
  }
  void *msg = nullptr;
  uint32_t len = 0;
  std::string path = "/cm/ns/get";
  {
    ns_get_req_s in{9, path.data()}, out{};
    ASSERT_EQ(encodeNsGetReq(&in, &msg, &len), 0);
    Bytes b = take(msg, len);
    ASSERT_EQ(decodeNsGetReq(b.data(), len, &out), 0);
    EXPECT_EQ(out.ns_hdl, 9u);
    EXPECT_STREQ(out.path, path.c_str());
    freeForNsGetReq(&out);
  }
  {
    // The negative version checks that the sign survives packing.
    ns_delete_req_s in{10, -3, path.data()}, out{};
    ASSERT_EQ(encodeNsDeleteReq(&in, &msg, &len), 0);
    Bytes b = take(msg, len);
    ASSERT_EQ(decodeNsDeleteReq(b.data(), len, &out), 0);
    EXPECT_EQ(out.ns_hdl, 10u);
    EXPECT_EQ(out.version, -3);
    EXPECT_STREQ(out.path, path.c_str());
    freeForNsDeleteReq(&out);
  }
  // Answers: a ret of 0 still packs (required fields are always written).
  {
    // out starts at 9, so a 0 read back must have been written by the decoder. pack refuses a size
    // of 0 with -1, so this encoding would fail if a zero ret took up no bytes.
    ns_create_rsp_s in{0}, out{9};
    ASSERT_EQ(encodeNsCreateRsp(&in, &msg, &len), 0);
    EXPECT_GT(len, 0u);
    Bytes b = take(msg, len);
    ASSERT_EQ(decodeNsCreateRsp(b.data(), len, &out), 0);
    EXPECT_EQ(out.ret, 0);
  }
  {
    ns_delete_rsp_s in{0}, out{9};
    ASSERT_EQ(encodeNsDeleteRsp(&in, &msg, &len), 0);
    EXPECT_GT(len, 0u);
    Bytes b = take(msg, len);
    ASSERT_EQ(decodeNsDeleteRsp(b.data(), len, &out), 0);
    EXPECT_EQ(out.ret, 0);
  }
  {
    ns_set_rsp_s in{-2, {1, 2, 3}}, out{};
    ASSERT_EQ(encodeNsSetRsp(&in, &msg, &len), 0);
    Bytes b = take(msg, len);
    ASSERT_EQ(decodeNsSetRsp(b.data(), len, &out), 0);
    EXPECT_EQ(out.ret, -2);
    EXPECT_EQ(out.stat.version, 3);
  }
  // Covers packed buffers and record buffers alike: a block kept by one of the steps above would
  // show here.
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(NsMsgCodec, DecodedPathsAreCutAndEmptyPathsKeepTheirByte) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  void *msg = nullptr;
  uint32_t len = 0;
  Node n;
  // All 300 characters travel in the message; the cut comes on decoding, where copy_path takes at
  // most NS_PATH_LEN - 1 = 127 characters and adds the terminator.
  n.path = std::string(300, 'p');
  ns_create_req_s in{1, 0, n.info()}, out{};
  ASSERT_EQ(encodeNsCreateReq(&in, &msg, &len), 0);
  Bytes b = take(msg, len);
  ASSERT_EQ(decodeNsCreateReq(b.data(), len, &out), 0);
  EXPECT_EQ(std::string(out.name_info.path), std::string(127, 'p'));
  freeForNsCreateReq(&out);

  // A received length of 0 gives a buffer of 0 + 1 bytes, just enough for the terminator, so the
  // decoded path is an empty string and not null.
  std::string empty;
  ns_get_req_s get{3, empty.data()}, got{};
  ASSERT_EQ(encodeNsGetReq(&get, &msg, &len), 0);
  b = take(msg, len);
  ASSERT_EQ(decodeNsGetReq(b.data(), len, &got), 0);
  ASSERT_NE(got.path, nullptr);
  EXPECT_STREQ(got.path, "");
  freeForNsGetReq(&got);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(NsMsgCodec, AnEmptyValueLeavesTheRecordsPointer) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  Node n;
  n.value.clear();
  ns_set_req_s in{1, n.info()};
  void *msg = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(encodeNsSetReq(&in, &msg, &len), 0);
  Bytes b = take(msg, len);
  // Decoding must keep this pointer yet overwrite the length, 3 becoming 0; callers therefore have
  // to go by value_len, not by the pointer.
  char mine[4] = "abc";
  ns_set_req_s out{};
  out.name_info.value = mine;
  out.name_info.value_len = 3;
  ASSERT_EQ(decodeNsSetReq(b.data(), len, &out), 0);
  EXPECT_EQ(out.name_info.value, mine);
  EXPECT_EQ(out.name_info.value_len, 0);
  // Only the path came from the decoder. freeForNsSetReq would also release the value pointer,
  // which here is a stack array.
  freeForPath(&out.name_info.path);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(NsMsgCodec, EncoderCodesByFailingStep) {
  cm_test::FreshClock clock;
  Node n;
  std::string path = "/p";
  ns_create_req_s creq{1, 1, n.info()};
  ns_set_req_s sreq{1, n.info()};
  ns_get_req_s greq{1, path.data()};
  ns_delete_req_s dreq{1, 1, path.data()};
  ns_create_rsp_s crsp{0};
  ns_set_rsp_s srsp{0, {}};
  ns_get_rsp_s grsp{0, n.info()};
  ns_delete_rsp_s drsp{0};
  struct Case {
    const char *name;
    std::function<int32(void **, uint32_t *)> encode;
    u32 structures;   // blocks the message's structures take before the buffer
    int32 build;      // code when a structure cannot be had
    int32 buffer;     // code when the buffer cannot be had
  };
  // Rows with 0 structures never reach the build code, since allowed < 0 cannot hold for an
  // unsigned count; their 0 in that column is a filler.
  const Case cases[] = {
      {"create request", [&](void **m, uint32_t *l) { return encodeNsCreateReq(&creq, m, l); }, 3, -101, -101},
      {"set request", [&](void **m, uint32_t *l) { return encodeNsSetReq(&sreq, m, l); }, 3, -1, -1},
      {"get request", [&](void **m, uint32_t *l) { return encodeNsGetReq(&greq, m, l); }, 1, -1, -1},
      {"delete request", [&](void **m, uint32_t *l) { return encodeNsDeleteReq(&dreq, m, l); }, 1, -1, -1},
      {"create answer", [&](void **m, uint32_t *l) { return encodeNsCreateRsp(&crsp, m, l); }, 0, 0, -101},
      {"set answer", [&](void **m, uint32_t *l) { return encodeNsSetRsp(&srsp, m, l); }, 1, -101, -101},
      {"get answer", [&](void **m, uint32_t *l) { return encodeNsGetRsp(&grsp, m, l); }, 3, -101, -101},
      {"delete answer", [&](void **m, uint32_t *l) { return encodeNsDeleteRsp(&drsp, m, l); }, 0, 0, -101},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t len = 0;
    // A null output slot is refused with -1 by each encoder, whatever its codes for failed
    // allocations.
    EXPECT_EQ(c.encode(nullptr, &len), -1);
    // For the create request, with 3 structures, 0 to 2 allowed blocks fail while building, 3 fail
    // at the packed buffer, and the fourth block lets the encoding succeed.
    const u32 blocks = cm_msg_test::fail_each_allocation_at(c.structures + 1, [&](u32 allowed) {
      // A non-null marker that is only compared: it tells a slot left alone from one that pack has
      // cleared.
      void *msg = &len;
      uint32_t l = 0;
      const int32 ret = c.encode(&msg, &l);
      if (ret == 0) {
        freePbMsg(&msg);
        return true;
      }
      // Which step failed: the structures are taken before the buffer.
      const bool building = allowed < c.structures;
      EXPECT_EQ(ret, building ? c.build : c.buffer);
      if (!building) {
        EXPECT_EQ(msg, nullptr);
      } else {
        EXPECT_EQ(msg, &len);  // the slot untouched
      }
      return false;
    });
    EXPECT_EQ(blocks, c.structures + 1);
  }
}

TEST(NsMsgCodec, PackerCodesForAnEmptyOrShortPacking) {
  cm_test::FreshClock clock;
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  NSCREATERSP pb = NS__CREATE__RSP__INIT;
  void *msg = &pb;
  uint32_t len = 0;
  CmLog log;
  // The template argument is spelled out because a lambda converts to the function pointer only
  // when Pb need not be deduced from it.
  EXPECT_EQ(ns_codec::pack<NSCREATERSP>("NsCreateRsp", "pbRsp", [](const NSCREATERSP *) -> size_t { return 0; },
                                        ns__create__rsp__pack, &pb, &msg, &len),
            -1);
  // The size check returns before the slot is written.
  EXPECT_EQ(msg, &pb);
  EXPECT_EQ(cm_msg_test::lines(log),
            std::vector<std::string>{"get size of NsCreateRsp msg failed, msg length = 0."});
  log.clear();
  // The real size is 2, one tag byte and one byte for ret, while the fake packer reports 1. By
  // then the buffer exists, so pack must release it and clear the slot.
  EXPECT_EQ(ns_codec::pack<NSCREATERSP>("NsCreateRsp", "pbRsp", ns__create__rsp__get_packed_size,
                                        [](const NSCREATERSP *, uint8_t *) -> size_t { return 1; }, &pb, &msg, &len),
            -101);
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(cm_msg_test::lines(log),
            std::vector<std::string>{"pack pbRsp failed, msg length is not equel, (1 != 2)"});
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

// One decoder's codes: a zero length -1, bytes that do not unpack and record buffers that cannot be
// had `failure`, each with the record's pointers as they came and nothing left allocated.
template <typename Rec>
void check_decoder(const Bytes &bytes, int32 (*decode)(const void *, uint32_t, Rec *), void (*release)(Rec *),
                   int32 failure) {
  // Comparing bytes with this record checks all fields and pointers at once, whatever the type of
  // Rec.
  static const Rec kCleared{};
  {
    CmMemory mem;
    ASSERT_TRUE(mem.ok());
    Rec rec{};
    CmLog log;
    EXPECT_EQ(decode(bytes.data(), 0, &rec), -1);
    EXPECT_EQ(cm_msg_test::lines(log), (std::vector<std::string>{"input pMsgLen is 0.", "input Param is Error."}));
    // One byte short, so the last field is incomplete: a create answer of 2 bytes shrinks to a tag
    // without its value.
    EXPECT_EQ(decode(bytes.data(), static_cast<uint32_t>(bytes.size() - 1), &rec), failure);
    // Each byte has its continuation bit set, so the first field's tag never ends. The same rec
    // serves all three failing calls, and the comparison below covers them together.
    const uint8_t junk[] = {0xff, 0xff, 0xff};
    EXPECT_EQ(decode(junk, sizeof(junk), &rec), failure);
    EXPECT_EQ(memcmp(&rec, &kCleared, sizeof(Rec)), 0);
    EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
  }
  fail_each_allocation(12, [&] {
    Rec rec{};
    const int32 ret = decode(bytes.data(), static_cast<uint32_t>(bytes.size()), &rec);
    if (ret == 0) {
      release(&rec);
      return true;
    }
    // One code is expected wherever the allocation fails, be it during unpacking or for the record
    // buffers. If the value buffer fails after the path was taken, the path must be back to null.
    EXPECT_EQ(ret, failure);
    EXPECT_EQ(memcmp(&rec, &kCleared, sizeof(Rec)), 0);  // pointers as they came, fields unfilled
    return false;
  });
}

// Fills the release argument for answers that hold no pointers, as check_decoder calls release
// after each successful decode.
template <typename Rec>
void no_buffers(Rec *) {}

TEST(NsMsgCodec, DecoderCodesByFailingStep) {
  cm_test::FreshClock clock;
  Node n;
  std::string path = "/p";
  Bytes creq, sreq, greq, dreq, crsp, srsp, grsp, drsp;
  {
    // This memory lives only for the packing; the byte vectors own their contents and outlast it.
    CmMemory mem;
    ASSERT_TRUE(mem.ok());
    void *m = nullptr;
    uint32_t l = 0;
    ns_create_req_s a{1, 1, n.info()};
    ASSERT_EQ(encodeNsCreateReq(&a, &m, &l), 0);
    creq = take(m, l);
    ns_set_req_s b{1, n.info()};
    ASSERT_EQ(encodeNsSetReq(&b, &m, &l), 0);
    sreq = take(m, l);
    ns_get_req_s c{1, path.data()};
    ASSERT_EQ(encodeNsGetReq(&c, &m, &l), 0);
    greq = take(m, l);
    ns_delete_req_s d{1, 1, path.data()};
    ASSERT_EQ(encodeNsDeleteReq(&d, &m, &l), 0);
    dreq = take(m, l);
    ns_create_rsp_s e{1};
    ASSERT_EQ(encodeNsCreateRsp(&e, &m, &l), 0);
    crsp = take(m, l);
    ns_set_rsp_s f{1, {}};
    ASSERT_EQ(encodeNsSetRsp(&f, &m, &l), 0);
    srsp = take(m, l);
    ns_get_rsp_s g{1, n.info()};
    ASSERT_EQ(encodeNsGetRsp(&g, &m, &l), 0);
    grsp = take(m, l);
    ns_delete_rsp_s h{1};
    ASSERT_EQ(encodeNsDeleteRsp(&h, &m, &l), 0);
    drsp = take(m, l);
  }
  {
    SCOPED_TRACE("create request");
    check_decoder<ns_create_req_s>(creq, decodeNsCreateReq, freeForNsCreateReq, -101);
  }
  {
    SCOPED_TRACE("set request");
    check_decoder<ns_set_req_s>(sreq, decodeNsSetReq, freeForNsSetReq, -101);
  }
  {
    SCOPED_TRACE("get request");
    check_decoder<ns_get_req_s>(greq, decodeNsGetReq, freeForNsGetReq, -101);
  }
  {
    SCOPED_TRACE("delete request");
    check_decoder<ns_delete_req_s>(dreq, decodeNsDeleteReq, freeForNsDeleteReq, -101);
  }
  {
    SCOPED_TRACE("create answer");
    check_decoder<ns_create_rsp_s>(crsp, decodeNsCreateRsp, no_buffers<ns_create_rsp_s>, -1);
  }
  {
    SCOPED_TRACE("set answer");
    check_decoder<ns_set_rsp_s>(srsp, decodeNsSetRsp, no_buffers<ns_set_rsp_s>, -1);
  }
  {
    // Unlike the other answers, this one carries a node and so needs a real release. Its decoder
    // reports failed record buffers as -1, where the requests give -101.
    SCOPED_TRACE("get answer");
    check_decoder<ns_get_rsp_s>(grsp, decodeNsGetRsp, freeForNsGetRsp, -1);
  }
  {
    SCOPED_TRACE("delete answer");
    check_decoder<ns_delete_rsp_s>(drsp, decodeNsDeleteRsp, no_buffers<ns_delete_rsp_s>, -1);
  }
}

}  // namespace
