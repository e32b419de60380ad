/*
 * Checks the server-client codec from both ends: records go through an encoder and back through
 * the decoder, and messages built by hand as protobuf structs are packed by the generated
 * functions to give the decoders input that the encoders do not produce. The fixture sets up CM
 * memory and the heartbeat unpacking allocator, and after each of its tests counts the memory
 * still live, so each decoded record has to be freed in the test, also after a failure that leaves
 * it in place. A separate case outside the fixture starves each encoder of memory.
 */
#include "cmc_server_client_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_msg_test_util.h"
#include "common/cm_protobuf.h"

namespace {

using cm_msg_test::take;
using cm_test::CmLog;
using cm_test::CmMemory;
using Bytes = std::vector<uint8_t>;

// Packs a protobuf message built by hand, as a peer would send it.
template <typename P>
Bytes wire(const P *m, size_t (*size)(const P *), size_t (*pack)(const P *, uint8_t *)) {
  // The generated pack function takes no buffer size and writes as many bytes as the message
  // needs, so the buffer must be sized from the same, unchanged message first.
  Bytes b(size(m));
  pack(m, b.data());
  return b;
}
// One prefix names both generated functions, and wire deduces P from the message and both of them,
// so a message paired with another type's packer does not compile. The macro takes the address of
// m, which must therefore be a variable.
#define WIRE(m, prefix) wire(&(m), prefix##get_packed_size, prefix##pack)

// Runs one encoder and turns its packed block into a byte vector through take. T comes from the
// record while Enc is deduced as a plain function type, so the same helper serves each of the
// encoders.
template <typename T, typename Enc>
Bytes encode(Enc enc, const T &in) {
  void *msg = nullptr;
  uint32_t len = 0;
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand in
  // a function that returns Bytes.
  EXPECT_EQ(enc(&in, &msg, &len), 0);
  return take(msg, len);
}

// The order of lifetimes matters here: mem_ is built before SetUp and destroyed after TearDown, so
// the memory count in TearDown still has a live object to ask.
class ServerClientCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.ok());
    ASSERT_EQ(cm_init_hb_pb_unpacking_allocator(), 0);
  }
  void TearDown() override {
    // In the test that has already shut the allocator down and cleared its three members, this is
    // the second shutdown, so the call has to cope with an allocator of nulls.
    cm_finit_hb_pb_unpacking_allocator();
    EXPECT_EQ(cm_msg_test::lv_live(mem_), 0) << "a codec left CM memory behind";
  }
  CmMemory mem_;
};

