// The pool's cache pass: brief cache, transfer sleep, flash block, write-through, transfer threshold,
// write-back and hot cache media, water levels, IO scheduler, transfer algorithm, HDD sector size and
// the cache metadata reduction switch. Checks only; the first failing step ends the pass.
#include <initializer_list>

#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"

namespace nrv_frm {

#define NRV_POOL_ITEMS_ "g_global_pool_attrib_config_items."

namespace {

const char *shown_word(const char *text) { return text != nullptr ? text : "(null)"; }

bool one_of(const char *text, std::initializer_list<const char *> words) {
  for (const char *w : words)
    if (nrv_attrib_text_is(text, w)) return true;
  return false;
}

}  // namespace

nrv_int nrv_global_pool_brief_cache_size_post(void) {
  NRV_CHECK_RANGE(pcfg().brief_cache_size, 1, 8096,
                  NRV_POOL_ITEMS_ "brief_cache_size = %u,but min value=%d,max value=%d");
  return 0;
}

nrv_int nrv_global_pool_sleep_config_post(void) {
  NRV_CHECK_RANGE(pcfg().cache_transfer_sleep_time, 0, 7200, "cache_transfer_sleep_time" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_pool_cache_block_size_config_post(void) {
  const nrv_u32 size = pcfg().cache_flash_block_size;
  if (size < 16384u || size > 524288u || size % 16384u != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "cache_flash_block_size" NRV_BOUNDS_, static_cast<int>(size), 16384, 524288);
    return -1;
  }
  return 0;
}

nrv_int nrv_global_pool_cache_write_through_size_config_post(void) {
  NRV_CHECK_RANGE(pcfg().write_through_size, 65536, 1048576, NRV_POOL_ITEMS_ "write_through_size" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_pool_transf_threshlod_config_post(void) {
  NRV_CHECK_RANGE(pcfg().cache_transfer_threshold, 0, 128,
                  NRV_POOL_ITEMS_ "cache_transfer_threshold = %d, but min value=%d,max value=%d");
  return 0;
}

nrv_int nrv_global_pool_wb_media_config_post(void) {
  const char *media = pcfg().writeback_cache_media_type;
  if (!one_of(media, {"nvdimm", "ssd_card", "ssd_disk", "nvram", "mem_sim", "none"})) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "writeback_cache_media_type = %s,this value must be [%s,%s,%s,%s,%s]", shown_word(media),
                "nvdimm", "ssd_card", "ssd_disk", "nvram", "mem_sim");
    return -1;
  }
  return 0;
}

nrv_int nrv_global_pool_wb_num_config_post(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  NRV_CHECK_RANGE(p.writeback_cache_media_size, 0, 65535, "writeback_cache_media_size" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.writeback_cache_media_num, 0, 36, "writeback_cache_media_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.writeback_cache_offset, 0, 65535, "writeback_cache_offset" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.writeback_cache_size, 0, 65535, NRV_POOL_ITEMS_ "writeback_cache_size" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.max_wb_cache_num_per_server, 1, 4, "max_wb_cache_num_per_server" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_pool_wb_config_post(void) {
  if (nrv_global_pool_wb_media_config_post() != 0) return -1;
  return nrv_global_pool_wb_num_config_post();
}

nrv_int nrv_global_pool_hot_cache_config_post(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  if (!one_of(p.hot_cache_media_type, {"mem", "ssd_card", "ssd_disk"})) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "hot_cache_media_type = %s,this value must be in [%s,%s,%s]",
                shown_word(p.hot_cache_media_type), "mem", "ssd_card", "ssd_disk");
    return -1;
  }
  NRV_CHECK_RANGE(p.hot_cache_media_size, 0, 65535, NRV_POOL_ITEMS_ "hot_cache_media_size" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.hot_cache_media_num, 0, 36, NRV_POOL_ITEMS_ "hot_cache_media_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.hot_cache_offset, 0, 65535, NRV_POOL_ITEMS_ "hot_cache_offset" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.hot_cache_size, 0, 65535, NRV_POOL_ITEMS_ "hot_cache_size" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.hot_cache_ratio, 0, 100, NRV_POOL_ITEMS_ "hot_cache_ratio" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.hot_cache_transf_ratio, 0, 100, NRV_POOL_ITEMS_ "hot_cache_transf_ratio" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_pool_water_level_config_post(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  NRV_CHECK_RANGE(p.cache_low_waterlevel, 0, 100, NRV_POOL_ITEMS_ "cache_low_waterlevel" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.cache_high_waterlevel, 0, 100, NRV_POOL_ITEMS_ "cache_high_waterlevel" NRV_BOUNDS_);
  if (p.cache_low_waterlevel > p.cache_high_waterlevel) {
    NRV_FRM_LOG(NRV_FRM_ERROR,
                NRV_POOL_ITEMS_ "cache_low_waterlevel = %d, larger than " NRV_POOL_ITEMS_ "cache_high_waterlevel = %d",
                static_cast<int>(p.cache_low_waterlevel), static_cast<int>(p.cache_high_waterlevel));
    return -1;
  }
  NRV_CHECK_RANGE(p.cache_rw_low_waterlevel, 0, 100, "cache_rw_low_waterlevel" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_pool_cache_iosched_config_post(void) {
  NRV_CHECK_WORDS(pcfg().cache_iosched_mode, "deadline", "noop",
                  NRV_POOL_ITEMS_ "cache_iosched_mode = %s, this value must be [deadline] or [noop]");
  return 0;
}

nrv_int nrv_global_pool_cache_transfer_algorithm_config_post(void) {
  NRV_CHECK_WORDS(pcfg().cache_transfer_algorithm, "miss_q", "business",
                  NRV_POOL_ITEMS_ "cache_transfer_algorithm = %s, this value must be [miss_q] or [business]");
  return 0;
}

nrv_int nrv_global_pool_hdd_logical_sector_size_config_post(void) {
  const nrv_u32 size = pcfg().hdd_logical_sector_size;
  if (size != 512u && size != 4096u) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "hdd_logical_sector_size = %d, either %d or %d", static_cast<int>(size), 512, 4096);
    return -1;
  }
  return 0;
}

nrv_int nrv_global_pool_osd_cache_meta_reduce_switch(void) {
  const nrv_s32 v = pcfg().osd_cache_meta_reduce_switch;
  if (v != 0 && v != 1) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "osd_cache_meta_reduce_switch = %d, either %d or %d", v, 0, 1);
    return -1;
  }
  return 0;
}

