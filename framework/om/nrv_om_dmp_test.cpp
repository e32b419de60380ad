// Run-time attribute changes: the request record's checks, pairs done at once or later through
// callback messages, the acknowledgement per node type, and the callbacks that change nothing (a
// repeated one, one from the network, one naming no waiting request).
#include "om/nrv_om_dmp.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "attrib/nrv_attrib_dmp.h"
#include "attrib/nrv_attrib_test_support.h"
#include "core/nrv_node.h"
#include "om/nrv_om_debug_test_support.h"

namespace {

using namespace nrv_frm;
using nrv_debug_test::sent_msg;

// What each pair's change callback answers, by attribute.
nrv_int g_iops_answer = 0, g_iobw_answer = 0;
nrv_int iops_hook(nrv_message_block_t *, nrv_s32) { return g_iops_answer; }
nrv_int iobw_hook(nrv_message_block_t *, nrv_s32) { return g_iobw_answer; }

class Dmp : public nrv_attrib_test::AttribFixture {
 protected:
  void SetUp() override {
    AttribFixture::SetUp();
    ASSERT_EQ(0, nrv_attrib_read_config(
                     file("[NRV_GLOBAL]\ng_iops_limit_per_vbs=100\ng_iobw_limit_per_vbs=10\n[NRV_POOL]\np_dif_verify_interval=720\n")
                         .c_str()));
    ASSERT_EQ(0, nrv_attrib_assign_to_module());
    dynamic_mod_functions.dmp_g_iops_limit_per_vbs = iops_hook;
    dynamic_mod_functions.dmp_g_iobw_limit_per_vbs = iobw_hook;
    g_iops_answer = g_iobw_answer = 0;
    nrv_node_set_node_type(2);
    nrv_node_set_current_nid(0x20001);
  }
  void TearDown() override {
    dynamic_mod_functions.dmp_g_iops_limit_per_vbs = nullptr;
    dynamic_mod_functions.dmp_g_iobw_limit_per_vbs = nullptr;
    AttribFixture::TearDown();
  }

  static dynamic_mod_para_t record(nrv_s32 seg, std::vector<std::pair<std::string, std::string>> pairs, nrv_s32 op = 1) {
    dynamic_mod_para_t r{};
    r.sub_cmd = 41;
    r.seg = seg;
    r.op = op;
    r.num = static_cast<nrv_s32>(pairs.size());
    for (size_t i = 0; i < pairs.size() && i < 8; ++i) {
      strncpy(r.pairs[i].name, pairs[i].first.c_str(), sizeof(r.pairs[i].name));
      strncpy(r.pairs[i].value, pairs[i].second.c_str(), sizeof(r.pairs[i].value));
      r.pairs[i].ret = 77;  // as sent: untouched pairs come back with it
    }
    return r;
  }
  // Runs a request as the OM loop does (dispatch, then release) and returns its message for callbacks;
  // the address stays valid only while the request is kept.
  nrv_message_block_t *send(const dynamic_mod_para_t &r, nrv_u32 len = sizeof(dynamic_mod_para_t)) {
    wire_.clear();
    nrv_message_block_t *req = nrv_debug_test::make_request(19, &r, len);
    nrv_om_debug_proc(req);
    nrv_message_free(req);
    return req;
  }
  // A callback message of a module of this process (or, from_net, one received from another node).
  void callback(nrv_message_block_t *req, nrv_s32 idx, nrv_s32 ret, bool from_net = false) {
    dmp_cb_t cb{reinterpret_cast<uintptr_t>(req), idx, ret};
    nrv_message_block_t *m = nrv_debug_test::make_request(19, &cb, sizeof(cb), 0x20001, 14);
    m->head.cmd_type = 0x29500101;
    if (from_net) nrv_message_mark_from_network(m);
    _om_dynamic_mod_para_cb(m);
    nrv_message_free(m);
  }
  static dynamic_mod_para_t acked(const sent_msg &m) {
    dynamic_mod_para_t r{};
    EXPECT_EQ(sizeof(r), m.body.size());
    memcpy(&r, m.body.data(), std::min(sizeof(r), m.body.size()));
    return r;
  }

