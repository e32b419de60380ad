// Disk locate lights: the query (0x831), open (0x804) and close (0x805) commands. A table picks the
// method by baseboard and server hardware type: disk_lighting_operation.sh does everything, or the agent
// drives SAS/SATA slot lights through /dev/damctl and NVMe lights through the script. Also the slot text
// of alarm messages.
//
// Slot numbers carry a sub-slot in bits 9 and 10: slot = value & 0xF9FF, sub-slot = (value & 0xF6FF) >> 9.
// The device method numbers SAS/SATA slots from 200; numbers below 200 are NVMe slots.
#pragma once

#include <stdint.h>

#include "disk/damctl_types.h"
#include "utility/nrv_req.h"

#define DISK_LIGHT_ANSWER_LEN 2048
#define DISK_LIGHT_SCRIPT_BODY_LEN 260

int UvoQueryDiskLocationLight(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int UvoOpenDiskLocationLight(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int UvoCloseDiskLocationLight(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// Picks the method for this node and runs op: the status (0, DA_ERR_PARA, DA_ERR_RUN_SHELL,
// DA_ERR_MALLOC_FAIL, DA_ERR_INNER_ERROR). The answer body, when any, is malloc'ed into rsp.
int DiskLightHandle(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, DISK_LIGHT_OP_E op);

// The slot text of alarm messages: "<slot>" or "<slot>-<sub-slot>". 0, or 1 for a missing or empty buffer.
int GetDiskSlotDesc(int slot, int mediaType, char *slotDesc, uint32_t descSize);
