#include "devmon/devmon_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_dev.h"
#include "net_module/net_type.h"

namespace {

nrv_link_id_t Key(const char *local, const char *remote, nrv_u8 plane = 0, nrv_u8 idx = 0) {
  nrv_link_id_t k{};
  EXPECT_EQ(create_link_key(local, remote, plane, idx, &k), 0);
  return k;
}

// The device monitor's two maps, fresh for each case, on a TCP back end with detection on.
class DevmonLink : public testing::Test {
 protected:
  void SetUp() override {
    g_sub_health_ctrl.map_iv4l = nrv_create_ipv4_link_map(DEVMON_LINK_MAP_CAPACITY);
    g_sub_health_ctrl.map_conn_detect = nrv_create_conn_detect_link_map(DEVMON_LINK_MAP_CAPACITY);
    ASSERT_NE(g_sub_health_ctrl.map_iv4l, nullptr);
    g_node_network_info.is_tcp_net = 1;
    g_sub_health_switch = 1;
    g_conn_detect_switch = 1;
    g_agent_sys_val.storage_ip_num = 2;  // a plane of several addresses: bond mode 8, not 7
  }
  void TearDown() override {
    FreeAll();
    nrv_free_ipv4_link_map(g_sub_health_ctrl.map_iv4l);
    nrv_free_conn_detect_link_map(g_sub_health_ctrl.map_conn_detect);
    g_sub_health_ctrl.map_iv4l = nullptr;
    g_sub_health_ctrl.map_conn_detect = nullptr;
    g_agent_sys_val.storage_ip_num = 0;
  }
  static void FreeAll() {
    nrv_map_ipv4_link_t *m = g_sub_health_ctrl.map_iv4l;
    for (int i = 0; i < m->capacity; ++i) {
      while (m->table[i] != nullptr) {
        nrv_link_id_t k = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(m->table[i])->key;
        nrv_map_ipv4_del_link(m, &k);
      }
    }
    nrv_map_conn_detect_link_t *c = g_sub_health_ctrl.map_conn_detect;
    for (int i = 0; i < c->capacity; ++i) {
      while (c->table[i] != nullptr) {
        nrv_link_id_t k = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(c->table[i])->key;
        nrv_map_conn_detect_del_link(c, &k);
      }
    }
  }
  static nrv_link_t *Get(const nrv_link_id_t &k) { return nrv_map_ipv4_link_get(g_sub_health_ctrl.map_iv4l, &k); }
  static nrv_conn_detect_link_t *Detect(const nrv_link_id_t &k) {
    return nrv_map_conn_detect_link_get(g_sub_health_ctrl.map_conn_detect, &k);
  }
  static int Links() { return g_sub_health_ctrl.map_iv4l->size; }
};

TEST(DevmonLinkMap, BucketOfEveryHashLiesInTheTable) {
  struct Case {
    int hash;
    int capacity;
    int bucket;
  } cases[] = {{0, 16384, 0}, {5, 16384, 5}, {-5, 16384, 5}, {INT_MIN, 16384, 0}, {INT_MIN, 3, 2},
               {INT_MAX, 16384, INT_MAX % 16384}, {-16385, 16384, 1}};
  for (const Case &c : cases) EXPECT_EQ(nrv_link_bucket(c.hash, c.capacity), c.bucket) << c.hash << " " << c.capacity;
}

TEST(DevmonLinkMap, HashIsFnvOverBothTextsOnlyAndNeverNegativeBeyondItsLowWord) {
  nrv_link_id_t a = Key("10.0.0.1", "10.0.0.2", 0, 0);
  nrv_link_id_t b = Key("10.0.0.1", "10.0.0.2", 1, 7);
  EXPECT_EQ(hash_ipv4_link_f(&a), hash_ipv4_link_f(&b));  // plane and index do not enter
  // "a" then "": h = (0x811C9DC5 ^ 'a') * 0x01000193 = 0x811C9DA4 * 0x01000193, positive as 64 bits.
  nrv_link_id_t c = Key("a", "");
  nrv_u64 h = (0x811C9DC5ull ^ 'a') * 0x01000193ull;
  EXPECT_EQ(hash_ipv4_link_f(&c), static_cast<int>(static_cast<nrv_u32>(h)));
  // Texts long enough to set the top bit: the hash is the low word of the negated value.
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string l = "fd00::" + std::to_string(i);
    nrv_link_id_t k = Key(l.c_str(), "fd00::ffff:ffff:ffff:ffff");
    int bucket = nrv_link_bucket(hash_ipv4_link_f(&k), 16384);
    EXPECT_GE(bucket, 0);
    EXPECT_LT(bucket, 16384);
    seen.insert(bucket);
  }
  EXPECT_GT(seen.size(), 1500u);  // the chains spread
}

