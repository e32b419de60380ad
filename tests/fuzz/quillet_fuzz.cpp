// quillet's reading of volume statistics on arbitrary text: every line it takes as a volume line has 13 or
// 14 columns, unsigned decimal ids and finite values, the whole filter prints "null" or pool sums, and
// each line it refuses is named on one printable line, every line of more than 1023 characters among them.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>

#include "quillet.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckLine(const std::string &line) {
  VolumeStatInfo vol;
  if (ParseVolumeLine(line.c_str(), &vol) == 0) return;
  size_t columns = 0;
  bool in_column = false;
  for (char c : line) {
    bool blank = isspace(static_cast<unsigned char>(c)) != 0;
    if (!blank && !in_column) ++columns;
    in_column = !blank;
  }
  check(columns == 13 || columns == 14);
  size_t first = line.find_first_not_of(" \t\n\v\f\r");
  check(first != std::string::npos && isdigit(static_cast<unsigned char>(line[first])) != 0);
  for (double v : {vol.rIops, vol.wIops, vol.rKbps, vol.wKbps, vol.rAwait, vol.wAwait, vol.await}) {
    check(std::isfinite(v));
  }
  check(strnlen(vol.volName, sizeof(vol.volName)) < sizeof(vol.volName));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  // Line by line as the filter cuts them (a NUL ends what the line reader sees of a line).
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    CheckLine(std::string(text.c_str() + start, strnlen(text.c_str() + start, end - start)));
    start = end + 1;
  }
  if (size == 0) return 0;
  FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
  check(in != nullptr);
  char *printed = nullptr, *said = nullptr;
  size_t printed_len = 0, said_len = 0;
  FILE *line = open_memstream(&printed, &printed_len);
  FILE *err = open_memstream(&said, &said_len);
  check(line != nullptr && err != nullptr);
  // A fixed time: a block header of that second is fresh.
  const int refused = QuilletFilter(in, line, err, 1700000000);
  fclose(line);
  fclose(err);
  const std::string result(printed, printed_len);
  const std::string refusals(said, said_len);
  free(printed);
  free(said);
  check(result == "null" || (!result.empty() && isdigit(static_cast<unsigned char>(result[0])) != 0));
  check(result.find('\n') == std::string::npos);
  // Each refused line is named on one printable line of its own, whatever bytes it held.
  size_t lines = 0;
  for (char c : refusals) {
    if (c == '\n') {
      ++lines;
    } else {
      check(isprint(static_cast<unsigned char>(c)) != 0);
    }
  }
  check(lines == static_cast<size_t>(refused));
  check(refused == 0 || refusals.rfind(", line skipped\n") == refusals.size() - 15);
  // A line too long to be read whole is named by its number and length, NUL bytes counted.
  unsigned long number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    ++number;
    if (end - at > QUILLET_LINE_LEN - 1) {
      const std::string named = "quillet: line " + std::to_string(number) + ": " + std::to_string(end - at) +
                                " characters where a line has at most 1023, line skipped\n";
      check(refusals.find(named) != std::string::npos);
    }
    at = end + 1;
  }
  fclose(in);
  return 0;
}
