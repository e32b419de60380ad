// Mounting the ZooKeeper disk (0x4E) and adding ZooKeeper to the node (0xF03, message version 0).
#pragma once

#include "utility/nrv_req.h"

struct add_zk_req;  // handlers/deploy_records.h

int norvane_agent_mount_zk_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_add_zk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Prepares the ZooKeeper disk, records its slot, writes zoo.cfg and starts ZooKeeper. Status code.
int zk_slot_process(const add_zk_req *p_zk);
