// Secret marks in command lines: the logged form, the executed form, and masking echoes of the words.
#include "utility/oru_cmd_mask.h"

#include <vector>

namespace {

// The word a single-quoted span hands to the script: the text between single quotes is literal, and
// a double-quoted run (OruShellQuote writes "'" for a quote) is taken as it stands.
std::string Unquote(std::string_view span) {
  std::string word;
  char quote = '\0';
  for (char c : span) {
    if (quote == '\0' && (c == '\'' || c == '"')) {
      quote = c;
    } else if (quote != '\0' && c == quote) {
      quote = '\0';
    } else {
      word.push_back(c);
    }
  }
  return word;
}

std::vector<std::string> SecretWords(std::string_view cmd) {
  std::vector<std::string> words;
  size_t pos = 0;
  for (;;) {
    size_t open = cmd.find(ORU_SECRET_OPEN, pos);
    if (open == std::string_view::npos) break;
    size_t close = cmd.find(ORU_SECRET_CLOSE, open + 1);
    std::string_view span =
        cmd.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    std::string word = Unquote(span);
    if (!word.empty()) words.push_back(std::move(word));
    if (close == std::string_view::npos) break;
    pos = close + 1;
  }
  return words;
}

}  // namespace

bool OruCmdHasSecret(std::string_view cmd) { return cmd.find(ORU_SECRET_OPEN) != std::string_view::npos; }

std::string OruCmdLogText(std::string_view cmd) {
  std::string out;
  out.reserve(cmd.size());
  size_t pos = 0;
  for (;;) {
    size_t open = cmd.find(ORU_SECRET_OPEN, pos);
    out.append(cmd.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos));
    if (open == std::string_view::npos) break;
    out.append(ORU_SECRET_SHOWN);
    size_t close = cmd.find(ORU_SECRET_CLOSE, open + 1);
    if (close == std::string_view::npos) break;
    pos = close + 1;
  }
  return out;
}

std::string OruCmdExecText(std::string_view cmd) {
  std::string out;
  out.reserve(cmd.size());
  for (char c : cmd) {
    if (c != ORU_SECRET_OPEN && c != ORU_SECRET_CLOSE) out.push_back(c);
  }
  return out;
}

std::string OruCmdMaskSecrets(std::string_view cmd, std::string_view text) {
  std::string out(text);
  if (!OruCmdHasSecret(cmd)) return out;
  for (const std::string &word : SecretWords(cmd)) {
    for (size_t hit = out.find(word); hit != std::string::npos; hit = out.find(word, hit + 5)) {
      out.replace(hit, word.size(), ORU_SECRET_SHOWN);
    }
  }
  return out;
}
