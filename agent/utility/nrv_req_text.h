// Fixed-width address texts of request bodies.
#pragma once

#include "utility/nrv_req.h"

// A new text of len bytes at pos, last byte 0 (free()). Null when refused.
char *analyze_vbs_ip(const norvane_agent_req_hdr *req, int pos, int len);
char *analyze_vbs_manager_ip(const norvane_agent_req_hdr *req, int pos, int len);
