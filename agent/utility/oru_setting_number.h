// Whole numbers of the settings files (key=value lines), read one way by every reader, and the one form
// of the text that refuses a value, so that a person sees what the file holds rather than what a
// number conversion made of it.
#pragma once

#include <climits>
#include <limits>
#include <string>
#include <string_view>

enum class OruSettingVerdict {
  kTaken,      // a whole decimal number within the range
  kNotNumber,  // not an optional sign and decimal digits alone: empty, blanks, "30s", "0x1E"
  kOutside,    // a whole number outside the range: the field's type, the setting's own bounds
};

// The numbers a setting takes, both ends included.
struct OruSettingRange {
  long long lo = LLONG_MIN;
  long long hi = LLONG_MAX;

  // [lo, hi] within what a field of type T holds.
  template <typename T>
  static constexpr OruSettingRange Of(long long lo = LLONG_MIN, long long hi = LLONG_MAX) {
    constexpr long long tlo = static_cast<long long>(std::numeric_limits<T>::min());
    constexpr long long thi = std::numeric_limits<T>::max() > static_cast<unsigned long long>(LLONG_MAX)
                                  ? LLONG_MAX
                                  : static_cast<long long>(std::numeric_limits<T>::max());
    return {lo > tlo ? lo : tlo, hi < thi ? hi : thi};
  }
};

// Reads text as a whole number within range: an optional sign, then digits alone; *out is set only
// when the verdict is kTaken. Nothing around the digits is skipped: a blank, a unit or (base 10) a base
// prefix makes the text no number. Base 0: the prefix gives the base, as for a setting whose readers
// take "0x1E" and "036" for 30 (hexadecimal after "0x", octal after a leading "0", else decimal).
[[nodiscard]] OruSettingVerdict OruSettingNumber(std::string_view text, OruSettingRange range, long long *out,
                                                 int base = 10);

// The same into a field of type T, within range and T's limits.
template <typename T>
[[nodiscard]] OruSettingVerdict OruSettingNumberAs(std::string_view text, T *out,
                                                   OruSettingRange range = OruSettingRange::Of<T>(), int base = 10) {
  OruSettingRange held = OruSettingRange::Of<T>(range.lo, range.hi);
  long long v = 0;
  OruSettingVerdict verdict = OruSettingNumber(text, held, &v, base);
  if (verdict == OruSettingVerdict::kTaken) *out = static_cast<T>(v);
  return verdict;
}

// The refusal of a value that was not taken: `key="written" in path is not a whole number` or
// `... is outside lo..hi`, written shown as OruSettingQuoted shows it. The value of a secret (secret, or
// a key OruKeyIsSecret names) is left out: `key in path ...`. The caller adds what follows (the default used, or the refusal of
// the settings) and logs it through its own subsystem.
[[nodiscard]] std::string OruSettingRefusal(const char *key, std::string_view written, const char *path,
                                            OruSettingVerdict why, OruSettingRange range, bool secret = false);

// The number a reader of leading digits (the rule of atoi and "%d", which the settings files were read
// with) makes of text: an optional sign and the decimal digits after it, 0 when there are none, held
// within range (a number beyond it is its nearer end). For a value that OruSettingNumber does not take.
[[nodiscard]] long long OruSettingLeading(std::string_view text, OruSettingRange range);

// One value of key in the settings file path, for a setting read by its leading digits (atoi's rule):
// true and *out when it is a whole number within range, or when it is no whole number and its leading
// digits (OruSettingLeading within held) fall within range; *note is then empty, or for the latter the
// warning `key="written" in path is not a whole number, N used`. False when neither: *note is the text of
// OruSettingRefusal with the value as the file holds it, for the caller's line (its default used).
[[nodiscard]] bool OruSettingTakeLeadingNumber(const char *path, const char *key, std::string_view value,
                                               OruSettingRange range, OruSettingRange held, long long *out,
                                               std::string *note);

template <typename T>
[[nodiscard]] bool OruSettingTakeLeading(const char *path, const char *key, std::string_view value, T *out,
                                         std::string *note, OruSettingRange range = OruSettingRange::Of<T>()) {
  long long v = 0;
  if (!OruSettingTakeLeadingNumber(path, key, value, OruSettingRange::Of<T>(range.lo, range.hi),
                                   OruSettingRange::Of<T>(), &v, note)) {
    return false;
  }
  *out = static_cast<T>(v);
  return true;
}

// The longest line of a settings file, its line feed not counted (the line reads of get_conf_var).
inline constexpr size_t kOruSettingLineMax = 1023;

// One line of a settings file, its line feed left out: true and the name (the text before the line's
// first '=') and what follows that '=' as written; false for a line without '='. The one rule every
// reader of these files finds a key by.
[[nodiscard]] bool OruSettingLine(std::string_view line, std::string_view *name, std::string_view *written);

// text in double quotes, with quotes, backslashes and control characters escaped, at most 100
// characters of it ("..." after the quote when cut): blanks around a value stay visible and a line
// break never splits a log line.
[[nodiscard]] std::string OruSettingQuoted(std::string_view text);

// What the file holds after "key=" on the first line that names key (OruSettingLine; a line longer
// than kOruSettingLineMax is no line of the file), as written: blanks, '#' and a CR kept. value (the
// value a key reader gave) when the file or the line can't be read again.
[[nodiscard]] std::string OruSettingWritten(const char *path, const char *key, std::string_view value);

// One value of key in the settings file path, as a key reader gave it: true and *out when it is taken
// whole within range (and T's limits); else false and *refusal, the text of OruSettingRefusal with the
// value as the file holds it, for the caller's line.
[[nodiscard]] bool OruSettingTakeNumber(const char *path, const char *key, std::string_view value,
                                        OruSettingRange range, long long *out, std::string *refusal, int base = 10);

template <typename T>
[[nodiscard]] bool OruSettingTake(const char *path, const char *key, std::string_view value, T *out,
                                  std::string *refusal, OruSettingRange range = OruSettingRange::Of<T>(),
                                  int base = 10) {
  long long v = 0;
  if (!OruSettingTakeNumber(path, key, value, OruSettingRange::Of<T>(range.lo, range.hi), &v, refusal, base)) {
    return false;
  }
  *out = static_cast<T>(v);
  return true;
}
