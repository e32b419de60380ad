// The agent's build texts: shown by --version and written at the head of every run log.
#pragma once

extern const char *const g_agent_version_text;
extern const char *const g_agent_revision_text;  // empty when the build carries no source revision
// When the program was linked (cmake/nrv_link_time.cmake), as __DATE__ " " __TIME__ write a time; a program
// not stamped at its link (a unit-test program) has the time its library's oru_build_time.cpp was compiled.
extern const char g_agent_build_time_text[];
