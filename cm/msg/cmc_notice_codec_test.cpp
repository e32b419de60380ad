/*
 * Exercises the catch-exception and subscribe-response codecs through round trips, hand-built
 * messages with fields left out, broken bytes and failing allocations. The protobuf-c functions
 * serve as an independent second side, so presence flags and missing fields are checked apart from
 * the codec's own reading. Tests that set up a CmMemory end by expecting lv_live to be 0, so every
 * message, record and buffer made on the way has to be given back first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_msg_test_util.h"
#include "cmc_exception_codec.h"
#include "cmc_subscribe_rsp.h"
#include "tvmm.h"

namespace {

using cm_msg_test::take;
using cm_test::CmMemory;
using Bytes = std::vector<uint8_t>;

TEST(CmcCatchExceptionCodec, PacksBothFieldsAndDecodesAbsentOnesAsZero) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // Zeros show that presence does not depend on the value: both has_ flags must be set even for 0.
  CmcCatchException zero(0, 0);
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(zero.Pack(&buf, &len), 0);
  CMCCATCHEXCEPTION *pb = cmc__catch__exception__unpack(nullptr, len, buf);
  ASSERT_NE(pb, nullptr);
  EXPECT_TRUE(pb->has_ls_id);
  EXPECT_TRUE(pb->has_session_id);
  cmc__catch__exception__free_unpacked(pb, nullptr);
  CmcCatchException::FreePackBuf(buf);

  // The session id needs more than 32 bits, so a narrowed field on the way would show.
  CmcCatchException notice(0x90002, 0xabcdef0123ull);
  ASSERT_EQ(notice.Pack(&buf, &len), 0);
  CmcCatchExceptionS *rec = nullptr;
  ASSERT_EQ(CmDecodeCmcCatchException(reinterpret_cast<char *>(buf), len, &rec), 0);
  EXPECT_EQ(rec->lsId, 0x90002u);
  EXPECT_EQ(rec->sessionId, 0xabcdef0123ull);
  CmDestroyCmcCatchException(rec);
  CmcCatchException::FreePackBuf(buf);

  // Built by hand because Pack sets both fields; this is how a message without session_id is
  // obtained.
  CMCCATCHEXCEPTION only = CMC__CATCH__EXCEPTION__INIT;
  only.has_ls_id = 1;
  only.ls_id = 5;
  Bytes b(cmc__catch__exception__get_packed_size(&only));
  cmc__catch__exception__pack(&only, b.data());
  ASSERT_EQ(CmDecodeCmcCatchException(reinterpret_cast<char *>(b.data()), b.size(), &rec), 0);
  EXPECT_EQ(rec->lsId, 5u);
  EXPECT_EQ(rec->sessionId, 0u);
  CmDestroyCmcCatchException(rec);
  // Nothing set: an empty payload unpacks with nothing present; the object keeps its values.
  CmcCatchException kept(7, 8);
  // 0xff has the varint continuation bit set and no byte follows, so the tag is cut short and
  // unpacking must fail.
  const uint8_t junk[] = {0xff};
  EXPECT_EQ(kept.UnpackPb(junk, 1), -1);
  EXPECT_EQ(kept.GetLsId(), 7u);
  CmDestroyCmcCatchException(nullptr);
  CmcCatchException::FreePb(nullptr);
  CmcCatchException::FreePackBuf(nullptr);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(CmcCatchExceptionCodec, APackThatCannotAllocateKeepsTheCallersBuffer) {
  CmcCatchException notice(1, 2);
  // The lambda runs repeatedly under failing allocations and reports true once packing got
  // through.
  cm_msg_test::fail_each_allocation(3, [&] {
    // The address of notice serves as a recognisable non-null value: a failed Pack must leave
    // exactly this pointer in place.
    uint8_t *buf = reinterpret_cast<uint8_t *>(&notice);
    uint32_t len = 0;
    if (notice.Pack(&buf, &len) == 0) {
      CmcCatchException::FreePackBuf(buf);
      return true;
    }
    EXPECT_EQ(buf, reinterpret_cast<uint8_t *>(&notice));
    return false;
  });
}

TEST(CmcSubscribeRspCodec, RoundTripsNamesInOrder) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // Zero names cover the message without an array; three cover order and count.
  for (u32 n : {0u, 3u}) {
    SCOPED_TRACE(n);
    cmc_subscribe_rsp in;
    // A negative ret checks the sign, and 1 << 40 does not fit 32 bits, so truncation would be
    // caught.
    in.ret = -4;
    in.ptview_version = 1ull << 40;
    for (u32 i = 0; i < n; ++i) in.md_array.emplace_back(("root--md-with-a-long-name-" + std::to_string(i)).c_str());
    void *msg = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(encode_cmc_subscribe_rsp(&in, &msg, &len), 0);
    // The bytes move into a vector, and the packed buffer is not freed again in this test.
    Bytes b = take(msg, len);
    CMCSUBSCRIBERSP *pb = cmc__subscribe__rsp__unpack(nullptr, b.size(), b.data());
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->n_md_array, n);
    EXPECT_TRUE(pb->has_ptview_version);
    cmc__subscribe__rsp__free_unpacked(pb, nullptr);
    cmc_subscribe_rsp *out = nullptr;
    ASSERT_EQ(decode_cmc_subscribe_rsp(b.data(), len, &out), 0);
    EXPECT_EQ(out->ret, -4);
    EXPECT_EQ(out->ptview_version, 1ull << 40);
    EXPECT_EQ(out->md_array, in.md_array);
    free_subscribe_rsp(out);
  }
  // Without ptview_version: 0.
  CMCSUBSCRIBERSP bare = CMC__SUBSCRIBE__RSP__INIT;
  bare.ret = 1;
  Bytes b(cmc__subscribe__rsp__get_packed_size(&bare));
  cmc__subscribe__rsp__pack(&bare, b.data());
  cmc_subscribe_rsp *out = nullptr;
  ASSERT_EQ(decode_cmc_subscribe_rsp(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(out->ptview_version, 0u);
  EXPECT_TRUE(out->md_array.empty());
  free_subscribe_rsp(out);
  free_subscribe_rsp(nullptr);
  delete_pbsubscribe_rsp(nullptr);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(CmcSubscribeRspCodec, AFailedDecodeLeavesNoObject) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  cmc_subscribe_rsp in;
  for (int i = 0; i < 3; ++i) in.md_array.emplace_back(("a-management-domain-name-" + std::to_string(i)).c_str());
  void *msg = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(encode_cmc_subscribe_rsp(&in, &msg, &len), 0);
  Bytes b = take(msg, len);
  int sentinel = 0;
  // A non-null start value proves that the decoder itself clears the pointer on failure.
  cmc_subscribe_rsp *out = reinterpret_cast<cmc_subscribe_rsp *>(&sentinel);
  const uint8_t junk[] = {0xff};
  // The two failures have different codes: bytes that do not unpack give CM_ERR_MALLOC_FAIL, a
  // length of 0 gives -1.
  EXPECT_EQ(decode_cmc_subscribe_rsp(junk, 1, &out), CM_ERR_MALLOC_FAIL);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<cmc_subscribe_rsp *>(&sentinel);
  EXPECT_EQ(decode_cmc_subscribe_rsp(junk, 0, &out), -1);
  EXPECT_EQ(out, nullptr);
  // The CM allocator runs out at each of the names' and the vector's allocations.
  for (int64_t allowed = 0; allowed < 6; ++allowed) {
    SCOPED_TRACE(allowed);
    // Allowances 0 to 5 must all fail, so decoding three names has to take at least six
    // allocations.
    tvmm_test_fail_dynamic_after(allowed);
    const int32 ret = decode_cmc_subscribe_rsp(b.data(), len, &out);
    // The limit is lifted before the checks, so that nothing after the decode runs under it.
    tvmm_test_fail_dynamic_after(-1);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(out, nullptr);  // the sanitizer's leak check sees anything left behind
  }
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(CmcSubscribeRspCodec, EncodingFailsCleanlyAtEachAllocation) {
  cmc_subscribe_rsp in;
  in.md_array.emplace_back("one");
  in.md_array.emplace_back("two");
  // The return value counts the blocks an encode takes; one more or one fewer allocation in the
  // encoder changes the 3 expected below.
  const u32 blocks = cm_msg_test::fail_each_allocation(4, [&] {
    void *msg = nullptr;
    uint32_t len = 0;
    const int32 ret = encode_cmc_subscribe_rsp(&in, &msg, &len);
    if (ret == 0) {
      freePbMsg(&msg);
      return true;
    }
    EXPECT_EQ(ret, CM_ERR_MALLOC_FAIL);
    return false;
  });
  EXPECT_EQ(blocks, 3u);  // the message, its entry array, the buffer
}

}  // namespace
