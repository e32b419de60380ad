// Types and result codes shared by every cluster-manager (CM) folder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tvax_list.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef int32_t int32;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef uint16_t uint16;

// The CM's intrusive list link (tvax_list.h has the operations).
typedef tvax_list_head_t list_head;

// The CM module id of every call into the logging and memory-pool libraries (PID_INFRASTRUCTURE_CM).
#define PID_INFRASTRUCTURE_CM 392u
#define CM_MODULE_ID PID_INFRASTRUCTURE_CM
// The module id of CM clients in endpoint addresses.
#define CM_CLIENT_MODULE_ID 395u

// Results: 0 success; negative failures; CM error codes from 1605633 up.
#define CM_OK 0
#define CM_ERR (-1)
#define CM_ERR_PARAM (-100)     // bad or missing parameter or data
#define CM_ERR_NO_MEMORY (-101)  // memory exhausted
#define CM_ERR_NOT_STARTED (-102)  // transport not started
#define CM_ERROR_CODE_BASE 1605633
#define CM_ERROR_CODE_TIMEOUT 1605635
