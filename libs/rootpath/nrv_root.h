// The sandbox root: every fixed path of the product goes through here, so that with NORVANE_ROOT set
// (tests, the local sandbox) nothing is read or written outside that folder. Unset or empty: the real
// root, and paths are used as they stand (the programs refuse to start with it set but empty:
// nrv_root_settle of nrv_root_start.h).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
#include <string>
#include <string_view>
extern "C" {
#endif

// The root prefix without a closing slash ("" for the real root). Read from the environment at each
// call, so a test may set it before it starts the code under test.
const char *nrv_root(void);

// Writes root + abs_path into buf. 0 on success; -1 when buf is too small or an argument is missing
// (buf is then emptied).
int nrv_root_path(const char *abs_path, char *buf, size_t len);

#ifdef __cplusplus
}

// root + abs_path as a string.
std::string nrv_rooted(std::string_view abs_path);
#endif
