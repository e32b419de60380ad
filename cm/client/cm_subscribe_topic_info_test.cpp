// The subscribe-topic table: the state edges, records and their type rule, children, waiting callers
// and clients.
#include "cm_subscribe_topic_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_client_mem.h"

namespace topic_info_test {

using namespace torvo::cm::common;

// Checks the topic table through its public methods and by reading the records' fields directly.
// The edge test runs the state function alone, without a table; the others build a manager inside
// a fixture that brings the client memory up and down. They follow one record or one group through
// its life, so later expectations rest on the ids, contexts and children left by earlier steps.
// The helper turns torvo string lists into standard ones for comparison with literals.
std::vector<std::string> names(const torvo::vector<torvo::string> &v) {
  std::vector<std::string> out;
  for (const auto &s : v) out.emplace_back(s.c_str());
  return out;
}

// A test's manager and records are locals of its body, so they are destroyed before TearDown
// closes the client memory. A failed ASSERT in SetUp keeps the body from running at all.
class TopicTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, cm_client_init_mem(1)); }
  void TearDown() override { EXPECT_EQ(0, cm_client_fini_mem()); }
};

TEST(TopicStates, TheEdgesOfATopic) {
  const cm_subscribe_topic_state_e I = CM_SUBSCRIBE_INIT, S = CM_SUBSCRIBING_TOPIC, OK = CM_SUBSCRIBE_SUCCESS,
                                   X = CM_SUBSCRIBE_EXPIRED, SX = CM_SUBSCRIBING_IN_EXPIRE;
  // Pairs without a row in the edge table are listed too, with to equal to from, such as SUCCESS
  // on CM_SUBSCRIBE_INIT.
  struct Case {
    cm_subscribe_topic_state_e from;
    cm_topic_event_e event;
    cm_subscribe_topic_state_e to;
  } cases[] = {
      {I, CM_TOPIC_EVENT_SUBSCRIBE, S},  {OK, CM_TOPIC_EVENT_SUBSCRIBE, S},  {X, CM_TOPIC_EVENT_SUBSCRIBE, S},
      {SX, CM_TOPIC_EVENT_SUBSCRIBE, S}, {S, CM_TOPIC_EVENT_SUBSCRIBE, S},   {S, CM_TOPIC_EVENT_SUCCESS, OK},
      {I, CM_TOPIC_EVENT_SUCCESS, I},    {S, CM_TOPIC_EVENT_REVERT, I},      {SX, CM_TOPIC_EVENT_REVERT, X},
      {OK, CM_TOPIC_EVENT_REVERT, OK},   {X, CM_TOPIC_EVENT_REVERT, X},      {I, CM_TOPIC_EVENT_REVERT, I},
      {OK, CM_TOPIC_EVENT_EXPIRE, X},    {I, CM_TOPIC_EVENT_EXPIRE, X},      {S, CM_TOPIC_EVENT_EXPIRE, S},
      {SX, CM_TOPIC_EVENT_EXPIRE, SX},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.to, cm_topic_next_state(c.from, c.event)) << c.from << " on " << c.event;
  }
}

