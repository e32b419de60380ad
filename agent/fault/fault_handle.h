// Peer-controller fault handling on dual-controller enclosures: the surviving controller takes the
// failed controller's disks and OSDs over on the fault sentinel's notice, gives them back on command
// 0xFB1, and the returning controller takes its own again. Progress is kept as four statuses in the
// cluster information file (0 idle, 20 to 80 under way, 100 done), which survive a restart.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

enum {
  FAULT_TYPE_NODE = 1,
  FAULT_TYPE_NET = 2,
  FAULT_TYPE_NET_SUBHEALTH = 3,
  FAULT_TYPE_RECOVER = 4,
};

#define FAULT_NOTICE_CLEARED 4
#define DA_ERR_NO_HAVE_POOL_INFO 543013

#pragma pack(push, 1)
// Body of 0xFB1: op_type 0 query, 1 recovery of this controller, 2 recovery of the peer.
typedef struct {
  char ip[64];
  uint32_t op_type;
} fault_op_req_t;
#pragma pack(pop)
static_assert(sizeof(fault_op_req_t) == 68, "fault recover request");
static_assert(BodyLayoutSize(kFaultOpBody, 0) == sizeof(fault_op_req_t) &&
              BodyFieldSize(kFaultOpFields[0], 0) == sizeof(fault_op_req_t::ip) &&
              BodyFieldOffset(kFaultOpBody, 1, 0) == offsetof(fault_op_req_t, op_type) &&
              BodyFieldSize(kFaultOpFields[1], 0) == sizeof(fault_op_req_t::op_type));

// The key of a fault type; "" for any other type.
const char *get_fault_status_name(int fault_type);
// Writes the status to the file, then to memory. 0, or 1 when the write failed (memory unchanged).
int tavirn_set_progress(int fault_type, int status);
bool is_fault_handle_running();
bool is_fault_handle_finished();
bool is_recover_running();
// Asks tavirn_handle.sh whether this node is the opposite controller of (query_type 0) or the
// controller at (1) the address; the answer text into out. 0, 1 on a script failure, 0x3000003 for
// an address that is not one argument-safe text.
int is_fault_or_opposite_server(const char *ip, int query_type, char *out, int out_size);
// The sentinel's notice (ardenel_notify_uvo_req_t): take-over on fault types 1 and 2. The code.
int fault_handle(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// The fault-cleared notice: passed on to the management service unless a recovery runs.
int fault_recover_notify(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int fault_recover_process(const char *ip);
int opposite_fault_recover_process(const char *ip);
int opposite_fault_recover_process_handle_osd();
// Command 0xFB1.
int norvane_agent_fault_recover_or_query(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Registers this controller with the sentinel (own_side 1; other sides do nothing). 0 or 1.
int regist_fault_to_ardenel(int own_side);
