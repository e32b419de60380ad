// The agent's ini profile files (the storage processes' configuration files, which the node's other
// programs write too) on any text. The input is a mode byte, the lengths of a section, a key and a value
// (a byte each), those three and the file's text. By mode:
// - the file read and set in place (write_profile_string_without_mv): a key read is found only in a
//   "[section]" at a line start, on a line of its own within that section, its value the rest of that
//   line after the first "=" (cut to the buffer, ended), else the default; after a write the writer
//   accepted, the key reads back as the value and every other key of the file as before (in a file whose
//   header lines are whole headers, for a key without white space around it); a refused write
//   (a key, value or section that could add lines or sections, or a file holding a NUL byte, whose rest
//   would be lost) leaves the file as it was;
// - the same edits on the text in a buffer of a capacity from the input (replace_profile_string and its
//   flat form without sections): an edit either fits and reads back so, or leaves the buffer as it was.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_root.h"
#include "config/oru_ini.h"
#include "utility/oru_dir.h"
#include "utility/oru_shell.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The folder of this process.
const std::string &Dir() {
  static const std::string dir = FuzzMakeRoot("nrv_fuzz_ini_", {}, false);
  return dir;
}

bool LineStart(const std::string &t, size_t i) { return i == 0 || t[i - 1] == '\n' || t[i - 1] == '\r'; }

// What the reader found must lie where the format puts it.
void CheckFound(const std::string &t, const std::string &section, int sec_s, int sec_e, int key_s, int value_s,
                int value_e) {
  check(0 < sec_s && sec_s <= sec_e && sec_e <= key_s && key_s < value_s && value_s <= value_e &&
        (size_t)value_e <= t.size());
  check(t[sec_s - 1] == '[' && LineStart(t, sec_s - 1) && t.compare(sec_s, section.size(), section) == 0);
  check(t[value_s - 1] == '=' && t.find_first_of("\r\n", value_s) >= (size_t)value_e);
  check(value_e == (int)t.size() || t[value_e] == '\n' || t[value_e] == '\r');
  // No other section begins between the header and the key's line.
  for (int i = sec_e; i < key_s; ++i) check(!(t[i] == '[' && LineStart(t, i) && i > sec_s));
}

std::string Get(const std::string &file, const std::string &section, const std::string &key) {
  std::vector<char> value(4097, '\x5A');
  const int rc = read_profile_string(section.c_str(), key.c_str(), value.data(), (int)value.size(), "<dflt>",
                                     file.c_str());
  check(rc == 0 || rc == 1 || rc == -1);
  // Refused arguments leave the value as it was.
  if (rc != -1) check(memchr(value.data(), '\0', value.size()) != nullptr);
  return rc == 0 ? std::string(value.data()) : rc == 1 ? "<absent:" + std::string(value.data()) + ">" : "<error>";
}

// The (section, key) pairs of the text as its lines name them: a few, for the reads before and after.
std::vector<std::pair<std::string, std::string>> Pairs(const std::string &t) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string section;
  size_t pos = 0;
  while (pos < t.size() && out.size() < 8) {
    size_t end = t.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = t.size();
    std::string line = t.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (section.empty() || eq == std::string::npos || eq == 0 || line[0] == ';') continue;
    std::string key = line.substr(0, eq);
    key.erase(0, key.find_first_not_of(" \t"));
    key.erase(key.find_last_not_of(" \t") + 1);
    if (!key.empty() && key.find('\0') == std::string::npos && section.find('\0') == std::string::npos) {
      out.emplace_back(section, key);
    }
  }
  return out;
}

// Every line that opens with "[" is a whole header: "]" on the same line and nothing but blanks after it.
// Otherwise, as the format has it, the reader looks for the "]" past the line end and goes on from there,
// over the headers between, and the writer's new first body line moves what follows "]" to a line of its
// own.
bool WholeHeaders(const std::string &t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '[' || !LineStart(t, i)) continue;
    const size_t close = t.find(']', i), end = std::min(t.find_first_of("\r\n", i), t.size());
    if (close == std::string::npos || close > end) return false;
    for (size_t k = close + 1; k < end; ++k) {
      if (t[k] != ' ' && t[k] != '\t') return false;
    }
  }
  return true;
}

// A key and value as the agent names them: the writer then must read back what it wrote.
bool Plain(const std::string &key) {
  auto white = [](char c) { return strchr(" \t\n\r\v\f", c) != nullptr; };
  return !key.empty() && !white(key.front()) && !white(key.back());
}

