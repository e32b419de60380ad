// Client instances through the open and close routines: the repeat and fresh paths, ids, the close's
// results, the master look-up and the result mapping.
#include <gtest/gtest.h>

#include "cm_client_handle_msg.h"
#include "cm_client_instance.h"
#include "cm_client_test_util.h"
#include "cm_client_view_event.h"

namespace {

using namespace cmc_test;

int32 InstCommand(CM_LS_COMMAND_S *) { return 0; }

class CmcInstance : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    cm_client_set_common_init(1);
    base_ = next_server_base();
    name_ = "inst" + std::to_string(base_);
    hosts_ = hosts(base_, 3);
  }
  void TearDown() override {
    for (u32 id : ids_) (void)cm_client_instance_finit(id);
    ids_.clear();
    {
      BigLock lock;
      for (auto &[group, ls] : made_) {
        auto cms = cm_server_info_manager::get_instance()->get_cm_server_info(name_.c_str());
        if (auto g = cms->get_local_service_group(torvo::string(group.c_str()))) g->remove_local_service(ls);
      }
    }
    cm_client_set_common_init(0);
    ClientTree::TearDown();
  }
  // Opens through the instance routine; the id, or -1 when it refused.
  int64_t Open(u32 ls_id, const std::string &ds, CM_CLIENT_TYPE_E type, CM_HANDLE_COMMAND cmd = nullptr,
               const char *local_ip = "127.0.0.1@::1:0") {
    CM_REG_COMMON_LS_S r = reg(ls_id, ds, type, cmd);
    snprintf(r.clusterName, sizeof r.clusterName, "%s", name_.c_str());
    made_.emplace_back(type == CM_CLIENT_TYPE_MDOMAIN ? ds : CM_DEFAULT_GROUP_NAME, ls_id);
    u32 id = 0;
    if (cm_client_instance_init(&id, hosts_.c_str(), local_ip, &r) != 0) return -1;
    ids_.push_back(id);
    return id;
  }
  s32 Close(u32 id) {
    std::erase(ids_, id);
    return cm_client_instance_finit(id);
  }
  std::shared_ptr<local_service> Ls(const std::string &group, u32 ls_id) {
    auto cms = cm_server_info_manager::get_instance()->get_cm_server_info(name_.c_str());
    return cms == nullptr ? nullptr : cms->get_local_service(torvo::string(group.c_str()), ls_id);
  }
  u32 base_ = 0;
  std::string name_, hosts_;
  std::vector<u32> ids_;
  std::vector<std::pair<std::string, u32>> made_;
};

TEST_F(CmcInstance, FreshThenRepeatOpensShareTheirLocalService) {
  const int64_t a = Open(7, "dsA", CM_CLIENT_TYPE_VIRTUAL, InstCommand, "10.1.1.1@::1:0");
  ASSERT_GE(a, 0);
  auto ls = Ls(CM_DEFAULT_GROUP_NAME, 7);
  ASSERT_NE(nullptr, ls);
  const int64_t b = Open(7, "dsB", CM_CLIENT_TYPE_VIRTUAL, InstCommand, "10.2.2.2@::1:0");
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(ls, Ls(CM_DEFAULT_GROUP_NAME, 7));
  EXPECT_EQ(torvo::string("10.1.1.1@::1:0"), ls->get_local_ip()) << "the repeat open's address is not used";
  EXPECT_EQ(2u, ls->get_all_client().size());

  // Management-domain registrations of the same LS id make LSs of their own groups.
  ASSERT_GE(Open(7, "md1", CM_CLIENT_TYPE_MDOMAIN), 0);
  ASSERT_GE(Open(7, "md2", CM_CLIENT_TYPE_MDOMAIN), 0);
  auto md1 = Ls("md1", 7), md2 = Ls("md2", 7);
  ASSERT_NE(nullptr, md1);
  ASSERT_NE(nullptr, md2);
  EXPECT_NE(md1, md2);
  EXPECT_NE(ls, md1);
}

TEST_F(CmcInstance, ARefusedClientLeavesItsIdFree) {
  const int64_t a = Open(8, "ds", CM_CLIENT_TYPE_VIRTUAL, InstCommand);
  ASSERT_GE(a, 0);
  EXPECT_EQ(-1, Open(8, "ds", CM_CLIENT_TYPE_VIRTUAL, InstCommand)) << "a second command handler for one DS";
  const int64_t c = Open(8, "other", CM_CLIENT_TYPE_VIRTUAL, InstCommand);
  EXPECT_EQ(a + 1, c) << "the refused client's id was kept";
}

