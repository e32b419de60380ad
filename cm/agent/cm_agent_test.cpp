// The CM agent in one test program: its start-up (failing at each row, retried, then started once for
// the whole program), its tables, machine and monitor input driven in-process, its fault reports against
// fake CM servers over loop-back messaging, and a fake monitored process end to end. All time is the
// fake clock's: the 500 ms session poll and the 1 s resend sweep move only when a case moves the clock.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/cm_client_mem.h"
#include "cm_agent_fsm.h"
#include "cm_agent_test_util.h"
#include "cma_process_fake/fake_cma_process.h"
#include "common/cm_test_util.h"
#include "common/cm_timer.h"
#include "olm_frame.h"

namespace {

using namespace cma_test;
using nrv_test::FakeAnswer;
using nrv_test::FakeCmaProcess;
using nrv_test::FakeFaultAck;
using nrv_test::FakeSlot;

// The CM timer service fires a timer strictly after its interval.
constexpr u64 kPollStep = CMA_SESSION_POLL_US + 1;

TEST(CmAgentAddress, SplitsLsIdAndAddress) {
  struct Case {
    const char *text;
    size_t out_len;
    u32 lsid;
    const char *ip;
  } cases[] = {
      {"12:192.0.2.5:9000", 128, 12, "192.0.2.5"},
      {" 7#[2001:db8::5]:9000", 128, 7, "[2001:db8::5]"},
      {"5:192.0.2.5", 128, 5, "192.0.2.5"},
      {":192.0.2.5:1", 128, 0, "192.0.2.5"},
      {"\t 42", 128, 42, ""},
      {"3:[::1", 128, 3, "[::1"},
      {"9:192.0.2.5:1", 4, 9, "192"},  // the output holds what fits, terminated
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char buf[128] = {};
    strcpy(buf, c.text);
    char ip[128];
    memset(ip, 'z', sizeof ip);
    u32 lsid = 99;
    cma_split_local_ip(buf, strlen(buf) + 1, ip, c.out_len, &lsid);
    EXPECT_EQ(lsid, c.lsid);
    EXPECT_STREQ(ip, c.ip);
  }
}

// Each start-up row failing through its call: -1, nothing started; rows 2 to 8 give back the engine,
// timer and memory users. Then a refused chain and a refused message handler, each undoing nothing, and
// the start that succeeds. Runs first: the start cannot be undone.
TEST(CmAgentStartUp, RowsFailRollBackAndRetry) {
  World::get().prepare();
  // The agent's start cannot be undone in a process: in the program's own order this case runs first and
  // always runs; only a shuffled or repeated run can find the agent up, and then the rows cannot fail.
  if (g_cma_agent_init_flag == 1) GTEST_SKIP() << "the agent was started by an earlier case";
  EXPECT_EQ(CMA_initAgent(nullptr), -1);
  EXPECT_EQ(CMA_initAgent(std::string(128, '1').c_str()), -1);
  struct Case {
    const char *name;
    void (*spoil)(CMA_INIT_CALLS_S &c);
    bool rolled_back;
  } cases[] = {
      {"tvax", [](CMA_INIT_CALLS_S &c) { c.tvax_init = [] { return -1; }; }, false},
      {"log", [](CMA_INIT_CALLS_S &c) { c.log_init = [] { return -1; }; }, false},
      {"announce", [](CMA_INIT_CALLS_S &c) { c.diag_init = [](u32, const char *) { return -1; }; }, false},
      {"debug commands", [](CMA_INIT_CALLS_S &c) { c.client_diag = [] { return 5; }; }, false},
      {"mem", [](CMA_INIT_CALLS_S &c) { c.init_mem = [](char) { return -1; }; }, true},
      {"timer", [](CMA_INIT_CALLS_S &c) { c.timer_init = [](u32) { return -1; }; }, true},
      {"fsm", [](CMA_INIT_CALLS_S &c) { c.fsm_init = [](u32) { return -1; }; }, true},
      {"hash", [](CMA_INIT_CALLS_S &c) { c.hash_create = [](u32, cm_hash_s *) { return 7; }; }, true},
      {"communicate", [](CMA_INIT_CALLS_S &c) { c.communicate_init = [](char *) { return 9; }; }, true},
      {"msg handle", [](CMA_INIT_CALLS_S &c) { c.reg_msg_handle = [](cm_msg_reg_info_s *, u32) { return -1; }; }, true},
      {"scheduler", [](CMA_INIT_CALLS_S &c) { c.schedule_init = [] { return 11; }; }, true},
  };
  // The rollback stops the CM timer thread, whose stop waits out its sleep on the fake clock: time
  // moves on its own while the failing start-ups run.
  std::atomic<bool> ticking{true};
  std::thread ticker([&] {
    while (ticking) {
      World::get().clock->advance_us(100000);
      std::this_thread::yield();
    }
  });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CMA_INIT_CALLS_S calls = *cma_real_init_calls();
    c.spoil(calls);
    cma_set_init_calls(&calls);
    EXPECT_EQ(CMA_initAgent(kAgentText), -1);
    cma_set_init_calls(nullptr);
    EXPECT_EQ(g_cma_agent_init_flag, 0);
    EXPECT_EQ(g_cm_umm_init_flag, 0) << "no memory user left";
    EXPECT_EQ(g_fsm_module_flag & (1u << CM_FSM_MODULE_TYPE_CM_AGENT), 0u) << "no engine user left";
    EXPECT_EQ(tvax_atomic_read(&g_cm_timer_ref_count), 0) << "no timer user left";
  }
  EXPECT_TRUE(g_cm_agent_hash_init_flag && g_cm_agent_reprotfault_hash_init_flag) << "tables outlive a failure";
  EXPECT_EQ(cm_test::threads_named("cmckfault"), 0u);

