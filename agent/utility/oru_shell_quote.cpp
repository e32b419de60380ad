// One outside word as exactly one shell argument.
#include <string.h>

#include <string>
#include <string_view>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

// Inside single quotes the shell expands nothing; a quote in the word closes the span, is given as a
// double-quoted "'" and reopens it. No backslash is needed, so the result passes the black list.
std::string OruShellQuote(std::string_view word) {
  if (word.find_first_of("\r\n") != std::string_view::npos) return std::string();
  std::string out;
  out.reserve(word.size() + 2);
  out.push_back('\'');
  for (char c : word) {
    if (c == '\'') out.append("'\"'\"'");
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

int OruShellQuoteArg(const char *word, char *buf, size_t buf_len) {
  if (buf != nullptr && buf_len > 0) buf[0] = '\0';
  if (word == nullptr || buf == nullptr || buf_len == 0) return DA_ERR_PARA;
  if (strpbrk(word, "\r\n") != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "argument holds a line break, refused");
    return DA_ERR_PARA;
  }
  std::string q = OruShellQuote(word);
  if (q.size() >= buf_len) return DA_ERR_PARA;
  memcpy(buf, q.c_str(), q.size() + 1);
  return DA_OK;
}
