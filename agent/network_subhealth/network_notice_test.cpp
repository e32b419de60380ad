// The network state notice on a virtual clock against a stand-in management service: the quiet start,
// pacing, retries, the flag and the event type chosen from bonds, NIC records and storage IPs.
#include "network_subhealth/network_notice.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "manager/stand_in_manager.h"
#include "net_module/net_type.h"
#include "net_module/storage_net_info.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/uvi_ping_event.h"

namespace {

// Bit 31 (news) and bit 30 (present) with value 1, which nic_field_present accepts; a plain 0 has
// neither bit and reads as no fault.
constexpr uint32_t kFault = 0xC0000001u;

// The virtual clock: seconds for the spacing of notices, milliseconds for the uptime. 400000 ms is
// past the 300000 ms quiet start, so a case that doesn't touch g_up_ms may send at once.
long g_notice_now = 1000000;
uint64_t g_up_ms = 400000;
long Now() { return g_notice_now; }
uint64_t UpMs() { return g_up_ms; }

// The record starts zeroed, so fields not set here carry no news bit. A failed ASSERT leaves this
// helper but not the calling test.
void PutNic(const char *name, uint32_t drop, uint32_t lat) {
  sub_health_device_stat r{};
  r.dev_type = DEV_TYPE_NIC;
  strcpy(r.dev_stat.nic_stat.nic_name, name);
  r.dev_stat.nic_stat.nic_drop = drop;
  r.dev_stat.nic_stat.nic_lat = lat;
  ASSERT_EQ(dev_stat_map_put(&r), 0);
}

// The code under test works on process-wide globals (settings, plane states, device map, storage
// IPs), so SetUp resets them before each case and TearDown puts the settings back and empties the
// tables.
class NetworkNotice : public testing::Test {
 protected:
  // One laid root for the suite (laying takes seconds); each case re-appends the answers it relies on,
  // the last matching line winning.
  static void SetUpTestSuite() { root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf); }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    saved_ = g_agent_sys_val;
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    g_agent_sys_val.norvane_openssl_switch = 0;
    g_agent_sys_val.storage_ip_num = 1;
    g_agent_sys_val.cluster_ip_num = 1;
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
    // Appended again for each case because NoIpTextSendsNothing adds a failing answer to the same
    // query in the shared root; without this line a later case would still get that failure.
    root_->AddReply(
        "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type result=0;value=10.0.0.5=4;");
    ASSERT_EQ(net_sub_health_init_sys_network(), 0);
    ASSERT_EQ(dev_stat_map_init(), 0);
    storage_ip_ondev_info_init();
    uvi_ping_event_TEST_reset();
    g_notice_now = 1000000;
    g_up_ms = 400000;
    network_notice_TEST_set_clock(Now, UpMs);
  }
  void TearDown() override {
    network_notice_TEST_set_clock(nullptr, nullptr);
    mgr_.Stop();
    g_agent_sys_val = saved_;
    (void)net_sub_health_init_sys_network();
    clear_g_sys_dev_map_info();
    storage_ip_ondev_info_init();
  }
  // Gives both planes a decided state. As the case names use the numbers: 0 unknown, 1 normal, 2
  // part sub-health, 3 beyond half, 4 all fault.
  static void States(int be, int fe) {
    g_sys_network.be_stat = {NET_NOTIFY_FAIL, be};
    g_sys_network.fe_stat = {NET_NOTIFY_FAIL, fe};
  }
  // Decodes the newest request. The copy is bounded by the shorter of struct and body, so a short
  // body leaves the rest of n zero.
  net_subhealth_event_nofity_v52_t Last() const {
    auto reqs = mgr_.Requests();
    net_subhealth_event_nofity_v52_t n{};
    EXPECT_FALSE(reqs.empty());
    // EXPECT_FALSE records the failure and goes on, and back() on an empty vector is undefined.
    if (reqs.empty()) return n;
    EXPECT_EQ(reqs.back().type, 3u);
    EXPECT_EQ(reqs.back().body.size(), 280u);
    memcpy(&n, reqs.back().body.data(), std::min<size_t>(sizeof(n), reqs.back().body.size()));
    return n;
  }
  // Each test gets its own fixture object and so its own mgr_, which makes this count start at
  // zero per test.
  size_t Sent() const { return mgr_.Requests().size(); }

  static inline std::unique_ptr<conf_test::Root> root_;
  nrv_test::StandInManager mgr_;
  agent_sys_val saved_{};
};

