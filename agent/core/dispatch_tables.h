// The dispatch tables' storage (internal to the core). Each table is a constexpr array in its own
// table_*.cpp; a repeated {service version, code, structure version} does not compile.
#pragma once

#include <stddef.h>

#include "core/agent_dispatch.h"

namespace nrv_core {

inline constexpr size_t kOpFuncRows = 269;
inline constexpr size_t kOpToolApiFuncRows = 35;
inline constexpr size_t kComponentOpFuncRows = 5;
inline constexpr size_t kNeedHeaderOpFuncRows = 1;
inline constexpr size_t kAsyncOpFuncRows = 82;

extern const norvane_agent_op_func kOpFunc[kOpFuncRows];
extern const norvane_agent_op_func kOpToolApiFunc[kOpToolApiFuncRows];
extern const norvane_service_op_func kComponentOpFunc[kComponentOpFuncRows];
extern const norvane_agent_needheader_op_func kNeedHeaderOpFunc[kNeedHeaderOpFuncRows];
extern const norvane_agent_async_op_func kAsyncOpFunc[kAsyncOpFuncRows];

// True when two rows share service version, code and structure version.
template <typename Row, size_t N>
constexpr bool has_duplicate_rows(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (rows[i].service_version == rows[j].service_version && rows[i].type == rows[j].type &&
          rows[i].version == rows[j].version) {
        return true;
      }
    }
  }
  return false;
}

template <size_t N>
constexpr bool has_duplicate_codes(const norvane_service_op_func (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (rows[i].type == rows[j].type && rows[i].version == rows[j].version) return true;
    }
  }
  return false;
}

}  // namespace nrv_core
