// The OM operations end to end over the recording send: each blocking form with the answers of its
// servers, the argument rules, and views the LS-view buffers cannot hold.
#include <future>

#include "cm_om_test_util.h"
#include "common/cm_test_util.h"

namespace {

using namespace om_test;

// Gives each test an open client over two servers. The recorder is a member, so it exists before
// SetUp opens the client and outlives the close in TearDown.
class OmAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureStarted();
    ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, Hosts(0, 2).c_str(), 250, &id_));
  }
  // Closes whatever id_ names at the end, so a test that opens another client has to store its id
  // there.
  void TearDown() override { (void)CM_closeClientForOM(id_); }
  // Runs call on a thread of its own, answers the two sends as given once they are out, and returns the
  // call's result.
  template <typename Call>
  int32 Blocking(Call call, const std::vector<Answer> &answers) {
    // Sends made earlier in the same test are skipped, so the send index of an Answer counts from
    // 0 for each call.
    size_t base = rec_.count();
    // The call blocks until it is answered, and the answers come from this thread, so it has to
    // run on another one.
    auto f = std::async(std::launch::async, call);
    size_t sends = 0;
    // Waits up to the highest send that gets an answer: a lone answer for send 1 still needs two
    // requests to be out.
    for (const Answer &a : answers) sends = std::max(sends, a.send + 1);
    if (rec_.await_sends(base + sends)) {
      for (const Answer &a : answers) rec_.deliver(base + a.send, a.ret, a.payload);
    } else {
      // Without the close below, the call could stay blocked and f.get() would wait with it.
      ADD_FAILURE() << "the requests did not go out";
      (void)CM_closeClientForOM(id_);  // ends the blocked call
    }
    return f.get();
  }
  uint32 id_ = 0;
  SendRecorder rec_;
};

