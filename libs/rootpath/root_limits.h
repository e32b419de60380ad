// How long a root and the agent's own folder may be. The agent builds its fixed paths (the root in
// front) and its channel file's name in buffers of fixed sizes; a root or a folder too long for them is
// refused at the start, naming it, rather than cut or failing deep in a step. sandbox/root.sh reads both
// values from the lines below, so that the scripts refuse what the programs refuse: keep each whole on
// its one line.
#pragma once

#include <stddef.h>

// The longest real path of a root, in bytes: the longest at which every fixed path of the product under
// it fits its buffer. The tightest are the node's local sockets, whose addresses take 107 bytes (the
// diagnosis shell's, var/log/oam/uvo/run/norvane_agent_diag.sock, leaves a root of 63); next come an
// OSD's configuration file in 128 bytes (root + 58) and the root script's moves of a configuration file
// in 512 (three times the root). Two command lines have less room and refuse, in a line of the run log,
// what does not fit them rather than cut it: the line that starts a VBS, in 256 bytes, holds the root
// twice (2 x root + 147 bytes with a ten-digit id and a cluster SN of 31: a root of 54), and the bond
// detail query's 128-byte line holds the root, 86 bytes and the bond's name. A limit set by them would
// refuse most sandboxes for commands a sandbox, which has no VBS, rarely runs.
inline constexpr size_t kNrvRootMaxLen = 63;
// The longest folder, in bytes, that the agent's program may run from: the configuration client names
// its channel file "<folder>/../conf/lumo_conf.xml" in a buffer of 160 bytes.
inline constexpr size_t kNrvBinDirMaxLen = 137;
