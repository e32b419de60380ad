// The answer to the node's CM agent: for the LS it asks about, each local service's session with its
// master and the master's and its peers' addresses, packed (agent version 1) or in the 848-byte past
// layout.
#pragma once

#include "common/cm_types.h"
#include "msg/cm_msg_zul_agent_codec.h"

// The answer to query (the big lock taken inside): true when at least one local service of the LS was
// found and every one found is in WORK with a master address; at most two are looked at.
bool cma_build_session_ack(const CM_AGENT_PROCESS_GET_SESSION_INFO_S *query, cma_get_session_ack_t *ack);
// The past layout: zeroed, then field by field with every address cut to 31 characters.
void cma_olm_agent_fill_past_rsp(cma_get_session_ack_past_t *dst, const cma_get_session_ack_t *src);
