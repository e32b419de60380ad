// Requests of the component processes to the agent (the component dispatch table): texts enciphered
// and deciphered under a key domain, alarms raised and cleared, snapshot refreshes relayed to the
// management service. Each handler reads record 0 of the request's message object and leaves a status
// and, in most cases, an answer object (value = the object, length 1) that the component sender encodes
// and destroys.
#pragma once

#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

// Opcodes of the component requests (record 0's opcode).
#define COMPONENT_CODE_INFO 0x1
#define COMPONENT_UNCODE_INFO 0x2
#define COMPONENT_UPLOAD_ALARM 0x3
#define COMPONENT_UPLOAD_RESUME 0x4
#define COMPONENT_NOTIFY_REFRESH_SNAP 0x108

// The item of record 0 holding key text in plain (0x1 requests, 0x2 answers).
#define COMPONENT_KEY_TEXT_ITEM 65
// The item of a result answer holding the result code.
#define COMPONENT_RESULT_ITEM 4095
// The smallest length estimate of a request object (its header).
#define COMPONENT_REQ_MIN_LEN 88U

// Manager request body of a snapshot refresh: snapshot number u32, object name NUL-padded, then the names.
#define COMPONENT_SNAP_OBJ_NAME_LEN 256U
#define COMPONENT_SNAP_BODY_HEAD_LEN (4U + COMPONENT_SNAP_OBJ_NAME_LEN)

int norvane_agent_code_or_uncode_component_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_upload_component_alarm(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_notify_uvi_refresh_snap(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// A result answer object: one record with the opcode and item 4095 = result; null when not created.
void *get_tlv_from_alarm_rsq(nrv_u64 result, nrv_u32 opcode);
