// 0xf76: the value of a key in the global section of the local storage process's configuration. Which
// process runs here is supervision's knowledge, which sits beside this folder and links it: the
// program registers the two look-ups below at start.
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "utility/nrv_types.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;

#pragma pack(push, 1)
struct get_nrv_global_key_value_info {
  char manage_ip[64];
  char nrv_global_key[64];
  char reserved[32];
};
#pragma pack(pop)
static_assert(sizeof(get_nrv_global_key_value_info) == 160, "global key request is 160 bytes");
static_assert(BodyLayoutSize(kGlobalKeyBody, 0) == sizeof(get_nrv_global_key_value_info) &&
              BodyFieldSize(kGlobalKeyFields[0], 0) == sizeof(get_nrv_global_key_value_info::manage_ip) &&
              BodyFieldOffset(kGlobalKeyBody, 1, 0) == offsetof(get_nrv_global_key_value_info, nrv_global_key) &&
              BodyFieldSize(kGlobalKeyFields[1], 0) == sizeof(get_nrv_global_key_value_info::nrv_global_key) &&
              BodyFieldOffset(kGlobalKeyBody, 2, 0) == offsetof(get_nrv_global_key_value_info, reserved) &&
              BodyFieldSize(kGlobalKeyFields[2], 0) == sizeof(get_nrv_global_key_value_info::reserved));

struct global_key_hooks {
  // True when a supervised process whose name begins with type ("MDC", "VBS", "OSD") is listed.
  bool (*process_monitored)(const char *type) = nullptr;
  // The node's OSD pool ids (get_storage_pool_array of "osd", own side): 0, else non-zero.
  int (*osd_pool_array)(nrv_u16 *ids, int len) = nullptr;
};
extern global_key_hooks g_global_key_hooks;

enum class monitored_process { none, mdc, vbs, osd };

// The first supervised type in the order MDC, VBS, OSD; none also when the look-up is not registered.
monitored_process get_first_process_from_monitor_list();
// The configuration file of that process into path: 0, or DA_FAIL (no process, no OSD pool) or the
// path helper's code.
int GetConfFilePath(char *path, size_t len);

int norvane_agent_query_nrv_global_key_value(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xf76
