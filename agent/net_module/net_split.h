// The fields of a script value between one separator: every field, empty ones included, as views into
// the text (which must outlive them). An empty text gives one empty field.
#pragma once

#include <string_view>
#include <vector>

inline std::vector<std::string_view> NetSplit(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}
