// The node agent's session query over the olm channel.
#include "cm_client_resource.h"
#include "common/cm_log.h"

// The session answer is not built yet: the query is logged and left unanswered, so the agent's own
// time-out applies rather than an answer that names no session.
void cma_olm_agent_message_handler(void *msg, int32_t len) {
  (void)msg;
  CM_LOG(CM_LOG_WARN, "CMA: session query of %d bytes not answered.", len);
}
