// The agent's platform functions for the key-management component's callback table: a System V
// semaphore as the node-wide process lock, mutexes as thread locks, plain descriptors with a forced sync
// after every write, entropy from OpenSSL's private generator, UTC conversion, notification and event
// hooks, and the adapter's log file, which the component's lines and the adapter's own lines share.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include "ulsec.h"

// The System V keys of the node: the key-store process lock and the change counter in shared memory.
// Under a sandbox root (NORVANE_ROOT set) each key is derived from the root folder, so that sandboxes and
// parallel tests never share the objects; it is never one of these two nor IPC_PRIVATE. What a sandbox
// uses at its keys, and what it refuses: tesk_root_ipc.h.
constexpr uint32_t TESK_PROC_LOCK_KEY = 0x20191228;
constexpr uint32_t TESK_SHM_KEY = 0x20190523;
key_t TeskIpcKey(uint32_t fixedKey);
// The key of a given root folder (empty or null: the fixed key).
key_t TeskIpcKeyOf(const char *root, uint32_t fixedKey);

// ---- Memory. ----
void *KL_TESK_MemAlloc(int line, const char *file, size_t size);  // zero-filled; null for 0
void KL_TESK_MemFree(int line, const char *file, void *p);

// ---- Process lock. A wait interrupted by a signal is repeated; any other failure of a lock or an
// unlock ends the process, so no caller goes on without the lock. ----
// Creates the one-semaphore set (0600, value 1) or opens the existing one. 0 created, 1 opened, -1 error.
int norvane_create_proc_lock_inner(key_t key, int *id);
// On a node the set at the fixed key, made or opened as above; in a sandbox the root's objects, opened
// or made by TeskRootObjectsOpen (tesk_root_ipc.h), whose refusal (false, at once) it logs and keeps.
bool Norvane_Create_Pro_Lock(void **handle);
void Norvane_Destroy_Pro_Lock(void *handle);  // frees the handle; the semaphore stays for the others
// Takes the node-wide key-store lock, waiting as long as another process holds it. When it must wait,
// the wait notice (if one is set) is told first, with the process that last took or gave the lock.
void Norvane_Add_Pro_Lock(void *handle);
// The notice of a wait for the key-store lock; null for none. A host sets it while a wait must be told
// to someone (the agent during its start, on standard error).
void Norvane_Set_Pro_Lock_Wait_Notice(void (*notice)(int holder_pid));
void Norvane_Release_Pro_Lock(void *handle);

// ---- Thread locks (default mutexes). A lock failing with EDEADLK or an unlock failing with EPERM is let
// pass; any other failure ends the process. ----
bool Norvane_Create_Lock(void **handle);
void Norvane_Destroy_Lock(void *handle);
void Norvane_Add_Lock(void *handle);
void Norvane_Release_Lock(void *handle);

// ---- Files. Write modes create the file (0600) and never truncate it: a shorter write leaves the old
// tail in place. A write is synced to disk before it reports success. ----
void *Norvane_Fopen(const char *path, int mode);
int Norvane_Fclose(void *handle);
bool Norvane_Fread(void *buffer, size_t count, void *handle);
bool Norvane_Fwrite(const void *buffer, size_t count, void *handle);
int Norvane_Fflush(void *handle);
int Norvane_Fremove(const char *path);
long Norvane_Ftell(void *handle);
long Norvane_Fseek(void *handle, long offset, int origin);
int Norvane_Feof(void *handle, int *atEnd);
int Norvane_Ferrno(void *handle);
bool Norvane_Fexist(const char *path);

// ---- Random numbers and time. ----
bool Norvane_ULSECGetEntropy(uint8_t **buffer, size_t size);
void Norvane_ULSECCleanupEntropy(uint8_t *buffer, size_t size);
int GetRandomNumbers(uint8_t *buffer, size_t length);  // 0 or -1
bool Norvane_UtcTime(const time_t *time, struct tm *brokenDown);

// ---- Basic-rely. ----
void APP_WriLog(int level, const char *module, const char *file, int line, const char *text);
void APP_RecvNotify(uint32_t code, const void *data, size_t size);
void APP_DoEvents(void);

// ---- The adapter's log. Lines go to the node type's file under the root:
//   1 "/var/log/oam/uvo/run/uvo_tesk_%s.log.0", 2 "/var/log/oam/uvi/manager/run/uvi_tesk_%s.log.0",
//   3 "/var/log/oam/uvi/manager/run/uvi_client_tesk_%s.log.0" (%s: the process name of g_tesk_pid).
// Until the process id and the node type are set, lines are dropped. ----
extern pid_t g_tesk_pid;
extern int g_tesk_node_type;
extern const int g_tesk_log_level;  // component lines below it are dropped (2)
extern const int g_api_log_level;   // adapter lines below it are dropped (0)
void KL_TESK_Wrilog(int line, const char *file, int level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
#define KL_TESK_LOG(level, ...) KL_TESK_Wrilog(__LINE__, __FILE__, (level), __VA_ARGS__)
// Test hook: forgets the log file name, so that the next line fixes it again.
void TEST_KL_TESK_ResetLogName(void);

// ---- The crypto library's thread-lock table (kept, not registered: OpenSSL locks by itself). ----
int CRYPTO_thread_setup(void);  // 0 or 1
void CRYPTO_thread_cleanup(void);
