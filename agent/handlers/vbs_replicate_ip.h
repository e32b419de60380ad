// 0xa9: the VBS replication address and port. The address must be configured on this node; the new
// values go into section "NRV_MID_VBS" of the VBS configuration file, every VBS is restarted to take
// them and the file is copied to the backup medium. A failed restart or copy writes the old values back.
// Runs on the synchronous request thread; keeps no state.
#pragma once

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

// Minimum body length: both addresses (the version's IP width each), the port and 16 unread bytes.
inline constexpr unsigned VBS_REPLICATE_IP_TAIL_LEN = 18;
static_assert(BodyLayoutSize(kVbsReplicateIpBody, 0) == 2 * BodyAddressLen(0) + VBS_REPLICATE_IP_TAIL_LEN &&
              BodyLayoutSize(kVbsReplicateIpBody, 42) == 2 * BodyAddressLen(42) + VBS_REPLICATE_IP_TAIL_LEN &&
              BodyFieldOffset(kVbsReplicateIpBody, 1, 42) == BodyAddressLen(42) &&
              BodyFieldOffset(kVbsReplicateIpBody, 2, 42) == 2 * BodyAddressLen(42));

// 0 when the body is acceptable; else 1 with rsp->status DA_ERR_PARA.
int CheckSetVbsIpInputPara(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Writes "vbs_mirror_dup_ip" then "vbs_mirror_dup_port": 0, or DA_ERR_WRITE_NORVANE_FILE (an IP
// written before a failed port write stays written).
int add_config_to_vbs_cfg_file(const char *file, const char *ip, const char *port);
// norvane_agent_handle.sh restart_all_vbs <manager IP>: 0 when it succeeded, else 1.
int restart_vbs(const char *manager_ip);
// Restart and backup copy; on failure the old values are written back (and only when that fails is
// the restart run once more). Sets rsp->status; 0 on success, 1 on failure.
int restartVbsBySetReplicationIp(norvane_agent_rsp_hdr *rsp, const char *manager_ip, const char *file,
                                 const char *old_ip, const char *old_port);
// The handler: rsp->status 0 (also for an unchanged address, nothing written), DA_ERR_PARA,
// DA_ERR_IP_NOT_EXIST_IN_SERVER, DA_ERR_READ_NORVANE_FILE, DA_ERR_WRITE_NORVANE_FILE or
// DA_ERR_RESTART_VBS_FAILED; never a body. Returns 0 or 1 (not used by the dispatcher).
int set_vbs_replicate_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
