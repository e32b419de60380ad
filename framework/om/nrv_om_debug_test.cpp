// The debug command dispatcher and the log, trace, dead-loop and memory commands, against a recording
// network transport.
#include "om/nrv_om_debug.h"

#include <gtest/gtest.h>

#include "core/nrv_node.h"
#include "core/nrv_trace.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_debug_test_support.h"

namespace {

using namespace nrv_frm;
using namespace nrv_debug_test;

class OmDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.fresh();
    nrv_node_set_current_nid(0x10002);
    g_log_level = 1;
    nrv_trace_set_all_level(2);
    g_debug_inject_dead_mid_single = 0;
  }
  void TearDown() override { g_log_level = 1; }

  // Runs one request through the dispatcher and releases it, as the OM loop does.
  std::vector<sent_msg> run(nrv_u8 dst_mid, const void *body, nrv_u32 len) {
    wire_.clear();
    nrv_message_block_t *req = make_request(dst_mid, body, len);
    nrv_om_debug_proc(req);
    nrv_message_free(req);
    return wire_.sent();
  }
  std::vector<sent_msg> run(nrv_u8 dst_mid, const nrv_om_debug_info_t &rec, nrv_u32 len = sizeof(nrv_om_debug_info_t)) {
    return run(dst_mid, &rec, len);
  }

  nrv_mem_test::MemLog log_;
  Wire wire_;
};

struct route_case {
  const char *name;
  nrv_u8 dst_mid;
  nrv_u32 sub_cmd;
  nrv_u32 body_len;      // bytes of the 20-byte record sent
  int answers;           // 0 or 1
  nrv_u32 cmd_type;      // of the answer
  int answer_body_len;   // -1: no segment
  const char *log_part;  // a line expected, or ""
};

TEST_F(OmDebug, DispatcherRoutesEachSubCommandByDestination) {
  const route_case cases[] = {
      {"log level to module 19", 19, 2, 20, 1, 16, 4, ""},
      {"log level through the timer module is dropped silently", 2, 2, 20, 0, 0, 0, ""},
      {"memory count to module 19 is served by the memory row", 19, 14, 20, 1, 16, -1,
       "Can't find the fmt list with mid=19,lock=0,u_size=64"},
      {"memory info to any module", 57, 19, 20, 1, 16, -1, ""},
      {"2PC run to module 19 is unsupported", 19, 47, 20, 1, 27, 4, "Received unsupported cmd_type: 15"},
      {"a value past the table to module 19 is unsupported", 19, 4000, 20, 1, 27, 4, ""},
      {"a value without handler to another module is dropped", 5, 47, 20, 0, 0, 0, ""},
      {"leak threshold does nothing", 19, 5, 20, 0, 0, 0, ""},
      {"set fmt alloc does nothing", 19, 42, 20, 0, 0, 0, ""},
      {"get alloc para does nothing", 7, 45, 20, 0, 0, 0, ""},
      {"rename log does nothing", 19, 46, 20, 0, 0, 0, ""},
      {"a 3-byte body is refused unanswered", 19, 2, 3, 0, 0, 0, "Input para req_msg->seg_buf[0] = NULL."},
      {"a log level record cut to its sub-command is not read past", 19, 2, 4, 0, 0, 0, "Input size(4, 8) error."},
      {"a trace level record under 20 bytes is refused", 19, 3, 16, 0, 0, 0, "Input size(16, 20) error."},
      {"pool leak count to module 19 answers with no body", 19, 16, 20, 1, 16, -1, ""},
      {"pool leak count elsewhere finds no list", 9, 16, 20, 1, 16, -1, "Can't find the fmt list with mid=9,type=1"},
      {"format dump finds no list", 9, 15, 20, 1, 16, -1, "Can't find the fmt list with mid=9,lock=0,u_size=64"},
      {"pool dump to module 19 answers with no body", 19, 17, 20, 1, 16, -1, ""},
      {"IO-trace switch query to module 19 answers its 8-byte record", 19, 7, 20, 1, 16, 8, ""},
      {"IO-trace statistics to module 19 answers its 8-byte record", 19, 10, 8, 1, 16, 8, ""},
      {"IO-trace switch to another module is dropped", 57, 6, 20, 0, 0, 0, ""},
      {"IO-trace switch cut to its sub-command is refused", 19, 6, 4, 0, 0, 0, "Input size(4, 8) error."},
      {"IO-trace id query under 16 bytes is refused", 19, 9, 12, 0, 0, 0,
       "Input para frm_msg->seg_buf[0] = NULL or size(12, 16) error."},
      {"flush answers with no body", 19, 4, 20, 1, 16, -1, "nrv_om_log_flush() called by NORVANE_INSIGHT"},
  };
  for (const route_case &c : cases) {
    SCOPED_TRACE(c.name);
    log_.fresh();
    log_.clear();
    nrv_om_debug_info_t rec = debug_record(c.sub_cmd, 0, 64);
    if (c.sub_cmd == 16) rec.u.para.para1 = 1;
    if (c.sub_cmd == 2) rec.u.para.para1 = 1;
    std::vector<sent_msg> out = run(c.dst_mid, rec, c.body_len);
    ASSERT_EQ(static_cast<size_t>(c.answers), out.size());
    if (c.answers == 1) {
      const sent_msg &a = out[0];
      EXPECT_EQ(c.cmd_type, +a.head.cmd_type);
      EXPECT_EQ(0x30005u, +a.head.dst_nid);
      EXPECT_EQ(83u, +a.head.dst_mid);
      EXPECT_EQ(19u, +a.head.src_mid);
      EXPECT_EQ(0x10002u, +a.head.src_nid);
      EXPECT_EQ(0u, +a.head.request_id);
      EXPECT_EQ(0u, a.net_host_mid);
      if (c.answer_body_len < 0) {
        EXPECT_EQ(0u, +a.head.seg_num);
      } else {
        EXPECT_EQ(1u, +a.head.seg_num);
        EXPECT_EQ(static_cast<size_t>(c.answer_body_len), a.body.size());
      }
      if (c.cmd_type == 27) {
        EXPECT_EQ(15u, body_u32(a));
      }
    }
    if (*c.log_part != '\0') {
      EXPECT_EQ(1u, log_.count(c.log_part)) << c.log_part;
    }
  }
}

