// The pool driver and the families it runs itself: disks (media, disk switches, sector size), replicas,
// partitions, OSD numbers, the per-server OSD limit and the snapshot VDB. The first family that fails
// gets its summary line and ends the driver; what was applied before stays applied.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"
#include "attrib/nrv_attrib_getters.h"
#include "core/nrv_sysinfo.h"

namespace nrv_frm {

nrv_bool g_ssd_flag_single = 0;

#define NRV_POOL_ITEMS_ "g_global_pool_attrib_config_items."
#define NRV_POOL_SUMMARY_ "g_global_pool_attribe_config error,for "

// Runs one step; on failure writes the step's summary line and reports it.
#define NRV_POOL_STEP(call, what)                               \
  do {                                                          \
    if ((call) != 0) {                                          \
      NRV_FRM_LOG(NRV_FRM_ERROR, NRV_POOL_SUMMARY_ "%s", what); \
      return -1;                                                \
    }                                                           \
  } while (0)

nrv_int nrv_global_pool_check_media_type(void) {
  const char *t = pcfg().media_type;
  for (const char *word : {"hdd", "ssd", "sas_disk", "sata_disk", "ssd_disk", "ssd_card"})
    if (nrv_attrib_text_is(t, word)) return 0;
  NRV_FRM_LOG(NRV_FRM_ERROR, NRV_POOL_ITEMS_ "media_type = %s, this value must be [%s] [%s] [%s] [%s] [%s] or [%s]",
              t != nullptr ? t : "(null)", "hdd", "ssd", "sas_disk", "sata_disk", "ssd_disk", "ssd_card");
  return -1;
}

void nrv_set_disk_sector_info(void) {
  if (pcfg().disk_sector_size == 512) {
    nrv_set_g_sector_shift(9);
    nrv_set_g_sector_size(512);
  } else if (pcfg().disk_sector_size == 4096) {
    nrv_set_g_sector_shift(12);
    nrv_set_g_sector_size(4096);
  }
}

nrv_int nrv_global_pool_disk_sector_size_post(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  if (nrv_mock_for_disk_sector()) {
    p.disk_sector_size = 4096;
    NRV_FRM_LOG(NRV_FRM_WARN, "[4K SECTOR]system config of disk sector is set to 4096 ^_^");
    nrv_set_disk_sector_info();
    return 0;
  }
  if (p.disk_sector_size != 512 && p.disk_sector_size != 4096) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_POOL_ITEMS_ "disk_sector_size = %u,is neither %d nor %d",
                static_cast<unsigned>(p.disk_sector_size), 512, 4096);
    return -1;
  }
  nrv_set_disk_sector_info();
  NRV_FRM_LOG(NRV_FRM_INFO, "[4K SECTOR]system config of disk sector is set to %d ^_^", p.disk_sector_size);
  return 0;
}

nrv_int nrv_global_pool_disk_config_post(void) {
  const nrv_global_pool_attrib_config_t &p = pcfg();
  if (nrv_global_pool_check_media_type() != 0) return -1;
  g_ssd_flag_single = get_mainstorage_media_type() == 3 ? 1 : 0;
  if (get_writeback_cache_bool_switch() && nrv_is_docker_mode() == 1) {
    g_ssd_flag_single = 0;
    NRV_FRM_LOG(NRV_FRM_INFO, "main storage ssd card, writecache open and docker mode,open smartcache");
  }
  NRV_CHECK_WORDS(p.disk_verification, "true", "false", "disk_verification = %s,this value must be [true] or [false]");
  NRV_CHECK_WORDS(p.disk_maintainance, "true", "false", "disk_maintainance = %s,this value must be [true] or [false]");
  NRV_CHECK_WORDS(p.disk_io_sample, "true", "false",
                  NRV_POOL_ITEMS_ "disk_io_sample = %s,this value must be [true] or [false]");
  if (nrv_global_pool_disk_sector_size_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "nrv_global_pool_disk_sector_size_post error");
    return -1;
  }
  return 0;
}