// Each form turns what it got back into text, which lets one table cover operations with different
// result types. The cases mix accepted, refused, missing and undecodable answers.
TEST_F(OmAnswer, BlockingFormsReturnWhatTheServersAnswered) {
  View three(3, 2, "md-three");
  View empty(0, 0, "md-empty");
  // Packed once and used both as a first answer and as the one that follows a failure code.
  const std::string view3 = MdLsViewRsp(0, PackedView(three.v));
  struct Case {
    const char *name;
    std::function<int32(uint32, std::string *)> call;  // fills what came back, as text
    std::vector<Answer> answers;
    int32 ret;
    std::string got;
  };
  // The name is copied into got before the DS is freed, and "none" stands for a null result, so a
  // failure that still hands out an object shows up.
  auto get_ds = [](uint32 id, std::string *got) {
    CM_DS_S *ds = nullptr;
    int32 r = CM_getDs(id, "ds", &ds);
    *got = ds == nullptr ? "none" : ds->dsName;
    CM_freeDs(ds);
    return r;
  };
  auto md_view = [](uint32 id, std::string *got) {
    CM_LS_VIEW_S *v = nullptr;
    int32 r = CM_getMDLsviewForOM(id, "md", &v);
    *got = v == nullptr ? "none" : std::string(v->dsName) + "/" + std::to_string(v->lsNum);
    CM_freeLSViewForOM(v);
    return r;
  };
  auto ls_view = [](uint32 id, std::string *got) {
    CM_LS_VIEW_S *v = nullptr;
    int32 r = CM_getLSViewForOM(id, "ds", &v);
    *got = v == nullptr ? "none" : std::string(v->dsName) + "/" + std::to_string(v->lsNum);
    CM_freeLSViewForOM(v);
    return r;
  };
  // The text is version, domain count and the last domain's name. Two domains give "78/2/md1",
  // which shows that the copy reached the end of the array.
  auto ptview = [](uint32 id, std::string *got) {
    CM_OM_CMC_PTVIEW_S *pt = nullptr;
    int32 r = CM_getPtviewForOM(id, 99, &pt);
    *got = pt == nullptr ? "none" : std::to_string(pt->version) + "/" + std::to_string(pt->mdNum);
    if (pt != nullptr && pt->mdNum > 0) *got += "/" + std::string(pt->mdArr[pt->mdNum - 1].mdName);
    CM_freePtviewForOM(pt);
    return r;
  };
  auto delete_ds = [](uint32 id, std::string *got) {
    *got = "";
    return CM_deleteDs(id, "ds", CM_DELETE_DS_TYPE_FORCE);
  };
  // A refused answer moves on to the second server: 1, then 0 gives "pool-b".
  // CM_ERROR_CODE_NOT_EXIST ends the call at once. When both servers refuse with 9, the caller
  // gets CM_ERROR_CODE_TIMEOUT and not the 9.
  const Case cases[] = {
      {"get DS: 1, then 0", get_ds, {{0, 0, GetDsRsp(1)}, {1, 0, GetDsRsp(0, "pool-b")}}, 0, "pool-b"},
      {"get DS: missing at once", get_ds, {{1, 0, GetDsRsp(CM_ERROR_CODE_NOT_EXIST)}}, CM_ERROR_CODE_NOT_EXIST,
       "none"},
      {"md view: three LS", md_view, {{0, 0, view3}}, 0, "md-three/3"},
      {"md view: no LS", md_view, {{1, 0, MdLsViewRsp(0, PackedView(empty.v))}}, 0, "md-empty/0"},
      {"md view: the domain has none", md_view, {{0, 0, MdLsViewRsp(CM_ERROR_CODE_NOT_EXIST, "")}},
       CM_ERROR_CODE_NOT_EXIST, "none"},
      {"md view: the last view does not decode", md_view,
       {{0, CM_ERROR_CODE_TIMEOUT, ""}, {1, 0, MdLsViewRsp(0, "\x0a\x05garbage")}}, CM_ERROR_CODE_TIMEOUT, "none"},
      {"md view: a failure code carries no view", md_view, {{0, 0, MdLsViewRsp(5, "")}, {1, 0, view3}}, 0,
       "md-three/3"},
      {"ls view", ls_view, {{0, 0, LsViewRsp(&three.v)}}, 0, "md-three/3"},
      {"pt view of no domain", ptview, {{1, 0, PtviewRsp(77, 0)}}, 0, "77/0"},
      {"pt view of two domains", ptview, {{0, 0, PtviewRsp(78, 2)}}, 0, "78/2/md1"},
      {"delete: refused by both", delete_ds, {{0, 0, HandleDsRsp(9)}, {1, 0, HandleDsRsp(9)}},
       CM_ERROR_CODE_TIMEOUT, ""},
      {"delete: done", delete_ds, {{0, 0, HandleDsRsp(0)}}, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    // The lambda holds got and the case by reference, which works because Blocking returns only
    // after the call has ended.
    EXPECT_EQ(c.ret, Blocking([&] { return c.call(id_, &got); }, c.answers));
    EXPECT_EQ(c.got, got);
  }
}

// The query takes no cluster name from its caller, so the name is read back from the request bytes
// that were sent.
TEST_F(OmAnswer, ThePtViewQueryNamesTheClusterCmsOm) {
  (void)Blocking(
      [&] {
        CM_OM_CMC_PTVIEW_S *pt = nullptr;
        int32 r = CM_getPtviewForOM(id_, 5, &pt);
        CM_freePtviewForOM(pt);
        return r;
      },
      {{0, 0, PtviewRsp(1, 0)}});
  Sent s = rec_.sent().at(0);
  EXPECT_EQ(294u, s.cmd);
  cmc_query_ptview_req_s req{};
  ASSERT_EQ(0, cm_decode_query_ptview_req(s.bytes.data(), static_cast<uint32>(s.bytes.size()), &req));
  EXPECT_STREQ("cms_om", req.cluster_name);
}

TEST_F(OmAnswer, RoleStatesOfSilentServersReadZero) {
  // The fixture's client has other servers, so it is replaced by one with ids 3, 5 and 7. Keeping
  // the new id in id_ lets TearDown close it.
  ASSERT_EQ(0, CM_closeClientForOM(id_));
  ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, "3:127.0.0.1:3,5:127.0.0.1:5,7:127.0.0.1:7", 250, &id_));
  struct Case {
    const char *name;
    std::vector<uint32> ids;
    std::vector<Answer> answers;
    std::vector<int32> states;
  };
  // The silent server 5 reads 0 between its neighbours' 1 and 2. A repeated id is asked once per
  // entry. Of twelve ids nine are asked, so the last three stay 0 although server 5 is in the
  // client's list.
  const Case cases[] = {
      {"5 silent", {3, 5, 7}, {{0, 0, RoleStateRsp(3, 1)}, {1, CM_ERROR_CODE_TIMEOUT, ""}, {2, 0, RoleStateRsp(7, 2)}},
       {1, 0, 2}},
      {"a repeated id", {5, 5}, {{0, 0, RoleStateRsp(5, 4)}, {1, 0, RoleStateRsp(5, 4)}}, {4, 4}},
      {"twelve ids: the first nine asked", {3, 3, 3, 3, 3, 3, 3, 3, 3, 5, 5, 5},
       {{0, 0, RoleStateRsp(3, 6)}, {1, 0, RoleStateRsp(3, 6)}, {2, 0, RoleStateRsp(3, 6)},
        {3, 0, RoleStateRsp(3, 6)}, {4, 0, RoleStateRsp(3, 6)}, {5, 0, RoleStateRsp(3, 6)},
        {6, 0, RoleStateRsp(3, 6)}, {7, 0, RoleStateRsp(3, 6)}, {8, 0, RoleStateRsp(3, 6)}},
       {6, 6, 6, 6, 6, 6, 6, 6, 6, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32> ids = c.ids;
    // Starts at -1, so a 0 afterwards proves that the call wrote the entry and did not just leave
    // it alone.
    std::vector<int32> states(ids.size(), -1);
    EXPECT_EQ(0, Blocking([&] { return CM_getCmRoleState(id_, ids.data(), static_cast<uint32>(ids.size()), states.data()); },
                          c.answers));
    EXPECT_EQ(c.states, states);
  }
}

// Every refused call is made against an open client, except the one with an unknown id, so the
// refusal comes from the arguments and not from a missing connection.
TEST_F(OmAnswer, ArgumentRulesRefuseBeforeAnythingIsSent) {
  CM_LS_DEPLOY_INFO_S deploy{};
  CM_LS_DEPLOY_INFO_S nine_kv{};
  // One pair over the limit, the smallest count the rule has to refuse.
  nine_kv.kvNum = CM_LS_KV_NUM + 1;
  uint32 ls = 1;
  const std::string name128(128, 'n');
  const std::string name127(127, 'n');
  // Room for a DS with exactly one deploy entry behind it, which is why ds_with sets deployInfoNum
  // to 1 and no higher.
  std::vector<char> block(cm_omDsSize(1), 0);
  auto *ds = reinterpret_cast<CM_DS_S *>(block.data());
  // Rebuilds the DS in the one shared block, so each use overwrites the last. The cases call it
  // inside their lambdas, so the block is filled just before it is used.
  auto ds_with = [&](const std::string &name, uint32 cfg, uint32 kv) {
    memset(block.data(), 0, block.size());
    snprintf(ds->dsName, sizeof(ds->dsName), "%s", name.c_str());
    ds->cfgNum = cfg;
    ds->deployInfoNum = 1;
    ds->deployInfoArray[0].kvNum = kv;
    return ds;
  };
  struct Case {
    const char *name;
    std::function<int32()> call;
    int32 ret;
  };
  // The pt-view rule is called directly, because CM_getPtviewForOM has no name argument that could
  // be null. The unknown client gets valid arguments, so its CM_ERROR_CODE_FAIL comes from the id.
  const Case cases[] = {
      {"delete type 2", [&] { return CM_deleteDs(id_, "ds", 2); }, CM_ERROR_CODE_PARAM_ERROR},
      {"delete type -1", [&] { return CM_deleteDs(id_, "ds", -1); }, CM_ERROR_CODE_PARAM_ERROR},
      {"expand with no entries", [&] { return CM_expandDs(id_, "ds", 0, &deploy); }, CM_ERROR_CODE_PARAM_ERROR},
      {"expand with no entry array", [&] { return CM_expandDs(id_, "ds", 1, nullptr); }, CM_ERROR_CODE_PARAM_ERROR},
      {"expand with 9 pairs", [&] { return CM_expandDs(id_, "ds", 1, &nine_kv); }, CM_ERROR_CODE_PARAM_ERROR},
      {"shrink with no LS", [&] { return CM_shrinkDs(id_, "ds", 0, &ls, 0); }, CM_ERROR_CODE_PARAM_ERROR},
      {"shrink with no LS array", [&] { return CM_shrinkDs(id_, "ds", 1, nullptr, 0); }, CM_ERROR_CODE_PARAM_ERROR},
      {"shrink type 2", [&] { return CM_shrinkDs(id_, "ds", 1, &ls, 2); }, CM_ERROR_CODE_PARAM_ERROR},
      {"create with no DS", [&] { return CM_createDs(id_, nullptr); }, CM_ERROR_CODE_PARAM_ERROR},
      {"create with an empty name", [&] { return CM_createDs(id_, ds_with("", 0, 0)); }, CM_ERROR_CODE_PARAM_ERROR},
      {"create with 65 settings", [&] { return CM_createDs(id_, ds_with("ds", 65, 0)); }, CM_ERROR_CODE_PARAM_ERROR},
      {"create with 9 pairs in an entry", [&] { return CM_createDs(id_, ds_with("ds", 0, 9)); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"get DS with no name", [&] { CM_DS_S *d = nullptr; return CM_getDs(id_, nullptr, &d); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"get DS with a 128-character name", [&] { CM_DS_S *d = nullptr; return CM_getDs(id_, name128.c_str(), &d); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"LS view with an empty name", [&] { CM_LS_VIEW_S *v = nullptr; return CM_getLSViewForOM(id_, "", &v); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"metadata LS view with no name",
       [&] { CM_LS_VIEW_S *v = nullptr; return CM_getMDLsviewForOM(id_, nullptr, &v); }, CM_ERROR_CODE_PARAM_ERROR},
      {"delete with a 128-character name", [&] { return CM_deleteDs(id_, name128.c_str(), 0); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"sub-health with no address", [&] { return CM_subHealthForOM(id_, nullptr, DS_STATE_SUBHEALTH); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"sub-health state 2", [&] { return CM_subHealthForOM(id_, "127.0.0.1", DS_STATE_BUTT); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"sub-health state -1", [&] { return CM_subHealthForOM(id_, "127.0.0.1", -1); }, CM_ERROR_CODE_PARAM_ERROR},
      {"pt view with no cluster name", [&] { return cm_omCmcCheckGetPtviewParam(nullptr); },
       CM_ERROR_CODE_PARAM_ERROR},
      {"an unknown client", [&] { return CM_createDs(0x7FFFFFF2, ds_with("ds", 0, 0)); }, CM_ERROR_CODE_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ret, c.call());
  }
  // Checked once after the loop: a request sent by any of the refused calls would show here.
  EXPECT_EQ(0u, rec_.count());
  // The longest names and the limits themselves pass and go out.
  EXPECT_EQ(0, cm_omCmcCheckGetPtviewParam(const_cast<char *>("cms_om")));
  // With its terminator the 127-character name fills the 128 bytes exactly.
  CM_GET_DS_ASYN_PARAM_S longest{name127.c_str()};
  EXPECT_EQ(0, cm_omCmcCheckGetDsParam(&longest));
  // Name, settings and pairs all sit at their limits together, so a rule that used >= in place of
  // > would fail here.
  CM_CREATE_DS_PARAM_S full{ds_with(name127, CM_DS_CFG_NUM, CM_LS_KV_NUM)};
  EXPECT_EQ(0, cm_omCmcCheckCreateDsParam(&full));
  // The lowest state in the range, the counterpart of the refused -1.
  CM_SUB_HEALTH_ASYN_PARAM_S healthy{"127.0.0.1", DS_STATE_HEALTH};
  EXPECT_EQ(0, cm_omCmcCheckSubHealthParam(&healthy));
}

// Views the 640-entry buffers cannot hold are refused, never copied past the buffer's end.
TEST_F(OmAnswer, AViewOfMoreLsThanABufferHoldsIsRefused) {
  // One LS more than a buffer holds.
  View big(641, 1, "big");
  CM_LS_VIEW_S *v = nullptr;
  // The answer itself is accepted, and the blocking callback then finds that the view does not
  // fit. One answer therefore ends the call with CM_ERROR_CODE_FAIL.
  EXPECT_EQ(CM_ERROR_CODE_FAIL,
            Blocking([&] { return CM_getLSViewForOM(id_, "big", &v); }, {{0, 0, LsViewRsp(&big.v)}}));
  EXPECT_EQ(nullptr, v);
  // Here the view is refused while the answer is being judged, so the call goes on to the second
  // server, and that server's timeout becomes the result.
  EXPECT_EQ(CM_ERROR_CODE_TIMEOUT,
            Blocking([&] { return CM_getMDLsviewForOM(id_, "big", &v); },
                     {{0, 0, MdLsViewRsp(0, PackedView(big.v))}, {1, CM_ERROR_CODE_TIMEOUT, ""}}));
  EXPECT_EQ(nullptr, v);
}

}  // namespace
