// The cache media split per OSD and the slice queries.
#include "mem/nrv_cache_split.h"

#include <sys/shm.h>

#include "attrib/nrv_attrib_getters.h"
#include "core/nrv_module.h"
#include "core/nrv_node.h"
#include "mem/nrv_nvram.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

// These starting values hold until a split replaces them. The OSD count per block starts at 0,
// which slice_offset takes as the sign that no split has run.
nrv_u64 g_ram_size_single = 6ull << 30;
nrv_u32 g_ram_block_num_single = 0;
nrv_u32 g_osd_num_per_ram_block_single = 0;
nrv_u32 g_ram_size_per_osd_single = 512u << 20;
nrv_u64 g_ram_virtual_base_addr_single = 0;
nrv_nvdimm_t g_nrv_nvdimm_single = {};
nrv_u32 g_osd_num_per_ssd_card = 0;
nrv_u64 g_ssd_cache_size_per_osd_single = 0;

namespace {

constexpr nrv_u8 kSplitNodeOsd = 1;
constexpr nrv_u64 kRamBlock = 2ull << 30;
constexpr nrv_u64 kSliceMiB = 1ull << 20, kSliceKiB4 = 4096;
constexpr nrv_u8 kSplitMidMem = 1, kSplitMidCache = 12, kSplitMidRsm = 10, kSplitMidEccSnap = 50, kSplitMidLast = 200;
constexpr int kSplitIdxLimit = 128;  // named in the range message as its upper bound

// Rounds up to a whole MiB: 1 byte becomes 1 MiB, 1 MiB stays, and 1 MiB + 1 byte becomes 2 MiB.
nrv_u64 round_mib(nrv_u64 x) { return (x + kSliceMiB - 1) & ~(kSliceMiB - 1); }

// The NVRAM size a module declared, when it counts toward a slice's reserved room.
nrv_u64 module_nvram(nrv_u8 mid, bool skip_ecc_snap) {
  // Modules 1 and 12 add nothing to the reserve; module 50 is left out just for callers that ask
  // for it. A disabled module counts as 0 whatever size it declared.
  if (mid == kSplitMidMem || mid == kSplitMidCache || (skip_ecc_snap && mid == kSplitMidEccSnap)) return 0;
  return nrv_module_is_enabled(mid) ? g_nrv_module_single[mid].nvram.size : 0;
}

// The 2 GiB block arithmetic both persistent-memory splits share; sim adds the simulated NVRAM's
// line endings.
nrv_s32 split_blocks(nrv_u64 size, bool sim) {
  // The shift by 31 divides by 2 GiB and must agree with kRamBlock.
  const nrv_u64 blocks = size >> 31;
  const nrv_u64 max_osd = static_cast<nrv_u64>(get_max_osd_num_per_server());
  // Stored before the checks because the second message prints it. A refused split therefore
  // changes the block count but leaves the OSDs per block and the slice size as they were.
  g_ram_block_num_single = static_cast<nrv_u32>(blocks);
  // 6 GiB gives 3 blocks and passes; 5 GiB gives 2 blocks with 1 GiB left over and is refused. The
  // test for 0 blocks also protects the remainder taken below from a division by zero.
  if (blocks == 0 || size % kRamBlock != 0) {
    if (sim) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "NVRAM size [%llu M] is not multiple of 2G.\n", static_cast<unsigned long long>(size >> 20));
    } else {
      NRV_FRM_LOG(NRV_FRM_ERROR, "NVRAM size [%llu M] is not multiple of 2G.", static_cast<unsigned long long>(size >> 20));
    }
    return -1;
  }
  if (max_osd % blocks != 0) {  // more blocks than OSDs leave the remainder max_osd
    if (sim) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "max_osd_num_per_server [%d] is not multiple of ram_block_num [%u].\n",
                  static_cast<int>(max_osd), g_ram_block_num_single);
    } else {
      NRV_FRM_LOG(NRV_FRM_ERROR, "max_osd_num_per_server [%d] is not multiple of ram_block_num [%u].",
                  static_cast<int>(max_osd), g_ram_block_num_single);
    }
    return -1;
  }
  g_osd_num_per_ram_block_single = static_cast<nrv_u32>(max_osd / blocks);
  // Rounds the slice down to a whole MiB, so the slices of one block never reach into the next.
  // With 12 OSDs on 3 blocks, 4 share a block and get 512 MiB each; with 3 per block each gets 682
  // MiB and 2 MiB of the block stay unused.
  g_ram_size_per_osd_single = static_cast<nrv_u32>((kRamBlock / g_osd_num_per_ram_block_single) & 0xFFF00000ull);
  return 0;
}

