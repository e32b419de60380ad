/*
 * Checks the view codec by encoding native views, decoding the bytes and comparing the result with
 * the source. Other tests make single allocations fail, arm a trace point, look at the KV slot
 * layout directly, or feed in hand-built and broken messages. Many of them set a marker value in
 * the output first, so that an unwanted write shows up. Memory checks rest on the count of live LV
 * blocks returning to 0, so each packed buffer has to be released before that count is read.
 */
#include "cm_ls_view_codec.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_msg_test_util.h"
#include "halix.h"

namespace {

using cm_msg_test::fail_each_allocation;
using cm_msg_test::make_view;
using cm_msg_test::View;
using cm_test::CmLog;
using cm_test::CmMemory;

// Encodes w, decodes into a fresh view and returns it; the packed buffer is released.
View round_trip(const View &w) {
  void *msg = nullptr;
  uint32_t len = 0;
  // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  EXPECT_EQ(encodeCmLsView(&w.v, &msg, &len), 0);
  View back;
  EXPECT_EQ(decodeCmLsView(static_cast<const char *>(msg), len, &back.v), 0);
  freePbMsg(&msg);
  return back;
}

void expect_same_view(const View &a, const View &b) {
  EXPECT_EQ(a.v.version, b.v.version);
  EXPECT_STREQ(a.v.dsName, b.v.dsName);
  EXPECT_STREQ(a.v.dsAlias, b.v.dsAlias);
  EXPECT_EQ(a.v.mgtState, b.v.mgtState);
  // Fatal on purpose: the loop below indexes both views by the count of the first.
  ASSERT_EQ(a.v.lsNum, b.v.lsNum);
  for (u32 i = 0; i < a.v.lsNum; ++i) {
    SCOPED_TRACE("ls " + std::to_string(i));
    // The comparison takes in padding and unused KV slots as well, so it needs both views to start
    // from the same bytes.
    EXPECT_EQ(memcmp(&a.ls[i], &b.ls[i], sizeof(CM_LS_S)), 0);  // field for field, KV bytes included
  }
}

TEST(CmLsViewCodec, RoundTripsFieldForField) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  struct Case {
    const char *name;
    u32 n;
    std::vector<u32> deploy, priv;
  };
  // The two lists give the KV counts per LS, deploy and private. The cases cover zero entries,
  // mixed counts with 0 in between, and the limit of 8 in both lists.
  const Case cases[] = {
      {"no LS", 0, {}, {}},
      {"three LS", 3, {2, 0, 8}, {1, 3, 0}},
      {"no KVs at all", 2, {0, 0}, {0, 0}},
      {"full KV lists", 4, {8, 8, 8, 8}, {8, 8, 8, 8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    View w = make_view(c.n, c.deploy, c.priv);
    expect_same_view(w, round_trip(w));
    // The source and the decoded view do not count here; a block left over would come from the
    // codec.
    EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
  }
  // Edge values of one KV: an empty value, a full 256-byte value, a 31-character key.
  View w = make_view(1, {3}, {0});
  cm_msg_test::set_kv(w.ls[0].staticInfo.deployInfo.kvArray[0], "empty", "");
  // 256 bytes is the largest value check_native_view lets through, and 0xff never occurs in valid
  // UTF-8, so the value has to travel as raw bytes.
  cm_msg_test::set_kv(w.ls[0].staticInfo.deployInfo.kvArray[1], "full", std::string(256, '\xff'));
  cm_msg_test::set_kv(w.ls[0].staticInfo.deployInfo.kvArray[2], std::string(31, 'k'), "v");
  expect_same_view(w, round_trip(w));
}

TEST(CmLsViewCodec, AnEmptyViewTakesOnlyThePackedBuffer) {
  View w = make_view(0, {}, {});
  // The callback reports whether the encode went through. One block is expected because lsNum 0
  // makes createPbLsArray return without allocating, which leaves the packed buffer alone.
  u32 blocks = fail_each_allocation(4, [&] {
    void *msg = nullptr;
    uint32_t len = 0;
    if (encodeCmLsView(&w.v, &msg, &len) != 0) return false;
    freePbMsg(&msg);
    return true;
  });
  EXPECT_EQ(blocks, 1u);
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  View back;
  // A marker in the first entry: decoding a view with no LS must leave it at 99.
  back.ls[0].staticInfo.lsId = 99;
  void *msg = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(encodeCmLsView(&w.v, &msg, &len), 0);
  ASSERT_EQ(decodeCmLsView(static_cast<const char *>(msg), len, &back.v), 0);
  EXPECT_EQ(back.v.lsNum, 0u);
  EXPECT_EQ(back.ls[0].staticInfo.lsId, 99u);  // nothing written into lsArray
  freePbMsg(&msg);
}

// With 2 deploy and 3 private KVs per LS, 3 LS carry 15 KVs and 40 LS carry 200, yet both need 6 +
// 2 + 1 = 9 blocks. A separate allocation per LS or per KV would make the two counts differ.
TEST(CmLsViewCodec, EncodingTakesNineBlocksWhateverTheViewSizeAndFailsCleanlyAtEach) {
  // Six LS arrays, two KV arrays and the packed buffer; a failure at any of them returns -1 with
  // everything given back.
  for (u32 n : {3u, 40u}) {
    SCOPED_TRACE(n);
    View w = make_view(n, std::vector<u32>(n, 2), std::vector<u32>(n, 3));
    const u32 blocks = fail_each_allocation(12, [&] {
      void *msg = nullptr;
      uint32_t len = 0;
      const int32 ret = encodeCmLsView(&w.v, &msg, &len);
      EXPECT_TRUE(ret == 0 || ret == -1);
      if (ret != 0) {
        // Holds for a failure at the packed buffer too, where createLsViewMsg has already stored
        // the null result in msg.
        EXPECT_EQ(msg, nullptr);
        return false;
      }
      freePbMsg(&msg);
      return true;
    });
    EXPECT_EQ(blocks, 9u);
  }
}

TEST(CmLsViewCodec, TheArmedTracePointFailsTheLsArray) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // The name is the only link to the point inside createPbLsArray, so the two spellings must stay
  // the same.
  const char *tp = "CM_ALLOC_PB_LSARRAY_392_2_0";
  ASSERT_EQ(HALIX_ZOV_regTracePoint(392, tp, "pb ls array allocation", nullptr), 0);
  ASSERT_EQ(HALIX_ActivateTracePoint(tp, HALIX_TP_TYPE_CALLBACK, nullptr, 1), 0);
  View w = make_view(3, {1, 1, 1}, {1, 1, 1});
  void *msg = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(encodeCmLsView(&w.v, &msg, &len), -1);
  // The failure comes before createLsViewMsg is reached, so msg still has its initial null.
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
  // One hit only: the next encode goes through.
  EXPECT_EQ(encodeCmLsView(&w.v, &msg, &len), 0);
  freePbMsg(&msg);
  // Takes the point out again so that it does not stay registered for tests that run later in the
  // same process.
  HALIX_ZOV_unregTracePoint(392, tp);
}

// The KVs of the whole view share one run of slots. Counts of deploy {2, 0} and private {1, 3}
// give slots 0 and 1 to the deploy list of LS 0, slot 2 to its private list and slots 3 to 5 to
// the private list of LS 1, 6 in total.
TEST(CmLsViewCodec, KvSlotsRunLsByLsDeployBeforePrivate) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  View w = make_view(2, {2, 0}, {1, 3});
  PbLsArrayBuf buf{};
  CMLS **ls = nullptr;
  ASSERT_EQ(createPbLsArray(&w.v, 2, &ls, &buf), 0);
  ASSERT_NE(buf.allKvArray, nullptr);
  EXPECT_EQ(ls, buf.pbLsArray);
  EXPECT_EQ(ls[0]->staticinfo->deployinfo->kvarray, &buf.allKvArray[0]);
  EXPECT_EQ(ls[0]->dynamicinfo->privatestatus->kvarray, &buf.allKvArray[2]);
  // An empty list gets null and not the address of the next free slot, which belongs to another
  // list.
  EXPECT_EQ(ls[1]->staticinfo->deployinfo->kvarray, nullptr);
  EXPECT_EQ(ls[1]->dynamicinfo->privatestatus->kvarray, &buf.allKvArray[3]);
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(buf.allKvArray[i], &buf.allKv[i]);
  deletePbLsArray(&buf);
  EXPECT_EQ(buf.pbLsArray, nullptr);
  EXPECT_EQ(buf.allKv, nullptr);
  deletePbLsArray(&buf);  // a released buffer again: nothing
  deletePbLsArray(nullptr);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);

  // No KVs anywhere: no KV storage.
  View bare = make_view(2, {0, 0}, {0, 0});
  // buf can be used again without a memset because deletePbLsArray has cleared it.
  ASSERT_EQ(createPbLsArray(&bare.v, 2, &ls, &buf), 0);
  EXPECT_EQ(buf.allKvArray, nullptr);
  EXPECT_EQ(buf.allKv, nullptr);
  deletePbLsArray(&buf);
  // A count of 0 builds nothing and leaves the slot alone.
  CMLS **untouched = reinterpret_cast<CMLS **>(&buf);
  // The slot holds an address that is only compared and never followed; any write to it would show
  // in the next check.
  ASSERT_EQ(createPbLsArray(&bare.v, 0, &untouched, &buf), 0);
  EXPECT_EQ(untouched, reinterpret_cast<CMLS **>(&buf));
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(CmLsViewCodec, DecodingFailsCleanlyAtEachAllocation) {
  View w = make_view(3, {2, 0, 1}, {1, 2, 0});
  std::vector<char> packed;
  {
    // Encoding gets a memory scope of its own, and the bytes move into a vector, so that no
    // encoder block is counted in the decoding runs below.
    CmMemory mem;
    ASSERT_TRUE(mem.ok());
    void *msg = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(encodeCmLsView(&w.v, &msg, &len), 0);
    packed.assign(static_cast<char *>(msg), static_cast<char *>(msg) + len);
    freePbMsg(&msg);
  }
  // The unpacked pieces come from 64 KiB blocks: one for this view, the packed bytes taking none.
  const u32 blocks = fail_each_allocation(
      4,
      [&] {
        View back;
        // The marker that shows whether a failed decode wrote to the view.
        back.v.version = 5;
        const int32 ret = decodeCmLsView(packed.data(), static_cast<uint32_t>(packed.size()), &back.v);
        if (ret != 0) {
          EXPECT_EQ(ret, -1);
          EXPECT_EQ(back.v.version, 5u);  // nothing written
          return false;
        }
        // Reached once no allocation fails: the result must then be complete, not just free of
        // errors.
        expect_same_view(w, back);
        return true;
      },
      65536);
  EXPECT_EQ(blocks, 1u);
}

