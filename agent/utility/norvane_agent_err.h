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
  DA_ERR_TYPE = 500001,
  DA_ERR_ANALYZE_REQ_HDR = 500004,
  DA_ERR_NO_SUPPORT_VERSION = 543020,
  DA_ERR_NOT_SUPPORT_FUNCTION = 33759869,
  DA_ERR_WRITE_NORVANE_FILE = 501009,
};
