// The table of connections still being read: the shares of its bounds, root's reserve, and the
// deadlines of a handshake and header and of a whole request, on a fake clock.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_epoll.h"
#include "core/agent_fd_budget.h"
#include "core/agent_rx_conn.h"
#include "core/core_settings.h"
#include "utility/oru_test_support.h"

namespace {

constexpr long kTimeout = 60000;
constexpr long kGrace = 20000;

class RxConnTable : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = ev_loop_init();
    ASSERT_NE(loop_, nullptr);
    g_p_event_loop = loop_;
    saved_share_ = g_agent_sys_val.mgmt_conn_peer_share;
    g_agent_sys_val.mgmt_conn_peer_share = 50;
    nrv_core::TEST_set_rx_conn_limit(10);
    nrv_core::TEST_set_conn_timeout_ms(kTimeout);
    nrv_core::TEST_set_login_grace_ms(kGrace);
  }
  void TearDown() override {
    for (int fd : open_) {
      if (nrv_rx_conn *c = nrv_core::rx_conn_find(fd)) nrv_core::rx_conn_close(c);
    }
    for (int fd : peers_) close(fd);
    g_p_event_loop = nullptr;
    ev_loop_del(loop_);
    nrv_core::TEST_set_rx_conn_limit(0);
    g_agent_sys_val.mgmt_conn_peer_share = saved_share_;
    nrv_core::TEST_set_login_grace_ms(30000);
    nrv_core::TEST_set_rx_held_max_bytes(128u << 20);
  }
  // Admits one end of a new socket pair as a connection from peer; its descriptor, or -1 when refused
  // (the descriptor is then closed, as the listener does).
  int Admit(const std::string &peer, bool reserved = false) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    peers_.push_back(sv[1]);
    auto *ud = static_cast<ev_user_data_t *>(calloc(1, sizeof(ev_user_data_t)));
    nrv_core::mgmt_peer who;
    who.share = peer;
    who.reserved = reserved;
    if (!nrv_core::rx_conn_admit(sv[0], ud, false, false, who)) {
      free(ud);
      close(sv[0]);
      return -1;
    }
    open_.push_back(sv[0]);
    return sv[0];
  }
  // Admits a connection from peer; its entry.
  nrv_rx_conn *Entry(const std::string &peer) {
    const int fd = Admit(peer);
    return fd < 0 ? nullptr : nrv_core::rx_conn_find(fd);
  }
  // The sweep closed fd: no longer the fixture's to close.
  void Swept(int fd) { open_.erase(std::find(open_.begin(), open_.end(), fd)); }

  ev_loop_t *loop_ = nullptr;
  int saved_share_ = 0;
  std::vector<int> open_, peers_;
};

// The arithmetic at the agent's own bounds: the connection table of 9,216 and the 128 MiB of held
// bytes, at the default share and at the share of old (half).
TEST(MgmtShares, RootKeepsItsReserveWhateverTheOthersHold) {
  struct Case {
    long bound;
    int pct;
    long others_max, per_key;
  };
  const Case cases[] = {
      {9216, 25, 8064, 2016},
      {9216, 50, 8064, 4032},
      {9216, 0, 8064, 2016},  // never read: the default
      {128L << 20, 25, 112L << 20, 28L << 20},
      {10, 50, 9, 4},
      {1, 50, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bound) + " at " + std::to_string(c.pct) + "%");
    const nrv_core::mgmt_shares s = nrv_core::mgmt_shares_of(c.bound, c.pct);
    EXPECT_EQ(s.others_max, c.others_max);
    EXPECT_EQ(s.per_key, c.per_key);
    // n other users or addresses each at their share: none of them takes one more, and root still gets
    // the reserve at least.
    for (long n = 1; n <= 3 && c.bound > 1; ++n) {
      const long others = std::min(s.others_max, n * s.per_key);
      EXPECT_FALSE(nrv_core::mgmt_share_fits(s, false, true, others, others, s.per_key, 1)) << n;
      EXPECT_TRUE(nrv_core::mgmt_share_fits(s, true, true, others, others, 0, c.bound - s.others_max)) << n;
      EXPECT_GE(c.bound - others, c.bound / 8) << n;
    }
  }
  const nrv_core::mgmt_shares s = nrv_core::mgmt_shares_of(9216, 25);
  // A new other peer is taken while the pool has room, not once it is full; root only up to the bound.
  EXPECT_TRUE(nrv_core::mgmt_share_fits(s, false, true, 6048, 6048, 0, 1));
  EXPECT_FALSE(nrv_core::mgmt_share_fits(s, false, true, 8064, 8064, 0, 1));
  EXPECT_TRUE(nrv_core::mgmt_share_fits(s, false, false, 8063, 8063, 5000, 1));  // no key: the pool only
  EXPECT_FALSE(nrv_core::mgmt_share_fits(s, true, true, 9216, 8064, 0, 1));
}

