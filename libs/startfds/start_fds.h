// The descriptors a program is started with, for a program that goes daemon (the agent, sorrelin): the
// daemon keeps nothing of its caller's. A standard stream the program was started without is opened on
// /dev/null before anything can take its number, and the descriptors above standard error (a caller's
// pipe or file) are noted first thing, marked close-on-exec, so that no program it runs gets them, and
// closed when it detaches, so that a caller reading such a pipe sees its end. Main thread only; both
// first steps belong before any library's initializer (a program's preinit function), which could
// open a descriptor of its own.
#pragma once

// Opens each of standard input, output and error that is closed on /dev/null (without close-on-exec:
// a program run later gets standard streams, as it would have).
void nrv_start_open_standard_streams();
// Notes the open descriptors above standard error (their numbers and files) and marks them
// close-on-exec; a later call notes afresh.
void nrv_start_note_inherited_fds();
// Closes each noted descriptor that still holds the file noted (a number freed meanwhile may have been
// taken by one of the program's own files, which stays open) and forgets them all; the number closed.
int nrv_start_close_inherited_fds();
