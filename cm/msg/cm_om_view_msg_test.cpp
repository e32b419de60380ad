// The OM view, role-state and sub-health messages through real protobuf-c, as the OM client sends them
// and as the CM server reads them.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "cm_ls_view_codec.h"
#include "cm_msg_test_util.h"
#include "cm_om_ds_msg.h"
#include "cm_om_view_msg.h"
#include "fake_cms/fake_cm_server.h"

namespace {

using cm_msg_test::lv_live;
using cm_msg_test::take;
using cm_test::CmLog;
using cm_test::CmMemory;
using Bytes = std::vector<uint8_t>;

// Runs one client encoder, expects 0, and returns the packed bytes as a vector that no longer
// depends on the request. A null buffer becomes an empty vector without reaching take.
Bytes encoded(int32 (*enc)(void *, void **, uint32 *), void *req) {
  void *msg = nullptr;
  uint32 len = 0;
  EXPECT_EQ(enc(req, &msg, &len), 0);
  return msg == nullptr ? Bytes{} : take(msg, len);
}

TEST(CmOmViewMsg, MetadataViewRequestAsTheServerReadsIt) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  const std::string long40(40, 'm');
  // Each case gives the name sent and the view name the server should see. "abc" fits everywhere;
  // the 40 characters of 'm' are cut to the first 31 as view name, while md_name and cluster_name
  // still carry all 40.
  const struct {
    std::string name;
    std::string view;
  } cases[] = {{"abc", "abc"}, {long40, long40.substr(0, 31)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CM_GET_LS_VIEW_ASYN_PARAM_S p{c.name.c_str()};
    void *req = nullptr;
    ASSERT_EQ(cm_omCmcAllocGetMDLsViewReq(&p, &req), 0);
    const auto *r = static_cast<cmc_get_ls_view_s *>(req);
    EXPECT_EQ(r->src_view_name[0], '\0');
    // 4294967295 is 32 one bits in a 64-bit field: a sign-extended -1 would read
    // 18446744073709551615 and fail here and again after decoding.
    EXPECT_EQ(r->session_id, 4294967295ull);
    // The bytes are taken before the request is released; from here on the test works on what
    // travels, not on the client's record.
    Bytes b = encoded(cm_omCmcEncodeGetMdLsViewReq, req);
    cm_omCmcFreeAllocGetLsViewReq(req);
    cmc_get_ls_view_t *got = nullptr;
    // The client's encoder is paired with the server's own decoder, so a change of the message on
    // one side alone shows up here.
    ASSERT_EQ(decodeGetLsView(b.data(), static_cast<uint32_t>(b.size()), &got), 0);
    EXPECT_EQ(got->ls_id, 0xFFFFFFFFu);
    EXPECT_EQ(got->session_id, 4294967295ull);
    EXPECT_EQ(std::string(got->ls_view_name), c.view);
    EXPECT_EQ(std::string(got->md_name), c.name);
    EXPECT_EQ(std::string(got->cluster_name), c.name);
    freeGetLsView(got);
  }
  // The request, its packed buffer and the decoded record must all have been given back by now,
  // for both names.
  EXPECT_EQ(lv_live(mem), 0);
}

// The answer's bytes are copied exactly when ret is 0 and are the view the server packed; any other ret
// leaves no bytes.
TEST(CmOmViewMsg, MetadataViewAnswer) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  Bytes thousand(1000);
  // The pattern repeats only after 256 bytes, because 7 is odd, and it starts with a zero byte. A
  // copy that stopped at a zero or was shifted by a few bytes would fail the comparison.
  for (size_t i = 0; i < thousand.size(); ++i) thousand[i] = static_cast<uint8_t>(i * 7);
  // The second case passes the same 1000 bytes with a non-zero ret, so the missing view in the
  // decoded answer follows from ret and not from a lack of input. In the third case the encoder
  // gets a null pointer and length 0.
  const struct {
    int32 ret;
    const Bytes *bytes;
  } cases[] = {{0, &thousand}, {1605636, &thousand}, {1, nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ret);
    void *msg = nullptr;
    uint32 len = 0;
    ASSERT_EQ(cm_omCmcEncodeGetMDLsViewRsp(c.ret, c.bytes ? c.bytes->data() : nullptr,
                                           c.bytes ? static_cast<uint32>(c.bytes->size()) : 0, &msg, &len),
              0);
    Bytes b = take(msg, len);
    void *out = nullptr;
    ASSERT_EQ(cm_omCmcDecodeGetMDLsViewRsp(b.data(), static_cast<uint32>(b.size()), &out), 0);
    auto *r = static_cast<CM_OM_CMC_GET_MDLS_VIEW_RSP_S *>(out);
    EXPECT_EQ(r->ret, c.ret);
    if (c.ret == 0) {
      // A fatal check, because the memcmp after it reads 1000 bytes from lsView.
      ASSERT_EQ(r->length, 1000u);
      EXPECT_EQ(memcmp(r->lsView, thousand.data(), 1000), 0);
    } else {
      EXPECT_EQ(r->lsView, nullptr);
      EXPECT_EQ(r->length, 0u);
    }
    cm_omCmcFreeGetMDLsViewRsp(out);
  }
  // A view of three LS, packed by the server, comes back whole.
  cm_msg_test::View v = cm_msg_test::make_view(3, {1, 0, 2}, {0, 1, 0});
  void *view = nullptr;
  uint32_t viewLen = 0;
  // The view is packed on its own first and then carried inside the answer as plain bytes, which
  // is why the decoding below also takes two steps.
  ASSERT_EQ(encodeCmLsView(&v.v, &view, &viewLen), 0);
  void *msg = nullptr;
  uint32 len = 0;
  ASSERT_EQ(cm_omCmcEncodeGetMDLsViewRsp(0, view, viewLen, &msg, &len), 0);
  // The packed view can go before the answer is read, since the answer holds its own copy of the
  // bytes.
  freePbMsg(&view);
  Bytes b = take(msg, len);
  void *out = nullptr;
  ASSERT_EQ(cm_omCmcDecodeGetMDLsViewRsp(b.data(), static_cast<uint32>(b.size()), &out), 0);
  auto *r = static_cast<CM_OM_CMC_GET_MDLS_VIEW_RSP_S *>(out);
  cm_msg_test::View got;
  // The inner view is decoded while out is still held, because r points into it; the checks below
  // then read only got.
  ASSERT_EQ(decodeCmLsView(static_cast<const char *>(r->lsView), static_cast<uint32_t>(r->length), &got.v), 0);
  cm_omCmcFreeGetMDLsViewRsp(out);
  EXPECT_EQ(got.v.lsNum, 3u);
  EXPECT_STREQ(got.v.dsName, v.v.dsName);
  EXPECT_EQ(got.v.version, v.v.version);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(got.ls[i].staticInfo.lsId, v.ls[i].staticInfo.lsId);
  // Refused: a cut answer and a missing out pointer.
  EXPECT_EQ(cm_omCmcDecodeGetMDLsViewRsp(b.data(), 3, &out), 1);
  EXPECT_EQ(cm_omCmcDecodeGetMDLsViewRsp(b.data(), static_cast<uint32>(b.size()), nullptr), 1);
  // Releasing a null answer is accepted and does nothing that the block count would show.
  cm_omCmcFreeGetMDLsViewRsp(nullptr);
  EXPECT_EQ(lv_live(mem), 0);
}

