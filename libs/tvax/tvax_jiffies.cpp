// Jiffies over the clock hook, and the UTC calendar by arithmetic alone.
#include "tvax_jiffies.h"

#include <string.h>

#include "tvax_time.h"

uint64_t tvax_get_jiffies(void) { return tvax_time_getnanosec() / TVAX_JIFFY_NS; }

int32_t tvax_time_gmtime(time_t secs, struct tm *out) {
  if (out == nullptr || secs < 0) return -1;
  const int64_t days = secs / 86400;
  const int64_t rem = secs % 86400;
  // Civil date from a day count (proleptic Gregorian, eras of 400 years starting on 1 March).
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  memset(out, 0, sizeof(*out));
  out->tm_year = static_cast<int>(year - 1900);
  out->tm_mon = static_cast<int>(month - 1);
  out->tm_mday = static_cast<int>(day);
  out->tm_hour = static_cast<int>(rem / 3600);
  out->tm_min = static_cast<int>(rem % 3600 / 60);
  out->tm_sec = static_cast<int>(rem % 60);
  out->tm_wday = static_cast<int>((days + 4) % 7);  // 1 January 1970 was a Thursday
  out->tm_yday = kDaysBefore[month - 1] + static_cast<int>(day) - 1 + (leap && month > 2 ? 1 : 0);
  return 0;
}
