// The LS-view records of the CM base: a view of one data service, its logical services (LS) and their
// key-value pairs. Field order and sizes are the base's; the codecs here copy them field for field.
#pragma once

#include "common/cm_types.h"

#define CM_KV_KEY_LEN 32
#define CM_KV_VALUE_LEN 256
#define CM_LS_KV_MAX 8  // KVs of one list
#define CM_DS_NAME_LEN 128
#define CM_DS_ALIAS_LEN 256

typedef struct tagCM_KV_S {
  char key[CM_KV_KEY_LEN];  // terminated; at most 31 characters
  u32 valueLen;             // bytes of value in use, 0 to 256
  char value[CM_KV_VALUE_LEN];
} CM_KV_S;

typedef struct tagCM_LS_S {
  struct {
    u32 lsId;
    struct {
      u32 kvNum;
      CM_KV_S kvArray[CM_LS_KV_MAX];
    } deployInfo;
    s32 mgtState;
  } staticInfo;
  struct {
    u64 sessionId;
    s32 runState;
    s32 businessState;
    s32 role;
    struct {
      u32 kvNum;
      CM_KV_S kvArray[CM_LS_KV_MAX];
    } privateStatus;
  } dynamicInfo;
} CM_LS_S;

typedef struct tagCM_LS_VIEW_S {
  u64 version;  // bits 8-63 the serial number, bits 0-7 the force-publish counter
  char dsName[CM_DS_NAME_LEN];
  char dsAlias[CM_DS_ALIAS_LEN];
  s32 mgtState;
  u32 lsNum;
  CM_LS_S *lsArray;  // the owner's array, lsNum entries in use
} CM_LS_VIEW_S;
