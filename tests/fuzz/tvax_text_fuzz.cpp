// The platform library's readers of outside text: a sectioned configuration file, an unsigned number and a
// kernel node list (a list read leaves only nodes below 64 in the mask, none above the highest node).
// Every item read from a configuration text is one trimmed line's: no line break and no blank (space, tab,
// carriage return, line feed) at either end, a key without '='; a number text reads as strtoull reads it
// when it is all digits (blanks around allowed) and within 64 bits, and as all ones otherwise.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "tvax_cfg_text.h"
#include "tvax_numa.h"
#include "tvax_sys.h"

namespace {

// The reader's blanks: space, tab, carriage return, line feed.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool trimmed_line(const std::string &s) {
  if (s.find('\n') != std::string::npos) return false;
  return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

uint64_t reference_u64(const std::string &text) {
  size_t b = 0, e = text.size();
  while (b < e && isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return ~0ull;
  for (size_t i = b; i < e; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return ~0ull;
  }
  errno = 0;
  unsigned long long v = strtoull(text.substr(b, e - b).c_str(), nullptr, 10);
  return errno == ERANGE ? ~0ull : v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  for (const auto &[where, value] : tvax::cfg_parse(text)) {
    const auto &[section, key] = where;
    if (!trimmed_line(section) || !trimmed_line(key) || !trimmed_line(value)) abort();
    if (key.find('=') != std::string::npos) abort();
    if (!key.empty() && (key[0] == '#' || key[0] == ';')) abort();
  }
  // A number text ends at its first NUL, as the C string it is.
  const std::string number = text.substr(0, text.find('\0'));
  if (tvax_str_tou64(number.c_str()) != reference_u64(number)) abort();
  uint64_t mask = 0;
  uint32_t highest = 0;
  if (tvax_numam_list_parse(number.c_str(), &mask, &highest) == 0) {
    if (highest < 63 && (mask >> (highest + 1)) != 0) abort();
  } else if (mask != 0) {
    abort();
  }
  return 0;
}
