// Alarms: normalisation and location text per alarm id, the pending queue and its scans on a recording
// sink, and the answer to debug sub-command 1.
#include "om/nrv_om_alarm.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "core/nrv_timer.h"
#include "mem/nrv_mem_adapter.h"
#include "om/nrv_om_loop.h"
#include "om/nrv_om_debug_test_support.h"
#include "utility/oru_list.h"

namespace {

using namespace nrv_frm;

nrv_alarm_info_t full_request(nrv_int id) {
  nrv_alarm_info_t a{};
  a.internal_id = id;
  a.alarm_type = 1;
  a.alarm_level = 2;
  alarm_loc_info_t &l = a.location_info;
  l.vbs_id = 11;
  l.padding2 = 99;
  inet_pton(AF_INET, "10.1.2.3", &l.server_ip);
  l.nvdimm_part_id = 4;
  l.cluster_id = 6;
  l.slot_id = 21;
  l.osd_id[0] = 1;
  l.osd_id[1] = 2;
  l.osd_id[2] = 3;
  l.osd_id[3] = 4;
  strcpy(reinterpret_cast<char *>(l.locate_vol_name), "volume-local");
  strcpy(reinterpret_cast<char *>(l.remote_vol_name), "volume-remote");
  strcpy(l.ns_name, "ns1");
  l.vfs_id = 31;
  l.pool_id = 12;
  strcpy(l.esn, "ESN0001");
  l.kvs_id = 41;
  l.az_id = 3;
  a.alarm_cause = 7;
  a.dt_time = 1700000000;
  strcpy(a.additional_info, "disk slow");
  return a;
}

std::string location_text(nrv_alarm_info_t a) {
  nrv_alarm_map_entry_t e{};
  if (om_fml_alarm_entry_fill(&a, &e) != 0) return "<fill failed>";
  char text[512];
  const nrv_int rc = om_fml_alarm_loc_to_str(e.key, text);
  free_entry_key(e.key);
  return rc == 0 ? text : "<refused>";
}

class Alarm : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.fresh();
    nrv_node_set_node_type(2);  // a VBS: its heap blocks come from the pools
    nrv_node_set_current_nid(0x10002);
    // The timer service's tables come from the heap (freed below); its expiry segments, like answer
    // bodies, are units of the pools.
    static const nrv_module_mem_hook_t heap = {
        [](nrv_u8 mid, nrv_u32 n) { return __nrv_mem_alloc(mid, n, 1, "test", 0); },
        [](nrv_u8, nrv_u32 n) { return calloc(1, n); }, [](void *unit) { __nrv_mem_free(unit, "test", 0); }};
    nrv_frm_set_module_mem_hook(&heap);
    g_timer_m_confs_single = {0, 4, 100};
    ASSERT_EQ(0, nrv_timer_initialize());
    om_fml_reset();
    om_fml_set_sink(&Alarm::record);
    records().clear();
    sink_result() = 0;
  }
  void TearDown() override {
    om_fml_reset();
    om_fml_set_sink(nullptr);
    free(g_timer_matrixs_single);
    free(g_timer_actives_single);
    free(g_timer_maps_single);
    nrv_g_timer_init();  // no table left behind for later cases
    nrv_frm_set_module_mem_hook(nullptr);
  }
  static std::vector<FML_ALARM_STRU> &records() {
    static std::vector<FML_ALARM_STRU> r;
    return r;
  }
  static nrv_int &sink_result() {
    static nrv_int r = 0;
    return r;
  }
  static nrv_int record(FML_ALARM_STRU *rec) {
    records().push_back(*rec);
    return sink_result();
  }
  // Pending alarms of id 1001 in slots first..first+n-1.
  void raise_slots(int first, int n) {
    for (int i = 0; i < n; ++i) {
      nrv_alarm_info_t a = full_request(1001);
      a.location_info.slot_id = static_cast<nrv_u16>(first + i);
      ASSERT_EQ(0, nrv_om_send_alarm(&a));
    }
  }
  void scan() { om_fml_scan_alarm_msg(&g_om_fml_alarms_single); }

  nrv_debug_test::Wire wire_;  // lays the pools the unit allocates from
  nrv_mem_test::MemLog log_;
};