// Row one gets event 3 because no bond or NIC record exists here, the same value EventTypeChoice
// expects for no ping fault.
TEST_F(NetworkNotice, FlagAndEventByPlaneStates) {
  struct Case {
    const char *name;
    int be, fe;
    bool sent;
    uint16_t flag;
    uint32_t event;
  } cases[] = {
      {"back end beyond half, front end unknown: fault", 3, 0, true, 1, 3},
      {"back end all fault, front end normal: normal", 4, 1, true, 0, 4},
      {"part sub-health counts as normal", 2, 1, true, 0, 4},
      {"a plane still unknown and no fault: nothing", 1, 0, false, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = Sent();
    States(c.be, c.fe);
    // The virtual clock stands still between rows, so without this the 300 s spacing would hold
    // back the second row.
    g_sys_network.notify_time = 0;
    operation_notify();
    ASSERT_EQ(Sent() - before, c.sent ? 1u : 0u);
    // After a row that sends nothing, Last() would return an earlier row's request.
    if (!c.sent) continue;
    net_subhealth_event_nofity_v52_t n = Last();
    EXPECT_EQ(n.event_notify.net.sub_health_type, c.flag);
    EXPECT_EQ(n.event_type, c.event);
    // rfind with position 0 is a prefix test: the text may go on after the address.
    EXPECT_EQ(std::string(n.local_storage_ip).rfind("10.0.0.5", 0), 0u) << n.local_storage_ip;
    // An accepted notice stamps notify_time from the virtual clock, and the next spacing is
    // measured from there.
    EXPECT_EQ(g_sys_network.notify_time, g_notice_now);
  }
}

// Both limits are tried on each side: uptime 299999 ms is silent and 300000 ms sends; 299 s after
// a notice is silent and 300 s sends.
TEST_F(NetworkNotice, PacingOnTheVirtualClock) {
  States(1, 1);
  g_up_ms = 299999;  // the agent's quiet start
  operation_notify();
  EXPECT_EQ(Sent(), 0u);
  g_up_ms = 300000;
  operation_notify();
  ASSERT_EQ(Sent(), 1u);
  long t = g_notice_now;
  g_notice_now = t + 299;
  operation_notify();
  EXPECT_EQ(Sent(), 1u);
  g_notice_now = t + 300;
  operation_notify();
  EXPECT_EQ(Sent(), 2u);
  // A state change zeroes notify_time: the next cycle sends at once.
  g_notice_now += 2;
  g_sys_network.notify_time = 0;
  operation_notify();
  EXPECT_EQ(Sent(), 3u);
  // Refused notices are sent again every cycle until one is accepted.
  mgr_.SetAnswer(3, nrv_test::ManagerAnswer::Status(1));
  g_notice_now += 300;
  operation_notify();
  g_notice_now += 2;
  operation_notify();
  EXPECT_EQ(Sent(), 5u);
  mgr_.SetAnswer(3, nrv_test::ManagerAnswer::Status(0));
  // The first cycle is accepted and makes 6; the one 2 s later falls inside the new spacing and
  // adds nothing.
  g_notice_now += 2;
  operation_notify();
  g_notice_now += 2;
  operation_notify();
  EXPECT_EQ(Sent(), 6u);
  // No plane state decided yet: nothing.
  g_sys_network.be_stat.notify_stat = g_sys_network.fe_stat.notify_stat = NET_NOTIFY_INIT;
  // 600 s is twice the spacing, so the silence can come from the undecided states alone.
  g_notice_now += 600;
  operation_notify();
  EXPECT_EQ(Sent(), 6u);
}

TEST_F(NetworkNotice, EventTypeChoice) {
  // Adds a bond to g_sys_network. Member role 1 is the active NIC and 0 the standby, as the rows
  // below use them.
  auto bond = [](const char *name, uint8_t plane, std::vector<std::pair<const char *, uint32_t>> members) {
    bond_info b;
    strcpy(b.name, name);
    b.storage_net_type = plane;
    for (auto &[n, role] : members) {
      bond_nic m;
      strcpy(m.nic_name, n);
      m.role = role;
      b.nic.push_back(m);
    }
    g_sys_network.sys_bond.push_back(b);
  };
  struct Case {
    const char *name;
    uint32_t active_drop, active_lat, standby_drop, standby_lat;
    int ip_lat;  // the back end IP's latency alarm type
    // In these rows 5 is loss, 2 latency, 6 both and 3 neither. Row one would differ if the
    // standby's latency were mixed into the active NIC's loss.
    int want;
  } cases[] = {
      {"active loss, standby loss and latency: the active wins", kFault, 0, kFault, kFault, 0, 5},
      {"standby latency only", 0, 0, 0, kFault, 0, 2},
      {"active loss and latency", kFault, kFault, 0, 0, 0, 6},
      {"no NIC fault, IP latency", 0, 0, 0, 0, 1, 2},
      {"nothing at all: no ping fault", 0, 0, 0, 0, 0, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Bonds and records add up in globals, so each row must start from empty tables.
    ASSERT_EQ(net_sub_health_init_sys_network(), 0);
    clear_g_sys_dev_map_info();
    storage_ip_ondev_info_init();
    bond("bond0", BACK_END, {{"eth0", 1}, {"eth1", 0}});
    PutNic("eth0", c.active_drop, c.active_lat);
    PutNic("eth1", c.standby_drop, c.standby_lat);
    {
      // The guard's block ends before the code under test reads the same table; a std::mutex can't
      // be locked twice by one thread.
      std::lock_guard<std::mutex> lk(g_storage_net_lock);
      g_storage_net_info[BACK_END].ip_num = 1;
      strcpy(g_storage_net_info[BACK_END].ipInfo[0].ip, "192.168.1.10");
      g_storage_net_info[BACK_END].ipInfo[0].ip_lat_alarm_type = c.ip_lat;
    }
    States(3, 1);
    operation_remember_event_type(&g_sys_network);
    EXPECT_EQ(g_sys_network.event_type, c.want);
  }
  // Neither plane beyond half: normal whatever the records say.
  States(2, 1);
  // The last row's records are still in place and gave 3 with the back end at state 3, so the 4
  // comes from the plane states.
  operation_remember_event_type(&g_sys_network);
  EXPECT_EQ(g_sys_network.event_type, 4);
}

// With both address queries failing, the call must report an error and leave the service
// uncontacted.
TEST_F(NetworkNotice, NoIpTextSendsNothing) {
  root_->AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type result=1;value=none;");
  root_->AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_storage_ip_and_type result=1;value=none;");
  EXPECT_NE(network_stat_change_notify_uvi(5, 1), 0);
  EXPECT_EQ(Sent(), 0u);
}

TEST_F(NetworkNotice, InfinibandProbeStoppedOncePerNewLossFault) {
  // TearDown doesn't restore this global, so the case does it on its last line; it uses EXPECT
  // throughout, so a failed check can't skip that line.
  NET_MODULE_NET_WORK_TYPE saved = g_node_network_info;
  g_node_network_info.is_ib_net = 1;
  bond_info b;
  strcpy(b.name, "ib_bond0");
  b.storage_net_type = BACK_END;
  g_sys_network.sys_bond.push_back(b);
  {
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    g_storage_net_info[BACK_END].ip_num = 1;
    g_storage_net_info[BACK_END].ipInfo[0].ip_drop_alarm_type = 1;
  }
  // Counts the script runs by searching the recorded calls for the command's name.
  auto kills = [&] {
    std::string calls = root_->Calls();
    size_t n = 0;
    for (size_t at = calls.find("kill_ibping"); at != std::string::npos; at = calls.find("kill_ibping", at + 1)) ++n;
    return n;
  };
  KillIBPingProcess(0);  // a normal notice never stops it
  EXPECT_EQ(kills(), 0u);
  // The loss alarm is the same for both calls, so the second one must not run the script again.
  KillIBPingProcess(1);
  KillIBPingProcess(1);
  EXPECT_EQ(kills(), 1u);
  g_node_network_info = saved;
}

}  // namespace
