#include "proc_alarm/proc_alarm.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "client_pool/channel_test_support.h"
#include "devmon/devmon.h"
#include "fml/fml.h"
#include "handlers/agent_cluster_check.h"
#include "net/net_test_support.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "supervision/process_monitor.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_list.h"
#include "utility/oru_timer.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;
using namespace chan_test;

constexpr uint32_t kMdcNid = 7;
constexpr const char *kAlarmManager = "10.0.0.1";

// An answer body of result code `code` announcing `count` alarms and carrying `carried` of them.
std::string AlarmList(uint32_t count, uint32_t carried, int32_t code = DA_ERR_REC_TIMEOUT, int64_t first_id = 100) {
  std::string body(16 + 716ull * carried, '\0');
  memcpy(body.data(), &code, 4);
  memcpy(body.data() + 12, &count, 4);
  for (uint32_t i = 0; i < carried; ++i) {
    alarm_entry_t a{};
    a.i_internal_id = first_id + i;
    a.i_alarm_level = 2;
    memset(a.sv_moc, 'm', sizeof a.sv_moc);  // full field, no terminator
    snprintf(a.sv_resourceID, sizeof a.sv_resourceID, "res%u", i);
    memcpy(body.data() + 16 + 716ull * i, &a, sizeof a);
  }
  return body;
}

// The timer service, and with it the channel's time-out scan, runs on this clock, which moves only
// when a case steps it: an answer the case waits for is never overtaken by its query's time-out,
// however slowly a loaded machine serves the fakes.
std::atomic<nrv_s64> g_timer_now{1'000'000'000};
nrv_s64 TimerNow() { return g_timer_now.load(); }

// Steps the timer clock one tick at a time, each step once the tick thread has counted the last,
// until done() holds; false when it still does not after `limit` ticks.
template <class Pred>
bool StepTimerUntil(Pred done, int limit = 100) {
  for (int i = 0; i < limit && !done(); ++i) {
    const nrv_u64 before = agent_nrv_timer_get_ticks();
    g_timer_now += 1000 * static_cast<nrv_s64>(agent_nrv_timer_get_precision());
    if (!Eventually([&] { return agent_nrv_timer_get_ticks() > before || done(); })) return false;
  }
  return done();
}

StorageReply Raw(const std::string &body) {
  StorageReply r;
  r.raw = true;
  r.body = body;
  return r;
}

struct Record {
  int32_t status;
  uint32_t alarm_num;
  std::string name, para;
};

class AlarmCollection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    // Before the timer's thread starts, so that it reads no other clock.
    static const bool clock_set = (agent_nrv_timer_TEST_set_clock(TimerNow), true);
    ASSERT_TRUE(clock_set);
    StartChannelOnce();
    TEST_net_reset_agent_node_ids();
    free_vbs_op_info();
    process_monitor_lists_reset();
    devmon_osd_info_clear();
    ASSERT_EQ(set_alarm_fetch_manager_ip("", 64), 0);
  }
  void TearDown() override {
    EXPECT_TRUE(StepTimerUntil([] { return async_ev_pending_count() == 0; }));
    EXPECT_TRUE(Eventually(NodeIdsAllFree));
    free_vbs_op_info();
    process_monitor_lists_reset();
    devmon_osd_info_clear();
  }

  // VBSs of the alarm manager on the fakes' ports; statuses as given (0 runs).
  void VbsTable(const std::vector<std::pair<const FakeStorage *, uint8_t>> &vbss) {
    std::string url;
    for (size_t i = 0; i < vbss.size(); ++i) {
      if (i) url += ",";
      url += std::to_string(40 + i) + ":" + std::to_string(vbss[i].first->port());
    }
    root_.VbsSerialConf("1", url);
    root_.Write("/opt/norvane/vbs/conf/vbs_cluster_info",
                std::string("[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=") + kAlarmManager + "\n");
    ASSERT_EQ(InitUvoVbs(), 0);
    ASSERT_NE(g_vbs_op_info.head, nullptr);
    for (size_t i = 0; i < vbss.size(); ++i) g_vbs_op_info.head->vbs_sock_info[i].vbs_status = vbss[i].second;
  }
  static void MonitoredOsd(const char *esn, int status) {
    auto *node = new process_node_s{};
    snprintf(node->process.name, sizeof node->process.name, "OSD");
    snprintf(node->process.para, sizeof node->process.para, "%s", esn);
    node->process.status = status;
    list_init_head(&node->head);
    ASSERT_EQ(add_process_to_process_monitor("OSD", node), 0);
  }
  static void OsdAddress(const char *esn, int port) {
    osd_ip_info_v42 info{};
    snprintf(info.esn, sizeof info.esn, "%s", esn);
    snprintf(info.ip, sizeof info.ip, "127.0.0.1");
    info.nid = 0x33000001;
    info.port = static_cast<nrv_u32>(port);
    add_osd_info_to_list(info);
  }

  // Runs one gathering row on a fresh collection and waits, as the cycle does, for every query: for
  // the answers of all but the `silent` ones with the timer clock standing, then for the time-outs
  // of those while it is stepped.
  static std::vector<Record> Gather(get_alarm_func fn, const char *name, int *ret, const char *mgr = kAlarmManager,
                                    int silent = 0) {
    auto *all = static_cast<all_process_alarm_t *>(calloc(1, sizeof(all_process_alarm_t)));
    *ret = fn(name, 3, 0x77, all, mgr);
    auto unanswered = [all] {
      return __atomic_load_n(&all->send_process_num, __ATOMIC_ACQUIRE) -
             __atomic_load_n(&all->recv_process_num, __ATOMIC_ACQUIRE);
    };
    EXPECT_TRUE(Eventually([&] { return unanswered() <= silent; }));
    EXPECT_TRUE(StepTimerUntil([&] { return unanswered() == 0; }));
    std::vector<Record> out;
    for (uint16_t i = 0; i < std::min<uint16_t>(all->alarm_index, ALARM_COLLECT_SLOTS); ++i) {
      process_alarm_info_t *r = all->process_alarms[i];
      out.push_back({r->status, r->alarm_num, r->process_name, r->process_para});
      free(r);
    }
    free(all);
    return out;
  }

  std::vector<std::string> Journal() const {
    std::ifstream in(root_.root().path() + FML_ALARM_JOURNAL);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  net_test::NetRoot root_;
};

