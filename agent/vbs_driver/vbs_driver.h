// Service drivers of the block clients: installing, updating and removing a component's driver (its
// driver configuration file, the recorded driver paths and the notice to every VBS of the manager),
// and changing the driver's settings in place with a signal to the VBS that reads them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "client_pool/vbs_info.h"
#include "utility/request_layouts.h"
#include "utility/nrv_req.h"
#include "utility/oru_util.h"

#define DRIVER_OP_INSTALL 1
#define DRIVER_OP_UNINSTALL 2
#define DRIVER_OP_UPDATE 3

#define SPLITTER_OP_ADD 1
#define SPLITTER_OP_DELETE 2

#define SPLITTER_KEY_HEAD_LEN 64

#define DRIVER_ERR_VBS_REFUSED 501072     // the VBSs did not all take the driver
#define DRIVER_ERR_WRITE_VBS_CFG 501071   // driver paths not recorded

#pragma pack(push, 1)
// Sent to the VBSs as received (host byte order).
struct update_driver_info {
  uint16_t op_type;
  char driver_key[64];
  char drivers_path[256];
  char driver_cfg_key[64];
  char drivers_cfg_path[256];
  uint8_t reserved[128];
};
static_assert(sizeof(update_driver_info) == 770, "driver information is 770 bytes");

struct update_driver_header_v51 {
  char manager_ip[64];
  char component_name[32];
  update_driver_info driver_infos;
};
static_assert(sizeof(update_driver_header_v51) == 866, "update-driver head is 866 bytes");
// The tool's notice (0x521) is this head with the address at its message version's width: at the long
// form the two coincide field by field.
static_assert(BodyLayoutSize(kDriverNoticeBody, 42) == sizeof(update_driver_header_v51) &&
              BodyFieldSize(kDriverNoticeFields[0], 42) == sizeof(update_driver_header_v51::manager_ip) &&
              BodyFieldOffset(kDriverNoticeBody, 1, 42) == offsetof(update_driver_header_v51, component_name) &&
              BodyFieldSize(kDriverNoticeFields[1], 42) == sizeof(update_driver_header_v51::component_name));
constexpr size_t kDriverInfoAt = offsetof(update_driver_header_v51, driver_infos);
static_assert(BodyFieldOffset(kDriverNoticeBody, 2, 42) == kDriverInfoAt + offsetof(update_driver_info, op_type) &&
              BodyFieldSize(kDriverNoticeFields[2], 0) == sizeof(update_driver_info::op_type) &&
              BodyFieldOffset(kDriverNoticeBody, 3, 42) == kDriverInfoAt + offsetof(update_driver_info, driver_key) &&
              BodyFieldSize(kDriverNoticeFields[3], 0) == sizeof(update_driver_info::driver_key) &&
              BodyFieldOffset(kDriverNoticeBody, 4, 42) == kDriverInfoAt + offsetof(update_driver_info, drivers_path) &&
              BodyFieldSize(kDriverNoticeFields[4], 0) == sizeof(update_driver_info::drivers_path) &&
              BodyFieldOffset(kDriverNoticeBody, 5, 42) ==
                  kDriverInfoAt + offsetof(update_driver_info, driver_cfg_key) &&
              BodyFieldSize(kDriverNoticeFields[5], 0) == sizeof(update_driver_info::driver_cfg_key) &&
              BodyFieldOffset(kDriverNoticeBody, 6, 42) ==
                  kDriverInfoAt + offsetof(update_driver_info, drivers_cfg_path) &&
              BodyFieldSize(kDriverNoticeFields[6], 0) == sizeof(update_driver_info::drivers_cfg_path) &&
              BodyFieldOffset(kDriverNoticeBody, 7, 42) == kDriverInfoAt + offsetof(update_driver_info, reserved) &&
              BodyFieldSize(kDriverNoticeFields[7], 0) == sizeof(update_driver_info::reserved));

