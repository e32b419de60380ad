/*
 * Runs the report, acknowledgement, LS-view, node-fault and pt-view codecs over valid records and
 * over messages they have to refuse. The multi-LS report and the LS-view request go through
 * encode, decode and a field comparison. Malformed input is built from the generated protobuf-c
 * structs and packed into a byte vector, so a declared count can disagree with what is carried.
 * Tests on the ReportCodec fixture share its CmMemory and must release the messages and records
 * they obtain, because teardown checks for live blocks. The block-count test stands outside that
 * fixture and compares allocations per encoder.
 */
#include "cmc_report_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_msg_test_util.h"

namespace {

using cm_msg_test::set_kv;
using cm_msg_test::take;
using cm_test::CmLog;
using cm_test::CmMemory;
using Bytes = std::vector<uint8_t>;

class ReportCodec : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so no codec runs without working CM
  // memory.
  void SetUp() override { ASSERT_TRUE(mem_.ok()); }
  void TearDown() override { EXPECT_EQ(cm_msg_test::lv_live(mem_), 0) << "a codec left CM memory behind"; }
  CmMemory mem_;
};

// The returned vector owns the pairs that a CM_LS_REPORT_KV_S merely points to, so it has to
// outlive the encode call and the comparisons. pairs(2) gives k0=value0 and k1=value1.
std::vector<CM_KV_S> pairs(size_t n) {
  std::vector<CM_KV_S> kv(n);
  for (size_t i = 0; i < n; ++i) set_kv(kv[i], "k" + std::to_string(i), "value" + std::to_string(i));
  return kv;
}

TEST_F(ReportCodec, MultiLsReportRoundTripsEntriesInOrder) {
  // Zero entries exercise the bare header with an empty flexible array, three exercise the entry
  // loop.
  for (uint32_t lsNum : {0u, 3u}) {
    SCOPED_TRACE(lsNum);
    // The record ends in a flexible array, so its size is the header plus lsNum entries. The
    // vector zero-fills the block, which leaves md_name and cluster_name empty for the default
    // checks below.
    std::vector<uint8_t> block(sizeof(cmc_mutil_report_kv_state_t) + lsNum * sizeof(CM_LS_REPORT_KV_S));
    auto *in = reinterpret_cast<cmc_mutil_report_kv_state_t *>(block.data());
    std::vector<std::vector<CM_KV_S>> lists;
    in->ls_num = lsNum;
    in->ls_id = 17;
    in->session_id = 5;
    in->rsp_need_pb = 1;
    // 127 characters plus the terminator fill the 128-byte field exactly, so a codec that cut one
    // character too many would show up here.
    strcpy(in->ds_name, std::string(127, 'd').c_str());
    // The sizes come out as 0, 8 and 2: an empty entry, a full one and a partly filled one. Entry
    // pointers are taken in a second loop, once the outer vector has stopped growing.
    for (uint32_t i = 0; i < lsNum; ++i) lists.push_back(pairs(i == 1 ? 8 : i));
    for (uint32_t i = 0; i < lsNum; ++i)
      in->ls_array[i] = {100 + i, static_cast<uint32_t>(lists[i].size()), lists[i].data()};
    void *msg = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(encodeCmcMutilReportKvState(in, &msg, &len), 0);
    cmc_mutil_report_kv_state_t *out = nullptr;
    ASSERT_EQ(decodeCmcMutilReportKvState(msg, len, &out), 0);
    // The message goes before the record is inspected, so the checks below also show that decoding
    // copied the strings and values instead of pointing into the block.
    deleteCmcMutilReportKvStateMsg(&msg);
    EXPECT_EQ(msg, nullptr);
    ASSERT_EQ(out->ls_num, lsNum);
    EXPECT_EQ(out->ls_id, 17u);
    EXPECT_EQ(out->session_id, 5u);
    EXPECT_EQ(out->rsp_need_pb, 1);
    EXPECT_STREQ(out->ds_name, in->ds_name);
    EXPECT_STREQ(out->md_name, "root--mdomain") << "an empty name decodes to the default";
    EXPECT_STREQ(out->cluster_name, "default_cm_name");
    for (uint32_t i = 0; i < lsNum; ++i) {
      EXPECT_EQ(out->ls_array[i].lsId, 100 + i);
      ASSERT_EQ(out->ls_array[i].statusNum, lists[i].size());
      for (size_t k = 0; k < lists[i].size(); ++k) {
        EXPECT_STREQ(out->ls_array[i].statusArray[k].key, lists[i][k].key);
        // Values are compared over valueLen bytes, since the length travels with the value and a
        // terminator is not relied on.
        EXPECT_EQ(std::string(out->ls_array[i].statusArray[k].value, out->ls_array[i].statusArray[k].valueLen),
                  std::string(lists[i][k].value, lists[i][k].valueLen));
      }
    }
    freeCmcMutilReportKvState(out);
  }
}

