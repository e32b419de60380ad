/*
 * Runs the message frame with a real generated type, CMKV, and a small record of two strings. The
 * create, delete and fill callbacks count their calls in shared globals, so a test can tell which
 * stages of an encode or decode were reached; each test that reads the counts resets them first.
 * The encoding tests check result codes, log lines and what happens to the output slots, the
 * decoding tests that a failure does not reach the filler. Limited memory pools make the
 * allocations fail one after another, and the live block count shows that nothing is left over.
 */
#include "cm_pb_msg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_client_intf.pb-c.h"
#include "cm_msg_test_util.h"
#include "common/cm_protobuf.h"

namespace {

using cm_test::CmLog;
using cm_test::CmMemory;
using Kv = CM_PB_OPS(CMKV, cmkv__);

// The default record packs to 22 bytes: 2 + 8 for the key, 2 for the value length and 2 + 8 for
// the value.
struct Plain {
  std::string key = "lsk_addr";
  std::string value = "10.1.2.3";
};

int g_created = 0, g_deleted = 0, g_filled = 0;
// The message borrows the strings of the record, so the record must outlive the packing. The call
// is counted before the allocation, so a creation that finds no memory is counted too.
void *create_kv(const void *in) {
  ++g_created;
  const auto *p = static_cast<const Plain *>(in);
  auto *kv = static_cast<CMKV *>(cm_mem_malloc_lv(sizeof(CMKV)));
  if (kv == nullptr) return nullptr;
  cmkv__init(kv);
  kv->key = const_cast<char *>(p->key.c_str());
  kv->valuelen = static_cast<uint32_t>(p->value.size());
  kv->value = {p->value.size(), reinterpret_cast<uint8_t *>(const_cast<char *>(p->value.data()))};
  return kv;
}
// Releases the message block alone, since key and value still belong to the record.
void delete_kv(void *m) {
  ++g_deleted;
  cm_mem_free_lv(m);
}
// Copies into the record's strings, as the unpacked message is released after the call. The value
// is taken by its length because bytes carry no terminator.
void fill_kv(void *out, const void *m) {
  ++g_filled;
  const auto *kv = static_cast<const CMKV *>(m);
  auto *p = static_cast<Plain *>(out);
  p->key = kv->key;
  p->value.assign(reinterpret_cast<const char *>(kv->value.data), kv->value.len);
}
void reset_counts() { g_created = g_deleted = g_filled = 0; }

TEST(CmPbMsgEncode, PacksExactlyOnceIntoACallerOwnedBuffer) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  reset_counts();
  Plain in;
  void *msg = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(encodePbMsg(create_kv, delete_kv, Kv::size, Kv::pack, &in, &msg, &len), 0);
  EXPECT_EQ(g_created, 1);
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 1);  // the packed buffer only
  Plain out{"", ""};
  ASSERT_EQ(decodePbMsg(fill_kv, Kv::unpack, Kv::free_unpacked, msg, len, &out), 0);
  EXPECT_EQ(out.key, in.key);
  EXPECT_EQ(out.value, in.value);
  void *again = msg;
  freePbMsg(&msg);
  EXPECT_EQ(msg, nullptr);
  freePbMsg(&msg);  // the second call finds the pointer cleared
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
  (void)again;
}

