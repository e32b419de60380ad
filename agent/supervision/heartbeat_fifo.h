// Heartbeat FIFOs of supervised processes: <fifo dir>/fifo/<para>_<name>, made by the root file
// script, read non-blocking by the monitor thread through its own epoll set. All OSDs share _OSD.
//
// Descriptors handed out here are closed only through close_monitor_fifo_fd, which closes each once
// and never the shared OSD descriptor while an OSD is joined to it.
#pragma once

#include <string>

extern int g_monitor_epoll_fd;  // the monitor thread's epoll set, -1 until made
extern int g_fifo_fd;           // read end of the listen FIFO, -1 until opened
extern char g_agent_fifo_dir[256];  // "/opt/kelvane/agent" (the sandbox root is put in front of it)

// True for the names that write heartbeats into a FIFO of their own: MDC, OSD, VBS, VFS and KVS
// (compared over their first four bytes, terminator included).
bool creates_fifo(const char *name);
// "<root><fifo dir>/fifo/<para>_<name>"; empty when over 254 characters.
std::string monitor_fifo_path(const char *name, const char *para);

// Root file script actions on path: 0 or 1.
int norvane_create_fifo(const char *path);
int norvane_del_fifo(const char *path);
// chown, then chmod, each tried up to three times. 0 or 1.
int change_proccess_fifo_permission(const char *path);

// The FIFO of a new record: its read descriptor (registered in the epoll set); -1 for a type without
// FIFO (anything but MDC, OSD, VBS, VFS, KVS); -4 when the FIFO cannot be made. A second OSD gets the
// shared descriptor after a pause of about a second.
int create_fifo_for_process(const char *name, const char *para);
// Reopens an existing FIFO (after a broken read): a new registered read descriptor, or -1.
int open_fifo(const char *name, const char *para);
// Drops a FIFO whose descriptor the caller holds (undoing a creation): 0, 1 (no FIFO for the type, or a
// negative descriptor) or 501013 (epoll removal failed; descriptor and file are dropped anyway).
int delete_fifo_for_only(const char *name, const char *para, int fd);
// Drops the FIFO of a record. Caller holds g_monitor_epoll_fd_mutex and the list mutex. 0 (also for a
// type without FIFO, and VBS), 1 for a null argument, 501013 when the record is not found once or has
// no descriptor, or the epoll removal failed.
int delete_fifo_for_process_no_safe(const char *name, const char *para);

// Closes a descriptor handed out here, once. Refuses (0) a descriptor already closed, never opened
// here, or the shared OSD one while an OSD is joined. 1 when it closed fd.
int close_monitor_fifo_fd(int fd);
// Removes fd from the epoll set; 0, or 1 with the system error logged.
int del_fd_from_hb_epoll(int fd);
// Test hook: the pause before a further OSD gets the shared descriptor (1000 ms in the agent).
void TEST_set_joined_osd_pause_ms(int ms);
