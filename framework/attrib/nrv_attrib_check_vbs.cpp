// The "vbs internal" family of the global validation: client settings, four VBS values, the one-pool
// mode (which forces three VBS values) and the volume-encryption names and sizes.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"

namespace nrv_frm {

namespace {

// Validates the client, VBS and cipher settings, and in one-pool mode also rewrites some of them.
// nrv_global_vbs_internal_config_post drives the work: client rules first, then four VBS values,
// then the one-pool step, then the cipher rules. A failure at any point returns -1 up the chain
// and skips the rest. The one-pool step writes into the shared configuration behind gcfg(), so its
// changes remain even when a cipher rule fails afterwards.
#define NRV_NOT_BOOL_ " = %d,is not true or false."

// The text begins with word (a longer text passes).
bool begins_with(const char *text, const char *word) {
  // Only as many characters as the word has are compared: "aes256" begins with "aes", while "ae"
  // does not. The null test comes first because the text may be unset.
  return text != nullptr && nrv_strncmp(text, word, nrv_strlen(word)) == 0;
}

nrv_int nrv_global_client_fast_path_switch_config_post(void) {
  NRV_CHECK_VALUE(gcfg().client_fast_path_switch, 0, 1, NRV_ITEMS_ "client_fast_path_switch" NRV_NOT_BOOL_);
  return 0;
}

// Overwrites whatever was configured, without testing it. The 32 lies inside the 1 to 2048 that
// nrv_global_lun_config_post accepts for vbm_max_concurrent, so keep any new number within that
// range.
void force_one_pool_values(void) {
  gcfg().vbs_vozoriz_thread_num = 1;
  gcfg().vbm_max_concurrent = 32;
}

}  // namespace

nrv_int nrv_global_client_fast_fail_config_post(void) {
  NRV_CHECK_RANGE(gcfg().client_fastfail_osd_num_limit_ratio, 5, 60,
                  "client_fastfail_osd_num_limit_ratio = %d,but min value=%d,max value=%d");
  NRV_CHECK_RANGE(gcfg().client_fastfail_server_num_limit_ratio, 5, 60,
                  "client_fastfail_server_num_limit_ratio = %d,but min value=%d, max value=%d");
  NRV_CHECK_RANGE(gcfg().client_fastfail_default_osd_num_limit, 1, 5,
                  "client_fastfail_default_osd_num_limit = %d,but min value=%d, max value=%d");
  NRV_CHECK_RANGE(gcfg().client_fastfail_default_server_num_limit, 1, 5,
                  "client_fastfail_default_server_num_limit = %d,but min value=%d, max value=%d");
  return 0;
}

nrv_int nrv_global_client_internal_config_post(void) {
  NRV_CHECK_RANGE(gcfg().client_io_retry_interval, 1, 30,
                  NRV_ITEMS_ "client_io_retry_interval = %d, but min value=%d, max value=%d");
  // Returns without a line of its own, since the failed rule inside has already logged its value
  // and bounds.
  if (nrv_global_client_fast_fail_config_post() != 0) return -1;
  NRV_CHECK_VALUE(gcfg().delta_ec_switch, 0, 1, NRV_ITEMS_ "delta_ec_switch" NRV_NOT_BOOL_);
  NRV_CHECK_VALUE(gcfg().client_detect_io_switch, 0, 1, NRV_ITEMS_ "client_detect_io_switch" NRV_NOT_BOOL_);
  NRV_CHECK_VALUE(gcfg().client_io_subhealth_switch, 0, 1, NRV_ITEMS_ "client_io_subhealth_switch" NRV_NOT_BOOL_);
  if (nrv_global_client_fast_path_switch_config_post() != 0) return -1;
  NRV_CHECK_RANGE(gcfg().client_mdc_retry_interval, 1, 30,
                  NRV_ITEMS_ "client_mdc_retry_interval = %d, but min value=%d,max value=%d");
  // Three settings pass here, 0, 1 and 2, unlike the two-way switches above.
  NRV_CHECK_VALUE(gcfg().client_get_flow_ctrl_flag, 0, 2, NRV_ITEMS_ "client_get_flow_ctrl_flag = %d");
  return 0;
}

// One-pool mode is reached by two independent routes: the switch text beginning with "open", or
// nrv_check_one_pool_mode() answering 1. Both force the thread number and concurrency, but only
// the second also sets max_volume_snap_num.
nrv_int nrv_global_vbs_multi_thread_config_post(void) {
  nrv_global_attrib_config_t &g = gcfg();
  const char *sw = g.one_pool_mode_feature_switch;
  const bool open = begins_with(sw, "open");
  // An unset switch matches neither word and so fails the validation; it does not count as
  // "close".
  if (!open && !begins_with(sw, "close")) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "one_pool_mode_feature_switch = %s, not 0 or 1", sw != nullptr ? sw : "(null)");
    return -1;
  }
  // An open switch is no failure, although its line is logged at error level: control goes on to
  // the mode check below and the function returns 0.
  if (open) {
    force_one_pool_values();
    NRV_FRM_LOG(NRV_FRM_ERROR, "now system is only one pool mode!");
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "now system only can have %d pool at most!", g.multy_pool_feature_pool_num);
  // Any answer other than 1 leaves the values alone. With "close" and an answer of 1 the values
  // are still forced, so the switch alone does not keep the mode off. The 65000 fits the 1 to
  // 1280000 that the volume family allows.
  if (nrv_check_one_pool_mode() == 1) {
    force_one_pool_values();
    g.max_volume_snap_num = 65000;
    NRV_FRM_LOG(NRV_FRM_INFO, "now system is only one pool mode!");
  }
  return 0;
}