// Write-back cache size against its media size: a difference is a configuration fault, logged; the
// split goes on with the configured size and the device bounds it.
nrv_u64 configured_wb_size() {
  const nrv_u64 configured = get_writeback_cache_size(), media = get_writeback_cache_media_size();
  if (configured != media) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "check (%s) failed, configured[%lu], media[%lu]",
                "configured_nvram_size == configured_media_size", static_cast<unsigned long>(configured),
                static_cast<unsigned long>(media));
  }
  return configured;
}

// The configured size within what the medium holds becomes the size to split.
bool adopt_size(nrv_u64 configured, nrv_u64 real) {
  // A medium larger than configured is accepted and its excess is not split: 6 GiB configured on 8
  // GiB leaves 2 GiB out. A smaller one is refused and g_ram_size_single keeps its old value.
  if (real < configured) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "the nvram size[%lu] of config file is greater than real size[%lu]",
                static_cast<unsigned long>(configured), static_cast<unsigned long>(real));
    return false;
  }
  g_ram_size_single = configured;
  NRV_FRM_LOG(NRV_FRM_INFO, "accordint to configuration of user, nvram size is : %ld\n", static_cast<long>(configured));
  return true;
}

bool idx_ok(int idx, bool nl) {
  // Accepts 0 to 127; 128 itself is refused. The nl flag merely chooses whether the message ends
  // in a line break.
  if (idx >= 0 && idx < kSplitIdxLimit) return true;
  if (nl) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid parameter, idx [%d] must be in the range of [%d, %d]\n", idx, 0, kSplitIdxLimit);
  } else {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid parameter, idx [%d] must be in the range of [%d, %d]", idx, 0, kSplitIdxLimit);
  }
  return false;
}

// Device offset of OSD idx's slice; false while no split has run.
bool slice_offset(int idx, nrv_u64 *offset) {
  // Besides reporting a missing split, this keeps the two divisions below from dividing by zero.
  if (g_osd_num_per_ram_block_single == 0) return false;
  // Slices are counted inside their 2 GiB block, since a block may end in an unused rest. With 4
  // OSDs per block and 512 MiB slices, idx 5 is block 1, position 1, so its offset is 2 GiB + 512
  // MiB = 2560 MiB.
  const nrv_u64 block = static_cast<nrv_u64>(idx) / g_osd_num_per_ram_block_single;
  const nrv_u64 pos = static_cast<nrv_u64>(idx) % g_osd_num_per_ram_block_single;
  *offset = block * kRamBlock + pos * g_ram_size_per_osd_single;
  return true;
}

// Maps a slice-sized window at a device offset and records the virtual base.
bool map_window(int idx, nrv_u64 offset, char **addr) {
  nrv_u64 p = 0;
  if (!nvram_map(&p, g_ram_size_per_osd_single, static_cast<nrv_u64>(idx), offset)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "get nvram address failed");
    return false;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "nvram address [%d]0x%lx", idx, static_cast<unsigned long>(p));
  *addr = reinterpret_cast<char *>(p);
  // Base plus device offset gives the address of a byte in this window. Each successful mapping
  // overwrites the base, so it belongs to the window mapped last.
  g_ram_virtual_base_addr_single = p - offset;
  return true;
}

char *attach_segment() {
  void *p = shmat(shared_mem_id_single, nullptr, 0);
  // shmat reports failure as the pointer value -1, not as null; callers of this function get null
  // instead.
  if (p == reinterpret_cast<void *>(-1)) return nullptr;
  NRV_FRM_LOG(NRV_FRM_INFO, "nvram address1 0x%lx\n", reinterpret_cast<unsigned long>(p));
  g_virt_nvram_info_single.virt_nvram_base_addr = reinterpret_cast<nrv_u64>(p);
  return static_cast<char *>(p);
}

}  // namespace

// Picks the splits by media type. The hot cache and the write-back cache are looked at separately,
// so one call may run the SSD split and then one of the memory splits. The first failure ends the
// call, and what an earlier split stored stays in place. A node that is not an OSD node has
// nothing to split and succeeds.
nrv_int nrv_split_metada_dev(void) {
  if (nrv_node_get_node_type() != kSplitNodeOsd) return 0;
  const nrv_u32 hot = get_hot_cache_media_type();
  const nrv_u32 wb = get_writeback_cache_media_type();
  if ((hot == MEDIA_TYPE_SSD_CARD || hot == MEDIA_TYPE_SSD_DISK) && nrv_ssd_card_split() != 0) return -1;
  if (wb == MEDIA_TYPE_NVDIMM && nrv_nvdimm_split() != 0) return -1;
  if (wb == MEDIA_TYPE_MEM_SIM && nrv_mem_sim_split() != 0) return -1;
  return 0;
}