TEST_F(Alarm, NormalisationKeepsTheIdsPartsAndTextFollowsItsRule) {
  struct norm_case {
    nrv_int id;
    const char *text;  // "<refused>" when normalisation refuses
  } cases[] = {
      {1001, "10.1.2.3;21"},
      {1016, "10.1.2.3;21;12"},
      {1455, "10.1.2.3;ESN0001"},
      {1055, "10.1.2.3"},
      {1003, "12"},
      {1041, ""},
      {1007, "11"},
      {1010, "10.1.2.3;4"},
      {1012, "6;1;2;3;4"},
      {1025, "volume-local;volume-remote"},
      {1027, "volume-local;volume-remote"},
      {1030, "10.1.2.3;12"},
      {1032, "31"},
      {1600, "10.1.2.3;ns1"},
      {1060, "41"},
      {1040, "10.1.2.3;12"},
      {1920, "3;12"},
      {1021, "<refused>"},
      {1031, "<refused>"},
      {1002, "<refused>"},
  };
  for (const norm_case &c : cases) {
    SCOPED_TRACE(c.id);
    nrv_alarm_info_t src = full_request(c.id), dst;
    const nrv_alarm_info_t before = src;
    const nrv_s32 rc = om_fml_refillin_alarm_info(&dst, &src);
    EXPECT_EQ(0, memcmp(&before, &src, sizeof(src)));
    if (strcmp(c.text, "<refused>") == 0) {
      EXPECT_EQ(-1, rc);
      continue;
    }
    ASSERT_EQ(0, rc);
    EXPECT_EQ(c.text, location_text(dst));
    // Never reset.
    EXPECT_EQ(12u, dst.location_info.pool_id);
    EXPECT_EQ(41u, dst.location_info.kvs_id);
    EXPECT_EQ(99u, dst.location_info.padding2);
    EXPECT_STREQ("ESN0001", dst.location_info.esn);
  }
  log_.fresh();
  log_.clear();
  nrv_alarm_info_t src = full_request(1021), dst;
  EXPECT_EQ(-1, om_fml_refillin_alarm_info(&dst, &src));
  EXPECT_EQ(1u, log_.count("Input error: internal_id = 1021."));
}

