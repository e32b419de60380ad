// The allocator template of the CM classes and the CM container types over it.
//
// torvo::allocator<T, module_id> takes every block from the memory-pool library's dynamic memory under
// module_id (392 everywhere), never from the global heap. An allocate that gets no memory throws
// std::bad_alloc, as the standard containers expect; CM functions that use containers catch it and
// return their failure result, so no exception leaves the library.
#pragma once

#include <stddef.h>

#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cm_cpp_mem.h"
#include "tvmm.h"

namespace torvo {

template <typename T, unsigned int module_id>
class new_allocator {
 public:
  typedef T value_type;
  typedef size_t size_type;
  typedef T *pointer;
  typedef const T *const_pointer;
  typedef T &reference;
  typedef const T &const_reference;

  new_allocator() noexcept {}
  new_allocator(const new_allocator &) noexcept {}
  ~new_allocator() {}

  pointer address(reference x) const noexcept { return &x; }
  const_pointer address(const_reference x) const noexcept { return &x; }

  pointer allocate(size_type n, const void * /*hint*/ = nullptr) {
    if (n > max_size()) throw std::bad_alloc();  // n x sizeof(T) would wrap around to a small block
    void *p = tvmm_malloc(n * sizeof(T), module_id, "allocate");
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<pointer>(p);
  }
  void deallocate(pointer p, size_type /*n*/) { (void)tvmm_free(p, module_id, "deallocate"); }
  size_type max_size() const noexcept { return std::numeric_limits<size_t>::max() / sizeof(T); }

  template <typename U, typename... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  void destroy(U *p) {
    p->~U();
  }

  // Declared by the platform's template; no code allocates an allocator on its own.
  static void *operator new(size_t size) = delete;
  static void operator delete(void *p) = delete;
};

template <typename T, unsigned int module_id>
class allocator : public new_allocator<T, module_id> {
 public:
  typedef ptrdiff_t difference_type;
  template <typename U>
  struct rebind {
    typedef allocator<U, module_id> other;
  };

  allocator() noexcept {}
  allocator(const allocator &a) noexcept : new_allocator<T, module_id>(a) {}
  template <typename U>
  allocator(const allocator<U, module_id> &) noexcept {}
  ~allocator() {}
};

template <typename T, typename U, unsigned int module_id>
bool operator==(const new_allocator<T, module_id> &, const new_allocator<U, module_id> &) {
  return true;
}
template <typename T, typename U, unsigned int module_id>
bool operator!=(const new_allocator<T, module_id> &, const new_allocator<U, module_id> &) {
  return false;
}

typedef std::basic_string<char, std::char_traits<char>, allocator<char, stl_module_id>> basic_string;
typedef basic_string string;
template <typename T>
using vector = std::vector<T, allocator<T, stl_module_id>>;
template <typename K, typename V>
using map = std::map<K, V, std::less<K>, allocator<std::pair<const K, V>, stl_module_id>>;

// A shared object with its control block in CM memory; empty when memory is short (it never throws).
template <typename T, typename... Args>
std::shared_ptr<T> make_shared(Args &&...args) noexcept {
  try {
    return std::allocate_shared<T>(allocator<T, stl_module_id>(), std::forward<Args>(args)...);
  } catch (const std::bad_alloc &) {
    return std::shared_ptr<T>();
  }
}

// The char allocator is emitted once, in cm/common (cm_allocator.cpp).
extern template class allocator<char, stl_module_id>;

}  // namespace torvo
