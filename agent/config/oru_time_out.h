// The named time-out table (conf/norvane_agent_time_out.cfg) and the SSD white list
// (conf/ssd_white_list.cfg), both loaded once by the "UvoConf" step and read-only afterwards.
#pragma once

#define TIME_OUT_KEY_LEN 64
#define DISK_WHITE_LIST_MAX 2048
#define DISK_WHITE_LIST_VENDOR_LEN 16
#define DISK_WHITE_LIST_MODEL_LEN 32

typedef struct time_out_entry_key_t {
  char key_name[TIME_OUT_KEY_LEN];
} time_out_entry_key_t;

typedef struct time_out_entry_t {
  struct time_out_entry_t *next;
  int hash;
  time_out_entry_key_t key;
  int value;
} time_out_entry_t;

typedef int (*time_out_hash_f)(time_out_entry_key_t key);
typedef int (*time_out_equal_f)(time_out_entry_key_t left, time_out_entry_key_t right);

typedef struct agt_time_out_map_t {
  time_out_entry_t **table;  // bucket array, right behind the header in the same block
  int size;
  int threshold;
  int capacity;
  float factor;
  time_out_hash_f hashf;
  time_out_equal_f equalf;
  time_out_entry_t *current;
  time_out_entry_t *next;
  void (*freef)(void *);
  int index;
} agt_time_out_map_t;

extern agt_time_out_map_t *g_agt_time_out;

int hash_array_f(time_out_entry_key_t key);
int equal_array_f(time_out_entry_key_t left, time_out_entry_key_t right);

// Loads the table. 0, or 1 (table released).
[[nodiscard]] int init_time_out_conf();
// Number of non-blank lines; -1 when there are none; 1 when the file can't be opened.
int GetTimeOutFileLineNum(const char *file_name);
// 0 and *value when key is in the table; non-zero otherwise.
[[nodiscard]] int agent_time_out_get(const char *key, int *value);

typedef struct disk_white_list_info_t {
  char vendor[DISK_WHITE_LIST_VENDOR_LEN];
  char model[DISK_WHITE_LIST_MODEL_LEN];
} disk_white_list_info_t;

typedef struct disk_white_list_t {
  disk_white_list_info_t disk_white_list_info[DISK_WHITE_LIST_MAX];
  int disk_white_list_num;
} disk_white_list_t;

extern disk_white_list_t g_disk_white_list;

// Loads the white list. 0 when at least one entry was loaded, 1 otherwise.
[[nodiscard]] int init_disk_white_list_conf();
