// Command 0xf07 "check node" of the versioned bodies: whether the node may serve one more management
// service and whether the requested role is already present. It changes nothing on the node.
#pragma once

#include "utility/nrv_req.h"
#include "version/v1/node_check_body.h"

// The handler: the status only, no answer body.
int check_node_v1(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// 0 when the node may serve the asking management service, else non-zero.
int check_multi_fs_support(const check_node_v1_req *req);
int check_multi_fs_support_v51(const check_node_v51_req *req);
// The role check: 0 or the role's status.
int check_node_in_process(const check_node_v1_req *req);
int check_node_in_process_v51(const check_node_v51_req *req);
// 0 when no OSD of the pool and none of the media is in use, else 1.
int check_node_for_osd(const check_node_v1_req *req);
int check_node_for_osd_v51(const check_node_v51_req *req);
int check_node_for_others(const check_node_v1_req *req);
int check_node_for_others_v51(const check_node_v51_req *req);
// 0 when the serial belongs to a recorded OSD that is supervised or out, else 1.
int check_node_esn_is_monitor(const char *esn);
