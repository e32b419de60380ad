// A scoped hold of one record's pthread mutex.
#pragma once

#include <pthread.h>

class DsLocked {
 public:
  explicit DsLocked(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
  ~DsLocked() { pthread_mutex_unlock(m_); }
  DsLocked(const DsLocked &) = delete;
  DsLocked &operator=(const DsLocked &) = delete;

 private:
  pthread_mutex_t *m_;
};
