// The agent's start-up step that makes it the master of the node's shared-memory instances and creates
// the default instance every node has.
#pragma once

#include <stdint.h>

inline constexpr const char *AGENT_DEFAULT_SHM_INS_ID = "88888888-8888-8888-8888-888888888888";
inline constexpr const char *AGENT_DEFAULT_SHM_FILE = "/dev/host_channel/nubix_mmap_instance";
inline constexpr uint8_t AGENT_SHM_MASTER_WATCHDOG_SLOT = 12;

// The service step "ShmModuleInit": 1 when agent_shm_init fails (start-up ends), else 0.
int InitUvoShmModule(void);
int agent_shm_init(void);
int agent_create_defult_shm(void);
// arg points to one byte holding a watchdog slot number.
void agent_shm_master_thread_set_hb(void *arg);
// Library and wrapper lines go to the system log at priority 6, the text as an argument, never a format.
void agent_shm_log_writer(const char *text, int len);
