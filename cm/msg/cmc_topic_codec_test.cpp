/*
 * Checks the topic request codecs by sending records through encode and decode and comparing what
 * comes back. Messages packed directly with protobuf-c stand in for a peer whose fields differ
 * from what the encoders write. Further tests cover the out pointer after a failed decode,
 * allocation failures on both paths and the topic name's trace point. The round-trip, peer,
 * failed-decode and trace point tests set up CmMemory first and use its live count to show that
 * nothing is left allocated.
 */
#include "cmc_topic_codec.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_msg_test_util.h"
#include "halix.h"

namespace {

using cm_msg_test::take;
using cm_test::CmMemory;
using Bytes = std::vector<uint8_t>;

// Builds common information with a different value in each field, so a mix-up between fields
// shows. The session id needs more than 32 bits, which would expose a narrowing on the way.
cmc_ns_req_common_info common(const char *topic = "/md/ns/topic") {
  cmc_ns_req_common_info c{};
  strcpy(c.cluster_name, "cluster-a");
  strcpy(c.md_name, "root--md1");
  strcpy(c.topic_name, topic);
  c.ls_id = 0x90001;
  c.session_id = 0x1234567890ull;
  c.master_version = 77;
  c.type = CM_TOPIC_TYPE_NS;
  return c;
}

// Compares field by field, since the bytes behind a name's terminator and any padding need not
// match.
void expect_common(const cmc_ns_req_common_info &a, const cmc_ns_req_common_info &b) {
  EXPECT_STREQ(a.cluster_name, b.cluster_name);
  EXPECT_STREQ(a.md_name, b.md_name);
  EXPECT_STREQ(a.topic_name, b.topic_name);
  EXPECT_EQ(a.ls_id, b.ls_id);
  EXPECT_EQ(a.session_id, b.session_id);
  EXPECT_EQ(a.master_version, b.master_version);
  EXPECT_EQ(a.type, b.type);
}

TEST(CmcTopicCodec, EveryRequestRoundTrips) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  void *msg = nullptr;
  uint32_t len = 0;
  // The explicit length is needed because the first byte is zero, which would otherwise end the
  // string at once. Three control bytes and the five letters make 8, so a codec that treated the
  // value as a C string would lose it.
  std::string value("\x00\x01\x02value", 8);
  {
    cmc_subscribe_req in{common(""), {}};
    strcpy(in.filter_key, "lsk_");
    ASSERT_EQ(encodeCmcSubscribeReq(&in, &msg, &len), 0);
    Bytes b = take(msg, len);
    // The topic name and the filter key travel even when empty.
    CMCSUBSCRIBEREQ *pb = cmc__subscribe__req__unpack(nullptr, b.size(), b.data());
    ASSERT_NE(pb, nullptr);
    // This has to be checked on the unpacked message: in the decoded record an absent name and an
    // empty one both read as an empty string.
    ASSERT_NE(pb->basic_info->topic_name, nullptr);
    EXPECT_STREQ(pb->basic_info->topic_name, "");
    EXPECT_STREQ(pb->filter_key, "lsk_");
    cmc__subscribe__req__free_unpacked(pb, nullptr);
    cmc_subscribe_req *out = nullptr;
    ASSERT_EQ(decodeCmcSubscribeReq(b.data(), len, &out), 0);
    expect_common(out->basic_info, in.basic_info);
    EXPECT_STREQ(out->filter_key, "lsk_");
    freeSubscribeReq(out);
  }
  {
    cmc_get_req in{common()};
    ASSERT_EQ(encodeCmcGetReq(&in, &msg, &len), 0);
    Bytes b = take(msg, len);
    cmc_get_req *out = nullptr;
    ASSERT_EQ(decodeCmcGetReq(b.data(), len, &out), 0);
    expect_common(out->basic_info, in.basic_info);
    freeCmcGetReq(out);
  }
  {
    // A negative version shows that the sign survives the trip.
    cmc_set_req in{common(), value.data(), static_cast<s32>(value.size()), -5};
    ASSERT_EQ(encodeCmcSetReq(&in, &msg, &len), 0);
    Bytes b = take(msg, len);
    cmc_set_req *out = nullptr;
    ASSERT_EQ(decodeCmcSetReq(b.data(), len, &out), 0);
    expect_common(out->basic_info, in.basic_info);
    EXPECT_EQ(out->version, -5);
    // Stops the test on a wrong length, before the next line reads 8 bytes from the buffer.
    ASSERT_EQ(out->value_len, 8);
    EXPECT_EQ(std::string(out->value, 8), value);
    freeCmcSetReq(out);
  }
  {
    cmc_create_req in{common(), value.data(), static_cast<s32>(value.size()), 30};
    ASSERT_EQ(encodeCmcCreateReq(&in, &msg, &len), 0);
    Bytes b = take(msg, len);
    cmc_create_req *out = nullptr;
    ASSERT_EQ(decodeCmcCreateReq(b.data(), len, &out), 0);
    expect_common(out->basic_info, in.basic_info);
    EXPECT_EQ(out->ttl, 30);
    EXPECT_EQ(std::string(out->value, out->value_len), value);
    freeCmcCreateReq(out);
  }
  {
    // This version does not fit in 32 bits, so a cut to a narrower type would give 0.
    cmc_delete_req in{common(), 1ll << 40};
    ASSERT_EQ(encodeCmcDeleteReq(&in, &msg, &len), 0);
    Bytes b = take(msg, len);
    cmc_delete_req *out = nullptr;
    ASSERT_EQ(decodeCmcDeleteReq(b.data(), len, &out), 0);
    expect_common(out->basic_info, in.basic_info);
    EXPECT_EQ(out->version, 1ll << 40);
    freeCmcDeleteReq(out);
  }
  // Each block above released its record, so a count other than zero means that an encoder, a
  // decoder or a free function kept memory.
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

// A set request as a peer packs it: value bytes and value_len field apart, names as given.
Bytes wire_set(const std::string &cluster, const char *topic, const std::string &value, int32_t valueLenField) {
  // Packs with protobuf-c directly, as the encoders could not produce these inputs: they cut names
  // to 127 characters, send a topic name each time and derive the bytes from value_len. The
  // message borrows the arguments, which live until the pack below.
  CMCNSREQCOMMONINFO info = CMC__NS__REQ__COMMON__INFO__INIT;
  info.cluster_name = const_cast<char *>(cluster.c_str());
  info.md_name = const_cast<char *>("");
  info.topic_name = const_cast<char *>(topic);
  CMCSETREQ pb = CMC__SET__REQ__INIT;
  pb.basic_info = &info;
  pb.value = {value.size(), reinterpret_cast<uint8_t *>(const_cast<char *>(value.data()))};
  pb.value_len = valueLenField;
  // Pack writes as many bytes as get_packed_size reports and checks no bound, so the buffer is
  // sized from the same message.
  Bytes b(cmc__set__req__get_packed_size(&pb));
  cmc__set__req__pack(&pb, b.data());
  return b;
}

TEST(CmcTopicCodec, DecodesWhatAPeerSendsWithoutDefaults) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  struct Case {
    const char *name;
    std::string cluster;
    const char *topic;
    std::string value;
    int32_t valueLenField;
  };
  // The first case expects a value_len of 4, the bytes received, although the field says 10. The
  // third expects 127 of the 150 characters, and the last a missing topic name that reads as
  // empty.
  const Case cases[] = {
      {"value_len says 10, 4 bytes", "c", "/t", "abcd", 10},
      {"empty value", "c", "/t", "", 0},
      {"a 150-character cluster name", std::string(150, 'c'), "/t", "v", 1},
      {"no topic name, empty names", "", nullptr, "v", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = wire_set(c.cluster, c.topic, c.value, c.valueLenField);
    cmc_set_req *out = nullptr;
    ASSERT_EQ(decodeCmcSetReq(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
    EXPECT_EQ(out->value_len, static_cast<s32>(c.value.size()));
    if (c.value.empty()) {
      // An empty value gets no buffer at all, not one of length zero.
      EXPECT_EQ(out->value, nullptr);
    } else {
      EXPECT_EQ(std::string(out->value, out->value_len), c.value);
    }
    // 127 is the 128-byte buffer less its terminator; substr returns shorter names whole.
    EXPECT_EQ(std::string(out->basic_info.cluster_name), c.cluster.substr(0, 127));
    EXPECT_STREQ(out->basic_info.md_name, "");  // no "root--mdomain" default here
    EXPECT_STREQ(out->basic_info.topic_name, c.topic == nullptr ? "" : c.topic);
    // wire_set leaves the version at its initial value, so 0 is expected.
    EXPECT_EQ(out->version, 0);
    freeCmcSetReq(out);
  }
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

TEST(CmcTopicCodec, OutPointersAfterAFailedDecode) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // Both bytes have the varint continuation bit set, so the first tag does not end within the
  // input and the unpacking fails.
  const uint8_t junk[] = {0xff, 0xff};
  int sentinel = 0;
  // Only a recognisable non-null address, never read through; it shows whether the decoder wrote
  // to the pointer.
  auto *stale = reinterpret_cast<cmc_subscribe_req *>(&sentinel);
  cmc_subscribe_req *sub = stale;
  // An input that cannot be unpacked gives -101 here, while a length of 0 counts as a bad argument
  // and gives -1.
  EXPECT_EQ(decodeCmcSubscribeReq(junk, sizeof(junk), &sub), CM_ERR_MALLOC_FAIL);
  EXPECT_EQ(sub, nullptr);
  sub = stale;
  EXPECT_EQ(decodeCmcSubscribeReq(junk, 0, &sub), -1);
  EXPECT_EQ(sub, nullptr);
  cmc_delete_req *del = reinterpret_cast<cmc_delete_req *>(&sentinel);
  EXPECT_NE(decodeCmcDeleteReq(junk, sizeof(junk), &del), 0);
  EXPECT_EQ(del, nullptr);
  // Set and create fail before taking their record: the pointer stays.
  cmc_set_req *set = reinterpret_cast<cmc_set_req *>(&sentinel);
  // The same junk gives -1 from the set decoder, not the -101 of subscribe.
  EXPECT_EQ(decodeCmcSetReq(junk, sizeof(junk), &set), -1);
  EXPECT_EQ(set, reinterpret_cast<cmc_set_req *>(&sentinel));
  cmc_create_req *cre = reinterpret_cast<cmc_create_req *>(&sentinel);
  EXPECT_EQ(decodeCmcCreateReq(junk, 0, &cre), -1);
  EXPECT_EQ(cre, reinterpret_cast<cmc_create_req *>(&sentinel));
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
  // The releases take null.
  deletePbSubscribeReq(nullptr);
  deletePbGetReq(nullptr);
  deletePbSetReq(nullptr);
  deletePbCreateReq(nullptr);
  deletePbCmcDeleteReq(nullptr);
  deletePbCmcNsReqCommonInfo(nullptr);
  freeSubscribeReq(nullptr);
  freeCmcGetReq(nullptr);
  freeCmcSetReq(nullptr);
  freeCmcCreateReq(nullptr);
  freeCmcDeleteReq(nullptr);
}

TEST(CmcTopicCodec, AllocationFailuresLeaveNothing) {
  std::string value = "value";
  cmc_subscribe_req sub{common(), {}};
  cmc_set_req set{common(), value.data(), 5, 1};
  cmc_delete_req del{common(), 1};
  struct Case {
    const char *name;
    std::function<int32(void **, uint32_t *)> encode;
    std::function<int32(const Bytes &)> decode;
    // The code expected when an allocation fails during decode. It differs by request, since set
    // takes its record inside a callback that returns -1.
    int32 decodeFailure;
  };
  const Case cases[] = {
      {"subscribe", [&](void **m, uint32_t *l) { return encodeCmcSubscribeReq(&sub, m, l); },
       [](const Bytes &b) {
         cmc_subscribe_req *r = nullptr;
         const int32 ret = decodeCmcSubscribeReq(b.data(), static_cast<uint32_t>(b.size()), &r);
         // Result and pointer must agree on each attempt: a record with 0, null with an error.
         EXPECT_EQ(ret == 0, r != nullptr);
         // Called without a test for failure, as the free functions accept null.
         freeSubscribeReq(r);
         return ret;
       },
       CM_ERR_MALLOC_FAIL},
      {"set", [&](void **m, uint32_t *l) { return encodeCmcSetReq(&set, m, l); },
       [](const Bytes &b) {
         cmc_set_req *r = nullptr;
         const int32 ret = decodeCmcSetReq(b.data(), static_cast<uint32_t>(b.size()), &r);
         EXPECT_EQ(ret == 0, r != nullptr);
         freeCmcSetReq(r);
         return ret;
       },
       -1},
      {"delete", [&](void **m, uint32_t *l) { return encodeCmcDeleteReq(&del, m, l); },
       [](const Bytes &b) {
         cmc_delete_req *r = nullptr;
         const int32 ret = decodeCmcDeleteReq(b.data(), static_cast<uint32_t>(b.size()), &r);
         EXPECT_EQ(ret == 0, r != nullptr);
         freeCmcDeleteReq(r);
         return ret;
       },
       CM_ERR_MALLOC_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packed;
    // The encode pass must run first: its successful attempt leaves the bytes that the decode pass
    // below reads.
    cm_msg_test::fail_each_allocation(8, [&] {
      void *msg = nullptr;
      uint32_t len = 0;
      const int32 ret = c.encode(&msg, &len);
      if (ret == 0) {
        packed = take(msg, len);
        return true;
      }
      // Whichever allocation failed, the encoder is expected to report the same code. Returning
      // false tells the helper that this attempt did not succeed.
      EXPECT_EQ(ret, CM_ERR_MALLOC_FAIL);
      return false;
    });
    cm_msg_test::fail_each_allocation(16, [&] {
      const int32 ret = c.decode(packed);
      if (ret != 0) {
        // The code is compared only after a failure; a successful attempt has already been checked
        // and freed inside the case's own decode.
        EXPECT_EQ(ret, c.decodeFailure);
      }
      return ret == 0;
    });
  }
}

TEST(CmcTopicCodec, TheArmedTopicNameTracePointFailsTheEncode) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  const char *tp = "CMC_NS_REQ_MSG_TOPIC_NAME_MALLOC_FAIL_1";
  ASSERT_EQ(HALIX_ZOV_regTracePoint(392, tp, "topic name allocation", nullptr), 0);
  // Armed once only: the test expects the first encode to fail and the second, with no further
  // arming, to succeed.
  ASSERT_EQ(HALIX_ActivateTracePoint(tp, HALIX_TP_TYPE_CALLBACK, nullptr, 1), 0);
  cmc_get_req in{common()};
  void *msg = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(encodeCmcGetReq(&in, &msg, &len), CM_ERR_MALLOC_FAIL);
  EXPECT_EQ(msg, nullptr);
  // The failure strikes at the third name buffer, so the message, its common information and two
  // names were already allocated and must all have been returned.
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
  EXPECT_EQ(encodeCmcGetReq(&in, &msg, &len), 0);
  // The second encode succeeded, so its buffer belongs to the test and has to be released.
  freePbMsg(&msg);
  // Removes the registration made above, so it does not outlast this test.
  HALIX_ZOV_unregTracePoint(392, tp);
}

}  // namespace
