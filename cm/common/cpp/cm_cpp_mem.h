// Class memory: CmCommonMalloc / CmCommonFree over 13 reserved size classes of 16 to 65536 usable bytes
// (one slab each), with dynamic memory of the memory-pool library as the fallback.
//
// Each block carries an 8-byte header naming its slab (0: dynamic memory), so a free goes back where
// the block came from, whatever the classes' state by then. The classes exist only in processes whose
// memory set-up creates them (CmInitCppMemPool in a second-level process, CmInitCppMemPoolForDaz in a
// DAZ process); elsewhere every block is dynamic. Allocation and free take no lock.
#pragma once

#include <stddef.h>

#include "common/cm_types.h"
#include "tvax_atomic.h"
#include "tvmm.h"

typedef struct tagCM_MEM_CONFIG_S {
  tvmm_slab_id_t slabId;  // 0 = not created
  const char *name;
  u32 fixsize;  // block size with the 8-byte header
  u32 minnum;
  u32 maxnum;
  u64 attribute;
} CM_MEM_CONFIG_S;

typedef struct tagCM_CPP_MEM_POOL_S {
  tvax_atomic_t inited;  // 1 while a class table is registered
  u32 slabsNum;
  CM_MEM_CONFIG_S *slabsInfo;
} CM_CPP_MEM_POOL_S;

typedef struct tagCM_CPP_MEM_WRAPPER_S {
  u64 slabId;  // the block's slab; 0: dynamic memory
  char mem[];  // the caller's bytes
} CM_CPP_MEM_WRAPPER_S;
static_assert(sizeof(CM_CPP_MEM_WRAPPER_S) == 8, "the block header is 8 bytes");

#define CM_CPP_MEM_CLASS_NUM 13
#define stl_module_id 392u

extern CM_MEM_CONFIG_S g_cppMemConfig[CM_CPP_MEM_CLASS_NUM];
extern CM_MEM_CONFIG_S g_cppMemConfigForDaz[CM_CPP_MEM_CLASS_NUM];

s32 CmInitCppMemPool(void);
s32 CmInitCppMemPoolForDaz(void);
// Creates and registers a class table (ascending fixsize). 0; a second creation while a table is
// registered changes nothing, warns and is 0; -1 for a null table or a slab that cannot be made.
s32 CmCreateCppMemPool(CM_MEM_CONFIG_S *slabsInfo, u32 slabNum);
s32 CmMemCreateSlabs(u16 moduleId, CM_MEM_CONFIG_S *configArray, u32 arrayLen);
void CmFiniCppMemPool(void);
CM_CPP_MEM_POOL_S *CmGetCppMemPool(void);
// A block of at least wraperSize bytes, header included, or null.
CM_CPP_MEM_WRAPPER_S *CmMallocCppMemFromReserved(size_t wraperSize, const char *func);
CM_CPP_MEM_WRAPPER_S *CmMallocCppMemFromAnony(size_t wraperSize, const char *func);
// size usable bytes (not cleared), or null.
void *CmCommonMalloc(size_t size, const char *func_name);
void CmCommonFree(void *mem, const char *func_name);