TEST_F(TopicTable, RecordsStatesAndWaitingCallers) {
  cm_subscribe_topic_manager m;
  cm_subscribe_topic_info_ptr a = m.create_sub_topic_info("ds_a", CM_TOPIC_TYPE_LSVIEW);
  ASSERT_NE(nullptr, a);
  EXPECT_TRUE(a->pub_after_sub);
  // Comparing pointers shows that the second call returned the same record and not an equal new
  // one.
  EXPECT_EQ(a, m.create_sub_topic_info("ds_a", CM_TOPIC_TYPE_LSVIEW));
  EXPECT_EQ(nullptr, m.create_sub_topic_info("ds_a", CM_TOPIC_TYPE_NS)) << "a name of another type";
  EXPECT_EQ(CM_TOPIC_TYPE_LSVIEW, m.get_sub_topic_info("ds_a")->topic_type);

  m.change_topic_state(a, CM_SUBSCRIBING_TOPIC);
  EXPECT_TRUE(m.is_topic_subscribing(a));
  m.revert_topic_state(a);
  EXPECT_EQ(CM_SUBSCRIBE_INIT, m.get_topic_state(a));
  // Comes straight from CM_SUBSCRIBE_INIT, which the SUCCESS event would leave unchanged: this
  // setter does not go through the edges.
  m.set_sub_topic_success("ds_a", 7, 9);
  EXPECT_EQ(CM_SUBSCRIBE_SUCCESS, a->sub_state);
  EXPECT_EQ(7u, a->master_version);
  EXPECT_EQ(9u, a->sub_session);

  // Only the addresses matter, as two distinct context pointers; the values are not read.
  int c1 = 0, c2 = 0;
  m.add_ctx_to_topic_info(a, 1, &c1);
  m.add_ctx_to_topic_info(a, 2, &c1);  // the same context once, whatever the id
  m.add_ctx_to_topic_info(a, 2, &c2);
  EXPECT_EQ(1, m.is_client_subscribing_topic("ds_a", 2));
  // c1 was stored under client 1, so the pair (2, c1) matches no entry and both stay.
  m.remove_sub_topic_ctx(a, 2, &c1);
  EXPECT_EQ(2u, a->ctx_array.size()) << "both client id and context must match";
  torvo::vector<cm_sub_topic_ctx> taken;
  m.take_all_sub_topic_ctx("ds_a", taken);
  ASSERT_EQ(2u, taken.size());
  EXPECT_EQ(&c1, taken[0].sub_ctx);
  // taken still holds two entries here, so an empty result also proves that the output is cleared.
  m.take_all_sub_topic_ctx(a, taken);
  EXPECT_TRUE(taken.empty()) << "taken once";
  EXPECT_EQ(0, m.is_client_subscribing_topic("ds_a", 2));

  m.remove_sub_topic_info("ds_a", "test");
  EXPECT_EQ(nullptr, m.get_sub_topic_info("ds_a"));
  EXPECT_EQ(7u, a->master_version) << "a removed record stays valid for its holders";
  m.record_sub_client_id("gone", 3);  // an unknown name does nothing
  EXPECT_EQ(nullptr, m.get_sub_topic_info("gone"));
}