// The LS-view answer: three LS in message order, "not exist" without a view; refused when ret 0 comes
// without a view or with an lsNum above its entries.
TEST(CmOmViewMsg, LsViewAnswer) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  cm_msg_test::View v = cm_msg_test::make_view(3, {2, 0, 1}, {1, 0, 0});
  void *msg = nullptr;
  uint32 len = 0;
  ASSERT_EQ(cm_omCmcEncodeGetLsViewRsp(&v.v, &msg, &len), 0);
  Bytes b = take(msg, len);
  void *out = nullptr;
  ASSERT_EQ(cm_omCmcDecodeGetLsViewRsp(b.data(), static_cast<uint32>(b.size()), &out), 0);
  auto *r = static_cast<CM_OM_CMC_GET_LS_VIEW_RSP_S *>(out);
  EXPECT_EQ(r->ret, 0);
  ASSERT_EQ(r->lsView.lsNum, 3u);
  EXPECT_STREQ(r->lsView.dsAlias, v.v.dsAlias);
  // Entry i is compared with entry i, so the order of the LS is checked together with their
  // content, and each LS must keep its own number of deploy KVs.
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(r->lsView.lsArray[i].staticInfo.lsId, v.ls[i].staticInfo.lsId);
    EXPECT_EQ(r->lsView.lsArray[i].staticInfo.deployInfo.kvNum, v.ls[i].staticInfo.deployInfo.kvNum);
  }
  cm_omCmcFreeGetLsViewRsp(out);

  // A null view is valid input for this encoder: it still returns 0 and builds an answer, and the
  // missing view is told through ret 1605636.
  ASSERT_EQ(cm_omCmcEncodeGetLsViewRsp(nullptr, &msg, &len), 0);
  b = take(msg, len);
  ASSERT_EQ(cm_omCmcDecodeGetLsViewRsp(b.data(), static_cast<uint32>(b.size()), &out), 0);
  r = static_cast<CM_OM_CMC_GET_LS_VIEW_RSP_S *>(out);
  EXPECT_EQ(r->ret, 1605636);
  EXPECT_EQ(r->lsView.lsArray, nullptr);
  EXPECT_EQ(r->lsView.lsNum, 0u);
  cm_omCmcFreeGetLsViewRsp(out);

  // The encoder turns a missing view into ret 1605636, so an answer with ret 0 and no view has to
  // be packed directly with the generated functions.
  CMGETLSVIEWRSP m;
  cm__get__ls__view__rsp__init(&m);  // ret 0, no view
  // The pack function gets no buffer size, so the vector must first have exactly the length that
  // get_packed_size reports for the message as it stands. This is done anew after the view is
  // added.
  b.assign(cm__get__ls__view__rsp__get_packed_size(&m), 0);
  cm__get__ls__view__rsp__pack(&m, b.data());
  // out still holds the answer released above. Once cleared, it shows through the null check
  // further down that neither refused decode stored anything.
  out = nullptr;
  EXPECT_EQ(cm_omCmcDecodeGetLsViewRsp(b.data(), static_cast<uint32>(b.size()), &out), 1);
  CMLSVIEW lv;
  cmlsview__init(&lv);
  lv.dsname = const_cast<char *>("ds");
  lv.dsalias = const_cast<char *>("a");
  // The claimed count is 2 and the entry count left by init is 0, so a decoder that walked lsnum
  // entries would read past the list.
  lv.lsnum = 2;  // with no entries
  m.lsview = &lv;
  b.assign(cm__get__ls__view__rsp__get_packed_size(&m), 0);
  cm__get__ls__view__rsp__pack(&m, b.data());
  EXPECT_EQ(cm_omCmcDecodeGetLsViewRsp(b.data(), static_cast<uint32>(b.size()), &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(lv_live(mem), 0);
}

// Takes the role-state request and answer and then the LS-view request through encoder and
// decoder. The role-state request has no content on the wire, so the id set by the client does not
// arrive.
TEST(CmOmViewMsg, RoleStateAndLsViewRequest) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  CM_GET_CM_ROLE_STATE_ASYN_PARAM_S p{};
  void *req = nullptr;
  ASSERT_EQ(cm_omCmcAllocGetCmRoleStateReq(&p, &req), 0);
  // The id 6 is set so that its absence is visible: the encoder yields no bytes and the decoder
  // below reports serverId 0.
  static_cast<CM_OM_CMC_GET_CM_ROLE_STATE_REQ_S *>(req)->serverId = 6;
  Bytes b = encoded(cm_omCmcEncodeGetCmRoleStateReq, req);
  cm_omCmcFreeAllocGetCmRoleStateReq(req);
  EXPECT_TRUE(b.empty());
  CM_OM_CMC_GET_CM_ROLE_STATE_REQ_S *rq = nullptr;
  // Length 0 is a complete message for this decoder, unlike for decodePbMsg, which refuses it in
  // checkDecodeInput.
  ASSERT_EQ(cm_omCmcDecodeGetCmRoleStateReq("", 0, &rq), 0);
  EXPECT_EQ(rq->serverId, 0u);
  cm_omCmcFreeDecodeGetCmRoleStateReq(rq);

  void *msg = nullptr;
  uint32 len = 0;
  ASSERT_EQ(cm_omCmcEncodeGetCmRoleStateRsp(2, 1, &msg, &len), 0);
  b = take(msg, len);
  void *out = nullptr;
  ASSERT_EQ(cm_omCmcDecodeGetCmRoleStateRsp(b.data(), static_cast<uint32>(b.size()), &out), 0);
  EXPECT_EQ(static_cast<CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S *>(out)->serverId, 2u);
  EXPECT_EQ(static_cast<CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S *>(out)->serverState, 1);
  cm_omCmcFreeGetCmRoleStateRsp(out);

  CM_GET_LS_VIEW_ASYN_PARAM_S lp{"ds_view"};
  ASSERT_EQ(cm_omCmcAllocGetLsViewReq(&lp, &req), 0);
  b = encoded(cm_omCmcEncodeGetLsViewReq, req);
  cm_omCmcFreeAllocGetLsViewReq(req);
  CM_OM_CMC_GET_LS_VIEW_REQ_S *lv = nullptr;
  ASSERT_EQ(cm_omCmcDecodeGetLsViewReq(b.data(), static_cast<uint32>(b.size()), &lv), 0);
  EXPECT_STREQ(lv->dsName, "ds_view");
  cm_omCmcFreeDecodeGetLsViewReq(lv);
  EXPECT_EQ(lv_live(mem), 0);
}

