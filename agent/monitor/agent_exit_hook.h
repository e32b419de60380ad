// The agent's exit routine as seen by code that must end the process (the thread watchdog, the TLS
// layer, the process monitor). The agent core installs norvane_agent_exit at start-up; until then the
// run log's buffer is written out.
#pragma once

typedef void (*agent_exit_hook_t)(void);

// Installs the exit routine (null restores the default). Call before the threads that may use it start.
void agent_set_exit_hook(agent_exit_hook_t hook);

// Runs the installed exit routine (default: oru_log_buf_to_file()). Does not end the process.
void agent_run_exit_hook(void);
