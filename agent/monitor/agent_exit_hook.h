// The agent's exit routine as seen by code that must end the process (the thread watchdog, the TLS
// layer, the process and component monitors). The agent core installs norvane_agent_exit at start-up; until then the
// run log's buffer is written out.
#pragma once

typedef void (*agent_exit_hook_t)(void);

// Installs the exit routine (null restores the default). Call before the threads that may use it start.
void agent_set_exit_hook(agent_exit_hook_t hook);

// Runs the installed exit routine (default: oru_log_buf_to_file()). Does not end the process.
void agent_run_exit_hook(void);

// Ends the agent with status from any of its threads: the exit routine, every descriptor above standard
// error closed when close_fds is set, then _exit. No static destructor or atexit handler runs: the
// other threads still run and would use what they destroy (as a SIGTERM stop runs none either).
[[noreturn]] void agent_exit(int status, bool close_fds);