  // The monitor refuses the last chain, then the message handler: -1 each, the common start-up stays.
  // The chains registered before stay single: the stop reports of the end-to-end case count them.
  const std::string chain_file = World::get().root + OLM_CHAIN_FAIL_FILE + "4";
  std::ofstream(chain_file) << "";
  EXPECT_EQ(CMA_initAgent(kAgentText), -1);
  std::filesystem::remove(chain_file);
  EXPECT_EQ(g_cma_agent_init_flag, 0);
  EXPECT_EQ(g_cm_umm_init_flag, 1) << "a failed registration undoes nothing";
  const std::string reg_file = World::get().root + OLM_REG_FAIL_FILE;
  std::ofstream(reg_file) << "";
  EXPECT_EQ(CMA_initAgent(kAgentText), -1);
  std::filesystem::remove(reg_file);
  EXPECT_EQ(g_cma_agent_init_flag, 0);
  ticking = false;
  ticker.join();

  ASSERT_EQ(CMA_initAgent(kAgentText), 0);
  EXPECT_EQ(g_cma_agent_init_flag, 1);
  EXPECT_EQ(g_cm_agent_global_info.cma_ls_id, kAgentLs);
  EXPECT_EQ(g_cm_agent_global_info.mid, 392u);
  EXPECT_NE(g_cm_agent_global_info.pMsgObj, nullptr);
  ASSERT_TRUE(Await([] { return cm_test::threads_named("cmckfault") >= 1; }));  // it names itself
  EXPECT_EQ(cm_test::threads_named("cmckfault"), 1u) << "retries start no second resend thread";
  EXPECT_EQ(CMA_initAgent("99#garbage"), 0) << "a started agent takes any text";
  EXPECT_EQ(g_cm_agent_global_info.cma_ls_id, kAgentLs);
  EXPECT_EQ(CMA_initAgent(nullptr), -1);
  u64 s = 1, n = 1, a = 1, v = 1;
  cm_agent_fill_msg_head(1, 2, &s, &n, &a, &v);
  EXPECT_EQ(s + n + a + v, 0u);
}

class CmAgent : public ::testing::Test {
 protected:
  // Every case begins with the agent's sleeping threads parked: none is still in a pass that began
  // before the case's records were made.
  void SetUp() override {
    ASSERT_TRUE(Started());
    ASSERT_TRUE(Settle());
  }
  // Drops what a case left in either table.
  void Forget(u32 lsid) {
    BigLock l;
    cm_agent_instance_ht_remove(lsid);
    cm_agent_rf_instance_ht_remove(lsid);
  }
  static int Event(int (*cb)(olm_notifier_block *, int32_t, void *), int32_t event, u32 lsid, u32 version) {
    proc_event_report_t d{lsid, version, event};
    return cb(nullptr, event, &d);
  }
  static int Normal(u32 lsid, u32 v) { return Event(cma_olm_notifier_normal_cb, OLM_CHAIN_NORMAL, lsid, v); }
  static int Fault(u32 lsid, u32 v) { return Event(cma_olm_notifier_fault_cb, OLM_CHAIN_FAULT, lsid, v); }
  static int Stop(u32 lsid, u32 v) { return Event(cma_olm_notifier_stop_cb, OLM_CHAIN_STOP, lsid, v); }
  static int Restart(u32 lsid, u32 v) { return Event(cma_olm_notifier_restart_cb, OLM_CHAIN_RESTART, lsid, v); }
  static int Unregister(u32 lsid, u32 v) {
    return Event(cma_olm_notifier_unregister_cb, OLM_CHAIN_UNREGISTER, lsid, v);
  }
  static void Answer(u32 from, const std::string &bytes) {
    cma_olm_server_message_handler(from, const_cast<char *>(bytes.data()), static_cast<int32_t>(bytes.size()));
  }
  static FakeSlot Slot(u64 session, u32 servers, u32 pad) {
    FakeSlot s;
    s.session = session;
    for (u32 j = 0; j < servers; ++j) s.servers.push_back({"127.0.0.1:" + std::to_string(9 + j), 30 + j, pad});
    s.master = {"master", 77, 0};
    return s;
  }
  // An instance of lsid brought to NORMAL with the given slots.
  void ToNormal(u32 lsid, u32 version, const FakeSlot slots[2]) {
    ASSERT_EQ(Normal(lsid, version), CMA_CB_TAKEN);
    ASSERT_TRUE(Await([&] { return InState(lsid, CM_AGENT_STATE_GET_SESSION); }));
    Answer(lsid, FakeCmaProcess::PackedAnswer(lsid, version, 1, slots));
    ASSERT_TRUE(Await([&] { return InState(lsid, CM_AGENT_STATE_NORMAL); }));
  }
};

