// Scoped holder of a pthread mutex, for the core's C-layout records that embed pthread_mutex_t.
#pragma once

#include <pthread.h>

namespace nrv_core {

class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
  ~MutexGuard() { pthread_mutex_unlock(&m_); }
  MutexGuard(const MutexGuard &) = delete;
  MutexGuard &operator=(const MutexGuard &) = delete;

 private:
  pthread_mutex_t &m_;
};

}  // namespace nrv_core
