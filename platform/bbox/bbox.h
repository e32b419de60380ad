// Crash black box: writes a gzip-compressed ELF core of the whole process (every thread) from inside a
// signal handler, or a snapshot of the running process on request.
//
// Set-up (normal context, before any signal can arrive): call BBOX_SetCoredumpPath once. It roots the
// directory under the sandbox root (NORVANE_ROOT) and records that root for the dump entry points, so
// nothing on the dump path reads the environment.
//
// The dump entry points are async-signal-safe: no heap, no C-library locks or buffered I/O, no run log.
// They use raw system calls, static buffers and the caller's stack (a few KiB), and run an external
// "gzip" (and "date", "ps") through /bin/bash. A handler that calls them should run on an alternate signal
// stack of at least 64 KiB, so that a stack overflow still dumps.
//
// All functions return 0 on success and -1 on failure unless said otherwise.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets the dump directory (product path such as "/var/log/oam/uvo/core"; the sandbox root is put in front
// of an absolute path) and creates it with mode 0700. NULL keeps the present directory and re-creates it;
// an empty text fails. Longer than 511 characters is cut. Not for use in a signal handler.
int32_t BBOX_SetCoredumpPath(char *pszPath);

// Writes a core dump of the process: every thread is stopped while memory is written. file_name is the
// final file (product path; rooted like the directory) or NULL for
// "<dir>/<program>.<pid>.<YYYY-MM-DD_HH-MM-SS>.core.gz". The caller ends the process afterwards.
// Returns 0 when the core was written; -1 with errno EALREADY when a dump is already running, -1 with
// another errno on failure (the final file then holds the black box's text log, when it could be written).
int32_t BBOX_CreateCoredump(char *file_name);

// Writes a snapshot of the running process (suffix "snap"); threads run on as soon as their registers
// are read. Same names and results as BBOX_CreateCoredump; the process goes on.
int32_t BBOX_TakeSnapShot(char *file_name);

// Number of finished dumps of this program kept in the directory (default 30). Negative: -1, unchanged.
int32_t BBOX_SetCoreFileCount(int32_t iCount);

// gzip level 1..9 (default 1); any other value: -1, unchanged.
int32_t BBOX_SetCoreCompRatio(uint32_t uiRatio);

// Keeps [pAddress, pAddress + uiLen) out of every later dump: every page the range touches is left out.
// uiLen at least 8192. At most 128 ranges; the same start twice fails. Any thread, not in a handler.
int32_t BBOX_AddBlackListAddress(void *pAddress, uint32_t uiLen);

// Removes the range that starts at pAddress.
int32_t BBOX_RmvBlackListAddress(void *pAddress);

#ifdef __cplusplus
}
#endif