TEST_F(CmAgent, CallbacksRefuseWrongEventsAndMissingData) {
  for (auto cb : {cma_olm_notifier_normal_cb, cma_olm_notifier_fault_cb, cma_olm_notifier_unregister_cb,
                  cma_olm_notifier_stop_cb, cma_olm_notifier_restart_cb}) {
    EXPECT_EQ(cb(nullptr, 0, nullptr), CMA_CB_REFUSED);
    EXPECT_EQ(Event(cb, 9, 150, 1), CMA_CB_REFUSED) << "another event type than its own";
  }
  EXPECT_FALSE(Inst(150).present);
  // Events for an LS id the agent does not know are taken and change nothing.
  EXPECT_EQ(Fault(151, 1), CMA_CB_TAKEN);
  EXPECT_EQ(Stop(151, 1), CMA_CB_TAKEN);
  EXPECT_EQ(Restart(151, 1), CMA_CB_TAKEN);
  EXPECT_EQ(Unregister(151, 1), CMA_CB_TAKEN);
  EXPECT_FALSE(Inst(151).present);
  EXPECT_FALSE(Inst(151, true).present);
}

// Start, versions and the early events: a record per LS id, the state machine posting and dropping.
TEST_F(CmAgent, MonitorInputPerEventStateAndVersion) {
  const u32 ls = 101;
  ASSERT_EQ(Normal(ls, 3), CMA_CB_TAKEN);
  ASSERT_TRUE(Await([&] { return InState(ls, CM_AGENT_STATE_GET_SESSION); }));
  Snap s = Inst(ls);
  EXPECT_EQ(s.rec.conInfo.version, 3u);
  EXPECT_EQ(s.rec.needDelete, 1);
  EXPECT_EQ(s.rec.hash.ullKey2, CMA_HT_KEY2);
  EXPECT_EQ(Normal(ls, 3), CMA_CB_REFUSED) << "the same version";
  EXPECT_EQ(Normal(ls, 2), CMA_CB_REFUSED) << "an older version";
  // A newer start in GET_SESSION: flags cleared, the event dropped by the machine.
  EXPECT_EQ(Normal(ls, 4), CMA_CB_TAKEN);
  ASSERT_TRUE(Await([&] { return Inst(ls).rec.needDelete == 0; }));
  EXPECT_EQ(Inst(ls).rec.conInfo.version, 3u);
  // An older fault leaves it; a fault of its version in GET_SESSION drops the instance.
  EXPECT_EQ(Fault(ls, 2), CMA_CB_TAKEN);
  EXPECT_TRUE(Inst(ls).present);
  EXPECT_EQ(Fault(ls, 3), CMA_CB_TAKEN);
  EXPECT_FALSE(Inst(ls).present);
  EXPECT_FALSE(Inst(ls, true).present) << "nothing to report before the sessions are known";
  // Stop and restart in INIT or GET_SESSION drop it too; unregister in any state.
  for (auto ev : {Stop, Restart, Unregister}) {
    ASSERT_EQ(Normal(ls, 1), CMA_CB_TAKEN);
    EXPECT_EQ(ev(ls, 9), CMA_CB_TAKEN);
    EXPECT_FALSE(Inst(ls).present);
  }
  Forget(ls);
}

