// One load of the agent settings into a record of the caller's (not part of the folder's public face).
#pragma once

#include "config/oru_sys_val.h"
#include "settings_files.h"

// Clears *out and runs the readers of g_sys_var_op_func in order into it, taking every file through
// files (each read once). The live record is not touched. 0, or the first failing reader's result.
[[nodiscard]] int load_agent_sys_val(agent_sys_val *out, oru_conf::SettingsFiles *files);
