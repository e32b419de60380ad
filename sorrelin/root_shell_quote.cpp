#include <string>
#include <string_view>

#include "root_shell.h"

std::string RootShellQuoteArg(std::string_view word) {
  // Inside single quotes bash takes every character literally except the closing quote, so an
  // embedded quote closes the span, stands alone in double quotes and reopens it. A backslash would
  // be shorter but the command check refuses backslashes.
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}