// Answers in both layouts and the ones refused; the fill rules.
TEST_F(CmAgent, SessionAnswersFillOrAreDropped) {
  const u32 ls = 102;
  ASSERT_EQ(Normal(ls, 5), CMA_CB_TAKEN);
  ASSERT_TRUE(Await([&] { return InState(ls, CM_AGENT_STATE_GET_SESSION); }));
  const FakeSlot slots[2] = {Slot(0x51, 3, 1), Slot(0x52, 9, 0)};
  std::string garbage(847, '\xff');
  struct Bad {
    const char *name;
    u32 from;
    std::string bytes;
  } bad[] = {
      {"847 bytes", ls, garbage},
      {"849 bytes", ls, garbage + "\xff\xff"},
      {"another sender", ls + 1, FakeCmaProcess::PackedAnswer(ls, 5, 1, slots)},
      {"another LS id", ls, FakeCmaProcess::PackedAnswer(ls + 1, 5, 1, slots)},
      {"older version", ls, FakeCmaProcess::PackedAnswer(ls, 4, 1, slots)},
      {"newer version", ls, FakeCmaProcess::PackedAnswer(ls, 6, 1, slots)},
      {"cm_num 10", ls, FakeCmaProcess::PackedAnswer(ls, 5, 1, slots, 2, 10)},
      {"one cmcInfo entry", ls, FakeCmaProcess::PackedAnswer(ls, 5, 1, slots, 1)},
      {"past cm_num 10", ls, [&] {
         std::string b = FakeCmaProcess::PastAnswer(ls, 5, 1, slots);
         const u32 ten = 10;
         memcpy(b.data() + 16 + 416 + 8, &ten, 4);
         return b;
       }()},
      {"past another LS id", ls, FakeCmaProcess::PastAnswer(ls + 1, 5, 1, slots)},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    Answer(b.from, b.bytes);
    const Snap s = Inst(ls);
    EXPECT_EQ(s.rec.conInfo.cmcInfo[0].cmSession, 0u) << "nothing filled";
    EXPECT_EQ(s.rec.conInfo.cmcInfo[1].cm_num, 0u);
  }
  EXPECT_EQ(Inst(ls).state, CM_AGENT_STATE_GET_SESSION);

  // The past layout: sessions, masters and servers, pad left as it was; the slots armed.
  {
    BigLock l;
    cm_agent_instance_ht_find(ls)->conInfo.cmcInfo[0].server_ip[0].pad = 5;
  }
  Answer(ls, FakeCmaProcess::PastAnswer(ls, 5, 1, slots));
  ASSERT_TRUE(Await([&] { return InState(ls, CM_AGENT_STATE_NORMAL); }));
  Snap s = Inst(ls);
  const CM_AGENT_CMC_MAP_INFO_S *c = s.rec.conInfo.cmcInfo;
  EXPECT_EQ(c[0].cmSession, 0x51u);
  EXPECT_EQ(c[0].cm_num, 3u);
  EXPECT_EQ(c[0].cms_lsid, 77u);
  EXPECT_STREQ(c[0].cms_ip, "master");
  EXPECT_STREQ(c[0].server_ip[2].ip, "127.0.0.1:11");
  EXPECT_EQ(c[0].server_ip[2].ls_id, 32u);
  EXPECT_EQ(c[0].server_ip[0].pad, 5u) << "the past layout keeps pad";
  EXPECT_EQ(c[1].cm_num, 9u);
  EXPECT_EQ(c[0].needReportFault, 1);
  EXPECT_EQ(c[1].needReportFault, 1);

  // A packed answer of exactly 848 bytes is read as packed; pad overwritten; session 0 keeps the flag.
  FakeSlot again[2] = {Slot(0, 3, 1), Slot(0x62, 0, 0)};
  std::string packed = FakeCmaProcess::PackedAnswer(ls, 5, 2, again);
  for (int i = 0; i < 4 && packed.size() != 848u; ++i) {  // a longer master text; its length prefix may grow
    if (packed.size() < 848u) {
      again[1].master.ip += std::string(848 - packed.size(), 'm');
    } else {
      again[1].master.ip.resize(again[1].master.ip.size() - (packed.size() - 848));
    }
    packed = FakeCmaProcess::PackedAnswer(ls, 5, 2, again);
  }
  ASSERT_EQ(packed.size(), 848u);
  Answer(ls, packed);
  ASSERT_TRUE(Await([&] { return Inst(ls).rec.conInfo.cmcInfo[1].cmSession == 0x62u; }));
  s = Inst(ls);
  EXPECT_EQ(s.rec.conInfo.cmcInfo[0].cmSession, 0u);
  EXPECT_EQ(s.rec.conInfo.cmcInfo[0].server_ip[0].pad, 1u) << "the packed layout overwrites pad";
  EXPECT_EQ(s.rec.conInfo.cmcInfo[0].needReportFault, 1) << "a zero session leaves the flag";
  EXPECT_EQ(s.rec.conInfo.cmcInfo[1].cm_num, 0u);
  EXPECT_STREQ(s.rec.conInfo.cmcInfo[1].server_ip[8].ip, "127.0.0.1:17") << "servers past cm_num stay";
  Forget(ls);
}

