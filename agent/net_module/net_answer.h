// The answer of a network command handler: the status goes into the response, the handler returns 0
// for status 0 and 1 otherwise.
#pragma once

#include "utility/nrv_req.h"

inline int NetAnswer(norvane_agent_rsp_hdr *p_rsp, int status) {
  p_rsp->status = status;
  return status == 0 ? 0 : 1;
}