// One address holds at most its share (half of the pool of nine here); others still get slots, and a
// slot the address gives back can be taken again.
TEST_F(RxConnTable, OnePeerHoldsAtMostItsShare) {
  EXPECT_EQ(nrv_core::rx_conn_peer_limit(), 4);
  std::vector<int> flood;
  for (int i = 0; i < 4; ++i) flood.push_back(Admit("192.0.2.7"));
  for (int fd : flood) EXPECT_GE(fd, 0);
  EXPECT_EQ(Admit("192.0.2.7"), -1);
  EXPECT_EQ(nrv_core::rx_conn_peer_count("192.0.2.7"), 4);
  int service = Admit("192.0.2.1");
  EXPECT_GE(service, 0);
  EXPECT_EQ(nrv_core::rx_conn_peer_count("192.0.2.1"), 1);
  nrv_core::rx_conn_close(nrv_core::rx_conn_find(flood[0]));
  EXPECT_EQ(nrv_core::rx_conn_peer_count("192.0.2.7"), 3);
  EXPECT_GE(Admit("192.0.2.7"), 0);
  // The share is a setting; an address of unknown form counts only against the pool.
  g_agent_sys_val.mgmt_conn_peer_share = 100;
  EXPECT_EQ(nrv_core::rx_conn_peer_limit(), 9);
  EXPECT_GE(Admit(""), 0);
  EXPECT_EQ(nrv_core::rx_conn_count(), 6);
  EXPECT_EQ(nrv_core::rx_conn_others_count(), 6);
}

// One, two or three other users at their share, and at worst every other peer together: root's and
// the agent user's connections are still taken, up to the whole bound.
TEST_F(RxConnTable, OtherUsersAtTheirShareLeaveRootItsReserve) {
  nrv_core::TEST_set_rx_conn_limit(16);  // pool of 14, a share of 7 (half), 2 kept for root
  for (int users = 1; users <= 3; ++users) {
    SCOPED_TRACE(std::to_string(users) + " other users");
    for (int u = 0; u < users; ++u) {
      for (int i = 0; i < 8; ++i) (void)Admit("user " + std::to_string(65530 + u));
    }
    EXPECT_EQ(nrv_core::rx_conn_others_count(), std::min(14, users * 7));
    // An address of its own is one more other peer: the pool has room for it beside one user only.
    EXPECT_EQ(Admit("192.0.2.50") >= 0, users < 2);
    // Root takes what is left, the reserve at least, and nothing past the bound.
    int roots = 0;
    while (Admit("127.0.0.1", true) >= 0) ++roots;
    EXPECT_GE(roots, 2) << "root refused";
    EXPECT_EQ(nrv_core::rx_conn_count(), 16);
    for (int fd : open_) nrv_core::rx_conn_close(nrv_core::rx_conn_find(fd));
    open_.clear();
  }
}