TEST_F(ServerClientCodec, BootstrapRequestRoundTripsAndDefaultsItsNames) {
  cmc_bootstrap_req_t in{};
  // 255 characters and the terminator fill the 256-byte ip field exactly. One character more would
  // make strcpy write past it.
  strcpy(in.cmc_self.ip, std::string(300, 'i').substr(0, 255).c_str());
  in.cmc_self.ls_id = 7;
  in.session_id = UINT64_MAX;
  in.vsrsion = 3;
  // The values go in field order: nodeSession, processSession, nodeId, processId. 0x100000005 is
  // 2^32 + 5, so its low 32 bits are 5, and 0x12345 cut to 16 bits is 0x2345, which is what the
  // checks below expect.
  in.cmcProcessInfo = {11, 0x100000005ull, 0x12345, 9};
  in.sendReqTimeStamp = 44;
  in.is_back_end_msg = 1;
  strcpy(in.md_name, "md");
  strcpy(in.ds_name, "ds");  // cluster_name empty
  Bytes b = encode(encodeBootStrapReq, in);
  cmc_bootstrap_req_t *out = nullptr;
  ASSERT_EQ(decodeBootStrapReq(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_STREQ(out->cmc_self.ip, in.cmc_self.ip);
  EXPECT_EQ(out->cmc_self.ls_id, 7u);
  EXPECT_EQ(out->session_id, UINT64_MAX);
  EXPECT_EQ(out->vsrsion, 3u);
  EXPECT_EQ(out->cmcProcessInfo.nodeSession, 11u);
  EXPECT_EQ(out->cmcProcessInfo.processSession, 5u) << "only the low 32 bits of the process session";
  EXPECT_EQ(out->cmcProcessInfo.nodeId, 0x2345u) << "only the low 16 bits of the node id";
  EXPECT_EQ(out->sendReqTimeStamp, 44u);
  EXPECT_EQ(out->is_back_end_msg, 1);
  EXPECT_STREQ(out->md_name, "md");
  EXPECT_STREQ(out->cluster_name, "default_cm_name");
  EXPECT_STREQ(out->ds_name, "ds");
  freeBootStrapReq(out);

  // A peer's message without names and optional fields, and one with names too long for the record.
  CMCINFO self = CMC__INFO__INIT;
  // protobuf-c declares string fields as char *, hence the cast on the literal. Packing only reads
  // them.
  self.ip = const_cast<char *>("10.0.0.1");
  CMCBOOTSTRAPREQ bare = CMC__BOOTSTRAP__REQ__INIT;
  bare.cmc_self = &self;
  b = WIRE(bare, cmc__bootstrap__req__);
  ASSERT_EQ(decodeBootStrapReq(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_STREQ(out->md_name, "root--mdomain");
  EXPECT_STREQ(out->cluster_name, "default_cm_name");
  EXPECT_STREQ(out->ds_name, "cm_default_ds_name");
  EXPECT_EQ(out->is_back_end_msg, 0);
  EXPECT_EQ(out->sendReqTimeStamp, 0u);
  freeBootStrapReq(out);
  // Both strings have to outlive the WIRE call below, since the message holds only pointers into
  // them. 200 characters come back as 127 and 300 as 255, each leaving one byte of the record's
  // field for the terminator.
  std::string longName(200, 'n'), longIp(300, 'p');
  self.ip = longIp.data();
  bare.md_name = longName.data();
  b = WIRE(bare, cmc__bootstrap__req__);
  ASSERT_EQ(decodeBootStrapReq(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(std::string(out->md_name), longName.substr(0, 127));
  EXPECT_EQ(std::string(out->cmc_self.ip), longIp.substr(0, 255));
  freeBootStrapReq(out);
}

TEST_F(ServerClientCodec, BootstrapAnswerLeavesUnsetHeartbeatTimesOut) {
  cmc_bootstrap_res_t in{};
  in.retcode = -3;
  in.cm_master.status = 0xff;
  in.cm_master.reserve[1] = 2;
  // Bit 40 lies outside 32 bits, so a version narrowed anywhere on the way would come back as 0.
  in.cm_master.masterVersion = 1ull << 40;
  strcpy(in.cm_master.ip, "10.0.0.2");
  // UINT64_MAX stands for "not given" and keeps the field off the wire, while 0 is a real value
  // and must be sent. The middle field is 0 to tell the two apart.
  in.client_hb_interval = UINT64_MAX;
  in.client_hb_timeout = 0;
  in.client_hb_false_timeout = UINT64_MAX;
  Bytes b = encode(encodeBootStrapRes, in);
  // Unpacked with the generated function to look at the has_ flags, which the plain record cannot
  // show. A null allocator selects protobuf-c's default one, so the message must be freed with
  // null as well.
  CMCBOOTSTRAPRES *pb = cmc__bootstrap__res__unpack(nullptr, b.size(), b.data());
  ASSERT_NE(pb, nullptr);
  EXPECT_FALSE(pb->has_client_hb_interval);
  EXPECT_TRUE(pb->has_client_hb_timeout);
  EXPECT_FALSE(pb->has_client_hb_false_timeout);
  cmc__bootstrap__res__free_unpacked(pb, nullptr);
  cmc_bootstrap_res_t *out = nullptr;
  ASSERT_EQ(decodeBootStrapRes(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(out->retcode, -3);
  EXPECT_EQ(out->client_hb_interval, UINT64_MAX);
  EXPECT_EQ(out->client_hb_timeout, 0u);
  EXPECT_EQ(out->client_hb_false_timeout, UINT64_MAX);
  EXPECT_EQ(out->cm_master.masterVersion, 1ull << 40);
  EXPECT_EQ(out->cm_master.reserve[1], 2);
  EXPECT_STREQ(out->cm_master.ip, "10.0.0.2");
  EXPECT_STREQ(out->md_name, "root--mdomain");
  freeBootStrapRes(out);

  // A server identity of a wider status; an absent masterVersion leaves the record's.
  CMINFO cm = CM__INFO__INIT;
  cm.ip = const_cast<char *>("h");
  // 511 and 0x1ff are the same nine-bit number, while the record keeps status and each reserve
  // entry in one byte, so 255 is expected in both. reserve3 lands in reserve[2].
  cm.status = 511;
  cm.reserve3 = 0x1ff;
  cm_info_t rec{};
  // A marker value: cm has no masterVersion set, so 77 surviving the call shows that the field is
  // skipped and not overwritten with 0.
  rec.masterVersion = 77;
  fillCmInfo(&rec, &cm);
  EXPECT_EQ(rec.status, 255);
  EXPECT_EQ(rec.reserve[2], 0xff);
  EXPECT_EQ(rec.masterVersion, 77u);

  // Lacking the required cm_client, it does not unpack: -101, the zeroed record stays for the caller.
  CMCBOOTSTRAPRES noClient = CMC__BOOTSTRAP__RES__INIT;
  noClient.cm_master = &cm;
  b = WIRE(noClient, cmc__bootstrap__res__);
  // Cleared first, because out still holds the address of the record freed above. Only then does
  // the non-null check below prove that this call stored a record.
  out = nullptr;
  EXPECT_EQ(decodeBootStrapRes(b.data(), static_cast<uint32_t>(b.size()), &out), CM_ERR_MALLOC_FAIL);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->retcode, 0);
  freeBootStrapRes(out);
}

TEST_F(ServerClientCodec, HeartbeatRequestCarriesFourVirtualNamesAndTakesWhatArrived) {
  CM_HB_EX_REQ_S in{};
  in.session_id = 5;
  in.virtualDsNum = 2;
  strcpy(in.virtualDsNameArray[0], "v0");
  strcpy(in.virtualDsNameArray[1], "v1");
  // Row 3 lies past the count of 2. It must show up in the packed message, which carries all four
  // rows, and must not reach the decoded record, which takes only the counted ones.
  strcpy(in.virtualDsNameArray[3], "stale");
  in.simpleDsNum = 2;
  strcpy(in.simpleDsNameArray[0], "s0");
  strcpy(in.simpleDsNameArray[1], "s1");
  in.client_hb_timeout = 9;
  Bytes b = encode(encodeHbReq, in);
  CMCHBEXREQ *pb = cmc__hb__ex__req__unpack(nullptr, b.size(), b.data());
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->n_virtualdsnamearray, 4u) << "all four rows go out";
  EXPECT_EQ(pb->virtualdsnum, 2u);
  EXPECT_STREQ(pb->virtualdsnamearray[3], "stale");
  EXPECT_EQ(pb->n_simpledsnamearray, 2u);
  cmc__hb__ex__req__free_unpacked(pb, nullptr);
  CM_HB_EX_REQ_S *out = nullptr;
  ASSERT_EQ(decodeHbReq(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(out->virtualDsNum, 2u);
  EXPECT_STREQ(out->virtualDsNameArray[1], "v1");
  EXPECT_STREQ(out->virtualDsNameArray[3], "") << "rows past the count stay empty";
  EXPECT_EQ(out->simpleDsNum, 2u);
  EXPECT_STREQ(out->simpleDsNameArray[1], "s1");
  EXPECT_EQ(out->client_hb_timeout, 9u);
  freeHbReq(out);

  // One more than the simple name array holds. The refusal must come before a packed block is
  // handed out, so msg stays null and there is nothing to release.
  in.simpleDsNum = 8;
  void *msg = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(encodeHbReq(&in, &msg, &len), -1) << "the record holds 7 simple names";
  EXPECT_EQ(msg, nullptr);

  // A peer's counts beyond what the record or the message holds are cut to both.
  struct Case {
    // The virtual count expected is the smallest of the announced number, the names sent and 4: 9
    // announced with 2 sent gives 2, 9 with 6 gives 4, 1 with 3 gives 1, and 3 with none gives 0.
    // Simple names have no announced number, so theirs is the smaller of the names sent and 7: 9
    // sent gives 7.
    uint32_t virtualNum;
    size_t virtualSent, simpleSent;
    uint32_t wantVirtual, wantSimple;
  } cases[] = {{9, 2, 0, 2, 0}, {9, 6, 9, 4, 7}, {1, 3, 7, 1, 7}, {3, 0, 1, 0, 1}};
  char name[] = "x";
  // Nine pointers to one string, enough for the largest count sent below. Packing reads as many
  // entries as the n_ field says, so a case with a higher count needs a longer array.
  char *names[9] = {name, name, name, name, name, name, name, name, name};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.virtualNum);
    CMCHBEXREQ m = CMC__HB__EX__REQ__INIT;
    m.virtualdsnum = c.virtualNum;
    m.n_virtualdsnamearray = c.virtualSent;
    m.virtualdsnamearray = names;
    m.n_simpledsnamearray = c.simpleSent;
    m.simpledsnamearray = names;
    b = WIRE(m, cmc__hb__ex__req__);
    ASSERT_EQ(decodeHbReq(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
    EXPECT_EQ(out->virtualDsNum, c.wantVirtual);
    EXPECT_EQ(out->simpleDsNum, c.wantSimple);
    // The checks from here on concern fields the message leaves unset: flags decode as 0, the
    // timeout as UINT64_MAX and the cluster name as its default.
    EXPECT_EQ(out->needForward, 0u);
    EXPECT_EQ(out->isBackEndMsg, 0);
    EXPECT_EQ(out->client_hb_timeout, UINT64_MAX);
    EXPECT_STREQ(out->cluster_name, "default_cm_name");
    freeHbReq(out);
  }
}

TEST_F(ServerClientCodec, HeartbeatAnswerDefaultsWhatIsAbsent) {
  CM_HB_RSP_S in{};
  in.masterVersion = 4;
  in.master_lsid = 6;
  in.hbStatus = CMC_HB_STATUS_INVALID;
  // The marker for "not given" has to survive the round trip: the encoder leaves the field out and
  // the decoder puts the same value back.
  in.client_hb_interval = UINT64_MAX;
  strcpy(in.cluster_name, "c");
  Bytes b = encode(encodeHbRsp, in);
  CM_HB_RSP_S *out = nullptr;
  ASSERT_EQ(decodeHbRsp(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(out->masterVersion, 4u);
  EXPECT_EQ(out->master_lsid, 6u);
  EXPECT_EQ(out->hbStatus, CMC_HB_STATUS_INVALID);
  EXPECT_EQ(out->client_hb_interval, UINT64_MAX);
  EXPECT_STREQ(out->cluster_name, "c");
  EXPECT_STREQ(out->md_name, "root--mdomain");
  freeHbRsp(out);

  // An answer with no field set. An absent master_lsid becomes 0xFFFFFFFF and not 0, so it stays
  // distinct from a server whose id is 0.
  CMCHBRSP bare = CMC__HB__RSP__INIT;
  b = WIRE(bare, cmc__hb__rsp__);
  ASSERT_EQ(decodeHbRsp(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(out->master_lsid, 0xFFFFFFFFu);
  EXPECT_EQ(out->masterVersion, 0u);
  EXPECT_EQ(out->hbStatus, CMC_HB_STATUS_NORMAL);
  EXPECT_EQ(out->client_hb_timeout, UINT64_MAX);
  freeHbRsp(out);
}

TEST_F(ServerClientCodec, DecodersRefuseBadInputAndSayWhereTheRecordIs) {
  // Each 0xff byte has the varint continuation bit set, so the first field tag does not end within
  // the data and unpacking fails at once.
  const uint8_t junk[] = {0xff, 0xff, 0xff};
  // Starts as a non-null marker, so the null seen after the failed call must have been written by
  // the decoder.
  cmc_bootstrap_req_t *req = reinterpret_cast<cmc_bootstrap_req_t *>(1);
  EXPECT_EQ(decodeBootStrapReq(junk, 0, &req), -1);
  EXPECT_EQ(req, nullptr) << "the bootstrap request decoder releases its record";
  EXPECT_EQ(decodeBootStrapReq(junk, sizeof junk, &req), CM_ERR_MALLOC_FAIL);
  EXPECT_EQ(req, nullptr);
  CM_HB_RSP_S *rsp = nullptr;
  // Unlike the bootstrap request decoder, this one leaves its record in place on failure. The
  // caller has to free it after the -1, or the count in TearDown fails.
  EXPECT_EQ(decodeHbRsp(junk, 0, &rsp), -1);
  ASSERT_NE(rsp, nullptr);
  freeHbRsp(rsp);
  EXPECT_EQ(decodeHbRsp(junk, sizeof junk, &rsp), -1);
  freeHbRsp(rsp);
  EXPECT_EQ(decodeHbRsp(junk, sizeof junk, nullptr), -1);
  EXPECT_EQ(decodeReportKvStateReq(junk, sizeof junk, nullptr), -1);

  // Brings back the state before the allocator was set up: shut it down, then clear its functions.
  // The bytes decoded next are valid, so the missing allocator is the one reason left for the
  // failure.
  cm_finit_hb_pb_unpacking_allocator();
  *cm_get_hb_pb_unpacking_allocator() = {nullptr, nullptr, nullptr};
  CM_HB_RSP_S in{};
  Bytes b = encode(encodeHbRsp, in);
  EXPECT_EQ(decodeHbRsp(b.data(), static_cast<uint32_t>(b.size()), &rsp), -1) << "no heartbeat allocator yet";
  freeHbRsp(rsp);

  void *msg = nullptr;
  EXPECT_EQ(encodeHbRsp(&in, &msg, nullptr), -1);
  EXPECT_EQ(encodeHbRsp(nullptr, &msg, nullptr), -1);
}

// Each encoder, with memory running out at each of its allocations, fails without leaving a block.
TEST(ServerClientCodecMemory, AnEncoderThatRunsOutLeavesNothingBehind) {
  // Zeroed records are enough here, since only allocations are counted and a successful encode of
  // empty names is still expected to make the full number of them.
  cmc_bootstrap_req_t req{};
  cmc_bootstrap_res_t res{};
  CM_HB_EX_REQ_S hbReq{};
  CM_HB_RSP_S hbRsp{};
  cms_notify_role_to_slave_req_t slave{};
  cms_notify_role_to_master_req_t master{};
  // Serves the rise case too, because the rise result is a typedef of the drop result.
  cmc_report_drop_result_t drop{};
  cmc_report_kv_state_req_t kv{};
  cmc_set_lasthb_command_s lasthb{};
  // The record ends in a flexible array, so it is laid out in raw bytes with 4 spare for the
  // payload. alignas makes the cast to the record type valid for its 64-bit field.
  alignas(adapter_response_msg_t) uint8_t rspBytes[sizeof(adapter_response_msg_t) + 4] = {};
  struct Case {
    const char *name;
    // The lambdas bind each record, which gives encoders of different record types one common
    // signature for the table.
    std::function<int32(void **, uint32_t *)> enc;
    u32 blocks;  // allocations of a successful encode
  } cases[] = {
      {"bootstrap req", [&](void **m, uint32_t *l) { return encodeBootStrapReq(&req, m, l); }, 7},
      {"bootstrap res", [&](void **m, uint32_t *l) { return encodeBootStrapRes(&res, m, l); }, 8},
      {"hb req", [&](void **m, uint32_t *l) { return encodeHbReq(&hbReq, m, l); }, 6},
      {"hb rsp", [&](void **m, uint32_t *l) { return encodeHbRsp(&hbRsp, m, l); }, 4},
      {"slave", [&](void **m, uint32_t *l) { return encodeNotifyRoleToSlaveReq(&slave, m, l); }, 5},
      {"master", [&](void **m, uint32_t *l) { return encodeNotifyRoleToMasterReq(&master, m, l); }, 5},
      {"drop", [&](void **m, uint32_t *l) { return encodeReportDropResult(&drop, m, l); }, 4},
      {"rise", [&](void **m, uint32_t *l) { return encodeReportRiseResult(&drop, m, l); }, 4},
      {"kv", [&](void **m, uint32_t *l) { return encodeReportKvStateReq(&kv, m, l); }, 6},
      {"lasthb", [&](void **m, uint32_t *l) { return encode_set_lasthb_command_msg(&lasthb, m, l); }, 2},
      {"adapter rsp",
       [&](void **m, uint32_t *l) {
         return encodeAdapterResponseMsg(reinterpret_cast<adapter_response_msg_t *>(rspBytes), m, l);
       },
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The bound of 12 lies above the largest count in the table, 8. An encoder that gains or loses
    // an allocation needs its number in the table changed.
    EXPECT_EQ(cm_msg_test::encode_blocks(c.enc, 12), c.blocks);
  }
}

TEST_F(ServerClientCodec, RoleNoticesAndReportsKeepTheirNames) {
  cms_notify_role_to_master_req_t master{};
  // A name other than the default, so that the check below can tell a replaced cluster name from
  // one that was carried. The slave notice further down uses the same name and must keep it.
  strcpy(master.cluster_name, "mine");
  strcpy(master.ds_name, "ds1");
  master.version = 8;
  Bytes b = encode(encodeNotifyRoleToMasterReq, master);
  cms_notify_role_to_master_req_t *m = nullptr;
  ASSERT_EQ(decodeNotifyRoleToMasterReq(b.data(), static_cast<uint32_t>(b.size()), &m), 0);
  EXPECT_STREQ(m->cluster_name, "default_cm_name") << "the master notice names the default cluster";
  EXPECT_STREQ(m->ds_name, "ds1");
  EXPECT_EQ(m->version, 8u);
  freeNotifyRoleToMasterReq(m);

  cms_notify_role_to_slave_req_t slave{};
  strcpy(slave.cluster_name, "mine");
  slave.serialNum = 12;
  b = encode(encodeNotifyRoleToSlaveReq, slave);
  cms_notify_role_to_slave_req_t *s = nullptr;
  ASSERT_EQ(decodeNotifyRoleToSlaveReq(b.data(), static_cast<uint32_t>(b.size()), &s), 0);
  EXPECT_STREQ(s->cluster_name, "mine");
  EXPECT_EQ(s->serialNum, 12u);
  freeNotifyRoleToSlaveReq(s);

  // A drop result without serialNum, ds_name and cluster_name, as a peer may send it.
  CMCREPORTDROPRESULT bare = CMC__REPORT__DROP__RESULT__INIT;
  // retcode and ls_id are plain assignments without a has_ flag, as protobuf-c gives required
  // fields none. serialNum is optional and stays absent, so it decodes as 0.
  bare.retcode = -7;
  bare.ls_id = 3;
  bare.md_name = const_cast<char *>("md");
  b = WIRE(bare, cmc__report__drop__result__);
  cmc_report_drop_result_t *d = nullptr;
  ASSERT_EQ(decodeReportDropResult(b.data(), static_cast<uint32_t>(b.size()), &d), 0);
  EXPECT_EQ(d->retcode, -7);
  EXPECT_EQ(d->ls_id, 3u);
  EXPECT_EQ(d->serialNum, 0u);
  EXPECT_STREQ(d->ds_name, "");
  EXPECT_STREQ(d->md_name, "md");
  EXPECT_STREQ(d->cluster_name, "default_cm_name");
  freeReportDropResult(d);
  cmc_report_rise_result_t *r = nullptr;
  // The bytes are a well-formed message, so the length of 0 alone causes the refusal. The free
  // that follows covers a record left behind by the failed call.
  EXPECT_EQ(decodeReportRiseResult(b.data(), 0, &r), -1);
  freeReportRiseResult(r);

  cmc_report_kv_state_req_t kv{};
  // Wider than 32 bits, to catch a narrowed version. The session 99 below is the opposite case: it
  // is not packed, so the decoded record shows 0.
  kv.cm_master.masterVersion = 0x1234567890ull;
  kv.session_id = 99;
  strcpy(kv.ds_name, "ds");
  b = encode(encodeReportKvStateReq, kv);
  cmc_report_kv_state_req_t *k = nullptr;
  ASSERT_EQ(decodeReportKvStateReq(b.data(), static_cast<uint32_t>(b.size()), &k), 0);
  EXPECT_EQ(k->cm_master.masterVersion, 0x1234567890ull);
  EXPECT_EQ(k->session_id, 0u) << "the session travels in no message";
  EXPECT_STREQ(k->ds_name, "ds");
  freeReportKvStateReq(k);
}

TEST_F(ServerClientCodec, AdapterResponseIsTakenOnlyWhenItsLengthMatchesItsBytes) {
  // buf_len is a field of its own beside the length protobuf keeps for the bytes, so a peer can
  // send the two unequal. The table covers both directions, 2 and 9 against 5 bytes, and the empty
  // payload, where 0 equals 0 and a record is still returned.
  struct Case {
    const char *name;
    uint32_t bufLen;
    std::string bytes;
    int32 want;
  } cases[] = {
      {"payload", 5, "hello", 0},
      {"empty", 0, "", 0},
      {"shorter length", 2, "hello", -1},
      {"longer length", 9, "hello", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ADAPTERRESPONSEMSG m = ADAPTER__RESPONSE__MSG__INIT;
    m.req_id = 0xabcdef12345ull;
    m.buf_len = c.bufLen;
    m.reserve = 4;
    m.buf.len = c.bytes.size();
    // The message borrows the string's bytes, and packing only reads them, so the casts that drop
    // const cause no write to the case table.
    m.buf.data = reinterpret_cast<uint8_t *>(const_cast<char *>(c.bytes.data()));
    Bytes b = WIRE(m, adapter__response__msg__);
    adapter_response_msg_t *out = nullptr;
    EXPECT_EQ(decodeAdapterResponseMsg(b.data(), static_cast<uint32_t>(b.size()), &out), c.want);
    if (c.want != 0) {
      EXPECT_EQ(out, nullptr);
      // A refused response leaves nothing to free. A block kept by the decoder would show up in
      // the fixture's count.
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->req_id, m.req_id);
    EXPECT_EQ(out->reserve, 4u);
    // The payload has no terminator, so the string is built from pointer and length.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out->buf), out->buf_len), c.bytes);
    // What the adapter sends back decodes to the same record.
    Bytes again = encode(encodeAdapterResponseMsg, *out);
    EXPECT_EQ(again, b);
    freeAdapterResponseMsg(out);
  }
  // Here the marker must survive, the reverse of the bootstrap request: this decoder unpacks
  // before it allocates and does not touch out when unpacking fails. The value is never
  // dereferenced.
  adapter_response_msg_t *kept = reinterpret_cast<adapter_response_msg_t *>(8);
  const uint8_t junk[] = {0xff};
  EXPECT_EQ(decodeAdapterResponseMsg(junk, 1, &kept), -1);
  EXPECT_EQ(kept, reinterpret_cast<adapter_response_msg_t *>(8)) << "untouched before the allocation";
  EXPECT_EQ(decodeAdapterResponseMsg(junk, 1, nullptr), -1);
}

TEST_F(ServerClientCodec, LastHeartbeatCommandKeepsANegativeTime) {
  // In field order: ls_id, reset_lasthb_time, session_id. The time is signed, and -5000 has to
  // come back with its sign.
  cmc_set_lasthb_command_s in{4, -5000, 77};
  Bytes b = encode(encode_set_lasthb_command_msg, in);
  cmc_set_lasthb_command_s *out = nullptr;
  ASSERT_EQ(decode_cmc_set_lasthb_command(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(out->ls_id, 4u);
  EXPECT_EQ(out->reset_lasthb_time, -5000);
  EXPECT_EQ(out->session_id, 77u);
  free_cmc_set_lasthb_command_msg(out);
  CMCRESETLASTHBCOMMAND bare = CMC__RESET__LASTHB__COMMAND__INIT;
  b = WIRE(bare, cmc__reset__lasthb__command__);
  ASSERT_EQ(decode_cmc_set_lasthb_command(b.data(), static_cast<uint32_t>(b.size()), &out), 0);
  EXPECT_EQ(out->session_id, 0u);
  free_cmc_set_lasthb_command_msg(out);
  // The bytes decoded without error just above, so the null out pointer alone gives the -1.
  EXPECT_EQ(decode_cmc_set_lasthb_command(b.data(), static_cast<uint32_t>(b.size()), nullptr), -1);
}

}  // namespace
