// The build time of a program that is not stamped at its link. norvane_agent's link names an object that
// defines this text (cmake/nrv_link_time.cmake), ahead of this library, so this file's object is never
// taken into it: it must define nothing else, and stays out of the unity batches (CMakeLists.txt).
#include "utility/oru_version.h"

const char g_agent_build_time_text[] = __DATE__ " " __TIME__;
