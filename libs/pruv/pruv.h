// The distributed notification library: one process-wide started state.
//
// pruv_init starts the library once per process; a second start while it runs answers
// PRUV_ERROR_DOUBLE_INIT and changes nothing. pruv_fini stops it; a stop of a stopped library answers
// PRUV_ERROR_NOT_INIT. Both are safe from any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRUV_OK 0
#define PRUV_ERROR_DOUBLE_INIT 105
#define PRUV_ERROR_NOT_INIT 106

int32_t pruv_init(void);
int32_t pruv_fini(void);
// 1 while started, else 0.
int32_t pruv_is_started(void);

#ifdef __cplusplus
}
#endif
