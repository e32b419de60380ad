// The rows of the agent settings: one row per setting, read by one shared reader (not part of the
// folder's public face).
//
// A plain row names the key, its file, the member of agent_sys_val it fills, how its text is parsed,
// its range and default, whether a missing or unusable value fails the load, whether the value is a
// secret, and the log lines of each outcome. A reader with logic of its own (one that rewrites a file
// or derives a value) is a function row instead.
#pragma once

#include <climits>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "config/oru_sys_val.h"
#include "settings_files.h"
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"

namespace oru_conf {

// The member a row fills: an int, an unsigned or a text array of agent_sys_val.
struct SysValField {
  int agent_sys_val::*num = nullptr;
  nrv_u32 agent_sys_val::*unum = nullptr;
  char *(*text)(agent_sys_val &) = nullptr;
  size_t text_len = 0;
};

constexpr SysValField num_field(int agent_sys_val::*m) { return {m, nullptr, nullptr, 0}; }
constexpr SysValField unum_field(nrv_u32 agent_sys_val::*m) { return {nullptr, m, nullptr, 0}; }

template <auto M>
char *text_member(agent_sys_val &r) {
  return r.*M;
}
template <auto M>
constexpr SysValField text_field() {
  using Array = std::remove_reference_t<decltype(std::declval<agent_sys_val &>().*M)>;
  return {nullptr, nullptr, &text_member<M>, std::extent_v<Array>};
}

enum class SysValParse {
  kDecimal,         // a whole decimal number (else its leading digits, with a warning), then the range
  kQuotedDecimal,   // double quotes at both ends removed, then as kDecimal
  kIpFamily,        // holds "ipv4": 0; else holds "ipv6": 1; else unusable
  kPresence,        // the value is not used: a present key stores 1
  kText,            // copied whole; a text longer than the member is unusable
  kTextCut,         // copied, cut to the member's length
  kQuotedTextCut,   // double quotes at both ends removed, then as kTextCut
};

// What a log line's format takes, in order.
enum class SysValArgs {
  kNone,
  kPath,            // the file's path
  kPathDefault,     // the path, the default
  kKeyPathDefault,  // the key, the path, the default
  kNumber,          // the number read (or stored)
  kText,            // the text read (or stored)
  kPathText,        // the path, the text stored
};

struct SysValLine {
  int level = ORU_LOG_ERROR;
  const char *fmt = nullptr;  // null: no line
  SysValArgs args = SysValArgs::kNone;
};

struct SysValRow {
  const char *name = nullptr;          // label only
  int (*func)(void *para) = nullptr;   // a reader of its own; the columns below are then unused
  const char *reader = nullptr;        // the function its log lines name
  const char *file = nullptr;          // product path of the settings file
  const char *key = nullptr;
  SysValField field{};
  SysValParse parse = SysValParse::kDecimal;
  long long lo = LLONG_MIN;            // accepted range of a number, within what its member holds
  long long hi = LLONG_MAX;
  long long def = 0;                   // default of a number; a text's default is empty
  bool required = false;               // a missing key fails the load (else: the default)
  bool bad_fails = false;              // an unusable value fails the load (else: the default)
  bool secret = false;                 // the value never reaches a log line
  bool repairs = false;                // a value outside the range becomes the default, with a warning,
                                       // in a required row too
  bool done_on_default = false;        // the done line is written for a default too
  SysValLine missing{};
  SysValLine bad{};
  SysValLine done{};
};

// Reads one plain row into rec, taking the file through files. 0, or 1 when the row fails the load.
// info_line (a load of all the settings): the row's info lines become items of that one line instead of
// a line each; the load makes it the thread's pending fold, so that a failing row's warning or error
// comes after the rows read before it.
[[nodiscard]] int read_sys_val_row(const SysValRow &row, agent_sys_val &rec, SettingsFiles &files,
                                   OruLogFold *info_line = nullptr);

// The rows in load order (sys_val_table.cpp), and the settings of two function rows that log a
// summary line after them.
extern const SysValRow g_sys_val_rows[];
extern const size_t g_sys_val_row_count;
extern const SysValRow g_slow_disk_rows[];
extern const size_t g_slow_disk_row_count;
extern const SysValRow g_write_cache_rows[];
extern const size_t g_write_cache_row_count;

}  // namespace oru_conf
