// Readers of the InfiniBand script answers (ib_stat_check.sh, network_command.sh): each turns one reply
// value into its packed answer record (ib_records.h). The value is outside input: every reader bounds
// its counts and fields and frees what it allocated on failure.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "handlers/ib_records.h"
#include "utility/nrv_req.h"

// The switch list "sw_num=N" then per switch "@@@sw_guid=..@@@sw_port_num=..@@@lid=..@@@sw_name=..":
// 0 with *out a new sw_info (free()) holding the switches read, 1 when the text does not follow the
// format (or names 129 switches or more), DA_ERR_MALLOC_FAIL.
int parse_sw_info(const char *value, size_t length, sw_info **out);
// The counters of count ports: the text up to its second '@' skipped, then per port the 14 fields of
// the port-counter table, each behind one '@'. 0 with the records filled, 1 on a format error,
// DA_ERR_PARA on a missing argument.
int parse_sw_port_stat(const char *value, size_t length, port_stat *records, int count);
// The retransmission rates: 0 with *out (free()) an ib_sw_retrans_rate answer of *out_len bytes, 1 on
// a format error or a count over 128, DA_ERR_MALLOC_FAIL.
int parse_sw_retrans_rate(const char *value, size_t length, uint8_t **out, uint32_t *out_len);

// The error code of a fabric diagnostic line (1 to 4, 0 for a line naming none of the known errors),
// logging a recognised one.
uint8_t get_temp_errors_desc(const char *line);

// The readers below fill the answer (status, length, body) and return its status; a failure leaves no
// body.
// Fabric error lines separated by '@': at most 32 recognised ones.
int pack_ibnet_errors(const char *value, norvane_agent_rsp_hdr *rsp);
// One port line (all 15 fields) into record, its local adapter GUID (at most 18 characters) into guid
// (19 bytes): 0, or DA_ERR_INNER_ERROR.
int scanf_port_info_query_all_ibport_status(const char *line, port_stat *record, char *guid);
// The node's port lines separated by '@': at most 128 ports, the GUID of the last line as node_guid.
int pack_ibport_status(const char *value, norvane_agent_rsp_hdr *rsp);
// The adapter count, "#" and each adapter's port count, then the '@'-preceded port lines: at most 16
// adapters; an adapter with no port is a block with num 0.
int pack_all_ibport_status(const char *value, norvane_agent_rsp_hdr *rsp);

// One storage port of the device list as the node-port query reads it.
struct ib_dev_port {
  char name[16];
  char ca_name[32];
  uint64_t node_guid;
  char lid[64];
  uint8_t storage_net_type;
  uint64_t port_guid;
  uint32_t port_no;
};
// Looks a device up by name: 0 with *out filled, else not found.
using ib_dev_lookup = int (*)(const char *name, ib_dev_port *out);
// The storage port names "netdev=NAME" separated by '@', each looked up: ports with a usable LID, at
// most 8 on at most 4 adapters (the rest logged), grouped by adapter in the order first seen.
// DA_ERR_RUN_SHELL for an item that does not scan, DA_ERR_IB_NIC_NOT_EXISTED when no port is usable.
int pack_node_ibport_info(const char *value, ib_dev_lookup lookup, norvane_agent_rsp_hdr *rsp);
