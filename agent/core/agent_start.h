// The agent program's start-up: the command line, the pre-start step, the module and service step
// tables with their runner, the post-start step, the signal handlers and daemonising.
//
// Start-up runs on the main thread. Threads may be started only by service steps after
// "SwitchBackgroud" (daemon() keeps only the calling thread), but for the stop's, which go_daemon
// starts again in the daemon.
#pragma once

#include <signal.h>
#include <stddef.h>

#include <string>

// One start-up step. A row without funcModuleInit (a step with nothing to run) is skipped and logged so.
struct UVO_MODULE_FUNC_S {
  int (*funcModuleInit)();
  void (*funcModuleExit)();
  const char *desc;
};


// The six signals that leave a core dump: SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXFSZ, SIGSYS.
extern const int agent_exp_exit_signals[6];


// Command line: returns only when there are no arguments at all; --help exits 0, --version exits 0,
// anything else prints a hint to standard error and exits 22.
void set_version(int argc, char **argv);
[[noreturn]] void usage(int status);
[[noreturn]] void version();

// NORVANE_ROOT taken as its real path (nrv_root_settle), once the command line is judged and before
// any start step, and the agent's fixed folders (oru_dir.h) filled from it; the program's own folder
// judged too (agent_start_judge_program_dir). 0, or 1 after the refusal's line on standard error (a root
// set but empty, "/" by any name, missing, not a folder, unreadable, not laid by sandbox/lay, too long,
// given twice with different values, or whose real path the command lines of the scripts cannot carry; a
// program folder too long). Nothing is made or logged.
[[nodiscard]] int agent_start_settle_root();
// The refusal's line (without its line end) when the folder of the program that exe_link names
// (/proc/self/exe) is longer than kNrvBinDirMaxLen bytes (root_limits.h), which the configuration client's
// channel file name cannot hold; "" when it fits or the link cannot be read whole.
std::string agent_start_judge_program_dir(const char *exe_link);
// The pre-start step: the library search path of the programs the agent runs (om_set_ldlibrarypath; a
// product folder it leaves out is said on standard error at once and in the run log once open), the
// umask, the timer service and the run log. 0, or 1 after a line on standard error.
[[nodiscard]] int InitUvoPreHandle();
void InitUvoPostHandle();

// Runs rows in order, logging each by kind ("module" or "service") and index; 0, or 1 at the first
// failing row (later rows are not run).
[[nodiscard]] int run_uvo_step_table(const UVO_MODULE_FUNC_S *rows, size_t count, const char *kind);

// The verdict on the start steps. Before "SwitchBackgroud" the launcher is the process itself; after
// it, the launcher waits for the daemon's verdict and ends with it. agent_start_say gives a refusal's
// line (printf format, ending in a line feed): before the daemon it goes to standard error at once; in
// the daemon it is kept for agent_start_refused. agent_start_done lets the launcher exit 0 once the
// start's lines are in the run log (the daemon's "Gone daemon,pid=N" among them, by which whoever
// started it knows its daemon). The first of the two decides; the later calls write nothing to it.
void agent_start_say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void agent_start_done();
// The line of a start that a caught signal ended before there was a daemon (agent_start_say).
void agent_start_say_caught(int sig);
// The end of a refused start, short of the process's exit (the caller's): closes the logs
// (norvane_agent_exit), then hands the kept refusal to the launcher, which exits 1 with it only then,
// so that whoever reads the logs once the launcher has ended finds every line of the start. A daemon
// that kept no refusal closes the link: the launcher then names how the daemon ended.
void agent_start_refused();
// Test hook: the daemon's end of the link to the launcher, as go_daemon leaves it.
void agent_start_TEST_set_verdict_fd(int fd);

// The descriptors above standard error that the process was started with (a caller's pipe or file),
// noted by the program's preinit function (nrv_start_note_inherited_fds of libs/startfds, which also
// opens the standard streams the agent was started without on /dev/null: the daemon puts its output
// there, detach_standard_streams): the daemon closes them when it detaches (go_daemon), so that a caller
// reading such a pipe sees its end once the launcher has returned, with one line in the run log saying
// how many. Main thread only.
void agent_start_close_inherited_fds();

[[nodiscard]] int HandleUvoSetupSignal();
[[nodiscard]] int setup_signal_handlers();
[[nodiscard]] int SwitchUvoBackgroud();
[[nodiscard]] int go_daemon();

void sigterm_handler(int sig);
void sigpipe_handler(int sig);

// The stop's thread (stop_thread.cpp). A SIGTERM or SIGPIPE handler only notes its signal
// (agent_stop_signal_note, async-signal-safe); the thread started here does the stop's work: "caught
// signal N", norvane_agent_exit, then the end by the signal itself (SIGTERM) or status 0 (SIGPIPE; in
// the start before the daemon's fork status 1, with agent_start_say_caught's line).
// Started once, by setup_signal_handlers; 0, or 1 logged.
[[nodiscard]] int agent_stop_thread_start();
void agent_stop_signal_note(int sig);
// Around the daemon's fork: the stop's signals blocked and no stop's work halfway. A stop noted before
// the hold is run by the hold itself, which then never returns: no fork under a pending stop. After the
// fork (forked: fork's result) the daemon gets a pipe and a thread of its own; the launcher keeps the
// old ones, and its stop from then on writes nothing: it passes a SIGTERM on to the daemon, waits for
// the daemon's end (bounded) and ends by the signal itself. Both restore the signal mask held before.
// 0, or 1 logged when the daemon's could not be made.
void agent_stop_hold_for_fork(sigset_t *old);
[[nodiscard]] int agent_stop_release_after_fork(pid_t forked, const sigset_t *old);
// The launcher's end once the verdict is in: say (a line, or "") on standard error and status, unless a
// SIGTERM reached it, which is then passed on as above and says nothing. A SIGTERM while the line is
// written ends the launcher by the signal.
[[noreturn]] void agent_stop_launcher_end(int status, const char *say);

// Test seams of the stop, each called where its name says (null: nothing). Tests only.
struct AgentStopTestHooks {
  void (*held_for_fork)() = nullptr;           // the fork's hold has the lock, before it looks for a stop
  void (*took_signal)() = nullptr;             // the stop's thread read a signal, before it takes the lock
  void (*waits_for_lock)() = nullptr;          // the stop's thread took a signal and waits for the lock
  void (*daemon_before_own_pipe)() = nullptr;  // the daemon, still on the launcher's pipe and signals blocked
  void (*daemon_released)() = nullptr;         // the daemon, its own pipe, thread and signal mask in place
  void (*thread_ended)() = nullptr;            // the stop's thread, its pipe ended, about to return
  void (*launcher_ends)() = nullptr;           // the launcher has its verdict, before it takes the lock
  void (*launcher_stopped)(pid_t daemon) = nullptr;  // the stopped launcher's wait for daemon over, before its end
};
void agent_stop_TEST_set_hooks(const AgentStopTestHooks &hooks);
// The stop pipe's ends (-1 before the thread started).
void agent_stop_TEST_pipe(int *rd, int *wr);
void sigquit_handler(int sig);
void agent_exp_exit_signal_captured_function(int sig);

void check_electronic_label();
int dido_is_enable_libstorage();
// Formats disks through the handler script; 0 on success, 1 on any failure.
[[nodiscard]] int format_disk(const char *disk_names);
