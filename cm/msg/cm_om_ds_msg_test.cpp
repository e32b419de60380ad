// The OM client's data-service requests and answers through real protobuf-c: every request from its
// parameters to the record the CM server decodes, the answers back, and what is refused or cut.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_msg_test_util.h"
#include "cm_om_ds_msg.h"

namespace {

using cm_msg_test::lv_live;
using cm_msg_test::take;
using cm_msg_test::set_kv;
using cm_test::CmLog;
using cm_test::CmMemory;
using Bytes = std::vector<uint8_t>;

// Alloc, encode and free of one request: the packed bytes.
Bytes request(int32 (*alloc)(void *, void **), void (*release)(void *), int32 (*enc)(void *, void **, uint32 *),
              void *param) {
  // EXPECT is used throughout, since ASSERT can only leave a function that returns void. The null
  // checks stand in for it and give back empty bytes.
  void *req = nullptr;
  EXPECT_EQ(alloc(param, &req), 0);
  if (req == nullptr) return {};
  void *msg = nullptr;
  uint32 len = 0;
  EXPECT_EQ(enc(req, &msg, &len), 0);
  // The request goes back before the packed bytes are used, so they have to stand on their own
  // without the request's memory.
  release(req);
  return msg == nullptr ? Bytes{} : take(msg, len);
}

// A DS of two cfg pairs and n deploy entries of (i % 3) + 1 pairs each, in a block of its size.
std::vector<uint8_t> ds_block(u32 n, const char *name = "ds_obj") {
  // The block starts as zeros, so every field not set below is 0 or an empty string.
  std::vector<uint8_t> b(cm_omDsSize(n), 0);
  auto *ds = reinterpret_cast<CM_DS_S *>(b.data());
  strcpy(ds->dsName, name);
  ds->cfgNum = 2;
  set_kv(ds->cfgArray[0], "replica", "3");
  // An empty configuration value is part of the normal round trip, in contrast to an empty deploy
  // value, which the decoders refuse.
  set_kv(ds->cfgArray[1], "empty", "");
  ds->deployInfoNum = n;
  // Five entries get ids 100 to 104 with 1, 2, 3, 1 and 2 pairs, so neighbouring entries differ in
  // their count and a shift between them is noticed.
  for (u32 e = 0; e < n; ++e) {
    ds->deployInfoArray[e].lsId = 100 + e;
    ds->deployInfoArray[e].kvNum = e % 3 + 1;
    for (u32 k = 0; k <= e % 3; ++k) set_kv(ds->deployInfoArray[e].kvArray[k], "lsk_" + std::to_string(k), "v" + std::to_string(e));
  }
  return b;
}

// Compares ids, counts, keys and value lengths; the bytes of the values are not compared.
void expect_same_deploy(const CM_LS_DEPLOY_INFO_S *a, const CM_LS_DEPLOY_INFO_S *b, u32 n) {
  for (u32 e = 0; e < n; ++e) {
    EXPECT_EQ(a[e].lsId, b[e].lsId);
    // The counts must agree before the pairs are walked. ASSERT leaves only this helper, and the
    // calling test carries on.
    ASSERT_EQ(a[e].kvNum, b[e].kvNum);
    for (u32 k = 0; k < a[e].kvNum; ++k) {
      EXPECT_STREQ(a[e].kvArray[k].key, b[e].kvArray[k].key);
      EXPECT_EQ(a[e].kvArray[k].valueLen, b[e].kvArray[k].valueLen);
    }
  }
}

// Checks each count before the array it governs, so a mismatch ends the comparison instead of
// reading entries that one side does not have.
void expect_same_ds(const CM_DS_S *a, const CM_DS_S *b) {
  EXPECT_STREQ(a->dsName, b->dsName);
  ASSERT_EQ(a->cfgNum, b->cfgNum);
  for (u32 i = 0; i < a->cfgNum; ++i) {
    EXPECT_STREQ(a->cfgArray[i].key, b->cfgArray[i].key);
    EXPECT_EQ(a->cfgArray[i].valueLen, b->cfgArray[i].valueLen);
  }
  ASSERT_EQ(a->deployInfoNum, b->deployInfoNum);
  expect_same_deploy(a->deployInfoArray, b->deployInfoArray, a->deployInfoNum);
}

TEST(CmOmDsMsg, CreateAndExpandRoundTrip) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // 0 covers the record with nothing behind it, 1 a single entry, and 5 a run in which the pair
  // counts repeat.
  for (u32 n : {0u, 1u, 5u}) {
    SCOPED_TRACE(n);
    auto block = ds_block(n);
    auto *ds = reinterpret_cast<CM_DS_S *>(block.data());
    CM_CREATE_DS_PARAM_S create{ds};
    Bytes bytes = request(cm_omCmcAllocCreateDsReq, cm_omCmcFreeAllocCreateDsReq, cm_omCmcEncodeCreateDsReq, &create);
    CM_OM_CMC_CREATE_DS_REQ_S *c = nullptr;
    ASSERT_EQ(cm_omCmcDecodeCreateDsReq(bytes.data(), static_cast<uint32>(bytes.size()), &c), 0);
    // The decoded record is compared with the client's own block, so alloc, encode and decode are
    // covered together.
    expect_same_ds(&c->ds, ds);
    cm_omCmcFreeDecodeCreateDsReq(c);

    // Reuses the deploy entries of the create case. With n = 0 the array pointer is not null but
    // the count says empty.
    CM_EXPAND_DS_PARAM_S expand{"ds_obj", n, ds->deployInfoArray};
    bytes = request(cm_omCmcAllocExpandDsReq, cm_omCmcFreeAllocExpandDsReq, cm_omCmcEncodeExpandDsReq, &expand);
    CM_OM_CMC_EXPAND_DS_REQ_S *x = nullptr;
    ASSERT_EQ(cm_omCmcDecodeExpandDsReq(bytes.data(), static_cast<uint32>(bytes.size()), &x), 0);
    EXPECT_STREQ(x->dsName, "ds_obj");
    ASSERT_EQ(x->deployInfoNum, n);
    expect_same_deploy(x->deployInfoArray, ds->deployInfoArray, n);
    cm_omCmcFreeDecodeExpandDsReq(x);
    // Counted after both records are released, so a block kept by any step of either path shows up
    // here.
    EXPECT_EQ(lv_live(mem), 0);
  }
}