  nrv_debug_test::Wire wire_;
};

TEST_F(Dmp, RefusedRecordsAreAnsweredAsSent) {
  struct bad_case {
    const char *name;
    dynamic_mod_para_t rec;
    const char *line;
  } cases[] = {
      {"no pairs", record(201, {}), ""},
      {"section 203", record(203, {{"g_iops_limit_per_vbs", "5"}}), "invalid seg(203)."},
      {"op 0", record(201, {{"g_iops_limit_per_vbs", "5"}}, 0), "invalid op(0)."},
      {"unknown name", record(201, {{"no_such_attrib", "5"}}), "Attrib (no_such_attrib) doesn't exit in config table."},
      {"a number its member cannot hold", record(201, {{"g_iops_limit_per_vbs", "4294967397"}}),
       "set_func failed: attrib=g_iops_limit_per_vbs, value=4294967397."},
  };
  cases[0].rec.num = 0;
  dynamic_mod_para_t nine = record(201, {{"g_iops_limit_per_vbs", "5"}});
  nine.num = 9;
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_log();
    send(c.rec);
    std::vector<sent_msg> out = wire_.sent();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0, memcmp(&c.rec, out[0].body.data(), sizeof(c.rec)));
    EXPECT_EQ(4u, out[0].net_host_mid);  // a VBS answers through module 4
    EXPECT_EQ(8u, +out[0].head.net_point);
    if (*c.line != '\0') {
      EXPECT_EQ(1u, log.count(c.line));
    }
    EXPECT_EQ(100, g_global_attrib_config_items_single.iops_limit);
  }
  send(nine);
  EXPECT_EQ(1u, wire_.sent().size());
  send(record(201, {{"g_iops_limit_per_vbs", "5"}}), 975);
  EXPECT_TRUE(wire_.sent().empty());
}

TEST_F(Dmp, PairsDoneAtOnceAreAppliedAndAcknowledged) {
  send(record(201, {{"g_iops_limit_per_vbs", "250"}, {"g_iobw_limit_per_vbs", "20"}}));
  std::vector<sent_msg> out = wire_.sent();
  ASSERT_EQ(1u, out.size());
  const dynamic_mod_para_t a = acked(out[0]);
  EXPECT_EQ(0, a.pairs[0].ret);
  EXPECT_EQ(1, a.pairs[0].has_ack);
  EXPECT_EQ(0, a.pairs[1].ret);
  EXPECT_EQ(250, g_global_attrib_config_items_single.iops_limit);
  EXPECT_EQ(20, g_global_attrib_config_items_single.iobw_limit);

  // Accepted, kept as it is.
  send(record(202, {{"p_dif_verify_interval", "5"}}));
  ASSERT_EQ(1u, wire_.sent().size());
  EXPECT_EQ(0, acked(wire_.sent()[0]).pairs[0].ret);
  EXPECT_EQ(720u, g_global_pool_attrib_config_items_single.dif_verify_interval);
}

TEST_F(Dmp, APendingPairIsAnsweredAfterItsCallbackAndTheRequestReleased) {
  g_iops_answer = 128;
  nrv_message_block_t *req = send(record(201, {{"g_iops_limit_per_vbs", "300"}, {"g_iobw_limit_per_vbs", "30"}}));
  EXPECT_TRUE(wire_.sent().empty());
  EXPECT_EQ(1u, nrv_om_dmp_pending());

  fresh_log();
  callback(req, 0, 128);  // a callback may not promise again
  EXPECT_EQ(1u, log.count("invalid cb ret:128"));
  callback(req, 0, 0, true);  // another node cannot complete it
  callback(req, -1, 0);
  callback(reinterpret_cast<nrv_message_block_t *>(0x1000), 0, 0);  // names no waiting request
  EXPECT_TRUE(wire_.sent().empty());
  EXPECT_EQ(1u, nrv_om_dmp_pending());

  callback(req, 0, 0);
  std::vector<sent_msg> out = wire_.sent();
  ASSERT_EQ(1u, out.size());
  const dynamic_mod_para_t a = acked(out[0]);
  EXPECT_EQ(0, a.pairs[0].ret);
  EXPECT_EQ(0, a.pairs[1].ret);
  EXPECT_EQ(0u, nrv_om_dmp_pending());
  // The request is gone: a repeated callback finds nothing and changes nothing.
  wire_.clear();
  callback(req, 0, 0);
  EXPECT_TRUE(wire_.sent().empty());
}

