#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_msg_test_util.h"
#include "ns_msg_codec.h"

namespace {

using cm_test::CmLog;
using cm_test::CmMemory;
using Bytes = std::vector<uint8_t>;

using cm_msg_test::take;

std::vector<ns_info_s> entries(u32 n) {
  std::vector<ns_info_s> v(n);
  for (u32 i = 0; i < n; ++i) {
    snprintf(v[i].path, sizeof(v[i].path), "/ns/space-%u", i);
    v[i].exist = static_cast<s32>(i % 2);
  }
  return v;
}

// Packs a check message as a peer would, with elements of the given names (null: no name).
Bytes wire_check(uint64_t version, const std::vector<const char *> &names, bool withRet = false, int32_t ret = 0) {
  std::vector<NSINFOARRAY> el(names.size());
  std::vector<NSINFOARRAY *> ptr;
  for (size_t i = 0; i < names.size(); ++i) {
    ns__info__array__init(&el[i]);
    el[i].ns_name = const_cast<char *>(names[i]);
    el[i].has_exist = 1;
    el[i].exist = 1;
    ptr.push_back(&el[i]);
  }
  NSMULTICHECKINFO pb = NS__MULTI__CHECK__INFO__INIT;
  pb.has_version = 1;
  pb.version = version;
  pb.n_ns_info_arr = ptr.size();
  pb.ns_info_arr = ptr.data();
  pb.has_ret = withRet;
  pb.ret = ret;
  Bytes b(ns__multi__check__info__get_packed_size(&pb));
  ns__multi__check__info__pack(&pb, b.data());
  return b;
}

TEST(NsSyncCodec, RequestAndAnswerRoundTrip) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  for (u32 n : {0u, 1u, 5u}) {
    SCOPED_TRACE(n);
    std::vector<ns_info_s> in = entries(n);
    ns_sync_req_s req{{42, n, n == 0 ? nullptr : in.data()}};
    void *msg = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(encodeNsTopicSyncReq(&req, &msg, &len), 0);
    Bytes b = take(msg, len);
    ns_sync_req_s back{};
    ASSERT_EQ(decodeNsSyncReq(b.data(), len, &back), 0);
    EXPECT_EQ(back.multi_ns_info.version, 42u);
    ASSERT_EQ(back.multi_ns_info.ns_info_count, n);
    for (u32 i = 0; i < n; ++i) {
      EXPECT_STREQ(back.multi_ns_info.ns_info_arr[i].path, in[i].path);
      EXPECT_EQ(back.multi_ns_info.ns_info_arr[i].exist, in[i].exist);
    }
    freeNsInfoArray(back.multi_ns_info.ns_info_arr);

    ns_sync_rep_s rsp{-7, {43, n, n == 0 ? nullptr : in.data()}};
    ASSERT_EQ(encodeNsSyncRsp(&rsp, &msg, &len), 0);
    b = take(msg, len);
    ns_sync_rep_s rback{};
    ASSERT_EQ(decodeNsSyncRsp(b.data(), len, &rback), 0);
    EXPECT_EQ(rback.ret, -7);
    EXPECT_EQ(rback.multi_ns_info_rep.version, 43u);
    ASSERT_EQ(rback.multi_ns_info_rep.ns_info_count, n);
    if (n == 0) {
      EXPECT_EQ(rback.multi_ns_info_rep.ns_info_arr, nullptr);
    }
    for (u32 i = 0; i < n; ++i) EXPECT_STREQ(rback.multi_ns_info_rep.ns_info_arr[i].path, in[i].path);
    freeNsInfoArray(rback.multi_ns_info_rep.ns_info_arr);
  }
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(NsSyncCodec, AnEmptyRequestCarriesVersionAndRetOnly) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  ns_sync_req_s req{{9, 0, nullptr}};
  void *msg = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(encodeNsTopicSyncReq(&req, &msg, &len), 0);
  Bytes b = take(msg, len);
  NSMULTICHECKINFO *pb = ns__multi__check__info__unpack(nullptr, b.size(), b.data());
  ASSERT_NE(pb, nullptr);
  EXPECT_TRUE(pb->has_version);
  EXPECT_TRUE(pb->has_ret);
  EXPECT_EQ(pb->ret, 0);
  EXPECT_EQ(pb->n_ns_info_arr, 0u);
  ns__multi__check__info__free_unpacked(pb, nullptr);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(NsSyncCodec, DecodesWhatAPeerSends) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  const std::string longName(200, 'n');
  // A version past 32 bits keeps its low half; a long name keeps 127 characters; no name: empty.
  Bytes b = wire_check((1ull << 32) + 5, {longName.c_str(), nullptr}, true, 3);
  ns_sync_rep_s rsp{};
  ASSERT_EQ(decodeNsSyncRsp(b.data(), static_cast<uint32_t>(b.size()), &rsp), 0);
  EXPECT_EQ(rsp.multi_ns_info_rep.version, 5u);
  EXPECT_EQ(rsp.ret, 3);
  ASSERT_EQ(rsp.multi_ns_info_rep.ns_info_count, 2u);
  EXPECT_EQ(std::string(rsp.multi_ns_info_rep.ns_info_arr[0].path), longName.substr(0, 127));
  EXPECT_STREQ(rsp.multi_ns_info_rep.ns_info_arr[1].path, "");
  freeNsInfoArray(rsp.multi_ns_info_rep.ns_info_arr);
  // An answer without ret decodes as 0; the empty payload is a valid check.
  ns_sync_rep_s empty{9, {}};
  const uint8_t nothing[1] = {0};
  EXPECT_NE(decodeNsSyncRsp(nothing, 0, &empty), 0);
  Bytes none = wire_check(1, {});
  ASSERT_EQ(decodeNsSyncRsp(none.data(), static_cast<uint32_t>(none.size()), &empty), 0);
  EXPECT_EQ(empty.ret, 0);
  EXPECT_EQ(empty.multi_ns_info_rep.ns_info_arr, nullptr);
  freeNsInfoArray(nullptr);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(NsSyncCodec, AGivenArrayIsFilledWithinItsCapacity) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  Bytes three = wire_check(1, {"/a", "/b", "/c"});
  std::vector<ns_info_s> given(3);
  ns_sync_req_s req{{0, 3, given.data()}};
  const int64_t before = cm_msg_test::lv_live(mem);
  ASSERT_EQ(decodeNsSyncReq(three.data(), static_cast<uint32_t>(three.size()), &req), 0);
  EXPECT_EQ(req.multi_ns_info.ns_info_arr, given.data());
  EXPECT_EQ(req.multi_ns_info.ns_info_count, 3u);
  EXPECT_STREQ(given[2].path, "/c");
  EXPECT_EQ(cm_msg_test::lv_live(mem), before);  // nothing allocated for it

