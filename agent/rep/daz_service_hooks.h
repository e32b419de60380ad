// The data-service component types ("daz", "trelm", "dp", "wqv", "grafana") take their own paths in the
// data-service processes' code (agent/daz, a higher layer), reached through g_daz_service_hooks, which
// the program sets at start. A path whose hook is unset answers DA_ERR_NOT_SUPPORT_FUNCTION with a log
// line, never success.
#pragma once

#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

using daz_service_path = int (*)(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp);
struct daz_service_hooks_t {
  daz_service_path add;
  daz_service_path del;
  daz_service_path stop_power_off;
  daz_service_path start_power_on;
  int (*restart)(const char *process_type, const char *script_path, int *error_code);
};
extern daz_service_hooks_t g_daz_service_hooks;

// Each sets the response status and returns it.
int norvane_agent_add_daz_service_process(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_del_daz_service_process(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_stop_daz_service_process_power_off(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_start_daz_service_process_power_on(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp);
// (Re)starts a data-service process with its script (0xF92); 0 on success, else the failure with a detail
// code in *error_code.
int norvane_agent_start_daz_service_process(const char *process_type, const char *script_path, int *error_code);
// Clears the service driver configuration of a component cluster (-1: every cluster). 0 or 1.
int norvane_agent_clear_service_driver_cfg(const char *component_type, int cluster_id);
