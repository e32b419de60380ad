#include "utility/oru_version.h"

const char *const g_agent_version_text = "8.1.0";
const char *const g_agent_revision_text = "";
const char *const g_agent_build_time_text = __DATE__ " " __TIME__;
