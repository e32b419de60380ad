// The network scripts' result codes turned into agent statuses.
#pragma once

#include "utility/norvane_agent_err.h"

// Script code 131 shares its agent status with 118.
inline constexpr int DA_ERR_NETWORK_PLAN_IP_IS_MORE_THAN_4 = DA_ERR_NETWORK_PLAN_IP_IS_MORE_THAN_2;

struct norvane_agent_errcode_tbl {
  unsigned shell_errcode;
  unsigned agent_errcode;
};

// The agent status of the first row of the configuration scripts' table whose script code equals the
// argument; a code without a row (500005 of a script that could not run, for one) unchanged.
int get_agent_errcode_by_shell_errcode(int shell_errcode);