nrv_int nrv_global_pool_cache_com_config_post(void) {
#define NRV_CACHE_STEP_(fn, what)                                             \
  if (fn() != 0) {                                                            \
    NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_pool_attribe_config error,for " what); \
    return -1;                                                                \
  }
  NRV_CACHE_STEP_(nrv_global_pool_brief_cache_size_post, "brief_cache_size")
  NRV_CACHE_STEP_(nrv_global_pool_sleep_config_post, "sleep")
  NRV_CACHE_STEP_(nrv_global_pool_cache_block_size_config_post, "block size")
  NRV_CACHE_STEP_(nrv_global_pool_cache_write_through_size_config_post, "write through size")
  NRV_CACHE_STEP_(nrv_global_pool_transf_threshlod_config_post, "transf threshold")
  NRV_CACHE_STEP_(nrv_global_pool_wb_config_post, "write back cache")
  NRV_CACHE_STEP_(nrv_global_pool_hot_cache_config_post, "hot cache")
  NRV_CACHE_STEP_(nrv_global_pool_water_level_config_post, "water level")
  NRV_CACHE_STEP_(nrv_global_pool_cache_iosched_config_post, "switch")
  NRV_CACHE_STEP_(nrv_global_pool_cache_transfer_algorithm_config_post, "switch")
#undef NRV_CACHE_STEP_
  if (nrv_global_pool_hdd_logical_sector_size_config_post() != 0) return -1;
  if (nrv_global_pool_osd_cache_meta_reduce_switch() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "osd_cache_meta_reduce_switch error");
    return -1;
  }
  return 0;
}

}  // namespace nrv_frm
