// The program's tables: the dispatch tables (each a constexpr array in its own table_*.cpp, where a
// repeated {service version, code, structure version} does not compile), the command traits and the
// start-up steps. The one place that names every subsystem's handlers.
#pragma once

#include <stddef.h>

#include "core/agent_cmd_traits.h"
#include "core/agent_dispatch.h"
#include "core/agent_start.h"

// The start-up step tables (start_tables.cpp) and their runs.
inline constexpr size_t UVO_MODULE_STEP_NUM = 19;
inline constexpr size_t UVO_SERVICE_STEP_NUM = 35;
extern const UVO_MODULE_FUNC_S g_uvoModInitArray[UVO_MODULE_STEP_NUM];
extern const UVO_MODULE_FUNC_S g_uvoServiceInitArray[UVO_SERVICE_STEP_NUM];
int InitUvoModuleFuncArray();
int InitUvoServiceFuncArray();

namespace nrv_program {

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

// The command traits rows (table_cmd_traits.cpp) and their count in *rows.
const nrv_cmd_traits *cmd_traits(size_t *rows);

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

template <size_t N>
constexpr bool has_duplicate_traits(const nrv_cmd_traits (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (rows[i].code == rows[j].code) return true;
    }
  }
  return false;
}

}  // namespace nrv_program
