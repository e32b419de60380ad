// The InfiniBand status queries: the node's IB ports, the fabric's switches with their port counters
// and retransmission rates, and the fabric errors, each read from one product script's answer
// (ib_answers.h) and answered as packed records (ib_records.h). Synchronous; each blocks its request
// thread while the scripts run (240 s each at most).
#pragma once

#include <stddef.h>

#include "handlers/ib_answers.h"
#include "utility/request_layouts.h"
#include "utility/oru_shell.h"
#include "utility/nrv_req.h"

// The device monitor's part of the node-port query, registered by the program (agent/devmon links
// this folder). Unset: the query answers DA_ERR_INNER_ERROR.
struct ib_query_hooks {
  // Refreshes the IB fields of the device list (changed flag out); 0, or -1 (logged, not fatal).
  int (*load_ib_dev_info)(int *changed) = nullptr;
  // The device of that name, read under the device list's lock.
  ib_dev_lookup find_ib_dev = nullptr;
};
extern ib_query_hooks g_ib_query_hooks;

// 0x350's body: the switch GUID, 19 characters; a longer body is taken.
int norvane_agent_ib_query_sw_port(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);          // 0x350
int norvane_agent_query_sw_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);             // 0x353
int norvane_agent_ib_query_sw_retrans_rate(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);  // 0x837
int norvane_agent_query_ibnet_status(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);        // 0x352
int norvane_agent_query_node_ibport_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);    // 0x824
int norvane_agent_query_ibport_status(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);       // 0x351
int norvane_agent_query_all_ibport_status(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);   // 0x354

// The script runs: the script's status (0 on success), -1 when the command line cannot be formatted.
// guid may be empty (every switch); it reaches the script as one argument.
int exec_shell_4_sw_info(const char *guid, shell_rsp *rsp);
int exec_shell_for_port_stat(const char *guid, const char *range, shell_rsp *rsp);
int exec_shell_4_sw_restrans_rate(char *value, size_t size);
// One script run for ports first..last of the switch, parsed into count records: 0 or 1.
int fatch_few_sw_port_stat(const char *guid, int first, int last, port_stat *records, int count);
// Saves the IB logs ("ib_log_backup", 50 s); its failure is only logged. 0, -1 when the command cannot
// be formatted.
int BackUpIbLog();