// A 200-character address is sent as its first 127 characters; a server given 300 keeps 255.
TEST(CmOmViewMsg, SubHealthAddressLengths) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  const std::string ip200(200, '1');
  CM_SUB_HEALTH_ASYN_PARAM_S p{ip200.c_str(), DS_STATE_SUBHEALTH};
  void *req = nullptr;
  ASSERT_EQ(cm_omCmcAllocSubHealthReq(&p, &req), 0);
  Bytes b = encoded(cm_omCmcEncodeSubHealthReq, req);
  cm_omCmcFreeAllocSubHealthReq(req);
  CM_OM_CMC_SUB_HEALTH_REQ_S *r = nullptr;
  ASSERT_EQ(cm_omCmcDecodeSubHealthReq(b.data(), static_cast<uint32>(b.size()), &r), 0);
  // The cut to 127 belongs to the sending side, since the same decoder keeps 255 characters
  // further down.
  EXPECT_EQ(std::string(r->storageIp), ip200.substr(0, 127));
  EXPECT_EQ(r->subHealth, DS_STATE_SUBHEALTH);
  cm_omCmcFreeDecodeSubHealthReq(r);

  // Packed directly with the generated functions, because the client's encoder would cut the
  // address at 127 and the server's limit would not be reached.
  const std::string ip300(300, '2');
  CMSUBHEALTHREQ m;
  cm__sub__health__req__init(&m);
  m.storageip = const_cast<char *>(ip300.c_str());
  m.subhealth = 9;  // any value passes
  b.assign(cm__sub__health__req__get_packed_size(&m), 0);
  cm__sub__health__req__pack(&m, b.data());
  CmLog log;
  ASSERT_EQ(cm_omCmcDecodeSubHealthReq(b.data(), static_cast<uint32>(b.size()), &r), 0);
  EXPECT_EQ(std::string(r->storageIp), ip300.substr(0, 255));
  EXPECT_EQ(r->subHealth, 9);
  // Cutting the address is not a failure: the decode returns 0 with the first 255 of 300
  // characters and leaves one log line about it.
  EXPECT_EQ(log.count("snprintf_s failed."), 1u);
  cm_omCmcFreeDecodeSubHealthReq(r);
  EXPECT_EQ(lv_live(mem), 0);
}

