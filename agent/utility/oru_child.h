// The child-process runner: the lowest layer of every command the agent runs on its host.
//
// One call starts one child in a new process group with its standard output (and, in the full-duplex
// form, standard input) on pipes, reads what it prints while waiting for it with a time-out, kills the
// whole process group when the time runs out, and turns the child's end into a run code. Nothing here
// checks or rewrites the command: callers (the script runner, oru_shell.h) do that first.
//
// Threads: every function may be called from any thread; each run owns its pipes and waits only for its
// own child, so runs never interfere. SIGCHLD must stay at its default disposition in the agent.
#pragma once

#include <stdint.h>
#include <sys/types.h>

// Run codes of OM_ReadBufByCmd and OM_ExecFullDuplex.
#define OM_RUN_OK 0            // child ended and was reaped (its exit code is reported separately)
#define OM_RUN_SETUP_FAIL (-1) // no command, no pipe, no child; or (full duplex, no time-out) read failed
#define OM_RUN_ABNORMAL 128    // child killed by a signal or ended abnormally
#define OM_RUN_TIMEOUT 129     // time-out passed; the child's process group was killed
#define OM_RUN_WAIT_FAIL 130   // waiting for the child failed; its process group was killed

// Parameters and results of one full-duplex run. The caller owns the record and every buffer in it.
typedef struct tagOmExecParams {
  const char *cmd;    // path to execute when argv is set, else a command line for /bin/sh -c; required
  const char *input;  // written to the child's standard input (with a line feed and a NUL); may be null
  char *output;       // receives standard output (terminated); may be null (output discarded)
  int32_t outSize;    // size of output in bytes
  int32_t scriptRet;  // out: exit code when the child exited normally; untouched otherwise
  uint32_t timeout;   // seconds; 0 = no limit
  pid_t childPid;     // out: the child's pid, set as soon as the child exists
  char **argv;        // optional argument vector; when set, cmd is executed directly with it
} OM_EXEC_PARAMS_S;

// Runs cmd with standard output on a pipe; standard input and standard error are inherited. A line that
// is only a script path (or the user switch "sudo") and plain or quoted words is split here and executed
// directly; any other line, or a script that can't be executed directly (no exec bit, no interpreter
// line, missing), runs under /bin/bash -c as the shell would run it. A line holding a marked secret word
// (oru_cmd_mask.h) is refused (OM_RUN_SETUP_FAIL, logged masked) before anything starts. timeout in seconds (0 = no limit). output may be null (output read and thrown away); when
// given, the caller passes a zeroed buffer and at most output_len - 1 bytes are stored, terminated.
// *script_ret (may be null) gets -1, overwritten with the exit code when the child exited normally.
// Returns a run code; 0 also when the child exited non-zero (that is logged).
// When NORVANE_ROOT is set, a leading "sudo " is run through the sandbox's sudo (root + /usr/bin/sudo).
int32_t OM_ReadBufByCmd(const char *cmd, uint32_t timeout, char *output, uint32_t output_len,
                        int32_t *script_ret);

// Runs params->cmd (refused as above when it holds a marked secret) with standard input and output on pipes;
// params->input (if any) is written once right after the start and the input pipe stays open until the
// child has ended. Returns a run code and fills childPid, scriptRet and output.
int32_t OM_ExecFullDuplex(OM_EXEC_PARAMS_S *params);

// Fixes LD_LIBRARY_PATH for every later child: "/usr/lib64:/opt/kelvane/agent/lib" when unset (the
// product's folder under the root, nrv_rooted, in a sandbox; left out when that name holds ':' or ';',
// om_ldlibrarypath_left_out), else "/usr/lib64:" in front of the old value unless it already begins with
// it. Run once at pre-start, after the root is settled and before any child exists or the run log is
// open. 0; 1 when the new value is longer than 511 characters (the old value stays).
int om_set_ldlibrarypath(void);
// The product's library folder that the last om_set_ldlibrarypath left out of LD_LIBRARY_PATH, its name
// holding a list separator; "" when it left none out. For its caller to say where the user reads it.
const char *om_ldlibrarypath_left_out(void);

// Closes every descriptor from 3 up to sysconf(_SC_OPEN_MAX), for the exit paths right before exit().
void close_file_descript(void);

// Sleeps ms milliseconds (a signal may end it early).
void TM_Delay(uint32_t ms);

// Milliseconds of the monotonic clock.
uint64_t OM_GetMilliSecond(void);

// 1 when fd is readable within 100 us, 0 when not, the negative select result on failure; 1 (and an
// error line) for a descriptor outside 0..1023.
int OM_WaitReadableWithSelect(int fd);
