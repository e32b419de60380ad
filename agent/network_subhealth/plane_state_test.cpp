// Plane states from prepared bonds, stat-map records and storage-IP tables: the bond plane rule, the
// shared back end, multi-IP planes, the storage IPs' silences and the front end's block-client stop
// and start.
#include "network_subhealth/plane_state.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_vbs_notice.h"
#include "config/config_test_support.h"
#include "config/net_services.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "net/agent_net_msg.h"
#include "storage_fake/fake_storage.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_test_sandbox.h"
#include "network_subhealth/bond_decision.h"
#include "network_subhealth/client_worker.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/nic_field_test_bits.h"

namespace {

using nic_field_test::N;
using nic_field_test::P;

// What a device's record in the stat map says. kPlaneNone differs from kPlaneHealthy: it stands
// for a device with no record at all, which a pass cannot judge, while a healthy device has a
// record without alarms.
enum PlaneShows { kPlaneHealthy, kPlaneLat, kPlaneDown, kFastDown, kStorm, kPlaneNone };

// Writes at most one record for the device. For kPlaneNone it adds nothing and removes nothing, so
// a record put earlier stays until clear_g_sys_dev_map_info runs.
void Put(const std::string &name, PlaneShows s) {
  if (s == kPlaneNone) return;
  sub_health_device_stat r{};
  r.dev_type = DEV_TYPE_NIC;
  devmon_rsp_nic_msg &n = r.dev_stat.nic_stat;
  // Copies at most 16 bytes. A shorter name ends in a zero because r starts zeroed.
  memcpy(n.nic_name, name.data(), std::min<size_t>(name.size(), 16));
  if (s == kPlaneLat) n.nic_lat = N | P | 20;
  if (s == kPlaneDown) n.nic_down = N | 1;
  if (s == kFastDown) n.nic_down_fast = N | 1;
  if (s == kStorm) n.nic_pfc_storm = N | P;
  r.need_action = 1;
  // A fatal assertion in a helper leaves only the helper: the test is marked failed but its body
  // runs on.
  ASSERT_EQ(dev_stat_map_put(&r), 0);
}

// Works like a return code: 0 means deployed and 1 not deployed, so the default of 0 lets starts
// and stops be posted.
int g_plane_deployed = 0;
int PlaneDeployed() { return g_plane_deployed; }

class PlaneState : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(net_sub_health_init_sys_network(), 0);
    ASSERT_EQ(dev_stat_map_init(), 0);
    storage_ip_ondev_info_init();
    // Taken before the counts below are changed, so that TearDown puts back the values from before
    // the test.
    saved_sys_ = g_agent_sys_val;
    // With one address per plane the states come from bonds. MultiIpPlane raises this count to
    // have the front end judged by its IPs' devices.
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    // 3 means separate planes, where the back end is judged by its own bonds; 2 means shared
    // planes, where it is reported normal regardless of them.
    g_storage_network_separate = 3;
    g_plane_deployed = 0;
    net_sub_health_set_deploy_check(PlaneDeployed);
    std::lock_guard<std::mutex> lk(g_fe_stop_vbs.p_lock);
    g_fe_stop_vbs.stop_start_proc_flag = -1;
    // 1 means no request is waiting and 0 that one is posted, so each test starts with nothing
    // pending.
    g_fe_stop_vbs.stop_start_proc_reflash = 1;
  }
  void TearDown() override {
    net_sub_health_set_deploy_check(nullptr);
    g_agent_sys_val = saved_sys_;
    g_storage_network_separate = -1;
    (void)net_sub_health_init_sys_network();
    clear_g_sys_dev_map_info();
    storage_ip_ondev_info_init();
  }
  // An active-backup bond of two members whose records make its state: 1 healthy, 3 latency on both,
  // 4 both only down, 0 a member without a record.
  static void AddBond(uint8_t plane, int idx, int state) {
    // The member names carry the bond's index but not its plane: index 0 gives p0e0 and p0e1 on
    // either plane. Bonds of both planes in one test need different indexes, or they share device
    // records.
    bond_info b;
    snprintf(b.name, sizeof(b.name), "bond%d", idx);
    b.mode = MODE_1;
    b.storage_net_type = plane;
    b.need_sync_role = 0;
    for (int m = 0; m < 2; ++m) {
      bond_nic nic;
      snprintf(nic.nic_name, sizeof(nic.nic_name), "p%de%d", idx, m);
      b.nic.push_back(nic);
      // States 1, 3 and 4 give both members the same record. Any other value gives the first a
      // healthy record and the second none, and that one gap is enough to make the bond unknown.
      PlaneShows s = state == 1 ? kPlaneHealthy : state == 3 ? kPlaneLat : state == 4 ? kPlaneDown : (m == 0 ? kPlaneHealthy : kPlaneNone);
      Put(nic.nic_name, s);
    }
    b.nic_num = 2;
    // Taken only once the records are in, so this lock is not held while the stat map is being
    // filled.
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    // Bonds add up across calls. A test that wants a fresh set has to reset g_sys_network first,
    // as BondPlaneRule does for each case.
    g_sys_network.sys_bond.push_back(b);
  }
  // Replaces the plane's address list, each IP sitting directly on one physical port of the same
  // name. Only the fields assigned here change: silences, needDown and the plane's stat keep their
  // earlier values. The strings must fit the entry's arrays.
  static void Ips(uint8_t plane, const std::vector<std::pair<std::string, std::string>> &ip_dev) {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    storage_net_info &p = g_storage_net_info[plane];
    p.ip_num = static_cast<uint16_t>(ip_dev.size());
    for (size_t i = 0; i < ip_dev.size(); ++i) {
      net_ip_info_t &e = p.ipInfo[i];
      strcpy(e.ip, ip_dev[i].first.c_str());
      strcpy(e.on_devname, ip_dev[i].second.c_str());
      e.dev_type = STORAGE_DEV_PHY;
      e.phy_num = 1;
      strcpy(e.phyName, ip_dev[i].second.c_str());
    }
  }
  agent_sys_val saved_sys_{};
};