TEST_F(Alarm, Id1001KeepsOnlyItsPartsAnd1012WantsAscendingOsds) {
  nrv_alarm_info_t src = full_request(1001), dst;
  ASSERT_EQ(0, om_fml_refillin_alarm_info(&dst, &src));
  const alarm_loc_info_t &l = dst.location_info;
  EXPECT_EQ(0xFFFFu, l.vbs_id);
  EXPECT_EQ(0xFFu, l.nvdimm_part_id);
  EXPECT_EQ(0xFFu, l.cluster_id);
  EXPECT_EQ(0xFFFFFFFFu, l.osd_id[2]);
  EXPECT_EQ(0, l.locate_vol_name[0]);
  EXPECT_STREQ("ns1", l.ns_name);
  EXPECT_EQ(31u, l.vfs_id);
  EXPECT_EQ(21u, l.slot_id);

  src = full_request(1012);
  const nrv_u32 descending[4] = {5, 3, 7, 8};
  memcpy(src.location_info.osd_id, descending, sizeof(descending));
  log_.fresh();
  EXPECT_EQ(-1, om_fml_refillin_alarm_info(&dst, &src));
  EXPECT_EQ(1u, log_.count("Input error: osd_id[0]=5 > osd_id[1]=3"));
  const nrv_u32 trailing[4] = {7, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  memcpy(src.location_info.osd_id, trailing, sizeof(trailing));
  ASSERT_EQ(0, om_fml_refillin_alarm_info(&dst, &src));
  EXPECT_EQ("6;7;4294967295;4294967295;4294967295", location_text(dst));
}

TEST_F(Alarm, LongVolumeNameOf1621IsCutTo30) {
  nrv_alarm_info_t src = full_request(1621), dst;
  memset(src.location_info.locate_vol_name, 0, sizeof(src.location_info.locate_vol_name));
  memset(src.location_info.locate_vol_name, 'v', 40);
  ASSERT_EQ(0, om_fml_refillin_alarm_info(&dst, &src));
  EXPECT_EQ("10.1.2.3;" + std::string(30, 'v'), location_text(dst));
}

TEST_F(Alarm, BeforeInitEachAlarmGoesStraightToTheSink) {
  nrv_alarm_info_t a = full_request(1001);
  EXPECT_EQ(0, nrv_om_send_alarm(&a));
  ASSERT_EQ(1u, records().size());
  EXPECT_EQ(0u, g_om_fml_alarms_single.nrv_fml_node_num);
  sink_result() = 5;
  EXPECT_EQ(5, nrv_om_send_alarm(&a));
}

struct raise_result {
  const char *name;
  void (*change)(nrv_alarm_info_t *);
  nrv_int second;
};

TEST_F(Alarm, IdentityLeavesOutSerialNameSpaceZoneCauseTimeAndText) {
  ASSERT_EQ(0, om_fml_init());
  const raise_result cases[] = {
      {"esn", [](nrv_alarm_info_t *a) { strcpy(a->location_info.esn, "OTHER"); }, 2},
      {"ns_name", [](nrv_alarm_info_t *a) { strcpy(a->location_info.ns_name, "ns2"); }, 2},
      {"az_id", [](nrv_alarm_info_t *a) { a->location_info.az_id = 9; }, 2},
      {"cause", [](nrv_alarm_info_t *a) { a->alarm_cause = 99; }, 2},
      {"time", [](nrv_alarm_info_t *a) { a->dt_time = 5; }, 2},
      {"text", [](nrv_alarm_info_t *a) { strcpy(a->additional_info, "other"); }, 2},
      {"cluster, reset for 1001", [](nrv_alarm_info_t *a) { a->location_info.cluster_id = 1; }, 2},
      {"slot", [](nrv_alarm_info_t *a) { a->location_info.slot_id = 22; }, 0},
      {"level", [](nrv_alarm_info_t *a) { a->alarm_level = 3; }, 0},
  };
  for (const raise_result &c : cases) {
    SCOPED_TRACE(c.name);
    nrv_alarm_info_t a = full_request(1001);
    ASSERT_EQ(0, nrv_om_send_alarm(&a));
    c.change(&a);
    EXPECT_EQ(c.second, nrv_om_send_alarm(&a));
    g_om_fml_alarms_single.nrv_fml_exit_flag = 1;
    scan();
    g_om_fml_alarms_single.nrv_fml_exit_flag = 0;
    EXPECT_EQ(0u, g_om_fml_alarms_single.nrv_fml_node_num);
  }
  // Once handed over, the same identity can be raised again.
  nrv_alarm_info_t a = full_request(1001);
  EXPECT_EQ(0, nrv_om_send_alarm(&a));
}

TEST_F(Alarm, ScansHandOverTwentyInQueueOrderAndAllOnExit) {
  ASSERT_EQ(0, om_fml_init());
  struct scan_case {
    const char *name;
    int queued;
    bool exit;
    std::vector<int> per_scan;  // records handed over by successive scans
    std::vector<size_t> warnings;
  } cases[] = {
      {"25: twenty, then five", 25, false, {20, 5}, {1, 0}},
      {"exactly 20 still warns", 20, false, {20, 0}, {1, 0}},
      {"on exit all 25, no warning", 25, true, {25}, {0}},
  };
  for (const scan_case &c : cases) {
    SCOPED_TRACE(c.name);
    records().clear();
    raise_slots(100, c.queued);
    g_om_fml_alarms_single.nrv_fml_exit_flag = c.exit ? 1 : 0;
    int slot = 100;
    for (size_t s = 0; s < c.per_scan.size(); ++s) {
      log_.clear();
      records().clear();
      scan();
      ASSERT_EQ(static_cast<size_t>(c.per_scan[s]), records().size());
      for (const FML_ALARM_STRU &r : records()) {
        EXPECT_EQ("10.1.2.3;" + std::to_string(slot++), std::string(r.sv_location_info));
      }
      EXPECT_EQ(c.warnings[s], log_.count("while_loop break for reach 20 times"));
    }
    EXPECT_EQ(0u, g_om_fml_alarms_single.nrv_fml_node_num);
    g_om_fml_alarms_single.nrv_fml_exit_flag = 0;
  }
}

// The unit's 2,000 ms timer brings the scan to the OM loop's thread.
TEST_F(Alarm, TheTimerRunsTheScanOnTheOmLoop) {
  ASSERT_EQ(0, nrv_om_msg_queue_init());
  nrv_message_set_module_entry(NRV_MID_OM, om_m_msg_handler);
  ASSERT_EQ(0, om_fml_init());
  raise_slots(1, 2);
  tick_trig(NRV_ALARM_SCAN_PERIOD_MS / 100);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (records().size() < 2 && std::chrono::steady_clock::now() < limit) nrv_om_run_once();
  EXPECT_EQ(2u, records().size());
  EXPECT_EQ(0u, g_om_fml_alarms_single.nrv_fml_node_num);
  nrv_message_set_module_entry(NRV_MID_OM, nullptr);
}

TEST_F(Alarm, RecordCarriesTheAlarmAndTheNodeTypesResource) {
  ASSERT_EQ(0, om_fml_init());
  struct res_case {
    nrv_u8 node_type;
    const char *res;
  } cases[] = {{0, "KL_MDC"}, {1, "KL_OSD"}, {2, "KL_VBS"}, {3, "KL_VFS"}, {14, "KL_PLOGCLIENT"}, {12, ""}};
  for (const res_case &c : cases) {
    SCOPED_TRACE(c.node_type);
    nrv_node_set_node_type(c.node_type);
    records().clear();
    nrv_alarm_info_t a = full_request(1920);
    ASSERT_EQ(0, nrv_om_send_alarm(&a));
    scan();
    ASSERT_EQ(1u, records().size());
    const FML_ALARM_STRU &r = records()[0];
    EXPECT_STREQ(c.res, r.sv_resourceID);
    EXPECT_STREQ("StorageCluster", r.sv_moc);
    EXPECT_STREQ("3;12", r.sv_location_info);
    EXPECT_STREQ("disk slow", r.sv_additional_info);
    EXPECT_EQ(1920, r.i_internal_id);
    EXPECT_EQ(7, r.i_alarm_cause);
    EXPECT_EQ(1700000000, r.i_dt_time);
  }
}

TEST_F(Alarm, FailedHandOverIsRetriedFirstAndDroppedOnExit) {
  ASSERT_EQ(0, om_fml_init());
  raise_slots(1, 3);
  sink_result() = 1;
  scan();
  EXPECT_EQ(1u, records().size());
  EXPECT_EQ(3u, g_om_fml_alarms_single.nrv_fml_node_num);
  sink_result() = 0;
  records().clear();
  scan();
  ASSERT_EQ(3u, records().size());
  EXPECT_STREQ("10.1.2.3;1", records()[0].sv_location_info);
  // On exit a refused record is dropped from the queue; it stays counted.
  raise_slots(10, 2);
  sink_result() = 1;
  g_om_fml_alarms_single.nrv_fml_exit_flag = 1;
  records().clear();
  scan();
  EXPECT_EQ(2u, records().size());
  EXPECT_EQ(2u, g_om_fml_alarms_single.nrv_fml_node_num);
  EXPECT_TRUE(list_is_empty(&g_om_fml_alarms_single.nrv_alarm_msg));
}

TEST_F(Alarm, RequestsAreRefusedByTheirResult) {
  ASSERT_EQ(0, om_fml_init());
  EXPECT_EQ(-1, nrv_om_send_alarm(nullptr));
  nrv_alarm_info_t a = full_request(1001);
  memset(a.additional_info, 'a', sizeof(a.additional_info));
  EXPECT_EQ(-1, nrv_om_send_alarm(&a));
  a.additional_info[255] = '\0';
  EXPECT_EQ(0, nrv_om_send_alarm(&a));
  nrv_alarm_info_t unknown = full_request(1031);
  EXPECT_EQ(1, nrv_om_send_alarm(&unknown));
  g_om_fml_alarms_single.nrv_fml_node_num = NRV_ALARM_MAP_CAPACITY;
  log_.clear();
  nrv_alarm_info_t other = full_request(1004);
  EXPECT_EQ(3, nrv_om_send_alarm(&other));
  EXPECT_TRUE(log_.texts().empty());
  g_om_fml_alarms_single.nrv_fml_node_num = 1;
}

TEST_F(Alarm, TenThousandEightHundredPendingThenTheQueueIsFull) {
  ASSERT_EQ(0, om_fml_init());
  for (int i = 0; i < NRV_ALARM_MAP_CAPACITY; ++i) {
    nrv_alarm_info_t a = full_request(1001);
    a.location_info.slot_id = static_cast<nrv_u16>(i);
    ASSERT_EQ(0, nrv_om_send_alarm(&a)) << i;
  }
  nrv_alarm_info_t a = full_request(1001);
  a.location_info.slot_id = 20000;
  EXPECT_EQ(3, nrv_om_send_alarm(&a));
  scan();
  EXPECT_EQ(0, nrv_om_send_alarm(&a));
}

TEST_F(Alarm, SubCommandOneAnswersTheUnitsState) {
  ASSERT_EQ(0, om_fml_init());
  raise_slots(1, 2);
  const nrv_om_debug_info_t rec = nrv_debug_test::debug_record(1);
  nrv_message_block_t *req = nrv_debug_test::make_request(19, &rec, sizeof(rec));
  nrv_om_debug_proc(req);
  nrv_message_free(req);
  const std::vector<nrv_debug_test::sent_msg> out = wire_.sent();
  ASSERT_EQ(1u, out.size());
  ASSERT_EQ(8u, out[0].body.size());
  nrv_om_fml_debug_query_t q;
  memcpy(&q, out[0].body.data(), sizeof(q));
  EXPECT_EQ(5u, +q.nrv_fml_trace_level);
  EXPECT_EQ(0u, +q.nrv_fml_exit_flag);
  EXPECT_EQ(2u, +q.nrv_fml_node_num);
  EXPECT_EQ(16u, +out[0].head.cmd_type);
}

}  // namespace