TEST(DevmonLinkMap, CapacityBounds) {
  EXPECT_EQ(nrv_create_ipv4_link_map(0), nullptr);
  EXPECT_EQ(nrv_create_conn_detect_link_map(1u << 30), nullptr);
  nrv_map_ipv4_link_t *m = nrv_create_ipv4_link_map(1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->threshold, 0);
  nrv_free_ipv4_link_map(m);
}

TEST_F(DevmonLink, KeysDifferingOnlyInPlaneIndexAreSeparateAndDuplicatesRefused) {
  nrv_map_ipv4_link_t *m = nrv_create_ipv4_link_map(4);
  nrv_link_t *l0 = nrv_create_link();
  nrv_link_t *l1 = nrv_create_link();
  nrv_link_t *dup = nrv_create_link();
  nrv_link_id_t k0 = Key("10.0.0.1", "10.0.0.2", 0, 0);
  nrv_link_id_t k1 = Key("10.0.0.1", "10.0.0.2", 0, 1);
  ASSERT_EQ(nrv_map_ipv4_link_put(m, &k0, l0), 0);
  ASSERT_EQ(nrv_map_ipv4_link_put(m, &k1, l1), 0);
  EXPECT_EQ(nrv_map_ipv4_link_put(m, &k0, dup), -1);
  EXPECT_EQ(nrv_map_ipv4_link_get(m, &k0), l0);
  EXPECT_EQ(nrv_map_ipv4_link_get(m, &k1), l1);
  EXPECT_EQ(m->size, 2);
  EXPECT_EQ(nrv_map_ipv4_link_del(m, &k0), l0);
  EXPECT_EQ(nrv_map_ipv4_link_get(m, &k0), nullptr);
  EXPECT_EQ(nrv_map_ipv4_link_get(m, &k1), l1);
  EXPECT_EQ(nrv_map_ipv4_del_link(m, &k0), -1);
  EXPECT_EQ(nrv_map_ipv4_del_link(m, &k1), 0);
  EXPECT_EQ(m->size, 0);
  nrv_destroy_ipv4_link(l0);
  nrv_destroy_ipv4_link(dup);
  nrv_free_ipv4_link_map(m);
}

TEST_F(DevmonLink, DeletingTheReturnedEntryDuringIterationVisitsEveryOtherOnce) {
  nrv_map_ipv4_link_t *m = nrv_create_ipv4_link_map(3);  // chains of several entries
  std::vector<nrv_link_id_t> keys;
  for (int i = 0; i < 30; ++i) {
    std::string r = "10.1.0." + std::to_string(i);
    keys.push_back(Key("10.0.0.1", r.c_str()));
    ASSERT_EQ(nrv_map_ipv4_link_put(m, &keys.back(), nrv_create_link()), 0);
  }
  int visited = 0;
  m->index = 0;
  m->current = next_collision_list(m->table, &m->index, m->capacity, nullptr);
  while (m->current != nullptr) {
    m->next = next_collision_list(m->table, &m->index, m->capacity, m->current);
    nrv_link_id_t k = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(m->current)->key;
    ++visited;
    if (visited % 2 == 1) {
      EXPECT_EQ(nrv_map_ipv4_del_link(m, &k), 0);
    }
    m->current = m->next;
  }
  EXPECT_EQ(visited, 30);
  EXPECT_EQ(m->size, 15);
  for (const nrv_link_id_t &k : keys) nrv_map_ipv4_del_link(m, &k);
  EXPECT_EQ(m->size, 0);
  nrv_free_ipv4_link_map(m);
}

