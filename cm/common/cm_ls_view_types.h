// The records of an LS view (a view, its LS entries and their key/value pairs), on their own: they
// cross into agent code, whose intrusive list clashes with the CM's, so this header needs nothing of
// the CM but the fixed-size integer names.
#pragma once

#include <stdint.h>

typedef int32_t int32;
typedef uint32_t uint32;
typedef uint64_t uint64;

#define CM_KV_KEY_LEN 32
#define CM_KV_VALUE_LEN 256
#define CM_LS_KV_NUM 8
#define CM_DS_NAME_LEN 128
#define CM_DS_ALIAS_LEN 256
#define CM_LS_ADDR_LEN 256
#define CM_LS_LOG_BUF_LEN 1024

typedef struct tagCM_KV_S {
  char key[CM_KV_KEY_LEN];  // terminated; the writers here store at most 31 characters
  uint32 valueLen;          // bytes of value in use, 0..256
  char value[CM_KV_VALUE_LEN];
} CM_KV_S;

typedef struct tagCM_KV_ARRAY_S {
  uint32 kvNum;
  CM_KV_S kvArray[CM_LS_KV_NUM];
} CM_KV_ARRAY_S;

typedef struct tagCM_LS_STATIC_INFO_S {
  uint32 lsId;
  CM_KV_ARRAY_S deployInfo;  // the static KVs, such as "lsk_addr"
  int32 mgtState;            // CM_LS_MANAGEMENT_STATE_E
} CM_LS_STATIC_INFO_S;

typedef struct tagCM_LS_DYNAMIC_INFO_S {
  uint64 sessionId;
  int32 runState;       // CM_LS_RUN_STATE_E
  int32 businessState;  // CM_LS_BUSINESS_STATE_E
  int32 role;           // CM_LS_ROLE_E
  CM_KV_ARRAY_S privateStatus;  // the dynamic KVs, such as "lsk_fault_reason"
} CM_LS_DYNAMIC_INFO_S;

typedef struct tagCM_LS_S {
  CM_LS_STATIC_INFO_S staticInfo;
  CM_LS_DYNAMIC_INFO_S dynamicInfo;
} CM_LS_S;

typedef struct tagCM_LS_VIEW_S {
  uint64 version;
  char dsName[CM_DS_NAME_LEN];
  char dsAlias[CM_DS_ALIAS_LEN];
  int32 mgtState;  // CM_DS_MANAGEMENT_STATE_E
  uint32 lsNum;
  CM_LS_S *lsArray;  // null when there are none
} CM_LS_VIEW_S;
