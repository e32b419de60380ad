// The root of the CM classes that must not use the global heap: their objects come from class memory.
#pragma once

#include <stdint.h>

namespace torvo {
namespace cm {

class cm_base {
 public:
  virtual ~cm_base() {}

  // From CmCommonMalloc / back with CmCommonFree. A block that cannot be had throws std::bad_alloc.
  static void *operator new(uint64_t size);
  static void *operator new[](uint64_t size);
  static void operator delete(void *p);
  static void operator delete[](void *p);
};

}  // namespace cm
}  // namespace torvo
