// Pool rules of the two switch passes besides the cache, flow-control, CRC and DIF switches: the
// key-management type, read repair, the routing mode (and the process's routing mode itself), SMART data
// and capacity reduction.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"
#include "attrib/nrv_attrib_getters.h"

namespace nrv_frm {

namespace {
ec_mode g_routing_mode_single = ONLINE;

const char *shown_text(const char *text) { return text != nullptr ? text : "(null)"; }
}  // namespace

void nrv_set_routing_mode(nrv_u8 prot_mode_type) {
  const char *attr = pcfg().routing_mode;
  NRV_FRM_LOG(NRV_FRM_INFO, "routing mode :%s", shown_text(attr));
  if (nrv_attrib_text_is(attr, "invalid")) {
    // Only while the file leaves the mode open may a caller choose it.
    if (prot_mode_type == 0) g_routing_mode_single = ONLINE;
    if (prot_mode_type == 1) g_routing_mode_single = BACKGROUND;
    return;
  }
  g_routing_mode_single = nrv_attrib_text_is(attr, "online") ? ONLINE : BACKGROUND;
}

ec_mode nrv_get_routing_mode(void) { return g_routing_mode_single; }

nrv_int nrv_global_pool_kms_type_config_post(void) {
  const char *t = pcfg().kms_type;
  if (nrv_attrib_text_is(t, "internal_kms") || nrv_attrib_text_is(t, "external_kms")) return 0;
  NRV_FRM_LOG(NRV_FRM_ERROR, "osd_kms_type = %s, either internal_kms or external_kms", shown_text(t));
  return -1;
}

nrv_int nrv_global_pool_read_repair_config_post(void) {
  const char *t = pcfg().read_repair_switch;
  if (nrv_attrib_text_is(t, "close") || nrv_attrib_text_is(t, "open")) {
    nrv_set_read_repair_switch();
    return 0;
  }
  NRV_FRM_LOG(NRV_FRM_ERROR, "read repair switch only support close/open, cur_switch is %s", shown_text(t));
  return -1;
}

nrv_int nrv_global_pool_routing_mode_config_post(void) {
  const char *t = pcfg().routing_mode;
  if (nrv_attrib_text_is(t, "online") || nrv_attrib_text_is(t, "background") || nrv_attrib_text_is(t, "invalid")) {
    nrv_set_routing_mode(255);
    return 0;
  }
  NRV_FRM_LOG(NRV_FRM_ERROR, "routing mode only support online/background, cur is %s", shown_text(t));
  return -1;
}

nrv_int nrv_global_pool_smartdata_config_post(void) {
  NRV_CHECK_WORDS(pcfg().smartdata_switch, "open", "close",
                  "g_global_pool_attrib_config_items.smartdata_switch = %s, this value must be [open] or [close]");
  return 0;
}

nrv_int nrv_global_pool_cap_reduce_config_post(void) {
  const nrv_s32 v = pcfg().osd_cap_reduce_switch;
  if (v == 0 || v == 1) return 0;
  NRV_FRM_LOG(NRV_FRM_ERROR, "osd_cap_reduce_switch = %d, either %d or %d", v, 0, 1);
  return -1;
}

}  // namespace nrv_frm
