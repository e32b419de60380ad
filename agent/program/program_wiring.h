// What main joins before the first start-up step: the dispatch tables and command traits handed to the
// core, and the functions of higher layers that lower ones call (utility's logs, runner and pool, the
// alarm report, the core's hooks).
#pragma once

// 0; 1 when the tables or the traits are refused (logged naming the row).
[[nodiscard]] int nrv_program_wire();
