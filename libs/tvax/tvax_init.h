// Start of the platform abstraction library and of its thread module. Everything here works without
// them; a process's set-up still calls both, in this order.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t tvax_Init(void);              // 0
int32_t tvax_thrd_module_init(void);  // 0

#ifdef __cplusplus
}
#endif
