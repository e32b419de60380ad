// Status codes shared by the agent's modules and its replies. The agent core owns the full list; each
// module adds the codes its replies carry, once, here.
#pragma once

enum norvane_agent_err : int {
  DA_OK = 0,
  DA_FAIL = 1,
  DA_ERR_INNER_ERROR = 500000,
  DA_ERR_RUN_SHELL = 500005,
  DA_ERR_NET_PARAM = 500008,
  DA_ERR_MALLOC_FAIL = 500013,
  DA_ERR_PARA = 0x3000003,
};
