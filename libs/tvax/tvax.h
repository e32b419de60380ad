// Platform abstraction library: what kind of machine the node runs on.
//
// On one machine the answer comes from /proc/cpuinfo, read through the sandbox root (NORVANE_ROOT), so
// a test lays the file it wants.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define TVAX_MACHINE_PHYSICAL 0
#define TVAX_MACHINE_VIRTUAL 1

// 1 when a "flags" line of /proc/cpuinfo holds the word "hypervisor", else 0 (also when the file
// cannot be read).
int tvax_get_machine_type(void);

#ifdef __cplusplus
}
#endif
