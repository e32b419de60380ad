// Network family of the global validation: checks the data-network attributes and hands them to the
// message library, sets the network CRC switches and decides the block client's network threads.
#include <string.h>

#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"
#include "core/nrv_crc.h"
#include "core/nrv_node.h"
#include "rivnet/nrv_net_settings.h"

namespace nrv_frm {

namespace {

struct NetFamily {
  const char *word;
  nrv_s32 family;
};
constexpr NetFamily kNetFamilies[] = {
    {"tcp", NRV_NET_FAMILY_TCP},   {"sdp", NRV_NET_FAMILY_SDP},   {"rdma", NRV_NET_FAMILY_RDMA},
    {"ibv", NRV_NET_FAMILY_IBV},   {"roce", NRV_NET_FAMILY_ROCE},
};

const NetFamily *net_family_of(const char *word) {
  for (const NetFamily &f : kNetFamilies)
    if (nrv_attrib_text_is(word, f.word)) return &f;
  return nullptr;
}

const char *shown(const char *text) { return text != nullptr ? text : "(null)"; }

// "true" 1, "false" 0, anything else -1.
int true_false(const char *text) {
  if (nrv_attrib_text_is(text, "true")) return 1;
  if (nrv_attrib_text_is(text, "false")) return 0;
  return -1;
}

void log_bad_physical(const char *text) {
  NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "net_physical = %s,this value must be in [%s,%s,%s,%s]", shown(text), "tcp",
              "rdma", "sdp", "ibv");
}

}  // namespace

nrv_int nrv_global_net_crc_config_post(void) {
  const int full = true_false(gcfg().net_crc_check_flag);
  g_nrv_net_crc_status_single = full == 1;
  if (full < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "net_crc_check_flag = %s,this value must be [true] or [false]",
                shown(gcfg().net_crc_check_flag));
    return -1;
  }
  const int part = true_false(gcfg().net_part_crc_check_flag);
  g_nrv_net_part_crc_status_single = part == 1;
  if (part < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "net_part_crc_check_flag = %s,this value must be [true] or [false]",
                shown(gcfg().net_part_crc_check_flag));
    return -1;
  }
  return 0;
}

nrv_int nrv_global_net_physical_config_post(void) {
  const NetFamily *f = net_family_of(gcfg().net_physical);
  if (f != nullptr) {
    (void)nrv_set_vozoriz_sock_fam(f->family);
    return 0;
  }
  (void)nrv_set_vozoriz_sock_fam(NRV_NET_FAMILY_TCP);
  log_bad_physical(gcfg().net_physical);
  return -1;
}

nrv_int nrv_global_ip_type_post(void) {
  const char *fam = g_proc_global_attrib.storage_fe_ip_family;
  if (nrv_attrib_text_is(fam, "ipv4")) return nrv_set_sockaddr_type(0);
  if (nrv_attrib_text_is(fam, "ipv6")) return nrv_set_sockaddr_type(1);
  NRV_FRM_LOG(NRV_FRM_ERROR, "g_proc_global_attrib.storage_fe_ip_family = %s,this value must be [ipv4] or [ipv6]",
              shown(fam));
  return -1;
}

nrv_int nrv_global_multi_ip_type_post(void) {
  if (true_false(gcfg().storage_fe_ip_multi_ip) < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "storage_fe_ip_multi_ip = %s,this value must be true or false",
                shown(gcfg().storage_fe_ip_multi_ip));
    return -1;
  }
  if (true_false(gcfg().storage_be_ip_multi_ip) < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "storage_be_ip_multi_ip = %s,this value must be true or false",
                shown(gcfg().storage_be_ip_multi_ip));
    return -1;
  }
  return 0;
}

nrv_int nrv_global_net_loop_config_post(void) {
  const char *sw = pcfg().net_loop_switch;
  if (nrv_attrib_text_is(sw, "open")) {
    // Loop-back is for an OSD on a verbs network only.
    const nrv_s32 fam = nrv_get_vozoriz_sock_fam();
    const bool verbs = fam == NRV_NET_FAMILY_RDMA || fam == NRV_NET_FAMILY_IBV || fam == NRV_NET_FAMILY_ROCE;
    nrv_set_net_loop_switch(verbs && nrv_node_get_node_type() == 1 ? 1 : 0);
    return 0;
  }
  nrv_set_net_loop_switch(0);
  if (nrv_attrib_text_is(sw, "close")) return 0;
  NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_pool_attrib_config_items.net_loop_switch = %s, this value must be [open] or [close]",
              shown(sw));
  return -1;
}

