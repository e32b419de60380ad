// The agent's build texts: shown by --version and written at the head of every run log.
#pragma once

extern const char *const g_agent_version_text;
extern const char *const g_agent_revision_text;  // empty when the build carries no source revision
extern const char *const g_agent_build_time_text;
