// The user-mode memory library: the process's memory configuration and a pool of 4 KiB pages.
//
// The configuration comes from "/opt/norvane/conf/tvumm.conf" under the root: lines "key = value",
// '#' starts a comment. Keys: normal_/io_ followed by reserve_size, max_size, extand_size, block_size,
// max_limit, leak_rate or dontfork_flag (bytes, or percent for leak_rate); usr_rdma_flag, cache_size,
// rdma_pool_size, page_size (bytes); xml_path, config_path, process_name (text). A missing file or key
// leaves the default: sizes 0 (the caller completes them), page_size 2 MiB, xml_path
// "/opt/norvane/conf/node_config.xml" under the root, config_path that file too, process_name "default".
// An unreadable number, a value holding a NUL or an unknown key is logged and skipped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pool_info {
  uint64_t reserve_size;
  uint64_t max_size;
  uint64_t extand_size;
  uint64_t block_size;
  uint64_t max_limit;
  uint64_t leak_rate;
  uint64_t leak_mem_threshold;
  uint64_t dontfork_flag;
  uint64_t id;
} pool_info_t;

typedef struct tvmm_allocator_lite {
  void *(*malloc)(size_t size, void *context);
  void (*free)(void *p, void *context);
  void *context;
} tvmm_allocator_lite_t;

typedef struct config_info {
  pool_info_t normal_pool;
  pool_info_t io_pool;
  tvmm_allocator_lite_t allocator_lite;
  uint32_t usr_rdma_flag;
  uint64_t cache_size;
  uint64_t rdma_pool_size;
  uint64_t page_size;
} config_info_t;

#define TVUMM_CONF_FILE "/opt/norvane/conf/tvumm.conf"
#define TVUMM_PAGE_SIZE 4096u

// 0.
int32_t tvumm_cmm_module_init(void);
// Fills info from the file (defaults for what it lacks). 0, or -1 for null.
int32_t tvumm_cmm_config_info_get(config_info_t *info);
// The configuration file path (rooted, at most 4,095 characters) and the process name (at most 31).
// 0, or -1 for a null or too small buffer.
int32_t tvumm_config_info_get(char *path, size_t path_len, char *name, size_t name_len);
int32_t tvumm_config_path_get(char *path, size_t path_len);
// The process XML file (rooted). 0, or -1.
int32_t tvumm_xml_path_get(char *path, size_t path_len);

// The pool whose record the page pool reports against (recorded only). 0, or -1 for null.
int32_t tvumm_cmm_pool_info_set(pool_info_t *io_pool, uint32_t flags);
// The page pool: page_size of the configuration, in whole pages, mapped once. 0, or -1 when the
// configuration has not been read or the memory is missing; a second call keeps the first pool.
int32_t tvumm_cmm_page_create(void);
// One page (4096-aligned, not cleared). When all the pool's pages are out, a page is lent from the heap
// and counted as used beyond the total; null only when that fails too.
void *tvumm_page_alloc(void);
// 0, or -1 for a pointer that is not a page in use.
int32_t tvumm_page_free(void *page);
// Page counts (used may pass total while pages are lent); zeros before the pool exists. 0, or -1 for a null out-value.
int32_t tvumm_page_useinfo_get(uint64_t *total, uint64_t *used, uint64_t *free_pages);
// Bytes of pages in use for longer than the memory-pool library's leak age.
uint64_t tvumm_page_leak_size_get(void);
// Logs the page counts.
void tvumm_page_usage_dump(void);

#ifdef __cplusplus
}
#endif
