// Shared by the adapter's files.
#pragma once

#include <pthread.h>
#include <stdint.h>

pthread_rwlock_t &TeskReloadLock();
// Reloads the key store when another process changed it since this one loaded. 1 when not initialised.
int check_modified_and_load_key();
// Counts this process's change on the node's counter.
void TeskCountChange();
uint32_t TeskShmVersion();

// Holds the reload lock for reading; ok() is false when it could not be taken.
class TeskReadLock {
 public:
  TeskReadLock() : ok_(pthread_rwlock_rdlock(&TeskReloadLock()) == 0) {}
  ~TeskReadLock() {
    if (ok_) pthread_rwlock_unlock(&TeskReloadLock());
  }
  TeskReadLock(const TeskReadLock &) = delete;
  TeskReadLock &operator=(const TeskReadLock &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Runs op on a store brought up to date, under the reload lock held for reading: 1 when the store cannot
// be brought up to date or the lock not taken, else op's answer.
template <typename Op>
int OnCurrentStore(Op op) {
  if (check_modified_and_load_key() != 0) return 1;
  TeskReadLock lock;
  return lock.ok() ? op() : 1;
}

// The constant for the next use: the host's, else (while not initialised) the setting as it stands.
// 0, or 1 when there is no valid one (logged without the value).
int TeskEnsureKdfConstant();
// Registers the adapter's callback table unless a complete one is registered. 0 or 1.
int TeskRegisterAdapterCallbacks();
bool TeskAdapterInitialised();