TEST(CmOmDsMsg, DeleteShrinkGetRoundTrip) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // Pairs of the type sent and the type expected back. 2 returns as 1 because the message holds
  // only a force flag.
  const struct {
    int32 type;
    int32 want;
  } types[] = {{0, 0}, {1, 1}, {2, 1}};
  for (const auto &t : types) {
    SCOPED_TRACE(t.type);
    CM_DELETE_DS_PARAM_S del{"ds_del", t.type};
    Bytes b = request(cm_omCmcAllocDeleteDsReq, cm_omCmcFreeAllocDeleteDsReq, cm_omCmcEncodeDeleteDsReq, &del);
    CM_OM_CMC_DELETE_DS_REQ_S *d = nullptr;
    ASSERT_EQ(cm_omCmcDecodeDeleteDsReq(b.data(), static_cast<uint32>(b.size()), &d), 0);
    EXPECT_STREQ(d->dsName, "ds_del");
    EXPECT_EQ(d->deleteType, t.want);
    cm_omCmcFreeDecodeDeleteDsReq(d);

    // The middle id is the largest uint32 and has to come back unchanged, without being cut or
    // taken as negative.
    uint32 ids[] = {7, 0xFFFFFFFFu, 9};
    // The empty list checks that no id is needed for a valid shrink request; its memcmp then
    // covers 0 bytes.
    for (uint32 n : {0u, 3u}) {
      CM_SHRINK_DS_PARAM_S sh{"ds_sh", n, ids, t.type};
      b = request(cm_omCmcAllocShrinkDsReq, cm_omCmcFreeAllocShrinkDsReq, cm_omCmcEncodeShrinkDsReq, &sh);
      CM_OM_CMC_SHRINK_DS_REQ_S *s = nullptr;
      ASSERT_EQ(cm_omCmcDecodeShrinkDsReq(b.data(), static_cast<uint32>(b.size()), &s), 0);
      EXPECT_STREQ(s->dsName, "ds_sh");
      EXPECT_EQ(s->shrinkType, t.want);
      ASSERT_EQ(s->lsIdNum, n);
      EXPECT_EQ(memcmp(s->lsIdArray, ids, n * sizeof(uint32)), 0);
      cm_omCmcFreeDecodeShrinkDsReq(s);
    }
  }
  CM_GET_DS_ASYN_PARAM_S get{"ds_get"};
  Bytes b = request(cm_omCmcAllocGetDsReq, cm_omCmcFreeAllocGetDsReq, cm_omCmcEncodeGetDsReq, &get);
  CM_OM_CMC_GET_DS_REQ_S *g = nullptr;
  ASSERT_EQ(cm_omCmcDecodeGetDsReq(b.data(), static_cast<uint32>(b.size()), &g), 0);
  EXPECT_STREQ(g->dsName, "ds_get");
  cm_omCmcFreeDecodeGetDsReq(g);
  EXPECT_EQ(lv_live(mem), 0);
}

