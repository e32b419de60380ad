// zoo.cfg and zoo.single.cfg of the versioned ZooKeeper commands, the ZooKeeper entries of the MDC
// configuration and the backup copies of the zoo files.
//
// A zoo file is built whole in a buffer under g_zk_conf_file_mutex and replaced through a temporary
// file and a move, so the file on disk is always one whole build; a failed build leaves it as it was.
// Every writer returns 0 or a norvane_agent_err code.
#pragma once

#include <string>

#include "zk_body.h"

// The node's zoo files and the MDC configuration (sandbox-rooted).
std::string zk_zoo_cfg_path();
std::string zk_zoo_single_cfg_path();
std::string zk_mdc_cfg_path();

// Add: zoo.cfg with every server, then zoo.single.cfg with the head's own server only. The server
// lines are always read as the 88-byte entries the add body carries, whatever the message version.
int generate_zk_cfg_file(const add_zk_req_v51 *head, const zk_infomation_v51 *list, comm_parameter *const blocks[ZK_BLOCK_NUM]);
// Restore and modify, 64-byte form: the same two files (no media block).
int generate_restore_zk_cfg_file(const restore_zk_req_v51 *head, const zk_infomation_v51 *list,
                                 comm_parameter *const blocks[ZK_BLOCK_NUM]);
// Restore and modify, 16-byte form: the file at path with every server.
int write_restore_zk_v1_info_to_file(const restore_zk_req_v1 *head, const zk_infomation_v1 *list,
                                     comm_parameter *const blocks[ZK_BLOCK_NUM], const char *path);

// Tool restore: sets secureClientPortAddress and secureClientPort in the existing file at path,
// keeping every other line; a missing file becomes one with the two keys. A file that exists but
// cannot be loaded is left as it is (DA_ERR_WRITE_ZK_FILE). local_ip is not used.
int write_zk_info_to_file(const char *local_ip, const char *manage_ip, uint16_t port, const char *path);

// zoo.cfg, then zoo.single.cfg to the backup medium: 0 or DA_ERR_WRITE_ZK_FILE.
int refresh_zk_file_to_usb();

// The zk_start_port and zk_end_port records of the block into section NRV_MID_ZK.
int zk_v1_write_paramter_to_mdc_cfg(const comm_parameter *zk_block);
// Every global record into section NRV_GLOBAL.
int zk_v1_write_global_paramter_to_mdc_cfg(const comm_parameter *global_block);
// The two above in turn; the first failure is returned.
int write_zk_paramter_to_mdc_cfg(const comm_parameter *zk_block, const comm_parameter *global_block);

// "ip:client_port" of every entry, comma separated, at most 1023 characters.
std::string build_mdc_zk_address(const zk_infomation_v51 *list);
std::string build_mdc_zk_address(const zk_infomation_v1 *list);
// mdc_zk_address into section NRV_MID_MDC: 0 or DA_ERR_WRITE_NORVANE_FILE (an empty text too).
int write_mdc_zk_address(const std::string &address);
