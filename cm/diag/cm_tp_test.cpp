// The CM fault-injection points: the four registration sets, the hooks' values, parameters, cadence and
// sleeps on the fake clock, and points acting at real places of the CM code.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <string>

#include "cm_tp.h"
#include "common/cm_big_lock.h"
#include "common/cm_test_util.h"
#include "common/cm_timer.h"
#include "common/cm_tracepoint.h"
#include "tvax_fake_clock.h"
#include "tvuc.h"

namespace {

HALIX_TRACEP_PARAM_S param_of(const char *text) {
  HALIX_TRACEP_PARAM_S p{};
  strncpy(p.achParamData, text, sizeof(p.achParamData) - 1);
  return p;
}

std::map<std::string, HALIX_TRACEP_NEW_S> registered_points() {
  std::map<std::string, HALIX_TRACEP_NEW_S> points;
  HALIX_ForEachTracePoint(
      [](const HALIX_TRACEP_NEW_S *rec, uint32_t, void *ctx) {
        (*static_cast<std::map<std::string, HALIX_TRACEP_NEW_S> *>(ctx))[rec->szName] = *rec;
      },
      &points);
  return points;
}

void unregister_all() {
  for (const auto &[name, rec] : registered_points()) HALIX_ZOV_unregTracePoint(0, name.c_str());
}

TEST(CmTpSets, NamesCountsDuplicatesAndHooks) {
  struct Case {
    CM_TP_SET_E set;
    size_t registrations;
    size_t unregistrations;
  };
  const Case cases[] = {
      {CM_TP_SET_CLIENT, 54, 51},
      {CM_TP_SET_NS, 20, 22},
      {CM_TP_SET_COMMON, 4, 4},
      {CM_TP_SET_AGENT, 1, 1},
  };
  std::map<std::string, std::set<FN_TRACEP_COMMON_T>> hooks_of;
  std::map<std::string, int> sets_of;
  size_t total = 0;
  for (const Case &c : cases) {
    std::set<std::string> in_set;
    for (const CM_TP_ENTRY_S &e : cm_tp_set(c.set)) {
      EXPECT_TRUE(in_set.insert(e.name).second) << "twice in one set: " << e.name;
      EXPECT_NE(nullptr, e.hook) << e.name;
      hooks_of[e.name].insert(e.hook);
      ++sets_of[e.name];
    }
    EXPECT_EQ(c.registrations, in_set.size()) << c.set;
    const auto unreg = cm_tp_unreg_names(c.set);
    EXPECT_EQ(c.unregistrations, std::set<std::string>(unreg.begin(), unreg.end()).size()) << c.set;
    total += in_set.size();
  }
  EXPECT_EQ(79u, total);
  EXPECT_EQ(70u, sets_of.size());
  const std::map<std::string, int> shared = {
      {"CM_SERVER_MALLOC_392_1", 3},         {"CM_ALLOC_SCH_MSG_SLEEP_392_0", 3},
      {"CM_GET_SOFTWARE_VERSION_392_3", 2},  {"CM_HB_ALLOC_SCH_MSG_392_1", 2},
      {"CM_ADAPTER_SEND_FAIL_392_0_1", 2},   {"CM_ADAPTER_SEND_DOUBLE_392_0_1", 2},
      {"CM_MSG_NO_RESP_392_1", 2},
  };
  for (const auto &[name, n] : sets_of) {
    auto it = shared.find(name);
    EXPECT_EQ(it == shared.end() ? 1 : it->second, n) << name;
    // Only one shared name changes its hook between sets.
    EXPECT_EQ(name == "CM_MSG_NO_RESP_392_1" ? 2u : 1u, hooks_of[name].size()) << name;
  }
}

TEST(CmTpSets, RegistrationAndTheNamesThatStay) {
  unregister_all();
  regCmClientTracePoint();
  regNsClientTracePoint();
  regCmTracePointComm();
  regCmAgentTracePoint();
  auto points = registered_points();
  EXPECT_EQ(70u, points.size());
  EXPECT_STREQ("ns cli create namespace fail", points["CM_NS_CLI_SEND_CREATE_NAMESPACE_REQ_FAIL_1"].szDesc);
  EXPECT_STREQ("CM_SRV_GET_392_1_4", points["CM_SRV_GET_392_1_4"].szDesc);
  EXPECT_EQ(CM_TP_MID, points["CM_SRV_GET_392_1_4"].uiPid);

  unregister_all();
  // Each set alone, registered and unregistered: what its list leaves.
  const std::set<std::string> client_stays = {
      "CM_SERVER_DECODE_TLV_392_1",         "CM_SERVER_HANG_SYNC_QUEUE_392_1",
      "CM_CLIENT_HB_ALLOC_HB_REQ_392_1",    "CM_HB_ALLOC_SCH_MSG_392_1",
      "CM_CLIENT_HB_FIND_CLIENT_INST_392_1", "CM_CLIENT_HB_FIND_CLIENT_INST_IN_BOOSTSTRAP_ACK_392_1",
      "CMC_REPORT_DS_FAILED_392_0",         "CMC_NS_REQ_MSG_TOPIC_NAME_MALLOC_FAIL_1",
  };
  struct Case {
    void (*reg)(void);
    void (*unreg)(void);
    std::set<std::string> stay;
  };
  const Case cases[] = {
      {regCmClientTracePoint, unRegCmClientTracePoint, client_stays},
      {regNsClientTracePoint, unRegNsClientTracePoint, {}},
      {regCmTracePointComm, unRegCmTracePointComm, {}},
      {regCmAgentTracePoint, unRegCmAgentTracePoint, {}},
  };
  for (const Case &c : cases) {
    c.reg();
    c.unreg();
    std::set<std::string> left;
    for (const auto &[name, rec] : registered_points()) left.insert(name);
    EXPECT_EQ(c.stay, left);
    unregister_all();
  }
}

TEST(CmTpHooks, ValuesWritten) {
  struct Case {
    const char *what;
    FN_TRACEP_COMMON_T hook;
    const char *param;
    s32 want;
  };
  const Case s32_cases[] = {
      {"error", cm_tpRetErrorHook, "", -1},
      {"malloc fail", cm_tpRetMallocFailHook, "", -101},
      {"zero", cm_tpRetZeroHook, "", 0},
      {"by param", cm_tpRetErrorHookAccordingParam, "-101", -101},
      {"by param, text", cm_tpRetErrorHookAccordingParam, "x", 0},
  };
  for (const Case &c : s32_cases) {
    s32 v = 77;
    HALIX_TRACEP_PARAM_S p = param_of(c.param);
    c.hook(&p, &v);
    EXPECT_EQ(c.want, v) << c.what;
  }
  HALIX_TRACEP_PARAM_S p = param_of("18446744073709551615");
  u64 version = 5;
  cm_tpSetSoftwareVersionHook(&p, &version);
  EXPECT_EQ(UINT64_MAX, version);
  u64 zero = 9;
  cm_tpFillZeroHook(&p, &zero);
  EXPECT_EQ(0u, zero);
  void *ptr = &p;
  cm_tpRetNullHook(&p, &ptr);
  EXPECT_EQ(nullptr, ptr);
  ptr = &p;
  cm_tpRetConditionNullHook(&p, 0, &ptr);
  EXPECT_EQ(&p, ptr) << "a condition of 0 writes nothing";
  cm_tpRetConditionNullHook(&p, 1, &ptr);
  EXPECT_EQ(nullptr, ptr);
}

TEST(CmTpHooks, MessageHooks) {
  cm_msg_head_s head{};
  head.opCode = CM_MSG_TYPE_ROLE_SWITCH_TO_SLAVE;
  head.sndNo = 44;
  HALIX_TRACEP_PARAM_S p = param_of("");
  cm_tpSetSndNoOutOrderHook(&p, &head);
  EXPECT_EQ(0u, head.sndNo);
  head.opCode = CM_MSG_TYPE_ROLE_SWITCH_TO_SLAVE + 1;
  head.sndNo = 44;
  cm_tpSetSndNoOutOrderHook(&p, &head);
  EXPECT_EQ(44u, head.sndNo);

  struct Case {
    const char *list;
    u32 service;
    s32 want;
  };
  const Case ignore[] = {
      {"7,12", 712, 0}, {"7,12", 12, -1}, {"7,12", 7, -1}, {"", 7, 0}, {"712", 71, 0}, {",,12,", 12, -1},
  };
  for (const Case &c : ignore) {
    u64 eid = 0;
    ASSERT_EQ(0, tvuc_eid_make(0, 1, 0, c.service, &eid));
    HALIX_TRACEP_PARAM_S list = param_of(c.list);
    s32 ret = 0;
    cm_tpIgnoreMsg(&list, &ret, static_cast<tvuc_eid_t>(eid));
    EXPECT_EQ(c.want, ret) << c.list << " against " << c.service;
  }

  static int sends;
  sends = 0;
  cm_msg_retry_param_s retry{};
  cm_tpAdapterRetryDoubleHook(&p, static_cast<cm_tp_send_retry_fn>([](cm_msg_retry_param_s *) { ++sends; }), &retry);
  EXPECT_EQ(1, sends);
}

// Sleeps measured as the time a free-running fake clock moves.
class CmTpSleep : public ::testing::Test {
 protected:
  CmTpSleep() { clock_.run_free(); }
  template <typename Fn>
  u64 slept_us(Fn fn) {
    const u64 before = clock_.now_ns();
    fn();
    return (clock_.now_ns() - before) / 1000;
  }
  tvax_test::FakeClock clock_;
};

TEST_F(CmTpSleep, ParametersAndDefaults) {
  struct Case {
    FN_TRACEP_COMMON_T hook;
    const char *param;
    u64 us;
  };
  const Case cases[] = {
      {cm_tpSleepXMillisecondHook, "250", 250000},
      {cm_tpSleepXMillisecondHook, "", 1500000},
      {cm_tpSleepXMillisecondHook, "x", 0},
      {cm_tpSleepHookAccordingParam, "3", 3000000},
      {cm_tpSleepHookAccordingParam, "5000", 705032704},  // the 32-bit product
  };
  for (const Case &c : cases) {
    HALIX_TRACEP_PARAM_S p = param_of(c.param);
    EXPECT_EQ(c.us, slept_us([&] { c.hook(&p); })) << c.param;
  }
  HALIX_TRACEP_PARAM_S p = param_of("");
  EXPECT_EQ(2000000000u, slept_us([&] { cm_tpSleepHook(&p, 2000u); }));
  HALIX_TRACEP_PARAM_S ds = param_of("ds_01_more");
  EXPECT_EQ(60000000u, slept_us([&] { cm_tpConditionPause(&ds, "ds_01"); }));
  EXPECT_EQ(0u, slept_us([&] { cm_tpConditionPause(&ds, "ds_02"); }));
  EXPECT_EQ(0u, slept_us([&] { cm_tpConditionPause(&ds, static_cast<const char *>(nullptr)); }));
}

TEST_F(CmTpSleep, EverySixthCallWaits120Ms) {
  HALIX_TRACEP_PARAM_S p = param_of("");
  // The counter is the process's: count from the next multiple of six.
  while (slept_us([&] { cm_tpSleepHook20Ms(&p); }) == 0) {
  }
  for (int call = 2; call <= 13; ++call) {
    const u64 us = slept_us([&] { cm_tpSleepHook20Ms(&p); });
    EXPECT_EQ(call == 7 || call == 13 ? 120000u : 0u, us) << "call " << call;
  }
}

TEST_F(CmTpSleep, NoLockSleepHandsTheBigLockOff) {
  HALIX_TRACEP_PARAM_S p = param_of("40");
  CM_BIG_LOCK();
  const u64 before_us = clock_.now_ns() / 1000;
  EXPECT_EQ(40000u, slept_us([&] { cm_tpSleepXMillisecondNoLockHook(&p); }));
  // The hold closed before the sleep and a new one opened after it, by this thread.
  EXPECT_EQ(before_us, g_big_lock_dbg.end);
  EXPECT_EQ(before_us + 40000, g_big_lock_dbg.start);
  EXPECT_TRUE(cm_test::holds_big_lock());
  CM_BIG_UNLOCK();
}

TEST(CmTpHooks, SendTimeFromTheClock) {
  tvax_test::FakeClock clock;
  struct Case {
    u64 offset_us;  // past a multiple of 500 µs
    u64 before_us;  // how far before now the send time lands
  };
  const Case cases[] = {{0, 500000}, {499, 499000 + 500000}};
  for (const Case &c : cases) {
    clock.set_ns((2000000000ull + c.offset_us) * 1000ull);
    const u64 now = cm_get_cur_time();
    u64 send_time = 0;
    HALIX_TRACEP_PARAM_S p = param_of("");
    cm_tpModifyMsgSendTimeRand(&p, &send_time);
    EXPECT_EQ(now - c.before_us, send_time) << c.offset_us;
  }
}

// Points at real places of the CM code: the replacing form's hook output stands for the step.
TEST(CmTpPlaces, ReplacingAndAdjustingThroughTheirHooks) {
  unregister_all();
  regCmTracePointComm();
  ASSERT_EQ(0, HALIX_ActivateTracePoint("CM_GET_SOFTWARE_VERSION_392_3", HALIX_TP_TYPE_CALLBACK, "12345", 1));
  u64 version = 0;
  EXPECT_TRUE(CM_TRACEPOINT("CM_GET_SOFTWARE_VERSION_392_3", CM_TP_QUIET, &version));
  EXPECT_EQ(12345u, version);
  version = 0;
  EXPECT_FALSE(CM_TRACEPOINT("CM_GET_SOFTWARE_VERSION_392_3", CM_TP_QUIET, &version)) << "one hit, then off";
  EXPECT_EQ(0u, version);
  unRegCmTracePointComm();
}

}  // namespace