// The MDC's answer decides the record: a list of exactly 16 + 716 x n bytes gives n alarms, another
// code a bare record, a wrong length or silence none; no MDC configured asks nothing.
TEST_F(AlarmCollection, MdcAnswersGiveOneRecordOrNone) {
  FakeStorage mdc;
  ASSERT_TRUE(mdc.ok());
  struct Case {
    const char *what;
    StorageReply reply;
    bool configured;
    size_t records;
    int32_t status;
    uint32_t alarms;
  };
  StorageReply silent;
  silent.mode = StorageReply::Mode::kNever;
  std::string short_body = AlarmList(2, 2);
  short_body.pop_back();
  const Case cases[] = {
      {"list of two", Raw(AlarmList(2, 2)), true, 1, DA_ERR_REC_TIMEOUT, 2},
      {"empty list", Raw(AlarmList(0, 0)), true, 1, DA_ERR_REC_TIMEOUT, 0},
      {"other code", Reply(StorageReply::Mode::kAnswer, 7), true, 1, 7, 0},
      {"one byte short", Raw(short_body), true, 0, 0, 0},
      {"count beyond the body", Raw(AlarmList(3, 2)), true, 0, 0, 0},
      {"15 bytes", Raw(AlarmList(0, 0).substr(0, 15)), true, 0, 0, 0},
      {"silent", silent, true, 0, 0, 0},
      {"no MDC on the node", Raw(AlarmList(1, 1)), false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.configured) {
      root_.MdcConf(1, kMdcNid, mdc.port());
    } else {
      ::unlink((root_.root().path() + "/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg").c_str());
    }
    mdc.SetReply(c.reply);
    size_t before = mdc.Requests().size();
    int ret = -1;
    const bool silent_mdc = c.configured && c.reply.mode == StorageReply::Mode::kNever;
    std::vector<Record> recs = Gather(get_service_alarm_info, "MDC", &ret, kAlarmManager, silent_mdc ? 1 : 0);
    EXPECT_EQ(ret, 0);
    ASSERT_EQ(recs.size(), c.records);
    EXPECT_EQ(mdc.Requests().size() - before, c.configured ? 1u : 0u);
    if (c.records == 0) continue;
    EXPECT_EQ(recs[0].status, c.status);
    EXPECT_EQ(recs[0].alarm_num, c.alarms);
    EXPECT_EQ(recs[0].name, "MDC");
    EXPECT_EQ(recs[0].para, std::to_string(kMdcNid));
    const nrv_test::StorageMessage q = mdc.Requests().back();
    const uint32_t cmd = q.head.cmd_type;
    EXPECT_EQ(cmd, 0x77u);
    EXPECT_EQ(q.body, std::string(64, '\0'));  // the 162-byte query: head and 64 zero bytes
  }
}

