/*
 * Turns the text of a setting into a whole number held to a range, and words the line that says
 * why a value was refused or read only by its leading digits. The strict reader takes the entire
 * text or nothing; the lenient one tries it first and falls back on the leading digits. The two
 * functions that take a path add the message, and open the settings file again only when the value
 * was not taken whole. No state is kept between calls.
 */
#include "utility/oru_setting_number.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>

#include "utility/oru_util.h"

namespace {

constexpr size_t kShownMax = 100;

// The number text's leading digits give as atoi reads them: blanks passed over, an optional sign, the
// decimal digits (0 without any). A number beyond an int is one past the int's end on its side, so that
// no range holds it and no digit count overflows.
long long LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The 2 makes the negated cap -2147483649, one below INT_MIN; with 1 it would be INT_MIN itself,
  // which a range can hold.
  constexpr long long kBeyond = static_cast<long long>(INT_MAX) + 2;
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Capping at each digit keeps the product near 21 billion at most, and once at the cap the
    // value stays there however many digits follow.
    magnitude = std::min(magnitude * 10 + (text[i] - '0'), kBeyond);
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::string OruSettingQuoted(std::string_view text) {
  std::string out = "\"";
  // The limit counts bytes of the input, so the escaped result can be up to four times as long.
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
        // Each byte of a multi-byte character is escaped by itself. The unsigned type of c
        // matters: a negative char would print as more than two hex digits and be cut by the
        // buffer.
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
  // A lone "0" stays decimal, "0x" leaves no digits and is refused below, and "08" is refused
  // since 8 is no octal digit.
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
  // Checked before the overflow result, as from_chars passes over all matching digits even when
  // they overflow: twenty nines and an "s" are no number, twenty nines alone are outside.
  if (end != digits.data() + digits.size()) return OruSettingVerdict::kNotNumber;
  if (ec == std::errc::result_out_of_range) return OruSettingVerdict::kOutside;
  if (ec != std::errc()) return OruSettingVerdict::kNotNumber;
  // Beyond a long long either way: outside every range.
  constexpr unsigned long long kMaxMagnitude = static_cast<unsigned long long>(LLONG_MAX);
  // The negative side reaches one further: 9223372036854775808 passes only with a minus, as
  // LLONG_MIN.
  if (magnitude > kMaxMagnitude + (negative ? 1 : 0)) return OruSettingVerdict::kOutside;
  // Negated while unsigned, because the magnitude of LLONG_MIN does not fit a long long.
  long long v = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  if (v < range.lo || v > range.hi) return OruSettingVerdict::kOutside;
  *out = v;
  return OruSettingVerdict::kTaken;
}

OruSettingVerdict OruSettingRead(std::string_view text, OruSettingRange range, long long *out) {
  const OruSettingRange ints = OruSettingRange::Of<int>(range.lo, range.hi);
  const long long n = LeadingNumber(text);
  *out = std::clamp<long long>(n, INT_MIN, INT_MAX);
  long long whole = 0;
  const OruSettingVerdict verdict = OruSettingNumber(text, ints, &whole);
  if (verdict != OruSettingVerdict::kNotNumber) return verdict;
  // Tests n, not the clamped *out: "3000000000s" would otherwise pass as INT_MAX. With 1..60,
  // "30s" gives kLeading; "abc" reads as 0 and gives kNotNumber.
  return n >= ints.lo && n <= ints.hi ? OruSettingVerdict::kLeading : OruSettingVerdict::kNotNumber;
}

std::string OruSettingLeadingNote(const char *key, std::string_view written, const char *path, long long used,
                                  bool secret) {
  // Decided here too, since the number used would give away a secret that the refusal text leaves
  // out.
  const bool hidden = secret || (key != nullptr && OruKeyIsSecret(key, strlen(key)));
  return OruSettingRefusal(key, written, path, OruSettingVerdict::kNotNumber, {}, hidden) + ", " +
         (hidden ? std::string("its leading number") : std::to_string(used)) + " used";
}

bool OruSettingLine(std::string_view line, std::string_view *name, std::string_view *written) {
  // Only the first '=' splits: "a=b=c" gives "a" and "b=c". Both results are views into line and
  // last no longer than its text.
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

std::string OruSettingMissing(const char *key, const char *path) {
  return std::string(key != nullptr ? key : "") + " in " + (path != nullptr ? path : "") + " is missing";
}

std::string OruSettingWritten(const char *path, const char *key, std::string_view value) {
  if (path == nullptr || key == nullptr) return std::string(value);
  // Binary mode keeps a CR before the line feed where text mode would drop it.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::string_view name;
  std::string_view written;
  while (std::getline(in, line)) {
    if (line.size() > kOruSettingLineMax || !OruSettingLine(line, &name, &written)) continue;
    // The name must match exactly, blanks included. The copy is needed because written points into
    // the local line.
    if (name == key) return std::string(written);
  }
  return std::string(value);
}

bool OruSettingTakeNumber(const char *path, const char *key, std::string_view value, OruSettingRange range,
                          long long *out, std::string *refusal, int base) {
  // The verdict rests on value alone; the file's text serves only the message.
  OruSettingVerdict verdict = OruSettingNumber(value, range, out, base);
  if (verdict == OruSettingVerdict::kTaken) return true;
  *refusal = OruSettingRefusal(key, OruSettingWritten(path, key, value), path, verdict, range);
  return false;
}

bool OruSettingTakeLeadingNumber(const char *path, const char *key, std::string_view value, OruSettingRange range,
                                 long long *out, std::string *note) {
  note->clear();
  // OruSettingRead writes its result on every verdict, so a local keeps the caller's *out
  // unchanged on refusal.
  long long n = 0;
  const OruSettingVerdict verdict = OruSettingRead(value, range, &n);
  if (verdict == OruSettingVerdict::kTaken) {
    *out = n;
    return true;
  }
  // A refusal below shows the range narrowed to an int, the bounds the value was really held to.
  const std::string written = OruSettingWritten(path, key, value);
  if (verdict == OruSettingVerdict::kLeading) {
    *out = n;
    *note = OruSettingLeadingNote(key, written, path, n);
    return true;
  }
  *note = OruSettingRefusal(key, written, path, verdict, OruSettingRange::Of<int>(range.lo, range.hi));
  return false;
}
