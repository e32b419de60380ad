// What sorrelin checks before it starts anything: it takes no arguments, it runs as root on the node's
// real paths (NORVANE_ROOT unset; set but empty is refused), and a sandbox root it is given must be one
// that sandbox/lay laid.
#pragma once

// 0 when start-up may go on. Otherwise the process exit status to use (2 for arguments, 1 for the
// others), after one line on standard error that says why. Nothing is created or logged. A sandbox root
// is replaced in NORVANE_ROOT by its real path (nrv_root_settle), since the daemon works from "/"; one
// whose real path the root scripts' command lines cannot carry is refused.
int RootCheckStart(int argc);

// One daemon per root: takes the lock on the pid file beside the run log (ROOT_RUN_LOG_DIR), kept open
// for the process's life (a forked daemon inherits it). The open descriptor, or -1 after one line on
// standard error, which names the pid that holds the lock when another sorrelin runs in this root.
int RootLockPidFile();
// Detaches as daemon(0, 0) does, but the starting process first says on standard error which pid the
// daemon has and where it logs, and writes that pid into the locked pid file; the daemon also closes
// the descriptors above standard error that sorrelin was started with (noted by main's preinit step,
// libs/startfds). Returns in the daemon only; 0, or -1 when the fork failed.
int RootDetach(int pidFd);
