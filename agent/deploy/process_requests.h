// Requests that stop, start and re-supervise the node's storage processes, ask for the ZooKeeper
// cluster's redundancy and carry the fault sentinel's controller notices. The work belongs to
// supervision; these handlers check the bodies, call it and write the answer. Request threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "disk/disk_owner.h"  // ardenel_notify_uvo_req_t
#include "utility/request_layouts.h"
#include "supervision/service_stop.h"  // norvane_server_req_t
#include "utility/nrv_req.h"

#define REMONITOR_OSD_REQ_LEN 320
#define ARDENEL_NOTIFY_REQ_LEN 72
// The script did not put the serial's OSD back under supervision.
#define DA_ERR_ESN_NOT_EXIST_IN_MONITOR_LIST 540158034

#pragma pack(push, 1)
struct RemonitorOsdReq {
  char esn[64];  // NUL within the 64 bytes
  char reserved[256];
};
static_assert(sizeof(RemonitorOsdReq) == REMONITOR_OSD_REQ_LEN, "re-monitor body");
static_assert(BodyLayoutSize(kRemonitorOsdBody, 0) == sizeof(RemonitorOsdReq) &&
              BodyFieldSize(kRemonitorOsdFields[0], 0) == sizeof(RemonitorOsdReq::esn) &&
              BodyFieldOffset(kRemonitorOsdBody, 1, 0) == offsetof(RemonitorOsdReq, reserved) &&
              BodyFieldSize(kRemonitorOsdFields[1], 0) == sizeof(RemonitorOsdReq::reserved));

#pragma pack(pop)

// The by-type body is the decoded record with the address in its long form (message version 42 on).
static_assert(BodyLayoutSize(kStopServerByTypeBody, 42) == sizeof(norvane_server_req_t) &&
              BodyFieldSize(kServerByTypeFields[0], 42) == sizeof(norvane_server_req_t::manager_ip) &&
              BodyFieldOffset(kStopServerByTypeBody, 1, 42) == offsetof(norvane_server_req_t, type) &&
              BodyFieldSize(kServerByTypeFields[1], 42) == sizeof(norvane_server_req_t::type) &&
              BodyFieldOffset(kStopServerByTypeBody, 2, 42) == offsetof(norvane_server_req_t, pool_id) &&
              BodyFieldSize(kServerByTypeFields[2], 42) == sizeof(norvane_server_req_t::pool_id) &&
              BodyFieldOffset(kStopServerByTypeBody, 3, 42) == offsetof(norvane_server_req_t, mode) &&
              BodyFieldSize(kServerByTypeFields[3], 42) == sizeof(norvane_server_req_t::mode) &&
              BodyFieldOffset(kStopServerByTypeBody, 4, 42) == offsetof(norvane_server_req_t, action) &&
              BodyFieldSize(kServerByTypeFields[4], 42) == sizeof(norvane_server_req_t::action) &&
              BodyFieldOffset(kStopServerByTypeBody, 5, 42) == offsetof(norvane_server_req_t, reserverd) &&
              BodyFieldSize(kServerByTypeFields[5], 42) == sizeof(norvane_server_req_t::reserverd));
static_assert(BodyLayoutSize(kStopServerBody, 0) == 1, "one letter");

// The controller-fault take-over and its recovery. Each takes the notice as received; its result is
// the answer's status. Registered by the owner of fault handling; while a slot is empty the notice is
// answered 1 and logged, never taken as done.
struct fault_notice_ops {
  int (*fault_handle)(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) = nullptr;
  int (*fault_recover_notify)(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) = nullptr;
};
void set_fault_notice_ops(const fault_notice_ops &ops);

// 0x13 / tool 0x508: one-byte body, the letter of the kind. DA_ERR_PARA, DA_ERR_PROCESS_STOP.
int norvane_agent_stop_norvane_server(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x14 / tool 0x509: no body needed. DA_ERR_PROCESS_START.
int norvane_agent_start_norvane_server(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x559: address (16 or 64 bytes by version) and 42 bytes. DA_ERR_PARA, DA_ERR_INNER_ERROR, or the
// stop's own result.
int norvane_agent_stop_server_by_type(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x55A / tool 0x50F: as the stop; every start failure is DA_ERR_PROCESS_START.
int norvane_agent_start_server_by_type(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Tool 0x51F: body = disk serial text. DA_ERR_PARA (no body, shell character), DA_FAIL (script).
int norvane_agent_add_osd_to_monitor(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0xB2F: RemonitorOsdReq. DA_FAIL (body, reload), DA_ERR_ESN_NOT_EXIST_IN_MONITOR_LIST.
int RemonitorOsdInstance(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0 with *out pointing into the body; 1 for a wrong length, an unterminated or refused serial.
int CheckndAdRemonitorOsd(const norvane_agent_req_hdr *req, RemonitorOsdReq **out);
// "add_monitor_by_esn <esn>": 0, DA_FAIL (command not built), DA_ERR_ESN_NOT_EXIST_IN_MONITOR_LIST.
int RemonitorAgentMonitorCfgByEsn(const char *esn);
// 0xB29 (row version 42): empty body; answer one signed byte, the script's redundancy number.
int queryZkClusterFault(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Tool 0x526: ardenel_notify_uvo_req_t. DA_ERR_PARA, or the fault operation's result.
int ardenel_notify_uvo(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int notify_fault_handle(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