// A 200-character name: the allocs keep 127 characters silently, a decoder cuts it with its line.
TEST(CmOmDsMsg, LongNamesAreCut) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  const std::string name(200, 'd');
  CM_DELETE_DS_PARAM_S del{name.c_str(), 0};
  void *req = nullptr;
  ASSERT_EQ(cm_omCmcAllocDeleteDsReq(&del, &req), 0);
  // The record must hold the first 127 characters and end there. Reading it as a C string also
  // shows that the terminator is in place.
  EXPECT_EQ(std::string(static_cast<CM_OM_CMC_DELETE_DS_REQ_S *>(req)->dsName), name.substr(0, 127));
  cm_omCmcFreeAllocDeleteDsReq(req);

  // Packed by hand, since the alloc would already have cut the name and the decoder would never
  // see all 200 characters.
  CMGETDSREQ m;
  cm__get__ds__req__init(&m);
  m.dsname = const_cast<char *>(name.c_str());
  Bytes b(cm__get__ds__req__get_packed_size(&m));
  cm__get__ds__req__pack(&m, b.data());
  // Started after the alloc part, so the count below covers only what the decoder logs.
  CmLog log;
  CM_OM_CMC_GET_DS_REQ_S *g = nullptr;
  ASSERT_EQ(cm_omCmcDecodeGetDsReq(b.data(), static_cast<uint32>(b.size()), &g), 0);
  EXPECT_EQ(std::string(g->dsName), name.substr(0, 127));
  EXPECT_EQ(log.count("snprintf_s failed."), 1u);
  cm_omCmcFreeDecodeGetDsReq(g);
}

TEST(CmOmDsMsg, AnswersRoundTrip) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // The result code is passed through as it is, so a negative one has to survive as well as the
  // "not exist" code.
  for (int32 ret : {0, 1, 1605636, -7}) {
    CM_OM_CMC_HANDLE_DS_RSP_S rsp{ret};
    void *msg = nullptr;
    uint32 len = 0;
    ASSERT_EQ(cm_omCmcEncodeHandleDsRsp(&rsp, &msg, &len), 0);
    Bytes b = take(msg, len);
    void *out = nullptr;
    ASSERT_EQ(cm_omCmcDecodeHandleDsRsp(b.data(), static_cast<uint32>(b.size()), &out), 0);
    EXPECT_EQ(static_cast<CM_OM_CMC_HANDLE_DS_RSP_S *>(out)->ret, ret);
    cm_omCmcFreeDecodeHandleDsRsp(out);
  }
  // Without a DS: "not exist" and a cleared ds; with one: the DS and its deploy entries.
  void *msg = nullptr;
  uint32 len = 0;
  ASSERT_EQ(cm_omCmcEncodeGetDsRsp(nullptr, &msg, &len), 0);
  Bytes b = take(msg, len);
  void *out = nullptr;
  ASSERT_EQ(cm_omCmcDecodeGetDsRsp(b.data(), static_cast<uint32>(b.size()), &out), 0);
  auto *g = static_cast<CM_OM_CMC_GET_DS_RSP_S *>(out);
  // The code comes from the encoder alone, since the caller passed nothing but a null ds.
  EXPECT_EQ(g->ret, 1605636);
  EXPECT_EQ(g->ds.dsName[0], '\0');
  EXPECT_EQ(g->ds.deployInfoNum, 0u);
  cm_omCmcFreeGetDsRsp(out);

  // Three entries with 1, 2 and 3 pairs, under a name other than the default so that it is seen to
  // come from this block.
  auto block = ds_block(3, "ds_answer");
  auto *ds = reinterpret_cast<CM_DS_S *>(block.data());
  ASSERT_EQ(cm_omCmcEncodeGetDsRsp(ds, &msg, &len), 0);
  b = take(msg, len);
  ASSERT_EQ(cm_omCmcDecodeGetDsRsp(b.data(), static_cast<uint32>(b.size()), &out), 0);
  g = static_cast<CM_OM_CMC_GET_DS_RSP_S *>(out);
  // A DS that is present turns the result into 0, although the encoder starts from "not exist".
  EXPECT_EQ(g->ret, 0);
  expect_same_ds(&g->ds, ds);
  cm_omCmcFreeGetDsRsp(out);
  EXPECT_EQ(lv_live(mem), 0);
}

