// The division of a server's cache media among its OSDs (up to 128): the write-back cache's persistent
// memory (NVDIMM or simulated NVRAM) in 2 GiB blocks of equal slices, and the hot cache's SSD card or
// disk in equal slices per write-back cache. Every OSD computes the same division from the pool
// attributes and the size its medium reports, then finds its own slice by its index (0 to 127).
//
// The splits run once on the start-up thread; the results are read afterwards without a lock.
#pragma once

#include <stdint.h>

#include "utility/nrv_types.h"

namespace nrv_frm {

// Media codes of the cache getters.
#define MEDIA_TYPE_NVDIMM 0
#define MEDIA_TYPE_MEM_SIM 1
#define MEDIA_TYPE_NVRAM 2
#define MEDIA_TYPE_SSD_CARD 3
#define MEDIA_TYPE_SSD_DISK 4
#define MEDIA_TYPE_NONE 5
#define MEDIA_TYPE_MEM 6
#define MEDIA_TYPE_HDD 7
#define MEDIA_TYPE_NUM 8

#define METADATA_MEDIA_TYPE_NVDIMM 0
#define METADATA_MEDIA_TYPE_BLOCK_DEV 1

#define NRV_NVRAM_META_NUM 256

typedef struct nrv_nvram_meta {
  nrv_u64 size;  // bytes of the module's metadata area
  nrv_u64 ver;
} nrv_nvram_meta_t;

// The metadata manager record at the head of an OSD's persistent slice (host byte order).
typedef struct nrv_nvram_mgr {
  nrv_u64 magic;
  nrv_u64 ver;
  nrv_u32 crc;
  nrv_u8 padding[44];
  nrv_nvram_meta_t metas[NRV_NVRAM_META_NUM];
} nrv_nvram_mgr_t;
static_assert(sizeof(nrv_nvram_mgr_t) == 4160, "the manager record's room is fixed");

typedef struct nrv_nvdimm {
  nrv_u32 recover_flag;
} nrv_nvdimm_t;

extern nrv_u64 g_ram_size_single;                // 6 GiB until a split runs
extern nrv_u32 g_ram_block_num_single;           // 2 GiB blocks
extern nrv_u32 g_osd_num_per_ram_block_single;
extern nrv_u32 g_ram_size_per_osd_single;        // 512 MiB until a split runs
extern nrv_u64 g_ram_virtual_base_addr_single;   // where device offset 0 would lie in this process
extern nrv_nvdimm_t g_nrv_nvdimm_single;
extern nrv_u32 g_osd_num_per_ssd_card;
extern nrv_u64 g_ssd_cache_size_per_osd_single;

// The start-up entry: splits the media of an OSD process (node type 1); 0, or -1 (start-up fails).
nrv_int nrv_split_metada_dev(void);
nrv_s32 nrv_nvdimm_split(void);
nrv_s32 nrv_mem_sim_split(void);
nrv_s32 nrv_ssd_card_split(void);

// OSD idx's NVDIMM slice mapped: its address and size; or a slice-sized window at device offset.
nrv_s32 nrv_nvdimm_get_base_addr(int idx, char **addr, nrv_u64 *size);
nrv_s32 nrv_nvdimm_get_base_addr_ex(nrv_int idx, nrv_u64 offset, char **addr);
// The same on the simulated NVRAM, attaching the segment anew at each call.
int nrv_virt_nvram_get_base_addr(int idx, char **addr, nrv_u64 *size);
int nrv_virt_nvram_get_base_addr_ex(nrv_int idx, nrv_u64 offset, char **addr);
// Device offset and length of OSD idx's SSD slice, from the write-back cache offset (flag not 0) or the
// hot cache offset.
nrv_int nrv_ssd_card_get_base_offset(nrv_u8 flag, nrv_int idx, nrv_u64 *offset, nrv_u64 *len);

// Bytes of the OSD's slice left for the cache once the other modules' areas are reserved.
nrv_u64 nrv_nvdimm_get_size_for_cache(void);
nrv_u64 nrv_ssd_card_get_size_for_cache(void);
nrv_u64 nrv_get_usable_ssd_size_for_eccache(nrv_u64 ssd_size);
// The room reserved for the manager record on a medium of that metadata type.
nrv_u64 nrv_get_metadata_mgr_sruct_size(nrv_int media_type);

nrv_u64 nrv_nvdimm_get_virtual_base_addr(void);
nrv_u32 nrv_nvdimm_get_size_per_osd(void);
void nrv_nvdimm_set_size_per_osd(nrv_u32 size);
nrv_u64 nrv_ssd_card_get_size_per_osd(void);
void nrv_ssd_card_set_size_per_osd(nrv_u64 size);
void nrv_nvdimm_set_recover_flag(nrv_u32 flag);

}  // namespace nrv_frm
