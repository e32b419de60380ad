#include "bbox_task_stack.h"

#include <cstdint>

namespace {
// Enough for several thousand threads and mappings; untouched pages cost nothing.
constexpr size_t kTaskStackSize = size_t{8} << 20;
alignas(64) char g_acBboxTaskStack[kTaskStackSize];
}  // namespace

void *bbox_task_stack_top() { return g_acBboxTaskStack + kTaskStackSize - 64; }

size_t bbox_task_stack_room() {
  auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  auto base = reinterpret_cast<uintptr_t>(g_acBboxTaskStack);
  if (sp <= base || sp > base + kTaskStackSize) return 0;
  return sp - base;
}
