// How long a root and the agent's own folder may be. The agent builds its fixed paths (the root in
// front) and its channel file's name in buffers of fixed sizes; a root or a folder too long for them is
// refused at the start, naming it, rather than cut or failing deep in a step. sandbox/root.sh reads both
// values from the lines below, so that the scripts refuse what the programs refuse: keep each whole on
// its one line.
#pragma once

#include <stddef.h>

// The longest real path of a root, in bytes. The tightest room a root has: the line that starts a VBS, in
// 256 bytes, holds it twice ("<root>/opt/kelvane/agent/script/norvane_agent_handle.sh 'add_vbs' '<id>'
// '<root>/opt/norvane/vbs/conf/vbs_<cluster SN>_config.cfg' '0'", 2 x root + 147 bytes with a ten-digit id
// and a cluster SN of 31); next come an OSD's configuration file in 128 bytes (root + 58) and the root
// script's moves of a configuration file in 512 (three times the root). Two things have less and are
// not counted, since no sandbox's root could be that short: a local socket's 107 bytes
// (<root>/var/log/oam/uvo/run/norvane_agent_diag.sock and two others; up to 63 bytes of root), and the
// bond detail query's 128-byte line, which holds the root, 86 bytes and the bond's name (so a root of at
// most 41 bytes less that name).
inline constexpr size_t kNrvRootMaxLen = 54;
// The longest folder, in bytes, that the agent's program may run from: the configuration client names
// its channel file "<folder>/../conf/lumo_conf.xml" in a buffer of 160 bytes.
inline constexpr size_t kNrvBinDirMaxLen = 137;
