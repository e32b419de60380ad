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
// script's moves of a configuration file in 512 (three times the root). Within it every local socket
// under the root fits its 107 bytes (up to a root of 63). One query has less room and is not counted: the
// bond detail query's 128-byte line holds the root, 86 bytes and the bond's name, which a root of 26
// bytes would leave room for whatever the name, and such a limit would refuse most sandboxes.
inline constexpr size_t kNrvRootMaxLen = 54;
// The longest folder, in bytes, that the agent's program may run from: the configuration client names
// its channel file "<folder>/../conf/lumo_conf.xml" in a buffer of 160 bytes.
inline constexpr size_t kNrvBinDirMaxLen = 137;
