// The child-process runner's own steps, named as the runner uses them (oru_child.h is its public face).
// Exposed for the runner's tests and for later runners that reuse a step; each works on the caller's
// descriptors and buffers only.
#pragma once

#include <spawn.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// The watch of one run: the output pipe's read end and a descriptor that turns readable when the child
// ends (a pidfd; -1 on kernels without one, then the wait loop polls).
struct OmListen {
  int pipe_fd = -1;
  int child_fd = -1;
};

enum class OmWaitEnd { kReaped, kTimeout, kWaitFailed };

struct OmWaitResult {
  OmWaitEnd end;
  int status;      // wait status when reaped
  int wait_errno;  // errno when the wait failed
};

// Starts watching read_fd (may be -1: nothing to read) and the end of child pid.
void OM_CreateListen(pid_t pid, int read_fd, OmListen *listen);
// Closes what OM_CreateListen opened (never the pipe itself).
void OM_DestoryListen(OmListen *listen);
// Waits up to wait_ms for output or the child's end; *pipe_ready tells whether the pipe has something
// (data, end of file or an error). The poll result.
int OM_WaitReadable(const OmListen &listen, int wait_ms, bool *pipe_ready);
// One read from fd into the free space of output (its last byte kept for the NUL), or into a scratch
// buffer once there is no buffer or it is full. false at end of file or on a read error.
bool OM_CheckReadBuf(int fd, char *output, size_t output_len, size_t *offset);
// After the child's end: reads on until end of file, a full buffer or the deadline (monotonic ms).
void OM_WaitPipeClose(int fd, char *output, size_t output_len, size_t *offset, uint64_t deadline);
// The child's descriptors: stdin_fd (or -1: /dev/null) onto 0, stdout_fd onto 1, nothing else above 2.
// 0 or the failing call's error.
int OM_ChildCloseHandles(posix_spawn_file_actions_t *fa, int stdin_fd, int stdout_fd);
// Writes input to the child's standard input with a line feed (unless it has one) and its NUL, never
// blocking and never raising SIGPIPE.
void OM_ProcessInput(int wfd, const char *input);
// Warns when starting the child took more than a second.
void OM_LongTimePrint(uint64_t start);

// The wait loop: reads the output while waiting for the child, up to the time-out (seconds, 0 = none).
OmWaitResult _OM_WaitChild(pid_t pid, int rfd, uint64_t start, uint32_t timeout, char *output, size_t output_len);
// SIGTERM to the child's group, a grace second, SIGKILL, then reaps the child.
void _OM_KillChild(pid_t pid);
// Decodes a wait status into a run code; the exit code of a normal exit into *exit_code.
int32_t _OM_GetExitStatus(int status, int32_t *exit_code);
// The state letter of /proc/<pid>/stat, '\0' when unreadable.
char _OM_GetProcessState(pid_t pid);
// The run code of a finished wait; kills the child after a time-out or a failed wait.
int32_t _OM_ProcessEnd(pid_t pid, const OmWaitResult &res, uint64_t start, uint32_t timeout, int32_t *exit_code);

// The script road: when line is only an absolute path (or the user switch "sudo") followed by words,
// each plain (letters, digits and / . _ + = : , @ % ^ -) or made of single-quoted spans and
// double-quoted spans with nothing the shell expands, fills *words with what the shell would pass and
// returns true; the line can then be executed without a shell. false for anything else (a pipe, a
// redirection, a variable, a glob, a line break ...): the line needs the shell.
bool OmSplitPlainLine(std::string_view line, std::vector<std::string> *words);