// Every VBS of the manager the heartbeat gave: a running one is asked, an abnormal one gives 500022
// without a query, a silent one no record; an empty or unknown manager asks none.
TEST_F(AlarmCollection, VbsTableOfTheAlarmManager) {
  FakeStorage answering, abnormal, silent;
  ASSERT_TRUE(answering.ok() && abnormal.ok() && silent.ok());
  answering.SetReply(Raw(AlarmList(1, 1)));
  StorageReply never;
  never.mode = StorageReply::Mode::kNever;
  silent.SetReply(never);
  VbsTable({{&answering, 0}, {&abnormal, 1}, {&silent, 0}});
  for (const char *mgr : {"", "10.9.9.9"}) {
    SCOPED_TRACE(mgr);
    int ret = -1;
    EXPECT_TRUE(Gather(get_vbs_alarm_info, "VBS", &ret, mgr).empty());
    EXPECT_EQ(ret, 0);
  }
  EXPECT_EQ(answering.Requests().size(), 0u);
  int ret = -1;
  std::vector<Record> recs = Gather(get_vbs_alarm_info, "VBS", &ret, kAlarmManager, 1);
  EXPECT_EQ(ret, 0);
  ASSERT_EQ(recs.size(), 2u);
  // The abnormal VBS's record is appended at once; the answer arrives later.
  EXPECT_EQ(recs[0].status, DA_ERR_VBS_STATUS_ABNORMAL);
  EXPECT_EQ(recs[0].para, "41");
  EXPECT_EQ(recs[1].status, DA_ERR_REC_TIMEOUT);
  EXPECT_EQ(recs[1].alarm_num, 1u);
  EXPECT_EQ(recs[1].para, "40");
  EXPECT_EQ(abnormal.Requests().size(), 0u);
  EXPECT_EQ(silent.Requests().size(), 1u);
}

// OSD address records are asked only for a running OSD of the same serial (a stopped twin is passed
// over), a slow answer too; one unmatched for three cycles leaves the list; an unreachable OSD gives an
// error record.
TEST_F(AlarmCollection, OsdAddressRecordsFollowTheMonitoredOsds) {
  FakeStorage osd, gone;
  ASSERT_TRUE(osd.ok() && gone.ok());
  MonitoredOsd("ESN_A", 1);  // same serial, stopped: passed over
  MonitoredOsd("ESN_A", 0);
  MonitoredOsd("ESN_B", 1);
  OsdAddress("ESN_A", osd.port());
  OsdAddress("ESN_B", gone.port());
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE(cycle);
    StorageReply r = Reply(StorageReply::Mode::kAnswer, 9);
    // Answered later than its query's three ticks in wall time: only the case's clock times a query out.
    r.delay_ms = cycle == 2 ? 400 : 0;
    osd.SetReply(r);
    int ret = -1;
    std::vector<Record> recs = Gather(get_osd_alarm_info, "OSD", &ret);
    EXPECT_EQ(ret, 0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].status, 9);
    EXPECT_EQ(recs[0].para, "ESN_A");
    EXPECT_EQ(devmon_osd_info_snapshot().size(), cycle < 3 ? 2u : 1u);
  }
  EXPECT_EQ(osd.Requests().size(), 3u);
  EXPECT_EQ(gone.Requests().size(), 0u);
  EXPECT_EQ(devmon_osd_info_snapshot()[0].check_cnt, 0u);

  // ESN_B runs now, but nobody listens at its address: a port held, never listened on (a fake's port let
  // go could be another program's fake meanwhile, which would answer).
  NrvRefusedPort down;
  ASSERT_GT(down.port(), 0);
  process_monitor_lists_reset();
  MonitoredOsd("ESN_B", 0);
  OsdAddress("ESN_B", down.port());
  int ret = -1;
  std::vector<Record> recs = Gather(get_osd_alarm_info, "OSD", &ret);
  EXPECT_EQ(ret, 0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].status, DA_ERR_NET_CONNECT);
  EXPECT_EQ(recs[0].name, "OSD");
  EXPECT_EQ(recs[0].para, "ESN_B");
}

