// The core writer: lays out an x86-64 ELF core of the stopped process and streams it through gzip.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bbox_types.h"

struct BBOX_TIMEVAL {
  int64_t tv_sec;
  int64_t tv_usec;
};

struct BBOX_ELF_PRPSINFO {
  uint8_t ucState;
  char cSname;
  uint8_t ucZomb;
  int8_t cNice;
  uint8_t pad[4];
  uint64_t ulLlag;
  uint32_t tUid;
  uint32_t tGid;
  int32_t tpid;
  int32_t tPpid;
  int32_t tPgrp;
  int32_t tSid;
  char cFname[16];
  char cPsargs[80];
};
static_assert(sizeof(BBOX_ELF_PRPSINFO) == 136, "prpsinfo");

struct BBOX_ELF_PRPSSTATUS {
  int32_t iSigno;
  int32_t iCode;
  int32_t iErrno;
  int16_t tCurSig;
  uint16_t pad0;
  uint64_t ulSigPend;
  uint64_t ulSigHold;
  int32_t tpid;
  int32_t tPpid;
  int32_t tPgrp;
  int32_t tSid;
  BBOX_TIMEVAL stUserTime;
  BBOX_TIMEVAL stSystemTime;
  BBOX_TIMEVAL stCumulativeUserTime;
  BBOX_TIMEVAL stCumulativeSystemTime;
  amd64_regs stRegisters;
  int32_t tFpvalid;
  uint32_t pad1;
};
static_assert(sizeof(BBOX_ELF_PRPSSTATUS) == 336, "prstatus");

struct BBOX_CORE_USER {
  amd64_regs regs;
  uint64_t ulFpvalid;
  uint8_t stFpregs[512];
  uint64_t ulTextSegmentSize;
  uint64_t ulDateSegmentSize;
  uint64_t ulStackSegmentSize;
  uint64_t ulStartCodeAddress;
  uint64_t ulStartStackAddress;
  uint64_t ulSignal;
  uint64_t ulReserved;
  uint64_t pstRegs;
  uint64_t pstFpregs;
  uint64_t ulCoreFileMagic;
  char acUserCommand[32];
  uint64_t ulDebugReg[8];
  uint64_t ulErrorCode;
  uint64_t ulFaultAddress;
};
static_assert(sizeof(BBOX_CORE_USER) == 928, "user area");

struct BBOX_THREAD_NOTE_INFO {
  BBOX_ELF_PRPSSTATUS stPrpsstatus;
  uint8_t stFpRegisters[512];
  pid_t tPid;
};
static_assert(sizeof(BBOX_THREAD_NOTE_INFO) == 856, "856 bytes a thread");

struct BBOX_WRITE_FDS {
  int iWriteFd;
};

// The callback of BBOX_GetAllThreads: ap yields the Frame address and the temporary file name.
int32_t BBOX_DoDumpElfCore(BBOX_GetAllThreadDone pDone, void *pDoneHandle, int32_t iNumThreads, pid_t *ptPids,
                           va_list *ap);

int32_t _BBOX_SetCompressRatio(uint32_t uiRatio);
uint32_t _BBOX_GetCompressRatio();

// Bytes written, or a value below size on failure.
ssize_t BBOX_DoWrite(BBOX_WRITE_FDS *fds, const void *data, size_t size);
