// The common-command map (conf/command_map): which message codes are forwarded unchanged to a local
// storage process, under which process code, and with what meaning. Built once by the service step
// "CommonCmd"; read-only afterwards. Forwarding itself belongs to the storage-process clients.
#pragma once

#include "utility/nrv_types.h"

#define COMMON_CMD_MAP_CAPACITY 128

// The width of a field to turn to host order.
typedef enum { INT_16_BIT = 0, INT_32_BIT = 1 } int_bit_num;

typedef struct common_offset_t {
  list_head_t brother;
  nrv_u16 offset;
  int_bit_num type;
} common_offset_t;

typedef struct common_entry_t {
  nrv_u32 dist_cmd_code;
  nrv_u32 dist_cmd_code_ack;
  char dist_process_type[32];
  list_head_t offset_list;
  char code_meaning[64];
} common_entry_t;

typedef struct common_code_entry_t {
  struct common_code_entry_t *next;
  nrv_s32 hash;
  nrv_s32 key;
  common_entry_t value;
} common_code_entry_t;

typedef struct common_code_map {
  common_code_entry_t **table;
  nrv_s32 size;
  nrv_s32 threshold;
  nrv_s32 capacity;
  float factor;
  nrv_s32 (*hashf)(nrv_s32 key);
  nrv_bool (*equalf)(nrv_s32 left, nrv_s32 right);
  common_code_entry_t *current;
  common_code_entry_t *next;
  void (*freef)(void *);
  nrv_s32 index;
} common_code_map;

// Builds the map from conf/command_map (a missing file leaves it empty). Always 0.
[[nodiscard]] int InitCommonCmd();
#define COMMON_CMD_TARGET_VBS 0
#define COMMON_CMD_TARGET_MDC 1
#define COMMON_CMD_TARGET_VFS 2
#define COMMON_CMD_TARGET_NONE 3
#define COMMON_CMD_TARGET_KVS 4

// The target named by a process type: its first three characters in any case ("VBS", "vbs_x" ...).
int common_cmd_target(const char *process_type);
// 3 when the code is no common command; else its target (0 VBS, 1 MDC, 2 VFS, 4 KVS).
int norvane_agent_common_cmd_is_have_code(int code);
// The entry of a code, or null.
const common_code_entry_t *common_cmd_get_entry(int code);
// Copies the code's meaning into code_meaning (code_len bytes). 0; 1 when the code has no entry or the
// buffer is null.
int norvane_agent_common_cmd_get_name_by_code(int code, char *code_meaning, long code_len, char *data);
common_code_map *GetCommonMap();
