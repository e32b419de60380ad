// sorrelin's shell executor: runs one product script through /bin/bash with a time-out, collects its
// standard output through a pipe and reads the scripts' one-line answer "result=<n>;value=<text>".
//
// Every run owns its pipe, epoll instance and buffers, so service threads may run commands at the same
// time. A command holding a shell control character is refused before anything runs. A command that
// overruns its time-out is killed with its whole process group and reaped.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <string_view>

// Child outcome codes of OM_WaitChild, Root_ReadBufByCmd and Root_ExecFullDuplex.
enum RootChildResult {
  ROOT_CHILD_EXITED = 0,        // ended normally; exit code stored separately
  ROOT_CHILD_SIGNALED = 128,    // ended by a signal, or reported stopped
  ROOT_CHILD_TIMEOUT = 129,     // time-out passed; child and its group killed
  ROOT_CHILD_WAIT_FAILED = 130, // waiting failed; child and its group killed
  ROOT_CHILD_NOT_STARTED = -1,
};

#define ROOT_SHELL_CMD_LEN 4096
#define ROOT_SHELL_TIMEOUT_SEC 10
#define ROOT_SHELL_RESP_EXTRA 128

extern const unsigned g_WaitChildIntervalMsTbl[13];

typedef int (*OM_ChildCheckFn)(pid_t childPid, void *checkArg);

// Nothing to prepare; 0.
int InitRootShellExecutor();

// Formats the command (at most 4095 characters) and runs it with RootShellOperateFixedCmd.
// 0 when that returned 0, -1 otherwise.
int RootShellOperateCmdArgList(int *scriptRet, char *respValue, size_t respBufSize, unsigned timeoutSec,
                               const char *cmdFmt, ...) __attribute__((format(printf, 5, 6)));

// Checks and runs cmd, parses the answer. Returns 0 for an answered result 0, the answered result code
// for another result, -1 for every other failure. scriptRet: the child's exit code once it started
// (-1 when it did not end normally), then the answered result once parsed; untouched when the child
// was not started. respValue gets at most respBufSize - 1 characters of the value, NUL-terminated.
int RootShellOperateFixedCmd(int *scriptRet, char *respValue, size_t respBufSize, unsigned timeoutSec,
                             const char *cmd);

// Reads a script's answer "result=<n>;value=<text>": the value, up to the first ";" and at most size - 1
// characters, into value (NUL-ended; emptied first), and the answered result into *result, -1 for one
// beyond an int (never read as 0, which is success). The number of fields read: 2 for an answer of that
// form (then *result is set), fewer or -1 otherwise. size must be at least 2.
int RootReadShellAnswer(const char *answer, char *value, size_t size, int *result);

// word as one bash word: single-quoted, so blanks, tabs, quotes, globs and "#" in text read from a
// script's answer reach the next script as exactly this one argument. Characters the command check
// refuses (see RootCheckShellCmdByBlackList) are still refused when the line is run.
std::string RootShellQuoteArg(std::string_view word);

// 0 when cmd may run (null and empty pass), -1 when it holds a forbidden character.
int RootCheckShellCmdForSafe(const char *cmd);
int RootCheckShellCmdByBlackList(const char *cmd);

// Runs cmd as "bash -c cmd" and collects its standard output (NUL-terminated, excess read and
// dropped). 0 when it ended normally with exit code 0; else the wait code if not 0, else the exit code;
// -1 when the child could not be started. exitCode: -1 unless the child ended normally.
int Root_ReadBufByCmd(const char *cmd, unsigned timeoutSec, char *output, size_t outputSize, int *exitCode);

// Waits for childPid, reading readFd (may be null) into output. timeoutSec 0 waits without limit.
// Returns a RootChildResult; exitCode is set only for ROOT_CHILD_EXITED.
int OM_WaitChild(pid_t childPid, int *readFd, unsigned timeoutSec, int *exitCode, char *output,
                 size_t outputSize, OM_ChildCheckFn checkFn, void *checkArg);

// SIGTERM to the child's group, 1 s, SIGKILL, then reaps the child (no zombie is left).
void OM_KillChild(pid_t childPid);
// The state letter of /proc/<pid>/stat; 0 or -1.
int OM_GetProcessState(pid_t pid, char *state);
// Exit code of a wait status: ROOT_CHILD_EXITED with *exitCode, or ROOT_CHILD_SIGNALED.
int OM_GetExitStatus(int status, int *exitCode);
// Monotonic clock in milliseconds (0 when it cannot be read twice).
unsigned long long Root_GetMilliSecond();
// Pause of ms milliseconds.
void TM_Delay(unsigned ms);

// A close-on-exec pipe whose ends are never descriptor 0 (when standard input is closed the first pair
// may take it). 0, or -1 with errno set.
int Root_CreatePipe(int fds[2]);
// In a child between vfork and exec: SIGQUIT, SIGCHLD and SIGINT back to their defaults and a process
// group of its own, so that a time-out can kill the whole group. System calls only.
void Root_ChildResetSignals();
// The error text of an errno value for the log lines.
const char *Root_ErrText(int err);
