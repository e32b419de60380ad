// The "cmc" debug and CLI commands: registration, the word tables, the help list and the dispatchers.
//
// The debug command reaches the words of the debug table and, whole, every word beginning "ns"; the CLI
// command reaches only "show". A word of no table is an input error.
#pragma once

#include "common/cm_types.h"
#include "dbg.h"

// Registers the debug command, then the CLI command; 0, or the code of the registration that failed
// (nothing rolled back). Called after the process's diagnosis agent is announced.
s32 cm_client_init_diagnose(void);
// Removes the debug command.
void cm_client_finit_diagnose(void);
// Fills the client core's up-calls with the trace-point sets of the client and the name-service client
// and with cm_client_init_diagnose. Runs once: during static initialisation when this library is linked
// whole, else at the first call; later calls write nothing.
void cm_diag_install_hooks(void);

void cm_client_do_dbg(s32 argc, char **argv);
void cm_client_do_cli(s32 argc, char **argv);
void cm_client_dbg_help(char *command, s32 showDetail);
void cm_client_print_help(void);
// The "show" word: runs a show sub-word with the words after it.
void cmc_dbgShowInfo(s32 argc, char **argv);
