// The "cmc" inspection printers reached through the word tables of cm_client_diagnose.
#pragma once

#include "common/cm_types.h"

// "cmc fsm show [type]": the FSM instance table, every type without a type word.
void cmc_dbgFsmShow(s32 argc, char **argv);
// "cmc show clientinfo [clientId]": every client's block, or the one named.
void cmc_dbgShowClientInfo(s32 argc, char **argv);
// "cmc getGlobalClock clientId recordNum": checks the words and the first read, then samples.
void cm_clientDbgGetGlobalClock(s32 argc, char **argv);
// Samples the client's global clock recordNum times, 100 ms apart, printing in rings of ten.
void CmPrintClockRecord(u32 clientId, u32 recordNum);