// Text cuts: a received dsName of 200 characters keeps 127, a dsAlias of 300 keeps 255, a key of 40
// keeps 31.
TEST(CmLsViewCodec, DecodingCutsLongTexts) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // Each text is longer than its native field. The message is therefore built by hand, as a native
  // record could not hold such texts for the encoder.
  std::string name(200, 'n'), alias(300, 'a'), key(40, 'k');
  uint8_t value[] = {1, 2, 3};
  CMKV kv = CMKV__INIT;
  kv.key = key.data();
  kv.valuelen = 3;
  kv.value = {3, value};
  CMKV *kvs[] = {&kv};
  CMLS__StaticInfoS__DeployInfoS dep = CMLS__STATIC_INFO_S__DEPLOY_INFO_S__INIT;
  dep.kvnum = 1;
  dep.n_kvarray = 1;
  dep.kvarray = kvs;
  CMLS__StaticInfoS st = CMLS__STATIC_INFO_S__INIT;
  st.deployinfo = &dep;
  CMLS ls = CMLS__INIT;
  // dynamicinfo stays null from the initialiser, which makes this an LS without its dynamic part.
  ls.staticinfo = &st;
  CMLS *lss[] = {&ls};
  CMLSVIEW pb = CMLSVIEW__INIT;
  pb.dsname = name.data();
  pb.dsalias = alias.data();
  pb.lsnum = 1;
  pb.n_lsarray = 1;
  pb.lsarray = lss;
  // Sized exactly from the message, since packing writes without a limit of its own.
  std::vector<char> bytes(cmlsview__get_packed_size(&pb));
  cmlsview__pack(&pb, reinterpret_cast<uint8_t *>(bytes.data()));
  View back;
  back.ls[0].dynamicInfo.sessionId = 42;  // an LS without its dynamic part clears it
  // A stale count left here would make old KV slots look valid, so it has to return to 0 together
  // with the session id.
  back.ls[0].dynamicInfo.privateStatus.kvNum = 4;
  ASSERT_EQ(decodeCmLsView(bytes.data(), static_cast<uint32_t>(bytes.size()), &back.v), 0);
  EXPECT_EQ(std::string(back.v.dsName), name.substr(0, 127));
  EXPECT_EQ(std::string(back.v.dsAlias), alias.substr(0, 255));
  EXPECT_EQ(std::string(back.ls[0].staticInfo.deployInfo.kvArray[0].key), key.substr(0, 31));
  EXPECT_EQ(back.ls[0].staticInfo.deployInfo.kvArray[0].valueLen, 3u);
  EXPECT_EQ(back.ls[0].dynamicInfo.sessionId, 0u);
  EXPECT_EQ(back.ls[0].dynamicInfo.privateStatus.kvNum, 0u);
}

