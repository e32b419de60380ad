/*
 * Turns collector tables and script answers into numeric structs, working on slices of the
 * caller's text. A device table takes two steps: get_iostat_out returns a view that starts at the
 * wanted key and may run over later lines, and stat_parse_device_line reads only the first line of
 * what it is given. The list formats are cut at their separators first, and every floating-point
 * value then passes through stat_parse_number. Nothing is kept between calls, and returned views
 * point into the caller's buffer, so that buffer must outlive them.
 */
#include "report/stat_parse.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <charconv>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

// The values are positional: needed, the eight column numbers in the struct's order, then spdk. No
// column may exceed needed, because the reader checks the column count only against needed before
// it indexes. Here r_iops is column 4 and util is column 14, the last one needed.
const iostat_layout kIostatClassic = {14, 4, 5, 6, 7, 10, 11, 12, 14, false};
// The 0 in the await place makes the device-line reader skip that value and keep the caller's.
const iostat_layout kIostatShortUpToV2R9 = {16, 2, 3, 4, 5, 0, 10, 11, 16, false};
const iostat_layout kIostatShortAboveV2R9 = {21, 2, 8, 3, 9, 0, 6, 12, 21, false};
// The spdk flag makes the reader divide the three waits by 1000 and round them up.
const iostat_layout kSpdkIostat = {12, 2, 3, 4, 5, 10, 8, 9, 12, true};