// The table's bound is the management ports' part of the agent's descriptors: two other users fill the
// pool, root still gets its reserve and nothing past the bound.
TEST_F(RxConnTable, TheBoundIsTheManagementPortsPartOfTheDescriptors) {
  nrv_core::fd_budget b;
  b.mgmt = 24;  // pool of 21, a share of 10 (half), 3 kept for root
  nrv_core::TEST_set_fd_budget(&b);
  nrv_core::TEST_set_rx_conn_limit(0);
  int others = 0;
  for (int u = 0; u < 3; ++u) {
    for (int i = 0; i < 12; ++i) others += Admit("user " + std::to_string(65530 + u)) >= 0 ? 1 : 0;
  }
  int roots = 0;
  while (roots < 100 && Admit("127.0.0.1", true) >= 0) ++roots;
  nrv_core::TEST_set_fd_budget(nullptr);
  EXPECT_EQ(21, others);
  EXPECT_EQ(3, roots);
  EXPECT_EQ(24, nrv_core::rx_conn_count());
}

// A connection whose descriptor lies past the event table cannot be registered: it is dropped, and said
// once (then at debug) until a connection is admitted again.
TEST_F(RxConnTable, ADescriptorPastTheEventTableIsDroppedAndSaidOnce) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  // Error lines that say it.
  auto said = [&log] {
    std::stringstream text(log.Text());
    size_t n = 0;
    for (std::string line; std::getline(text, line);) {
      if (line.find("[ERROR]") != std::string::npos && line.find("dropped for want of a descriptor") != std::string::npos) ++n;
    }
    return n;
  };
  // Past the table: refused on its number alone, before anything is done with it.
  auto past = [](int k) {
    ev_user_data_t ud{};
    return nrv_core::rx_conn_admit(EV_MAX_FD + k, &ud, false, false, nrv_core::mgmt_peer{});
  };
  EXPECT_FALSE(past(0));
  EXPECT_FALSE(past(7));
  EXPECT_EQ(1u, said());
  ASSERT_GE(Admit("192.0.2.9"), 0);  // descriptors are back
  EXPECT_FALSE(past(1));
  EXPECT_EQ(2u, said());
}

