// Storage-plane transports and the physical ports of a plane.
#include "net_module/net_type.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net_module/net_script_cmd.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

// All zero means no transport learnt. Both planes share this one record, so learning one plane
// leaves the transport flags of the other as they were.
NET_MODULE_NET_WORK_TYPE g_node_network_info = {};

void net_module_sys_network_init() { g_node_network_info = {}; }

// The script's answer is compared as a whole and case counts: "ethernet" or "Ethernet " with a
// trailing space matches nothing and gives 1. *is_3quendas is written only for an exact RoCE
// answer, so the caller must preset it.
int get_net_type_by_type(const char *type, DEV_NETWORK_TYPE *value, nrv_bool *is_3quendas) {
  if (type == nullptr || value == nullptr || is_3quendas == nullptr) return 1;
  NetScriptCmd cmd("net_sub_health/sub_health_handler.sh");
  cmd.Word("get_net_type").Word(type);  // a plane name of this module, never request text
  shell_rsp rsp{};
  if (cmd.Run(&rsp, 600) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "cmd_rsp.status %d. %s.", rsp.status, cmd.line().c_str());
    return 1;
  }
  if (strcmp(rsp.value, "Ethernet") == 0) {
    *value = NETWORK_TCP_TYPE;
    return 0;
  }
  if (strcmp(rsp.value, "InfiniBand") == 0) {
    *value = NETWORK_IBV_TYPE;
    return 0;
  }
  if (strncmp(rsp.value, "RoCE", 4) == 0) {
    char name[64] = {};
    char flag[4] = {};
    // The widths leave room for the terminators: 63 characters in name[64], 3 in flag[4]. "RoCE=1"
    // gives name "RoCE" and flag "1", two fields; a bare "RoCE" gives one field and is refused.
    if (sscanf(rsp.value, "%63[^=]=%3[^=]", name, flag) != 2) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "parer roce fail, buff=%s", rsp.value);
      return 1;
    }
    // "RoCEv2=1" passes the prefix test but not this one: the function returns 0 with *value
    // unchanged, and learn_plane notices it by its preset.
    if (strcmp(name, "RoCE") == 0) {
      *value = NETWORK_ROCE_TYPE;
      *is_3quendas = strtol(flag, nullptr, 10) != 0 ? 1 : 0;
    }
    return 0;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "not tcp, RoCE or IB net.");
  return 1;
}

// net_type is checked before any row is touched, so a refused value changes no flag. A null array
// is treated as having no rows, and a row without a target is skipped.
int set_net_type(const NetworkMapPara *array, int num, nrv_u32 net_type) {
  if (net_type > NETWORK_ROCE_TYPE) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "net work type is error %d.", static_cast<int>(net_type));
    return 1;
  }
  for (int i = 0; array != nullptr && i < num; ++i) {
    if (array[i].type == net_type && array[i].value != nullptr) *array[i].value = 1;
  }
  return 0;
}

namespace {

// Learns one plane and raises the flag in rows that matches its transport. front only picks the
// wording of the debug line; which plane is written depends on the pointers in rows.
int learn_plane(const char *plane, const NetworkMapPara (&rows)[3], bool front) {
  // Preset to the bound, so an answer that left the type unset is caught by the range test below
  // instead of passing as TCP, which is 0.
  DEV_NETWORK_TYPE type = NETWORK_BUFF_TYPE;
  nrv_bool quendas = 0;
  if (get_net_type_by_type(plane, &type, &quendas) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "not tcp, RoCE or IB net.");
    return 1;
  }
  if (type >= NETWORK_BUFF_TYPE) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "net work type is error %d.", static_cast<int>(type));
    return 1;
  }
  if (set_net_type(rows, 3, type) != 0) return 1;
  // One flag serves both planes, and each RoCE plane overwrites it. With the front end at "RoCE=0"
  // and then the back end at "RoCE=1" it ends as 1; a TCP or InfiniBand plane leaves it alone.
  if (type == NETWORK_ROCE_TYPE) g_node_network_info.is_3quendas_env = quendas;
  if (front) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "fe type : %d, is_3quendas :%d.", static_cast<int>(type), quendas);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "be type : %d, is_3quendas :%d.", static_cast<int>(type), quendas);
  }
  return 0;
}

}  // namespace

