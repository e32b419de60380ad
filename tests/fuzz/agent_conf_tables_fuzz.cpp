// The agent's start-up tables read from its conf folder, on any text under a sandbox root of this
// process (the first byte picks the file; each is read line by line in a buffer of its own size, a longer
// line in pieces of that size, as the C library's fgets gives them):
// - norvane_agent_time_out.cfg: the table loads exactly when every non-blank line (leading white space
//   dropped) holds "=" after a key of at most 63 characters and no key comes twice; then each key reads
//   the decimal digits after its "=" and blanks (held to INT_MAX, none reading 0) and any other key
//   nothing, and after a refused load no key reads anything;
// - ssd_white_list.cfg: the list holds, in order, the "vendor::model" lines (comments and blank lines
//   left out) whose vendor of 1 to 15 characters and model of 1 to 31 fit their fields, at most 2,048,
//   and a list of none is a failed load;
// - command_map: every line "code@code@ack@meaning@type..." that the C library's sscanf reads whole
//   gives its code an entry (a later line replacing an earlier one's) with its texts ended in their
//   fields and only 16- or 32-bit offsets, and no other code has one.
#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "config/common_cmd_map.h"
#include "config/oru_time_out.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_shell.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The sandbox root of this process.
const std::string &Root() {
  static const std::string dir = FuzzMakeRoot("nrv_fuzz_conf_tables_", {"/opt/kelvane/agent/conf"});
  return dir;
}

// The lines as fgets reads them into a buffer of size bytes, each as the C string the reader sees.
std::vector<std::string> Lines(const std::string &text, size_t size) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t n = 0;
    while (pos + n < text.size() && n < size - 1) {
      if (text[pos + n++] == '\n') break;
    }
    std::string line = text.substr(pos, n);
    pos += n;
    line.resize(strnlen(line.c_str(), line.size()));
    out.push_back(line);
  }
  return out;
}

std::string LeftTrimmed(const std::string &s) {
  size_t i = s.find_first_not_of(" \t\n\r\v\f");
  return i == std::string::npos ? "" : s.substr(i);
}

void CheckTimeOut(const std::string &text) {
  FuzzWrite(Root() + "/opt/kelvane/agent/conf/norvane_agent_time_out.cfg", text);
  std::map<std::string, int> want;
  bool ok = false;
  for (const std::string &raw : Lines(text, 1024)) {
    const std::string line = LeftTrimmed(raw);
    if (line.empty()) continue;
    ok = true;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq >= TIME_OUT_KEY_LEN || want.count(line.substr(0, eq)) != 0) {
      ok = false;
      break;
    }
    size_t p = eq + 1;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    long long v = 0;
    while (p < line.size() && isdigit(static_cast<unsigned char>(line[p])) && v <= INT_MAX) {
      v = v * 10 + (line[p++] - '0');
    }
    want[line.substr(0, eq)] = v > INT_MAX ? INT_MAX : (int)v;
  }
  check((init_time_out_conf() == 0) == ok);
  int value = -7;
  if (!ok) {
    check(g_agt_time_out == nullptr);
    for (const std::string &raw : Lines(text, 1024)) {
      check(agent_time_out_get(LeftTrimmed(raw).c_str(), &value) != 0);
    }
    return;
  }
  check(g_agt_time_out->size == (int)want.size());
  for (const auto &[key, v] : want) check(agent_time_out_get(key.c_str(), &value) == 0 && value == v);
  check(agent_time_out_get("agent_no_such_time_out", &value) != 0 || want.count("agent_no_such_time_out") != 0);
}

void CheckWhiteList(const std::string &text) {
  FuzzWrite(Root() + "/opt/kelvane/agent/conf/ssd_white_list.cfg", text);
  std::vector<std::pair<std::string, std::string>> want;
  for (const std::string &raw : Lines(text, 128)) {
    const std::string line = LeftTrimmed(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= line.size() || line[colon + 1] != ':') continue;
    const std::string model = line.substr(colon + 2, line.find('\n', colon + 2) - (colon + 2));
    if (model.empty() || colon >= DISK_WHITE_LIST_VENDOR_LEN || model.size() >= DISK_WHITE_LIST_MODEL_LEN) continue;
    want.emplace_back(line.substr(0, colon), model);
    if (want.size() >= DISK_WHITE_LIST_MAX) break;
  }
  memset(&g_disk_white_list, 0x5A, sizeof(g_disk_white_list));
  check(init_disk_white_list_conf() == (want.empty() ? 1 : 0));  // an empty list is a failed load
  check(g_disk_white_list.disk_white_list_num == (int)want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const disk_white_list_info_t &e = g_disk_white_list.disk_white_list_info[i];
    check(want[i].first == e.vendor && want[i].second == e.model);
  }
}

void CheckCommandMap(const std::string &text) {
  FuzzWrite(Root() + "/opt/kelvane/agent/conf/command_map", text);
  std::map<int, unsigned> want;  // code -> the process code of its last line
  for (std::string line : Lines(text, 256)) {
    if (!line.empty() && line[0] == '#') continue;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\t')) line.pop_back();
    unsigned code = 0, pcode = 0, ack = 0;
    char meaning[64] = {}, type[32] = {};
    if (sscanf(line.c_str(), "%x@%x@%x@%63[^@]@%31[^@]", &code, &pcode, &ack, meaning, type) >= 5) {
      want[(int)code] = pcode;
    }
  }
  check(InitCommonCmd() == 0);
  check(GetCommonMap() != nullptr && GetCommonMap()->size == (int)want.size());
  for (const auto &[code, pcode] : want) {
    const common_code_entry_t *e = common_cmd_get_entry(code);
    check(e != nullptr && e->value.dist_cmd_code == pcode);
    check(memchr(e->value.code_meaning, '\0', sizeof(e->value.code_meaning)) != nullptr);
    check(memchr(e->value.dist_process_type, '\0', sizeof(e->value.dist_process_type)) != nullptr);
    list_head_t *pos = nullptr;
    list_for_each(pos, &e->value.offset_list) {
      const auto *item = list_entry(pos, common_offset_t, brother);
      check(item->type == INT_16_BIT || item->type == INT_32_BIT);
    }
  }
  // A code next to each one of the file's is one only when the file names it too.
  for (const auto &[code, pcode] : want) {
    const int other = code == INT_MAX ? code - 1 : code + 1;
    check((common_cmd_get_entry(other) != nullptr) == (want.count(other) != 0));
  }
}

}  // namespace

// The configuration files' script runs (the move procedure, the copy to the backup medium): never
// reached by these readers.
int shell_operate_for_mv_file_with_return(const char *, const char *) { __builtin_trap(); }
int DumpOruScriptDirPath(char *, size_t) { __builtin_trap(); }
std::string OruShellQuote(std::string_view) { __builtin_trap(); }
void shell_operate(const char *, shell_rsp *, int) { __builtin_trap(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Root();
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: CheckTimeOut(text); break;
    case 1: CheckWhiteList(text); break;
    default: CheckCommandMap(text); break;
  }
  return 0;
}