TEST_F(PlaneState, BondPlaneRule) {
  struct Case {
    const char *name;
    std::vector<int> bonds;
    int want;
    // Whether the pass asks for a new notification, seen as NET_NOTIFY_FAIL together with
    // notify_time back at 0. Going to unknown changes the state without asking for one.
    bool marked;
  } cases[] = {
      {"{1,1,3,4}: a normal bond and not over half faulty", {1, 1, 3, 4}, NET_NORMAL, true},
      {"{1,3,3,4}: over half faulty with one at 3", {1, 3, 3, 4}, NET_BEYOND_HALF_SUBHEALTH, true},
      {"{4,4,4,1}: never 4 through bonds, the state is kept", {4, 4, 4, 1}, NET_PART_SUBHEALTH, false},
      {"{0,0,0,0}: unknown", {0, 0, 0, 0}, NET_UNKOWN, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(net_sub_health_init_sys_network(), 0);
    clear_g_sys_dev_map_info();
    for (size_t i = 0; i < c.bonds.size(); ++i) AddBond(FONT_END, static_cast<int>(i), c.bonds[i]);
    // NET_PART_SUBHEALTH is the result of none of the rules tested here, so finding it afterwards
    // shows that the pass left the state alone.
    g_sys_network.fe_stat = {NET_NOTIFY_INIT, NET_PART_SUBHEALTH};
    // Any value but 0 would do; it makes the reset visible.
    g_sys_network.notify_time = 9;
    refresh_network_stat_inner();
    EXPECT_EQ(g_sys_network.fe_stat.stat, c.want);
    EXPECT_EQ(g_sys_network.fe_stat.notify_stat == NET_NOTIFY_FAIL, c.marked);
    EXPECT_EQ(g_sys_network.notify_time == 0, c.marked);
  }
}

TEST_F(PlaneState, PlaneWithoutBondsAndSharedBackEnd) {
  // Neither bonds nor several IPs: normal, without a notification mark, and it stays so.
  refresh_network_stat_inner();
  EXPECT_EQ(g_sys_network.fe_stat.stat, NET_NORMAL);
  EXPECT_EQ(g_sys_network.fe_stat.notify_stat, NET_NOTIFY_INIT);
  refresh_network_stat_inner();
  EXPECT_EQ(g_sys_network.fe_stat.stat, NET_NORMAL);

  // Shared planes: the back end is 1 whatever its bonds say.
  g_storage_network_separate = 2;
  AddBond(BACK_END, 0, 3);
  AddBond(BACK_END, 1, 3);
  // Moved away from normal, so that the normal expected below must have been written by the pass
  // and not left from an earlier one.
  g_sys_network.be_stat.stat = NET_UNKOWN;
  refresh_network_stat_inner();
  EXPECT_EQ(g_sys_network.be_stat.stat, NET_NORMAL);
  // Separate planes: its bonds decide.
  g_storage_network_separate = 3;
  refresh_network_stat_inner();
  // The same two bonds, both at state 3, now count: 2 of 2 are faulty, which is over half.
  EXPECT_EQ(g_sys_network.be_stat.stat, NET_BEYOND_HALF_SUBHEALTH);
}

TEST_F(PlaneState, MultiIpPlane) {
  g_agent_sys_val.cluster_ip_num = 2;
  struct Case {
    const char *name;
    PlaneShows a, b;
    // Ips does not reset this between cases, but neighbouring cases expect different values, so a
    // stale result would show.
    int plane_stat;  // of the plane entry
    int reported;    // the plane state after the pass (starting from 2)
  } cases[] = {
      {"one major of two", kPlaneLat, kPlaneHealthy, NET_NORMAL, NET_NORMAL},
      {"both major", kPlaneLat, kPlaneLat, NET_BEYOND_HALF_SUBHEALTH, NET_BEYOND_HALF_SUBHEALTH},
      {"both only down: reported state kept", kPlaneDown, kPlaneDown, NET_ALL_FAULT, NET_PART_SUBHEALTH},
      {"no records", kPlaneNone, kPlaneNone, NET_UNKOWN, NET_UNKOWN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_g_sys_dev_map_info();
    Ips(FONT_END, {{"10.0.0.1", "eth2"}, {"10.0.0.2", "eth3"}});
    Put("eth2", c.a);
    Put("eth3", c.b);
    // Set again for each case, because the only-down case expects exactly this value to survive:
    // there the plane entry becomes NET_ALL_FAULT but is not carried over to the reported state.
    g_sys_network.fe_stat = {NET_NOTIFY_INIT, NET_PART_SUBHEALTH};
    refresh_network_stat_inner();
    EXPECT_EQ(g_storage_net_info[FONT_END].stat, c.plane_stat);
    EXPECT_EQ(g_sys_network.fe_stat.stat, c.reported);
  }
  // A storm on one port of two with no other alarm marks that port for a down.
  clear_g_sys_dev_map_info();
  Ips(FONT_END, {{"10.0.0.1", "eth2"}, {"10.0.0.2", "eth3"}});
  Put("eth2", kStorm);
  Put("eth3", kPlaneHealthy);
  refresh_network_stat_inner();
  EXPECT_TRUE(g_storage_net_info[FONT_END].ipInfo[0].needDown);
  EXPECT_FALSE(g_storage_net_info[FONT_END].ipInfo[1].needDown);
}

TEST_F(PlaneState, OverloadSilenceLastsFortyCycles) {
  Ips(BACK_END, {{"192.168.1.10", "eth1"}});
  EXPECT_FALSE(storage_port_is_overload(BACK_END, "192.168.1.10"));
  {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    g_storage_net_info[BACK_END].ipInfo[0].overload_silence_stat = 1;
    g_storage_net_info[BACK_END].ipInfo[0].overload_silence_time = STORAGE_IP_OVERLOAD_SILENCE;
    g_storage_net_info[BACK_END].ipInfo[0].ap_bond_force_isolation_last_time = 3;
  }
  // 80 seconds at 2 per call reach 0 after 40 calls. The silence still holds at 0, and only the
  // 41st call ends it.
  for (int i = 0; i < 40; ++i) storage_plane_for_silence_time();
  EXPECT_TRUE(storage_port_is_overload(BACK_END, "192.168.1.10"));
  storage_plane_for_silence_time();
  EXPECT_FALSE(storage_port_is_overload(BACK_END, "192.168.1.10"));
  // Started at 3, this count has passed through all 41 calls as well, so resting at -1 shows that
  // it stops there and does not run on downwards.
  EXPECT_EQ(g_storage_net_info[BACK_END].ipInfo[0].ap_bond_force_isolation_last_time, -1);
  // A port the device monitor does not list sets nothing.
  set_port_load_high_in_silence("eth1", 95);
  EXPECT_FALSE(storage_port_is_overload(BACK_END, "192.168.1.10"));
}

TEST_F(PlaneState, UnavailableStorageIpsGoSilent) {
  conf_test::Root root(conf_test::Lay::kConf);
  ASSERT_TRUE(root.laid());
  // The third entry has a device but no IP and is counted in ip_num, so the check has to skip it
  // by itself.
  Ips(BACK_END, {{"192.168.1.10", "eth1"}, {"192.168.1.11", "eth2"}, {"", "eth3"}});
  Ips(FONT_END, {{"10.0.0.1", "eth4"}});
  root.AddReply("sub_health_handler.sh check_ip_is_ok?192.168.1.10 result=1;value=down;");
  root.AddReply("sub_health_handler.sh check_ip_is_ok?192.168.1.11 result=0;value=ok;");
  root.AddReply("sub_health_handler.sh check_ip_is_ok?10.0.0.1 result=0;value=ok;");
  check_storage_ip_available();
  // The check is called without the count-down that follows it in a full pass, so the whole 140 is
  // still there.
  EXPECT_EQ(g_storage_net_info[BACK_END].ipInfo[0].silence_time, STORAGE_IP_UNAVAILABLE_SILENCE);
  EXPECT_EQ(g_storage_net_info[BACK_END].ipInfo[0].silence_stat, 1);
  // Silence belongs to the single IP: a neighbour on the same plane that answers is left alone.
  EXPECT_EQ(g_storage_net_info[BACK_END].ipInfo[1].silence_stat, 0);
  EXPECT_EQ(g_storage_net_info[FONT_END].ipInfo[0].silence_stat, 0);
  // A silence already running is started again, not extended past its length.
  g_storage_net_info[BACK_END].ipInfo[0].silence_time = 20;
  check_storage_ip_available();
  EXPECT_EQ(g_storage_net_info[BACK_END].ipInfo[0].silence_time, STORAGE_IP_UNAVAILABLE_SILENCE);
  EXPECT_NE(root.Calls().find("sub_health_handler.sh [check_ip_is_ok] [192.168.1.10]\n"), std::string::npos);
  EXPECT_EQ(root.Calls().find("check_ip_is_ok] []"), std::string::npos);  // the empty IP is not asked
}

TEST_F(PlaneState, FrontEndFastDownStopsAndStartsTheBlockClient) {
  Ips(FONT_END, {{"10.0.0.1", "eth4"}, {"10.0.0.2", "eth5"}, {"10.0.0.3", "eth6"}});
  // Plays the worker's part, as none runs in this test: it reads the waiting request and marks it
  // taken. Without that mark, a step that posts nothing would report the previous step's request
  // again.
  auto posted = [] {
    std::lock_guard<std::mutex> lk(g_fe_stop_vbs.p_lock);
    int flag = g_fe_stop_vbs.stop_start_proc_reflash == 0 ? g_fe_stop_vbs.stop_start_proc_flag : -1;
    g_fe_stop_vbs.stop_start_proc_reflash = 1;  // taken
    return flag;
  };
  // The steps build on each other, because fe_stat_stop carries over and a request is posted only
  // when it changes. Reordering them changes what each should expect.
  struct Step {
    const char *name;
    PlaneShows a, b, c;
    int deployed;
    int want_stop_stat;
    int want_posted;  // -1 none, 0 stop, 1 start
  } steps[] = {
      {"two of three fast down: normal, already", kFastDown, kFastDown, kPlaneHealthy, 0, NET_NORMAL, 1},
      {"same again: nothing", kFastDown, kFastDown, kPlaneHealthy, 0, NET_NORMAL, -1},
      {"all fast down: stop", kFastDown, kFastDown, kFastDown, 0, NET_ALL_FAULT, 0},
      {"a device without a record: nothing", kFastDown, kFastDown, kPlaneNone, 0, NET_ALL_FAULT, -1},
      {"one back: start", kPlaneHealthy, kFastDown, kFastDown, 0, NET_NORMAL, 1},
      {"not deployed: state follows, nothing posted", kFastDown, kFastDown, kFastDown, 1, NET_ALL_FAULT, -1},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.name);
    // Needed for the step without a record: eth6 was fast down one step earlier, and that record
    // would otherwise still be found.
    clear_g_sys_dev_map_info();
    Put("eth4", s.a);
    Put("eth5", s.b);
    Put("eth6", s.c);
    g_plane_deployed = s.deployed;
    operate_proc_by_nic_stat();
    EXPECT_EQ(g_sys_network.fe_stat_stop.stat, s.want_stop_stat);
    EXPECT_EQ(posted(), s.want_posted);
  }
}

// The whole front-end chain with the block client's real worker: the plane pass posts a stop when every
// front-end port is fast down, the worker carries it out as the network-down notice (state 3) to each
// VBS of the node, and the recovery of one port posts a start the worker carries out by starting the
// VBSs. Schedule seconds last 1 ms; laying the root and the stand-in calls take about 3 s, up to 25 s on
// a loaded machine.
class PlaneStateWithClient : public PlaneState {
 protected:
  void SetUp() override {
    // The base goes first, so the copy saved below already holds its one-address counts. TearDown
    // unwinds in the opposite order, ending with the values from before the test.
    PlaneState::SetUp();
    ASSERT_TRUE(box_.laid());
    nrv_set_schedule_second_ms(1);
    saved_with_client_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "SN0001");
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "10.0.0.1");
    oru_test::WriteFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"), "agent_recv_time_out=1\n");
    ASSERT_EQ(init_time_out_conf(), 0);
    oru_test::WriteFile(box_.Path("/opt/norvane/vbs/conf/vbs_SN0001_config.cfg"), "[NRV_GLOBAL]\ng_cluster_id=1\n");
    ASSERT_TRUE(a_.ok() && b_.ok());
    TEST_net_reset_agent_node_ids();
    nrv_test::StorageReply ok;
    ok.body = std::string(8, '\0');
    a_.SetReply(ok);
    b_.SetReply(ok);
    auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "10.0.0.1");
    snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "127.0.0.1");
    // Has to match the number of vbs_sock_info entries filled below, each of which points at one
    // of the two fake servers on the local host.
    rec->vbs_num = 2;
    rec->vbs_sock_info[0] = {{1, static_cast<uint16_t>(a_.port())}, -1, 0};
    rec->vbs_sock_info[1] = {{2, static_cast<uint16_t>(b_.port())}, -1, 0};
    g_vbs_op_info.head = rec;
    g_vbs_op_info.vbs_manager_num = 1;
    // This address comes back in the body of the stop notice, where the test checks it.
    box_.AddReply("sub_health_handler.sh get_node_cluster_ip result=0;value=192.168.1.5;");
    // No VBS runs before the start; both run after it (the first two status calls come before it).
    const std::string status = "norvane_agent_handle_monitor_process.sh monitor_process?vbs_status?";
    box_.AddReply(status + "* result=0;value=1;");
    box_.AddReply(status + "* call=1 result=0;value=0;");
    box_.AddReply(status + "* call=2 result=0;value=0;");
    stop_start_proc_reset_told();
  }
  void TearDown() override {
    // The worker has to end first: it uses the VBS list and the settings undone below, and the
    // fake servers and sandbox that are destroyed with the fixture.
    stop_start_proc_stop_all();
    free_vbs_op_info();
    nrv_set_schedule_second_ms(0);
    g_agent_sys_val = saved_with_client_;
    PlaneState::TearDown();
  }
  // The calls file once it holds what, or as it stands after 30 s.
  std::string AwaitCall(const std::string &what) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string calls = box_.Calls();
    while (calls.find(what) == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      calls = box_.Calls();
    }
    return calls;
  }
  oru_test::SandboxRoot box_{oru_test::kScriptParts};
  nrv_test::FakeStorage a_, b_;
  agent_sys_val saved_with_client_{};
};

