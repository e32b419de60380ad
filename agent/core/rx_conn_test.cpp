// The table of connections still being read: the share of it one peer address may hold, and the
// deadline of a whole request, on a fake clock.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_epoll.h"
#include "core/agent_rx_conn.h"
#include "core/core_settings.h"

namespace {

constexpr long kTimeout = 60000;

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
  }
  // Admits one end of a new socket pair as a connection from peer; its descriptor, or -1 when refused
  // (the descriptor is then closed, as the listener does).
  int Admit(const std::string &peer) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    peers_.push_back(sv[1]);
    auto *ud = static_cast<ev_user_data_t *>(calloc(1, sizeof(ev_user_data_t)));
    if (!nrv_core::rx_conn_admit(sv[0], ud, false, false, peer)) {
      free(ud);
      close(sv[0]);
      return -1;
    }
    open_.push_back(sv[0]);
    return sv[0];
  }

  ev_loop_t *loop_ = nullptr;
  int saved_share_ = 0;
  std::vector<int> open_, peers_;
};

// One address holds at most its share (half of ten here); others still get slots, and a slot the
// address gives back can be taken again.
TEST_F(RxConnTable, OnePeerHoldsAtMostItsShare) {
  EXPECT_EQ(nrv_core::rx_conn_peer_limit(), 5);
  std::vector<int> flood;
  for (int i = 0; i < 5; ++i) flood.push_back(Admit("192.0.2.7"));
  for (int fd : flood) EXPECT_GE(fd, 0);
  EXPECT_EQ(Admit("192.0.2.7"), -1);
  EXPECT_EQ(nrv_core::rx_conn_peer_count("192.0.2.7"), 5);
  int service = Admit("192.0.2.1");
  EXPECT_GE(service, 0);
  EXPECT_EQ(nrv_core::rx_conn_peer_count("192.0.2.1"), 1);
  nrv_core::rx_conn_close(nrv_core::rx_conn_find(flood[0]));
  EXPECT_EQ(nrv_core::rx_conn_peer_count("192.0.2.7"), 4);
  EXPECT_GE(Admit("192.0.2.7"), 0);
  // The share is a setting; an address of unknown form counts only against the whole bound.
  g_agent_sys_val.mgmt_conn_peer_share = 100;
  EXPECT_EQ(nrv_core::rx_conn_peer_limit(), 10);
  EXPECT_GE(Admit(""), 0);
  EXPECT_EQ(nrv_core::rx_conn_count(), 7);
}

// A request must be whole within the time-out from its first byte: bytes that trickle in restart the
// silence time-out but not that deadline.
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
    int fd = Admit("192.0.2.9");
    ASSERT_GE(fd, 0);
    nrv_rx_conn *conn = nrv_core::rx_conn_find(fd);
    ASSERT_NE(conn, nullptr);
    const int64_t t0 = conn->last_ms;
    if (c.first >= 0) {
      nrv_core::rx_conn_touch(conn, t0 + c.first);
      for (long at = c.first + c.every; c.every > 0 && at < c.swept_at; at += c.every) {
        nrv_core::rx_conn_touch(conn, t0 + at);
      }
    }
    EXPECT_EQ(nrv_core::rx_conn_sweep(t0 + c.swept_at), c.closed ? 1 : 0);
    EXPECT_EQ(nrv_core::rx_conn_find(fd) == nullptr, c.closed);
    if (c.closed) open_.erase(std::find(open_.begin(), open_.end(), fd));
    EXPECT_EQ(nrv_core::rx_conn_peer_count("192.0.2.9"), c.closed ? 0 : 1);
    if (!c.closed) {
      nrv_core::rx_conn_close(conn);
      open_.pop_back();
    }
  }
}

}  // namespace
