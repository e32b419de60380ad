// IO-depth and volume families of the global validation, with the LUN, LUN-snapshot and pre-deletion
// checks the volume family runs.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"

namespace nrv_frm {

// Validates IO depths and volume limits, returning -1 at the first value out of range.
// nrv_global_volume_config_post tests the snapshot limits, then runs the LUN check, which ends
// with the LUN-snapshot check, and last the pre-deletion threshold. The snapshot maximum has to be
// tested first because the LUN check measures the shared-LUN limit against it. The LUN check also
// replaces max_lun_per_vbs in the shared configuration.
nrv_int nrv_global_io_depth_config_post(void) {
  NRV_CHECK_RANGE(gcfg().io_depth_per_lun, 1, 2048, NRV_ITEMS_ "io_depth_per_lun" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().vbs_io_depth, 1, 300000, NRV_ITEMS_ "vbs_io_depth" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().lunsnap_copy_iodepth, 1, 512, NRV_ITEMS_ "lunsnap_copy_iodepth" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_lunsnap_config_post(void) {
  NRV_CHECK_RANGE(gcfg().lunsnap_xcopy_concurrent, 1, 128, NRV_ITEMS_ "lunsnap_xcopy_concurrent" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().lunsnap_copy_concurrent, 1, 256, NRV_ITEMS_ "lunsnap_copy_concurrent" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().lunsnap_copy_concurrent_per_pool, 1, 128, "lunsnap_copy_concurrent_each_pool" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().lunsnap_migrate_concurrent_per_pool, 1, 128,
                  "lunsnap_migrate_concurrent_each_pool" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_lun_config_post(void) {
  nrv_global_attrib_config_t &g = gcfg();
  NRV_CHECK_RANGE(g.max_attach_per_lun, 1, 1024, NRV_ITEMS_ "max_attach_per_lun" NRV_BOUNDS_);
  // Tests the configured number while it is still there; the assignment below replaces it. The
  // bound 3548 therefore applies to that number and not to the sum stored afterwards.
  NRV_CHECK_RANGE(g.max_lun_per_vbs, 1, 3548, NRV_ITEMS_ "max_lun_per_vbs" NRV_BOUNDS_);
  // A client serves as many LUNs as it can attach, real and virtual; the file's value is only range-tested.
  g.max_lun_per_vbs = g.max_real_attach_num + g.max_virtual_attach_num;
  NRV_FRM_LOG(NRV_FRM_INFO, "max_lun_per_vbs=%u", static_cast<nrv_u32>(g.max_lun_per_vbs));
  NRV_FRM_LOG(NRV_FRM_INFO, "real_attach_num=%u", static_cast<nrv_u32>(g.max_real_attach_num));
  NRV_FRM_LOG(NRV_FRM_INFO, "virtual_tach_num=%u", static_cast<nrv_u32>(g.max_virtual_attach_num));
  NRV_CHECK_RANGE(g.vbm_max_concurrent, 1, 2048, NRV_ITEMS_ "vbm_max_concurrent" NRV_BOUNDS_);
  NRV_CHECK_RANGE(g.lun_io_avgsize, 1, 1024, NRV_ITEMS_ "lun_io_avgsize" NRV_BOUNDS_);
  // Shared LUNs are snapshots too: never more than the snapshot maximum.
  const nrv_s32 share = g.max_share_lun > g.max_volume_snap_num ? 0 : g.max_share_lun;
  // A limit above the snapshot maximum was turned into 0, so this one test rejects both cases.
  // With max_share_lun 500 and max_volume_snap_num 400, share is 0 and the check fails; with both
  // at 500 it passes.
  if (share < 1 || share > 20000) {
    // Logs the configured value, not share. A logged number that lies within 1 to 20000 therefore
    // means that it exceeded max_volume_snap_num.
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "max_share_lun" NRV_BOUNDS_, g.max_share_lun, 1, 20000);
    return -1;
  }
  NRV_CHECK_RANGE(g.max_volume_snap_num_per_pool, 1, 640000,
                  "max_volume_snap_num_per_pool = %d, but min value=%d, max value=%d");
  // The LUN-snapshot result becomes the result of the whole LUN check, so a rule added after this
  // point would never run.
  return nrv_global_lunsnap_config_post();
}

// Zero is a valid threshold here, unlike the limits above, which start at 1.
nrv_int nrv_global_del_predel_vol_threshold_post(void) {
  NRV_CHECK_RANGE(gcfg().vbs_start_del_predel_vol_threshold, 0, 100,
                  NRV_ITEMS_ "vbs_start_del_predel_vol_threshold = %d, but min value=%d, max value=%d");
  return 0;
}

nrv_int nrv_global_volume_config_post(void) {
  NRV_CHECK_RANGE(gcfg().max_volume_snap_num, 1, 1280000, NRV_ITEMS_ "max_volume_snap_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().max_vol_from_snap, 1, 2048, NRV_ITEMS_ "max_vol_from_snap" NRV_BOUNDS_);
  // The failed LUN rule has logged its own line, so none is added here.
  if (nrv_global_lun_config_post() != 0) return -1;
  if (nrv_global_del_predel_vol_threshold_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_attrib_config error, del predel vol threshold");
    return -1;
  }
  return 0;
}

}  // namespace nrv_frm