TEST_F(DevmonLink, TripSlotsAcceptAReplyOnlyAfterAProbeWasQueued) {
  nrv_link_t *l = nrv_create_link();
  ASSERT_EQ(nrv_init_ipv4_link(l, "10.0.0.1", "10.0.0.2", 0, 0, 4), 0);
  struct Case {
    const char *what;
    int win, pkt, port;
    int check;
  } cases[] = {
      {"idle icmp slot is a drop", 1, 2, 0, -1},    {"window 4", 4, 0, 0, -1}, {"probe 20", 0, 20, 0, -1},
      {"idle udp slot is a drop", 1, 2, 10905, -1}, {"port 10901", 0, 0, 10901, -1},
      {"port 10911", 0, 0, 10911, -1},              {"detection port", 3, 19, 10910, 0},
  };
  for (const Case &c : cases) {
    int got = c.port == 0 ? nrv_check_trip_time(l, c.win, c.pkt) : nrv_check_trip_time_for_udp(l, c.win, c.pkt, c.port);
    EXPECT_EQ(got, c.check) << c.what;
  }
  // Queued (0), then the reply is accepted and recorded.
  ASSERT_EQ(nrv_set_link_trip_time(l, 1, 2, 0), 0);
  EXPECT_EQ(nrv_check_trip_time(l, 1, 2), 0);
  ASSERT_EQ(nrv_set_link_trip_time(l, 1, 2, 1234), 0);
  EXPECT_EQ(l->trip_time[1][2], 1234u);
  ASSERT_EQ(nrv_set_link_trip_time_for_udp(l, 1, 2, 0, 10905, 0, 77), 0);
  EXPECT_EQ(l->pkt_seq_for_udp[3][1][2], 77);
  EXPECT_EQ(nrv_check_trip_time_for_udp(l, 1, 2, 10905), 0);
  ASSERT_EQ(nrv_set_link_trip_time_for_udp(l, 1, 2, 999, 10905, 1, 78), 0);
  EXPECT_EQ(l->trip_time_for_udp[3][1][2], 999u);
  EXPECT_EQ(l->pkt_seq_for_udp[3][1][2], 77);  // a reply leaves the sequence alone
  // Refused writes leave the record unchanged; 10910 never touches the UDP arrays.
  nrv_link_t before = *l;
  EXPECT_EQ(nrv_set_link_trip_time_for_udp(l, 0, 0, 5, 10901, 0, 1), -1);
  EXPECT_EQ(nrv_set_link_trip_time_for_udp(l, 0, 0, 5, 10911, 0, 1), -1);
  EXPECT_EQ(nrv_set_link_trip_time_for_udp(l, 0, 0, 5, 10910, 0, 1), 0);
  EXPECT_EQ(nrv_set_link_pkt_flag_for_udp(l, 0, 0, 1, 10910), -1);
  EXPECT_EQ(nrv_set_link_trip_time(l, 4, 0, 5), -1);
  EXPECT_EQ(nrv_set_link_pkt_flag(l, 0, 20, 1), -1);
  EXPECT_EQ(memcmp(&before, l, sizeof(before)), 0);
  nrv_destroy_ipv4_link(l);
}

TEST_F(DevmonLink, InitialisedSlotsAreIdleAndUdpSequencesNone) {
  nrv_link_t *l = nrv_create_link();
  ASSERT_EQ(nrv_init_ipv4_link(l, "10.0.0.1", "10.0.0.2", 1, 3, 2), 0);
  EXPECT_EQ(l->trip_time[3][19], DEVMON_TRIP_IDLE);
  EXPECT_EQ(l->trip_time_for_udp[7][3][19], DEVMON_TRIP_IDLE);
  EXPECT_EQ(l->trip_time_for_roce[7][3][19], DEVMON_TRIP_IDLE);
  EXPECT_EQ(l->pkt_seq_for_udp[0][0][0], -1);
  EXPECT_EQ(l->bond_mode, 2);
  EXPECT_EQ(l->plane_idx, 3);
  nrv_destroy_ipv4_link(l);
  nrv_link_t *ib = nrv_create_link();
  ASSERT_EQ(nrv_init_ib_link(ib, "12", "34", 0, 5), 0);
  nrv_link_id_t k;
  nrv_link_key_of(ib, &k);  // the key rebuilt from the link finds its entry
  ASSERT_EQ(nrv_map_ipv4_link_put(g_sub_health_ctrl.map_iv4l, &k, ib), 0);
  nrv_link_id_t again;
  ASSERT_EQ(ConstructIbLinkId(&again, "12", "34"), 0);
  again.plane_idx = 5;
  EXPECT_EQ(Get(again), ib);
  EXPECT_EQ(ib->trip_time_for_udp[0][0][0], 0u);  // not used by InfiniBand
}

