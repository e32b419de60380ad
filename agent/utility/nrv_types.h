// Scalar type names used for every fixed-width field of the agent and the framework, and the list link.
#pragma once

#include <stdint.h>

typedef uint8_t nrv_u8;
typedef uint16_t nrv_u16;
typedef uint32_t nrv_u32;
typedef uint64_t nrv_u64;
typedef int8_t nrv_s8;
typedef int16_t nrv_s16;
typedef int32_t nrv_s32;
typedef int64_t nrv_s64;
typedef int nrv_int;
typedef int nrv_bool;  // 0 false, non-zero true
typedef long nrv_long;  // framework log code only

// The intrusive list link (list_head_t), shared with the network message library's blocks; its
// operations are in oru_list.h.
#include "rivnet/nrv_list_head.h"
