// The records of the name-service clients that the name-service codecs read and fill: a namespace
// handle, a node's stat and information, and the entries of a topic-sync check.
#pragma once

#include "common/cm_types.h"

#define NS_PATH_LEN 128  // a path field of ns_info_s; decoded paths keep at most 127 characters

typedef u32 ns_hdl_t;

typedef struct ns_stat {
  s64 create_idx;
  s64 modify_idx;
  s64 version;
} ns_stat_t;

typedef struct ns_name_info {
  char *path;  // terminated
  ns_stat_t stat;
  char *value;  // value_len bytes; may be null when value_len is 0
  s32 value_len;
} ns_name_info_t;

typedef struct ns_info {
  char path[NS_PATH_LEN];  // terminated
  s32 exist;
} ns_info_s;

typedef struct ns_multi_info {
  u32 version;
  u32 ns_info_count;
  ns_info_s *ns_info_arr;
} ns_multi_info_s;
