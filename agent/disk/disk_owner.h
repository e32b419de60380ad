// Disk ownership in two-node enclosures: which front-panel slots and SAS expanders this node claims
// through the board driver (/dev/damctl), the disk-owner service of second-series failover boards,
// the tool command "set_disk_owner" and the expander start-up service.
//
// Threads: the owner check keeps no state; the disk-owner thread and the tool command may run it at
// the same time (the driver gets both requests).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "disk/damctl_types.h"
#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define DISK_OWNER_SLOT_LIMIT 20  // front-panel slots 0 to 19
#define EXPANDER_INFO_MAX 4

// Node fault status as the management service reports it.
enum {
  TAVIRN_CTRL_NORMAL = 0,
  TAVIRN_CTRL_TAKE_OVER = 1,
  TAVIRN_CTRL_TAKEN_OVER = 2,
  TAVIRN_CTRL_TAKE_OVER_ING = 3,
  TAVIRN_CTRL_TAKEN_OVER_ING = 4,
  TAVIRN_CTRL_TAKE_OVER_RECOVER_ING = 5,
  TAVIRN_CTRL_TAKEN_OVER_RECOVER_ING = 6,
};

struct expander_info_t {
  unsigned int expander_id[EXPANDER_INFO_MAX];
  int expander_count;
};

#pragma pack(push, 1)
struct ardenel_notify_uvo_req_t {
  char ip[64];  // the node's cluster IP
  int32_t ctrl_id;
  uint32_t fault_type;
};
#pragma pack(pop)
static_assert(sizeof(ardenel_notify_uvo_req_t) == 72, "fault status request");
static_assert(BodyLayoutSize(kArdenelNotifyBody, 0) == sizeof(ardenel_notify_uvo_req_t) &&
              BodyFieldSize(kArdenelNotifyFields[0], 0) == sizeof(ardenel_notify_uvo_req_t::ip) &&
              BodyFieldOffset(kArdenelNotifyBody, 1, 0) == offsetof(ardenel_notify_uvo_req_t, ctrl_id) &&
              BodyFieldSize(kArdenelNotifyFields[1], 0) == sizeof(ardenel_notify_uvo_req_t::ctrl_id) &&
              BodyFieldOffset(kArdenelNotifyBody, 2, 0) == offsetof(ardenel_notify_uvo_req_t, fault_type) &&
              BodyFieldSize(kArdenelNotifyFields[2], 0) == sizeof(ardenel_notify_uvo_req_t::fault_type));

// Slot lists: append begin, begin + 2, ... below 20 after the record's entries. 0, or 1 past 120.
int GetDiskNumberWithIndex(glesk_disk_ops_info *diskInfo, unsigned begin_index);
int GetEvenNumberDisk(glesk_disk_ops_info *info);
int GetOddNumberDisk(glesk_disk_ops_info *info);
int GetAllNumberDisk(glesk_disk_ops_info *info);
int GetOwnerDisk(glesk_disk_ops_info *info);  // the local node's parity
// The slots the table gives the local node for that fault status.
void GetOwnerDiskInfoForGlesk(int serverType, glesk_disk_ops_info *expInfo);
// Assigns those slots: 0, or 1 when there is none or the driver can't be opened.
int ProcessGleskDiskAttributing(int nodeStatus);

// One front-panel slot / expander operation (type: the operation code). 0, or 1 when the device can't
// be opened (expander: also for 9 ids or more); a failed ioctl is only logged.
int FrontPanelSlothandle(int type, glesk_disk_ops_info *diskInfo);
int expander_handle(int type, const unsigned int *expnode_id, int count);
// The expander ids of this server (type 1) or the opposite one (0) from tavirn_handle.sh. 0, or 1 when
// the script fails, the list is empty or it holds more ids than four.
int GetExpanderInfo(int serverType, expander_info_t *expInfo);

// The owner check: claims each own slot in which no HDD is seen.
void SetDiskOwnerAsDefault();
// Service step "DiskOwnerSet": starts the disk-owner thread on baseboard 4, else does nothing. 0, or 1
// when the thread can't be started.
int StartDiskCheckAndSetOwnerService();
// Stops the thread (tests; the agent keeps it to its end).
void StopDiskCheckAndSetOwnerService();
// Tool command 0x530 "set_disk_owner": the owner check on baseboards 1 and 4 (status 0), else status 1.
int ProcessSetDiskOwnerReq(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// The node's fault status from the management service (0x3007). 0, or 1 / the relay's result.
int get_fault_status_from_uvi(int *status);
// The expander start-up service of dual-controller boards; the argument is ignored. Returns null.
void *add_expander_service(char *arg);
// Whether fault handling has finished (registered by the fault handling; unset: not finished).
extern bool (*g_is_fault_handle_finished)();