// A step that finds no LV memory says which and how much; the role-state answer's traces carry its size
// and buffer, the delete request's the buffer it took.
TEST(CmOmViewMsg, LinesOfMissingMemoryAndTraces) {
  // Both answers are made before any limited pool exists, so the steps that decode them spend
  // their blocks on decoding alone.
  const std::string role = nrv_test::FakeCmServer::RoleStateAnswer(2u, 1);
  const std::string mdls = nrv_test::FakeCmServer::MdLsViewAnswer(0, "view");
  const struct {
    const char *name;
    // Runs the operation once and returns its result. A step drops what a success would give it,
    // so the allowance must run out at the wanted line before it is large enough for the whole
    // step.
    std::function<int32()> step;
    std::string line;  // the start of the line it writes
    int level;
  } cases[] = {
      {"role-state alloc", [] { void *r = nullptr; return cm_omCmcAllocGetCmRoleStateReq(nullptr, &r); },
       "cm_mem_malloc_lv fail, len=4 tmpParam=", CM_LOG_ERR},
      {"sub-health decode",
       [] {
         CM_OM_CMC_SUB_HEALTH_REQ_S *r = nullptr;
         const uint8_t bytes[] = {0x0a, 0x01, 'a', 0x10, 0x01};
         return cm_omCmcDecodeSubHealthReq(bytes, sizeof(bytes), &r);
       },
       "cm_mem_malloc_lv failed size=", CM_LOG_ERR},
      {"metadata view answer decode",
       [&] { void *r = nullptr; return cm_omCmcDecodeGetMDLsViewRsp(mdls.data(), static_cast<uint32>(mdls.size()), &r); },
       "cm_mem_malloc_lv size=24 failed.", CM_LOG_ERR},
      {"role-state answer decode",
       [&] { void *r = nullptr; return cm_omCmcDecodeGetCmRoleStateRsp(role.data(), static_cast<uint32>(role.size()), &r); },
       "cm_mem_malloc_lv size=8 failed", CM_LOG_ERR},
      {"role-state answer encode",
       [] { void *m = nullptr; uint32 n = 0; return cm_omCmcEncodeGetCmRoleStateRsp(2, 1, &m, &n); },
       "cm_mem_malloc_lv fail", CM_LOG_ERR},
      {"role-state answer size",
       [] { void *m = nullptr; uint32 n = 0; return cm_omCmcEncodeGetCmRoleStateRsp(2, 1, &m, &n); }, "pack_size=4",
       CM_LOG_INFO},
      {"shrink encode",
       [] {
         uint32 ids[] = {1, 2};
         CM_SHRINK_DS_PARAM_S p{"ds", 2, ids, 0};
         void *req = nullptr;
         // A failed request allocation returns 0 on purpose of the loop below: it is not the line
         // looked for, so the next larger allowance is tried until the encoder itself runs out.
         if (cm_omCmcAllocShrinkDsReq(&p, &req) != 0) return 0;
         void *m = nullptr;
         uint32 n = 0;
         const int32 ret = cm_omCmcEncodeShrinkDsReq(req, &m, &n);
         // Released after a failed encode too, as the loop expects no live block after each run.
         cm_omCmcFreeAllocShrinkDsReq(req);
         return ret;
       },
       "malloc_lv pack_size=", CM_LOG_ERR},
  };
  // Each allowance of LV blocks in turn, until the step runs out at the allocation the line names.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bool found = false;
    // The allowance grows from 0 blocks, so the first allocation fails first, then the second, and
    // so on. A step that takes a request and then a buffer reaches the buffer's failure with a
    // larger allowance than the request's.
    for (u32 blocks = 0; blocks < 8 && !found; ++blocks) {
      cm_msg_test::OneClassLv lv(blocks, 4096);
      ASSERT_TRUE(lv.ok());
      CmLog log;
      const int32 ret = c.step();
      // The line must start with the given text and have the given level; what follows, such as a
      // pointer or size, is left open.
      for (const cm_test::Line &l : log.lines()) found |= l.level == c.level && l.text.rfind(c.line, 0) == 0;
      if (found) {
        // This also holds for the "pack_size=4" information line: it is written before the buffer
        // is requested, so it appears in a run that still fails with 1.
        EXPECT_EQ(1, ret);
      }
      EXPECT_EQ(0, lv.live());
    }
    EXPECT_TRUE(found) << c.line;
  }

  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  CmLog log;
  void *m = nullptr;
  uint32 n = 0;
  ASSERT_EQ(0, cm_omCmcEncodeGetCmRoleStateRsp(2, 1, &m, &n));
  char want[64];
  // The expected text can be built only after the call, because it contains the buffer's address
  // and length.
  snprintf(want, sizeof(want), "msg=%p msgLen=%u", m, n);
  // The address lives on only in the text. The buffer itself is released here, before m is reused
  // for the delete request.
  freePbMsg(&m);
  CM_DELETE_DS_PARAM_S del{"ds", 0};
  void *req = nullptr;
  ASSERT_EQ(0, cm_omCmcAllocDeleteDsReq(&del, &req));
  ASSERT_EQ(0, cm_omCmcEncodeDeleteDsReq(req, &m, &n));
  char bin[64];
  snprintf(bin, sizeof(bin), "malloc_lv bin=%p", m);
  freePbMsg(&m);
  cm_omCmcFreeAllocDeleteDsReq(req);
  EXPECT_EQ(1u, log.count(want));
  EXPECT_EQ(1u, log.count(bin));
}

}  // namespace