// NORMAL's fault: FAULT reports once (cloned into the report-fault table), deletes the instance; a
// restart reports with reason 3 and keeps the FAULT entry from reporting again; a stop reports once,
// from the instance itself.
TEST_F(CmAgent, FaultStopAndRestartReports) {
  Server a, b, w;
  ASSERT_TRUE(a.Start(201, 0));
  ASSERT_TRUE(b.Start(202, 0));
  ASSERT_TRUE(w.Start(203, 1));
  const u32 ls = 103;
  FakeSlot slots[2];
  slots[0].session = 0xA0;
  slots[0].servers = {{a.url(), 201, 0}, {b.url(), 202, 0}};
  slots[1].session = 0xB0;
  slots[1].servers = {{w.url(), 203, 1}};
  ToNormal(ls, 1, slots);

  // Stop: one report per server, nothing in the report-fault table, no state change.
  EXPECT_EQ(Stop(ls, 1), CMA_CB_TAKEN);
  ASSERT_TRUE(a.fault->WaitForReports(1) && b.fault->WaitForReports(1) && w.fault->WaitForReports(1));
  EXPECT_FALSE(Inst(ls, true).present);
  EXPECT_EQ(Inst(ls).state, CM_AGENT_STATE_NORMAL);
  auto r = w.fault->Reports()[0];
  EXPECT_EQ(r.ls_id, ls);
  EXPECT_EQ(r.session, 0xB0u);
  EXPECT_EQ(r.reason, 2u);
  EXPECT_EQ(r.dst_eid, nrv_test::FakeCms::Eid(0, 392, 7, 203)) << "pad 1: the worker sub-module";
  EXPECT_EQ(a.fault->Reports()[0].dst_eid, nrv_test::FakeCms::Eid(0, 392, 0, 201));
  EXPECT_EQ(a.fault->Reports()[0].session, 0xA0u);

  // Restart: clone with reason 3, both slots armed; is_restarting set.
  EXPECT_EQ(Restart(ls, 1), CMA_CB_TAKEN);
  ASSERT_TRUE(a.fault->WaitForReports(2) && b.fault->WaitForReports(2) && w.fault->WaitForReports(2));
  EXPECT_EQ(w.fault->Reports()[1].reason, 3u);
  Snap rf = Inst(ls, true);
  ASSERT_TRUE(rf.present);
  EXPECT_EQ(rf.rec.conInfo.cmcInfo[0].fault_type, 3);
  EXPECT_EQ(rf.rec.conInfo.cmcInfo[1].needReportFault, 1);
  EXPECT_EQ(Inst(ls).rec.is_restarting, 1);

  // A fault now: FAULT reports nothing more and deletes the instance (needDelete 1).
  EXPECT_EQ(Fault(ls, 1), CMA_CB_TAKEN);
  ASSERT_TRUE(Await([&] { return !Inst(ls).present; }));
  EXPECT_EQ(Inst(ls, true).rec.conInfo.cmcInfo[0].fault_type, 3) << "no fault clone while restarting";

  // Acknowledgements: another version changes nothing; slot 1's session, then slot 0's.
  Ack(ls, 2, 0xB0);
  EXPECT_EQ(Inst(ls, true).rec.conInfo.cmcInfo[1].needReportFault, 1);
  Ack(ls, 1, 0xB0);
  rf = Inst(ls, true);
  ASSERT_TRUE(rf.present);
  EXPECT_EQ(rf.rec.conInfo.cmcInfo[1].needReportFault, 0);
  EXPECT_EQ(rf.rec.conInfo.cmcInfo[1].cmSession, 0u);
  EXPECT_EQ(rf.rec.conInfo.cmcInfo[0].needReportFault, 1);
  Ack(ls, 1, 0xA0);
  EXPECT_FALSE(Inst(ls, true).present) << "the last armed slot acknowledged";
  const size_t sent = a.fault->Count() + b.fault->Count() + w.fault->Count();
  EXPECT_EQ(sent, 6u) << "stop 3 and restart 3; the fault while restarting sent nothing";

  // A fault without a restart: reported once with reason 1, the instance deleted.
  ToNormal(ls, 2, slots);
  EXPECT_EQ(Fault(ls, 2), CMA_CB_TAKEN);
  ASSERT_TRUE(a.fault->WaitForReports(3) && w.fault->WaitForReports(3));
  EXPECT_EQ(w.fault->Reports()[2].reason, 1u);
  EXPECT_EQ(w.fault->Reports()[2].version, 2u);
  ASSERT_TRUE(Await([&] { return !Inst(ls).present; }));
  Ack(ls, 2, 0xA0);
  Ack(ls, 2, 0xB0);
  EXPECT_FALSE(Inst(ls, true).present);
  Forget(ls);
}

// A restarted process's acknowledgement clears is_restarting even with no report-fault record; an
// acknowledgement with session 0 disarms the slots whose session is 0.
TEST_F(CmAgent, AcknowledgementRules) {
  const u32 ls = 104;
  const FakeSlot slots[2] = {Slot(0x71, 0, 0), Slot(0x72, 0, 0)};
  ToNormal(ls, 1, slots);
  {
    BigLock l;
    cm_agent_instance_ht_find(ls)->is_restarting = 1;
  }
  Ack(ls, 2, 0x71);
  EXPECT_EQ(Inst(ls).rec.is_restarting, 1) << "another version";
  Ack(ls, 1, 0x99);
  EXPECT_EQ(Inst(ls).rec.is_restarting, 0);
  {
    BigLock l;
    cm_agent_instance_ht_data_s *rf = cma_get_clone_rf_inst(cm_agent_instance_ht_find(ls), 1);
    ASSERT_NE(rf, nullptr);
    rf->conInfo.cmcInfo[0].cmSession = 0;
  }
  Ack(ls, 1, 0);
  Snap rf = Inst(ls, true);
  ASSERT_TRUE(rf.present);
  EXPECT_EQ(rf.rec.conInfo.cmcInfo[0].needReportFault, 0);
  EXPECT_EQ(rf.rec.conInfo.cmcInfo[1].needReportFault, 1);
  Forget(ls);
}

