// Heartbeat FIFOs of supervised processes. The monitor thread's FIFO set is not part of this build yet:
// a type that needs a FIFO is answered with the failure the callers handle.
#include <string.h>

#include <initializer_list>

#include "supervision_seams.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

bool has_fifo(const char *name) {
  for (const char *word : {"MDC", "OSD", "VBS", "VFS", "KVS"}) {
    if (strncmp(name, word, strlen(word)) == 0) return true;
  }
  return false;
}

}  // namespace

int create_fifo_for_process(const char *name, const char *para) {
  if (name == nullptr || para == nullptr) return -4;
  if (!has_fifo(name)) {
    ORU_LOG(ORU_LOG_INFO, "ok, process(%s) and para(%s) no need create fifo", name, para);
    return -1;
  }
  ORU_LOG(ORU_LOG_ERROR, "heartbeat fifo of process(%s) para(%s) not available in this build", name, para);
  return -4;
}

int delete_fifo_for_process_no_safe(const char *name, const char *para) {
  if (name == nullptr || para == nullptr) return 1;
  if (!has_fifo(name) || strncmp(name, "VBS", 3) == 0) return 0;
  ORU_LOG(ORU_LOG_ERROR, "heartbeat fifo of process(%s) para(%s) not available in this build", name, para);
  return DA_ERR_PROCESS_MONITOR;
}
