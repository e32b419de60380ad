// Reading a sectioned configuration text line by line.
#include "tvax_cfg_text.h"

namespace tvax {

namespace {

// Cuts a text into lines, trims each and files its key and value under the section in force, which
// carries over from line to line. The views point into the caller's text, while the resulting map
// holds copies.
std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

CfgItems cfg_parse(std::string_view text) {
  CfgItems items;
  std::string section;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // A last line without a newline leaves an empty text, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = std::string(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    items[{section, std::string(trim(line.substr(0, eq)))}] = std::string(trim(line.substr(eq + 1)));
  }
  return items;
}

}  // namespace tvax
