// Performance-statistics agent library: the statistic types a node offers, their objects, and the
// sampling of each object's values for the management service.
//
// On one machine the library keeps a sample journal: a sampling thread started by PERF_ModuleInit
// asks every registered object of every type for its values once per period and appends each answer
// as one text line to PERF_JOURNAL under the sandbox root (NORVANE_ROOT), where a user and a test see
// what would reach the management service:
//
//   <local time with ms> type=<type id> object="<object id>" values=<v0>,<v1>,...
//   <local time with ms> type=<type id> object="<object id>" result=<non-zero result>
//
// Values are printed by their parameter's data type (PERF_INT32 and PERF_INT64 signed, the others
// unsigned, each from the 32-bit sample element). The object id is quoted with '"', '\\' and control
// characters escaped as in the alarm journal.
//
// Threads: every function may be called from any thread. A type's callback runs on the sampling thread
// (or the caller of PERF_TEST_SamplePass), never under the lock PERF_AddObject and PERF_RegParam take,
// so a callback may add objects.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PERF_JOURNAL "/var/log/perf_journal"
// Sampling period in milliseconds (1 to 86,400,000), read by PERF_ModuleInit; unset: PERF_PERIOD_MS.
// Never set on a node: tests and the local sandbox make the period shorter with it.
#define PERF_PERIOD_ENV "NORVANE_PERF_PERIOD_MS"
#define PERF_PERIOD_MS 60000u

#define PERF_MAX_PARAMS 64        // parameters of one type
#define PERF_OBJ_ID_LEN 128       // an object id is at most 127 characters
#define PERF_MAX_OBJECTS 4096     // objects of one type

// Results.
#define PERF_OK 0
#define PERF_ERR_PARA (-1)      // null or malformed argument
#define PERF_ERR_NO_TYPE (-2)   // the type id was never registered
#define PERF_ERR_FULL (-3)      // the type holds PERF_MAX_OBJECTS objects
#define PERF_ERR_THREAD (-4)    // the sampling thread could not start
#define PERF_ERR_EXIST (-66)    // the object is already registered

typedef enum {
  PERF_INT32 = 0,
  PERF_INT64 = 1,
  PERF_UINT32 = 2,
  PERF_UINT64 = 3,
} PERF_PARAM_DATA_TYPE_E;

typedef enum {
  PERF_ACCUMULATE_CYC = 0,
  PERF_MIN_CYC = 1,
  PERF_MAX_CYC = 2,
  PERF_AVE_CYC = 3,
  PERF_ACCUMULATE_EVER = 4,
  PERF_MIN_EVER = 5,
  PERF_MAX_EVER = 6,
  PERF_EQUAL = 7,
} PERF_PARAM_OP_TYPE_E;

typedef enum {
  PERF_SAMPLE_REAL_TIME = 0,
  PERF_SAMPLE_HISTORY = 1,
} PERF_SAMPLE_TYPE_E;

// One value of a sample: 4 bytes whatever the parameter's data type.
typedef union {
  int32_t iData;
  uint32_t uiData;
  int32_t lData;
  uint32_t ulData;
} PERF_SAMPLING_DATA_U;

// Fills data (one element per registered parameter, in registration order) for the object; 0 when
// filled, anything else when there is no sample (data is then not read).
typedef int (*PERF_GET_SAMPLING_DATA_PF)(uint64_t type_id, const char *object_id, PERF_SAMPLE_TYPE_E sample_type,
                                         PERF_SAMPLING_DATA_U *data);
typedef int (*PERF_SET_SWITCH_PF)(uint64_t type_id, uint32_t on);
typedef int (*PERF_SET_SAMPLING_TIME_PF)(uint64_t type_id, uint32_t real_time_s, uint32_t history_s);
typedef int (*PERF_SEND_ALARM_PF)(uint64_t type_id, const char *object_id);

typedef struct {
  uint64_t ulParamID;
  PERF_PARAM_DATA_TYPE_E eDataType;
  PERF_PARAM_OP_TYPE_E eOpType;
} PERF_REG_PARAM_ATTR_S;

// A type's registration: the fixed part, then uiParamNum parameter attributes.
typedef struct {
  uint64_t ulTypeID;
  int32_t iParamSetID;
  uint32_t uiParamNum;
  uint32_t uiMinSamplingTime;
  uint32_t uiMaxSamplingTime;
  uint32_t uiSyncFlag;
  PERF_GET_SAMPLING_DATA_PF pfnGetSamplingData;
  PERF_SET_SWITCH_PF pfnSetSwitch;
  PERF_SET_SAMPLING_TIME_PF pfnSetSamplingTime;
  PERF_SEND_ALARM_PF pfnSendAlarm;
  PERF_REG_PARAM_ATTR_S astParamAttr[];
} PERF_REG_PARAM_INFO_S;

// Starts the sampling thread (once; later calls only answer). PERF_OK or PERF_ERR_THREAD.
int PERF_ModuleInit(void);
// Registers a type, or replaces the parameters and callbacks of one registered before (its objects
// stay). The record is copied: the caller may free it when the call returns. PERF_OK; PERF_ERR_PARA
// for a null record, no sampling callback, or 0 or more than PERF_MAX_PARAMS parameters.
int PERF_RegParam(const PERF_REG_PARAM_INFO_S *info);
// Adds an object to a registered type. PERF_OK; PERF_ERR_EXIST when the type already has it;
// PERF_ERR_PARA for a null, empty or too long id; PERF_ERR_NO_TYPE; PERF_ERR_FULL.
int PERF_AddObject(uint64_t type_id, const char *object_id);

// Writes the journal's path (sandbox root + PERF_JOURNAL) into buf. 0, or -1 when buf is too small.
int perf_journal_path(char *buf, size_t len);

// Tests: one sampling pass on the calling thread, whether or not the thread runs.
void PERF_TEST_SamplePass(void);
// Tests: stops the thread and forgets every type and object.
void PERF_TEST_Reset(void);

#ifdef __cplusplus
}
#endif
