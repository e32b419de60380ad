// The sequence-generator words of the "cmc" debug command; argv holds the words after the sub-word.
#pragma once

#include "common/cm_types.h"

void cmc_dbgCreateSeq(s32 argc, char **argv);     // name, client id
void cmc_dbgDeleteSeq(s32 argc, char **argv);     // name, client id
void cmc_dbgOpenSeqGen(s32 argc, char **argv);    // name, client id
void cmc_dbgCloseSeqGen(s32 argc, char **argv);   // handle
void cmc_dbgGetSeq(s32 argc, char **argv);        // handle, count
void cmc_dbgShowSeq(s32 argc, char **argv);       // handle
