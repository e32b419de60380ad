// The descriptors the agent was started with above standard error, which the daemon lets go of: the
// rule shared with sorrelin (libs/startfds), with the agent's own line.
#include "core/agent_start.h"
#include "start_fds.h"
#include "utility/oru_log.h"

void agent_start_close_inherited_fds() {
  const int closed = nrv_start_close_inherited_fds();
  if (closed > 0) {
    ORU_LOG(ORU_LOG_INFO, "descriptors the agent was started with above standard error, closed: %d", closed);
  }
}
