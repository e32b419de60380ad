// Commands that look at or steer the agent itself: its health, the node's installed version, the
// upgrade notice that makes the report service send process versions, and the NIC protocol-error test
// switch of the device monitor.
#pragma once

#include <stdint.h>

#include "utility/request_layouts.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;

// The report service's version reports (agent/report sits beside this folder); the program
// registers them at start. Unset, the upgrade notice fails with a log line.
struct agent_status_hooks {
  int (*report_all_process_version_info)() = nullptr;  // 0, else the report's code
  void (*set_immediately_report_flag)() = nullptr;
};
extern agent_status_hooks g_agent_status_hooks;

// Non-zero while the device monitor's NIC link-error check takes its counters from its test source.
// Written by the request thread, read by the device monitor: accessed as an atomic word.
extern int g_proto_err_test_switch;

// Synchronous handlers; the status goes into p_rsp.
int norvane_agent_query_agent_status(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0x42, 0x44, 0x50c
// Body: the version text with its NUL (at most 64 bytes).
int norvane_agent_get_node_version(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0x9
// Bodies of exactly one 4-byte number each, in host byte order.
int ReportVersionInfo(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);               // 0x527
int norvane_agent_set_proto_err_test_switch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0x528
static_assert(BodyLayoutSize(kUpgradeNotifyBody, 0) == sizeof(uint32_t) &&
              BodyLayoutSize(kProtoErrTestBody, 0) == sizeof(int32_t));
