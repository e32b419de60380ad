// Metadata backups of the control components (MDC, CCDB, CCDBX, ZooKeeper, VBS) under a label and a
// sequence number: the request is checked and handed to the handle script, whose exit status is
// translated into the codes the management service expects.
#pragma once

#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_types.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;

struct bakup_metadata_para {
  nrv_s32 req_type;
  const char *shell_function_name;  // the handle script's sub-command
  const char *backup_type;          // name in log lines
};
#define BACKUP_METADATA_TYPE_NUM 4
extern const bakup_metadata_para backup_metadata_types[BACKUP_METADATA_TYPE_NUM];

// Script status of the MDC metadata tool into the answer (1..12 the tool's own codes, any other
// DA_ERR_BACKUP_MDC_METADATA_FAIL).
int trans_errorcode_for_bakup_mdc_metadata(int status);
// Script status of the VBS metadata backup into the answer (any status without a code of its own:
// DA_ERR_BACKUP_VBS_METADATA_FAIL).
int trans_errorcode_for_bakup_vbs_metadata(int status);
// The row of the request's code and the address width of its message version (64 or 16): 0, or 1
// with the status set (DA_ERR_PARA: unknown code, body too short).
int analyze_backup_req(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, const char **shell_function_name,
                       const char **backup_type, nrv_u32 *ip_len);

// Bodies: label char[64] and sequence s64 (host order), behind the manager's address for the generic
// backups; longer bodies are taken.
static_assert(BodyLayoutSize(kMdcBackupBody, 0) == 64 + sizeof(int64_t) &&
              BodyFieldSize(kMdcBackupFields[1], 0) == sizeof(int64_t) &&
              BodyFieldSize(kMetadataBackupFields[1], 0) == BodyFieldSize(kMdcBackupFields[0], 0) &&
              BodyFieldOffset(kCcdbBackupBody, 1, 0) == BodyAddressLen(0) &&
              BodyLayoutSize(kCcdbBackupBody, 0) == BodyAddressLen(0) + BodyLayoutSize(kMdcBackupBody, 0) &&
              BodyLayoutSize(kCcdbBackupBody, 42) == BodyAddressLen(42) + BodyLayoutSize(kMdcBackupBody, 0));

// Synchronous handlers, no body in the answer.
int norvane_agent_bakup_mdc_metadata(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0x434
int norvane_agent_bakup_metadata(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0x780 0xb13 0xb15 0x435
