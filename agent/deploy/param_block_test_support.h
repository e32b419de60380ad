// Test support of the configuration-file writers: decoded parameter blocks as the writers take them.
#pragma once

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace param_block_test {

// A decoded parameter block: records {key[48], value_len (host order), value with its NUL}.
inline std::vector<char> Block(std::initializer_list<std::pair<std::string, std::string>> kv) {
  std::vector<char> b;
  for (const auto &[k, v] : kv) {
    char key[48] = {0};
    memcpy(key, k.data(), k.size() < 47 ? k.size() : 47);
    b.insert(b.end(), key, key + 48);
    uint16_t n = static_cast<uint16_t>(v.size() + 1);
    b.insert(b.end(), reinterpret_cast<char *>(&n), reinterpret_cast<char *>(&n) + 2);
    b.insert(b.end(), v.begin(), v.end());
    b.push_back('\0');
  }
  return b;
}

}  // namespace param_block_test