TEST(CmLsViewCodec, RefusesBadArgumentsWithTheirLines) {
  cm_test::FreshClock clock;
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  View w = make_view(1, {1}, {1});
  void *msg = nullptr;
  uint32_t len = 0;
  CmLog log;
  // Two lines are expected: the argument check names the cause, then encodeCmLsView adds its
  // general one.
  EXPECT_EQ(encodeCmLsView(&w.v, &msg, nullptr), -1);
  EXPECT_EQ(cm_msg_test::lines(log), (std::vector<std::string>{"input pMsgLen is NULL.", "input Param is Error."}));
  log.clear();
  // w serves as the output here and is encoded again further down; that works because a refused
  // decode does not write to it.
  EXPECT_EQ(decodeCmLsView("x", 0, &w.v), -1);
  EXPECT_EQ(cm_msg_test::lines(log), (std::vector<std::string>{"input pMsgLen is 0.", "input Param is Error."}));
  log.clear();
  // The byte 0x08 is the protobuf tag of field 1 as a varint, and the value that must follow is
  // missing.
  EXPECT_EQ(decodeCmLsView("\x08", 1, &w.v), -1);  // a truncated message
  EXPECT_EQ(log.count("unpack pbCmLsView msg failed, pbCmLsView is NULL, pMsgLen=1"), 1u);
  // A record that breaks its own bounds is not read past them.
  w.ls[0].staticInfo.deployInfo.kvNum = 9;
  // 9 is one over the limit of 8 KVs. The refusal comes before anything is allocated, so msg stays
  // null.
  EXPECT_EQ(encodeCmLsView(&w.v, &msg, &len), -1);
  // Back to a valid count, so that the next refusal can only come from the value length of 257,
  // one over 256.
  w.ls[0].staticInfo.deployInfo.kvNum = 1;
  w.ls[0].dynamicInfo.privateStatus.kvArray[0].valueLen = 257;
  EXPECT_EQ(encodeCmLsView(&w.v, &msg, &len), -1);
  EXPECT_EQ(msg, nullptr);
  log.clear();
  deleteLsViewMsg(nullptr);
  EXPECT_EQ(cm_msg_test::lines(log), std::vector<std::string>{"input pMsg is NULL."});
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

}  // namespace
