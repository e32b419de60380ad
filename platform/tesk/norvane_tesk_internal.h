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
