// What main joins before the first start-up step: the dispatch tables and command traits handed to the
// core, and the functions of higher layers that lower ones call (utility's logs, runner and pool, the
// alarm report, the core's hooks).
#pragma once

#include "core/agent_fd_budget.h"

// 0; 1 when the tables or the traits are refused (logged naming the row).
[[nodiscard]] int nrv_program_wire();
// The full bounds of the agent's ports that take other processes' connections (management, device
// monitor, components), which the start sizes from the open-files limit.
nrv_core::fd_wants nrv_program_fd_wants();