TEST_F(PlaneStateWithClient, AFullyFastDownFrontEndStopsTheBlockClientAndItsRecoveryStartsIt) {
  Ips(FONT_END, {{"10.0.0.1", "eth4"}, {"10.0.0.2", "eth5"}, {"10.0.0.3", "eth6"}});
  // Started while nothing is pending. With every port fast down from the outset, the first request
  // the worker gets is the stop.
  ASSERT_EQ(stop_start_proc_init(&g_fe_stop_vbs, net_be_stop_vbs_thread_handler, "vbs"), 0);
  Put("eth4", kFastDown);
  Put("eth5", kFastDown);
  Put("eth6", kFastDown);
  operate_proc_by_nic_stat();
  EXPECT_EQ(g_sys_network.fe_stat_stop.stat, NET_ALL_FAULT);
  // The worker sends the notices on its own thread, so the test has to wait. It must also end here
  // on a timeout, since back() below needs at least one request.
  ASSERT_TRUE(a_.WaitForRequests(1, std::chrono::seconds(30)));
  ASSERT_TRUE(b_.WaitForRequests(1, std::chrono::seconds(30)));
  for (const nrv_test::FakeStorage *vbs : {&a_, &b_}) {
    const auto msg = vbs->Requests().back();
    ASSERT_EQ(msg.body.size(), sizeof(vbs_newtwork_health_status_req_t));
    vbs_newtwork_health_status_req_t notice;
    // Copied out because the body is a plain byte string with no promise of the struct's
    // alignment; the size check above keeps the copy within it.
    memcpy(&notice, msg.body.data(), sizeof notice);
    EXPECT_EQ(notice.net_status, 3u);  // down
    EXPECT_STREQ(notice.ip, "192.168.1.5");
  }
  EXPECT_NE(AwaitCall("[notify_net_status] [down]").find("[notify_net_status] [down]"), std::string::npos);
  // Looked up only after the down notice has been recorded, so a restart found later can be put
  // down to the recovery.
  EXPECT_EQ(box_.Calls().find("[check_and_restart_vbs]"), std::string::npos);

  clear_g_sys_dev_map_info();
  Put("eth4", kPlaneHealthy);
  Put("eth5", kFastDown);
  Put("eth6", kFastDown);
  operate_proc_by_nic_stat();
  EXPECT_EQ(g_sys_network.fe_stat_stop.stat, NET_NORMAL);
  std::string calls = AwaitCall("[check_and_restart_vbs]");
  EXPECT_NE(calls.find("[check_and_restart_vbs]"), std::string::npos) << calls;
  EXPECT_NE(AwaitCall("[notify_net_status] [up]").find("[notify_net_status] [up]"), std::string::npos);
  // One stop notice for each of the two VBSs. Counting after the up notice was awaited gives the
  // start time to send a third, if it did so.
  EXPECT_EQ(a_.Requests().size() + b_.Requests().size(), 2u);  // the start sends no further notice
}

}  // namespace
