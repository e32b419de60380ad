#include "clear_seams.h"

#include "node_clear.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

int (*g_clear_daz_process_hook)(const char *type) = nullptr;

int clearDazProcess(const char *type) {
  if (g_clear_daz_process_hook != nullptr) return g_clear_daz_process_hook(type);
  ORU_LOG(ORU_LOG_ERROR, "clear data-service process %s: no clear registered", type == nullptr ? "null" : type);
  return DA_ERR_CLEAR_NODE;
}