int get_net_type_fe() {
  const NetworkMapPara rows[3] = {{NETWORK_TCP_TYPE, &g_node_network_info.is_tcp_net_fe},
                                  {NETWORK_ROCE_TYPE, &g_node_network_info.is_roce_net_fe},
                                  {NETWORK_IBV_TYPE, &g_node_network_info.is_ib_net_fe}};
  return learn_plane("FE_NET", rows, true);
}

int get_net_type_be() {
  const NetworkMapPara rows[3] = {{NETWORK_TCP_TYPE, &g_node_network_info.is_tcp_net},
                                  {NETWORK_ROCE_TYPE, &g_node_network_info.is_roce_net},
                                  {NETWORK_IBV_TYPE, &g_node_network_info.is_ib_net}};
  return learn_plane("BE_NET", rows, false);
}

int get_net_type() {
  // Both results are stored before they are combined; joining the calls with && would skip the
  // back end whenever the front end failed.
  int fe = get_net_type_fe();
  int be = get_net_type_be();
  return fe == 0 && be == 0 ? 0 : 1;
}

namespace {

// Picks the flag of the plane asked for; a type that is neither plane gives 0, not an error.
nrv_bool by_plane(nrv_u32 type, nrv_bool be, nrv_bool fe) {
  if (type == BACK_END) return be;
  if (type == FONT_END) return fe;
  return 0;
}

}  // namespace

nrv_bool is_ib_net() { return g_node_network_info.is_ib_net || g_node_network_info.is_ib_net_fe; }
nrv_bool be_is_ib_net() { return g_node_network_info.is_ib_net; }
nrv_bool fe_is_ib_net() { return g_node_network_info.is_ib_net_fe; }
nrv_bool is_ib_net_by_type(nrv_u32 type) {
  return by_plane(type, g_node_network_info.is_ib_net, g_node_network_info.is_ib_net_fe);
}
nrv_bool is_roce_net() { return g_node_network_info.is_roce_net || g_node_network_info.is_roce_net_fe; }
nrv_bool be_is_roce_net() { return g_node_network_info.is_roce_net; }
nrv_bool fe_is_roce_net() { return g_node_network_info.is_roce_net_fe; }
nrv_bool is_roce_net_by_type(nrv_u32 type) {
  return by_plane(type, g_node_network_info.is_roce_net, g_node_network_info.is_roce_net_fe);
}
nrv_bool is_tcp_net() { return g_node_network_info.is_tcp_net || g_node_network_info.is_tcp_net_fe; }
nrv_bool be_is_tcp_net() { return g_node_network_info.is_tcp_net; }
nrv_bool fe_is_tcp_net() { return g_node_network_info.is_tcp_net_fe; }
nrv_bool is_tcp_net_by_type(nrv_u32 type) {
  return by_plane(type, g_node_network_info.is_tcp_net, g_node_network_info.is_tcp_net_fe);
}
nrv_bool is_3quendas_env() { return g_node_network_info.is_3quendas_env; }

int get_phy_port_list_by_type(nrv_u32 type, char *output_value, size_t len) {
  if (output_value == nullptr || len == 0) return 1;
  // Emptied first, so every failure below leaves an empty string for the caller.
  output_value[0] = '\0';
  NetScriptCmd cmd("network_command.sh");
  cmd.Word("net_op").Word("get_storage_phy_port").Num(static_cast<int>(type));
  // Tested apart from Run, so that an unknown script folder gives 1 and not the inner-error status
  // Run would return.
  if (!cmd.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "sprint_f fail type: %d ret: %d.", static_cast<int>(type), -1);
    return 1;
  }
  shell_rsp rsp{};
  if (cmd.Run(&rsp, 30) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "execute shel fail, cmd=%s status=%d, type=%d.", cmd.line().c_str(), rsp.status,
            static_cast<int>(type));
    return rsp.status;
  }
  size_t vlen = strnlen(rsp.value, sizeof(rsp.value));
  // The terminator needs a byte too: a value of 13 characters needs len of at least 14. A value
  // that does not fit is refused whole, never cut.
  if (vlen >= len) return 1;
  memcpy(output_value, rsp.value, vlen + 1);
  return 0;
}
