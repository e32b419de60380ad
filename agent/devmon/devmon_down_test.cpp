// Link state and NIC down: netlink messages byte by byte, polling, the timing of NIC down and
// down-fast on the monitor's clock, flapping rings, the device-missing check, the InfiniBand port
// service, and a real veth taken down and up in the test's own network namespace.
#include "devmon/devmon_down.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stdlib.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "devmon/devmon_nic.h"
#include "devmon/devmon_test_net.h"
#include "devmon/devmon_watch_test.h"

namespace {

using watch_test::AdvanceSec;
using watch_test::Events;
using watch_test::g_tick;

constexpr uint32_t kUp = DEVMON_NEWS | 1u;
constexpr uint32_t kDown = DEVMON_NEWS;

// ---- Netlink messages, built byte by byte ----

void Put(std::string *b, const void *p, size_t n) { b->append(static_cast<const char *>(p), n); }
void Pad(std::string *b) { b->resize(NLMSG_ALIGN(b->size()), '\0'); }

std::string LinkMsg(const char *name, unsigned flags, uint16_t type = RTM_NEWLINK) {
  std::string payload;
  ifinfomsg ifi{};
  ifi.ifi_flags = flags;
  Put(&payload, &ifi, sizeof(ifi));
  rtattr a{};
  a.rta_type = IFLA_IFNAME;
  a.rta_len = static_cast<unsigned short>(RTA_LENGTH(strlen(name) + 1));
  Put(&payload, &a, sizeof(a));
  Put(&payload, name, strlen(name) + 1);
  Pad(&payload);
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + payload.size());
  h.nlmsg_type = type;
  std::string out;
  Put(&out, &h, sizeof(h));
  return out + payload;
}
std::string RawMsg(uint16_t type, const std::string &payload, uint32_t len_override = 0) {
  nlmsghdr h{};
  h.nlmsg_len = len_override != 0 ? len_override : static_cast<uint32_t>(NLMSG_HDRLEN + payload.size());
  h.nlmsg_type = type;
  std::string out;
  Put(&out, &h, sizeof(h));
  return out + payload;
}

class DevmonDown : public watch_test::Fixture {};

TEST_F(DevmonDown, NetlinkMessagesWithinTheirBounds) {
  Devices({{"nl0", "Ethernet"}});
  int err = -5;
  std::string err_payload(reinterpret_cast<const char *>(&err), sizeof(err));
  err_payload.resize(sizeof(nlmsgerr), '\0');
  std::string down = LinkMsg("nl0", IFF_UP);
  struct Case {
    const char *what;
    std::string bytes;
    int ret;
    int link;  // nl0's link state afterwards
  } cases[] = {
      {"shorter than a header", down.substr(0, 15), 0, 1},
      {"length beyond the buffer", RawMsg(RTM_NEWLINK, down.substr(16), 4000), 0, 1},
      {"length below a header", RawMsg(RTM_NEWLINK, down.substr(16), 8), 0, 1},
      {"payload shorter than the interface header", RawMsg(RTM_NEWLINK, std::string(8, '\0')), 0, 1},
      {"link removal is ignored", LinkMsg("nl0", IFF_UP, RTM_DELLINK), 0, 1},
      {"loop-back flag", LinkMsg("nl0", IFF_UP | IFF_LOOPBACK), 0, 1},
      {"kernel error ends the read", RawMsg(NLMSG_ERROR, err_payload) + down, -1, 1},
      {"done ends the walk", RawMsg(NLMSG_DONE, "") + down, 0, 1},
      {"link down", down, 0, 0},
      {"same state again", down, 0, 0},
      {"two messages: up, then down", LinkMsg("nl0", IFF_UP | IFF_RUNNING) + down, 0, 0},
      {"up", LinkMsg("nl0", IFF_UP | IFF_RUNNING), 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nrv_netlink_walk(c.bytes.data(), c.bytes.size()), c.ret);
    EXPECT_EQ(Snap("nl0").link_status, c.link);
  }
  // Every accepted up counts in the flapping window; repeated states were not accepted.
  EXPECT_EQ(Snap("nl0").flash_record_array[g_flash_window_id % g_nic_flash_max_cycle_window], 2);
}

// One simulated run: the NIC timer every second; at the listed seconds the link changes. Returns the
// seconds at which each (field, value) was sent.
using Sends = std::map<std::pair<int, uint32_t>, std::set<int>>;
enum { kFast = 0, kNicDown = 1 };

