// How the management ports' bounds (open connections, bytes held for half-received requests) are shared.
//
// Root's and the agent's own user's local peers are the node's own: they count only against the whole
// bound. Every other peer (another local user, or an address) counts against a pool, the bound less a
// reserve that only root and the agent's user can take, and each such peer (its share key) holds at most
// mgmt_conn_peer_share percent of that pool: no set of other users or addresses locks root out, and two or
// three of them leave room to everyone else.
#pragma once

namespace nrv_core {

struct mgmt_shares {
  long bound = 0;       // everyone together
  long others_max = 0;  // every peer but root's and the agent user's together: the bound less the reserve
  long per_key = 0;     // one such peer (user or address)
};

// The reserve is an eighth of the bound (at least 1 while the bound is above 1); share_pct out of 1..100
// takes the default of 25.
mgmt_shares mgmt_shares_of(long bound, int share_pct);

// Whether `more` may be added when everyone holds `total`, the other peers together `others` and this
// peer `key`. reserved: a peer of root or the agent's user (only the bound applies). keyed: false for a
// peer whose share key is unknown (only the bound and the pool apply).
bool mgmt_share_fits(const mgmt_shares &s, bool reserved, bool keyed, long total, long others, long key, long more);

}  // namespace nrv_core