TEST_F(OmDebug, RefusedMessagesAreNotAnswered) {
  nrv_om_debug_proc(nullptr);
  nrv_message_block_t *wrong = make_request(19, nullptr, 0);
  wrong->head.cmd_type = 16;
  nrv_om_debug_proc(wrong);
  nrv_message_free(wrong);
  nrv_message_block_t *bodiless = make_request(19, nullptr, 0);
  nrv_om_debug_proc(bodiless);
  nrv_message_free(bodiless);
  EXPECT_TRUE(wire_.sent().empty());
  EXPECT_EQ(1u, log_.count("req message is NULL."));
  EXPECT_EQ(1u, log_.count("cmd_type [0x10] is invalid."));
  EXPECT_EQ(1u, log_.count("Input para req_msg->seg_buf[0] = NULL."));
}

TEST_F(OmDebug, LogLevelAnswersTheOldThresholdAndSetsTheNew) {
  std::vector<sent_msg> out = run(19, debug_record(2, 3));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(1u, body_u32(out[0]));
  EXPECT_EQ(3, g_log_level);
  out = run(19, debug_record(2, 1));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(3u, body_u32(out[0]));
}

TEST_F(OmDebug, TraceLevelPerModuleAllModulesAndInvalidIds) {
  struct trace_case {
    const char *name;
    nrv_s32 mid;
    nrv_s32 level;
    int answers;
    int body;  // -1 none
    nrv_u32 mod7_after, mod44_after;
  } cases[] = {
      {"module 7 answers its old level, then takes the new", 7, 4, 1, 2, 4, 2},
      {"all modules: no body, above 5 stored as 5", -1, 9, 1, -1, 5, 5},
      {"module 201 is refused and changes nothing", 201, 0, 0, 0, 2, 2},
      {"module -212 is refused (its low byte would be 44)", -212, 0, 0, 0, 2, 2},
      {"module -2 is refused", -2, 0, 0, 0, 2, 2},
  };
  for (const trace_case &c : cases) {
    SCOPED_TRACE(c.name);
    nrv_trace_set_all_level(2);
    log_.fresh();
    std::vector<sent_msg> out = run(19, debug_record(3, c.mid, c.level));
    ASSERT_EQ(static_cast<size_t>(c.answers), out.size());
    if (c.answers == 1) {
      if (c.body < 0) {
        EXPECT_EQ(0u, +out[0].head.seg_num);
      } else {
        EXPECT_EQ(static_cast<nrv_u32>(c.body), body_u32(out[0]));
      }
    }
    EXPECT_EQ(c.mod7_after, nrv_trace_get_level(7));
    EXPECT_EQ(c.mod44_after, nrv_trace_get_level(44));
  }
}

TEST_F(OmDebug, DeadLoopAnswersTheModuleAndSetsIt) {
  std::vector<sent_msg> out = run(19, debug_record(13, 50));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(50u, body_u32(out[0]));
  EXPECT_EQ(50u, g_debug_inject_dead_mid_single);
  EXPECT_EQ(1u, log_.count("set inject dead loop mid to 50"));
}

TEST_F(OmDebug, MemoryTraceNeverFollowsTheAddressItIsGiven) {
  nrv_om_debug_info_t rec{};
  rec.sub_cmd = 18;
  rec.u.unit = 0xdead0000beefull;  // no mapping behind it
  std::vector<sent_msg> out = run(12, rec, 12);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(0u, +out[0].head.seg_num);
  EXPECT_EQ(1u, log_.count("invalid."));
}

}  // namespace
