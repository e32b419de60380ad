// What sorrelin checks before it starts anything: it takes no arguments, it runs as root on the node's
// real paths, and a sandbox root it is given must exist.
#pragma once

// 0 when start-up may go on. Otherwise the process exit status to use (2 for arguments, 1 for the
// others), after one line on standard error that says why. Nothing is created or logged. A relative
// sandbox root is replaced in NORVANE_ROOT by its absolute path, since the daemon works from "/".
int RootCheckStart(int argc);
