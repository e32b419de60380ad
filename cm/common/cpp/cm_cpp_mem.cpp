// The reserved size classes and the common blocks over them.
#include "cm_cpp_mem.h"

#include <string.h>

#include "common/cm_log.h"
#include "tvax_time.h"

namespace {

// The sum equals a bitwise or only while the flags share no bits; the assertion below fixes both
// totals. The two sets differ only in the thread cache, which the classes up to 520 bytes have.
constexpr u64 kAttrSmall = TVMM_ATTR_RESERVED_MEM_MLOCK + TVMM_ATTR_EXHAUST_DETECTABLE + TVMM_ATTR_THREAD_CACHE +
                           TVMM_ATTR_MAGIC;  // 0x20b
constexpr u64 kAttrLarge = TVMM_ATTR_RESERVED_MEM_MLOCK + TVMM_ATTR_EXHAUST_DETECTABLE + TVMM_ATTR_MAGIC;  // 0x209
static_assert(kAttrSmall == 0x20b && kAttrLarge == 0x209, "class attributes");

// Thresholds in nanoseconds: 20 ms here and 200 ms below.
constexpr u64 kSlowAllocNs = 20000000ull;
constexpr u64 kVerySlowAllocNs = 200000000ull;

CM_CPP_MEM_POOL_S g_cppMemPool = {TVAX_ATOMIC_INIT(0), 0, nullptr};

// Undoes a partly created table, entries 0 to upto - 1. Clearing each id marks the entry as not
// created, so no later pass destroys the same slab twice.
void destroy_created(CM_MEM_CONFIG_S *table, u32 upto) {
  for (u32 j = 0; j < upto; ++j) {
    if (table[j].slabId != 0) {
      tvmm_destory_slab(table[j].slabId, CM_MODULE_ID, "CmMemCreateSlabs");
      table[j].slabId = 0;
    }
  }
}

}  // namespace

// Each fixsize is the usable size plus the 8-byte header, and the order must stay ascending
// because the allocator takes the first class that fits. A request for 16 bytes needs 24 and takes
// the first class; 17 bytes need 25 and take the 40-byte one.
CM_MEM_CONFIG_S g_cppMemConfig[CM_CPP_MEM_CLASS_NUM] = {
    {0, "cm_cpp_16", 24, 8192, 65536, kAttrSmall},      {0, "cm_cpp_32", 40, 8192, 65536, kAttrSmall},
    {0, "cm_cpp_64", 72, 8192, 65536, kAttrSmall},      {0, "cm_cpp_128", 136, 4096, 65536, kAttrSmall},
    {0, "cm_cpp_256", 264, 2048, 65536, kAttrSmall},    {0, "cm_cpp_512", 520, 1024, 65536, kAttrSmall},
    {0, "cm_cpp_1024", 1032, 512, 32768, kAttrLarge},   {0, "cm_cpp_2048", 2056, 512, 32768, kAttrLarge},
    {0, "cm_cpp_4096", 4104, 256, 32768, kAttrLarge},   {0, "cm_cpp_8192", 8200, 64, 32768, kAttrLarge},
    {0, "cm_cpp_16384", 16392, 32, 16384, kAttrLarge},  {0, "cm_cpp_32768", 32776, 16, 16384, kAttrLarge},
    {0, "cm_cpp_65536", 65544, 8, 16384, kAttrLarge},
};

// Same block sizes, maxima and attributes as the table above, with minimums that are lower or
// equal: 2048 instead of 8192 blocks of 24 bytes, but 512 in both for 2056.
CM_MEM_CONFIG_S g_cppMemConfigForDaz[CM_CPP_MEM_CLASS_NUM] = {
    {0, "cm_cpp_16", 24, 2048, 65536, kAttrSmall},      {0, "cm_cpp_32", 40, 2048, 65536, kAttrSmall},
    {0, "cm_cpp_64", 72, 2048, 65536, kAttrSmall},      {0, "cm_cpp_128", 136, 2048, 65536, kAttrSmall},
    {0, "cm_cpp_256", 264, 1024, 65536, kAttrSmall},    {0, "cm_cpp_512", 520, 512, 65536, kAttrSmall},
    {0, "cm_cpp_1024", 1032, 256, 32768, kAttrLarge},   {0, "cm_cpp_2048", 2056, 512, 32768, kAttrLarge},
    {0, "cm_cpp_4096", 4104, 128, 32768, kAttrLarge},   {0, "cm_cpp_8192", 8200, 32, 32768, kAttrLarge},
    {0, "cm_cpp_16384", 16392, 16, 16384, kAttrLarge},  {0, "cm_cpp_32768", 32776, 8, 16384, kAttrLarge},
    {0, "cm_cpp_65536", 65544, 4, 16384, kAttrLarge},
};

