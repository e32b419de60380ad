// Types shared by the black box's entry points, dump task and core writer.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// x86-64 user register set in ptrace order.
struct amd64_regs {
  uint64_t r15, r14, r13, r12, rbp, rbx, r11, r10, r9, r8, rax, rcx, rdx, rsi, rdi, orig_rax, rip, cs,
      eflags, rsp, ss, fs_base, gs_base, ds, es, fs, gs;
};
static_assert(sizeof(amd64_regs) == 216, "user_regs_struct");

// The context of the thread that asked for the dump, taken at the entry point.
struct Frame {
  amd64_regs uregs;
  int32_t errno_;
  pid_t tid;
};

enum GET_THREAD_TYPE { GET_TYPE_DUMP = 0, GET_TYPE_SNAP = 1, GET_TYPE_BUTT = 2 };

struct BBOX_ListDirParam {
  void *pArg1;  // final file name
  void *pArg2;  // temporary file name
  void *pArg3;
};

typedef void (*BBOX_GetAllThreadDone)(void *);
typedef int32_t (*BBOX_GetAllThreadsCallBack)(BBOX_GetAllThreadDone pDone, void *pDoneHandle, int32_t iNumThreads,
                                              pid_t *ptPids, va_list *ap);

// Process-wide settings (bbox_create.cpp).
constexpr size_t BBOX_PATH_LEN = 512;
extern char g_szBboxCorePath[BBOX_PATH_LEN];
extern char g_szBboxRoot[BBOX_PATH_LEN];
extern int32_t g_iBBoxCoreFileCount;
extern char g_acDateTime[32];
extern int64_t g_iCoreDumpBeginTime;
extern int64_t g_iCoreDumpEndTime;

// The program's short invocation name (last component of argv[0]).
const char *bbox_short_name();
