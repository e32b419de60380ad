// Small checks and fixes shared by the v1 body readers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/nrv_req.h"

namespace v1_body {

// Puts a NUL into the last byte of a fixed character field.
template <size_t N>
inline void end_text(char (&field)[N]) {
  field[N - 1] = '\0';
}

// A request with a body and a running offset to read it at.
inline bool has_body(const norvane_agent_req_hdr *req, const uint32_t *offset) {
  return req != nullptr && req->value != nullptr && offset != nullptr;
}

}  // namespace v1_body