// The steps build on each other: opening the device yields its real size, the configured size is
// checked against that, and the accepted size is then cut into blocks and slices. If the cutting
// is refused, g_ram_size_single already holds the new size.
nrv_s32 nrv_nvdimm_split(void) {
  if (nrv_node_get_node_type() != kSplitNodeOsd) return 0;
  const nrv_u64 configured = configured_wb_size();
  nrv_u64 real = 0;
  if (!nvram_open(&real)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "open nvram device failed");
    return -1;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "nvdimm size : %ld\n", static_cast<long>(real));
  if (!adopt_size(configured, real)) return -1;
  if (split_blocks(configured, false) != 0) return -1;
  NRV_FRM_LOG(NRV_FRM_INFO, "nvdimm split finished, g_ram_size=%llu, g_osd_num_per_ram_block=%d, g_ram_size_per_osd=%d B",
              static_cast<unsigned long long>(g_ram_size_single), static_cast<int>(g_osd_num_per_ram_block_single),
              static_cast<int>(g_ram_size_per_osd_single));
  return 0;
}

nrv_s32 nrv_mem_sim_split(void) {
  if (nrv_node_get_node_type() != kSplitNodeOsd) return 0;
  const nrv_u64 configured = configured_wb_size();
  nrv_u64 real = 0;
  if (nrv_virt_nvram_get_size(&real) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "virt nvram get size failed\n");
    return -1;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "virt nvram size : %ld\n", static_cast<long>(real));
  if (!adopt_size(configured, real)) return -1;
  // The total recorded here is the configured size, not the possibly larger size of the segment.
  g_virt_nvram_info_single.virt_nvram_total_size = configured;
  if (split_blocks(configured, true) != 0) return -1;
  NRV_FRM_LOG(NRV_FRM_INFO, "mem_sim split finished, g_osd_num_per_ram_block=%d, g_ram_size_per_osd=%dBytes",
              static_cast<int>(g_osd_num_per_ram_block_single), static_cast<int>(g_ram_size_per_osd_single));
  return 0;
}

nrv_s32 nrv_ssd_card_split(void) {
  if (nrv_node_get_node_type() != kSplitNodeOsd) return 0;
  const nrv_s32 caches = get_max_wb_cache_num_per_server();
  // This also keeps the division below from dividing by zero.
  if (caches < 1) return -1;  // the attribute check admits 1 to 4
  g_osd_num_per_ssd_card = static_cast<nrv_u32>(get_max_osd_num_per_server() / caches);
  // The hot cache size alone decides the slice, rounded down to a whole MiB. With 12 OSDs on 4
  // caches, 3 share a card, and a hot cache of 400 GiB gives each 136533 MiB.
  g_ssd_cache_size_per_osd_single = (get_hot_cache_size() / g_osd_num_per_ssd_card) & ~(kSliceMiB - 1);
  NRV_FRM_LOG(NRV_FRM_INFO, "ssd_card split finished, g_osd_num_per_ssd_card=%d, g_ssd_cache_size_per_osd=%luBytes",
              static_cast<int>(g_osd_num_per_ssd_card), static_cast<unsigned long>(g_ssd_cache_size_per_osd_single));
  return 0;
}

// Finds the slice by index and maps it, so a split must have run before. The caller's address and
// size are written just on success.
nrv_s32 nrv_nvdimm_get_base_addr(int idx, char **addr, nrv_u64 *size) {
  if (!idx_ok(idx, false)) return -1;
  nrv_u64 offset = 0;
  char *p = nullptr;
  if (!slice_offset(idx, &offset)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "get nvram address failed");
    return -1;
  }
  if (!map_window(idx, offset, &p)) return -1;
  *addr = p;
  *size = g_ram_size_per_osd_single;
  return 0;
}

// The caller supplies the device offset, so this works without the block layout of a split. The
// index is checked and passed on to the mapping but does not move the window, whose length is
// still the current slice size.
nrv_s32 nrv_nvdimm_get_base_addr_ex(nrv_int idx, nrv_u64 offset, char **addr) {
  if (!idx_ok(idx, false)) return -1;
  char *p = nullptr;
  if (!map_window(idx, offset, &p)) return -1;
  *addr = p;
  return 0;
}