// Behind the manager IP field of a splitter change; parameter records and key heads follow.
struct splitter_cfg_change_req {
  int32_t op_code;
  uint16_t poolid;
  char component_name[32];
  uint16_t key_head_num;
  uint16_t parameter_len;
};
static_assert(sizeof(splitter_cfg_change_req) == 42, "splitter change head is 42 bytes");
#pragma pack(pop)

struct notify_vbs_update_driver_req_v51 {
  update_driver_header_v51 notify_header;
  uint16_t splitter_parameter_len;
  parameter *splitter_parameter;  // splitter_parameter_len bytes of checked records
};

// A splitter change as read from its body (pointers into the request).
struct splitter_cfg_change {
  char manager_ip[64];
  splitter_cfg_change_req head;
  const uint8_t *parameter;  // head.parameter_len bytes
  const char *key_heads;     // head.key_head_num heads of SPLITTER_KEY_HEAD_LEN bytes
};

// Handlers of 0xf44, 0xf59 and tool 0x521: 0 success, 1 failure with the reason in rsp status.
int norvane_agent_install_update_driver(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_change_splitter_cfg(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_notify_vbs_update_driver(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// The parsed update-driver request, or null (short body, illegal component name, no sound parameter
// list). Free with free_update_driver_parameter.
notify_vbs_update_driver_req_v51 *analyze_vbs_update_driver(const norvane_agent_req_hdr *req);
void free_update_driver_parameter(notify_vbs_update_driver_req_v51 *parsed);
// The tool's notice body (no parameter list): 0 with the manager IP and the terminated driver
// information; 1 for a short body or an illegal component name.
int analyze_vbs_driver_notice(const norvane_agent_req_hdr *req, char manager_ip[64], update_driver_info *info);
// A splitter change body of exactly its length with a legal component name: 0, else
// DA_ERR_ANALYZE_REQ_HDR. out points into the request.
int analyze_splitter_cfg_change(const norvane_agent_req_hdr *req, splitter_cfg_change *out);
// The parameter record at *off of len bytes: 0 with the key (48 bytes, terminated), the value (up to
// its first NUL) and *off moved past it; DA_ERR_PARA when fewer than 50 bytes are left, the value is
// empty (length 0) or runs past len.
int next_splitter_record(const uint8_t *params, uint16_t len, uint32_t *off, char (&key)[PARAMETER_KEY_LEN],
                         std::string *value);

// Sends the driver information to every VBS of the manager in turn, stopping at one not running
// (500022), a failed send or a refusal (its code in rsp status). 0 when every VBS took it or the
// manager has none; 1 otherwise.
int notify_vbs_update_driver(const update_driver_info *driver_infos, const char *manager_ip,
                             norvane_agent_rsp_hdr *rsp, int req_type);
// One VBS: its return code in rsp status, 0; 1 when not exchanged (500001 for request type 0).
int make_update_message_to_vbs(const update_driver_info *driver_infos, const vbs_info_t *vbs_info,
                               const char *manager_ip, norvane_agent_rsp_hdr *rsp, int req_type);

// Recreates the component's driver file from the request's records (install, update) or removes it
// and drops the component from the deployed driver list (uninstall). 0, 1 or DA_ERR_PARA.
int write_splitter_config_file_driver(const notify_vbs_update_driver_req_v51 *parsed);
// Records the driver paths in the service-driver file and has the handle script put them into the VBS
// configuration file. 0 or 1.
int change_vbs_config_file_driver(const update_driver_info *driver_infos, const char *manager_ip);

// The change's keys written (add) or deleted (delete) in the driver file; an add first clears the
// listed key heads. 0, 1 (refused or not written) or DA_ERR_PARA (records out of their length).
int change_splitter_cfg(const splitter_cfg_change *req);
int clear_splitter_cfg(uint16_t key_head_num, const char *key_heads, const char *section, const char *file);
int delete_keyline_in_config(const char *file, const char *key, const char *section);
// Signals the manager's VBS of the pool to reread its driver settings. 0 or 1.
int dynamic_notify_vbs_by_signal(const char *manager_ip, uint16_t pool_id);

// The driver file of a component and its section; "" when the name cannot form them.
std::string splitter_driver_file(const char *component_name);
std::string splitter_driver_section(const char *component_name);