nrv_int nrv_global_net_dev_name_config_post(void) {
  const char *name = gcfg().net_dev_name;
  if (name == nullptr) return 0;
  if (strncmp(name, "default_all_ib_dev", 3936) == 0) return 0;
  return nrv_net_parse_config_devs_name(name);
}

nrv_int nrv_global_net_dev_intr_vector_num_config_post(void) {
  return nrv_ibv_set_comp_verctor(static_cast<nrv_u32>(gcfg().net_dev_intr_vector_num));
}

nrv_int nrv_global_net_keepalive_config_post(void) {
  const char *sw = gcfg().net_keepalive_switch;
  if (nrv_attrib_text_is(sw, "open")) {
    nrv_set_net_keepalive_switch(1);
    return 0;
  }
  nrv_set_net_keepalive_switch(0);
  if (nrv_attrib_text_is(sw, "close")) return 0;
  NRV_FRM_LOG(NRV_FRM_ERROR,
              "g_global_pool_attrib_config_items.net_keepalive_switch = %s, this value must be [open] or [close]",
              shown(sw));
  return -1;
}

nrv_int nrv_global_vbs_vozoriz_thread_num_post(void) {
  nrv_global_attrib_config_t &g = gcfg();
  if (g.vbs_vozoriz_thread_num > 12 || g.vbs_vozoriz_thread_num < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "vbs_vozoriz_thread_num = %d,but min value=0,max value=%d",
                g.vbs_vozoriz_thread_num, 12);
    return -1;
  }
  if (g.vbs_vozoriz_thread_num != 0) {
    NRV_FRM_LOG(NRV_FRM_INFO, "user config, vbs_multi_thread_num=%d vbs_vozoriz_thread_num=%d", g.vbs_multi_thread_num,
                g.vbs_vozoriz_thread_num);
    return 0;
  }
  if (net_family_of(g.net_physical) == nullptr) {
    log_bad_physical(g.net_physical);
    return -1;
  }
  g.vbs_vozoriz_thread_num = 2;
  NRV_FRM_LOG(NRV_FRM_INFO, "decide by net physical, vbs_multi_thread_num=%d vbs_vozoriz_thread_num=%d net_physical=%s",
              g.vbs_multi_thread_num, 2, g.net_physical);
  return 0;
}

nrv_int nrv_global_cqe_num_post(void) {
  if (gcfg().default_cqe_num < 1 || gcfg().default_cqe_num > 20480) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "default_cqe_num = %d,but max value=%d", gcfg().default_cqe_num, 20480);
    return -1;
  }
  return 0;
}

nrv_int nrv_global_libclient_vozoriz_thread_num_post(void) {
  if (gcfg().libclient_vozoriz_thread_num > 6) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "libclient_vozoriz_thread_num = %d,but min value=0,max value=%d",
                static_cast<int>(gcfg().libclient_vozoriz_thread_num), 6);
    return -1;
  }
  return 0;
}

nrv_int nrv_global_net_config_post(void) {
  nrv_int (*const steps[])(void) = {
      nrv_global_net_crc_config_post,           nrv_global_net_physical_config_post,
      nrv_global_ip_type_post,                  nrv_global_multi_ip_type_post,
      nrv_global_net_loop_config_post,          nrv_global_net_dev_name_config_post,
      nrv_global_net_dev_intr_vector_num_config_post, nrv_global_net_keepalive_config_post,
      nrv_global_vbs_vozoriz_thread_num_post,   nrv_global_cqe_num_post,
      nrv_global_libclient_vozoriz_thread_num_post,
  };
  for (auto step : steps)
    if (static_cast<nrv_s32>(step()) != 0) return -1;
  return 0;
}

}  // namespace nrv_frm
