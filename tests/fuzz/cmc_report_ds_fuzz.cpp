// The reportDs words of the "cmc" command as an operator types them: a record comes out with its key,
// value and DS name terminated within their fields and the value's length counting its terminator, or
// the words are refused.
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cm_client_diagnose_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Words separated by blanks, as the shell splits a line; three or four of them reach the parser.
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == ' ' || c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  if (words.size() != 3 && words.size() != 4) return 0;
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  u32 client_id = 0;
  CM_DS_REPORT_INFO_S info;
  memset(&info, 0, sizeof(info));
  if (CmClientDbgRportDsKvParseParam(static_cast<int32>(argv.size()), argv.data(), &client_id, &info) != 0) return 0;
  const CM_KV_S &kv = info.kv;
  if (strnlen(kv.key, sizeof(kv.key)) == sizeof(kv.key)) abort();
  const size_t value_len = strnlen(kv.value, sizeof(kv.value));
  if (value_len == sizeof(kv.value) || kv.valueLen != value_len + 1) abort();
  if (strnlen(info.dsName, sizeof(info.dsName)) == sizeof(info.dsName)) abort();
  return 0;
}
