// The cloud-backup process add's body (0xf98): its head, process records and parameter records, and
// the parameter text its script takes.
#pragma once

#include <stddef.h>

#include <string>

#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

// The head follows the component commands' layout; their own header is above this folder, so the
// types stay this file's own.
namespace cloudbackup {
#pragma pack(push, 1)
struct component_add_process_req_t {
  char component_type[64];
  nrv_u32 controlClusterId;
  char process_type[32];
  nrv_u8 reserved[64];
  nrv_u16 process_num;
  char section[64];
  nrv_u8 onlyWriteCfg;
  nrv_u16 tlv_len;
};
struct process_info {
  nrv_u32 nodeId;
  nrv_u8 monitor_type;
  nrv_u8 reserved[64];
};
#pragma pack(pop)
static_assert(sizeof(component_add_process_req_t) == 233, "cloud-backup add head is 233 bytes");
static_assert(sizeof(process_info) == 69, "process record is 69 bytes");
}  // namespace cloudbackup

// A checked request: a copy of the head with its texts terminated, and where the parameter records
// (head.tlv_len bytes) lie in the request's body.
struct cloudbackup_add_req {
  cloudbackup::component_add_process_req_t head;
  const nrv_u8 *tlv;
};

// 0 when the body is longer than 232 bytes, exactly 233 + 69 x process_num + tlv_len long, and both
// names are legal; else DA_ERR_PARA after its log line. The body is only read.
int analyze_cloudbackup_add_req(const norvane_agent_req_hdr *req, cloudbackup_add_req *out);
// Only letters, digits and '_' up to a NUL within len bytes: 0, else 1.
int check_cloudbackup_service_name_legal(const char *name, size_t len);
// The parameter text "@#@key@@@value..." of the records in tlv (len bytes, value_len in host order; a
// record without a value adds nothing; a value is read within the list): 0, or DA_ERR_INNER_ERROR
// when it would pass 4,095 characters (text emptied). *secret tells whether a secret key's value is in
// the text; log lines show such a value as "*****".
int norvane_agent_add_cloudbackup_process_get_cmd(const nrv_u8 *tlv, nrv_u32 len, std::string *text, bool *secret);
