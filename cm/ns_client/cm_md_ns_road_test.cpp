// The md name service end to end: a management-domain CM client opened through ns_openForMdCMC finds
// its domain's worker in the partition view, bootstraps with it, and its md-ns handle creates, reads,
// sets, deletes and watches nodes there through 320 to 324, reached by the general ns_* calls; the
// worker's published changes reach the handle's watcher.
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "cm_md_ns_road_util.h"
#include "ns_client.h"
#include "ns_client_watch.h"

namespace md_ns_road {

using nrv_test::FakeNsMode;
using nrv_test::FakeNsReply;

using md_road::Heard;

void heard_get(s32 r, ns_name_info_t *info, void *ctx) {
  const std::string v = info->value != nullptr ? std::string(info->value, info->value_len) : "";
  static_cast<Heard *>(ctx)->add(std::to_string(r) + ":" + v + "@" + std::to_string(info->stat.version));
}
void heard_watch(ns_hdl_t, ns_action_e a, ns_name_info_t *info, void *ctx) {
  static_cast<Heard *>(ctx)->add(std::to_string(a) + ":" + std::string(info->path) + "=" +
                                 std::string(info->value, info->value_len));
}

class MdNsRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dom_ = &md_road::MdDomain::Process(900); }
  void SetUp() override {
    ASSERT_TRUE(dom_->open);
    dom_->worker.ClearReplies();
  }
  // A read through the general entry point: "result:value@version".
  static std::string get(const char *path) {
    Heard h;
    EXPECT_EQ(0, ns_getAsyn(dom_->hdl, path, heard_get, &h));
    EXPECT_TRUE(h.await(1));
    return h.all().empty() ? "" : h.all()[0];
  }

  static inline md_road::MdDomain *dom_ = nullptr;
};

// A node's life at the worker through the general calls: the worker's codes reach the caller as the
// name service's (2 exists, 3 no such node, 1 a version that does not match).
TEST_F(MdNsRoad, CreateGetSetDeleteAtTheWorker) {
  const ns_hdl_t h = dom_->hdl;
  const size_t creates = dom_->worker.Count(323), sets = dom_->worker.Count(322), deletes = dom_->worker.Count(324);
  ns_stat_t stat{};
  EXPECT_EQ(0, ns_create(h, "/md/a", 0, "v1", 2));
  EXPECT_EQ("v1", dom_->worker.Nodes()["/md/a"].value);
  EXPECT_EQ(2, ns_create(h, "/md/a", 0, "other", 5));
  EXPECT_EQ("0:v1@0", get("/md/a"));
  EXPECT_EQ(0, ns_set(h, "/md/a", "v2x", 2, 0, &stat));
  EXPECT_EQ(1, stat.version);
  EXPECT_EQ("0:v2@1", get("/md/a")) << "the value of the given length";
  stat = {};
  EXPECT_EQ(1, ns_set(h, "/md/a", "v3", 2, 7, &stat));
  EXPECT_EQ(0, stat.version) << "a failed set reports an all-zero stat";
  EXPECT_EQ(3, ns_set(h, "/md/none", "v", 1, -1, &stat));
  EXPECT_EQ(1, ns_delete(h, "/md/a", 5));
  EXPECT_EQ(0, ns_delete(h, "/md/a", 1));
  EXPECT_EQ("3:@0", get("/md/a"));
  EXPECT_EQ(3, ns_delete(h, "/md/a", -1));
  EXPECT_EQ(0u, dom_->worker.Nodes().count("/md/a"));

  // Each request went to the worker once; only reads may be resent.
  EXPECT_EQ(creates + 2, dom_->worker.Count(323));
  EXPECT_EQ(sets + 3, dom_->worker.Count(322));
  EXPECT_EQ(deletes + 3, dom_->worker.Count(324));
}

