// The agent's alarm record and its sending through the fault-management library.
//
// Every raiser fills an oru_alarm_t and calls oru_send_alarm. The record is also the body of the alarm
// report to the management service, so its layout is a wire format: 5,400 bytes, no padding, host byte
// order, the same offsets as the library's FML_ALARM_STRU.
#pragma once

#include <stddef.h>

#include "fml/fml.h"
#include "utility/nrv_types.h"

#define ORU_ALARM_TYPE_RAISE 0
#define ORU_ALARM_TYPE_RESUME 1
#define ORU_ALARM_TYPE_BOND_CHANGE 2
#define ORU_ALARM_TYPE_OPERATION_LOG 3

typedef struct __attribute__((packed)) oru_alarm_s {
  nrv_s64 internal_id;                             // alarm id
  nrv_s32 alarm_type;                              // ORU_ALARM_TYPE_*
  nrv_s32 alarm_level;                             // severity
  nrv_s32 alarm_cause;                             // cause number
  nrv_s32 dt_time;                                 // seconds since the epoch
  char sv_moc[FML_MOC_LEN];                        // managed object class ("Disk", "Bond", ...)
  char sv_resourceID[FML_RESOURCE_ID_LEN];         // resource id ("KL_AGENT", ...)
  char sv_location_info[FML_LOCATION_INFO_LEN];    // as a rule "<manager address>;<detail>"
  char sv_additional_info[FML_ADDITIONAL_INFO_LEN];
} oru_alarm_t;

static_assert(sizeof(oru_alarm_t) == 5400, "oru_alarm_t is a fixed 5,400-byte wire record");
static_assert(sizeof(oru_alarm_t) == sizeof(FML_ALARM_STRU), "same size as the library's record");
static_assert(offsetof(oru_alarm_t, sv_moc) == offsetof(FML_ALARM_STRU, sv_moc), "same layout");
static_assert(offsetof(oru_alarm_t, sv_resourceID) == offsetof(FML_ALARM_STRU, sv_resourceID), "same layout");
static_assert(offsetof(oru_alarm_t, sv_location_info) == offsetof(FML_ALARM_STRU, sv_location_info), "same layout");
static_assert(offsetof(oru_alarm_t, sv_additional_info) == offsetof(FML_ALARM_STRU, sv_additional_info),
              "same layout");

// Raises or clears one alarm (any thread; the record is only read). 0 when the library accepted it;
// DA_ERR_PARA for a null record; 1 for every other failure (no memory, a text without its terminating
// zero inside its field, the library refused).
int oru_send_alarm(const oru_alarm_t *alarm);

// Copies the record into the library's form. 0, or 1 when a text has no terminating zero inside its
// field (dst is then not fully filled).
int translate_alarm_msg(const oru_alarm_t *src, FML_ALARM_STRU *dst);

// Sends an operation-log record (type 3, level 2, cause 0, moc "Sys_handles", resource "KL_AGENT", time
// now) whose location text is formatted from locationInfoFmt (at most 511 characters). 0 sent;
// DA_ERR_INNER_ERROR when the record can't be allocated or the text is empty or can't be formatted;
// 1 when sending fails.
int OruSendOperationLog(nrv_s64 id, const char *locationInfoFmt, ...) __attribute__((format(printf, 2, 3)));
