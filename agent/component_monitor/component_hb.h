// Component heartbeat FIFOs: <install>/fifo/<pt>_<para>_fifo per FIFO-watched component process. The
// agent creates them through the root file script, holds a read and a write end of each (so the read
// end never sees end-of-file), watches the read ends on the main event loop and hands each 148-byte
// record to the handler registered for the process. A start record without handler is cached for the
// synchronous start.
//
// Lock order: the FIFO table lock before the registry lock (handlers run under the table lock).
// Until component_hb_init has run every operation fails cleanly (1, or 0 for a removal).
#pragma once

#include <string>

#include "component_monitor/component_types.h"
#include "core/agent_epoll.h"

using hb_callback = void (*)(process_logo *logo, core_agent_msg_t *hb);

// <install>/fifo/<pt>_<para>_fifo under the sandbox root; empty when over 511 characters.
std::string component_fifo_path(const process_logo &logo);

void component_hb_init();
// 0 new entry; 2 already watched (its key in *key; an entry without handler gets handler); 1 failure;
// DA_ERR_CREATE_FIFO_FAIL when the FIFO cannot be created or opened. key may be null.
int component_hb_add_mon(const process_logo *logo, hb_callback handler, int *key);
// Stops watching and removes the FIFO file. Always 0.
int component_hb_del_mon(const process_logo *logo);
// Re-creates a lost FIFO file and rebuilds the entry's descriptors (new key). 0 or 1.
int component_create_fifo(const process_logo *logo);
// 0 when a cached start record of the entry `key` was copied out (the cache is emptied), else 1.
int component_hb_get(int key, core_agent_msg_t *hb);
// Replaces the descriptors of the entry keyed fd (table lock held by the caller).
void update_component_fd(int fd);
// Opens new descriptors on the existing FIFO of logo, handler hb_handler (table lock held). 0 or 1.
int create_new_component_fd(const process_logo *logo, int *key);
// chown then chmod through the root file script. 0 or 1.
int change_component_fifo_permission(const char *path);
// Read callback of every FIFO read end on the main event loop.
void hb_io_handle(ev_io_t *evio, int fd, int mask, void *data);

// The handler given to new descriptors after a rebuild (the component monitor's hb_handler).
void component_hb_set_default_handler(hb_callback handler);

// Test hooks: forget the table (as before component_hb_init; entries must be gone); the number of
// entries; the key of logo's entry (-1 none).
void TEST_component_hb_reset();
int TEST_component_hb_size();
int TEST_component_hb_key(const process_logo &logo);
