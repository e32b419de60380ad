// The VBS command map and the preparation of a management request for a storage process: code
// mapping, minimum lengths, removal of the leading fields only the agent reads, the room for the
// 98-byte head and the conversion of the listed body fields to host order. Constant tables; any thread.
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

struct cmd_table {
  uint32_t cmd_vrm;  // agent command code
  uint32_t cmd_vbs;  // VBS command code
  uint32_t size;     // minimum message length, head included
};

struct order_conversion {
  uint32_t cmd_type;  // agent command code
  uint32_t offset;    // from the start of the message, head included
  uint32_t type;      // 0: 16-bit field, 1: 32-bit field
};

#define VBS_CMD_MAP_ROWS 98
#define VBS_ORDER_ROWS 51

extern const cmd_table g_cmdmaptable[VBS_CMD_MAP_ROWS];
extern const order_conversion g_op_tran[VBS_ORDER_ROWS];

// VBS code of an agent code, 0 for none (0x51 and 0x29A00528 are fixed before the table).
uint32_t get_cmd(uint32_t code);
// Minimum length of an agent code, 0 for none.
uint32_t get_len(uint32_t code);
// 0 when the body is long enough for its code; -1 otherwise or for a null request.
int check_req_value(const norvane_agent_req_hdr *req);
// Drops the first ip_len body bytes (a body no longer than the field, or of 163,850 bytes and more,
// is dropped whole and the request goes on head-only). 0; -1 on allocation failure or null.
int op_request_del_manger_ip(norvane_agent_req_hdr *req, uint32_t ip_len);
// The same for a leading 4-byte command code.
int op_request_del_cmd_code(norvane_agent_req_hdr *req);
// Puts 98 zeroed head bytes in front of the body and converts its listed fields. 0 / -1.
int op_alloc_head_and_byte_order(norvane_agent_req_hdr *req);
// Converts the fields listed for code in place; a field past total_length stops with -1 (earlier
// fields stay converted). 0 / -1.
int byte_order_convert_n2h(uint8_t *buffer, uint32_t code, uint32_t total_length);
// Turns the field of width bytes at at (2: u16, otherwise u32) from network to host order in place;
// at need not be aligned.
void turn_field_to_host(uint8_t *at, uint32_t width);