// Fan-out of one report: every server of every armed slot, sub-module by pad; a disarmed slot sends
// nothing.
TEST_F(CmAgent, ReportFanOutPerArmedSlot) {
  Server s0[3], s1[2];
  for (u32 j = 0; j < 3; ++j) ASSERT_TRUE(s0[j].Start(210 + j, j == 1 ? 1 : 0));
  for (u32 j = 0; j < 2; ++j) ASSERT_TRUE(s1[j].Start(220 + j, 1));
  cm_agent_instance_ht_data_s rec{};
  rec.conInfo.lsid = 105;
  rec.conInfo.version = 4;
  SetSlot(rec.conInfo.cmcInfo[0], 0xC0, {&s0[0], &s0[1], &s0[2]});
  SetSlot(rec.conInfo.cmcInfo[1], 0xC1, {&s1[0], &s1[1]});
  for (bool slot1_armed : {true, false}) {
    rec.conInfo.cmcInfo[0].needReportFault = 1;
    rec.conInfo.cmcInfo[1].needReportFault = slot1_armed ? 1 : 0;
    {
      BigLock l;
      CM_reportProcessFaultInfo(&rec, 3);
    }
    const size_t round = slot1_armed ? 1 : 2;
    for (Server &s : s0) ASSERT_TRUE(s.fault->WaitForReports(round));
    for (Server &s : s0) {
      const auto r = s.fault->Reports().back();
      EXPECT_EQ(r.session, 0xC0u);
      EXPECT_EQ(r.version, 4u);
      EXPECT_EQ(r.reason, 3u);
      EXPECT_EQ(r.dst_eid, nrv_test::FakeCms::Eid(0, 392, s.pad != 0 ? 7 : 0, s.ls_id));
    }
    if (slot1_armed) {
      for (Server &s : s1) ASSERT_TRUE(s.fault->WaitForReports(1));
      EXPECT_EQ(s1[1].fault->Reports()[0].session, 0xC1u);
    }
  }
  EXPECT_EQ(s1[0].fault->Count() + s1[1].fault->Count(), 2u) << "the disarmed slot's servers heard nothing more";
}

// The resend sweep on the fake clock: one report per second, five times, then given up; with both
// slots armed each slot's report goes out twice per sweep; acknowledged slots stop it.
TEST_F(CmAgent, ResendSweepsOnTheClock) {
  Server s0, s1;
  ASSERT_TRUE(s0.Start(230, 0));
  ASSERT_TRUE(s1.Start(231, 0));
  auto arm = [&](u32 ls, bool both) {
    BigLock l;
    ASSERT_EQ(cm_agent_rf_alloc_new_instance(ls, 1), 0);
    cm_agent_instance_ht_data_s *rf = cm_agent_rf_instance_ht_find(ls);
    SetSlot(rf->conInfo.cmcInfo[0], 0xD0, {&s0});
    SetSlot(rf->conInfo.cmcInfo[1], both ? 0xD1 : 0, {&s1});
    rf->conInfo.cmcInfo[0].needReportFault = 1;
    rf->conInfo.cmcInfo[1].needReportFault = both ? 1 : 0;
    rf->conInfo.cmcInfo[0].fault_type = rf->conInfo.cmcInfo[1].fault_type = 1;
  };
  // Slot 0 alone, never acknowledged: sweeps 1 to 5 send with counts 1 to 5, sweep 6 gives it up.
  arm(106, false);
  for (u32 sweep = 1; sweep <= 5; ++sweep) {
    Step(CMA_RESEND_INTERVAL_US);
    ASSERT_TRUE(s0.fault->WaitForReports(sweep)) << sweep;
    ASSERT_TRUE(Await([&] { return Inst(106, true).rec.conInfo.cmcInfo[0].reportTimes == sweep; }));
  }
  Step(CMA_RESEND_INTERVAL_US);
  ASSERT_TRUE(Await([&] { return !Inst(106, true).present; })) << "given up and removed";
  EXPECT_EQ(s0.fault->Count(), 5u);
  EXPECT_EQ(s1.fault->Count(), 0u) << "a disarmed slot is never sent";

  // Both slots: each sweep sends each slot's report to both slots' servers; acknowledged at once.
  s0.fault->ack = FakeFaultAck::kSession;
  s1.fault->ack = FakeFaultAck::kSession;
  arm(107, true);
  Step(CMA_RESEND_INTERVAL_US);
  ASSERT_TRUE(Await([&] { return !Inst(107, true).present; })) << "acknowledged over the wire";
  // The first report to each server is enough to remove the record: the second may still be on its way.
  ASSERT_TRUE(s0.fault->WaitForReports(5u + 2u) && s1.fault->WaitForReports(2u));
  EXPECT_EQ(s0.fault->Count(), 5u + 2u);
  EXPECT_EQ(s1.fault->Count(), 2u);
  // An acknowledgement of another version changes nothing; a late one still disarms its slot.
  s0.fault->ack = FakeFaultAck::kLate;
  s1.fault->ack = FakeFaultAck::kOtherVersion;
  arm(109, true);
  Step(CMA_RESEND_INTERVAL_US);
  ASSERT_TRUE(s0.fault->WaitForReports(9) && s1.fault->WaitForReports(4));
  EXPECT_EQ(s0.fault->ReleaseLate(), 2u);
  ASSERT_TRUE(Await([&] { return Inst(109, true).rec.conInfo.cmcInfo[0].needReportFault == 0; }));
  EXPECT_EQ(Inst(109, true).rec.conInfo.cmcInfo[1].needReportFault, 1) << "another version";
  s1.fault->ack = FakeFaultAck::kSessionZero;  // disarms only a slot whose session is 0: none here
  Step(CMA_RESEND_INTERVAL_US);
  ASSERT_TRUE(s1.fault->WaitForReports(5));
  EXPECT_EQ(Inst(109, true).rec.conInfo.cmcInfo[1].reportTimes, 2u);
  Forget(109);
  const size_t before = s0.fault->Count() + s1.fault->Count();

  // A record with nothing armed is removed by the next sweep without sending.
  {
    BigLock l;
    ASSERT_EQ(cm_agent_rf_alloc_new_instance(108, 1), 0);
  }
  Step(CMA_RESEND_INTERVAL_US);
  ASSERT_TRUE(Await([&] { return !Inst(108, true).present; }));
  EXPECT_EQ(s0.fault->Count() + s1.fault->Count(), before);
}

