// The one-click run: taking a list, drop and latency per peer, the filters and the event, and real
// probes over loop-back (UDP to echo servers, ICMP answered by the kernel), the InfiniBand script and
// the ping-mesh library.
#include "network_subhealth/one_click.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_ping_event.h"
#include "devmon/devmon_roce.h"
#include "devmon/devmon_test_net.h"
#include "devmon/devmon_timer.h"
#include "manager/stand_in_manager.h"
#include "net_module/net_type.h"
#include "utility/nrv_schedule_clock.h"

namespace {

// Builds one list entry as bytes: the head, then one zero-padded record of CHECK_ENTRY_PEER_LEN
// per peer. A peer text must be shorter than that length, or it would run into the next record or
// past the end.
std::vector<char> Entry(const std::string &local, const std::vector<std::string> &peers, uint8_t plane) {
  std::vector<char> e(sizeof(check_entry_v51_t) + CHECK_ENTRY_PEER_LEN * peers.size(), 0);
  check_entry_v51_t head{};
  // A text as long as the field fills it without a terminator, which one case of
  // BadListsLeaveNothingBehind relies on.
  memcpy(head.ip, local.data(), std::min(local.size(), sizeof(head.ip)));
  head.ip_num = static_cast<uint32_t>(peers.size());
  head.storage_net_type = plane;
  memcpy(e.data(), &head, sizeof(head));
  for (size_t i = 0; i < peers.size(); ++i)
    memcpy(e.data() + sizeof(head) + i * CHECK_ENTRY_PEER_LEN, peers[i].data(), peers[i].size());
  return e;
}

// Sets the entries one after another behind the list head and announces their number. The entries
// have no fixed size, as each depends on its own number of peers.
std::vector<char> List(const std::vector<std::vector<char>> &entries) {
  std::vector<char> l(sizeof(ip_check_req_v51), 0);
  ip_check_req_v51 head{};
  strcpy(head.version, "0");
  head.local_ip_num = static_cast<uint32_t>(entries.size());
  memcpy(l.data(), &head, sizeof(head));
  for (const auto &e : entries) l.insert(l.end(), e.begin(), e.end());
  return l;
}

// Hands the bytes over with their real length, so a case can let the announced counts disagree
// with what is there.
int Take(const std::vector<char> &list) {
  return OneClickUpdatePingListOnce(reinterpret_cast<const ip_check_req_v51 *>(list.data()),
                                    static_cast<uint32_t>(list.size()));
}

// Consecutive loop-back addresses: Peers(10, 3) ends in 10, 11 and 12. Linux answers for the whole
// 127 network, so they need no set-up.
std::vector<std::string> Peers(int first, int n) {
  std::vector<std::string> p;
  for (int i = 0; i < n; ++i) p.push_back("127.0.0." + std::to_string(first + i));
  return p;
}

// The bond mode that ModeOf reports for every plane. In these cases 4 leads to UDP probes and 1 to
// ICMP. It has to be set before a list is taken, since the sockets are opened by mode.
int g_mode = 4;
int ModeOf(uint8_t) { return g_mode; }

// Counts peers over all local addresses, so 0 also means that no half-taken list stayed behind.
size_t MapPeers() {
  size_t n = 0;
  for (const auto &e : OneClickData::Map()) n += e.second.size();
  return n;
}

// Polls a condition every 2 ms and gives up after ms. The condition is tested before the clock, so
// one that already holds succeeds even with a limit of 0. The steady clock keeps the limit right
// when the wall clock is changed.
template <typename F>
bool Await(F done, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Slots of a port index by their state.
struct SlotCount {
  int idle = 0, waiting = 0, answered = 0;
};
// Sorts the 60 slots of one port index by the marks the sender and SetTripTime leave: no-probe is
// idle, 0 is sent without an answer, anything else is a round trip in microseconds.
SlotCount Count(const PingData &d, int port) {
  SlotCount c;
  for (const auto &s : d.tripTime[port]) {
    uint32_t v = s.load();
    if (v == ONE_CLICK_NO_PROBE) {
      ++c.idle;
    } else if (v == 0) {
      ++c.waiting;
    } else {
      ++c.answered;
    }
  }
  return c;
}

// Gives each case the same starting point, because the node information, the thresholds and the
// two singletons are shared by the whole process. SetUp writes all four thresholds again, so a
// case may change one without restoring it.
class OneClickTest : public testing::Test {
 protected:
  // A bare root: the script calls of the socket set-up stay inside it.
  static void SetUpTestSuite() { root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kNone); }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    g_node_network_info = {};
    g_node_network_info.is_tcp_net = 1;
    g_node_network_info.is_tcp_net_fe = 1;
    g_agent_sys_val.cluster_ip_family = 0;
    g_agent_sys_val.storage_ip_family = 0;
    g_mode = 4;
    OneClickSetBondModeSource(ModeOf);
    // The device monitor's thresholds as its settings hold them (microseconds).
    g_ping_avg_lat_thredhold = 10000;
    g_udp_ping_avg_lat_thredhold = 100000;
    g_roce_ping_avg_lat_xor_thredhold = 10000;
    g_ibping_pkg_lat_avg_thredhold = 5000;
  }
  void TearDown() override {
    // A run still going uses the peers and the sockets, so nothing may be cleared before it has
    // ended. A case that leaves the claim taken fails here after 20 seconds.
    ASSERT_TRUE(Await([] { return !OneClick::GetInstance().Busy(); }));
    // The sockets go before the peers: once its descriptor is -1, HandleAnswer returns before it
    // looks into the map.
    OneClickTcpPing::GetInstance().ClearData();
    OneClick::GetInstance().ClearData();
    OneClickSetBondModeSource(nullptr);
    // Two cases shorten the schedule clock for the whole process; without this line the setting
    // would carry over to the next case.
    nrv_set_schedule_second_ms(0);
    g_node_network_info = {};
  }
  // PingData holds atomics and cannot be copied, so it is handed out by pointer. The mode is
  // written after SetPingData, so that the case's own value is the one that stays.
  static std::unique_ptr<PingData> Data(int mode, uint8_t plane = 0) {
    auto d = std::make_unique<PingData>();
    OneClick::SetPingData(*d, "10.0.0.1", "10.0.0.2", plane);
    d->bondMode = mode;
    return d;
  }
  static std::unique_ptr<conf_test::Root> root_;
};
std::unique_ptr<conf_test::Root> OneClickTest::root_;

