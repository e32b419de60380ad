// Node-number, infrastructure, cluster and data-redundancy families of the global validation.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"

namespace nrv_frm {

nrv_int nrv_global_node_num_config_post(void) {
  NRV_CHECK_RANGE(gcfg().max_mdc_num, 3, 96, NRV_ITEMS_ "max_mdc_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().max_vbs_num, 1, 12288, NRV_ITEMS_ "max_vbs_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().max_qos_num, 1, 640000, NRV_ITEMS_ "max_qos_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().vbs_per_server, 1, 10, NRV_ITEMS_ "vbs_per_server" NRV_BOUNDS_);
  const char *crc = gcfg().vbs_metadata_crc_switch;
  if (!nrv_attrib_text_is(crc, "open") && !nrv_attrib_text_is(crc, "CLOSE") && !nrv_attrib_text_is(crc, "close")) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "vbs_metadata_crc_switch = %s", crc != nullptr ? crc : "(null)");
    return -1;
  }
  const nrv_u8 lock = gcfg().osd_scsi3_lock_cache_switch;
  if (lock > 1) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "osd_scsi3_lock_cache_switch = %d,this value must be [0] or [1]", lock);
    return -1;
  }
  return 0;
}

nrv_int nrv_global_infrastruct_config_post(void) {
  NRV_CHECK_RANGE(gcfg().max_rack_num, 1, 128, NRV_ITEMS_ "max_rack_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().max_server_in_rack, 1, 64, NRV_ITEMS_ "max_server_in_rack" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().max_osd_num_per_server, 1, 120,
                  NRV_ITEMS_ "max_osd_num_per_server=%d, but min value=%d, max value=%d");
  NRV_CHECK_RANGE(gcfg().asym_disk_num_in_server, 0, 10, NRV_ITEMS_ "asym_disk_num_in_server" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_cluster_config_post(void) {
  NRV_CHECK_RANGE(gcfg().waitto_cluster_recovery, 3, 60, NRV_ITEMS_ "waitto_cluster_recovery" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().cluster_id, 0, 128, NRV_ITEMS_ "cluster_id" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_dr_config_post(void) {
  NRV_CHECK_WORDS(gcfg().dr_feature_switch, "close", "open",
                  NRV_ITEMS_ "dr_feature_switch = %s,this value must be [open] or [close");
  NRV_CHECK_RANGE(gcfg().dr_bitmap_page_size, 512, 65536, NRV_ITEMS_ "dr_bitmap_page_size" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().dr_data_size_per_bit, 2, 64, NRV_ITEMS_ "dr_data_size_per_bit" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().dr_bitmap_mem_size, 512, 8192, NRV_ITEMS_ "dr_bitmap_mem_size" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().dr_vol_sync_concurrent_num, 1, 128, NRV_ITEMS_ "dr_vol_sync_concurrent_num" NRV_BOUNDS_);
  return 0;
}

}  // namespace nrv_frm
