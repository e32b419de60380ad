// The node-wide process lock (a System V semaphore) and the thread locks (mutexes).
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "rootpath/nrv_root.h"
#include "tesk_platform.h"
#include "tesk_root_ipc.h"

namespace {

// Ends the process: a caller that went on without the lock could write the key-store files at the
// same time as another process.
[[noreturn]] void LockFailure(const char *what, int err) {
  KL_TESK_LOG(ULSEC_LOG_ERROR, "%s: %s, ending the process\n", what, strerror(err));
  abort();
}

std::atomic<void (*)(int)> g_wait_notice{nullptr};

// A process lock: the semaphore set's id first (the lock and unlock read the handle as an int), and in a
// sandbox the root's segment, which stays attached while the handle lives so that the root's objects
// count this process as one of its own (teska_tool release keeps them while any is attached).
struct ProcLockHandle {
  int semId;
  TeskRootObjects objects;
};

bool SemStep(int id, short delta) {
  struct sembuf op = {0, delta, SEM_UNDO};
  for (;;) {
    if (semop(id, &op, 1) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

key_t TeskIpcKey(uint32_t fixedKey) { return TeskIpcKeyOf(nrv_root(), fixedKey); }

key_t TeskIpcKeyOf(const char *root, uint32_t fixedKey) {
  if (root == nullptr || root[0] == '\0') return static_cast<key_t>(fixedKey);
  // FNV-1a over the root folder and the fixed key.
  uint32_t h = 2166136261U;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619U; };
  for (const char *p = root; *p != '\0'; ++p) mix(static_cast<uint8_t>(*p));
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(fixedKey >> (8 * i)));
  // Never IPC_PRIVATE, and never a key of the node's own objects (a sandbox on a node beside them).
  if (h == static_cast<uint32_t>(IPC_PRIVATE)) h = 1;
  if (h == TESK_SHM_KEY || h == TESK_PROC_LOCK_KEY) h ^= 0x80000000U;
  return static_cast<key_t>(h);
}

int norvane_create_proc_lock_inner(key_t key, int *id) {
  if (id == nullptr) return -1;
  KL_TESK_LOG(ULSEC_LOG_INFO, "create process lock for  %d\n", key);
  int sem = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
  if (sem >= 0) {
    KL_TESK_LOG(ULSEC_LOG_INFO, "create sem  %d\n", sem);
    if (semctl(sem, 0, SETVAL, 1) != 0) {
      KL_TESK_LOG(ULSEC_LOG_ERROR, "set sem value error %s\n", strerror(errno));
      return -1;
    }
    *id = sem;
    return 0;
  }
  if (errno != EEXIST) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "create sem error %s\n", strerror(errno));
    return -1;
  }
  sem = semget(key, 1, 0600);
  if (sem < 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "get sem error %s\n", strerror(errno));
    return -1;
  }
  KL_TESK_LOG(ULSEC_LOG_INFO, "get sem  %d\n", sem);
  *id = sem;
  return 1;
}

bool Norvane_Create_Pro_Lock(void **handle) {
  if (handle == nullptr) return false;
  auto *lock = static_cast<ProcLockHandle *>(KL_TESK_MemAlloc(__LINE__, __FILE__, sizeof(ProcLockHandle)));
  if (lock == nullptr) return false;
  lock->objects = TeskRootObjects{};
  const char *root = nrv_root();
  const bool made = root[0] != '\0' ? TeskRootObjectsOpen(root, &lock->objects, nullptr)
                                    : norvane_create_proc_lock_inner(TeskIpcKey(TESK_PROC_LOCK_KEY), &lock->semId) >= 0;
  if (!made) {
    KL_TESK_MemFree(__LINE__, __FILE__, lock);
    return false;
  }
  if (root[0] != '\0') lock->semId = lock->objects.semId;
  *handle = lock;
  return true;
}

void Norvane_Destroy_Pro_Lock(void *handle) {
  if (handle == nullptr) return;
  auto *lock = static_cast<ProcLockHandle *>(handle);
  if (lock->semId >= 0) KL_TESK_LOG(ULSEC_LOG_INFO, "destroy sem  %d, not unlink,just free mem\n", lock->semId);
  TeskRootObjectsClose(&lock->objects);
  KL_TESK_MemFree(__LINE__, __FILE__, handle);
}

void Norvane_Set_Pro_Lock_Wait_Notice(void (*notice)(int holder_pid)) { g_wait_notice = notice; }

void Norvane_Add_Pro_Lock(void *handle) {
  if (handle == nullptr) return;
  int id = *static_cast<int *>(handle);
  if (void (*notice)(int) = g_wait_notice.load(); notice != nullptr) {
    struct sembuf now = {0, -1, static_cast<short>(SEM_UNDO | IPC_NOWAIT)};
    int rc;
    while ((rc = semop(id, &now, 1)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return;
    if (errno == EAGAIN) notice(semctl(id, 0, GETPID));
  }
  if (!SemStep(id, -1)) {
    int err = errno;
    KL_TESK_LOG(ULSEC_LOG_ERROR, "add sem proc lock for %d fail\n", id);
    LockFailure("key-store process lock", err);
  }
}

void Norvane_Release_Pro_Lock(void *handle) {
  if (handle == nullptr) return;
  int id = *static_cast<int *>(handle);
  if (!SemStep(id, 1)) {
    int err = errno;
    KL_TESK_LOG(ULSEC_LOG_ERROR, "release sem proc lock for %d fail\n", id);
    LockFailure("key-store process unlock", err);
  }
}

bool Norvane_Create_Lock(void **handle) {
  if (handle == nullptr) return false;
  auto *m = static_cast<pthread_mutex_t *>(KL_TESK_MemAlloc(__LINE__, __FILE__, sizeof(pthread_mutex_t)));
  if (m == nullptr) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "alloc tesk thread lock failure\n");
    return false;
  }
  int rc = pthread_mutex_init(m, nullptr);
  if (rc != 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "init tesk thread lock failure %s\n", strerror(rc));
    KL_TESK_MemFree(__LINE__, __FILE__, m);
    return false;
  }
  *handle = m;
  return true;
}

void Norvane_Destroy_Lock(void *handle) {
  if (handle == nullptr) return;
  if (pthread_mutex_destroy(static_cast<pthread_mutex_t *>(handle)) != 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "destroy tesk thread lock failure\n");
  }
  KL_TESK_MemFree(__LINE__, __FILE__, handle);
}

void Norvane_Add_Lock(void *handle) {
  if (handle == nullptr) return;
  int rc = pthread_mutex_lock(static_cast<pthread_mutex_t *>(handle));
  if (rc != 0 && rc != EDEADLK) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, " tesk thread lock failure %s\n", strerror(rc));
    LockFailure("tesk thread lock", rc);
  }
}

void Norvane_Release_Lock(void *handle) {
  if (handle == nullptr) return;
  int rc = pthread_mutex_unlock(static_cast<pthread_mutex_t *>(handle));
  if (rc != 0 && rc != EPERM) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "tesk thread unlock failure %s\n", strerror(rc));
    LockFailure("tesk thread unlock", rc);
  }
}