// Codes the worker answers otherwise: out of range or undecodable gives 4, no master 5.
TEST_F(MdNsRoad, WorkerCodesAsCallersSeeThem) {
  ASSERT_EQ(0, ns_create(dom_->hdl, "/md/c", 0, "v", 1));
  struct Case {
    uint32_t cmd;
    FakeNsReply reply;
    int want;
  };
  const Case cases[] = {
      {321, {FakeNsMode::kCode, 204}, 4},
      {321, {FakeNsMode::kGarbage, 0}, 4},
      {322, {FakeNsMode::kCode, 5}, 5},
      {323, {FakeNsMode::kCode, -118}, 4},
      {324, {FakeNsMode::kCode, 3}, 3},
  };
  for (const Case &c : cases) {
    dom_->worker.ClearReplies();
    dom_->worker.Reply(c.cmd, c.reply);
    int got = -1;
    ns_stat_t stat{};
    switch (c.cmd) {
      case 321: {
        const std::string r = get("/md/c");
        got = r.empty() ? -1 : std::stoi(r);
        EXPECT_EQ(std::to_string(c.want) + ":@0", r);
        break;
      }
      case 322:
        got = ns_set(dom_->hdl, "/md/c", "w", 1, -1, &stat);
        break;
      case 323:
        got = ns_create(dom_->hdl, "/md/new", 0, "v", 1);
        break;
      case 324:
        got = ns_delete(dom_->hdl, "/md/c", -1);
        break;
    }
    EXPECT_EQ(c.want, got) << c.cmd;
  }
  dom_->worker.ClearReplies();
  EXPECT_EQ(0, ns_delete(dom_->hdl, "/md/c", -1));
}

// A watch is confirmed at the worker for the group's host; every change the worker publishes reaches
// the watcher as NS_MODIFY_VAL with the node's path, in order; after the unwatch nothing does.
TEST_F(MdNsRoad, WatchHearsTheWorkersChangesUntilUnwatched) {
  const ns_hdl_t h = dom_->hdl;
  Heard w;
  ASSERT_EQ(0, ns_watch(h, "/md/w", 0, heard_watch, &w));
  std::vector<nrv_test::FakeMdSub> subs = dom_->worker.Subscriptions();
  std::erase_if(subs, [](const nrv_test::FakeMdSub &s) { return s.topic != "/md/w"; });
  ASSERT_EQ(1u, subs.size());
  EXPECT_EQ(md_road::MdDomain::cluster() + "/" + md_road::MdDomain::md_name(), subs[0].host);
  EXPECT_EQ("/md/w", subs[0].topic);
  EXPECT_EQ(md_road::MdDomain::kClientLs, subs[0].client_ls_id);

  ns_stat_t stat{};
  ASSERT_EQ(0, ns_create(h, "/md/w", 0, "x1", 2));
  ASSERT_EQ(0, ns_set(h, "/md/w", "x2", 2, -1, &stat));
  ASSERT_TRUE(w.await(2));
  EXPECT_EQ((std::vector<std::string>{"2:/md/w=x1", "2:/md/w=x2"}), w.all());

  EXPECT_EQ(0, ns_unwatch(h, "/md/w", 0));
  ASSERT_EQ(0, ns_set(h, "/md/w", "x3", 2, -1, &stat));
  // A later watch's event comes after the dropped one on the same road.
  Heard later;
  ASSERT_EQ(0, ns_watch(h, "/md/later", 0, heard_watch, &later));
  ASSERT_EQ(0, ns_create(h, "/md/later", 0, "y", 1));
  ASSERT_TRUE(later.await(1));
  EXPECT_EQ(2u, w.all().size()) << "nothing after the unwatch";
  // The delete unwatches its path first, then the worker's event of it reaches nobody.
  EXPECT_EQ(0, ns_delete(h, "/md/later", -1));
  EXPECT_EQ(0, ns_delete(h, "/md/w", -1));
}

// A second handle of the domain: the close through the general call ends it as an md-ns handle, and
// its requests are refused; the first handle goes on.
TEST_F(MdNsRoad, CloseEndsTheHandle) {
  const ns_hdl_t second = dom_->OpenHandle(md_road::MdDomain::kClientLs + 1);
  ASSERT_NE(md_road::MdDomain::kNone, second);
  ASSERT_NE(dom_->hdl, second);
  ASSERT_TRUE(tvax_test::await([&] { return dom_->connected(second); }));
  ASSERT_EQ(0, ns_create(second, "/md/second", 0, "s", 1));
  EXPECT_EQ(0, ns_close(second));
  EXPECT_EQ(1, is_mdns_instance(second));
  Heard h;
  EXPECT_NE(0, ns_getAsyn(second, "/md/second", heard_get, &h));
  EXPECT_EQ("0:s@0", get("/md/second"));
  EXPECT_EQ(0, ns_delete(dom_->hdl, "/md/second", -1));
}

}  // namespace md_ns_road