// End to end with the fake monitored process over the monitor's socket: polling in GET_SESSION at each
// 500 ms step until a good answer, NORMAL; fault, reports, acknowledgements, record gone; stop; restart
// with reason 3; and a peer outside the allowed uids changes nothing.
TEST_F(CmAgent, EndToEndWithTheFakeProcess) {
  Server a, b, w;
  ASSERT_TRUE(a.Start(241, 0));
  ASSERT_TRUE(b.Start(242, 0));
  ASSERT_TRUE(w.Start(243, 1));
  const u32 ls = 7;
  FakeCmaProcess proc(ls);
  ASSERT_TRUE(Await([&] { return proc.Connected(); }));
  FakeSlot slots[2];
  slots[0].session = 0xE0;
  slots[0].servers = {{a.url(), 241, 0}, {b.url(), 242, 0}};
  slots[0].master = {a.url(), 241, 0};
  slots[1].session = 0xE1;
  slots[1].servers = {{w.url(), 243, 1}};
  slots[1].master = {w.url(), 243, 1};
  proc.SetSlots(slots[0], slots[1]);

  ASSERT_EQ(proc.Register(1), OLM_OK);
  ASSERT_TRUE(proc.WaitForRequests(1));
  // Bad answers, one per 500 ms step: the agent stays in GET_SESSION and asks again each step.
  const FakeAnswer bad[] = {FakeAnswer::kSilent,  FakeAnswer::kGarbage, FakeAnswer::kOtherLsid,
                            FakeAnswer::kOtherVersion, FakeAnswer::kCmNum10, FakeAnswer::kOneEntry};
  size_t asked = 1;
  for (FakeAnswer ans : bad) {
    proc.SetAnswer(ans);
    Step(kPollStep);
    ASSERT_TRUE(proc.WaitForRequests(++asked));
  }
  proc.SetAnswer(FakeAnswer::kPacked);
  Step(kPollStep);
  ASSERT_TRUE(proc.WaitForRequests(++asked));
  ASSERT_TRUE(Await([&] { return InState(ls, CM_AGENT_STATE_NORMAL); }));
  for (const auto &r : proc.Requests()) {
    EXPECT_EQ(r.lsid, ls);
    EXPECT_EQ(r.version, 1u);
    EXPECT_EQ(r.session, 0u);
    EXPECT_EQ(r.state, 1u) << "every request from GET_SESSION";
    EXPECT_EQ(r.cma_version, 1u);
  }
  EXPECT_EQ(Inst(ls).rec.conInfo.cmcInfo[1].server_ip[0].pad, 1u);

  // Fault: both slots' servers get 38 with the slot's session, again at each 1 s sweep (each slot's
  // report twice while both are pending), and nothing once they acknowledge.
  ASSERT_EQ(proc.Report(OLM_CHAIN_FAULT, 1), OLM_OK);
  ASSERT_TRUE(a.fault->WaitForReports(1) && b.fault->WaitForReports(1) && w.fault->WaitForReports(1));
  EXPECT_EQ(a.fault->Reports()[0].session, 0xE0u);
  EXPECT_EQ(w.fault->Reports()[0].session, 0xE1u);
  EXPECT_EQ(w.fault->Reports()[0].reason, 1u);
  ASSERT_TRUE(Await([&] { return !Inst(ls).present; })) << "the instance goes, its report stays";
  Step(CMA_RESEND_INTERVAL_US);
  ASSERT_TRUE(a.fault->WaitForReports(3) && b.fault->WaitForReports(3) && w.fault->WaitForReports(3));
  EXPECT_EQ(Inst(ls, true).rec.conInfo.cmcInfo[1].reportTimes, 1u);
  EXPECT_EQ(w.fault->Reports()[2].session, 0xE1u);
  a.fault->ack = b.fault->ack = w.fault->ack = FakeFaultAck::kSession;
  Step(CMA_RESEND_INTERVAL_US);
  ASSERT_TRUE(a.fault->WaitForReports(5) && b.fault->WaitForReports(5) && w.fault->WaitForReports(5));
  ASSERT_TRUE(Await([&] { return !Inst(ls, true).present; })) << "acknowledged: the record goes";
  Step(CMA_RESEND_INTERVAL_US);  // a sweep: nothing left to send

  // A new incarnation answers at once; stop reports once per server, nothing resent.
  ASSERT_EQ(proc.Register(2), OLM_OK);
  ASSERT_TRUE(Await([&] { return InState(ls, CM_AGENT_STATE_NORMAL); }));
  ASSERT_EQ(proc.Report(OLM_CHAIN_STOP, 2), OLM_OK);
  ASSERT_TRUE(a.fault->WaitForReports(6) && b.fault->WaitForReports(6) && w.fault->WaitForReports(6));
  EXPECT_EQ(w.fault->Reports()[5].reason, 2u);
  EXPECT_FALSE(Inst(ls, true).present);

  // Restart: reason 3 from the clone; acknowledged, is_restarting cleared.
  ASSERT_EQ(proc.Report(OLM_CHAIN_RESTART, 2), OLM_OK);
  ASSERT_TRUE(a.fault->WaitForReports(7) && b.fault->WaitForReports(7) && w.fault->WaitForReports(7));
  EXPECT_EQ(a.fault->Reports()[6].reason, 3u);
  EXPECT_EQ(a.fault->Reports()[6].version, 2u);
  ASSERT_TRUE(Await([&] { return !Inst(ls, true).present && Inst(ls).rec.is_restarting == 0; }));
  Step(CMA_RESEND_INTERVAL_US);
  EXPECT_EQ(a.fault->Count() + b.fault->Count() + w.fault->Count(), 21u)
      << "per server: the fault 1 + 2 + 2, the stop 1, the restart 1";

  // A new incarnation that knows only slot 0's session: NORMAL, asking again with state 2 at each
  // 500 ms step until both slots have one, then quiet.
  ASSERT_EQ(proc.Report(OLM_CHAIN_UNREGISTER, 2), OLM_OK);
  ASSERT_TRUE(Await([&] { return !Inst(ls).present; }));
  FakeSlot half = slots[1];
  half.session = 0;
  proc.SetSlots(slots[0], half);
  ASSERT_EQ(proc.Register(3), OLM_OK);
  ASSERT_TRUE(Await([&] { return InState(ls, CM_AGENT_STATE_NORMAL); }));
  ASSERT_TRUE(Await([&] {
    const auto r = proc.Requests();
    return !r.empty() && r.back().state == 2 && r.back().version == 3;
  })) << "the NORMAL entry asks at once";
  for (int step = 0; step < 2; ++step) {
    asked = proc.RequestCount();
    Step(kPollStep);
    ASSERT_TRUE(proc.WaitForRequests(asked + 1));
    EXPECT_EQ(proc.Requests().back().state, 2u);
    EXPECT_EQ(proc.Requests().back().version, 3u);
  }
  proc.SetSlots(slots[0], slots[1]);
  asked = proc.RequestCount();
  Step(kPollStep);
  ASSERT_TRUE(proc.WaitForRequests(asked + 1));
  ASSERT_TRUE(Await([&] { return Inst(ls).rec.conInfo.cmcInfo[1].cmSession == 0xE1u; }));
  asked = proc.RequestCount();
  Step(kPollStep);
  Step(kPollStep);
  EXPECT_EQ(proc.RequestCount(), asked) << "both slots known: no more requests";

  // Unregistered, then a peer the uid check refuses cannot make the agent act.
  ASSERT_EQ(proc.Report(OLM_CHAIN_UNREGISTER, 3), OLM_OK);
  ASSERT_TRUE(Await([&] { return !Inst(ls).present; }));
  const uint32_t other = geteuid() == 4242 ? 4243 : 4242;
  olm_server_set_allowed_uids(&other, 1);
  const unsigned refused = olm_server_refused_peers();
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = World::get().root + OLM_MSG_SOCKET;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  const uint32_t version = 1;
  const std::string frames = olm::FrameEncode(olm::kFrameHello, 8, 0, nullptr, 0) +
                             olm::FrameEncode(olm::kFrameRegister, 8, 0, &version, sizeof version);
  (void)send(fd, frames.data(), frames.size(), MSG_NOSIGNAL);  // the peer may be closed already
  ASSERT_TRUE(Await([&] { return olm_server_refused_peers() > refused; }));
  close(fd);
  olm_server_set_allowed_uids(nullptr, 0);
  EXPECT_FALSE(Inst(8).present);
}

}  // namespace

// The agent has no stop: its threads run to the end of the process. After the cases the monitor's
// library is stopped (its threads would end the process when their owners are destroyed), the leak
// check runs, and the process ends without running destructors under those threads.
extern "C" void __lsan_do_leak_check(void) __attribute__((weak));
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  olm_msg_stop();
  if (!cma_test::World::get().root.empty()) std::filesystem::remove_all(cma_test::World::get().root);
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  fflush(nullptr);
  _exit(rc);
}