// Checks the figures of a peer on hand-filled slots. Loss is the share of zero slots among the
// probed ones, and latency, maximum and minimum come from the answered ones alone.
TEST_F(OneClickTest, DropAndLatencyFromTheSlots) {
  struct Case {
    const char *what;
    int mode;
    std::function<void(PingData &)> fill;
    uint32_t drop, lat, max, min;
  } cases[] = {
      {"30 ICMP probes, 3 lost, 100 us each", 1,
       [](PingData &d) {
         // Every second slot is filled, as an ICMP run does it. Slots 0, 2 and 4 stay at 0, so 3
         // of 30 are lost, which is 10 %, and the mean runs over the other 27.
         for (int s = 0; s < 60; s += 2) d.tripTime[0][s] = s < 6 ? 0 : 100;
       },
       10, 100, 100, 100},
      {"all lost", 1,
       [](PingData &d) {
         // Without a single answer there is nothing to average: latency, maximum and minimum are
         // expected to be 0 and the division by the number of answers must not happen.
         for (int s = 0; s < 60; s += 2) d.tripTime[0][s] = 0;
       },
       100, 0, 0, 0},
      {"nothing probed", 4, [](PingData &) {}, 0, 0, 0, 0},
      {"ICMP mode reads port index 0 only", 1,
       [](PingData &d) {
         // The zero in port index 3 would make the loss 50 % if it were read in ICMP mode.
         d.tripTime[0][0] = 50;
         d.tripTime[3][0] = 0;
       },
       0, 50, 50, 50},
      {"UDP ports, unprobed slots count for nothing", 4,
       [](PingData &d) {
         // Two answers and one loss in three different port indexes: 100 / 3 is cut to 33 %, and
         // the mean is (10 + 30) / 2 = 20.
         d.tripTime[0][0] = 10;
         d.tripTime[7][59] = 30;
         d.tripTime[5][1] = 0;
       },
       33, 20, 30, 10},
      // 480 samples near 2^32 microseconds: a 32-bit sum would wrap.
      {"sum of 480 long trips", 4,
       [](PingData &d) {
         // The value lies just below the no-probe mark, so it still counts as a round trip.
         for (auto &port : d.tripTime)
           for (auto &s : port) s = 0xFFFFFFF0u;
       },
       0, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Data(c.mode);
    c.fill(*d);
    OneClick::UpdateDropAndLat(*d);
    EXPECT_EQ(d->drop, c.drop);
    EXPECT_EQ(d->lat, c.lat);
    EXPECT_EQ(d->maxLat, c.max);
    EXPECT_EQ(d->minLat, c.min);
  }
}

// Each threshold is tested on the value just below it, which must become 0, and on the threshold
// itself, which must come through unchanged.
TEST_F(OneClickTest, DropAndLatencyFilters) {
  // With these flags plane 1 is RoCE, so its rows check the RoCE thresholds even though they carry
  // mode 4.
  g_node_network_info.is_roce_net_fe = 1;
  g_node_network_info.is_tcp_net_fe = 0;
  g_node_network_info.is_ib_net = 0;
  // One struct serves both tables: in the latency table the drop column holds the latency in
  // microseconds.
  struct Case {
    uint8_t plane;
    int mode;
    uint32_t drop, want;
  } drops[] = {
      {0, 4, 1, 0}, {0, 4, 2, 2},  {1, 4, 2, 0},  {1, 4, 4, 0},  {1, 4, 5, 5},
      {0, 1, 5, 0}, {0, 1, 6, 6},  {0, 8, 5, 0},  {0, 8, 6, 6},  {4, 4, 1, 1},
  };
  // Loss is reported from 2 % on for UDP, from 5 % for RoCE and from 6 % for modes 1 and 8. Plane
  // 4 is not filtered, so its 1 % stays.
  for (const Case &c : drops) {
    SCOPED_TRACE("drop plane " + std::to_string(c.plane) + " mode " + std::to_string(c.mode) + " drop " +
                 std::to_string(c.drop));
    EXPECT_EQ(OneClick::GetDropPercent(c.plane, c.mode, c.drop), c.want);
  }
  Case lats[] = {
      {0, 1, 9999, 0},   {0, 1, 10000, 10000},    {0, 8, 10000, 10000}, {0, 4, 99999, 0},
      {0, 4, 100000, 100000}, {1, 4, 9999, 0},   {1, 4, 10000, 10000},
  };
  // Latency is reported from 10000 us on for modes 1 and 8, from 100000 us for UDP on plane 0 and
  // from 10000 us for RoCE. These are the values SetUp put into the thresholds.
  for (const Case &c : lats) {
    SCOPED_TRACE("lat plane " + std::to_string(c.plane) + " mode " + std::to_string(c.mode) + " lat " +
                 std::to_string(c.drop));
    EXPECT_EQ(OneClick::GetLat(c.plane, c.mode, c.drop), c.want);
  }
  g_node_network_info.is_ib_net = 1;  // the InfiniBand threshold wins over the mode
  EXPECT_EQ(OneClick::GetLat(0, 1, 4999), 0u);
  EXPECT_EQ(OneClick::GetLat(0, 1, 5000), 5000u);
}

TEST_F(OneClickTest, EventCarriesOnlyThePeersThatDropOrLag) {
  OneClickData::PeerMap peers;
  auto add = [&](const char *peer, uint8_t plane, int mode, uint32_t drop, uint32_t lat) {
    // The peer is built inside the map, because PingData cannot be copied or moved into it.
    PingData &d = peers.try_emplace(peer).first->second;
    OneClick::SetPingData(d, "10.0.0.1", peer, plane);
    d.bondMode = mode;
    d.drop = drop;
    d.lat = lat;
    // In microseconds, chosen to show the rounding in the event: 2500 becomes 2 ms and 999 becomes
    // 0.
    d.maxLat = 2500;
    d.minLat = 999;
  };
  add("10.0.0.2", 0, 1, 10, 100);   // drop reported, latency under the threshold
  add("10.0.0.3", 0, 4, 1, 50);     // clean after the filters
  add("10.0.0.4", 0, 4, 0, 200000); // latency only
  add("10.0.0.5", 4, 4, 0, 7);      // plane 4: always, unfiltered latency
  std::string ev = OneClick::BuildPingResult("10.0.0.1", peers);
  // Four peers go in and three come out, so both the length and ip_num must follow the reported
  // peers and not the size of the map.
  ASSERT_EQ(ev.size(), sizeof(ping_event_nodify_t) + 3 * sizeof(ping_event_item));
  ping_event_nodify_t head;
  memcpy(&head, ev.data(), sizeof(head));
  EXPECT_STREQ(head.ip, "10.0.0.1");
  EXPECT_EQ(head.ip_num, 3u);
  EXPECT_EQ(head.storage_net_type, 4);  // the last peer examined
  ping_event_item it[3];
  memcpy(it, ev.data() + sizeof(head), sizeof(it));
  EXPECT_STREQ(it[0].ip, "10.0.0.2");
  // A reported figure carries the two top bits: 0xC0000000 plus a loss of 10 % (0x0A). A figure
  // that was filtered out is plain 0, as in the next line.
  EXPECT_EQ(it[0].nic_drop, 0xC000000Au);
  EXPECT_EQ(it[0].nic_lat, 0u);
  EXPECT_EQ(it[0].latMax, 2);
  EXPECT_EQ(it[0].latMin, 0);
  EXPECT_STREQ(it[1].ip, "10.0.0.4");
  EXPECT_EQ(it[1].nic_drop, 0u);
  EXPECT_EQ(it[1].nic_lat, 0xC0000000u | 200000u);
  EXPECT_STREQ(it[2].ip, "10.0.0.5");
  // Plane 4 gets the two top bits even with a loss of 0, unlike the peer before it, whose zero
  // loss stays plain 0.
  EXPECT_EQ(it[2].nic_drop, 0xC0000000u);
  EXPECT_EQ(it[2].nic_lat, 0xC0000007u);
  // All clean: nothing to send.
  peers.erase("10.0.0.2");
  peers.erase("10.0.0.4");
  peers.erase("10.0.0.5");
  // One peer is left in the map, with a loss of 1 % and 50 us, both under the UDP thresholds. The
  // result has to be an empty string and not a head with no items.
  EXPECT_TRUE(OneClick::BuildPingResult("10.0.0.1", peers).empty());
}

// A list is taken as a whole or not at all. Each case fails at another point, and afterwards there
// may be no peer, no open socket, no claim and no started run.
TEST_F(OneClickTest, BadListsLeaveNothingBehind) {
  g_mode = 1;
  std::vector<char> truncated = List({Entry("127.0.0.1", Peers(10, 3), 0)});
  // One missing byte is enough: the last peer record then reaches past the length that Take
  // passes.
  truncated.resize(truncated.size() - 1);
  // 64 characters leave no room for a terminator in the address field, so reading it as a C string
  // would run on into the bytes behind it.
  std::vector<char> long_text = List({Entry(std::string(64, '7'), {"8"}, 0)});
  struct Case {
    const char *what;
    std::vector<char> list;
  } cases[] = {
      {"second entry of 100 peers", List({Entry("127.0.0.1", Peers(10, 2), 0), Entry("127.0.0.1", Peers(10, 100), 2)})},
      {"entry past the list's end", truncated},
      {"address without a terminator", long_text},
      {"list head only, one entry announced", List({}) },
  };
  // The count starts at byte 16, behind the version text. Writing its low byte is enough on a
  // little-endian machine.
  cases[3].list[16] = 1;  // local_ip_num 1 without an entry
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unsigned runs = OneClick::GetInstance().Runs();
    EXPECT_EQ(Take(c.list), -1);
    EXPECT_EQ(MapPeers(), 0u);
    EXPECT_EQ(OneClickTcpPing::GetInstance().OpenSockets(), 0);
    EXPECT_FALSE(OneClick::GetInstance().Busy());
    // The run counter must not have moved: a refused list does not start a run, not even a short
    // one.
    EXPECT_EQ(OneClick::GetInstance().Runs(), runs);
  }
  // While a list is taken or run another one is refused and changes nothing.
  ASSERT_TRUE(OneClick::GetInstance().Claim());
  // The list itself is well formed, so the refusal can only come from the claim taken above.
  EXPECT_EQ(Take(List({Entry("127.0.0.1", Peers(10, 2), 2)})), -1);
  EXPECT_EQ(MapPeers(), 0u);
  EXPECT_EQ(OneClickTcpPing::GetInstance().OpenSockets(), 0);
  // TearDown waits for Busy to turn false, so a claim that was kept would make it time out.
  OneClick::GetInstance().Release();
}