// An empty deploy value encodes but arrives without data: the create and expand decoders refuse the
// request with nothing handed out or left taken; malformed bytes and a null out are refused too.
TEST(CmOmDsMsg, DecodersRefuse) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  auto block = ds_block(3);
  auto *ds = reinterpret_cast<CM_DS_S *>(block.data());
  // Only the first pair of the second entry is emptied; the other entries stay valid, so this one
  // pair decides the refusal.
  ds->deployInfoArray[1].kvArray[0].valueLen = 0;
  CM_CREATE_DS_PARAM_S create{ds};
  Bytes cb = request(cm_omCmcAllocCreateDsReq, cm_omCmcFreeAllocCreateDsReq, cm_omCmcEncodeCreateDsReq, &create);
  // The pointer starts as a marker that is never dereferenced. It shows that a refused create
  // decode leaves the caller's variable untouched, which a null start could not tell from a reset.
  CM_OM_CMC_CREATE_DS_REQ_S *c = reinterpret_cast<CM_OM_CMC_CREATE_DS_REQ_S *>(1);
  EXPECT_EQ(cm_omCmcDecodeCreateDsReq(cb.data(), static_cast<uint32>(cb.size()), &c), 1);
  EXPECT_EQ(c, reinterpret_cast<CM_OM_CMC_CREATE_DS_REQ_S *>(1));
  CM_EXPAND_DS_PARAM_S expand{"ds_obj", 3, ds->deployInfoArray};
  Bytes xb = request(cm_omCmcAllocExpandDsReq, cm_omCmcFreeAllocExpandDsReq, cm_omCmcEncodeExpandDsReq, &expand);
  CM_OM_CMC_EXPAND_DS_REQ_S *x = reinterpret_cast<CM_OM_CMC_EXPAND_DS_REQ_S *>(1);
  EXPECT_EQ(cm_omCmcDecodeExpandDsReq(xb.data(), static_cast<uint32>(xb.size()), &x), 1);
  // The same marker, but the expand decoder replaces it with null when its fill fails.
  EXPECT_EQ(x, nullptr);
  void *out = nullptr;
  EXPECT_EQ(cm_omCmcDecodeGetDsRsp(cb.data() + 1, 5, &out), 1);  // a cut message
  EXPECT_EQ(out, nullptr);
  // No place for the record is given, and the decode is refused instead of writing through null.
  EXPECT_EQ(cm_omCmcDecodeHandleDsRsp(cb.data(), 0, nullptr), 1);
  EXPECT_EQ(cm_omCmcDecodeHandleDsRsp("", 0, &out), 1);  // ret missing
  // The refused decodes must have given back their unpacked messages and half-built records too.
  EXPECT_EQ(lv_live(mem), 0);
}

// Every allocation of the create and expand encoders failing in turn: 1, no buffer, nothing kept.
TEST(CmOmDsMsg, EncodersGiveBackOnFailure) {
  // Five entries hold 1 + 2 + 3 + 1 + 2 = 9 pairs, so a failure can strike between entries as well
  // as inside one.
  auto block = ds_block(5);
  auto *ds = reinterpret_cast<CM_DS_S *>(block.data());
  // Laid out by hand in the form the expand alloc produces, which keeps the alloc's own memory out
  // of the failures tested.
  std::vector<uint8_t> expandReq(sizeof(CM_OM_CMC_EXPAND_DS_REQ_S) + 5 * sizeof(CM_LS_DEPLOY_INFO_S));
  auto *x = reinterpret_cast<CM_OM_CMC_EXPAND_DS_REQ_S *>(expandReq.data());
  strcpy(x->dsName, "ds_obj");
  x->deployInfoNum = 5;
  memcpy(x->deployInfoArray, ds->deployInfoArray, 5 * sizeof(CM_LS_DEPLOY_INFO_S));
  for (auto enc : {cm_omCmcEncodeCreateDsReq, cm_omCmcEncodeExpandDsReq}) {
    // The DS block serves directly as a create request, because that record consists only of its
    // CM_DS_S.
    void *req = enc == cm_omCmcEncodeCreateDsReq ? static_cast<void *>(ds) : static_cast<void *>(x);
    cm_msg_test::fail_each_allocation(40, [&] {
      void *msg = nullptr;
      // Starts at a value the encoder would have to overwrite, so a length written on a failed
      // encode is noticed.
      uint32 len = 7;
      if (enc(req, &msg, &len) != 0) {
        EXPECT_EQ(msg, nullptr);
        EXPECT_EQ(len, 7u);
        return false;
      }
      // Reached when the encode succeeds. The packed buffer then belongs to the caller and is
      // freed here so that it does not count as kept.
      __cm_mem_free_lv(__func__, __LINE__, msg);
      return true;
    });
  }
}

}  // namespace
