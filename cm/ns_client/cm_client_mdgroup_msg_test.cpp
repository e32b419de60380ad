// The client's md-group view and md name-service read messages with the real md-group view helper and
// md name-service client: views built from the partition view and the LS-view cache (a domain without
// a cached view, one deleted, none at all), delivered once without the big lock and freed after.
#include "client/cm_client_mdgroup_msg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/cm_client_test_util.h"
#include "client/cm_client_view_event.h"
#include "client/cm_ls_view_answer.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_server.h"
#include "ns_client.h"

namespace mdgroup_msg_test {

using namespace cmc_test;

// These tests call the md-group view handler directly, under the big lock, with requests built in
// memory, and compare what its callback received with what was arranged beforehand. The fixture
// opens one md-domain client, installs partition views and fills the LS-view cache; the callback
// copies its arguments into the global g_got, which the test reads once the handler has returned.
// That global is shared by all tests, so it is reset in SetUp and between the cases of one test.
// The last test sends md name-service read messages that carry no usable input and looks for their
// log lines.
struct Domain {
  std::string name;
  uint64 version;
  u32 ls_num;
};
// The defaults are values that the success checks reject: result -99 is not 0 and locked true
// fails the no-lock check, so a callback that did not run cannot pass as a good one.
struct Got {
  int32 result = -99;
  bool has_view = false;
  uint64 version = 0;
  std::vector<Domain> domains;
  bool locked = true;
  int calls = 0;
};
Got g_got;

// Everything needed later is copied here, because the view is freed once the callback returns. A
// null view leaves version at its earlier value and the domain list empty.
void OnMdGroup(void *, int32 result, CM_MDGROUP_VIEW_S *view) {
  ++g_got.calls;
  g_got.result = result;
  g_got.has_view = view != nullptr;
  g_got.locked = cm_test::holds_big_lock();
  g_got.domains.clear();
  if (view == nullptr) return;
  g_got.version = view->version;
  for (int32 i = 0; i < view->domainNum; ++i) {
    const CM_LS_VIEW_S &d = view->domainViews[i];
    EXPECT_STREQ(d.dsName, d.dsAlias);
    g_got.domains.push_back({d.dsName, d.version, d.lsNum});
  }
}

// Sums the burst figure over the LS-view pools in use; an entry with fixsize 0 is skipped. The sum
// has meaning as a difference, taken before and after one call.
s64 lv_out() {
  s64 n = 0;
  for (CM_UMM_MEM_INFO_S &info : s_cm_client_lv_mem_info) {
    if (info.fixsize != 0) n += cm_memStatRead(&info).burst;
  }
  return n;
}

// An md-domain client whose cluster's partition view names the domains of each case.
class MdGroupMsg : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    g_got = Got();
    cm_ns_client_install_hooks();
    // The cluster and domain names carry the base number, so a base of 100 gives root--mg100 and
    // cluster mg100, and tests with different bases do not share names.
    base_ = next_server_base();
    md_ = "root--mg" + std::to_string(base_);
    cms_ = cluster("mg" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms_);
    client_ = open(cms_, md_, 21, reg(21, md_, CM_CLIENT_TYPE_MDOMAIN));
    ASSERT_NE(nullptr, client_);
    BigLock lock;
    client_->get_local_service()->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
  }
  void TearDown() override {
    {
      BigLock lock;
      // The cached views go first, while cms_ still exists, since the deletion is called through
      // it.
      for (const std::string &n : cached_) cms_->deleteCacheLsview(torvo::string(n.c_str()));
    }
    client_.reset();
    cms_.reset();
    ClientTree::TearDown();
  }
  void ptview(const std::vector<std::string> &names) {
    nrv_test::FakePtView pt;
    // The number rises before use, so the first view has version 1 and each later one in the same
    // test is newer than the last.
    pt.version = ++ptview_version_;
    // The group's own domain is put in ahead of the named ones, which is why the expected lists
    // start with md_.
    pt.domains.push_back({0, 1, md_, base_ + 2, 1, "127.0.0.1", std::nullopt});
    for (const std::string &n : names) pt.domains.push_back({0, 1, n, base_ + 2, 1, "127.0.0.1", std::nullopt});
    const std::string packed = nrv_test::FakeCmServer::PackPtView(pt);
    CMPTVIEWINFO *v = cm__ptview__info__unpack(nullptr, packed.size(), reinterpret_cast<const uint8_t *>(packed.data()));
    ASSERT_NE(nullptr, v);
    cms_->update_ptview(v);
    cm__ptview__info__free_unpacked(v, nullptr);
  }
  void cache(const std::string &name, uint64 version, int32 mgt_state, u32 ls_num) {
    CM_LS_VIEW_S *view = nullptr;
    ASSERT_EQ(0, cmc_get_buffer_for_ls_view(&view));
    snprintf(view->dsName, sizeof(view->dsName), "%s", name.c_str());
    snprintf(view->dsAlias, sizeof(view->dsAlias), "%s", name.c_str());
    view->version = version;
    view->mgtState = mgt_state;
    view->lsNum = ls_num;
    BigLock lock;
    CM_LS_VIEW_CACHE_S *entry = cm_getLsViewCacheInClient(name.c_str());
    ASSERT_NE(nullptr, entry);
    ASSERT_EQ(0, cm_cacheLsViewInClient(entry, view));
    cmc_free_buffer_for_ls_view(view);
    cached_.push_back(name);
  }
  // The request is zeroed and given just an id and a callback, so its other fields reach the
  // handler as zero. The handler runs on this thread, so g_got can be read as soon as this
  // returns.
  void handle(u32 client_id, CM_MDGROUP_VIEW_CALLBACK cb = OnMdGroup) {
    cmc_get_mdgroup_view_ctx_t req;
    memset(&req, 0, sizeof(req));
    req.client_id = client_id;
    req.cb = cb;
    BigLock lock;
    cm_client_handle_mdgroup_view_fn(reinterpret_cast<char *>(&req), sizeof(req), nullptr);
  }

  u32 base_ = 0;
  uint64 ptview_version_ = 0;
  std::string md_;
  std::shared_ptr<cm_server_info> cms_;
  std::shared_ptr<cm_client> client_;
  std::vector<std::string> cached_;
  cm_test::CmLog log_;
};

