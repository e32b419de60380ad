// The restart decision a storage process reports to the agent in its boot-state and exit records: one
// numbering, read by the agent's supervision and written by the service framework.
#pragma once

enum nrv_agent_init_retcode {
  INIT_OK_AGENT_RESPAWN = 0,                 // fine; restart the process when it ends
  INIT_ERR_AGENT_NOT_RESPAWN = 1,            // error; do not restart
  INIT_ERR_AGENT_RESPAWN = 2,                // error; restart
  INIT_ERR_AGENT_NOT_RESPAWN_SEND_WARN = 3,  // error; do not restart, raise a warning
};
