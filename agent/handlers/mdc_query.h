// One fixed-form request to the local MDC for the query and deletion handlers: the 98-byte head with
// one segment over the body, the agent's source id, and the whole reply (head included) for the caller
// to read at its own offsets.
#pragma once

#include <stdint.h>

#include <string>

#include "utility/nrv_req.h"

// 0 with *reply holding head and body; 1 with rsp->status set: DA_ERR_READ_NORVANE_FILE (no MDC
// address), DA_ERR_SET_MSG_HEAD, DA_ERR_MDC_CON (transport), DA_ERR_NET_RECV (no reply).
int mdc_query_exchange(uint32_t cmd, const void *body, uint32_t body_len, std::string *reply,
                       norvane_agent_rsp_hdr *rsp);
