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
// call, so a test may set it before it starts the code under test. In a program that holds its root
// (nrv_root_hold), a call before the settle ends the process (below).
const char *nrv_root(void);

// A program that settles its root in main (nrv_root_settle of nrv_root_start.h) calls this first thing,
// from its preinit function, before any initializer: until a settle has taken the root, nrv_root() ends
// the process (SIGABRT) after one line on standard error naming who ("<who>: NORVANE_ROOT read before it
// was settled ..."). A path made before main would keep the name as given (relative, through a link),
// and one made after a refused settle would lie under a root that was refused: the fault shows at every
// start rather than in one path among hundreds. Unit tests, which set the root themselves, never hold it.
void nrv_root_hold(const char *who);
// The end of the hold: called by a settle that took the root.
void nrv_root_release(void);

// Writes root + abs_path into buf. 0 on success; -1 when buf is too small or an argument is missing
// (buf is then emptied).
int nrv_root_path(const char *abs_path, char *buf, size_t len);

#ifdef __cplusplus
}

// root + abs_path as a string.
std::string nrv_rooted(std::string_view abs_path);
#endif