TEST_F(OneClickTest, ControlRefusesWhatItDoesNotKnow) {
  std::vector<char> e = Entry("127.0.0.1", Peers(10, 1), 0);
  OneClick &one = OneClick::GetInstance();
  // The length is given as 100 although there is no data, so the null pointer has to be noticed by
  // itself.
  EXPECT_EQ(one.NetSubHealthCtrl(ADD_ONE_LOCAL_PING, nullptr, 100, nullptr, 0, nullptr), -1);
  // The entry is good and its length right; only the command differs from ADD_ONE_LOCAL_PING.
  EXPECT_EQ(one.NetSubHealthCtrl(1, e.data(), static_cast<unsigned>(e.size()), nullptr, 0, nullptr), -1);
  EXPECT_EQ(one.NetSubHealthCtrl(ADD_ONE_LOCAL_PING, e.data(), 99, nullptr, 0, nullptr), -1);
  EXPECT_NE(one.NetSubHealthSetAttr(0, 4, &e), 0);
  EXPECT_NE(one.NetSubHealthStop(), 0);
  EXPECT_EQ(MapPeers(), 0u);
}

// Calls SetTripTime directly, without a socket, and goes through the states of a slot: waiting,
// already answered and never probed.
TEST_F(OneClickTest, AnswersOnlyFillSlotsThatWaitForThem) {
  auto d = Data(4);
  // Slot 25 is window 1, packet 5, since 1 * 20 + 5 = 25. Slot 26 is kept for the last step.
  d->tripTime[3][25] = 0;  // sent
  d->tripTime[3][26] = 0;
  ping_pkt_s pkt{};
  timeval tv{};
  gettimeofday(&tv, nullptr);
  pkt.otime = {tv.tv_sec, tv.tv_usec};
  // The sum may reach 1000000 microseconds without a carry into the seconds. SetTripTime only adds
  // and subtracts the parts, so the round trip is 1 us all the same.
  ping_time_t now{tv.tv_sec, tv.tv_usec + 1};
  pkt.win_id = 1;
  pkt.pkt_id = 5;
  EXPECT_EQ(OneClickTcpPing::SetTripTime(*d, pkt, 3, now), 0);
  uint32_t first = d->tripTime[3][25];
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, ONE_CLICK_NO_PROBE);
  // Accepted, this answer would store about 5000001 us, so the comparison with first shows whether
  // it was written.
  pkt.otime.tv_sec -= 5;  // late: the slot is already answered
  EXPECT_EQ(OneClickTcpPing::SetTripTime(*d, pkt, 3, now), -1);
  EXPECT_EQ(d->tripTime[3][25], first);
  pkt.pkt_id = 7;  // never sent
  // Packet 7 is slot 27, which still has the no-probe mark. It must keep it, or the slot would
  // count as probed.
  EXPECT_EQ(OneClickTcpPing::SetTripTime(*d, pkt, 3, now), -1);
  EXPECT_EQ(d->tripTime[3][27], ONE_CLICK_NO_PROBE);
  // Port index 11 % 8 gives 3, the row in which slot 26 waits. The send time is still the one
  // moved back by 5 seconds.
  pkt.pkt_id = 6;  // the port index wraps at 8; an answer 5 s old still counts
  EXPECT_EQ(OneClickTcpPing::SetTripTime(*d, pkt, 11, now), 0);
  // 5 seconds plus 1 us is past the warning limit of 3 seconds, which only logs.
  EXPECT_GE(d->tripTime[3][26], 5000000u);
}

