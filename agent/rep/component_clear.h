// Taking component processes off the node: the rollback of a failed add, and the clears of the delete
// command, on one listed process, one process type of a cluster or a whole component cluster.
#pragma once

#include <functional>
#include <string>

#include "rep/process_list.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#pragma pack(push, 1)
// The delete body: num node ids (u32) follow the head; num -1 means every process of the type.
struct component_delete_process_req_t {
  char component_type[64];
  nrv_u32 controlClusterId;
  char process_type[32];
  nrv_u8 onlyClearCfg;
  char reserved[64];
  nrv_s16 num;
};
#pragma pack(pop)
static_assert(sizeof(component_delete_process_req_t) == 167, "delete head is 167 bytes");

// Calls each with every '@'-separated item of list in order (empty items included), stopping at the first
// non-zero answer: that answer, or 0.
int for_each_list_item(const std::string &list, const std::function<int(const std::string &)> &each);

// 0, DA_ERR_PARA for missing arguments or num <= 0, DA_ERR_CLEAR_NODE on failure.
int norvane_agent_rollback_process_by_type(const char *component_type, const char *process_type, nrv_u32 cluster_id,
                                           const process_info *process_array, int num);
// 0 or 1 each.
int clear_component_process_by_type(const char *component_type, const char *process_type, nrv_u32 cluster_id,
                                    const process_info *process_array, int num);
int clear_process_mon_cfg_by_type(const char *component_type, const char *process_type, nrv_u32 cluster_id);
int clear_process_cluster_info_by_type(const char *component_type, const char *process_type, nrv_u32 cluster_id);
int clear_process_mon_cfg(const process_logo *record);
int clear_process_cfg(const char *component_type, const char *process_type, nrv_u32 cluster_id);
int stop_component_process(const component_delete_process_req_t *body, const nrv_u32 *node_ids, int num);
// 0, DA_ERR_PARA, DA_ERR_READ_NORVANE_FILE, DA_ERR_CLEAR_NODE or the rollback's code.
int clear_process_by_type(const char *component_type, nrv_u32 cluster_id, const char *process_type);
// 0, DA_ERR_READ_NORVANE_FILE, DA_ERR_REMOVE_FILE or the first failing type clear's code.
int clear_component_by_type(const char *component_type, nrv_u32 cluster_id);
int clear_process_by_type_with_cluster_id(const char *component_type, nrv_u32 cluster_id, const char *process_type);
int remove_component_cfg(const char *component_type, nrv_u32 cluster_id);
int remove_component_list_cfg(const char *component_type);
// clear_flag 1: the body's process type; 0: the whole component cluster. 0, or 1 with the status set.
int norvane_agent_clear_process_by_type(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, int clear_flag);
// 0 with *clear_req pointing into the body, or 1 with the status set.
int CheckClearProcessPara(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp,
                          component_delete_process_req_t **clear_req);