// A request must be whole within the time-out from its first byte: bytes that trickle in restart the
// silence time-out but not that deadline. (Its header is in: the grace time is the next case's.)
TEST_F(RxConnTable, TrickledRequestIsClosedAtItsDeadline) {
  struct Case {
    const char *name;
    long first;       // ms after the accept of the first byte, -1 for none
    long every;       // ms between later bytes, 0 for none
    long swept_at;    // ms after the accept
    bool closed;
  };
  const Case cases[] = {
      {"silent, before the time-out", -1, 0, kTimeout - 1, false},
      {"silent, at the time-out", -1, 0, kTimeout, true},
      {"a byte a second, before the deadline", 5000, 1000, 5000 + kTimeout - 1, false},
      {"a byte a second, at the deadline", 5000, 1000, 5000 + kTimeout, true},
      {"a byte a second, long after", 5000, 1000, 5000 + 10 * kTimeout, true},
      {"one byte, then silence", 5000, 0, 5000 + kTimeout, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nrv_rx_conn *conn = Entry("192.0.2.9");
    ASSERT_NE(conn, nullptr);
    const int fd = conn->fd;
    const int64_t t0 = conn->last_ms;
    // Past its header (the grace time's part), reading the body.
    conn->st.hdr_got = NRV_FRAME_HDR_LEN;
    conn->st.type = 0x511;
    if (c.first >= 0) {
      nrv_core::rx_conn_touch(conn, t0 + c.first);
      for (long at = c.first + c.every; c.every > 0 && at < c.swept_at; at += c.every) {
        nrv_core::rx_conn_touch(conn, t0 + at);
      }
    }
    EXPECT_EQ(nrv_core::rx_conn_sweep(t0 + c.swept_at), c.closed ? 1 : 0);
    EXPECT_EQ(nrv_core::rx_conn_find(fd) == nullptr, c.closed);
    if (c.closed) Swept(fd);
    EXPECT_EQ(nrv_core::rx_conn_peer_count("192.0.2.9"), c.closed ? 0 : 1);
    if (!c.closed) {
      nrv_core::rx_conn_close(conn);
      open_.pop_back();
    }
  }
}

// A handshake and request header get the login grace time from the accept, however often bytes come;
// a whole header leaves the request to the deadline counted from its first byte.
TEST_F(RxConnTable, HandshakeAndHeaderEndAtTheGraceTime) {
  struct Case {
    const char *name;
    bool handshaking;
    uint32_t hdr_got;
    uint32_t type;
    bool second;
    bool closed_at_grace;
  };
  const Case cases[] = {
      {"handshake, a byte a second", true, 0, 0, false, true},
      {"half a header, a byte a second", false, 4, 0, false, true},
      {"only the flow-trace frame's header", false, NRV_FRAME_HDR_LEN, NRV_FLOW_TRACE_TYPE, false, true},
      {"the request's header after a flow-trace frame", false, NRV_FRAME_HDR_LEN, 0x511, true, false},
      {"the request's header, its body trickling", false, NRV_FRAME_HDR_LEN, 0x511, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nrv_rx_conn *conn = Entry("192.0.2.9");
    ASSERT_NE(conn, nullptr);
    const int fd = conn->fd;
    const int64_t t0 = conn->accept_ms;
    conn->handshaking = c.handshaking;
    conn->st.hdr_got = c.hdr_got;
    conn->st.type = c.type;
    conn->st.second = c.second;
    for (long at = 1000; at < kGrace; at += 1000) nrv_core::rx_conn_touch(conn, t0 + at);
    EXPECT_EQ(nrv_core::rx_conn_sweep(t0 + kGrace - 1), 0);
    EXPECT_EQ(nrv_core::rx_conn_sweep(t0 + kGrace), c.closed_at_grace ? 1 : 0);
    // Otherwise the request's own deadline still holds.
    if (!c.closed_at_grace) EXPECT_EQ(nrv_core::rx_conn_sweep(t0 + 1000 + kTimeout), 1);
    Swept(fd);
  }
}

// Bytes held for half-received bodies are shared like the connections: one user stalling bodies holds
// at most its share, all other peers together at most the pool, and root's body still fits.
TEST_F(RxConnTable, OneUserHoldsAtMostItsShareOfHeldBytes) {
  nrv_core::TEST_set_rx_held_max_bytes(800);  // 100 kept for root, a pool of 700, 350 for one peer
  auto hold = [&](const std::string &key, bool reserved, uint32_t bytes) {
    int fd = Admit(key, reserved);
    if (fd < 0) return false;
    nrv_rx_conn *conn = nrv_core::rx_conn_find(fd);
    conn->st.body_cap = bytes;
    if (nrv_core::rx_conn_account(conn)) return true;
    nrv_core::rx_conn_close(conn);
    open_.erase(std::find(open_.begin(), open_.end(), fd));
    return false;
  };
  const nrv_core::mgmt_shares s = nrv_core::rx_held_shares();
  EXPECT_EQ(s.others_max, 700);
  EXPECT_EQ(s.per_key, 350);
  EXPECT_TRUE(hold("user 65534", false, 300));
  EXPECT_FALSE(hold("user 65534", false, 100)) << "one user past its share";
  EXPECT_EQ(nrv_core::rx_held_bytes_of("user 65534"), 300u);
  EXPECT_TRUE(hold("user 65534", false, 50));
  EXPECT_TRUE(hold("user 65533", false, 350));
  EXPECT_FALSE(hold("192.0.2.20", false, 1)) << "the others together past the pool";
  EXPECT_TRUE(hold("127.0.0.1", true, 100)) << "root's body refused";
  EXPECT_FALSE(hold("127.0.0.1", true, 1)) << "past the whole bound";
  EXPECT_EQ(nrv_core::rx_held_bytes(), 800u);
  // Closing gives every byte back, to the key and the pool too.
  for (int fd : open_) nrv_core::rx_conn_close(nrv_core::rx_conn_find(fd));
  open_.clear();
  EXPECT_EQ(nrv_core::rx_held_bytes(), 0u);
  EXPECT_EQ(nrv_core::rx_held_bytes_of("user 65534"), 0u);
  EXPECT_TRUE(hold("user 65534", false, 350));
}

}  // namespace