TEST_F(TopicTable, GroupsChildrenAndClients) {
  cm_subscribe_topic_manager m;
  cm_subscribe_topic_info_ptr g = m.create_sub_topic_info("grp", CM_TOPIC_TYPE_MDGROUP_VIEW);
  // Children are added by parent pointer and by parent name in turn, to cover both overloads on
  // one list.
  ASSERT_NE(nullptr, m.add_child_topic_to_parent(g, "cmsptview", CM_TOPIC_TYPE_PTVIEW));
  ASSERT_NE(nullptr, m.add_child_topic_to_parent("grp", "grp--a", CM_TOPIC_TYPE_LSVIEW));
  ASSERT_NE(nullptr, m.add_child_topic_to_parent(g, "grp--b", CM_TOPIC_TYPE_LSVIEW));
  EXPECT_NE(nullptr, m.add_child_topic_to_parent(g, "grp--a", CM_TOPIC_TYPE_LSVIEW));
  EXPECT_EQ(nullptr, m.add_child_topic_to_parent("nogrp", "x", CM_TOPIC_TYPE_LSVIEW));
  EXPECT_EQ(nullptr, m.get_sub_topic_info("x")) << "no parent: nothing made";
  EXPECT_EQ((std::vector<std::string>{"cmsptview", "grp--a", "grp--b"}), names(g->children)) << "each name once";

  // Seeded with a name that must vanish, which shows that the output is replaced and not extended.
  torvo::vector<torvo::string> kids{"stale"};
  m.get_child_topics("grp", kids);
  EXPECT_EQ((std::vector<std::string>{"grp--a", "grp--b"}), names(kids)) << "LS-view children only";
  m.get_child_topics("nogrp", kids);
  EXPECT_TRUE(kids.empty());

  // The repeated 5 is dropped on the group and on each child, leaving {5, 6} on all four records.
  m.record_sub_client_id(g, torvo::vector<u32>{5, 6, 5});
  for (const char *t : {"grp", "cmsptview", "grp--a", "grp--b"}) {
    EXPECT_EQ(1, m.is_client_subscribed_topic(t, 5)) << t;
    EXPECT_EQ(1, m.is_client_subscribed_topic(t, 6)) << t;
  }
  EXPECT_EQ(2u, g->client_array.size());

  // Without include_child only this record changes: {5, 6} becomes {6}, then empty, and the entry
  // goes while the group still lists the name.
  m.unsub_topic_info("grp--b", 5, false);
  m.unsub_topic_info("grp--b", 6, false);
  EXPECT_EQ(nullptr, m.get_sub_topic_info("grp--b")) << "its last client went";
  m.record_sub_client_id("grp", 7);
  EXPECT_EQ(nullptr, m.get_sub_topic_info("grp--b")) << "a child without a record is not made again";
  EXPECT_EQ(1, m.is_client_subscribed_topic("grp--a", 7));

  // Client 9 is on none of the lists, and the remaining records all have clients, so none is
  // erased.
  m.unsub_topic_info("grp", 9, true);
  EXPECT_NE(nullptr, m.get_sub_topic_info("grp")) << "an id not listed changes nothing";
  // Leaves {7} on the group, cmsptview and grp--a, so the unsubscribe of 7 below empties and
  // erases all three.
  for (u32 id : {5u, 6u}) m.unsub_topic_info("grp", id, true);
  EXPECT_NE(nullptr, m.get_sub_topic_info("grp")) << "7 still holds it";
  m.unsub_topic_info("grp", 7, true);
  // Starts with g because the call appends: a final size of 1 means that the table itself added
  // nothing.
  torvo::vector<cm_subscribe_topic_info_ptr> all{g};
  m.get_all_sub_topic_info(all);
  EXPECT_EQ(1u, all.size()) << "the group and every child without another client went";
  // g is out of the table by now, and the test's own pointer keeps its children readable.
  EXPECT_EQ((std::vector<std::string>{"cmsptview", "grp--a", "grp--b"}), names(g->children))
      << "names stay until removed from the parent";
  m.remove_child_topic_from_parent(g, "grp--a");
  EXPECT_EQ((std::vector<std::string>{"cmsptview", "grp--b"}), names(g->children));
}

TEST_F(TopicTable, TargetContextsAndTheOrderOfAllRecords) {
  cm_subscribe_topic_manager m;
  cm_subscribe_topic_info_ptr t = m.create_sub_topic_info("t", CM_TOPIC_TYPE_NS);
  int a = 0, b = 0;
  m.add_ctx_to_topic_info(t, 1, &a);
  m.add_ctx_to_topic_info(t, 1, &b);
  // The context is right but the client id is not, so both entries must remain.
  m.remove_target_sub_ctx("t", 2, &a);
  EXPECT_EQ(2u, t->ctx_array.size());
  m.remove_target_sub_ctx("t", 1, &a);
  ASSERT_EQ(1u, t->ctx_array.size());
  EXPECT_EQ(&b, t->ctx_array[0].sub_ctx);
  // Made after "t" and in reverse order, so finding "a" first and "t" last shows the order by name
  // and not by creation.
  m.create_sub_topic_info("b", CM_TOPIC_TYPE_LSVIEW);
  m.create_sub_topic_info("a", CM_TOPIC_TYPE_LSVIEW);
  torvo::vector<cm_subscribe_topic_info_ptr> all;
  m.get_all_sub_topic_info(all);
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ("a", all[0]->topic_name);
  EXPECT_EQ("t", all[2]->topic_name);
}

}  // namespace topic_info_test
