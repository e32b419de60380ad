// Fault-management library: raises and clears node alarms.
//
// On one machine the library keeps an alarm journal: every record handed to OM_SendAlarm is appended,
// whole and decoded, as one text line to FML_ALARM_JOURNAL under the sandbox root (NORVANE_ROOT), so
// that a user and a test can see what was raised or cleared. The journal line is
//
//   <local time of the call> type=<name>(<n>) id=0x<hex>(<dec>) level=<n> cause=<n>
//       time=<n>(<YYYY-MM-DD HH:MM:SS>) moc="<text>" resource="<text>" location="<text>"
//       additional="<text>"
//
// on a single line; texts are quoted with '"', '\\' and control characters escaped (\n, \r, \t, \xHH).
// The type names are raise (0), clear (1), notice (2), oplog (3) and other (any other value).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FML_ALARM_JOURNAL "/var/log/alarm_journal"
// A decimal count N in this file (under the sandbox root) makes the next N calls fail with
// FML_ERR_REFUSED, writing nothing; each refusal counts the file down. A missing file refuses none, and
// a file removed meanwhile (by a test that is done with refusals) is never made again.
#define FML_ALARM_REFUSE "/var/log/alarm_refuse"

#define FML_MOC_LEN 256
#define FML_RESOURCE_ID_LEN 512
#define FML_LOCATION_INFO_LEN 512
#define FML_ADDITIONAL_INFO_LEN 4096

// The library's alarm record: 5,400 bytes, no padding, host byte order. Every text is zero-terminated
// inside its field.
typedef struct __attribute__((packed)) FML_ALARM_STRU {
  int64_t i_internal_id;                             // alarm id
  int32_t i_alarm_type;                              // 0 raise, 1 clear, other values as the sender sets
  int32_t i_alarm_level;                             // severity
  int32_t i_alarm_cause;                             // cause number
  int32_t i_dt_time;                                 // seconds since the epoch
  char sv_moc[FML_MOC_LEN];                          // managed object class
  char sv_resourceID[FML_RESOURCE_ID_LEN];           // resource id
  char sv_location_info[FML_LOCATION_INFO_LEN];      // location
  char sv_additional_info[FML_ADDITIONAL_INFO_LEN];  // additional text
} FML_ALARM_STRU;

#ifdef __cplusplus
static_assert(sizeof(FML_ALARM_STRU) == 5400, "FML_ALARM_STRU is a fixed 5,400-byte record");
static_assert(offsetof(FML_ALARM_STRU, sv_moc) == 24, "texts start at 24");
static_assert(offsetof(FML_ALARM_STRU, sv_additional_info) == 1304, "additional text at 1304");
#else
_Static_assert(sizeof(FML_ALARM_STRU) == 5400, "FML_ALARM_STRU is a fixed 5,400-byte record");
#endif

// Results of OM_SendAlarm.
#define FML_OK 0
#define FML_ERR_PARA 1  // null record, or a text without its terminating zero inside the field
#define FML_ERR_IO 2    // the journal could not be written
#define FML_ERR_REFUSED 3  // refused as FML_ALARM_REFUSE asks

// Raises or clears one alarm. FML_OK when the alarm was accepted (its journal line is written in full),
// otherwise one of the codes above and nothing is written. The record is only read during the call and
// may be freed right after it. Safe to call from any thread; lines of concurrent calls never mix.
int OM_SendAlarm(FML_ALARM_STRU *record);

// Writes the journal's path (sandbox root + FML_ALARM_JOURNAL) into buf. 0, or -1 when buf is too small.
int fml_alarm_journal_path(char *buf, size_t len);

// Test only: hook runs within a refusal, between the read of FML_ALARM_REFUSE's count and the write of
// the lowered one (nullptr: none), where a test removes the file as another process may.
void fml_TEST_set_refuse_hook(void (*hook)(void));

#ifdef __cplusplus
}
#endif
