// Quoted strings of texts bound for a log line: where they close and what they hold.
#include "mask_text.h"

namespace nrv_mask {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char l = to_lower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

}  // namespace

size_t closing_quote(std::string_view t, size_t i) {
  const char q = t[i];
  for (size_t j = i + 1; j < t.size(); ++j) {
    if (t[j] == '\\') {
      // Steps over the escaped character. A backslash at the very end moves j past the text, and
      // the result is npos.
      ++j;
    } else if (t[j] == q) {
      return j;
    }
  }
  return std::string_view::npos;
}

size_t QuoteScan::close(std::string_view t, size_t i) {
  // One flag for each kind of quote, kept between calls, so an object serves a single text read
  // from front to back.
  bool &none = none_[t[i] == '"' ? 0 : 1];
  if (none) return std::string_view::npos;
  const size_t c = closing_quote(t, i);
  if (c == std::string_view::npos) none = true;
  return c;
}

Decoded decode(std::string_view content) {
  Decoded d;
  d.text.reserve(content.size());
  d.at.reserve(content.size() + 1);
  size_t i = 0;
  while (i < content.size()) {
    d.at.push_back(i);
    // A lone backslash at the end escapes nothing and is kept as itself.
    if (content[i] != '\\' || i + 1 >= content.size()) {
      d.text.push_back(content[i++]);
      continue;
    }
    const char e = content[i + 1];
    constexpr std::string_view kEscapes = "b\bf\fn\nr\rt\t";
    if (e != 'u') {
      const size_t k = kEscapes.find(e);
      // Letters sit at even places with their control character behind them: "n" is at 4, the line
      // feed at 5. The parity test rejects a match on a control character itself.
      d.text.push_back(k != std::string_view::npos && k % 2 == 0 ? kEscapes[k + 1] : e);
      i += 2;
      continue;
    }
    int code = 0;
    for (size_t k = 2; k <= 5; ++k) {
      const int digit = i + k < content.size() ? hex_digit(content[i + k]) : -1;
      // One bad or absent digit makes code -1 for good; "0077" gives 7 * 16 + 7 = 119, "w".
      code = digit < 0 || code < 0 ? -1 : code * 16 + digit;
    }
    d.text.push_back(code >= 0 && code < 0x80 ? static_cast<char>(code) : '?');
    i += code >= 0 ? 6 : 2;
  }
  d.at.push_back(content.size());
  return d;
}

}  // namespace nrv_mask