s32 CmInitCppMemPool(void) { return CmCreateCppMemPool(g_cppMemConfig, CM_CPP_MEM_CLASS_NUM); }
// Both set-ups register into the same pool, so the first one to succeed decides the table until
// CmFiniCppMemPool releases it.
s32 CmInitCppMemPoolForDaz(void) { return CmCreateCppMemPool(g_cppMemConfigForDaz, CM_CPP_MEM_CLASS_NUM); }
CM_CPP_MEM_POOL_S *CmGetCppMemPool(void) { return &g_cppMemPool; }

// All or nothing: when one slab cannot be made, those before it are destroyed and the result is
// -1. The ids are written into the caller's array, which must therefore outlive the pool.
s32 CmMemCreateSlabs(u16 moduleId, CM_MEM_CONFIG_S *configArray, u32 arrayLen) {
  tvmm_slab_param_t param;
  memset(&param, 0, sizeof(param));
  tvmm_slab_param_init(&param);
  param.module_id = moduleId;
  for (u32 i = 0; i < arrayLen; ++i) {
    CM_MEM_CONFIG_S &c = configArray[i];
    // An entry without a size gets no slab. The allocator passes over it too, since 0 is below any
    // size that includes the header.
    if (c.fixsize == 0) continue;
    param.object_size = c.fixsize;
    param.min_number = c.minnum;
    param.max_number = c.maxnum;
    // The class pools stay for the life of the process (the CM objects made from them outlive every
    // tear-down), so they are no slabs of the partition the CM memory set-up releases.
    param.attribute = c.attribute | TVMM_ATTR_MEMORY_HOLD;
    // param is reused for every class, so the name is cleared first; otherwise the tail of a
    // longer name would remain. The copy leaves the last byte zero as the terminator.
    memset(param.name, 0, sizeof(param.name));
    if (c.name != nullptr) {
      memcpy(param.name, c.name, strnlen(c.name, sizeof(param.name) - 1));
    } else {
      CM_LOG(CM_LOG_WARN, "CM_MEM: cpy slab name (%s) failed (%d).", "", -1);
    }
    c.slabId = tvmm_create_slab(&param, moduleId, "CmMemCreateSlabs");
    CM_LOG(CM_LOG_INFO, "CM_MEM: create slab (%s), i(%u), slab(0x%llx),size(%llu) min(%llu) max(%llu) attr(0x%llx).",
           param.name, i, static_cast<unsigned long long>(c.slabId), static_cast<unsigned long long>(param.object_size),
           static_cast<unsigned long long>(param.min_number), static_cast<unsigned long long>(param.max_number),
           static_cast<unsigned long long>(param.attribute));
    if (c.slabId == 0) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: create mem pool name(%s) failed, size(%u) min(%llu) max(%llu) attr(0x%llx).",
             param.name, c.fixsize, static_cast<unsigned long long>(param.min_number),
             static_cast<unsigned long long>(param.max_number), static_cast<unsigned long long>(param.attribute));
      // Entry i itself has id 0, so only the entries before it need undoing.
      destroy_created(configArray, i);
      return -1;
    }
  }
  return 0;
}

s32 CmCreateCppMemPool(CM_MEM_CONFIG_S *slabsInfo, u32 slabNum) {
  if (slabsInfo == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: cpp mem slab info is NULL.");
    return -1;
  }
  CM_CPP_MEM_POOL_S &pool = g_cppMemPool;
  // The increment claims the pool: the first caller sees 1, while a later one sees a higher count,
  // takes its own increment back and leaves the table as it is.
  if (tvax_atomic_inc_return(&pool.inited) > 1) {
    CM_LOG(CM_LOG_WARN, "CM_MEM: has register cpp mem. old_mem(%p), num(%u), new_mem(%p), num(%u).",
           static_cast<void *>(pool.slabsInfo), pool.slabsNum, static_cast<void *>(slabsInfo), slabNum);
    tvax_atomic_dec(&pool.inited);
    return 0;
  }
  // inited is already 1 while the slabs are made. An allocation in that time finds a null table
  // and gets null from the reserved path, so CmCommonMalloc uses dynamic memory.
  if (CmMemCreateSlabs(static_cast<u16>(CM_MODULE_ID), slabsInfo, slabNum) != 0) {
    // Gives the claim back so that a later call can try again.
    tvax_atomic_dec(&pool.inited);
    CM_LOG(CM_LOG_ERR, "CM_MEM: create cpp mem pool failed.");
    return -1;
  }
  pool.slabsInfo = slabsInfo;
  pool.slabsNum = slabNum;
  CM_LOG(CM_LOG_INFO, "CM_MEM: init cpp mem pool succe, mem_info(%p), num(%u).", static_cast<void *>(slabsInfo),
         slabNum);
  return 0;
}