// Real probes over loop-back in the test's own network namespace: the probes bind the fixed ports
// 10902 to 10910 and the echo servers 10901. Skipped where the kernel refuses one (not root).
class OneClickNet : public OneClickTest {
 protected:
  void SetUp() override {
    // The base part comes first, so that a case skipped below has the state that the base TearDown
    // expects.
    OneClickTest::SetUp();
    // The probes bind addresses and ports in a network namespace of the case's own (root only); skipped
    // where the kernel refuses one, as for an unprivileged run. CI runs as root.
    if (!devmon_test::OwnNetworkNamespace()) GTEST_SKIP() << "no network namespace of our own";
    devmon_test::RaiseFileLimit(4096);
    ASSERT_EQ(devmon_timer_initialize(), 0);
    // The poller has to be ready before the device monitor is given its address and before the
    // pump thread waits on it.
    ASSERT_EQ(nrv_init_poller_uvo(1024, &poller_), 0);
    devmon_set_ping_poller(&poller_);
    StartPump();
    // Set last: if a step above fails or skips, TearDown does not stop a pump or release a poller
    // that was not set up.
    pumping_ = true;
  }
  void TearDown() override {
    if (pumping_) {
      // The sockets must be cleared while the pump still runs, because CloseLocal leaves the
      // closing of a registered socket to the poller. The echo servers, the pump and the poller
      // itself follow in that order.
      OneClickTest::TearDown();
      StopEcho();
      StopPump();
      devmon_set_ping_poller(nullptr);
      nrv_fnlz_poller_uvo(&poller_);
    } else {
      OneClickTest::TearDown();
    }
    mgr_.Stop();
  }
  // Opens the echo sockets in the calling thread before it starts the answering one, so a probe
  // sent right after the call already finds its port bound. It is meant for one call per case:
  // stop_echo_ is not reset and echo_ would still be joinable.
  void StartEcho(const std::vector<std::string> &peers) {
    for (const std::string &p : peers) {
      int fd = -1;
      ASSERT_EQ(devmon_init_echo_server(&fd, p.c_str()), 0) << p;
      echo_fds_.push_back(fd);
    }
    echo_ = std::thread([this] {
      std::vector<char> buf(PING_RECV_BUF_LEN);
      std::vector<pollfd> pfds;
      // echo_fds_ is read here without a lock, so it must not change until the thread has been
      // joined.
      for (int fd : echo_fds_) pfds.push_back({fd, POLLIN, 0});
      while (!stop_echo_.load()) {
        // The 10 ms limit lets the loop notice stop_echo_ when no probe comes in.
        if (poll(pfds.data(), pfds.size(), 10) <= 0) continue;
        for (pollfd &p : pfds) {
          if (p.revents & POLLIN) (void)DoEchoInner(p.fd, buf.data());
        }
      }
    });
  }
  void StopEcho() {
    stop_echo_ = true;
    // The join has to come before the close. Otherwise the thread could poll a descriptor number
    // that has already been given to another file.
    if (echo_.joinable()) echo_.join();
    for (int fd : echo_fds_) close(fd);
    echo_fds_.clear();
  }
  void StartManager() {
    ASSERT_TRUE(mgr_.Start(nrv_test::ManagerOptions())) << mgr_.Error();
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    g_agent_sys_val.norvane_openssl_switch = 0;
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
  }
  // Every tick of a run, waiting after each slot until its probes are answered, so that no socket
  // buffer overflows on a busy machine.
  static void SendAll() {
    OneClickTcpPing &probe = OneClickTcpPing::GetInstance();
    // Calls the tick directly instead of through SendPktThread, so there is no pause of 100 ms and
    // the answers alone set the pace.
    for (int i = 0; i < ONE_CLICK_TICKS; ++i) {
      probe.SendPingForPingList(i);
      // A slot covers ten ticks, so tick 9, 19 and so on is its last one. The wait looks for any
      // slot still at 0; slots that are not probed hold the no-probe mark and do not block it.
      if (i % 10 == 9) {
        ASSERT_TRUE(Await([] {
          for (const auto &e : OneClickData::Map())
            for (const auto &p : e.second)
              for (const auto &port : p.second.tripTime)
                for (const auto &s : port)
                  if (s.load() == 0) return false;
          return true;
        })) << "tick " << i;
      }
    }
  }
  // The ping poller's thread: answers are read as they come while it runs.
  void StartPump() {
    // Cleared at each start, so that a case can stop the pump and start it again.
    stop_ = false;
    pump_ = std::thread([this] {
      while (!stop_.load()) nrv_poller_wait_uvo(&poller_, 10);
    });
  }
  void StopPump() {
    stop_ = true;
    // Once the join is done no other thread waits on the poller, and a case may read the answers
    // itself.
    if (pump_.joinable()) pump_.join();
  }
  // The device monitor holds a pointer to it from SetUp to TearDown, so it must not go away or
  // move in between.
  nrv_poller_t poller_{};
  bool pumping_ = false;
  // Written by the test's thread and read in the loops of the two worker threads, hence atomic.
  std::atomic<bool> stop_{false}, stop_echo_{false};
  std::thread pump_, echo_;
  std::vector<int> echo_fds_;
  nrv_test::StandInManager mgr_;
};