TEST_F(DevmonLink, SubscriptionPairsAddLinksSkippingLoopBackAndStopOnNoBond) {
  struct Pair {
    const char *local, *remote;
  };
  auto pairs = [](std::vector<Pair> list) {
    std::vector<nrv_eth_ip_pair_s> out;
    for (const Pair &p : list) {
      nrv_eth_ip_pair_s w{};
      inet_pton(AF_INET, p.local, &w.local_ip);
      inet_pton(AF_INET, p.remote, &w.remote_ip);
      out.push_back(w);
    }
    return out;
  };
  auto list = pairs({{"127.0.0.1", "10.0.0.9"}, {"10.0.0.1", "10.0.0.1"}, {"10.0.0.1", "10.0.0.2"},
                     {"10.0.0.1", "10.0.0.3"}, {"10.0.0.1", "10.0.0.2"}});
  EXPECT_EQ(add_ipv4_link_vector(list.data(), static_cast<nrv_u32>(list.size()), 0), 0);
  EXPECT_EQ(Links(), 2);
  nrv_link_t *l = Get(Key("10.0.0.1", "10.0.0.2"));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->req_source, LINK_FROM_LOOP_SUB);
  EXPECT_EQ(l->bond_mode, 8);
  EXPECT_EQ(l->is_conn_detect, 0);  // subscriptions get no detection
  EXPECT_EQ(Detect(Key("10.0.0.1", "10.0.0.2")), nullptr);

  g_agent_sys_val.storage_ip_num = 1;  // no bond: mode 7 stops the list at once
  auto more = pairs({{"10.0.0.1", "10.0.0.7"}});
  EXPECT_EQ(add_ipv4_link_vector(more.data(), 1, 0), -1);
  EXPECT_EQ(Links(), 2);

  nrv_eth_ip_pair_ipv6_s v6{};
  strcpy(v6.local_ip.ip_addr, "fd00::1");
  strcpy(v6.remote_ip.ip_addr, "fd00::2");
  g_agent_sys_val.storage_ip_num = 2;
  EXPECT_EQ(add_ipv6_link_vector(&v6, 1, 0), 0);
  EXPECT_NE(Get(Key("fd00::1", "fd00::2")), nullptr);
  EXPECT_EQ(add_ipv4_link_vector(nullptr, 1, 0), -1);
}

TEST_F(DevmonLink, CheckListVersionsRemoveOmittedLinksAndTheirDetection) {
  // Version 1 names three pairs; a subscription names one of them and one of its own.
  for (const char *r : {"10.0.0.2", "10.0.0.3", "10.0.0.4"})
    ASSERT_EQ(add_one_ipv4_link("10.0.0.1", r, 0, 1, {LINK_FROM_CHECK_LIST, 1}, 8), 0);
  ASSERT_EQ(add_one_ipv4_link("10.0.0.1", "10.0.0.5", 0, 0, {LINK_FROM_INNER_SUB, 0}, 8), 0);
  nrv_refresh_net_link_map(1);
  nrv_refresh_conn_detect_link_map(1);
  EXPECT_EQ(Links(), 4);
  ASSERT_EQ(add_one_ipv4_link("10.0.0.1", "10.0.0.4", 0, 1, {LINK_FROM_INNER_SUB, 0}, 8), 0);
  EXPECT_EQ(Get(Key("10.0.0.1", "10.0.0.4", 0, 1))->req_source, LINK_FROM_CHECK_LIST);  // a repeat adds no bit
  nrv_conn_detect_link_t *cd = Detect(Key("10.0.0.1", "10.0.0.2", 0, 1));
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->seq_num, 1u);
  EXPECT_EQ(cd->client_port, 0);
  EXPECT_EQ(Get(Key("10.0.0.1", "10.0.0.2", 0, 1))->is_conn_detect, 1);

  // Version 2 names only 10.0.0.2: the other check-list links go (10.0.0.4 although a subscription
  // names it too), the subscription's own stays.
  ASSERT_EQ(add_one_ipv4_link("10.0.0.1", "10.0.0.2", 0, 1, {LINK_FROM_CHECK_LIST, 2}, 8), 0);
  nrv_refresh_net_link_map(2);
  nrv_refresh_conn_detect_link_map(2);
  EXPECT_NE(Get(Key("10.0.0.1", "10.0.0.2", 0, 1)), nullptr);
  EXPECT_EQ(Get(Key("10.0.0.1", "10.0.0.3", 0, 1)), nullptr);
  EXPECT_EQ(Get(Key("10.0.0.1", "10.0.0.4", 0, 1)), nullptr);
  EXPECT_NE(Get(Key("10.0.0.1", "10.0.0.5")), nullptr);
  EXPECT_EQ(Detect(Key("10.0.0.1", "10.0.0.3", 0, 1)), nullptr);
  ASSERT_NE(Detect(Key("10.0.0.1", "10.0.0.2", 0, 1)), nullptr);
  EXPECT_EQ(Detect(Key("10.0.0.1", "10.0.0.2", 0, 1))->seq_num, 2u);
  EXPECT_EQ(g_sub_health_ctrl.map_conn_detect->size, 1);

  // A reply on the detected link marks its detection record, not the link's arrays.
  nrv_link_t *l = Get(Key("10.0.0.1", "10.0.0.2", 0, 1));
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    EXPECT_EQ(nrv_set_link_trip_time(l, 0, 0, 500), 0);
  }
  EXPECT_EQ(l->trip_time[0][0], DEVMON_TRIP_IDLE);
  EXPECT_EQ(Detect(Key("10.0.0.1", "10.0.0.2", 0, 1))->pkt_flag, CONN_DETECT_PKT_RECV);
}

