// UTC date records: validation, whole-day arithmetic and the current time through the host.
#include "ulsec.h"

#include <string.h>

namespace {

bool IsLeap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A month outside 1 to 12 would get 31 from the default, so callers validate the month or keep it
// in range first.
uint32_t MonthLen(uint32_t year, uint32_t month) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return IsLeap(year) ? 29 : 28;
    default: return 31;
  }
}

// Negative, zero or positive as a's date (not its time of day) is before, on or after b's.
int CompareDate(const UlsecSysTime &a, const UlsecSysTime &b) {
  // The first field that differs decides, from year down to day.
  if (a.teskYear != b.teskYear) return a.teskYear < b.teskYear ? -1 : 1;
  if (a.teskMonth != b.teskMonth) return a.teskMonth < b.teskMonth ? -1 : 1;
  if (a.teskDate != b.teskDate) return a.teskDate < b.teskDate ? -1 : 1;
  return 0;
}

}  // namespace

bool IsDateTime(const UlsecSysTime *t) {
  if (t == nullptr || t->teskYear == 0) return false;
  if (t->teskMonth < 1 || t->teskMonth > 12) return false;
  // Second 60 is let through for a leap second. The weekday is not checked anywhere in this
  // function.
  if (t->teskHour > 23 || t->teskMinute > 59 || t->teskSecond > 60) return false;
  // Comes last because MonthLen needs a month already known to be valid.
  return t->teskDate >= 1 && t->teskDate <= MonthLen(t->teskYear, t->teskMonth);
}

// The copy is made even when the date is invalid. False with two non-null pointers means that to
// holds an invalid date.
bool UlsecDateTimeCopy(const UlsecSysTime *from, UlsecSysTime *to) {
  if (from == nullptr || to == nullptr) return false;
  memcpy(to, from, sizeof(UlsecSysTime));
  return IsDateTime(from);
}

bool UlsecDateTimeAddDay(const UlsecSysTime *from, uint32_t days, UlsecSysTime *to) {
  if (!IsDateTime(from) || to == nullptr) return false;
  *to = *from;
  // 64 bits, since the day plus a large uint32_t count could wrap.
  uint64_t c = static_cast<uint64_t>(from->teskDate) + days;
  while (c > MonthLen(to->teskYear, to->teskMonth)) {
    c -= MonthLen(to->teskYear, to->teskMonth);
    if (to->teskMonth == 12) {
      to->teskMonth = 1;
      ++to->teskYear;
    } else {
      ++to->teskMonth;
    }
  }
  to->teskDate = static_cast<uint8_t>(c);
  // Weekdays run from 1 to 7, so the sum is shifted to 0 to 6 for the modulo and back: 7 plus one
  // day is 7 % 7 + 1 = 1. from and to may be the same record, as the old weekday is read before it
  // is replaced.
  to->teskWeek = static_cast<uint8_t>(((days + static_cast<uint32_t>(from->teskWeek) - 1U) % 7U) + 1U);
  return true;
}

bool UlsecDateTimeDiffDay(const UlsecSysTime *first, const UlsecSysTime *second, int32_t *days) {
  if (!IsDateTime(first) || !IsDateTime(second) || days == nullptr) return false;
  int sign = CompareDate(*first, *second) <= 0 ? 1 : -1;
  const UlsecSysTime &early = sign > 0 ? *first : *second;
  const UlsecSysTime &late = sign > 0 ? *second : *first;
  int64_t total = 0;
  uint32_t y = early.teskYear, m = early.teskMonth;
  // Adds whole months from the early month up to the late one. The day difference below then
  // corrects the sum and may be negative: 2024-01-31 to 2024-03-01 is 31 + 29 + (1 - 31) = 30.
  while (y < late.teskYear || (y == late.teskYear && m < late.teskMonth)) {
    total += MonthLen(y, m);
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  total += static_cast<int64_t>(late.teskDate) - early.teskDate;
  *days = static_cast<int32_t>(sign * total);
  return true;
}

bool UlsecGetUtcDateTime(UlsecSysTime *out) {
  if (out == nullptr) return false;
  time_t now = time(nullptr);
  struct tm tmv;
  // Zeroed because out is filled even when the conversion fails, so the caller must check the
  // result before using the record.
  memset(&tmv, 0, sizeof(tmv));
  bool ok = UlsecGmTime(&now, &tmv);
  out->teskYear = static_cast<uint16_t>(tmv.tm_year + 1900);
  out->teskMonth = static_cast<uint8_t>(tmv.tm_mon + 1);
  out->teskDate = static_cast<uint8_t>(tmv.tm_mday);
  out->teskHour = static_cast<uint8_t>(tmv.tm_hour);
  out->teskMinute = static_cast<uint8_t>(tmv.tm_min);
  out->teskSecond = static_cast<uint8_t>(tmv.tm_sec);
  // struct tm counts Sunday as 0, these records as 7.
  out->teskWeek = static_cast<uint8_t>(tmv.tm_wday == 0 ? 7 : tmv.tm_wday);
  return ok;
}
