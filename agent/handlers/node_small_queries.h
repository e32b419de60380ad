// Small node queries answered from scripts, files and the system: SSD wear degree (0x83C), the pool
// consistency check's start, stop and progress (0xF3A, 0xF3B, 0xF3C), the management service's
// floating address (0x16) and the host name (0xE). Synchronous; failures carry no body.
#pragma once

#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define CONSISTENCY_RESULT_LEN 1024
#define HOST_NAME_ANSWER_LEN 256

static_assert(BodyFieldSize(kStartCheckFields[0], 0) == 16 && BodyFieldOffset(kStartCheckBody, 1, 0) == 16 &&
              BodyFieldOffset(kStartCheckBody, 2, 0) == 18 && BodyLayoutSize(kStartCheckBody, 0) == 20,
              "0xF3A body: speed char[16], batch u16, pool u16");
static_assert(BodyLayoutSize(kStopCheckBody, 0) == sizeof(uint16_t) &&
              BodyLayoutSize(kQueryCheckBody, 0) == sizeof(uint16_t));

// u32 text length + 1, then the script's text with its NUL. Status 500005 when the script fails.
int norvane_agent_query_wear_degree_and_running_days(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Body: speed char[16], batch u16, pool u16 (big-endian). The speed reaches the script as one word;
// one a shell would act on is refused with DA_ERR_PARA. Status: the script's code.
int norvane_agent_start_check_consistency(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Body: pool u16. Status: the script's code.
int norvane_agent_stop_check_consistency(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Body: pool u16. Answer: i32 progress, char[1024] result. 500005 (script), 1 (progress not decimal).
int norvane_agent_query_check_consistency(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int GetResultForCheckConsistency(int32_t progress, const char *result, norvane_agent_rsp_hdr *rsp);
// Answer: the address text, 64 bytes for the wide-address versions, else 16. DA_ERR_OPEN_FILE.
int norvane_agent_get_norvane_manager_float_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Answer: the host name in 256 zero-padded bytes.
int norvane_agent_query_host_name(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