void CheckFile(const std::string &section, const std::string &key, const std::string &value, const std::string &text) {
  const std::string file = Dir() + "/conf.cfg";
  FuzzWrite(file, text);
  int sec_s, sec_e, key_s, key_e, value_s, value_e;
  const std::string t = text.substr(0, strnlen(text.c_str(), text.size()));
  const int found = parse_file(section.c_str(), key.c_str(), t.c_str(), &sec_s, &sec_e, &key_s, &key_e, &value_s,
                               &value_e);
  const std::string got = Get(file, section, key);
  if (section.empty() || key.empty()) {
    check(found == -1 && got == "<error>");
    return;
  }
  check(found == 0 || found == 1);
  if (found == 0) {
    CheckFound(t, section, sec_s, sec_e, key_s, value_s, value_e);
    check(got == t.substr(value_s, value_e - value_s));
  } else {
    check(got == "<absent:<dflt>>");
  }

  std::vector<std::pair<std::string, std::string>> others;
  for (auto &p : Pairs(t)) {
    if (p != std::make_pair(section, key)) others.push_back(p);
  }
  std::vector<std::string> before;
  for (const auto &[s, k] : others) before.push_back(Get(file, s, k));
  const int rc = write_profile_string_without_mv(section.c_str(), key.c_str(), value.c_str(), file.c_str());
  check(rc == 0 || rc == -1);
  if (rc != 0) {
    check(FuzzRead(file) == text);
    return;
  }
  check(text.find('\0') == std::string::npos);
  if (!Plain(key) || !WholeHeaders(text)) return;
  check(Get(file, section, key) == value);
  for (size_t i = 0; i < others.size(); ++i) check(Get(file, others[i].first, others[i].second) == before[i]);
}

void CheckBuffer(bool flat, const std::string &section, const std::string &key, const std::string &value,
                 const std::string &text, unsigned capacity) {
  std::vector<char> buf(std::max<size_t>(capacity, text.size() + 1), '\0');
  memcpy(buf.data(), text.data(), text.size());
  const std::vector<char> old = buf;
  const int rc = flat ? replace_profile_string_without_section(key.c_str(), value.c_str(), buf.data(), capacity)
                      : replace_profile_string(section.c_str(), key.c_str(), value.c_str(), buf.data(), capacity);
  check(rc == 0 || rc == -1);
  if (rc != 0) {
    check(buf == old);
    return;
  }
  check(memchr(buf.data(), '\0', capacity) != nullptr);
  if (flat || !Plain(key) || !WholeHeaders(text)) return;
  int sec_s, sec_e, key_s, key_e, value_s, value_e;
  const std::string t(buf.data());
  check(parse_file(section.c_str(), key.c_str(), t.c_str(), &sec_s, &sec_e, &key_s, &key_e, &value_s, &value_e) == 0);
  check(t.substr(value_s, value_e - value_s) == value);
}

}  // namespace

// The move procedure's script runs: never reached, since the target writes by renaming in place.
int shell_operate_for_mv_file_with_return(const char *, const char *) { __builtin_trap(); }
int DumpOruScriptDirPath(char *, size_t) { __builtin_trap(); }
std::string OruShellQuote(std::string_view) { __builtin_trap(); }
void shell_operate(const char *, shell_rsp *, int) { __builtin_trap(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const char *p = reinterpret_cast<const char *>(data) + 4;
  size_t left = size - 4;
  auto take = [&](size_t n) {
    n = std::min(n, left);
    std::string s(p, n);
    p += n;
    left -= n;
    s.resize(strnlen(s.c_str(), s.size()));  // as C strings, the way every caller hands them over
    return s;
  };
  // Sections of at most 63 characters: the reader compares a longer one by its first 64 only.
  const std::string section = take(data[1] % 64), key = take(data[2] % 80), value = take(data[3]);
  const std::string text(p, left);
  // A buffer's text is a C string with room for an edit that grows it by up to 255 bytes.
  const std::string bufText = text.substr(0, strnlen(text.c_str(), text.size()));
  const unsigned capacity = (unsigned)bufText.size() + 1 + data[0];
  switch (data[0] % 3) {
    case 0: CheckFile(section, key, value, text); break;
    case 1: CheckBuffer(false, section, key, value, bufText, capacity); break;
    default: CheckBuffer(true, section, key, value, bufText, capacity); break;
  }
  return 0;
}
