// The shared records of the versioned deployment bodies: MDC entry lists and OSD entry lists, read
// at a running offset of a packed little-endian body and copied out. A reader tests the bytes left
// after the offset (unsigned) before touching one, puts NUL ends into its copy only, and leaves no
// buffer behind when it refuses. Buffers handed out are freed by the caller with UVO_MEM_FREE.
#pragma once

#include <stdint.h>

#include "config/oru_runtime_cfg.h"
#include "handlers/deploy_records.h"
#include "utility/nrv_req.h"

#define MDC_INFO_LIST_MAX 96
#define OSD_INFO_LIST_MAX 49152

// len bytes of 260-byte (old and wide classes) or 644-byte (list class) MDC entries at pos.
mdc_info_v51_from_v1 *analyze_mdc_info_v51_from_v1(const norvane_agent_req_hdr *req, uint32_t pos, uint16_t len);
mdc_info_v52_from_v1 *analyze_mdc_info_v52_from_v1(const norvane_agent_req_hdr *req, uint32_t pos, uint16_t len);

// len bytes of OSD entries at pos, 160, 352 or 1,122 bytes wide by the request's version class, as
// osd_info_v52 records. Null when refused.
osd_info_v52 *analyze_osd_info_v52_from_v1(const norvane_agent_req_hdr *req, uint32_t pos, uint32_t len);

// The NUL-ending pass over n records; an address count above the 8 slots is cut to 8.
void osd_info_string_ending_v52(osd_info_v52 *list, uint32_t n);

// Width of one OSD entry on the wire for a message version (1,122, 352 or 160).
uint32_t osd_info_wire_width_v1(uint8_t version);
// Width of one MDC entry in a versioned body (644 in the list class, else 260).
uint32_t mdc_info_wire_width_v1(uint8_t version);