namespace {

// Longest piece of a collector text a log line shows.
constexpr int kShown = 512;

// The precision of %.*s must be an int, and a view has no terminating zero, so the length is
// clamped before the cast.
int Shown(std::string_view text) { return static_cast<int>(std::min<size_t>(text.size(), kShown)); }

// A text of nothing but blanks gives an empty view, which the number readers refuse.
std::string_view Trim(std::string_view s) {
  const char *ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The blank-separated columns of the line that starts text, at most max of them.
std::vector<std::string_view> Columns(std::string_view text, size_t max) {
  std::vector<std::string_view> cols;
  // Without a line end this is npos, and substr then takes the whole text.
  size_t end = text.find_first_of("\r\n");
  std::string_view line = text.substr(0, end);
  size_t at = 0;
  while (cols.size() < max) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    size_t stop = line.find_first_of(" \t", at);
    if (stop == std::string_view::npos) stop = line.size();
    cols.push_back(line.substr(at, stop - at));
    at = stop;
  }
  return cols;
}

// from_chars reports a number too large for T as an error, so the width of the target field sets
// the accepted range. A minus sign or trailing characters fail too.
template <typename T>
bool ParseUnsigned(std::string_view text, T *out) {
  text = Trim(text);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool stat_parse_number(std::string_view text, double *out) {
  text = Trim(text);
  if (text.empty()) return false;
  // Parsed into a local so that *out keeps its old value on failure.
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars ignores the locale, so "0,00" stops at the comma and fails the end check. It does
  // accept "nan" and "inf", which is why isfinite is needed.
  if (ec != std::errc() || end != text.data() + text.size() || !isfinite(v)) return false;
  *out = v;
  return true;
}

size_t strrstr(std::string_view text, std::string_view part) {
  // Keeps the unsigned subtraction below from wrapping and part[0] from reading an empty view.
  if (part.empty() || text.size() < part.size()) return std::string_view::npos;
  // Backwards from the last place part fits, a byte scan for its first character at a time.
  size_t span = text.size() - part.size() + 1;
  // Example: "abc" in "abcabc" gives span 4, the scan finds 'a' at offset 3 and the compare
  // succeeds. After a mismatch span becomes at, which excludes the rejected place, so the loop
  // must end.
  while (span > 0) {
    const void *hit = memrchr(text.data(), part[0], span);
    if (hit == nullptr) break;
    size_t at = static_cast<size_t>(static_cast<const char *>(hit) - text.data());
    if (text.compare(at, part.size(), part) == 0) return at;
    span = at;
  }
  return std::string_view::npos;
}

std::string_view get_iostat_out(std::string_view text, std::string_view section, std::string_view key) {
  if (text.empty() || section.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "src len(%zu) or dest len(%zu) is zero.", text.size(), section.size());
    return {};
  }
  if (text.size() < section.size()) {
    ORU_LOG(ORU_LOG_ERROR, "src len(%zu) is smaller than dest len(%zu).", text.size(), section.size());
    return {};
  }
  // Starting at the last section keeps a key that occurs only in an earlier block from being
  // found.
  size_t head = strrstr(text, section);
  if (head == std::string_view::npos) {
    ORU_LOG(ORU_LOG_ERROR, "can not find section(%.*s) in buf(%.*s).", Shown(section), section.data(), Shown(text),
            text.data());
    return {};
  }
  // An empty key would otherwise match right behind the section.
  if (key.empty()) return {};
  // The search begins behind the section text, so the key can't match inside it.
  size_t at = text.find(key, head + section.size());
  if (at == std::string_view::npos) return {};
  return text.substr(at);
}

int stat_parse_device_line(std::string_view line, const iostat_layout &layout, disk_stat_info *out) {
  // Columns beyond needed are not split off, so extra ones at the end of a line do no harm.
  std::vector<std::string_view> cols = Columns(line, static_cast<size_t>(layout.needed));
  auto fail = [&] {
    std::string_view shown = line.substr(0, line.find_first_of("\r\n"));
    ORU_LOG(ORU_LOG_ERROR, "sscanf_s buf(%.*s) failed.", Shown(shown), shown.data());
    return static_cast<int>(DA_ERR_INNER_ERROR);
  };
  if (cols.size() < static_cast<size_t>(layout.needed)) return fail();
  // Work goes on in a copy: a failure halfway leaves *out untouched, and a value whose column is 0
  // carries over from the caller.
  disk_stat_info v = *out;
  struct Field {
    int column;
    double *to;
    bool wait;
  } fields[] = {{layout.r_iops, &v.r_iops, false},  {layout.w_iops, &v.w_iops, false},
                {layout.r_mbps, &v.r_mbps, false},  {layout.w_mbps, &v.w_mbps, false},
                {layout.await, &v.await, true},     {layout.r_await, &v.r_await, true},
                {layout.w_await, &v.w_await, true}, {layout.util, &v.util, false}};
  for (const Field &f : fields) {
    if (f.column == 0) continue;
    // Layout columns count from 1, the vector from 0.
    if (!stat_parse_number(cols[static_cast<size_t>(f.column - 1)], f.to)) return fail();
    // Example: 1500 becomes ceil(1.5) = 2, and 1 becomes 1 rather than 0.
    if (layout.spdk && f.wait) *f.to = ceil(*f.to / 1000.0);
  }
  *out = v;
  return 0;
}

int stat_parse_await_line(std::string_view line, double *await) {
  std::vector<std::string_view> cols = Columns(line, 5);
  // The size test must come first, since cols[4] exists only with five columns. A failed parse
  // leaves *await as it was.
  if (cols.size() < 5 || !stat_parse_number(cols[4], await)) {
    std::string_view shown = line.substr(0, line.find_first_of("\r\n"));
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed, rsp=%.*s", Shown(shown), shown.data());
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}

std::vector<std::string_view> stat_split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t stop = text.find(sep, at);
    if (stop == std::string_view::npos) stop = text.size();
    // Skips empty pieces, so "a||b" gives two entries and a trailing separator adds none.
    if (stop > at) out.push_back(text.substr(at, stop - at));
    // When no separator is left, stop is the text's size, and this step moves at past it and ends
    // the loop.
    at = stop + 1;
  }
  return out;
}