int nrv_virt_nvram_get_base_addr(int idx, char **addr, nrv_u64 *size) {
  if (!idx_ok(idx, true)) return -1;
  nrv_u64 offset = 0;
  // Worked out before the segment is attached, so a call without a split fails with no attachment
  // left behind.
  if (!slice_offset(idx, &offset)) return -1;
  char *base = attach_segment();
  if (base == nullptr) return -1;
  char *slice = base + offset;
  NRV_FRM_LOG(NRV_FRM_INFO, "nvram address2 [%d]0x%lx\n", idx, reinterpret_cast<unsigned long>(slice));
  NRV_FRM_LOG(NRV_FRM_INFO, "nvram size per osd [%d]%lld[%dMB]\n", idx, static_cast<long long>(g_ram_size_per_osd_single),
              static_cast<int>(g_ram_size_per_osd_single >> 20));
  *addr = slice;
  *size = g_ram_size_per_osd_single;
  // The shared record describes a single slice, so the latest call replaces what an earlier one
  // stored.
  g_virt_nvram_info_single.virt_nvram_osd_addr = reinterpret_cast<nrv_u64>(slice);
  g_virt_nvram_info_single.virt_nvram_osd_size = g_ram_size_per_osd_single;
  return 0;
}

int nrv_virt_nvram_get_base_addr_ex(nrv_int idx, nrv_u64 offset, char **addr) {
  if (!idx_ok(idx, true)) return -1;
  char *base = attach_segment();
  if (base == nullptr) return -1;
  // The offset alone decides the address here; idx is just checked and logged.
  char *slice = base + offset;
  NRV_FRM_LOG(NRV_FRM_INFO, "nvram address2 [%d]0x%lx\n", idx, reinterpret_cast<unsigned long>(slice));
  *addr = slice;
  g_virt_nvram_info_single.virt_nvram_osd_addr = reinterpret_cast<nrv_u64>(slice);
  g_virt_nvram_info_single.virt_nvram_osd_size = g_ram_size_per_osd_single;
  return 0;
}

nrv_int nrv_ssd_card_get_base_offset(nrv_u8 flag, nrv_int idx, nrv_u64 *offset, nrv_u64 *len) {
  if (!idx_ok(idx, false)) return -1;
  // A nonzero flag selects the write-back region, 0 the hot cache. Both are stepped with the same
  // slice size: with 100 MiB slices, idx 2 starts 200 MiB into its region. While the slice size is
  // still 0, every index gets the region's start and a length of 0.
  const nrv_u64 start = flag != 0 ? get_writeback_cache_offset() : get_hot_cache_offset();
  *offset = start + static_cast<nrv_u64>(idx) * g_ssd_cache_size_per_osd_single;
  *len = g_ssd_cache_size_per_osd_single;
  NRV_FRM_LOG(NRV_FRM_INFO, "idx of cur osd is %d, offset is %lu, len is %lu", idx, static_cast<unsigned long>(*offset),
              static_cast<unsigned long>(*len));
  return 0;
}

// What is left of a slice after the manager structure, 16 bytes on top of each counted module's
// size and 16 more at the end. Modules of 1000 and 500 bytes reserve 1016 + 516 + 16 = 1548 bytes
// besides the structure.
nrv_u64 nrv_nvdimm_get_size_for_cache(void) {
  nrv_u64 reserved = sizeof(nrv_nvram_mgr_t);
  for (nrv_u32 mid = 0; mid <= kSplitMidLast; ++mid) {
    const nrv_u64 s = module_nvram(static_cast<nrv_u8>(mid), false);
    if (s != 0) reserved += s + 16;
  }
  reserved += 16;
  NRV_FRM_LOG(NRV_FRM_ERROR, "other nvram size=%llu", static_cast<unsigned long long>(reserved));
  // Sizes are unsigned, so a reserve larger than the slice must give 0 here instead of wrapping to
  // a huge number.
  return reserved < g_ram_size_per_osd_single ? g_ram_size_per_osd_single - reserved : 0;
}

