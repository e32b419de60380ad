#include "component_monitor/component_types.h"

#include <string.h>

namespace {
component_rep_calls g_rep_calls{};
}  // namespace

bool process_logo_same(const process_logo &a, const process_logo &b) {
  return strncmp(a.component_type, b.component_type, COMPONENT_TYPE_LEN) == 0 && a.clusterId == b.clusterId &&
         strncmp(a.process_type, b.process_type, COMPONENT_PROCESS_TYPE_LEN) == 0 &&
         strncmp(a.para, b.para, COMPONENT_PARA_LEN) == 0;
}

void component_register_rep_calls(const component_rep_calls &calls) { g_rep_calls = calls; }
const component_rep_calls &component_rep() { return g_rep_calls; }
