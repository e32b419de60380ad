#include "utility/oru_setting_number.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

#include "utility/oru_util.h"

namespace {

constexpr size_t kShownMax = 100;

}  // namespace

std::string OruSettingQuoted(std::string_view text) {
  std::string out = "\"";
  size_t n = text.size() < kShownMax ? text.size() : kShownMax;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char hex[5];
          snprintf(hex, sizeof(hex), "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  if (n < text.size()) out += "...";
  return out;
}

OruSettingVerdict OruSettingNumber(std::string_view text, OruSettingRange range, long long *out, int base) {
  // from_chars takes a '-' but no '+'; a '+' before digits is a sign a person may write.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (base == 0) {
    base = 10;
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
      base = 8;
      digits.remove_prefix(1);
    }
  }
  // Digits alone from here: another sign ("+-5"), a blank or nothing at all is no number.
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return OruSettingVerdict::kNotNumber;
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (end != digits.data() + digits.size()) return OruSettingVerdict::kNotNumber;
  if (ec == std::errc::result_out_of_range) return OruSettingVerdict::kOutside;
  if (ec != std::errc()) return OruSettingVerdict::kNotNumber;
  // Beyond a long long either way: outside every range.
  constexpr unsigned long long kMaxMagnitude = static_cast<unsigned long long>(LLONG_MAX);
  if (magnitude > kMaxMagnitude + (negative ? 1 : 0)) return OruSettingVerdict::kOutside;
  long long v = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  if (v < range.lo || v > range.hi) return OruSettingVerdict::kOutside;
  *out = v;
  return OruSettingVerdict::kTaken;
}

long long OruSettingLeading(std::string_view text, OruSettingRange range) {
  size_t i = 0;
  // Blanks before the number are passed over, as atoi and "%d" pass them.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Counted towards the range's end on the sign's side, stopping once past it: no overflow.
  const long long end = negative ? range.lo : range.hi;
  long long v = 0;
  bool past = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && !past; ++i) {
    const int d = text[i] - '0';
    if (negative ? v < (LLONG_MIN + d) / 10 : v > (LLONG_MAX - d) / 10) {
      past = true;
    } else {
      v = negative ? v * 10 - d : v * 10 + d;
      past = negative ? v < end : v > end;
    }
  }
  if (past) return end;
  if (v < range.lo) return range.lo;
  if (v > range.hi) return range.hi;
  return v;
}

bool OruSettingLine(std::string_view line, std::string_view *name, std::string_view *written) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *name = line.substr(0, eq);
  *written = line.substr(eq + 1);
  return true;
}

std::string OruSettingRefusal(const char *key, std::string_view written, const char *path, OruSettingVerdict why,
                              OruSettingRange range, bool secret) {
  std::string out = key != nullptr ? key : "";
  if (!secret && !OruKeyIsSecret(out.c_str(), out.size())) out += "=" + OruSettingQuoted(written);
  out += " in ";
  out += path != nullptr ? path : "";
  if (why == OruSettingVerdict::kOutside) {
    out += " is outside " + std::to_string(range.lo) + ".." + std::to_string(range.hi);
  } else {
    out += " is not a whole number";
  }
  return out;
}

std::string OruSettingWritten(const char *path, const char *key, std::string_view value) {
  if (path == nullptr || key == nullptr) return std::string(value);
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::string_view name;
  std::string_view written;
  while (std::getline(in, line)) {
    if (line.size() > kOruSettingLineMax || !OruSettingLine(line, &name, &written)) continue;
    if (name == key) return std::string(written);
  }
  return std::string(value);
}

bool OruSettingTakeNumber(const char *path, const char *key, std::string_view value, OruSettingRange range,
                          long long *out, std::string *refusal, int base) {
  OruSettingVerdict verdict = OruSettingNumber(value, range, out, base);
  if (verdict == OruSettingVerdict::kTaken) return true;
  *refusal = OruSettingRefusal(key, OruSettingWritten(path, key, value), path, verdict, range);
  return false;
}

bool OruSettingTakeLeadingNumber(const char *path, const char *key, std::string_view value, OruSettingRange range,
                                 OruSettingRange held, long long *out, std::string *note) {
  note->clear();
  const OruSettingVerdict verdict = OruSettingNumber(value, range, out);
  if (verdict == OruSettingVerdict::kTaken) return true;
  *note = OruSettingRefusal(key, OruSettingWritten(path, key, value), path, verdict, range);
  if (verdict != OruSettingVerdict::kNotNumber) return false;
  const long long n = OruSettingLeading(value, held);
  if (n < range.lo || n > range.hi) return false;
  *out = n;
  *note += ", " + std::to_string(n) + " used";
  return true;
}