void CmFiniCppMemPool(void) {
  CM_CPP_MEM_POOL_S &pool = g_cppMemPool;
  s32 inited = tvax_atomic_read(&pool.inited);
  if (inited != 1) {
    CM_LOG(CM_LOG_WARN, "CM_MEM: cpp mem pool not inited (%d).", inited);
    return;
  }
  for (u32 i = 0; i < pool.slabsNum; ++i) {
    CM_MEM_CONFIG_S &c = pool.slabsInfo[i];
    if (c.slabId == 0) continue;
    s32 ret = tvmm_destory_slab(c.slabId, CM_MODULE_ID, "CmFiniCppMemPool");
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: slab destory failed,ret:%d poolid:%llu.", ret,
             static_cast<unsigned long long>(c.slabId));
      // The pool stays registered after a failure. Slabs already destroyed have id 0, so another
      // call skips them and resumes with this one.
      return;
    }
    c.slabId = 0;
  }
  pool.slabsInfo = nullptr;
  pool.slabsNum = 0;
  // The claim is released last: a new creation could otherwise register its table and have it
  // wiped by the two assignments above.
  tvax_atomic_dec(&pool.inited);
  CM_LOG(CM_LOG_INFO, "CM_MEM: slab destory cpp mem slab success.");
}

CM_CPP_MEM_WRAPPER_S *CmMallocCppMemFromReserved(size_t wraperSize, const char *func) {
  CM_CPP_MEM_POOL_S &pool = g_cppMemPool;
  if (tvax_atomic_read(&pool.inited) == 0) return nullptr;
  // Taken once before the loop, so the time checked below includes the classes that were tried and
  // had no block.
  const u64 t0 = tvax_time_getnanosec_coarse();
  CM_MEM_CONFIG_S *table = pool.slabsInfo;
  for (u32 i = 0; table != nullptr && i < pool.slabsNum; ++i) {
    CM_MEM_CONFIG_S &c = table[i];
    if (c.fixsize < wraperSize) continue;
    auto *block = static_cast<CM_CPP_MEM_WRAPPER_S *>(tvmm_slab_malloc_at(c.slabId, CM_MODULE_ID, func, t0));
    if (block == nullptr) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: alloc mem fail, size(%llu) %s.", static_cast<unsigned long long>(wraperSize), func);
      // An exhausted class is not the end: a 24-byte request goes on to the 40-byte class and
      // upwards, and null follows only when no larger class has a block.
      continue;
    }
    // CmCommonFree finds the slab through this header alone and never looks at the table.
    block->slabId = c.slabId;
    const u64 used = tvax_time_getnanosec_coarse() - t0;
    if (used > kVerySlowAllocNs) {
      CM_LOG(CM_LOG_WARN, "Alloc (%s) size (%llu) used (%llu)ns %s.", c.name,
             static_cast<unsigned long long>(wraperSize), static_cast<unsigned long long>(used), func);
    } else if (used > kSlowAllocNs) {
      CM_LOG(CM_LOG_WARN, "Alloc (%s) size (%llu) used (%llu)ns %s.", c.name,
             static_cast<unsigned long long>(wraperSize), static_cast<unsigned long long>(used), func);
    }
    return block;
  }
  // Also reached when no class is large enough: 65537 usable bytes need 65545, one more than the
  // largest block.
  CM_LOG(CM_LOG_ERR, "CM_MEM: alloc mem fail, size(%llu) slabNum (%u), inited (%d), (%s).",
         static_cast<unsigned long long>(wraperSize), pool.slabsNum, tvax_atomic_read(&pool.inited), func);
  return nullptr;
}

CM_CPP_MEM_WRAPPER_S *CmMallocCppMemFromAnony(size_t wraperSize, const char *func) {
  auto *block = static_cast<CM_CPP_MEM_WRAPPER_S *>(tvmm_malloc(wraperSize, CM_MODULE_ID, func));
  // Zero marks the block as dynamic; the memory is not cleared, so the field must be written.
  if (block != nullptr) block->slabId = 0;
  return block;
}

void *CmCommonMalloc(size_t size, const char *func_name) {
  // A size whose header would wrap around must not pick a small class.
  const size_t wraper = size + sizeof(CM_CPP_MEM_WRAPPER_S);
  CM_CPP_MEM_WRAPPER_S *block = nullptr;
  // SIZE_MAX - 3 plus 8 wraps to 4, which is not above size, so nothing is allocated and the
  // result is null. A size of 0 gives 8 and still gets a block.
  if (wraper > size) {
    block = CmMallocCppMemFromReserved(wraper, func_name);
    if (block == nullptr) block = CmMallocCppMemFromAnony(wraper, func_name);
  }
  if (block == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: alloc mem fail, size(%llu) %s.", static_cast<unsigned long long>(size), func_name);
    return nullptr;
  }
  return block->mem;
}

void CmCommonFree(void *mem, const char *func_name) {
  if (mem == nullptr) {
    CM_LOG(CM_LOG_ERR, "mem is null");
    return;
  }
  // Steps back over the 8-byte header, so mem must be exactly the pointer that CmCommonMalloc
  // returned, not one inside the block.
  auto *block = reinterpret_cast<CM_CPP_MEM_WRAPPER_S *>(static_cast<char *>(mem) - sizeof(CM_CPP_MEM_WRAPPER_S));
  if (block->slabId != 0) {
    (void)tvmm_slab_free(block->slabId, block, CM_MODULE_ID, "CmCommonFree");
  } else {
    (void)tvmm_free(block, CM_MODULE_ID, func_name);
  }
}
