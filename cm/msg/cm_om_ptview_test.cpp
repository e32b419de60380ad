// The partition-view query as the OM client sends it and the server reads it, and the answer's domains.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_msg_test_util.h"
#include "cm_om_ptview.h"

namespace {

using cm_msg_test::lv_live;
using cm_msg_test::take;
using cm_test::CmLog;
using cm_test::CmMemory;
using Bytes = std::vector<uint8_t>;

TEST(CmOmPtview, QueryAsTheServerReadsIt) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  void *req = nullptr;
  ASSERT_EQ(cm_omCmcAllocGetPtviewReq(const_cast<char *>("cms_om"), &req), 0);
  void *msg = nullptr;
  uint32 len = 0;
  ASSERT_EQ(cm_omCmcEncodeGetPtviewReq(req, &msg, &len), 0);
  cm_omCmcFreeGetPtviewReq(req);
  cm_omCmcFreeGetPtviewReq(nullptr);
  Bytes b = take(msg, len);
  cmc_query_ptview_req_s q;
  // The pattern shows that the decoder wrote each value checked below: a skipped ls_id would read
  // 0x5A5A5A5A, not 1.
  memset(&q, 0x5A, sizeof(q));
  ASSERT_EQ(cm_decode_query_ptview_req(reinterpret_cast<const char *>(b.data()), static_cast<uint32>(b.size()), &q), 0);
  EXPECT_STREQ(q.cluster_name, "cms_om");
  EXPECT_STREQ(q.md_name, "root_mdomain");
  EXPECT_EQ(q.ls_id, 1u);
  EXPECT_EQ(q.query_type, 2u);

  // Only the cluster name: nothing else of the record changes.
  CMCQUERYPTVIEWREQ m;
  cmc__query__ptview__req__init(&m);
  m.cluster_name = const_cast<char *>("c2");
  b.assign(cmc__query__ptview__req__get_packed_size(&m), 0);
  cmc__query__ptview__req__pack(&m, b.data());
  // q is not cleared after the first decode, so the domain and LS id expected below are those of
  // the first query, kept because this one lacks them.
  ASSERT_EQ(cm_decode_query_ptview_req(reinterpret_cast<const char *>(b.data()), static_cast<uint32>(b.size()), &q), 0);
  EXPECT_STREQ(q.cluster_name, "c2");
  EXPECT_STREQ(q.md_name, "root_mdomain");
  EXPECT_EQ(q.ls_id, 1u);
  // 0xff announces a further byte that never comes, so the unpack itself fails and the decoder's
  // own field checks are not reached.
  EXPECT_EQ(cm_decode_query_ptview_req("\xff", 1, &q), -1);
  EXPECT_EQ(lv_live(mem), 0);
}

// Packs an answer with three domains whose values follow from their index. The structures point at
// locals of this function, which is enough because packing copies everything into b before they
// go.
Bytes answer(bool withView, bool hasResult, int32 result) {
  CMADDRESSINFO addr[3];
  CMMDOMAININFO md[3];
  CMMDOMAININFO *mdp[3];
  std::string names[3] = {"md_a", "md_b", "md_c"};
  for (int i = 0; i < 3; ++i) {
    cm__address__info__init(&addr[i]);
    addr[i].ls_id = 10 + i;
    addr[i].port = 9000 + i;
    addr[i].ip = const_cast<char *>("10.0.0.1");
    cm__mdomain__info__init(&md[i]);
    md[i].state = i;
    md[i].version = 100 + i;
    md[i].md_name = names[i].data();
    md[i].cm_worker = &addr[i];
    // Domain md_b has its worker id set to 7001 but not flagged, so packing leaves it out and the
    // decoder must deliver 0.
    md[i].has_worker_id = i != 1;
    md[i].worker_id = 7000 + i;
    mdp[i] = &md[i];
  }
  CMPTVIEWINFO info;
  cm__ptview__info__init(&info);
  info.version = 42;
  info.n_md_array = 3;
  info.md_array = mdp;
  CMCQUERYPTVIEWRSP rsp;
  cmc__query__ptview__rsp__init(&rsp);
  rsp.cluster_name = const_cast<char *>("cms_om");
  rsp.ptview = withView ? &info : nullptr;
  // Without the flag the result is not packed, whatever its value; a null ptview is left out
  // likewise.
  rsp.has_result = hasResult;
  rsp.result = result;
  Bytes b(cmc__query__ptview__rsp__get_packed_size(&rsp));
  cmc__query__ptview__rsp__pack(&rsp, b.data());
  return b;
}

TEST(CmOmPtview, AnswerDomains) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // Each refusal stands on its own: "result 5" carries a complete view, so the result alone
  // refuses it, and "result 0 without view" shows that a good result does not make up for a
  // missing view.
  const struct {
    const char *name;
    bool view, hasResult;
    int32 result, want;
  } cases[] = {
      {"no result", true, false, 0, 0},       {"result 0", true, true, 0, 0},
      {"result 5", true, true, 5, -1},        {"neither result nor view", false, false, 0, -1},
      {"result 0 without view", false, true, 0, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = answer(c.view, c.hasResult, c.result);
    CM_OM_CMC_PTVIEW_S *p = nullptr;
    CmLog log;
    ASSERT_EQ(decodeQueryPtviewReq(b.data(), static_cast<uint32>(b.size()), &p), c.want);
    if (c.result == 5) {
      EXPECT_EQ(log.count("rsp reuslt is 5"), 1u);
    }
    // These answers are refused before a view is allocated, so p is still null and there is
    // nothing to free.
    if (c.want != 0) continue;
    ASSERT_EQ(p->mdNum, 3u);
    EXPECT_EQ(p->version, 42u);
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_EQ(p->mdArr[i].version, 100u + i);
      EXPECT_EQ(std::string(p->mdArr[i].mdName), std::string("md_") + static_cast<char>('a' + i));
      EXPECT_EQ(p->mdArr[i].workerAddress.port, 9000u + i);
      EXPECT_STREQ(p->mdArr[i].workerAddress.ip, "10.0.0.1");
      // Expected are 7000, 0 and 7002: the unflagged id in the middle reads as the zero of the
      // cleared array.
      EXPECT_EQ(p->mdArr[i].workerId, i == 1 ? 0u : 7000u + i);
    }
    freeQueryPtviewReq(p);
  }
  CM_OM_CMC_PTVIEW_S *p = nullptr;
  // Both bad arguments are refused before any unpacking: a null buffer despite its length of 4,
  // then a valid pointer with length 0.
  EXPECT_EQ(decodeQueryPtviewReq(nullptr, 4, &p), -1);
  EXPECT_EQ(decodeQueryPtviewReq("x", 0, &p), -1);
  freeQueryPtviewReq(nullptr);
  // Counted after accepted and refused answers alike, so a view left over from either would show
  // here.
  EXPECT_EQ(lv_live(mem), 0);
}

}  // namespace