#include "core/nrv_frm_hooks.h"
#include "nrv_message_net.h"
#include "om/nrv_om_services.h"
#include "tvax_await.h"

namespace {

// The OM services' start: the dispatcher answers through the framework's hook, and a change callback
// arriving from the network is refused before it reaches the OM module.
TEST_F(Alarm, ServicesStartWiresTheDispatcherAndRefusesCallbacksFromTheNetwork) {
  ASSERT_EQ(0, nrv_om_services_init());
  const nrv_om_debug_info_t rec = nrv_debug_test::debug_record(1);
  nrv_message_block_t *req = nrv_debug_test::make_request(19, &rec, sizeof(rec));
  nrv_frm_om_debug(req);
  nrv_message_free(req);
  EXPECT_EQ(1u, wire_.sent().size());

  std::string root = ::testing::TempDir() + "nrv_svc_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(root.data()));
  ASSERT_TRUE(NrvMarkRoot(root));
  setenv("NORVANE_ROOT", root.c_str(), 1);
  ASSERT_EQ(0, nrv_message_net_start(0x20002));
  const uint64_t refused = nrv_message_net_refused();
  nrv_message_net_set_transport(nullptr);  // the library's own: over the socket
  nrv_message_block_t *forged = nrv_message_alloc(83);
  forged->head.dst_nid = 0x20002;
  forged->head.dst_mid = 19;
  forged->head.cmd_type = 0x29500101u;
  EXPECT_EQ(0, nrv_message_net_send(0, forged));
  nrv_message_free(forged);
  EXPECT_TRUE(tvax_test::await([&] { return nrv_message_net_refused() == refused + 1; }));
  nrv_message_net_stop();
  nrv_message_net_set_black_list(nullptr, 0);
  nrv_frm_set_om_debug_hook(nullptr);
  unsetenv("NORVANE_ROOT");
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

// The fatal assertion's drain, through the framework's hook: every pending alarm, no 20 limit.
TEST_F(Alarm, TheExitDrainHandsEveryPendingAlarmOver) {
  ASSERT_EQ(0, om_fml_init());
  raise_slots(1, 25);
  EXPECT_EQ(25u, nrv_frm_alarm_pending());
  nrv_frm_alarm_drain_on_exit();
  EXPECT_EQ(25u, records().size());
  EXPECT_EQ(1u, +g_om_fml_alarms_single.nrv_fml_exit_flag);
  EXPECT_EQ(0u, nrv_frm_alarm_pending());
}

}  // namespace
