// How the descriptors the agent may open (its soft open-files limit at the start) are shared among the
// ports that take other processes' connections: the management ports (TLS and plain, one table), the
// device monitor's port and the components' port. Each port's bound is counted at its accept; what
// none of them may take is kept for everything else the agent opens (its logs, settings and key
// files, scripts and their pipes, the links it makes to storage processes, components and services,
// and the management connections that travel on with their requests to the worker queues).
//
// The limit is not raised: the agent works with the limit it is given. When the limit leaves room for
// every port's full bound beside the part kept, each port has its full bound. Otherwise the node's own
// processes' ports (the monitor's and the components') keep theirs while the management ports keep at
// least half of the room; below that the room is halved between the management ports and the two
// others, which share their half in proportion to their full bounds. A port's reserve for root and
// the agent's user shrinks with its bound in the same proportion (the management ports' is an eighth
// of theirs: core/agent_shares.h), so root is still answered when other users fill everything.
#pragma once

#include "core/agent_epoll.h"

namespace nrv_core {

// A port's bound on open connections, and the part of it only root's and the agent user's peers take.
struct fd_port_bound {
  long bound = 0;
  long reserve = 0;
};

// The ports' full bounds. A port the process does not serve has bound 0.
struct fd_wants {
  long mgmt = 0;
  fd_port_bound devmon;
  fd_port_bound components;
};

struct fd_budget {
  long limit = 0;  // the soft open-files limit sized for; 0 when there is none
  long kept = 0;   // descriptors no port's connections take
  long mgmt = 0;
  fd_port_bound devmon;
  fd_port_bound components;
  bool full = true;  // every port has its full bound
};

// Kept at most: the part the management ports' full bound leaves of the event table.
inline constexpr long kFdKeptMost = 1024;
// The management ports' full bound: their connections take descriptors below the event table's end.
inline constexpr long kMgmtFullBound = EV_MAX_FD - kFdKeptMost;

// The budget for a soft limit (0: none).
fd_budget fd_budget_for(long limit, const fd_wants &full);
// What the full bounds and the part kept want together.
long fd_budget_wanted(const fd_wants &full);
// The process's soft open-files limit now; 0 when there is none or it cannot be read.
long fd_soft_limit();
// At the start, once: sizes the ports from the soft limit now and, when a port gets less than its full
// bound, says so in one warning that names the limit and each port's bound. A later call returns the
// first budget.
fd_budget fd_budget_start(const fd_wants &full);
// The budget of the start, or before it (a process that does not run the agent's start) the management
// ports alone sized from the soft limit now.
fd_budget fd_budget_now();
// Tests: the budget fd_budget_now gives; null forgets it and the start's, as before a start.
void TEST_set_fd_budget(const fd_budget *b);

}  // namespace nrv_core