nrv_u64 nrv_ssd_card_get_size_for_cache(void) {
  nrv_u64 reserved = nrv_get_metadata_mgr_sruct_size(METADATA_MEDIA_TYPE_BLOCK_DEV);
  for (nrv_u32 mid = 0; mid <= kSplitMidLast; ++mid) {
    const nrv_u64 s = module_nvram(static_cast<nrv_u8>(mid), true);
    if (s == 0) continue;
    // Rounding after every step makes each 4 KiB piece cost a whole MiB, and adding the pieces up
    // first would give a smaller reserve. From the initial 1 MiB, a module of 3 MiB leads to 2, 5
    // and then 6 MiB, so it costs its own size plus 2 MiB.
    reserved = round_mib(reserved + kSliceKiB4);
    reserved = round_mib(reserved + s);
    reserved = round_mib(reserved + kSliceKiB4);
  }
  // The closing pieces add 1 + 1 + 4 = 6 MiB, so even without any counted module 7 MiB are
  // reserved.
  reserved = round_mib(reserved + kSliceKiB4);
  reserved = round_mib(reserved + kSliceKiB4);
  reserved = round_mib(reserved + 4 * kSliceMiB);
  NRV_FRM_LOG(NRV_FRM_INFO, "before get other_module_size[%llu], cache_size[%llu],g_ssd_cache_size_per_osd:%llu",
              static_cast<unsigned long long>(reserved), 0ull, static_cast<unsigned long long>(g_ssd_cache_size_per_osd_single));
  // The reserve is a whole number of MiB, but the slice size can be set to any value through
  // nrv_ssd_card_set_size_per_osd, so the difference is rounded down.
  const nrv_u64 cache =
      reserved < g_ssd_cache_size_per_osd_single ? (g_ssd_cache_size_per_osd_single - reserved) & ~(kSliceMiB - 1) : 0;
  NRV_FRM_LOG(NRV_FRM_INFO, "after get other_module_size[%llu], cache_size[%llu]", static_cast<unsigned long long>(reserved),
              static_cast<unsigned long long>(cache));
  return cache;
}

// Reserves a fixed layout in place of the walk over all modules: module 10 alone is counted,
// whether enabled or not. If it declares 3 MiB, the reserve grows from 2 to 5, then 8 and finally
// 12 MiB, and an SSD of 100.5 MiB leaves 88 MiB usable. An SSD no larger than the reserve gives 0.
nrv_u64 nrv_get_usable_ssd_size_for_eccache(nrv_u64 ssd_size) {
  nrv_u64 reserved = round_mib(nrv_get_metadata_mgr_sruct_size(METADATA_MEDIA_TYPE_BLOCK_DEV) + kSliceKiB4);
  reserved = round_mib(reserved + g_nrv_module_single[kSplitMidRsm].nvram.size);
  for (int i = 0; i < 3; ++i) reserved = round_mib(reserved + kSliceKiB4);
  reserved = round_mib(reserved + 4 * kSliceMiB);
  const nrv_u64 usable = ssd_size > reserved ? (ssd_size - reserved) & ~(kSliceMiB - 1) : 0;
  NRV_FRM_LOG(NRV_FRM_INFO, "other_module_size[%llu], eccache_size[%llu] ssd_size[%llu]",
              static_cast<unsigned long long>(reserved), static_cast<unsigned long long>(usable),
              static_cast<unsigned long long>(ssd_size));
  return usable;
}

nrv_u64 nrv_get_metadata_mgr_sruct_size(nrv_int media_type) {
  // On a block device the structure takes a full MiB, which keeps the sums built on it
  // MiB-aligned; other media count its plain size.
  return media_type == METADATA_MEDIA_TYPE_BLOCK_DEV ? kSliceMiB : sizeof(nrv_nvram_mgr_t);
}

nrv_u64 nrv_nvdimm_get_virtual_base_addr(void) { return g_ram_virtual_base_addr_single; }
nrv_u32 nrv_nvdimm_get_size_per_osd(void) { return g_ram_size_per_osd_single; }
// Replaces the size the split worked out. Later slice offsets, mapping lengths and cache sizes
// follow the new value, while windows already mapped keep their length.
void nrv_nvdimm_set_size_per_osd(nrv_u32 size) { g_ram_size_per_osd_single = size; }
nrv_u64 nrv_ssd_card_get_size_per_osd(void) { return g_ssd_cache_size_per_osd_single; }
void nrv_ssd_card_set_size_per_osd(nrv_u64 size) { g_ssd_cache_size_per_osd_single = size; }
void nrv_nvdimm_set_recover_flag(nrv_u32 flag) { g_nrv_nvdimm_single.recover_flag = flag; }

}  // namespace nrv_frm