TEST(CmPbMsgEncode, EachFailureHasItsCodeLinesAndSlots) {
  cm_test::FreshClock clock;
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  Plain in;
  void *msg = &in;  // a caller's stale value, to see which failures clear it
  uint32_t len = 7;
  CmLog log;
  reset_counts();
  // A missing length slot is found before the create callback, so nothing is built or deleted.
  EXPECT_EQ(encodePbMsg(create_kv, delete_kv, Kv::size, Kv::pack, &in, &msg, nullptr), -1);
  EXPECT_EQ(cm_msg_test::lines(log), (std::vector<std::string>{"input pMsgLen is NULL.", "input Param is Error."}));
  EXPECT_EQ(g_created, 0);
  log.clear();
  // This creator is not counted and returns null, so the delete callback must not run: there is no
  // message to release.
  EXPECT_EQ(encodePbMsg([](const void *) -> void * { return nullptr; }, delete_kv, Kv::size, Kv::pack, &in, &msg,
                        &len),
            CM_ERR_MALLOC_FAIL);
  EXPECT_EQ(cm_msg_test::lines(log), std::vector<std::string>{"create pb struct failed."});
  EXPECT_EQ(g_deleted, 0);
  log.clear();
  EXPECT_EQ(encodePbMsg(create_kv, delete_kv, [](const void *) -> size_t { return 0; }, Kv::pack, &in, &msg, &len),
            -1);
  EXPECT_EQ(cm_msg_test::lines(log), (std::vector<std::string>{"get size of pb msg failed, msg length = 0.",
                                                   "create pb Msg failed."}));
  EXPECT_EQ(msg, &in);  // untouched
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(g_deleted, 1);
  log.clear();
  // Writes all 22 bytes but reports 21, which exercises the length comparison without harming the
  // buffer.
  EXPECT_EQ(encodePbMsg(create_kv, delete_kv, Kv::size,
                        [](const void *m, uint8_t *out) -> size_t { return Kv::pack(m, out) - 1; }, &in, &msg, &len),
            -1);
  EXPECT_EQ(log.count("pack pPbStruct failed, msg length is not equel, (21 != 22)"), 1u);
  EXPECT_EQ(msg, nullptr);
  // The length slot keeps what the pack function reported, although the buffer was released and
  // its pointer cleared.
  EXPECT_EQ(len, 21u);
  EXPECT_EQ(g_deleted, 2);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(CmPbMsgEncode, NoBufferIsMallocFailWithEverythingGivenBack) {
  reset_counts();
  Plain in;
  // The message (1 block), then the buffer (2): each refused in turn.
  const u32 blocks = cm_msg_test::fail_each_allocation(3, [&] {
    void *msg = &in;
    uint32_t len = 0;
    const int32 ret = encodePbMsg(create_kv, delete_kv, Kv::size, Kv::pack, &in, &msg, &len);
    if (ret == 0) {
      freePbMsg(&msg);
      return true;
    }
    EXPECT_EQ(ret, CM_ERR_MALLOC_FAIL);
    return false;
  });
  EXPECT_EQ(blocks, 2u);
  // Three attempts create a message: the first gets no block, the second fails at the buffer, the
  // third succeeds. Only the last two have one to delete, so 3 = 2 + 1.
  EXPECT_EQ(g_created, g_deleted + 1);  // the failed creation built nothing to delete
}

TEST(CmPbMsgDecode, RefusedBytesLeaveTheRecordAndNeverFill) {
  cm_test::FreshClock clock;
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  reset_counts();
  Plain out{"untouched", ""};
  CmLog log;
  EXPECT_EQ(decodePbMsg(fill_kv, Kv::unpack, Kv::free_unpacked, "x", 0, &out), -1);
  EXPECT_EQ(cm_msg_test::lines(log), (std::vector<std::string>{"input pMsgLen is 0.", "input Param is Error."}));
  // Truncated, and complete but without the required value.
  CMKV kv = CMKV__INIT;
  kv.key = const_cast<char *>("k");
  std::vector<uint8_t> full(cmkv__get_packed_size(&kv));
  cmkv__pack(&kv, full.data());
  const std::vector<std::vector<uint8_t>> bad = {{full.begin(), full.end() - 1}, {0x0a, 0x01, 'k', 0x10, 0x00}};
  for (const auto &b : bad) {
    log.clear();
    EXPECT_EQ(decodePbMsg(fill_kv, Kv::unpack, Kv::free_unpacked, b.data(), static_cast<uint32_t>(b.size()), &out),
              CM_ERR_MALLOC_FAIL);
    EXPECT_EQ(log.count("unpack pbStruct msg failed, pbStruct is NULL."), 1u);
    // The same bytes give -1 here, where decodePbMsg returns CM_ERR_MALLOC_FAIL.
    EXPECT_EQ(decodeHbPbMsg(fill_kv, Kv::unpack, Kv::free_unpacked, b.data(), static_cast<uint32_t>(b.size()),
                            &out),
              -1);
  }
  EXPECT_EQ(g_filled, 0);
  EXPECT_EQ(out.key, "untouched");
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(CmPbMsgDecode, TheHeartbeatDecoderNeedsItsAllocator) {
  cm_test::FreshClock clock;
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  reset_counts();
  // The allocator is shared by the whole process, so it is shut down and its function pointers are
  // cleared to get the state before setup, whatever ran earlier.
  cm_finit_hb_pb_unpacking_allocator();
  *cm_get_hb_pb_unpacking_allocator() = {nullptr, nullptr, nullptr};
  CmLog log;
  // All arguments are invalid as well, yet the single log line is about the allocator: that test
  // comes first.
  EXPECT_EQ(decodeHbPbMsg(fill_kv, Kv::unpack, Kv::free_unpacked, nullptr, 0, nullptr), -1);
  EXPECT_EQ(cm_msg_test::lines(log), std::vector<std::string>{"allocator not init."});
  ASSERT_EQ(cm_init_hb_pb_unpacking_allocator(), 0);
  Plain in, out{"", ""};
  void *msg = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(encodePbMsg(create_kv, delete_kv, Kv::size, Kv::pack, &in, &msg, &len), 0);
  EXPECT_EQ(decodeHbPbMsg(fill_kv, Kv::unpack, Kv::free_unpacked, msg, len, &out), 0);
  EXPECT_EQ(out.value, in.value);
  freePbMsg(&msg);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
  // Puts the shared allocator back to its unset state, so later tests do not depend on this one.
  cm_finit_hb_pb_unpacking_allocator();
  *cm_get_hb_pb_unpacking_allocator() = {nullptr, nullptr, nullptr};
}

TEST(CmPbMsgDecode, AnExhaustedMemoryIsMallocFail) {
  // The packed bytes are kept in an ordinary vector, and the inner scope ends the full memory pool
  // before the limited ones begin.
  std::vector<uint8_t> bytes;
  {
    CmMemory mem;
    ASSERT_TRUE(mem.ok());
    Plain in;
    void *msg = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(encodePbMsg(create_kv, delete_kv, Kv::size, Kv::pack, &in, &msg, &len), 0);
    bytes.assign(static_cast<uint8_t *>(msg), static_cast<uint8_t *>(msg) + len);
    freePbMsg(&msg);
  }
  reset_counts();
  cm_msg_test::fail_each_allocation(8, [&] {
    Plain out{"", ""};
    const int32 ret =
        decodePbMsg(fill_kv, Kv::unpack, Kv::free_unpacked, bytes.data(), static_cast<uint32_t>(bytes.size()), &out);
    if (ret != 0) {
      EXPECT_EQ(ret, CM_ERR_MALLOC_FAIL);
    }
    return ret == 0;
  });
  // Failed attempts did not reach the filler; the one call comes from the attempt that had enough
  // blocks and ended the series.
  EXPECT_EQ(g_filled, 1);
}

}  // namespace
