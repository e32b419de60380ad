#include "quillet.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

void AttachSingleVolStatInfoToPool(PoolStatInfo pools[QUILLET_MAX_POOLS], const VolumeStatInfo *vol, FILE *err) {
  for (int i = 0; i < QUILLET_MAX_POOLS; ++i) {
    PoolStatInfo &p = pools[i];
    if (p.volumeNum != 0 && p.poolId != vol->poolId) continue;
    p.poolId = vol->poolId;
    p.volumeNum += 1;
    p.rIops += vol->rIops;
    p.wIops += vol->wIops;
    p.rKbps += vol->rKbps;
    p.wKbps += vol->wKbps;
    p.rAwait += vol->rAwait;
    p.wAwait += vol->wAwait;
    p.await += vol->await;
    return;
  }
  fprintf(err, "Too many pool, new pool id: %u.", vol->poolId);
}

void PrintPoolStatInfo(const PoolStatInfo pools[QUILLET_MAX_POOLS], FILE *out) {
  if (pools[0].volumeNum == 0) {
    fputs("null", out);
    return;
  }
  for (int i = 0; i < QUILLET_MAX_POOLS && pools[i].volumeNum != 0; ++i) {
    const PoolStatInfo &p = pools[i];
    fprintf(out, "%s%u:%u,%.3lf,%.3lf,%.3lf,%.3lf,%.3lf,%.3lf,%.3lf", i == 0 ? "" : "@", p.poolId, p.volumeNum,
            p.rIops, p.wIops, p.rKbps, p.wKbps, p.rAwait, p.wAwait, p.await);
  }
}