// Every outcome of a pair's change callback is an error-level line, naming the attribute and value.
TEST_F(Dmp, CallbackOutcomesAreErrorLines) {
  struct Case {
    nrv_int answer;
    const char *line;
  } cases[] = {
      {0, "mod_func ok:0 (attrib=g_iops_limit_per_vbs, value=300)."},
      {128, "mod_func continue:128 (attrib=g_iops_limit_per_vbs, value=300)."},
      {5, "mod_func failed:5 (attrib=g_iops_limit_per_vbs, value=300)."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    g_iops_answer = c.answer;
    fresh_log();
    nrv_message_block_t *req = send(record(201, {{"g_iops_limit_per_vbs", "300"}}));
    EXPECT_EQ(1u, log.count_at(NRV_FRM_ERROR, c.line));
    if (c.answer == 128) callback(req, 0, 0);
    EXPECT_EQ(0u, nrv_om_dmp_pending());
  }
}

TEST_F(Dmp, AFailingPairBehindAPendingOneWaitsForIt) {
  g_iops_answer = 128;
  g_iobw_answer = 5;
  nrv_message_block_t *req = send(record(201, {{"g_iops_limit_per_vbs", "300"}, {"g_iobw_limit_per_vbs", "30"},
                                               {"g_io_limit_alarm_ratio", "9"}}));
  EXPECT_TRUE(wire_.sent().empty());
  EXPECT_EQ(9, g_global_attrib_config_items_single.io_limit_alarm_ratio);  // the third pair still handled
  callback(req, 0, 3);
  ASSERT_EQ(1u, wire_.sent().size());
  const dynamic_mod_para_t a = acked(wire_.sent()[0]);
  EXPECT_EQ(3, a.pairs[0].ret);
  EXPECT_EQ(2, a.pairs[1].ret);
  EXPECT_EQ(0, a.pairs[2].ret);
}

// A later failure answers at once; the pending pair still keeps its request until its callback.
TEST_F(Dmp, AnEarlyAnswerKeepsTheRequestForItsPendingCallback) {
  g_iops_answer = 128;
  nrv_message_block_t *req = send(record(201, {{"g_iops_limit_per_vbs", "300"}, {"no_such_attrib", "1"}}));
  ASSERT_EQ(1u, wire_.sent().size());
  EXPECT_EQ(128, acked(wire_.sent()[0]).pairs[0].ret);
  EXPECT_EQ(1u, nrv_om_dmp_pending());
  wire_.clear();
  callback(req, 0, 0);
  EXPECT_TRUE(wire_.sent().empty());
  EXPECT_EQ(0u, nrv_om_dmp_pending());
}

TEST_F(Dmp, NodeTypeFourNeverAnswersButReleases) {
  nrv_node_set_node_type(4);
  g_iops_answer = 128;
  nrv_message_block_t *req = send(record(201, {{"g_iops_limit_per_vbs", "300"}}));
  callback(req, 0, 0);
  EXPECT_TRUE(wire_.sent().empty());
  EXPECT_EQ(0u, nrv_om_dmp_pending());
}

}  // namespace

namespace {

// A record whose untouched pairs claim to wait is answered at once and kept for nothing.
TEST_F(Dmp, PairsClaimingToWaitInTheRequestKeepNothing) {
  dynamic_mod_para_t r = record(201, {{"g_iops_limit_per_vbs", "1"}, {"g_iobw_limit_per_vbs", "2"}}, 0);
  r.pairs[1].ret = 128;
  r.pairs[1].has_ack = 0;
  nrv_message_block_t *req = send(r);
  EXPECT_EQ(1u, wire_.sent().size());
  EXPECT_EQ(0u, nrv_om_dmp_pending());
  callback(req, 1, 0);
  EXPECT_EQ(1u, wire_.sent().size());
}

}  // namespace