// About two seconds: 9,600 probes, paced by their answers.
TEST_F(OneClickNet, UdpProbesFillEverySlotOfEveryPortIndex) {
  // Ten peers under two local addresses, with 8 port indexes of 60 slots each, make 2 * 10 * 8 *
  // 60 = 9600 probes.
  std::vector<std::string> peers = Peers(10, 10);
  StartEcho(peers);
  g_mode = 4;
  OneClick &one = OneClick::GetInstance();
  for (const char *local : {"127.0.0.1", "127.0.0.2"}) {
    std::vector<char> e = Entry(local, peers, 0);
    ASSERT_EQ(one.NetSubHealthCtrl(ADD_ONE_LOCAL_PING, e.data(), static_cast<unsigned>(e.size()), nullptr, 0, nullptr),
              0);
  }
  // Two local addresses with 8 UDP sockets each. The peers share the sockets of their local
  // address, so their number does not matter.
  EXPECT_EQ(OneClickTcpPing::GetInstance().OpenSockets(), 16);
  SendAll();
  for (const char *local : {"127.0.0.1", "127.0.0.2"}) {
    for (const std::string &p : peers) {
      PingData *d = OneClickData::GetMapData(local, p);
      ASSERT_NE(d, nullptr);
      // All 60 slots answered means that the schedule hits each slot of each port index and that
      // each answer found its way back to the slot of its probe.
      for (int k = 0; k < ONE_CLICK_PORTS; ++k) EXPECT_EQ(Count(*d, k).answered, 60) << local << " " << p << " " << k;
      OneClick::UpdateDropAndLat(*d);
      EXPECT_EQ(d->drop, 0u);
      EXPECT_GT(d->lat, 0u);
    }
  }
  // A crafted answer with a bad signature or a lying length changes nothing.
  PingData *d = OneClickData::GetMapData("127.0.0.1", peers[0]);
  // Opens slot 0 of port index 2 again, as if a probe had just been sent. Without this even a good
  // answer would be refused as a second one.
  d->tripTime[2][0] = 0;
  int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{AF_INET, 0, {}, {}};
  inet_pton(AF_INET, peers[0].c_str(), &from.sin_addr);
  // The echo server already holds the echo port on this address, so the bind needs another one.
  // HandleAnswer looks a peer up by address, so the source port makes no difference.
  from.sin_port = htons(DEVMON_UDP_ECHO_PORT + 20);
  ASSERT_EQ(bind(tx, reinterpret_cast<sockaddr *>(&from), sizeof(from)), 0);
  // The socket of port index 2. The index comes from the receiving socket and not from the packet,
  // so this decides which row is filled.
  sockaddr_in to{AF_INET, htons(ONE_CLICK_UDP_BASE_PORT + 2), {}, {}};
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // The size that SendUdpPkt uses for index 2: the head plus 2 * 128 bytes.
  std::vector<char> pkt(PING_PKT_HEAD_LEN + 256, 0);
  (void)mk_ping_pkt(pkt.data(), static_cast<int>(pkt.size()), 0, 0, 0, 0);
  update_pkt_dequeue_time(pkt.data(), static_cast<int>(pkt.size()));
  std::vector<char> bad_sig = pkt, bad_len = pkt;
  bad_sig[8] = 0;
  // Cut by 128 bytes, while the length written inside the packet still names the full size.
  bad_len.resize(PING_PKT_HEAD_LEN + 128);
  for (const auto &b : {bad_sig, bad_len})
    ASSERT_EQ(sendto(tx, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
              static_cast<ssize_t>(b.size()));
  // The well-formed one after them is taken: the two before it were read and refused.
  ASSERT_EQ(sendto(tx, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
            static_cast<ssize_t>(pkt.size()));
  EXPECT_TRUE(Await([&] { return d->tripTime[2][0].load() != 0; }));
  close(tx);
}

// An answer read late still counts from its send to its arrival at the socket (the kernel's receive
// time), not to the poller's read.
TEST_F(OneClickNet, AnswersReadLateKeepTheirArrivalTime) {
  std::vector<std::string> peers = Peers(10, 1);
  StartEcho(peers);
  g_mode = 4;
  std::vector<char> e = Entry("127.0.0.1", peers, 0);
  ASSERT_EQ(OneClick::GetInstance().NetSubHealthCtrl(ADD_ONE_LOCAL_PING, e.data(), static_cast<unsigned>(e.size()),
                                                     nullptr, 0, nullptr),
            0);
  PingData *d = OneClickData::GetMapData("127.0.0.1", peers[0]);
  ASSERT_NE(d, nullptr);
  // The handler must not run before this thread reads, or the answers would not be late. The join
  // also leaves this thread as the only one that waits on the poller.
  StopPump();  // this thread reads the answers, late
  auto now_us = [] {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * 1'000'000 + tv.tv_usec;
  };
  // Taken before the send, so that the time up to the answers' arrival is an upper bound for both
  // round trips.
  long long sent = now_us();
  OneClickTcpPing::GetInstance().SendPingForPingList(0);  // target 0 at tick 0: port indexes 0 and 5, slot 0
  for (int k : {0, 5}) {
    // Waits until an answer lies in the socket but does not read it, so the handler still finds it
    // later.
    pollfd p{d->fd[k], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << k;
  }
  // Both answers are in their sockets by now: their round trips can be no longer than this.
  long long queued = now_us() - sent;
  // The late read under test (not a wait for a condition): a read-time stamp would add all of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto answered = [&] { return d->tripTime[0][0].load() != 0 && d->tripTime[5][0].load() != 0; };
  // One wait need not deliver both sockets, so the loop goes on until both slots are filled, for
  // at most about 5 seconds.
  for (int i = 0; i < 500 && !answered(); ++i) nrv_poller_wait_uvo(&poller_, 10);
  for (int k : {0, 5}) {
    uint32_t trip = d->tripTime[k][0].load();
    EXPECT_NE(trip, 0u) << k;
    // With a time stamp from the read, the 50 ms of sleep would be in the value and take it past
    // this bound.
    EXPECT_LE(static_cast<long long>(trip), queued) << k;
  }
  // TearDown closes the sockets through the poller, which needs its thread running again.
  StartPump();
}

// Targets are numbered through the whole map. Target 4 sends at ticks 4, 24, 44, which are slots
// 0, 2, 4, and target 14 at ticks 14, 34, 54, which are slots 1, 3, 5.
TEST_F(OneClickNet, IcmpProbesUseEvenOrOddSlotsByTargetIndex) {
  g_mode = 1;
  OneClick &one = OneClick::GetInstance();
  // Targets 0-9 under the first address, 10-19 under the second (map order).
  std::vector<char> a = Entry("127.0.0.1", Peers(10, 10), 0);
  std::vector<char> b = Entry("127.0.0.2", Peers(30, 10), 0);
  for (auto *e : {&a, &b}) {
    int rc = one.NetSubHealthCtrl(ADD_ONE_LOCAL_PING, e->data(), static_cast<unsigned>(e->size()), nullptr, 0, nullptr);
    // Raw ICMP needs CAP_NET_RAW, the datagram form a group in net.ipv4.ping_group_range.
    if (rc != 0) GTEST_SKIP() << "no ICMP socket for this process";
  }
  // In ICMP mode a local address has one socket, not one per port index.
  EXPECT_EQ(OneClickTcpPing::GetInstance().OpenSockets(), 2);
  SendAll();
  for (const auto &[local, first, odd] : {std::tuple{"127.0.0.1", 10, false}, std::tuple{"127.0.0.2", 30, true}}) {
    for (const std::string &p : Peers(first, 10)) {
      PingData *d = OneClickData::GetMapData(local, p);
      ASSERT_NE(d, nullptr);
      SlotCount c = Count(*d, 0);
      EXPECT_EQ(c.answered, 30) << p;
      // Walks the slots of the other parity, which must still have the no-probe mark: 0 there
      // would count as a loss.
      for (int s = odd ? 0 : 1; s < 60; s += 2) EXPECT_EQ(d->tripTime[0][s].load(), ONE_CLICK_NO_PROBE) << p << s;
      // ICMP uses port index 0 only, so the other seven rows stay as they were set up.
      for (int k = 1; k < ONE_CLICK_PORTS; ++k) EXPECT_EQ(Count(*d, k).idle, 60);
    }
  }
}

TEST_F(OneClickNet, ShortRunReportsOneEventPerLocalAddressAndRefusesASecondList) {
  StartManager();
  std::vector<std::string> peers = Peers(10, 10);
  StartEcho(peers);
  g_mode = 4;
  // SetTripTime stores at least 1 us, and a latency equal to the threshold is reported.
  g_udp_ping_avg_lat_thredhold = 1;  // every answered peer lags: all are reported
  nrv_set_schedule_second_ms(10);  // ticks of 1 ms, a pause of 30 ms
  // The run as the device monitor's check-list request starts it.
  one_click_register();
  std::vector<char> list = List({Entry("127.0.0.1", peers, 0), Entry("127.0.0.2", peers, 0)});
  ASSERT_EQ(UpdatePingListOnce(reinterpret_cast<const ip_check_req_v51 *>(list.data()),
                               static_cast<uint32_t>(list.size())),
            0);
  // Read after the run was started. Its 600 ticks of 1 ms are still under way, so the count has
  // not gone up yet.
  unsigned runs = OneClick::GetInstance().Runs();
  EXPECT_EQ(Take(List({Entry("127.0.0.3", peers, 0)})), -1);  // a run is in progress
  ASSERT_TRUE(Await([&] { return OneClick::GetInstance().Runs() == runs + 1; }, 60000));
  // Takes back what one_click_register set, so that later cases do not start runs through the
  // device monitor.
  devmon_set_one_click_runner(nullptr);
  ASSERT_TRUE(mgr_.WaitForRequests(2, std::chrono::seconds(10)));
  auto reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::vector<std::string> locals;
  for (const auto &r : reqs) {
    EXPECT_EQ(r.type, ONE_CLICK_MSG_TYPE);
    // All ten peers of the address are in one event; a second event for the same address would
    // break the count of two requests above.
    ASSERT_EQ(r.body.size(), sizeof(ping_event_nodify_t) + 10 * sizeof(ping_event_item));
    ping_event_nodify_t head;
    memcpy(&head, r.body.data(), sizeof(head));
    locals.push_back(head.ip);
    EXPECT_EQ(head.ip_num, 10u);
    ping_event_item item;
    memcpy(&item, r.body.data() + sizeof(head), sizeof(item));
    EXPECT_EQ(item.nic_lat & 0xC0000000u, 0xC0000000u);
  }
  // The order of the map, so the events can be told apart by their position.
  EXPECT_EQ(locals, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  // The peers, sockets and claim are checked without an Await, so the run itself has to clear them
  // as it ends.
  EXPECT_EQ(MapPeers(), 0u);
  EXPECT_EQ(OneClickTcpPing::GetInstance().OpenSockets(), 0);
  EXPECT_FALSE(OneClick::GetInstance().Busy());
}

// An InfiniBand-only list over the stand-in IB check script: ib0 is LID 13 of the front end.
class OneClickIb : public OneClickTest {
 protected:
  // Hides the base version of this function, so the cases here get a root laid out with kConf. The
  // inherited TearDownTestSuite still releases it, since root_ is shared.
  static void SetUpTestSuite() { root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf); }
  void SetUp() override {
    OneClickTest::SetUp();
    ASSERT_TRUE(root_->laid());
  }
};

TEST_F(OneClickIb, ListRunsTheScriptOncePerLocalPortAndReportsItsFigures) {
  nrv_test::StandInManager mgr;
  ASSERT_TRUE(mgr.Start(nrv_test::ManagerOptions())) << mgr.Error();
  g_agent_sys_val.connect_timeout = 2;
  g_agent_sys_val.sent_recv_manage_timeout = 2;
  g_agent_sys_val.norvane_openssl_switch = 0;
  snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
  g_agent_sys_val.manager_port = mgr.port();
  // Both files start empty, so that the calls searched at the end and the replies used come from
  // this case alone.
  conf_test::WriteFile(root_->root() + "/calls", "");
  conf_test::WriteFile(root_->root() + "/replies", "");
  std::filesystem::remove_all(root_->Path("/sys/class/net"));
  std::filesystem::create_directories(root_->Path("/proc/net"));
  // Drops the devices known so far; the parse below then finds only ib0 in the file written here.
  destroy_eth_dev_info();
  root_->Write("/proc/net/dev",
               "Inter-|   Receive                                                |  Transmit\n"
               " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
               "colls carrier compressed\n"
               "  ib0:    10    1    0    0    0     0    0    0    10    1    0    0    0     0    0    0\n");
  // Replies must be in place before the call that uses them. This one makes ib0 count as an
  // InfiniBand port when the device list is parsed.
  root_->AddReply("sub_health_handler.sh query_nic_link_type?* result=0;value=InfiniBand;");
  ASSERT_EQ(nrv_parse_net_dev(), 0);
  // Ties LID 13 to ib0. The list names its local end by this LID, while the script is called with
  // the device name.
  root_->AddReply("ib_sub_health_check.sh load_ib_port_info result=0;value=ca_name=mlx0,node_guid=a1,lid=13,"
                  "netdev=ib0,port=1,port_guid=b2,port_type=1;");
  int changed = 0;
  ASSERT_EQ(load_ib_dev_info(&changed), 0);
  // One group per peer: local LID, peer, loss in percent, then the delays in milliseconds. Peer 12
  // is clean, 15 is lost altogether and 33 is slow with a small loss.
  root_->AddReply("ib_sub_health_check.sh ib_ping_check* result=0;value=13,12,0,0.125,0.25|13,15,100,0,0|13,33,5,70,70.5;");
  g_node_network_info.is_ib_net_fe = 1;
  g_node_network_info.is_tcp_net_fe = 0;
  // The mode decides the loss threshold here too: 6 % in mode 1.
  g_mode = 1;
  nrv_set_schedule_second_ms(10);
  unsigned runs = OneClick::GetInstance().Runs();
  // The address fields carry LIDs as text instead of IP addresses.
  ASSERT_EQ(Take(List({Entry("13", {"12", "15", "33"}, 1)})), 0);
  EXPECT_EQ(OneClickTcpPing::GetInstance().OpenSockets(), 0);  // no ICMP or UDP probe for InfiniBand
  ASSERT_TRUE(Await([&] { return OneClick::GetInstance().Runs() == runs + 1; }, 60000));
  std::string calls = root_->Calls();
  // The three peers have to be joined in a single call. One call per peer would show a shorter
  // list in the brackets.
  size_t at = calls.find("[ib_ping_check] [ib0] [12,15,33]");
  EXPECT_NE(at, std::string::npos) << calls;
  // Starts 20 characters on, which is past the name in the first call, so only a further call
  // would be found.
  EXPECT_EQ(calls.find("ib_ping_check", at + 20), std::string::npos) << calls;  // once
  ASSERT_TRUE(mgr.WaitForRequests(1, std::chrono::seconds(10)));
  auto reqs = mgr.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Peer 12 has no loss and 0.125 ms, far under the threshold of 5000 us, so only two items are
  // left.
  ASSERT_EQ(reqs[0].body.size(), sizeof(ping_event_nodify_t) + 2 * sizeof(ping_event_item));
  ping_event_item it[2];
  memcpy(it, reqs[0].body.data() + sizeof(ping_event_nodify_t), sizeof(it));
  EXPECT_STREQ(it[0].ip, "15");
  EXPECT_EQ(it[0].nic_drop, 0xC0000064u);  // 100 % lost
  EXPECT_STREQ(it[1].ip, "33");
  EXPECT_EQ(it[1].nic_drop, 0u);  // 5 % is under the ICMP mode's 6 %
  // The script's 70 ms is above the upper limit and is cut to it. The maximum in the next line
  // shows 65 instead of 70 for the same reason.
  EXPECT_EQ(it[1].nic_lat, 0xC0000000u | IB_PING_DELAY_MAX_US);
  EXPECT_EQ(it[1].latMax, 65);
  mgr.Stop();
  // Forgets ib0 again, so that later cases do not find a device that exists only in this root.
  destroy_eth_dev_info();
}

// RoCE peers go to the ping-mesh library; its read-out lands in the slots (three windows of 20). About
// two seconds: two read-out plans of 50 MB each are filled.
TEST_F(OneClickNet, RocePlanLandsInTheSlots) {
  g_node_network_info.is_roce_net_fe = 1;
  g_node_network_info.is_tcp_net_fe = 0;
  g_agent_sys_val.cluster_ip_num = 1;
  g_mode = 4;
  ASSERT_EQ(roce_ping_init(), 0);
  OneClickRocePing &roce = OneClickRocePing::GetInstance();
  // Kept for comparison, as the library may still hold entries from earlier in the process.
  uint32_t before = qorlin_test_entry_count();
  EXPECT_NE(roce.UpdatePing(OneClickData::Map()), 0);  // nothing on a RoCE plane: the library is not touched
  EXPECT_EQ(qorlin_test_entry_count(), before);
  std::vector<char> e = Entry("127.0.0.2", {"127.0.0.3", "127.0.0.4"}, 1);
  ASSERT_EQ(OneClick::GetInstance().NetSubHealthCtrl(ADD_ONE_LOCAL_PING, e.data(), static_cast<unsigned>(e.size()),
                                                     nullptr, 0, nullptr),
            0);
  // RoCE peers are in the map but get no sockets; their probes are sent by the library.
  EXPECT_EQ(OneClickTcpPing::GetInstance().OpenSockets(), 0);
  ASSERT_EQ(roce.UpdatePing(OneClickData::Map()), 0);
  // One entry for each pair of local address and peer.
  EXPECT_EQ(qorlin_test_entry_count(), 2u);

  // The plan takes about 50 MB, so it is allocated on the heap and released with free.
  auto plan = std::unique_ptr<qorlin_pingmesh_monitor_plan, void (*)(void *)>(MallocPlanDataMem(), free);
  ASSERT_NE(plan, nullptr);
  plan->plan_num = 1;
  plan->monitor_data[0].item_num = 3;
  // The one in the middle is no peer of the list. The third is a real peer and shows whether the
  // read-out went on after the mismatch.
  const char *dests[] = {"127.0.0.3", "192.0.2.9", "127.0.0.4"};
  for (int i = 0; i < 3; ++i) {
    qorlin_pingmesh_monitor_item &it = plan->monitor_data[0].monitor_item[i];
    // 2 is AF_INET on Linux, so the IPv4 member of the address is the one filled.
    it.af = 2;
    snprintf(it.src_ip_addr.ipv4_addr, 16, "127.0.0.2");
    snprintf(it.dest_ip_addr.ipv4_addr, 16, "%s", dests[i]);
    // The value tells its own place: port index 3, window 2, packet 4 gives 3000 + 200 + 5 = 3205,
    // to be found in slot 2 * 20 + 4 = 44. A swapped index would show at once. The added 1 keeps
    // the values off 0, the mark for a waiting slot.
    for (int k = 0; k < QORLIN_PORT_MAX; ++k)
      for (int w = 0; w < QORLIN_WIN_MAX; ++w)
        for (int n = 0; n < QORLIN_PKT_MAX; ++n) it.trip_time[k][w][n] = 1000 * k + 100 * w + n + 1;
  }
  qorlin_test_script_plan(plan.get());
  // The item matching no peer ends the read-out; the one before it stays applied.
  EXPECT_EQ(roce.GetQorlinResult(), -1);
  // The library is given the plan by pointer, so it is taken back before the plan is freed at the
  // end of the case.
  qorlin_test_script_plan(nullptr);
  PingData *first = OneClickData::GetMapData("127.0.0.2", "127.0.0.3");
  PingData *second = OneClickData::GetMapData("127.0.0.2", "127.0.0.4");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (int k = 0; k < ONE_CLICK_PORTS; ++k) {
    // Three windows of 20 fill the 60 slots; further windows or packets in the plan have no slot
    // to go to.
    for (int w = 0; w < 3; ++w)
      for (int n = 0; n < 20; ++n) ASSERT_EQ(first->tripTime[k][w * 20 + n].load(), 1000u * k + 100u * w + n + 1);
    // This peer comes after the unknown one, so none of its slots may have been written.
    EXPECT_EQ(Count(*second, k).idle, 60);
  }
  (void)qorlin_pingmesh_deinit_ctrl();
}

}  // namespace
