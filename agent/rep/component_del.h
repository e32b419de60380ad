// 0xF26 "component delete process" and tool 0x520: removes the listed processes of a type, a whole
// process type or a whole component, in one cluster or in every cluster of the component.
#pragma once

#include "rep/component_clear.h"
#include "utility/nrv_req.h"

int norvane_agent_del_component_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// The delete by node ids and the delete in every cluster (set the response).
int delComponentProcessTail(norvane_agent_rsp_hdr *p_rsp, const uint8_t *body, nrv_u32 length);
int norvane_agent_clear_process_by_type_no_cluster_id(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// True for the data-service component types ("daz", "trelm", "dp", "grafana", "wqv"), which the add
// and the delete hand to the data-service paths.
bool IsServiceProcess(const char *component_type);
