// The exit routine used by code that ends the agent on its own.
#include "monitor/agent_exit_hook.h"

#include <unistd.h>

#include <atomic>

#include "utility/oru_child.h"
#include "utility/oru_log.h"

namespace {
std::atomic<agent_exit_hook_t> g_agent_exit_hook{nullptr};
}  // namespace

void agent_set_exit_hook(agent_exit_hook_t hook) { g_agent_exit_hook.store(hook); }

void agent_run_exit_hook(void) {
  agent_exit_hook_t hook = g_agent_exit_hook.load();
  if (hook != nullptr) {
    hook();
    return;
  }
  // Before the core has installed its routine, at least keep what the run log holds.
  oru_log_buf_to_file();
}

void agent_exit(int status, bool close_fds) {
  agent_run_exit_hook();
  if (close_fds) close_file_descript();
  _exit(status);
}