TEST_F(DevmonLink, DetectionPortsFollowTheBondModeAndTheSwitch) {
  ASSERT_EQ(add_one_ipv4_link("10.0.0.1", "10.0.0.2", 0, 0, {LINK_FROM_CHECK_LIST, 1}, 4), 0);
  nrv_conn_detect_link_t *cd = Detect(Key("10.0.0.1", "10.0.0.2"));
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->client_port, DEVMON_UDP_CONN_DETECT_PORT);
  EXPECT_EQ(cd->server_port, DEVMON_UDP_ECHO_PORT);
  EXPECT_EQ(cd->is_init_detect, 1);
  g_conn_detect_switch = 0;
  ASSERT_EQ(add_one_ipv4_link("10.0.0.1", "10.0.0.3", 0, 0, {LINK_FROM_CHECK_LIST, 1}, 4), 0);
  EXPECT_EQ(Detect(Key("10.0.0.1", "10.0.0.3")), nullptr);
  EXPECT_EQ(Get(Key("10.0.0.1", "10.0.0.3"))->is_conn_detect, 0);
  char longer[80];
  memset(longer, '1', sizeof(longer) - 1);
  longer[79] = '\0';
  EXPECT_EQ(add_one_ipv4_link("10.0.0.1", longer, 0, 0, {LINK_FROM_CHECK_LIST, 1}, 4), -1);
}

TEST_F(DevmonLink, InfiniBandLinksNeedALocalPortAndConfirmingClearsTheirSlots) {
  EXPECT_EQ(add_one_ib_link("7", "9", 0, 0, {LINK_FROM_CHECK_LIST, 1}), -1);  // no such port in the table
  EXPECT_EQ(Links(), 0);
  nrv_link_t *ib = nrv_create_link();
  ASSERT_EQ(nrv_init_ib_link(ib, "7", "9", 0, 2), 0);
  ib->req_source = LINK_FROM_INNER_SUB;
  ib->trip_time[0][0] = 0;
  nrv_link_id_t k;
  nrv_link_key_of(ib, &k);
  ASSERT_EQ(nrv_map_ipv4_link_put(g_sub_health_ctrl.map_iv4l, &k, ib), 0);
  ASSERT_EQ(add_one_ib_link("7", "9", 0, 2, {LINK_FROM_CHECK_LIST, 3}), 0);
  EXPECT_EQ(ib->trip_time[0][0], DEVMON_TRIP_IDLE);  // a reply in flight now counts as a drop
  EXPECT_EQ(ib->req_source, LINK_FROM_INNER_SUB | LINK_FROM_CHECK_LIST);
  EXPECT_EQ(ib->seq_num, 3u);
  EXPECT_EQ(g_sub_health_ctrl.map_conn_detect->size, 0);
}

}  // namespace
