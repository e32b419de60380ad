// The bound on the device monitor port's open connections, and how it is shared, as the components'
// port shares its own (libs/tvuc): root's and the agent's own user's peers count only against the whole
// bound, and a reserve of it is theirs alone; every other admitted user (one the script user map names)
// counts against the pool, the bound less the reserve, and holds at most DEVMON_PEER_SHARE percent of it.
// So no map user, nor two of them together, locks root out, and one map user leaves the other its share.
//
// Threads: everything here runs on the dispatch thread, which accepts and closes the connections.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <unordered_map>

#include "core/agent_shares.h"

struct nrv_client_node;

// Who holds the port on a full node: the agent's two links (the sub-health manager's and the key push),
// and the storage processes that subscribe to link states and to the key: at most 128 OSDs (the OSDs a
// server takes at most) and the VBSs, ten per management service the node serves, room here for ten
// services. The storage processes run as root, as the agent's user or as a user of the map: each of
// these gets room for a full node and a quarter more (processes restarting while the end of their old
// connection is still unread), 288: root's and the agent user's as a reserve no other user can take,
// and each of two map users as half of the pool beside it.
#define DEVMON_NODE_PEER_CONNS (2u + 128u + 10u * 10u)
#define DEVMON_CONN_RESERVE 288u
#define DEVMON_MAX_CONNS (DEVMON_CONN_RESERVE + 2u * 288u)
#define DEVMON_PEER_SHARE 50u
static_assert(DEVMON_CONN_RESERVE < DEVMON_MAX_CONNS, "the reserve leaves a pool");
static_assert(DEVMON_CONN_RESERVE >= DEVMON_NODE_PEER_CONNS,
              "a full node's processes of root or the agent's user fit while other users hold the whole pool");
static_assert((DEVMON_MAX_CONNS - DEVMON_CONN_RESERVE) * DEVMON_PEER_SHARE / 100 >= DEVMON_NODE_PEER_CONNS,
              "a full node's processes fit under one map user's share");
static_assert((DEVMON_MAX_CONNS - DEVMON_CONN_RESERVE) * DEVMON_PEER_SHARE / 100 * 2 <=
                  DEVMON_MAX_CONNS - DEVMON_CONN_RESERVE,
              "two map users at their share stay within the pool");

enum class devmon_take { kTaken, kBound, kPool, kShare };

// The port's open connections counted against the bound, the pool and each user's share.
class devmon_conn_counts {
 public:
  explicit devmon_conn_counts(uint32_t bound = DEVMON_MAX_CONNS, uint32_t reserve = DEVMON_CONN_RESERVE,
                              uint32_t share_pct = DEVMON_PEER_SHARE);
  // Counts a connection of uid unless it does not fit. reserved: uid is root or the agent's user.
  devmon_take Take(uint32_t uid, bool reserved);
  // Gives back what Take counted for the same uid and reserved.
  void GiveBack(uint32_t uid, bool reserved);
  uint32_t open() const { return static_cast<uint32_t>(open_); }
  uint32_t bound() const { return static_cast<uint32_t>(shares_.bound); }
  uint32_t of(uint32_t uid) const;

 private:
  nrv_core::mgmt_shares shares_;
  long open_ = 0;
  long others_ = 0;
  std::unordered_map<uint32_t, long> per_uid_;
};

// Dispatch thread, at the accept of cn from a peer of uid the port admits: counts it against the port's
// bound (cn then gives it back when it closes) and notes its user. False when it does not fit: said in
// the run log at most once per ten seconds, with the refusals since; the caller closes it.
bool devmon_conn_take(nrv_client_node *cn, uid_t uid);
// Dispatch thread, when cn closes: gives back what devmon_conn_take counted (nothing for a connection it
// did not take).
void devmon_conn_give_back(nrv_client_node *cn);
// The connections counted now.
uint32_t devmon_conn_open();
// The port's bound: DEVMON_MAX_CONNS, or less when the agent's descriptors leave less room for it
// (core/agent_fd_budget.h), its reserve shrunk in the same proportion.
uint32_t devmon_conn_bound();
// Tests: a fresh count, every connection counted so far forgotten, sized again from the descriptors' budget.
void TEST_devmon_conn_counts_reset();
