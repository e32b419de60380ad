// Class operators of cm_base over class memory.
#include "cm_base.h"

#include <new>

#include "cm_cpp_mem.h"

namespace torvo {
namespace cm {

void *cm_base::operator new(uint64_t size) {
  void *p = CmCommonMalloc(size, "operator new");
  // The constructor runs on whatever this returns, so a failure must throw and not come back as
  // null.
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void *cm_base::operator new[](uint64_t size) {
  void *p = CmCommonMalloc(size, "operator new[]");
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void cm_base::operator delete(void *p) {
  // Deleting null is legal in C++, but CmCommonFree logs an error for it, so null stops here.
  if (p != nullptr) CmCommonFree(p, "operator delete");
}

void cm_base::operator delete[](void *p) {
  if (p != nullptr) CmCommonFree(p, "operator delete[]");
}

}  // namespace cm
}  // namespace torvo
