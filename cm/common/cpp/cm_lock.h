// The lock types of the CM classes and their scoped guards.
#pragma once

#include <stddef.h>

#include "cm_base.h"
#include "tvax_sync.h"

namespace torvo {
namespace cm {
namespace common {

// Wraps the platform mutex and spin lock in classes that set the lock up on construction and
// destroy it at the end, and pairs each with a guard that locks in its constructor and unlocks in
// its destructor. A guard therefore releases on every way out of a scope, early returns and
// exceptions included.
class cm_mutex_lock {
 public:
  cm_mutex_lock() { (void)tvax_mtx_init(&_lock, nullptr); }
  ~cm_mutex_lock() { (void)tvax_mtx_destroy(&_lock); }
  // A copy would duplicate the raw state of a lock that may be held.
  cm_mutex_lock(const cm_mutex_lock &) = delete;
  cm_mutex_lock &operator=(const cm_mutex_lock &) = delete;
  void lock() { tvax_mtx_lock(&_lock); }
  void unlock() { tvax_mtx_unlock(&_lock); }

 private:
  tvax_mtx_t _lock;
};

class cm_spin_lock {
 public:
  cm_spin_lock() { tvax_spinlock_init(&_lock); }
  ~cm_spin_lock() { tvax_spinlock_destroy(&_lock); }
  cm_spin_lock(const cm_spin_lock &) = delete;
  cm_spin_lock &operator=(const cm_spin_lock &) = delete;
  // The name and line passed down are those of this wrapper, not of its caller.
  void lock() { do_tvax_spinlock_lock(&_lock, "lock", __LINE__); }
  void unlock() { do_tvax_spinlock_unlock(&_lock, "unlock", __LINE__); }

 private:
  tvax_spinlock_t _lock;
};

// Scoped only: a guard cannot be made on the heap.
class cm_mutex_lock_guard : public torvo::cm::cm_base {
 public:
  explicit cm_mutex_lock_guard(cm_mutex_lock &lock) : _lock(lock) { _lock.lock(); }
  ~cm_mutex_lock_guard() override { _lock.unlock(); }
  cm_mutex_lock_guard(const cm_mutex_lock_guard &) = delete;
  cm_mutex_lock_guard &operator=(const cm_mutex_lock_guard &) = delete;
  // Hides the allocation operators inherited from cm_base.
  static void *operator new(size_t) = delete;
  static void *operator new[](size_t) = delete;

 private:
  // Held by reference, so the lock must outlive the guard.
  cm_mutex_lock &_lock;
};

class cm_spinlock_guard : public torvo::cm::cm_base {
 public:
  explicit cm_spinlock_guard(cm_spin_lock &lock) : _lock(lock) { _lock.lock(); }
  ~cm_spinlock_guard() override { _lock.unlock(); }
  cm_spinlock_guard(const cm_spinlock_guard &) = delete;
  cm_spinlock_guard &operator=(const cm_spinlock_guard &) = delete;
  static void *operator new(size_t) = delete;
  static void *operator new[](size_t) = delete;

 private:
  cm_spin_lock &_lock;
};

}  // namespace common
}  // namespace cm
}  // namespace torvo
