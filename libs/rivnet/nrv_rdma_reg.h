// The message library's registration of memory for RDMA: the ranges the network adapter may read and
// write. On one machine without an RDMA device the library keeps the table of registered ranges, so a
// caller can see what was registered; registration refuses a null or empty range and one that overlaps
// a range already registered.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The registration function the library hands to the memory module (nrv_rdma_register_handler_set).
// 0, or -1 for a refused range.
int nrv_rdma_mem_register(void *start, uint64_t len);
// 1 when [start, start + len) lies inside one registered range, else 0.
int nrv_rdma_mem_is_registered(const void *start, uint64_t len);
// The number of registered ranges.
uint64_t nrv_rdma_mem_registered_count(void);
// Forgets every registration (the library's tear-down).
void nrv_rdma_mem_deregister_all(void);

#ifdef __cplusplus
}
#endif