  // More elements than the given array holds: refused, nothing written.
  std::vector<ns_info_s> small(2);
  strcpy(small[0].path, "kept");
  ns_sync_req_s tight{{77, 2, small.data()}};
  EXPECT_EQ(decodeNsSyncReq(three.data(), static_cast<uint32_t>(three.size()), &tight), -1);
  EXPECT_STREQ(small[0].path, "kept");
  EXPECT_EQ(tight.multi_ns_info.version, 77u);
  EXPECT_EQ(tight.multi_ns_info.ns_info_count, 2u);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(NsSyncCodec, AllocationFailuresLeaveNothing) {
  std::vector<ns_info_s> in = entries(3);
  ns_sync_req_s req{{1, 3, in.data()}};
  // The message, its pointer array, three elements, the buffer.
  const u32 blocks = cm_msg_test::fail_each_allocation(8, [&] {
    void *msg = &req;
    uint32_t len = 0;
    const int32 ret = encodeNsTopicSyncReq(&req, &msg, &len);
    if (ret == 0) {
      freePbMsg(&msg);
      return true;
    }
    EXPECT_EQ(ret, -1);
    return false;
  });
  EXPECT_EQ(blocks, 6u);
  Bytes b = wire_check(1, {"/a", "/b"});
  cm_msg_test::fail_each_allocation(20, [&] {
    ns_sync_req_s out{};
    const int32 ret = decodeNsSyncReq(b.data(), static_cast<uint32_t>(b.size()), &out);
    if (ret == 0) {
      freeNsInfoArray(out.multi_ns_info.ns_info_arr);
      return true;
    }
    EXPECT_TRUE(ret == -101 || ret == -1);
    EXPECT_EQ(out.multi_ns_info.ns_info_arr, nullptr);
    return false;
  });
}

TEST(NsNamespaceInfo, RoundTripsWithPadZero) {
  cm_test::FreshClock clock;
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  cm_ns_namespace_info_s in{};
  in.result = 0;  // with an empty path and result 0 the message still carries pad
  void *msg = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(ns_encode_namespace_info(&in, &msg, &len), 0);
  EXPECT_GT(len, 0u);
  Bytes b = take(msg, len);
  NSNAMESPACEINFO *pb = ns__namespace__info__unpack(nullptr, b.size(), b.data());
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->pad, 0);
  ns__namespace__info__free_unpacked(pb, nullptr);

  std::string path(150, 'x');
  NSNAMESPACEINFO wire = NS__NAMESPACE__INFO__INIT;
  wire.namespace_path = path.data();
  wire.result = -9;
  wire.pad = 5;
  Bytes w(ns__namespace__info__get_packed_size(&wire));
  ns__namespace__info__pack(&wire, w.data());
  cm_ns_namespace_info_s out{};
  ASSERT_EQ(ns_decode_namespace_info(w.data(), static_cast<uint32_t>(w.size()), &out), 0);
  EXPECT_EQ(out.result, -9);
  EXPECT_EQ(std::string(out.namespace_path), path.substr(0, 127));
  CmLog log;
  EXPECT_EQ(ns_decode_namespace_info(w.data(), 3, &out), -1);
  EXPECT_EQ(cm_msg_test::lines(log), std::vector<std::string>{"Unpack failed."});
  log.clear();
  EXPECT_EQ(ns_encode_namespace_info(&in, nullptr, &len), -1);
  EXPECT_EQ(cm_msg_test::lines(log), (std::vector<std::string>{"input pMsg is NULL.", "Check input param failed."}));
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

}  // namespace
