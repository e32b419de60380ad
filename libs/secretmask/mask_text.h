// Reading texts bound for a log line: the characters, quoted strings and their escapes that the
// maskings of this library share. Internal to libs/secretmask.
#pragma once

#include <stddef.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace nrv_mask {

inline bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_alpha(char c) { return is_lower(c) || is_upper(c); }
inline char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_space(char c) { return is_blank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool is_quote(char c) { return c == '"' || c == '\''; }
// The JSON reader the agent links passes over every control character as white space.
inline bool is_json_space(char c) { return static_cast<unsigned char>(c) <= ' '; }

inline size_t skip_blanks(std::string_view t, size_t i, bool json = false) {
  while (i < t.size() && (json ? is_json_space(t[i]) : is_blank(t[i]))) ++i;
  return i;
}

// The closing quote of the string opened at i (a backslash escapes the next character), or npos.
size_t closing_quote(std::string_view t, size_t i);

// Quote characters known to have no closing quote after some point: each is then a plain character,
// so a text full of unmatched quotes is read once, not once per quote.
class QuoteScan {
 public:
  size_t close(std::string_view t, size_t i);

 private:
  std::array<bool, 2> none_{};
};

// The content of a quoted string as a JSON reader takes it: escapes decoded ("\"" is '"', "\u0077" is
// 'w'), a code beyond ASCII or a broken "\u" as '?'. at[k] is where the k-th decoded character begins
// in the content as written; at[text.size()] is the content's size.
struct Decoded {
  std::string text;
  std::vector<size_t> at;
};
Decoded decode(std::string_view content);

}  // namespace nrv_mask