namespace {

// A pool or LUN id: decimal digits only (no sign, so "-1" is not read as 4294967295) within 32 bits.
bool ParseId(const char *text, size_t len, uint32_t *out) {
  if (len == 0 || len > 10) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// A whole column read as a finite number: a value past the double range (1e400) or "inf"/"nan" would
// make the sums meaningless.
bool ParseValue(const char *text, size_t len, double *out) {
  char buf[QUILLET_LINE_LEN];
  if (len == 0 || len >= sizeof(buf)) return false;
  memcpy(buf, text, len);
  buf[len] = '\0';
  char *end = nullptr;
  double v = strtod(buf, &end);
  if (end != buf + len || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// What is wrong with a line that is not a volume line: its column (1-based; 0 for the number of
// columns), what is wrong, and the column's text.
struct LineFault {
  size_t column = 0;
  size_t columns = 0;  // with column 0: how many the line has
  const char *what = "";
  const char *text = nullptr;
  size_t len = 0;
};

// The columns' names in the refusals, in line order.
constexpr const char *kColumnNames[] = {"pool id", "lun id", "volume", "rIops",  "wIops",  "rKbps",   "wKbps",
                                        "skipped", "skipped", "skipped", "rAwait", "wAwait", "await", "skipped"};
constexpr size_t kMaxColumns = sizeof(kColumnNames) / sizeof(kColumnNames[0]);

// isspace() of the C locale, which quillet runs in, as a table of its own: the column split reads it
// once a character, with no library call.
constexpr struct BlankTable {
  bool blank[256] = {};
  constexpr BlankTable() {
    for (const char *c = " \t\n\v\f\r"; *c != '\0'; ++c) blank[static_cast<unsigned char>(*c)] = true;
  }
} kBlanks;
inline bool IsBlank(char c) { return kBlanks.blank[static_cast<unsigned char>(c)]; }

// Reads a volume line into vol. On a line that is none, false, and with why given it names the first
// thing wrong: the number of columns first (the others mean nothing when a column is missing or extra),
// then the columns in order. The filter asks why only of a line already refused, so that reading
// the lines that are fine costs nothing more.
bool ReadVolumeLine(const char *line, VolumeStatInfo *vol, LineFault *why) {
  memset(vol, 0, sizeof(*vol));
  // The columns, split on blanks: every one counted, so that a refusal can say how many a longer line
  // has, and the first 14 kept.
  const char *col[kMaxColumns];
  size_t len[kMaxColumns];
  size_t n = 0;
  for (const char *p = line; *p != '\0';) {
    if (IsBlank(*p)) {
      ++p;
      continue;
    }
    const char *start = p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    if (n < kMaxColumns) {
      col[n] = start;
      len[n] = static_cast<size_t>(p - start);
    }
    ++n;
  }
  if (n != kMaxColumns && n != kMaxColumns - 1) {
    if (why != nullptr) *why = LineFault{0, n, "", nullptr, 0};
    return false;
  }
  auto refuse = [&](size_t i, const char *what) {
    if (why != nullptr) *why = LineFault{i + 1, n, what, col[i], len[i]};
    return false;
  };
  if (!ParseId(col[0], len[0], &vol->poolId)) return refuse(0, "is not a 32-bit unsigned number");
  if (!ParseId(col[1], len[1], &vol->lunId)) return refuse(1, "is not a 32-bit unsigned number");
  if (len[2] >= sizeof(vol->volName)) return refuse(2, "is longer than 127 characters");
  memcpy(vol->volName, col[2], len[2]);
  vol->volName[len[2]] = '\0';
  double *value[] = {&vol->rIops, &vol->wIops, &vol->rKbps, &vol->wKbps, nullptr, nullptr, nullptr,
                     &vol->rAwait, &vol->wAwait, &vol->await, nullptr};
  for (size_t i = 3; i < n; ++i) {
    double skipped = 0;
    if (!ParseValue(col[i], len[i], value[i - 3] != nullptr ? value[i - 3] : &skipped)) {
      return refuse(i, "is not a finite number");
    }
  }
  return true;
}

}  // namespace

int ParseVolumeLine(const char *line, VolumeStatInfo *vol) { return ReadVolumeLine(line, vol, nullptr) ? 1 : 0; }

int ParseBlockHeader(const char *line, time_t *when) {
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  if (line[0] != '[') return 0;
  const char *end = strptime(line + 1, "%F %H:%M:%S", &tm);
  if (end == nullptr || *end != ']') return 0;
  // Local time with the system's own daylight-saving rule for that date.
  tm.tm_isdst = -1;
  *when = mktime(&tm);
  return 1;
}

namespace {

enum class LineRead { kLine, kTooLong, kEnd };

// Reads one line into buf (its line feed kept when there is room). A line of more than size - 1
// characters is consumed whole and reported as kTooLong with its length, so that none of its text comes
// back as a line of its own and the lines after it keep their numbers.
LineRead ReadLine(FILE *in, char *buf, size_t size, size_t *length) {
  size_t n = 0;  // characters of the line, its line feed not counted
  int c;
  while ((c = getc(in)) != EOF && c != '\n') {
    if (n < size - 1) buf[n] = static_cast<char>(c);
    ++n;
  }
  *length = n;
  if (c == EOF && n == 0) return LineRead::kEnd;
  if (n > size - 1) return LineRead::kTooLong;
  if (c == '\n' && n < size - 1) buf[n++] = '\n';
  buf[n] = '\0';
  return LineRead::kLine;
}

// A line meant as data that is neither a volume line nor a block header: it begins with a digit, or a
// sign and a digit (a volume line short of values, with a bad number or a negative id), or with "[" (a
// header with a bad date). Titles and blank lines are not.
bool LooksLikeData(const char *line) {
  while (*line == ' ' || *line == '\t') ++line;
  if ((*line == '-' || *line == '+') && line[1] >= '0' && line[1] <= '9') return true;
  return (*line >= '0' && *line <= '9') || *line == '[';
}

// A column's or a header's text as written, cut at 40 characters, with a byte that is not printable
// shown as '?': the refusal stays one readable line whatever the input holds.
void PutText(FILE *err, const char *text, size_t len) {
  constexpr size_t kShown = 40;
  for (size_t i = 0; i < len && i < kShown; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    fputc(isprint(c) ? c : '?', err);
  }
  if (len > kShown) fputs("...", err);
}

// Names on err what keeps a line meant as data from being read: its block header's date or place, its
// number of columns, or its first column that is wrong and why.
void ReportRefusal(FILE *err, unsigned long number, const char *line) {
  fprintf(err, "quillet: line %lu: ", number);
  const char *start = line;
  while (*start == ' ' || *start == '\t') ++start;
  if (*start == '[') {
    time_t when = 0;
    if (ParseBlockHeader(start, &when) != 0) {
      fputs("a block header with blanks before it (a header begins its line)", err);
    } else {
      size_t len = strcspn(start, "]\n");
      if (start[len] == ']') ++len;
      PutText(err, start, len);
      fputs(" is not a block header [YYYY-MM-DD HH:MM:SS]", err);
    }
  } else {
    VolumeStatInfo vol;
    LineFault why;
    ReadVolumeLine(line, &vol, &why);  // false: the line was refused
    if (why.column == 0) {
      fprintf(err, "%zu column%s where a volume line has %zu or %zu (%s)", why.columns, why.columns == 1 ? "" : "s",
              kMaxColumns - 1, kMaxColumns, QUILLET_COLUMNS);
    } else {
      fprintf(err, "column %zu (%s): ", why.column, kColumnNames[why.column - 1]);
      PutText(err, why.text, why.len);
      fprintf(err, " %s", why.what);
    }
  }
  fputs(", line skipped\n", err);
}

}  // namespace

int QuilletFilter(FILE *in, FILE *out, FILE *err, time_t now) {
  static PoolStatInfo pools[QUILLET_MAX_POOLS];
  memset(pools, 0, sizeof(pools));
  time_t blockTime = 0;
  char line[QUILLET_LINE_LEN];
  int refused = 0;
  unsigned long number = 0;
  size_t length = 0;
  for (LineRead read; (read = ReadLine(in, line, sizeof(line), &length)) != LineRead::kEnd;) {
    ++number;
    if (read == LineRead::kTooLong) {
      // Only its start was seen, so what it is cannot be told: named whatever it begins with.
      ++refused;
      fprintf(err, "quillet: line %lu: %zu characters where a line has at most %d, line skipped\n", number, length,
              QUILLET_LINE_LEN - 1);
      continue;
    }
    VolumeStatInfo vol;
    time_t when = 0;
    if (ParseVolumeLine(line, &vol) != 0) {
      if (now - blockTime <= QUILLET_MAX_AGE_SEC) AttachSingleVolStatInfoToPool(pools, &vol, err);
    } else if (ParseBlockHeader(line, &when) != 0) {
      blockTime = when;
      memset(pools, 0, sizeof(pools));
    } else if (LooksLikeData(line)) {
      ++refused;
      ReportRefusal(err, number, line);
    }
  }
  if (ferror(in)) {
    ++refused;
    fprintf(err, "quillet: reading standard input failed after line %lu\n", number);
  }
  PrintPoolStatInfo(pools, out);
  return refused;
}
