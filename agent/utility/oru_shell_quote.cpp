// One outside word as exactly one shell argument.
#include <string.h>

#include <string>
#include <string_view>

#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_mask.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

// Line breaks would end the command line; the secret marks would let a word hide itself or others.
constexpr char kRefused[] = {'\r', '\n', ORU_SECRET_OPEN, ORU_SECRET_CLOSE, '\0'};

bool Refused(std::string_view word) { return word.find_first_of(kRefused) != std::string_view::npos; }

}  // namespace

// Inside single quotes the shell expands nothing; a quote in the word closes the span, is given as a
// double-quoted "'" and reopens it. No backslash is needed, so the result passes the black list.
std::string OruShellQuote(std::string_view word) {
  if (Refused(word)) return std::string();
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
  if (Refused(word)) {
    ORU_LOG(ORU_LOG_ERROR, "argument holds a line break or control mark, refused");
    return DA_ERR_PARA;
  }
  std::string q = OruShellQuote(word);
  if (q.size() >= buf_len) return DA_ERR_PARA;
  memcpy(buf, q.c_str(), q.size() + 1);
  return DA_OK;
}