TEST_F(CmcInstance, CloseResultsAndTheLocalServiceStays) {
  const int64_t a = Open(9, "ds", CM_CLIENT_TYPE_VIRTUAL, InstCommand);
  ASSERT_GE(a, 0);
  auto ls = Ls(CM_DEFAULT_GROUP_NAME, 9);
  struct Case {
    const char *name;
    u32 id;
    s32 want;
  };
  const Case cases[] = {
      {"open client", static_cast<u32>(a), 0},
      {"closed twice", static_cast<u32>(a), 1},
      {"never opened", 55, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, Close(c.id));
  }
  EXPECT_TRUE(ls->get_all_client().empty());
  EXPECT_EQ(ls, Ls(CM_DEFAULT_GROUP_NAME, 9)) << "the LS stays in its group";
  const int64_t again = Open(9, "ds", CM_CLIENT_TYPE_VIRTUAL, InstCommand);
  EXPECT_EQ(a, again) << "the closed id is reused";
  EXPECT_EQ(ls, Ls(CM_DEFAULT_GROUP_NAME, 9));

  cm_client_set_common_init(0);
  EXPECT_EQ(0, cm_client_instance_finit(static_cast<u32>(again))) << "library not set up";
  cm_client_set_common_init(1);
}

void IgnoreView(void *, CM_LS_VIEW_S *) {}

TEST_F(CmcInstance, AClosedClientsViewsLeaveTheCacheOnceNobodySubscribes) {
  const int64_t a = Open(5, "ds_a", CM_CLIENT_TYPE_VIRTUAL);
  const int64_t b = Open(5, "ds_b", CM_CLIENT_TYPE_VIRTUAL);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const std::string own = "own" + name_, shared = "shared" + name_;
  auto subscribe = [](int64_t id, const std::string &topic) {
    cmc_subscribe_res_t res = {};
    snprintf(res.view_name, sizeof(res.view_name), "%s", topic.c_str());
    res.cb_fun = IgnoreView;
    cm_client_manager::get_instance()->get_client(static_cast<u32>(id))->cache_sublsview_res(&res);
  };
  auto cached = [](const std::string &topic) {
    BigLock lock;
    for (const auto &srv : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
      if (srv->get_cache_lsview(torvo::string(topic.c_str())) != nullptr) return true;
    }
    return false;
  };
  {
    BigLock lock;
    subscribe(a, own);
    subscribe(a, shared);
    subscribe(b, shared);
    ASSERT_NE(nullptr, cm_getLsViewCacheInClient(own.c_str()));
    ASSERT_NE(nullptr, cm_getLsViewCacheInClient(shared.c_str()));
  }
  ASSERT_EQ(0, Close(static_cast<u32>(a)));
  EXPECT_FALSE(cached(own)) << "its only subscriber closed";
  EXPECT_TRUE(cached(shared)) << "still subscribed by the other client";
  ASSERT_EQ(0, Close(static_cast<u32>(b)));
  EXPECT_FALSE(cached(shared));
}

TEST_F(CmcInstance, MasterLookUpByGroupPathOrServerLsid) {
  ASSERT_GE(Open(10, "ds", CM_CLIENT_TYPE_VIRTUAL), 0);
  auto cms = cm_server_info_manager::get_instance()->get_cm_server_info(name_.c_str());
  {
    BigLock lock;
    ASSERT_EQ(0, cms->update_master_address(base_ + 2));
  }
  struct Case {
    std::string host;
    int32 want;
    u32 master;
  };
  const Case cases[] = {
      {name_ + "/" + CM_DEFAULT_GROUP_NAME, 0, base_ + 2},
      {std::to_string(base_ + 1), 0, base_ + 2},
      {std::to_string(base_ + 50), 1, 0},
      {name_ + "/nogroup", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    u32 master = 0;
    std::string host = c.host;
    EXPECT_EQ(c.want, cm_client_get_cms_master_withlock(host.data(), &master));
    if (c.want == 0) {
      EXPECT_EQ(c.master, master);
    }
  }
}

TEST(CmcErrCode, ResultsWithoutATimeOut) {
  struct Case {
    int32 result;
    bool callback;
    int32 want;
  };
  const Case cases[] = {{0, true, 0}, {0, false, 0}, {-101, false, 1}, {-1, true, 1}, {1605635, true, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    CM_RESULT_CALLBACK cb = nullptr;
    CM_RESULT_DATA_CALLBACK dcb = nullptr;
    if (c.callback) {
      cb = [](void *, int32_t) { ADD_FAILURE() << "never called"; };
      dcb = [](void *, CM_OP_RESULT_S *) { ADD_FAILURE() << "never called"; };
    }
    EXPECT_EQ(c.want, cm_client_deal_err_code(cb, nullptr, c.result));
    EXPECT_EQ(c.want, CmcDealErrCodeWithData(dcb, nullptr, c.result));
  }
}

TEST(CmcCheckViewName, AViewNeedsAName) {
  EXPECT_EQ(1, cmc_check_view_name(nullptr));
  EXPECT_EQ(1, cmc_check_view_name(""));
  EXPECT_EQ(0, cmc_check_view_name("ds_a"));
  EXPECT_EQ(0, cmc_check_view_name("a_name_longer_than_the_31_characters_kept"));
}

}  // namespace