// Appends past the last slot free their record instead of writing beyond the collection.
TEST_F(AlarmCollection, AppendPastTheLastSlotIsDropped) {
  auto *all = static_cast<all_process_alarm_t *>(calloc(1, sizeof(all_process_alarm_t)));
  for (int i = 0; i < ALARM_COLLECT_SLOTS; ++i) ASSERT_EQ(append_alarm_error_record(all, 1, "X", ""), 0);
  EXPECT_EQ(append_alarm_error_record(all, 1, "X", "1001st"), 1);
  for (int i = 0; i < ALARM_COLLECT_SLOTS; ++i) free(all->process_alarms[i]);
  free(all);
}

// A whole cycle: the MDC's, VBS's and OSD's alarms each reach the journal once, a silent VBS only
// delays the cycle by its time-out, and texts stop at their field's end.
TEST_F(AlarmCollection, CycleSendsEachAlarmOnce) {
  FakeStorage mdc, vbs, silent, osd;
  ASSERT_TRUE(mdc.ok() && vbs.ok() && silent.ok() && osd.ok());
  root_.MdcConf(1, kMdcNid, mdc.port());
  mdc.SetReply(Raw(AlarmList(2, 2, DA_ERR_REC_TIMEOUT, 100)));
  vbs.SetReply(Raw(AlarmList(1, 1, DA_ERR_REC_TIMEOUT, 200)));
  StorageReply never;
  never.mode = StorageReply::Mode::kNever;
  silent.SetReply(never);
  osd.SetReply(Raw(AlarmList(1, 1, DA_ERR_REC_TIMEOUT, 300)));
  VbsTable({{&vbs, 0}, {&silent, 0}});
  MonitoredOsd("ESN_A", 0);
  OsdAddress("ESN_A", osd.port());
  ASSERT_EQ(set_alarm_fetch_manager_ip(kAlarmManager, 64), 0);
  struct CycleRun {
    std::atomic<bool> done{false};
    int ret = -1;
  };
  auto run = std::make_shared<CycleRun>();
  std::thread cycle([run] {
    run->ret = agent_alarm_collect_cycle();
    run->done = true;
  });
  // The clock moves only once the three answers are handled (their connections closed by the agent).
  for (const FakeStorage *answering : {&mdc, &vbs, &osd}) {
    EXPECT_TRUE(answering->WaitForClosed(1, std::chrono::milliseconds(20000)));
  }
  if (!StepTimerUntil([&] { return run->done.load(); })) {
    cycle.detach();
    FAIL() << "the cycle did not end on the silent VBS's time-out";
  }
  cycle.join();
  ASSERT_EQ(run->ret, 0);
  std::vector<std::string> lines = Journal();
  for (int id : {100, 101, 200, 300}) {
    SCOPED_TRACE(id);
    char want[32];
    snprintf(want, sizeof want, "(%d) ", id);
    size_t seen = 0;
    for (const std::string &l : lines) seen += l.find(want) != std::string::npos;
    EXPECT_EQ(seen, 1u);
  }
  EXPECT_EQ(lines.size(), 4u);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("moc=\"" + std::string(128, 'm') + "\""), std::string::npos);
  EXPECT_EQ(silent.Requests().size(), 1u);
}

}  // namespace