TEST_F(ReportCodec, EncodersRefuseWhatTheRecordCannotHold) {
  std::vector<uint8_t> block(sizeof(cmc_mutil_report_kv_state_t) + sizeof(CM_LS_REPORT_KV_S));
  auto *in = reinterpret_cast<cmc_mutil_report_kv_state_t *>(block.data());
  auto nine = pairs(9);
  in->ls_num = 1;
  in->ls_array[0] = {1, 9, nine.data()};
  // The value 8 is a marker that is compared and not dereferenced. It shows that a refused encode
  // leaves the caller's pointer as it was.
  void *msg = reinterpret_cast<void *>(8);
  uint32_t len = 0;
  EXPECT_EQ(encodeCmcMutilReportKvState(in, &msg, &len), -1);
  EXPECT_EQ(msg, reinterpret_cast<void *>(8));
  EXPECT_EQ(encodeCmcMutilReportKvState(in, &msg, nullptr), -1);
}

// A peer's LS and DS reports: 8 pairs pass; more, counts past what is carried and long values do not.
TEST_F(ReportCodec, ReportDecodersBoundThePairs) {
  // Ten pairs cover the largest case, which carries nine. The vectors get their full size up
  // front, because the protobuf structs keep raw pointers into keys and kv that a reallocation
  // would invalidate.
  std::vector<std::string> keys(10);
  std::vector<CMKV> kv(10);
  std::vector<CMKV *> kvp(10);
  // 300 bytes exceed the 256-byte limit on a value.
  std::string big(300, 'v');
  for (int i = 0; i < 10; ++i) {
    keys[i] = "key" + std::to_string(i);
    cmkv__init(&kv[i]);
    kv[i].key = keys[i].data();
    kv[i].valuelen = 2;
    kv[i].value = {2, reinterpret_cast<uint8_t *>(const_cast<char *>("ab"))};
    kvp[i] = &kv[i];
  }
  // kvNum is the count the message declares and carried is how many pairs are really packed. In
  // the third case 5 are declared and 3 packed, which stays under the limit of 8 and so tests the
  // carried count alone. A null line means no log text is checked.
  struct Case {
    const char *name;
    uint32_t kvNum;
    size_t carried;
    bool bigValue;
    int32 wantLs, wantDs;
    const char *line;
  } cases[] = {
      {"eight", 8, 8, false, 0, 0, nullptr},
      {"nine", 9, 9, false, -1, -1, "kvmaxnum=8"},
      {"count past the pairs", 5, 3, false, -1, -1, "pairs carried"},
      {"long value", 1, 1, true, -1, -1, "refused"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Pair 0 is shared by all cases, so both its length and its value are set again on each turn.
    kv[0].valuelen = c.bigValue ? 300 : 2;
    kv[0].value = c.bigValue ? ProtobufCBinaryData{300, reinterpret_cast<uint8_t *>(big.data())}
                             : ProtobufCBinaryData{2, reinterpret_cast<uint8_t *>(const_cast<char *>("ab"))};
    CMCREPORTKVSTATE ls = CMC__REPORT__KV__STATE__INIT;
    ls.ls_id = 4;
    ls.kv_num = c.kvNum;
    ls.n_ls_kv = c.carried;
    ls.ls_kv = kvp.data();
    Bytes b(cmc__report__kv__state__get_packed_size(&ls));
    cmc__report__kv__state__pack(&ls, b.data());
    CmLog log;
    cmc_report_kv_state_t *out = nullptr;
    EXPECT_EQ(decodeCmcReportKvState(b.data(), static_cast<uint32_t>(b.size()), &out), c.wantLs);
    if (c.line != nullptr) {
      // The count is taken before the DS decode below, so a similar line from that decoder cannot
      // be mixed in.
      EXPECT_EQ(log.count(c.line), 1u);
    }
    if (c.wantLs == 0) {
      EXPECT_EQ(out->kv_num, c.kvNum);
      // Index 7 is valid because the one accepted case carries eight pairs, making this the last
      // of them.
      EXPECT_STREQ(out->ls_kv[7].key, "key7");
      EXPECT_EQ(out->session_id, UINT64_MAX) << "an absent session is all ones";
      EXPECT_EQ(out->rsp_need_pb, 0);
      EXPECT_STREQ(out->cluster_name, "default_cm_name");
    } else {
      EXPECT_EQ(out, nullptr);
    }
    // In the refused cases this passes null, so the free function has to accept it.
    freeCmcReportKvState(out);

    CMCREPORTDSSTATE ds = CMC__REPORT__DS__STATE__INIT;
    ds.ds_name = const_cast<char *>("ds");
    ds.kv_num = c.kvNum;
    ds.n_ls_kv = c.carried;
    ds.ls_kv = kvp.data();
    b.assign(cmc__report__ds__state__get_packed_size(&ds), 0);
    cmc__report__ds__state__pack(&ds, b.data());
    cmc_report_ds_state_t *dsOut = nullptr;
    EXPECT_EQ(decodeCmcReportDsState(b.data(), static_cast<uint32_t>(b.size()), &dsOut), c.wantDs);
    if (c.wantDs == 0) {
      EXPECT_STREQ(dsOut->ds_name, "ds");
    }
    freeCmcReportDsState(dsOut);
  }
  // The last case left pair 0 with the 300-byte value. Without this reset the messages below could
  // be refused for their value and not for their counts.
  kv[0].valuelen = 2;
  kv[0].value = {2, reinterpret_cast<uint8_t *>(const_cast<char *>("ab"))};

  // A multi-LS entry of 9 pairs, or an ls_num past its entries, is refused the same way.
  CMLSREPORTKV entry = CMLSREPORTKV__INIT;
  entry.statusnum = 9;
  entry.n_statusarray = 9;
  entry.statusarray = kvp.data();
  CMLSREPORTKV *entries[] = {&entry};
  CMCMUTILREPORTKVSTATE multi = CMC__MUTIL__REPORT__KV__STATE__INIT;
  multi.ls_num = 1;
  multi.n_ls_array = 1;
  multi.ls_array = entries;
  // The first pair declares nine statuses in one entry, over the limit of 8. The second lowers
  // statusnum to 2 but claims two LS entries while the message carries one, so the refusal rests
  // on ls_num.
  for (auto [statusNum, lsNum] : {std::pair<uint32_t, uint32_t>{9, 1}, {2, 2}}) {
    entry.statusnum = statusNum;
    multi.ls_num = lsNum;
    Bytes b(cmc__mutil__report__kv__state__get_packed_size(&multi));
    cmc__mutil__report__kv__state__pack(&multi, b.data());
    cmc_mutil_report_kv_state_t *out = reinterpret_cast<cmc_mutil_report_kv_state_t *>(8);
    EXPECT_EQ(decodeCmcMutilReportKvState(b.data(), static_cast<uint32_t>(b.size()), &out), -1);
    EXPECT_EQ(out, reinterpret_cast<cmc_mutil_report_kv_state_t *>(8)) << "the out pointer is left as it was";
  }
}

TEST_F(ReportCodec, UnpackFailuresDifferPerReport) {
  // In the protobuf wire format a set high bit means another byte follows. Both bytes have it set,
  // so the first field tag never ends and unpacking fails.
  const uint8_t junk[] = {0xff, 0xff};
  cmc_report_kv_state_t *ls = nullptr;
  cmc_report_ds_state_t *ds = nullptr;
  cmc_mutil_report_kv_state_t *multi = nullptr;
  EXPECT_EQ(decodeCmcReportKvState(junk, sizeof junk, &ls), CM_ERR_MALLOC_FAIL);
  EXPECT_EQ(decodeCmcReportDsState(junk, sizeof junk, &ds), -1);
  EXPECT_EQ(decodeCmcMutilReportKvState(junk, sizeof junk, &multi), CM_ERR_MALLOC_FAIL);
  // A length of 0 is refused as a bad argument, before the content matters.
  EXPECT_EQ(decodeCmcReportDsState(junk, 0, &ds), -1);
  EXPECT_EQ(decodeCmcReportKvState(junk, sizeof junk, nullptr), -1);
}

// The expected counts pin down how many blocks an encode takes for these exact records, so a
// change that adds or drops an allocation in an encoder has to update them.
TEST(ReportCodecMemory, EncodesTakeAFixedNumberOfBlocksAndLeaveNoneOnFailure) {
  auto kv = pairs(8);
  std::vector<uint8_t> multiBlock(sizeof(cmc_mutil_report_kv_state_t) + 2 * sizeof(CM_LS_REPORT_KV_S));
  auto *multi = reinterpret_cast<cmc_mutil_report_kv_state_t *>(multiBlock.data());
  multi->ls_num = 2;
  multi->ls_array[0] = {1, 8, kv.data()};
  // Both entries point at the same pairs. That works because encoding borrows the arrays and does
  // not take ownership.
  multi->ls_array[1] = {2, 3, kv.data()};
  std::vector<uint8_t> lsBlock(sizeof(cmc_report_kv_state_t) + 8 * sizeof(CM_KV_S));
  auto *ls = reinterpret_cast<cmc_report_kv_state_t *>(lsBlock.data());
  ls->kv_num = 8;
  // The LS and DS records hold their pairs inline, so these are copied into the block, while the
  // multi record only points to them.
  memcpy(ls->ls_kv, kv.data(), 8 * sizeof(CM_KV_S));
  std::vector<uint8_t> dsBlock(sizeof(cmc_report_ds_state_t) + 8 * sizeof(CM_KV_S));
  auto *ds = reinterpret_cast<cmc_report_ds_state_t *>(dsBlock.data());
  ds->kv_num = 8;
  memcpy(ds->ls_kv, kv.data(), 8 * sizeof(CM_KV_S));
  struct Case {
    const char *name;
    std::function<int32(void **, uint32_t *)> enc;
    u32 blocks;
  } cases[] = {
      {"multi", [&](void **m, uint32_t *l) { return encodeCmcMutilReportKvState(multi, m, l); }, 6},
      {"ls", [&](void **m, uint32_t *l) { return encodeCmcReportKvState(ls, m, l); }, 4},
      {"ds", [&](void **m, uint32_t *l) { return encodeCmcReportDsState(ds, m, l); }, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cm_msg_test::encode_blocks(c.enc, 8), c.blocks);
  }
}

TEST_F(ReportCodec, AcknowledgementCarriesDsNameAndVersionOnly) {
  // The empty name and the zero version are deliberate inputs: the checks below want both fields
  // present in the message even so.
  cmc_report_ls_state_ack_t in{-2, "", 0};
  void *msg = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(encodeReportLsStateAck(&in, &msg, &len), 0);
  Bytes b = take(msg, len);
  CMCREPORTLSSTATEACK *pb = cmc__report__ls__state__ack__unpack(nullptr, b.size(), b.data());
  ASSERT_NE(pb, nullptr);
  EXPECT_NE(pb->ds_name, nullptr);
  EXPECT_TRUE(pb->has_ls_version);
  EXPECT_EQ(pb->md_name, nullptr);
  EXPECT_EQ(pb->cluster_name, nullptr);
  cmc__report__ls__state__ack__free_unpacked(pb, nullptr);

  // This message leaves out ds_name and the version, so the decoder has to supply an empty name
  // and 0. The md_name it does carry has no field in the record.
  CMCREPORTLSSTATEACK bare = CMC__REPORT__LS__STATE__ACK__INIT;
  bare.ret = 3;
  bare.md_name = const_cast<char *>("ignored");
  b.assign(cmc__report__ls__state__ack__get_packed_size(&bare), 0);
  cmc__report__ls__state__ack__pack(&bare, b.data());
  cmc_report_ls_state_ack_t *out = nullptr;
  ASSERT_EQ(decodeReportLsStateAck(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(out->ret, 3);
  EXPECT_STREQ(out->dsName, "");
  EXPECT_EQ(out->lsVersion, 0u);
  freeReportLsStateAck(out);
  out = reinterpret_cast<cmc_report_ls_state_ack_t *>(8);
  const uint8_t junk[] = {0xff};
  EXPECT_EQ(decodeReportLsStateAck(junk, 1, &out), CM_ERR_MALLOC_FAIL);
  EXPECT_EQ(out, nullptr) << "unlike the reports, a failed decode leaves null";
}

TEST_F(ReportCodec, LsViewRequestDefaultsItsSourceAndSession) {
  cmc_get_ls_view_t in{};
  in.ls_id = 0xFFFFFFFFu;
  // 2^32 - 1 is the largest 32-bit value. It must come back unchanged and not be mistaken for the
  // all-ones 64-bit default.
  in.session_id = 4294967295ull;
  strcpy(in.ls_view_name, std::string(31, 'v').c_str());
  void *msg = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(encodeGetLsView(&in, &msg, &len), 0);
  Bytes b = take(msg, len);
  cmc_get_ls_view_t *out = nullptr;
  ASSERT_EQ(decodeGetLsView(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(out->ls_id, 0xFFFFFFFFu);
  EXPECT_EQ(out->session_id, 4294967295ull);
  EXPECT_STREQ(out->ls_view_name, in.ls_view_name);
  EXPECT_STREQ(out->src_view_name, in.ls_view_name) << "an empty source is the view's own name";
  EXPECT_STREQ(out->md_name, "root--mdomain");
  freeGetLsView(out);

  // A 40-character name does not fit the 32-byte field and is cut to 31 characters plus the
  // terminator. The absent source takes the same cut name.
  std::string forty(40, 'w');
  CMCGETLSVIEW bare = CMC__GET__LS__VIEW__INIT;
  bare.ls_view_name = forty.data();
  b.assign(cmc__get__ls__view__get_packed_size(&bare), 0);
  cmc__get__ls__view__pack(&bare, b.data());
  ASSERT_EQ(decodeGetLsView(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(std::string(out->ls_view_name), forty.substr(0, 31));
  EXPECT_EQ(std::string(out->src_view_name), forty.substr(0, 31));
  EXPECT_EQ(out->session_id, UINT64_MAX);
  EXPECT_STREQ(out->cluster_name, "default_cm_name");
  freeGetLsView(out);

  cmc_broadcast_node_fault_t fault{};
  // As with the view name, 300 characters are cut to 255 so that the terminator fits the 256-byte
  // field.
  std::string ip(300, '1');
  CMCBROADCASTNODEFAULT f = CMC__BROADCAST__NODE__FAULT__INIT;
  f.node_fault_ip = ip.data();
  b.assign(cmc__broadcast__node__fault__get_packed_size(&f), 0);
  cmc__broadcast__node__fault__pack(&f, b.data());
  cmc_broadcast_node_fault_t *fo = nullptr;
  ASSERT_EQ(decodeBroadcastNodeFault(b.data(), static_cast<uint32_t>(b.size()), &fo), 0);
  EXPECT_EQ(std::string(fo->node_fault_ip), ip.substr(0, 255));
  freeBroadcastNodeFault(fo);
  strcpy(fault.node_fault_ip, "10.1.1.1");
  ASSERT_EQ(encodeBroadcastNodeFault(&fault, &msg, &len), 0);
  freePbMsg(&msg);

  cmc_query_ptview_req_s pt{};
  ASSERT_EQ(encodeQueryPtviewReq(&pt, &msg, &len), 0);
  b = take(msg, len);
  // This request has no decoder, so the bytes are unpacked with the generated function and
  // released with its counterpart.
  CMCQUERYPTVIEWREQ *ptpb = cmc__query__ptview__req__unpack(nullptr, b.size(), b.data());
  ASSERT_NE(ptpb, nullptr);
  EXPECT_TRUE(ptpb->has_ls_id && ptpb->has_query_type) << "both go out even when 0";
  cmc__query__ptview__req__free_unpacked(ptpb, nullptr);
}

}  // namespace
