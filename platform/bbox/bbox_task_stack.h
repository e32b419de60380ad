// The dump task's own stack: static, so that a dump never depends on how much stack the crashing thread
// (or its signal stack) has left.
#pragma once

#include <stddef.h>

void *bbox_task_stack_top();
// Bytes left below the caller's frame on the dump task's stack (0 when not on it).
size_t bbox_task_stack_room();