TEST_F(MdGroupMsg, ViewsFromThePartitionViewAndTheCache) {
  const std::string a = md_ + "a", b = md_ + "b", c = md_ + "c";
  cache(b, 5, 1, 2);
  // Management state 3 marks the view as deleted; c must then be missing from the result, while a,
  // which has no cached view at all, is still listed with version 0 and no LS.
  cache(c, 6, 3, 1);  // deleted
  struct Case {
    const char *what;
    std::vector<std::string> domains;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"cached, uncached and deleted domains", {a, b, c}, {md_, a, b}},
      {"only the group's own domain", {}, {md_}},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    ptview(cs.domains);
    // Taken after the partition view is installed, so the difference covers the handler's call
    // alone.
    const s64 before = lv_out();
    handle(client_->get_client_id());
    ASSERT_EQ(1, g_got.calls);
    EXPECT_EQ(0, g_got.result);
    ASSERT_TRUE(g_got.has_view);
    EXPECT_FALSE(g_got.locked);
    EXPECT_EQ(0u, g_got.version);
    std::vector<std::string> names;
    for (const Domain &d : g_got.domains) names.push_back(d.name);
    EXPECT_EQ(cs.want, names);
    for (const Domain &d : g_got.domains) {
      EXPECT_EQ(d.name == b ? 5u : 0u, d.version) << d.name;
      EXPECT_EQ(d.name == b ? 2u : 0u, d.ls_num) << d.name;
    }
    EXPECT_EQ(before, lv_out()) << "the view is freed after the callback";
    g_got = Got();
  }
}

TEST_F(MdGroupMsg, AnUnknownClientAndBadMessages) {
  ptview({});
  handle(987654);
  EXPECT_EQ(1, g_got.calls);
  EXPECT_EQ(1, g_got.result);
  EXPECT_FALSE(g_got.has_view);
  // Without a callback there is nobody to answer, so the handler just logs; the call count stays
  // at 1 from the unknown client, as the last check confirms.
  handle(client_->get_client_id(), nullptr);
  EXPECT_EQ(1u, log_.count("cb function is nullptr"));
  {
    BigLock lock;
    cm_client_handle_mdgroup_view_fn(nullptr, 0, nullptr);
    // Eight bytes are too few for a request. This must not add to the null-or-empty log line,
    // whose count of 1 comes from the call before.
    char shorter[8] = {};
    cm_client_handle_mdgroup_view_fn(shorter, sizeof(shorter), nullptr);
  }
  EXPECT_EQ(1u, log_.count("is null or bufLen(0) is 0."));
  EXPECT_EQ(1, g_got.calls);
}

// The exported get posts its request; the inner thread's handler answers with the view.
TEST_F(MdGroupMsg, GetMdGroupViewEndToEnd) {
  const std::string a = md_ + "x";
  ptview({a});
  int ctx = 0;
  ASSERT_EQ(0, CM_getMdGroupViewAsyn(client_->get_client_id(), "whatever", OnMdGroup, &ctx));
  // The fake message layer captures the posted request, and the test plays the inner thread by
  // handing that payload to the handler itself.
  std::vector<FakeMsgLayer::Posted> posted = msg_.wait_posted(1);
  ASSERT_EQ(static_cast<u32>(CM_MSG_TYPE_GET_MDGROUP_VIEW), posted[0].type);
  {
    BigLock lock;
    cm_client_handle_mdgroup_view_fn(posted[0].payload.data(), static_cast<u32>(posted[0].payload.size()), nullptr);
  }
  ASSERT_EQ(1, g_got.calls);
  EXPECT_EQ(0, g_got.result);
  ASSERT_EQ(2u, g_got.domains.size());
  EXPECT_EQ(a, g_got.domains[1].name);
}

TEST_F(MdGroupMsg, MdNsReadWithoutAHandleOrPayloadPublishesNothing) {
  BigLock lock;
  CmClientHandleGetMdNs(nullptr, 0, nullptr);
  EXPECT_EQ(1u, log_.count("CMC: pBuf((nil)) is null or bufLen(0) is 0."));
  char path[] = "/md/none";
  // The size counts the terminating zero, so 9 bytes are passed for an 8-character path.
  CmClientHandleGetMdNs(path, sizeof(path), nullptr);
  EXPECT_EQ(1u, log_.count("CMC: ns_hdl is invalid"));
  // A callback without a value releases its context and publishes nothing.
  CmcHandleGetMdNsCb(0, nullptr, new std::string("/md/none"));
  EXPECT_EQ(1u, log_.count("CMC: ctx or name_info is null"));
}

}  // namespace mdgroup_msg_test
