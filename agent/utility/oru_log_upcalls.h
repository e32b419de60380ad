// Services of modules built on top of this one that the logs call: the agent core (flow trace, command
// names), the version commands (common-command names), the configuration (settings, flat-file writer)
// and the script user map. Those modules link against this one, so the references are weak: the
// program links them all, while a unit test of this module may leave any of them out, and every
// caller checks for a missing one and takes the documented fallback.
#pragma once

#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "core/agent_dispatch.h"
#include "core/agent_frame.h"
#include "file_config/oru_sudo_user.h"

extern FLS_INTERFACE_S g_flsGlobl __attribute__((weak));
FlowLogInfo_S *FlsGetFlowLogInfo() __attribute__((weak));
int get_op_name_by_req_type(norvane_agent_req_hdr *req, char *code_meaning, int len) __attribute__((weak));
int norvane_agent_common_cmd_get_name_by_code(int code, char *name, long len, char *data) __attribute__((weak));
int set_conf_var(const char *p_file, const char *p_key, const char *p_value) __attribute__((weak));
int get_shell_excute_script(char *buff, int len, const char *script, const char *format, ...)
    __attribute__((weak, format(printf, 4, 5)));
extern agent_sys_val g_agent_sys_val __attribute__((weak));