nrv_int nrv_global_pool_replica_config_post(void) {
  NRV_CHECK_RANGE(pcfg().max_replica_num, 1, 9, NRV_POOL_ITEMS_ "max_replica_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(pcfg().data_replica_num, 1, 9, NRV_POOL_ITEMS_ "data_replica_num" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_pool_partion_config_post(void) {
  NRV_CHECK_RANGE(pcfg().pri_partition_num, 360, 204800, NRV_POOL_ITEMS_ "pri_partition_num" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_pool_osd_num_config_post(void) {
  const nrv_global_pool_attrib_config_t &p = pcfg();
  NRV_CHECK_RANGE(p.osd_media_num, 0, 36, NRV_POOL_ITEMS_ "osd_media_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.min_osd_num, 4, 4608, NRV_POOL_ITEMS_ "min_osd_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.osd_io_depth, 9, 1024, NRV_POOL_ITEMS_ "osd_io_depth" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.ssd_osd_size, 0, 65535, NRV_POOL_ITEMS_ "ssd_osd_size" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_pool_max_osd_num_per_svr_config_post(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  NRV_CHECK_RANGE(p.max_osd_num_per_server, 1, 120, "max_osd_num_per_server" NRV_BOUNDS_);
  // The media word itself, not the metadata media code: an unknown word is the cache pass's to refuse
  // with its lines, and must not end the process here.
  const char *media = p.writeback_cache_media_type;
  if (p.writeback_cache_size >= 3 && (nrv_attrib_text_is(media, "nvdimm") || nrv_attrib_text_is(media, "mem_sim"))) {
    const nrv_s32 h = p.writeback_cache_size / 2;
    if (p.max_osd_num_per_server % h != 0) {
      // Not judged against 120 again: the limit follows the cache's halves.
      p.max_osd_num_per_server = h * (p.max_osd_num_per_server / h + 1);
      NRV_FRM_LOG(NRV_FRM_INFO, "changed max_osd_num_per_server to %d", p.max_osd_num_per_server);
    }
  }
  return 0;
}

nrv_int nrv_global_pool_snapvdb_config_post(void) {
  const nrv_global_pool_attrib_config_t &p = pcfg();
  if (!nrv_attrib_text_is(p.snapvdb_meta_sync_disk, "sync") &&
      !nrv_attrib_text_is(p.snapvdb_meta_sync_disk, "nosync")) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "snapvdb_meta_sync_disk = %s,this value must be in [%s, %s]", p.snapvdb_meta_sync_disk,
                "sync", "nosync");
    return -1;
  }
  NRV_CHECK_WORDS(p.snapvdb_seg_i_m_e, "true", "false", NRV_POOL_ITEMS_ "snapvdb_seg_i_m_e = %s");
  return 0;
}

nrv_int nrv_global_pool_switch_config_post_sub1(void) {
  for (auto fn : {nrv_global_pool_kms_type_config_post, nrv_global_pool_cache_switch_config_post,
                  nrv_global_pool_cache_write_through_switch_config_post, nrv_global_pool_cache_other_config_post,
                  nrv_global_pool_fc_switch_config_post, nrv_global_pool_crc_switch_config_post,
                  nrv_global_pool_dif_switch_config_post})
    if (fn() != 0) return -1;
  return 0;
}

nrv_int nrv_global_pool_switch_config_post_sub2(void) {
  for (auto fn : {nrv_global_pool_crc_config_post, nrv_global_pool_trim_config_post,
                  nrv_global_pool_bbu_mem_config_post, nrv_global_pool_front_instance_config_post,
                  nrv_global_4k_dif_config_post, nrv_plog_meta_8k_write_config_post, nrv_ssd_cache_4k_dif_config_post,
                  nrv_global_pool_read_repair_config_post, nrv_global_pool_routing_mode_config_post,
                  nrv_global_pool_smartdata_config_post, nrv_global_pool_cap_reduce_config_post})
    if (fn() != 0) return -1;
  return 0;
}

nrv_int nrv_global_pool_config_post_sub1(void) {
  NRV_POOL_STEP(nrv_global_pool_switch_config_post_sub1(), "switch");
  NRV_POOL_STEP(nrv_global_pool_switch_config_post_sub2(), "switch");
  NRV_POOL_STEP(nrv_global_pool_cache_com_config_post(), "switch");
  // The judging steps write only their own rule lines.
  for (auto fn : {nrv_global_pool_io_limit_config_post, nrv_global_pool_detect_io_delay_config_post,
                  nrv_global_pool_osd_pool_id_config_post, nrv_global_pool_pool_type_config_post_and_other_check})
    if (fn() != 0) return -1;
  return 0;
}

nrv_int nrv_global_pool_config_post(void) {
  nrv_set_vdb_block_size_pow();
  NRV_POOL_STEP(nrv_global_pool_disk_config_post(), "disk");
  NRV_POOL_STEP(nrv_global_pool_replica_config_post(), "replica");
  NRV_POOL_STEP(nrv_global_pool_partion_config_post(), "partion");
  NRV_POOL_STEP(nrv_global_pool_osd_num_config_post(), "osd num");
  NRV_POOL_STEP(nrv_global_pool_max_osd_num_per_svr_config_post(), "max_osd_num_per_server");
  NRV_POOL_STEP(nrv_global_pool_snapvdb_config_post(), "snap vdb");
  NRV_POOL_STEP(nrv_global_pool_rsm_com_config_post(), "rsm common");
  NRV_POOL_STEP(nrv_global_pool_capacity_config_post(), "capacity");
  return nrv_global_pool_config_post_sub1() != 0 ? -1 : 0;
}

#undef NRV_POOL_STEP
#undef NRV_POOL_SUMMARY_
#undef NRV_POOL_ITEMS_

}  // namespace nrv_frm
