// How long a root and the agent's own folder may be. The agent builds its fixed paths (the root in
// front) and its channel file's name in buffers of fixed sizes; a root or a folder too long for them is
// refused at the start, naming it, rather than cut or failing deep in a step. sandbox/root.sh reads both
// values from the lines below, so that the scripts refuse what the programs refuse: keep each whole on
// its one line.
#pragma once

#include <stddef.h>

// The longest real path of a root, in bytes.
inline constexpr size_t kNrvRootMaxLen = 200;
// The longest folder, in bytes, that the agent's program may run from: the configuration client names
// its channel file "<folder>/../conf/lumo_conf.xml" in a buffer of 160 bytes.
inline constexpr size_t kNrvBinDirMaxLen = 137;
