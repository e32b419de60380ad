// The module files' descriptors as a signal handler may read them (inside the logging library only).
#pragma once

// Records or forgets the descriptor of an open module file. Called under the library's lock.
void tvlog_fds_track(int fd);
void tvlog_fds_untrack(int fd);
