// Platform abstraction library: machine type, semaphores and the allocator here; time, locks, threads,
// atomics, the intrusive hash, configuration files and process services in the headers included below.
//
// The machine type comes from /proc/cpuinfo, read through the sandbox root (NORVANE_ROOT), so a test
// lays the file it wants. The intrusive list (tvax_list.h) comes with tvax_hash.h.
#pragma once

#include <semaphore.h>
#include <stddef.h>

#include "tvax_atomic.h"
#include "tvax_cfg.h"
#include "tvax_hash.h"
#include "tvax_jiffies.h"
#include "tvax_numa.h"
#include "tvax_sync.h"
#include "tvax_sys.h"
#include "tvax_thread.h"
#include "tvax_time.h"
#include "tvax_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TVAX_MACHINE_PHYSICAL 0
#define TVAX_MACHINE_VIRTUAL 1

// 1 when a "flags" line of /proc/cpuinfo holds the word "hypervisor", else 0 (also when the file
// cannot be read).
int tvax_get_machine_type(void);
// The virtualisation of the machine as a text into type (len bytes, terminated): "none" without the
// "hypervisor" flag; with it, the vendor a "hypervisor vendor" line names, in lower case, or
// "Unknow machine" without such a line. 0, or -1 when the file cannot be read or the text does not fit.
int tvax_get_virtual_machine_type(char *type, unsigned int len);

// A counting semaphore of the process (POSIX, not shared between processes).
typedef sem_t tvax_sem_t;
// Initialises sem with the given count; 0, or -1 (errno set) when it cannot be made.
int tvax_sem_init(tvax_sem_t *sem, unsigned int value);
// Waits for a count, waiting again after a signal; any other failure ends the wait. 0, or -1.
int tvax_sem_down(tvax_sem_t *sem);
// Gives one count back. 0, or -1.
int tvax_sem_up(tvax_sem_t *sem);
void tvax_sem_destroy(tvax_sem_t *sem);

// The platform allocator: size bytes, zeroed; null for size 0 or when memory runs out. Freed with
// tvax_free (or free).
void *tvax_mallocsubstandard(size_t size);
void tvax_free(void *p);

#ifdef __cplusplus
}
#endif
