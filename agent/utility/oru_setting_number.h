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
  kLeading,    // (OruSettingRead) no whole number, but its leading digits give a number within the range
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

// The refusal of a setting that no line of its file names: `key in path is missing`. The one wording of
// every such refusal, whatever the reader's own line for a missing key says; the caller adds what follows.
[[nodiscard]] std::string OruSettingMissing(const char *key, const char *path);

// The one number rule of the settings read as atoi reads them, which the settings files were always
// read with: a whole number (OruSettingNumber, base 10) is taken as written; any other text is read by
// its leading digits (blanks before them passed over, an optional sign, 0 when there are none). Its
// numbers are ints: a number beyond an int is outside every range, never cut to the int's end, so that
// a typo in a period keeps its default rather than putting a check off for decades.
//   kTaken      a whole number within range (and an int)
//   kLeading    no whole number, its leading number within range
//   kOutside    a whole number outside range
//   kNotNumber  no whole number, its leading number outside range
// *out: the number read, whole or leading, held to an int's ends so that a line can show it; whatever
// the verdict, only kTaken and kLeading make it the setting's value.
[[nodiscard]] OruSettingVerdict OruSettingRead(std::string_view text, OruSettingRange range, long long *out);

// The warning for a value read by its leading digits: `key="written" in path is not a whole number, N
// used`, written shown as OruSettingQuoted shows it. For a secret (secret, or a key OruKeyIsSecret
// names) neither the value nor its number: `key in path is not a whole number, its leading number used`.
[[nodiscard]] std::string OruSettingLeadingNote(const char *key, std::string_view written, const char *path,
                                                long long used, bool secret = false);

// One value of key in the settings file path, read by OruSettingRead within range: true and *out for
// kTaken and kLeading, *note then empty or (kLeading) the OruSettingLeadingNote with the value as the
// file holds it. False otherwise: *note is the text of OruSettingRefusal with the value as the file
// holds it, for the caller's line (its default used, or the value refused).
[[nodiscard]] bool OruSettingTakeLeadingNumber(const char *path, const char *key, std::string_view value,
                                               OruSettingRange range, long long *out, std::string *note);

template <typename T>
[[nodiscard]] bool OruSettingTakeLeading(const char *path, const char *key, std::string_view value, T *out,
                                         std::string *note, OruSettingRange range = OruSettingRange::Of<T>()) {
  long long v = 0;
  if (!OruSettingTakeLeadingNumber(path, key, value, OruSettingRange::Of<T>(range.lo, range.hi), &v, note)) {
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
