#include "utility/oru_version.h"

const char *const g_agent_version_text = NRV_AGENT_VERSION;  // the source tree's VERSION file
const char *const g_agent_revision_text = "";
