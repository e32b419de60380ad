// Adding OpenSM instances (0x43): one per InfiniBand port named in the request, recorded in the
// cluster information file, which is then copied to the backup medium.
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "utility/nrv_types.h"
#include "utility/nrv_req.h"

#define OPENSM_MAX_PORTS 4
#define OPENSM_PORT_LEN 16

// The body: a big-endian count, then one 16-byte port name per port.
typedef struct {
  nrv_s32 opensm_num;
  char band_port[OPENSM_MAX_PORTS][OPENSM_PORT_LEN];
} add_opensm_req;
static_assert(BodyLayoutSize(kAddOpensmBody, 0) == offsetof(add_opensm_req, band_port) &&
              BodyFieldSize(kAddOpensmFields[0], 0) == sizeof(add_opensm_req::opensm_num) &&
              BodyRecordSize(kAddOpensmBody, 0) == sizeof(add_opensm_req::band_port[0]) &&
              BodyRecordSize(kAddOpensmBody, 0) == OPENSM_PORT_LEN);

int norvane_agent_add_opensm(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0 when the body length is 4 to 68 bytes and a body is there, else 1.
int CheckAddOpensmParam(const norvane_agent_req_hdr *req);
// Status 0, no value.
void InitialRsp(norvane_agent_rsp_hdr *rsp);
// Starts and records each port in order; ports started before a failure stay started and recorded.
// 0, or 1 with the status set.
int LoopOpenSM(add_opensm_req *p_req, norvane_agent_rsp_hdr *rsp);