std::vector<volume_stat_entry> stat_parse_volume_iostat(std::string_view value) {
  value = Trim(value);
  size_t hash = value.find('#');
  std::string_view first = value.substr(0, hash);
  std::string_view second;
  if (hash != std::string_view::npos) {
    second = value.substr(hash + 1);
    second = second.substr(0, second.find('#'));
  }
  std::vector<std::string_view> entries = stat_split(first, '|');
  std::vector<std::string_view> awaits = stat_split(second, '|');
  std::vector<volume_stat_entry> out;
  out.reserve(entries.size());
  // Awaits are paired with entries by position; the device name in the await piece is not
  // compared.
  size_t next_await = 0;
  for (std::string_view entry : entries) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    // Unlike stat_split, this keeps empty fields, so each number stays at its own index.
    for (;;) {
      size_t stop = entry.find(',', at);
      fields.push_back(entry.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at));
      if (stop == std::string_view::npos) break;
      at = stop + 1;
    }
    volume_stat_entry e{};
    std::string_view name = Trim(fields[0]);
    e.dev_path = "/dev/";
    // "/dev/" takes 5 of the 63 characters, which leaves 58 for the name.
    e.dev_path.append(name.substr(0, 63 - e.dev_path.size()));
    stat_iostat &s = e.values;
    // Decided per entry: once the second part has no piece left, the remaining entries are read in
    // the seven-number form.
    bool split = next_await < awaits.size();
    double *order_split[] = {&s.r_iops, &s.w_iops, &s.r_mbps, &s.w_mbps, &s.r_await, &s.w_await};
    // In this form await comes before r_await and w_await; in the split form it is absent and is
    // filled in below.
    double *order_whole[] = {&s.r_iops, &s.w_iops, &s.r_mbps, &s.w_mbps, &s.await, &s.r_await, &s.w_await};
    double **order = split ? order_split : order_whole;
    size_t count = split ? 6 : 7;
    // Numbers are read in order up to the first that does not parse, as a scan of the entry would.
    for (size_t i = 0; i < count && i + 1 < fields.size(); ++i) {
      if (!stat_parse_number(fields[i + 1], order[i])) break;
    }
    if (split) {
      std::string_view a = awaits[next_await++];
      size_t comma = a.find(',');
      // Everything after the first comma must be one number, as in "sdb,7"; otherwise await stays
      // 0.
      if (comma != std::string_view::npos) (void)stat_parse_number(a.substr(comma + 1), &s.await);
    }
    out.push_back(std::move(e));
  }
  return out;
}

int stat_parse_iscsi_entry(std::string_view entry, quato_info *out) {
  *out = quato_info{};
  size_t colon = entry.find(':');
  // Without a colon the whole entry is taken as the pool id, so "5" returns 1 and "" returns 0.
  if (!ParseUnsigned(entry.substr(0, colon), &out->pool_id)) return 0;
  if (colon == std::string_view::npos) return 1;
  std::vector<std::string_view> fields;
  std::string_view rest = entry.substr(colon + 1);
  size_t at = 0;
  for (;;) {
    size_t stop = rest.find(',', at);
    fields.push_back(rest.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at));
    if (stop == std::string_view::npos) break;
    at = stop + 1;
  }
  if (!ParseUnsigned(fields[0], &out->volume_num)) return 1;
  // await is last here, whereas the seven-number volume entry has it before the two split waits.
  double *order[] = {&out->r_iops, &out->w_iops, &out->r_mbps, &out->w_mbps,
                     &out->r_await, &out->w_await, &out->await};
  // Pool id and volume count are already read; seven more numbers make the complete 9.
  int read = 2;
  for (size_t i = 0; i < 7 && i + 1 < fields.size(); ++i) {
    if (!stat_parse_number(fields[i + 1], order[i])) break;
    ++read;
  }
  return read;
}

void stat_parse_cache_disks(std::string_view value, agent_stat_cache_disk *out) {
  *out = agent_stat_cache_disk{};
  std::vector<std::string_view> pieces = stat_split(Trim(value), '@');
  bool told = false;
  for (std::string_view piece : pieces) {
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view serial = eq == std::string_view::npos ? std::string_view() : Trim(piece.substr(eq + 1));
    // The name is checked untrimmed, the serial trimmed. The length limits must hold before the
    // memcpy calls below, which check nothing.
    if (eq == std::string_view::npos || name.empty() || name.size() > 31 || serial.empty() || serial.size() > 31 ||
        serial.find_first_of(" \t") != std::string_view::npos) {
      ORU_LOG(ORU_LOG_ERROR, "[perf_stat] can't find devname,value(%.*s)", Shown(piece), piece.data());
      continue;
    }
    if (out->cache_io_num >= STAT_CACHE_DEV_MAX) {
      if (!told) {
        ORU_LOG(ORU_LOG_ERROR, "too many cache media: %d/%d, discard excess cache media", STAT_CACHE_DEV_MAX,
                static_cast<int>(pieces.size()));
        told = true;
      }
      // Continues instead of stopping, so malformed pieces after the limit are still logged.
      continue;
    }
    device_path &d = out->io_dev_list[out->cache_io_num++];
    // memcpy adds no terminating zero; the zero behind the name and the serial comes from clearing
    // *out at the start.
    memcpy(d.device_name, name.data(), name.size());
    memcpy(d.sn, serial.data(), serial.size());
  }
}