nrv_int nrv_global_cipher_config_post(void) {
  nrv_global_attrib_config_t &g = gcfg();
  if (!begins_with(g.cipher_algorithm, "aes")) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "cipher_algorithm = %s, but expect %s",
                g.cipher_algorithm != nullptr ? g.cipher_algorithm : "(null)", "aes");
    return -1;
  }
  // An exact match, not a minimum: 128 and 512 both fail.
  if (g.cipher_key_len != 256u) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "cipher_key_len = %u, but expect %d", g.cipher_key_len, 256);
    return -1;
  }
  if (!begins_with(g.cipher_mode, "xts")) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "cipher_mode = %s, but expect %s",
                g.cipher_mode != nullptr ? g.cipher_mode : "(null)", "xts");
    return -1;
  }
  NRV_CHECK_RANGE(g.max_encrypted_volume_num, 1, 640000, NRV_ITEMS_ "max_encrypted_volume_num" NRV_BOUNDS_);
  // Only 1 and 2 pass, so a zero-filled member is rejected.
  if (g.system_cipher_side != 1 && g.system_cipher_side != 2) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "system_cipher_side = %u, but expect %d or %d",
                static_cast<unsigned>(g.system_cipher_side), 1, 2);
    return -1;
  }
  return 0;
}

// Adds a group line for the client, one-pool and cipher steps, while the four range rules in
// between end the function with just their own line.
nrv_int nrv_global_vbs_internal_config_post(void) {
  if (nrv_global_client_internal_config_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_attrib_config error,for client internal");
    return -1;
  }
  NRV_CHECK_RANGE(gcfg().vbs_mdc_retry_interval, 1, 30, NRV_ITEMS_ "vbs_mdc_retry_interval" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().vbs_vbs_retry_interval, 1, 60, NRV_ITEMS_ "vbs_vbs_retry_interval" NRV_BOUNDS_);
  NRV_CHECK_VALUE(gcfg().vbs_ibv_service_level, 0, 15, NRV_ITEMS_ "vbs_ibv_service_level = %d");
  NRV_CHECK_VALUE(gcfg().rdma_service_level, 0, 15, NRV_ITEMS_ "rdma_service_level = %d");
  if (nrv_global_vbs_multi_thread_config_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_attrib_config error,for vbs multi pool and multi thread.");
    return -1;
  }
  if (nrv_global_cipher_config_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_attrib_config error,for cipher.");
    return -1;
  }
  return 0;
}

}  // namespace nrv_frm