Sends RunSeconds(const char *name, int seconds, const std::map<int, int> &changes) {
  Sends out;
  for (int s = 0; s <= seconds; ++s) {
    auto it = changes.find(s);
    if (it != changes.end()) handle_link_msg(name, it->second);
    Events::Get().Clear();
    (void)nic_timer_handler(0);
    for (const auto &n : Events::Get().Nic(name)) {
      if (n.nic_down_fast & DEVMON_NEWS) out[{kFast, n.nic_down_fast}].insert(s);
      if (n.nic_down & DEVMON_NEWS) out[{kNicDown, n.nic_down}].insert(s);
    }
    AdvanceSec(1);
  }
  return out;
}
std::set<int> Range(int from, int to) {
  std::set<int> r;
  for (int i = from; i <= to; ++i) r.insert(i);
  return r;
}

TEST_F(DevmonDown, DownAndDownFastTiming) {
  // Each case takes about 260 simulated seconds: one timer pass and one queue flush per second.
  struct Case {
    const char *what;
    int up_at;
    bool flapping;
    int run;
    Sends want;
  } cases[] = {
      {"down 20 s then up", 20, false, 245,
       {{{kFast, kUp}, Range(2, 19)}, {{kFast, kDown}, Range(25, 35)}, {{kNicDown, kDown}, Range(230, 240)}}},
      {"down 40 s", 40, false, 265,
       {{{kFast, kUp}, Range(2, 39)},
        {{kNicDown, kUp}, Range(30, 39)},
        {{kFast, kDown}, Range(45, 55)},
        {{kNicDown, kDown}, Range(250, 260)}}},
      {"flapping holds NIC down back only", 40, true, 60, {{{kFast, kUp}, Range(2, 39)}, {{kFast, kDown}, Range(45, 55)}}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "td" + std::to_string(n++);
    Devices({{name, "Ethernet"}});
    if (c.flapping) Edit(name.c_str(), [](nrv_net_device_t *d) { d->eth_net_device.flash_error_status = 1; });
    EXPECT_EQ(RunSeconds(name.c_str(), c.run, {{0, 0}, {c.up_at, 1}}), c.want);
  }
}

// The kernel reports a carrier change a moment after the peer changes: wait for it.
bool AwaitRunning(const char *name, int want) {
  for (int i = 0; i < 200; ++i) {
    if (query_link_status(name) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(DevmonDown, PollingNeedsThreeDifferingPolls) {
  // The veth stays up; the record says down: the third differing poll applies the change.
  // A veth pair needs a network namespace of our own, which only root may make: CI runs as root.
  if (!devmon_test::OwnNetworkNamespace()) GTEST_SKIP() << "needs root for a network namespace";
  ASSERT_EQ(system("ip link add pl0 type veth peer name pl1 >/dev/null 2>&1 && ip link set pl0 up && ip link set pl1 up"),
            0);
  ASSERT_TRUE(AwaitRunning("pl0", 1));
  Devices({{"pl0", "Ethernet"}});
  Edit("pl0", [](nrv_net_device_t *d) {
    d->eth_net_device.link_status = 0;
    d->eth_net_device.last_event_flag = 0;
  });
  int steps[][2] = {{1, 0}, {2, 0}, {3, 1}};  // polls so far, link state after
  for (auto &s : steps) {
    loop_query_link_stat();
    EXPECT_EQ(Snap("pl0").link_status, s[1]) << "poll " << s[0];
  }
  // Two differing polls then a matching one start over (the poll after a change resets the count).
  loop_query_link_stat();
  EXPECT_EQ(Snap("pl0").linkStatusDiffCount, 0);
  ASSERT_EQ(system("ip link set pl1 down"), 0);
  ASSERT_TRUE(AwaitRunning("pl0", 0));
  loop_query_link_stat();
  loop_query_link_stat();
  ASSERT_EQ(system("ip link set pl1 up"), 0);
  ASSERT_TRUE(AwaitRunning("pl0", 1));
  loop_query_link_stat();
  EXPECT_EQ(Snap("pl0").linkStatusDiffCount, 0);
  EXPECT_EQ(Snap("pl0").link_status, 1);
  system("ip link del pl0 >/dev/null 2>&1");
}

// nrv_init_nic_down_ctrl starts the InfiniBand port service, which runs for the rest of the program:
// parked in its first sleep, it reads no setting that a later case's set-up loads again. The parking
// place is never destroyed (at exit the thread still waits on it).
struct Park {
  std::mutex lock;
  std::condition_variable cv;
  bool parked = false;
};
Park &ThePark() {
  static Park *park = new Park;
  return *park;
}
void ParkForever(nrv_u32) {
  Park &p = ThePark();
  std::unique_lock<std::mutex> lk(p.lock);
  p.parked = true;
  p.cv.notify_all();
  p.cv.wait(lk, [] { return false; });
}

TEST_F(DevmonDown, RealVethThroughNetlink) {
  // A veth pair needs a network namespace of our own, which only root may make: CI runs as root.
  if (!devmon_test::OwnNetworkNamespace()) GTEST_SKIP() << "needs root for a network namespace";
  ASSERT_EQ(system("ip link add rv0 type veth peer name rv1 >/dev/null 2>&1 && ip link set rv0 up && ip link set rv1 up"),
            0);
  Devices({{"rv0", "Ethernet"}});
  std::filesystem::create_directories(root_->Path("/opt/kelvane/agent/tmp"));
  ASSERT_EQ(devmon_timer_initialize(), 0);
  nrv_poller_t poller{};
  ASSERT_EQ(nrv_init_poller_uvo(16, &poller), 0);
  nic_down_ctrl_t ctrl{};
  devmon_down_set_sleep(ParkForever);
  ASSERT_EQ(nrv_init_nic_down_ctrl(&ctrl, &poller), 0);
  {
    Park &p = ThePark();
    std::unique_lock<std::mutex> lk(p.lock);
    EXPECT_TRUE(p.cv.wait_for(lk, std::chrono::seconds(60), [&] { return p.parked; }));
  }
  devmon_down_set_sleep(nullptr);
  auto await_link = [&](int want) {
    for (int i = 0; i < 100 && Snap("rv0").link_status != want; ++i) (void)nrv_poller_wait_uvo(&poller, 100);
    return Snap("rv0").link_status == want;
  };
  ASSERT_EQ(system("ip link set rv1 down"), 0);
  EXPECT_TRUE(await_link(0));
  EXPECT_EQ(Snap("rv0").first_link_down_dect, 1u);
  ASSERT_EQ(system("ip link set rv1 up"), 0);
  EXPECT_TRUE(await_link(1));
  // The up was written for the free-ARP reader.
  EXPECT_NE(root_->Read(DEVMON_DOWN_DEVICE_FILE).find("rv0 "), std::string::npos);
  (void)devmon_timer_delete(ctrl.timer_id);
  (void)NrvPollerStopEvent(&poller, &ctrl.event);
  close(ctrl.nfd);
  nrv_fnlz_poller_uvo(&poller);
  system("ip link del rv0 >/dev/null 2>&1");
}

TEST_F(DevmonDown, DownDeviceFileIsCapped) {
  std::filesystem::create_directories(root_->Path("/opt/kelvane/agent/tmp"));
  root_->Write(DEVMON_DOWN_DEVICE_FILE, std::string(1020, 'x'));
  SaveNicNameToFile("ab0", 1);  // 1020 bytes: still written
  SaveNicNameToFile("ab1", 0);  // a down is never written
  SaveNicNameToFile("ab2", 1);  // 1024 bytes: written
  SaveNicNameToFile("ab3", 1);  // 1028 bytes: over the cap
  EXPECT_EQ(root_->Read(DEVMON_DOWN_DEVICE_FILE), std::string(1020, 'x') + "ab0 ab2 ");
}

// ---- Flapping ----

TEST_F(DevmonDown, FlappingRings) {
  Devices({{"fr0", "Ethernet"}});
  struct Case {
    const char *what;
    nrv_u32 ring;           // W
    std::vector<int> slots;  // from the current window backwards
    int small, longc;
  } cases[] = {
      {"three ups in the current window", 7, {3}, 1, 0},
      {"one up in each of three windows", 7, {1, 1, 1}, 1, 0},
      {"one up in each of two windows", 7, {1, 1}, 0, 0},
      {"four of seven windows", 7, {1, 0, 1, 0, 1, 0, 1}, 0, 1},
      {"three of seven windows, not in a row", 7, {1, 0, 1, 0, 1}, 0, 0},
      {"a ring of one window: a single up", 1, {1}, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_nic_flash_max_cycle_window = c.ring;
    g_flash_window_id = 12;  // the current slot wraps the ring backwards
    Edit("fr0", [&](nrv_net_device_t *d) {
      memset(d->eth_net_device.flash_record_array, 0, sizeof(d->eth_net_device.flash_record_array));
      for (size_t i = 0; i < c.slots.size(); ++i) {
        d->eth_net_device.flash_record_array[(g_flash_window_id - i) % c.ring] = c.slots[i];
      }
      nrv_u32 count = 0;
      EXPECT_EQ(count_nic_flash_condition_small_cycle(d, &count), c.small);
      EXPECT_EQ(count_nic_flash_condition_long_cycle(d, &count), c.longc);
    });
  }
}

// Whether thread tid sleeps in the kernel on mutex m (a futex wait on its address).
bool WaitsOn(pid_t tid, const std::mutex &m) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  std::string addr;
  in >> nr >> addr;
  return nr == SYS_futex && strtoull(addr.c_str(), nullptr, 16) == reinterpret_cast<uintptr_t>(&m);
}

TEST_F(DevmonDown, ALinkUpWhileTheTimerTurnsTheWindowIsCounted) {
  Devices({{"wt0", "Ethernet"}});
  // The NIC timer does nothing but turn the window at this tick.
  g_sub_health_switch = 0;
  g_nic_down_switch = 0;
  g_nic_fault_check_interval = 0;
  std::atomic<pid_t> tid{0};
  std::thread timer;
  {
    std::unique_lock<std::mutex> lk(g_eth_dev_chain_lock);
    timer = std::thread([&] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      (void)nic_timer_handler(0);
    });
    // The timer waits for the device lock; a link-up comes in meanwhile, as the dispatch thread
    // counts it (under the lock).
    bool waits = false;
    for (int i = 0; i < 6000 && !(waits = tid != 0 && WaitsOn(tid, g_eth_dev_chain_lock)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waits);
    nrv_link_up_handle(devmon_find_dev_locked("wt0"));
  }
  timer.join();
  devmon_switches_reset();
  EXPECT_EQ(g_flash_window_id, 1u);
  nrv_eth_net_device_t e = Snap("wt0");
  int ups = 0;
  for (nrv_s32 n : e.flash_record_array) ups += n;
  EXPECT_EQ(ups, 1);
}

TEST_F(DevmonDown, FlappingRaisesAndRecovers) {
  Devices({{"fl0", "Ethernet"}});
  // Three ups within one window raise nic_flash at the next tick, once per test that holds.
  for (int i = 0; i < 3; ++i) {
    handle_link_msg("fl0", 0);
    handle_link_msg("fl0", 1);
  }
  (void)nic_timer_handler(0);
  EXPECT_EQ(Events::Get().Field(&devmon_rsp_nic_msg::nic_flash, "fl0"), std::vector<uint32_t>{kUp});
  EXPECT_EQ(Snap("fl0").flash_error_status, 1);
  // Quiet, up, the ring emptied and seven windows since: one clearing notice.
  Events::Get().Clear();
  for (int s = 1; s < 30 * 9; ++s) (void)nic_timer_handler(0);
  EXPECT_EQ(Events::Get().Field(&devmon_rsp_nic_msg::nic_flash, "fl0"), std::vector<uint32_t>{kDown});
  EXPECT_EQ(Snap("fl0").flash_error_status, 0);
  // Link-downs alone never raise it.
  Events::Get().Clear();
  for (int i = 0; i < 5; ++i) handle_link_msg("fl0", 0);
  (void)nic_timer_handler(0);
  EXPECT_TRUE(Events::Get().Field(&devmon_rsp_nic_msg::nic_flash, "fl0").empty());
}

TEST_F(DevmonDown, MissingDeviceThenFiveRecoveries) {
  Devices({{"mi0", "Ethernet"}});
  root_->AddReply("sub_health_handler.sh is_dev_exist_in_sys?mi0 result=2;value=missing;");
  nic_fault_handler();
  EXPECT_EQ(Events::Get().Field(&devmon_rsp_nic_msg::nic_down, "mi0"), std::vector<uint32_t>{kUp});
  root_->AddReply("sub_health_handler.sh is_dev_exist_in_sys?mi0 result=0;value=ok;");
  Events::Get().Clear();
  for (int i = 0; i < 7; ++i) nic_fault_handler();
  EXPECT_EQ(Events::Get().Field(&devmon_rsp_nic_msg::nic_down, "mi0"), std::vector<uint32_t>(5, kDown));
  EXPECT_FALSE(Snap("mi0").first_nic_fault_dect);
}

TEST_F(DevmonDown, BondUpQueuesDownToUpOnce) {
  Devices({{"bd0", "Ethernet"}});
  ASSERT_EQ(nrv_set_net_dev_need_check_by_name("bd0", 1, 1), 0);
  int before = sub_health_saved_events(DEVMON_BOND_DOWN_UP_TAG);
  handle_link_msg("bd0", 0);
  handle_link_msg("bd0", 1);
  handle_link_msg("bd0", 0);
  handle_link_msg("bd0", 1);
  EXPECT_EQ(sub_health_saved_events(DEVMON_BOND_DOWN_UP_TAG), before + 2);  // once per down-to-up
  EXPECT_EQ(Snap("bd0").down_up_flag, 1u);
}

// ---- InfiniBand port service ----

TEST_F(DevmonDown, IbPortServiceOverTwoPorts) {
  g_ib_subhealth_check_nic_threshold = 1;  // back into the bond after 2 physically-up checks
  Devices({{"ib0", "InfiniBand"}, {"ib1", "InfiniBand"}});
  Edit("ib0", [](nrv_net_device_t *d) { d->eth_net_device.oc_down_flash = 1; });
  Edit("ib1", [](nrv_net_device_t *d) { d->eth_net_device.oc_down_flash = 2; });
  // ib0 is physically and logically up; ib1 is physically up but logically down, so this service
  // brings it up. ib1's mark must not stop ib0's return to its bond.
  Handler("ib_get_port_status?ib0", "result=0;value=phy_status=1@logic_status=1;");
  Handler("ib_get_port_status?ib1", "result=0;value=phy_status=1@logic_status=0;");
  agent_check_nic_service_walk();
  agent_check_nic_service_walk();
  EXPECT_EQ(Snap("ib0").oc_down_flash, 0u);
  EXPECT_NE(Calls().find("sub_health_handler.sh [ib_add_nic_bond] [ib0] [2]"), std::string::npos);
  EXPECT_EQ(Calls().find("[ib_add_nic_bond] [ib1]"), std::string::npos);
  // ib1 reached the limit brought up by the service: count and mark reset, still out of its bond.
  EXPECT_EQ(Snap("ib1").port_status_cnt, 0u);
  EXPECT_FALSE(Snap("ib1").b_up_by_thread);
  EXPECT_EQ(Snap("ib1").oc_down_flash, 2u);
  // A physical down resets the count.
  Handler("ib_get_port_status?ib0", "result=0;value=phy_status=0@logic_status=0;");
  agent_check_nic_service_walk();
  EXPECT_EQ(Snap("ib0").port_status_cnt, 0u);
}

}  // namespace

namespace {

// Under the sanitizers: link flaps on the dispatch side race the NIC timer and full NIC subscription
// batches over the same records. About 3 s: each batch runs the subscription's stand-in scripts.
TEST_F(DevmonDown, LinkFlapsRaceTheTimerAndASubscription) {
  Devices({{"st0", "Ethernet"}, {"st1", "Ethernet"}});
  std::vector<devmon_event_reg> batch(2);
  for (int i = 0; i < 2; ++i) {
    snprintf(batch[static_cast<size_t>(i)].nic.nic_name, 16, "st%d", i);
    batch[static_cast<size_t>(i)].nic.event_mask = 0xFF;
  }
  std::atomic<bool> stop{false};
  std::thread flaps([&] {
    for (int i = 0; !stop.load(); ++i) handle_link_msg(i % 4 < 2 ? "st0" : "st1", i % 2);
  });
  std::thread timer([&] {
    while (!stop.load()) {
      (void)nic_timer_handler(0);
      AdvanceSec(1);
    }
  });
  for (int i = 0; i < 3; ++i) (void)handle_subcribe_nic_msg(batch.data(), 2);
  stop = true;
  flaps.join();
  timer.join();
  EXPECT_EQ(nrv_get_dev_by_name("st0")->need_check, 1);  // the last batch named both
}

}  // namespace
