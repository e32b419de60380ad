// The request bodies of the fault handling: the sentinel's notice (tool 0x526) and command 0xFB1. Each
// is copied out of the frame (no alignment is assumed) and its address field checked.
#pragma once

#include <stdint.h>

#include <string>

#include "disk/disk_owner.h"  // ardenel_notify_uvo_req_t
#include "fault/fault_handle.h"

// An address field of 64 bytes: its text, or false when no zero byte ends it inside the field.
bool fault_address_of(const char *field, std::string *out);
// At least 72 bytes (more is ignored): 0 with *notice and *ip, or DA_ERR_PARA.
int fault_notice_decode(const uint8_t *value, uint32_t length, ardenel_notify_uvo_req_t *notice, std::string *ip);
// At least 68 bytes (more is ignored): 0 with *op and *ip, or DA_ERR_PARA.
int fault_op_req_decode(const uint8_t *value, uint32_t length, fault_op_req_t *op, std::string *ip);
