// Command 0xf0c "add mdc": the node's MDC configuration file, the negotiation id and server groups in
// ZooKeeper (through the handle script), then the MDC started and supervised. Each step's failure ends
// the command; what was written before stays.
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"
#include "utility/oru_util.h"
#include "version/v1/mdc_add_body.h"

// The handler: the status only, no answer body.
int add_mdc_v1(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// Everything but the start: 0 or the command's status.
int mdc_v51_write_mdc_cfg(norvane_agent_req_hdr *p_req);
// The node block at offset 0 and its keys; *offset moves past the block.
int analyze_and_write_mdc_node_info(norvane_agent_req_hdr *p_req, uint32_t *offset);
// The node keys in one read-modify-write under the configuration-file lock. 0; -1 when the file
// cannot be loaded; DA_ERR_WRITE_NORVANE_FILE when a key is refused or the file is not written back.
int mdc_v52_write_node_info(const tag_mdc_local_info_v52 *node, uint8_t version);
// The node keys into the ini text buf (capacity cap). 0 or DA_ERR_WRITE_NORVANE_FILE.
int process_replace_mdc_info(char *buf, unsigned cap, const tag_mdc_local_info_v52 *node, uint8_t version);
// The cluster list at *offset into "mdc_url_2" and "mdc_be_url_2".
int analyze_and_write_mdc_info_cfg_file_v52(norvane_agent_req_hdr *p_req, uint32_t *offset);
// Every whole record of the block as key = value into section. 0; -1 (no file name, no buffer, the
// file not loaded); DA_ERR_WRITE_NORVANE_FILE for a refused record (nothing written); the write-back's
// result.
int wirte_param_profile(const comm_parameter *block, const char *file, uint32_t file_name_len, const char *section);
// The handle script's "add_negotiation_id_to_zk". 0 or 1.
int add_negotiation_id_to_zk();
// The handle script's "set_server_group_to_zk" with the groups as one argument "id-rack-ip-beip,..."
// and the first group's is_ctrl_cluster (0 without groups). 0, 1, or DA_ERR_MALLOC_FAIL.
int mdc_v51_set_server_group_info_to_zk(const tag_server_group_info_v51_from_v1 *entries, uint32_t count);
